"""Value generators for the fuzzer: arrays of every dtype, shape and memory
layout, and the arguments of each parameter kind (sometimes hostile)."""
import ctypes
import itertools
import math
import warnings

import numpy as np
from hypothesis import strategies as st

from vexilo.spatial.transform import _gyrkern as gk

from fuzz_hostile import (HOSTILE, BadArraySub, BadBool, BadEq, BadFloat, BadIndex, FloatSub, IntSub,
                          MatrixClaim, StrBadEq, StrBadLen, StrBadLower, StrSub, StrWrongLen, TupleSub,
                          WeirdInt, shape_arith)


SPECIAL = [0.0, -0.0, 1.0, -1.0, 0.5, math.nan, math.inf, -math.inf, 1e-300, -1e-300, 5e-324, 1e300,
           -1e300, 1e-3, 1e-7, 1e-8, 1e-16, math.pi, -math.pi, 2 * math.pi, math.sqrt(0.5), 1e154, 1e-154]
DTYPES = [np.float32, np.float16, np.int64, np.int32, np.int8, np.uint8, np.uint64, np.bool_,
          np.complex128, np.complex64, np.longdouble, ">f8", "<f8", "=f8", object, "U3", "S3"]
LAYOUTS = ["c", "c", "c", "f", "rev", "step", "zero", "transposed", "unaligned", "readonly", "broadcast",
           "noncontig2", "oddstride", "oddzero", "oddtransposed"]
SEQS = ["xyz", "XYZ", "zyx", "ZXZ", "xyx", "x", "Y", "xy", "ZY", "zxz", "yzy", "XZX", "xzy", "YXZ",
        "", "xyzx", "xxz", "XZZ", "xYz", "xyw", "abc", "XYz", "xy z", "XYZ\n", "xyz\x00"]
VALID_SEQS = {k: ["".join(t) for t in itertools.product("xyz", repeat=k)
                  if all(t[i] != t[i + 1] for i in range(k - 1))] for k in (1, 2, 3)}
ORDERS = ["e", "i", "extrinsic", "intrinsic", "E", "ext", "I", "", "e ", "extrinsicx"]
IDENTITY = np.array([[0.0, 0.0, 0.0, 1.0]])


# --- arrays ------------------------------------------------------------
def contents(r, shape, dtype):
    size = int(np.prod(shape)) if shape else 1
    gen = np.random.default_rng(r.randint(0, 2**32 - 1))
    mode = r.randint(0, 4)
    if mode == 0:
        vals = gen.normal(size=size)
    elif mode == 1:  # unit quaternions / unit vectors along the last axis
        vals = gen.normal(size=shape if shape else (1,))
        if vals.ndim and vals.shape[-1]:
            with np.errstate(all="ignore"):
                vals = vals / np.linalg.norm(vals, axis=-1, keepdims=True)
        vals = vals.ravel()
    elif mode == 2:  # rotation-like matrices: permutations and signs
        vals = gen.choice([0.0, 1.0, -1.0], size=size)
    elif mode == 3:
        vals = gen.integers(-3, 4, size=size).astype(float)
    else:
        vals = gen.uniform(-1e3, 1e3, size=size)
    n_special = r.randint(0, 3)
    for _ in range(min(n_special, size)):
        vals[r.randint(0, size - 1)] = r.choice(SPECIAL)
    vals = vals.reshape(shape)
    if dtype is not np.float64:
        try:
            with np.errstate(all="ignore"), warnings.catch_warnings():
                warnings.simplefilter("ignore")
                vals = vals.astype(dtype)
        except Exception:
            vals = np.zeros(shape, dtype=dtype)
    return vals


def layout(r, arr):
    how = r.choice(LAYOUTS)
    if arr.ndim == 0:
        how = "readonly" if how == "readonly" else "c"
    try:
        if how == "f":
            return np.asfortranarray(arr)
        if how == "rev":
            ax = r.randint(0, arr.ndim - 1)
            return np.flip(arr, axis=ax)
        if how == "step":
            ax = r.randint(0, arr.ndim - 1)
            big = np.repeat(arr, 2, axis=ax)
            idx = [slice(None)] * arr.ndim
            idx[ax] = slice(None, None, 2)
            return big[tuple(idx)]
        if how == "noncontig2":  # every column of a wider array, with a negative step
            big = np.concatenate([arr, arr], axis=-1)
            return big[..., ::-2][..., ::-1]
        if how == "zero" and arr.shape[0] > 0:
            return np.lib.stride_tricks.as_strided(arr[:1], arr.shape, (0,) + arr.strides[1:])
        if how == "broadcast" and arr.shape[0] > 0:
            return np.broadcast_to(arr[:1], arr.shape)
        if how == "transposed":
            return np.ascontiguousarray(arr.T).T
        if how == "unaligned" and arr.dtype.itemsize > 1 and arr.dtype != object:
            raw = bytearray(arr.nbytes + 1)
            u = np.frombuffer(raw, dtype=arr.dtype, count=arr.size, offset=1).reshape(arr.shape)
            u[...] = arr
            return u
        if how in ("oddstride", "oddzero", "oddtransposed") and arr.dtype.itemsize > 1 and arr.dtype != object:
            # Items at odd addresses: rows 8k+3 bytes apart (or all one row,
            # zero stride, one byte past an aligned block), or transposed
            # storage one byte past an aligned block.
            item = arr.dtype.itemsize
            inner = [item] * arr.ndim
            for i in range(arr.ndim - 2, -1, -1):
                inner[i] = inner[i + 1] * max(arr.shape[i + 1], 1)
            if how == "oddtransposed":
                t = np.ascontiguousarray(arr.T)
                u = np.frombuffer(bytearray(t.nbytes + 1), dtype=arr.dtype, count=t.size, offset=1)
                u = u.reshape(t.shape)
                u[...] = t
                return u.T
            step = 0 if how == "oddzero" else inner[0] + 3
            raw = bytearray(step * max(arr.shape[0], 1) + inner[0] + 1)
            u = np.ndarray(arr.shape, arr.dtype, buffer=raw, offset=1, strides=(step,) + tuple(inner[1:]))
            if step:
                u[...] = arr
            else:
                np.ndarray(arr.shape[1:], arr.dtype, buffer=raw, offset=1, strides=tuple(inner[1:]))[...] = \
                    arr[0] if arr.shape[0] else 0
            return u
        if how == "readonly":
            arr = arr.copy()
            arr.flags.writeable = False
            return arr
    except Exception:
        pass
    return arr


def wrap(r, arr):
    k = r.randint(0, 39)
    try:
        if k == 0:
            return memoryview(arr)
        if k == 1:
            return arr.tolist()
        if k == 2 and arr.dtype == np.float64 and arr.ndim == 2:
            v = gk.compose_quat(arr, IDENTITY) if arr.shape[1] >= 4 else None
            if v is not None:
                return v
        if k == 3 and arr.dtype == np.float64 and arr.ndim == 2 and arr.shape[0] > 0 and arr.flags.c_contiguous:
            ct = (ctypes.c_double * arr.shape[1] * arr.shape[0])()
            ctypes.memmove(ct, arr.ctypes.data, arr.nbytes)
            return ct
        if k == 4 and arr.ndim == 2:
            return np.asmatrix(arr)
        if k == 5:
            return arr.view(BadArraySub)
        if k == 6 and arr.ndim >= 1 and arr.shape[0] > 0:
            return list(arr)  # a list of arrays
    except Exception:
        pass
    return arr


def array(r, core, rows=None):
    ndim_mode = r.randint(0, 19)
    if ndim_mode < 17:
        ndim = len(core) + 1
    elif ndim_mode < 18:
        ndim = len(core)
    else:
        ndim = r.randint(0, 4)
    shape = []
    for i in range(ndim):
        j = i - (ndim - len(core))
        if j >= 0 and r.randint(0, 9) < 8:
            shape.append(core[j])
        elif i == 0 and rows is not None and r.random() < 0.8:
            shape.append(rows)
        else:
            shape.append(r.choice([0, 1, 1, 2, 3, 4, 5, 6]))
    dtype = np.float64 if r.randint(0, 19) < 18 else r.choice(DTYPES)
    arr = contents(r, tuple(shape), dtype)
    arr = layout(r, arr)
    return wrap(r, arr)


# --- parameters --------------------------------------------------------
def param(r, kind, rows, naxes, data_draw):
    if r.randint(0, 19) == 0:
        return r.choice(HOSTILE)
    if kind == "quat":
        return array(r, (4,), rows)
    if kind == "vec3":
        return array(r, (3,), rows)
    if kind == "matrix":
        if r.randint(0, 9) == 0:
            return MatrixClaim(r.choice([0, 1, 2, 1000]), r.choice([(3, 3), (3, 3), (2, 3, 3)]))
        return array(r, (3, 3), rows)
    if kind == "axes":
        if r.random() < 0.6:
            k = naxes if r.random() < 0.8 else r.randint(0, 4)
            base = np.eye(3)[r.sample([0, 1, 2], 3)][:k] if k <= 3 else np.eye(4)[:, :3]
            if (r.random() < 0.5) and k >= 3:
                base[2] = base[0]
            scale = 1.0 if r.random() < 0.7 else r.choice([-2.0, 0.0, 1e-300, math.nan, 1e300])
            return layout(r, base * scale)
        return array(r, (3,), naxes if r.random() < 0.8 else r.randint(0, 4))
    if kind == "angles":
        k = naxes if r.random() < 0.8 else r.randint(0, 3)
        if r.randint(0, 4) == 0:
            return r.choice([0.0, 1.0, math.pi, math.nan, 90, -math.inf])
        return array(r, (k,), rows)
    if kind == "seq":
        s = r.choice(SEQS)
        if r.random() < 0.6:
            s = r.choice(VALID_SEQS[naxes])
            s = s.upper() if r.random() < 0.5 else s
        wrap_kind = r.randint(0, 7)
        if wrap_kind == 0:
            return StrSub(s)
        if wrap_kind == 1:
            return r.choice([StrBadEq, StrBadLen, StrBadLower, StrWrongLen])(s)
        if wrap_kind == 2:
            return data_draw(st.text(max_size=4))
        return s
    if kind == "order":
        s = r.choice(ORDERS[:4] if r.random() < 0.6 else ORDERS)
        wrap_kind = r.randint(0, 7)
        if wrap_kind == 0:
            return StrSub(s)
        if wrap_kind == 1:
            return StrBadEq(s)
        return s
    if kind == "flag":
        return r.choice([True, False, None, 0, 1, 2.0, "", "no", [], [0], BadBool(),
                                     np.bool_(True), np.array([1, 2]), np.float64(math.nan)])
    if kind == "num":
        return r.choice([None, None, 0, 1, 3, 5, -1, 2.9, True, np.int64(2), np.float32(1.5),
                                     "3", BadIndex(), WeirdInt(), IntSub(2), 2**40, 2**64, -2**63,
                                     math.nan, math.inf, 1j, np.array(2)])
    if kind == "shape":
        if r.randint(0, 9) == 0:
            return shape_arith(r)
        return r.choice([None, None, 0, 2, (2, 3), (), (0,), (1, 0, 2), [2], 2.0, (2, -1),
                                     (BadIndex(),), (2**40,), ("a",), IntSub(2), TupleSub((2,)), -1,
                                     (2.0,), (np.int64(2),), (1, 1, 1, 1), (2**31, 2**31)])
    if kind == "rng":
        return r.choice([None, 0, 42, np.random.default_rng(1), "x", -1, True, object(),
                                     np.random.RandomState(0), np.random.SeedSequence(1), 2**70])
    if kind == "atol":
        return r.choice([None, None, 0.1, 1e-8, 0, -1.0, math.nan, math.inf, "x", BadFloat(),
                                     BadEq(), np.array([0.1, 0.2]), np.array([[0.1]]), [0.1], 1j])
    if kind == "weights":
        if (r.random() < 0.5):
            return None
        n = rows if rows is not None and (r.random() < 0.5) else r.randint(0, 6)
        w = array(r, (n,), None) if (r.random() < 0.5) else np.abs(contents(r, (n,), np.float64))
        return w
    if kind == "axis":
        return r.choice([None, None, 0, -1, (), (0,), (-1, 0), 1, -2, [0], 0.0, (BadEq(),),
                                     ("a",), True, IntSub(0), (2**70,), np.int64(0), (0, 1), BadEq(),
                                     TupleSub(()), TupleSub((0,))])
    if kind == "group":
        if r.randint(0, 2) == 0:
            return None
        return array(r, (4,), r.randint(0, 3))
    if kind == "value":
        if r.randint(0, 3) == 0:
            return r.choice([0.0, math.nan, [0, 0, 0, 1], "x", BadFloat(), None])
        return array(r, (4,), r.randint(0, 3))
    if kind == "indexer":
        return r.choice([0, 1, -1, 5, -7, slice(None), slice(0, 2), slice(None, None, -1),
                                     np.array([True, False]), np.array([0, 0]), [0, 1], (0, 1),
                                     (slice(None), 0), Ellipsis, None, BadIndex(), "a", np.int64(0),
                                     (0, 0, 0), 2**70, np.array([], dtype=np.intp), IntSub(0)])
    if kind == "exponent":
        return r.choice([0, 1, -1, 2, 0.5, -0.5, 1.0, 0.0, True, False, math.nan, math.inf,
                                     np.array([2.0]), np.array(2.0), np.array([1.0, 2.0]),
                                     np.array([[1.0]]), np.array([]), "s", BadEq(), 1j, 10**400,
                                     np.float32(2), np.array([0.0]), np.array([1]), FloatSub(1.0),
                                     np.array(["a"])])
    raise AssertionError(kind)
