"""Helpers shared by the tests: input builders, oracles, layouts, assertions.

Each name has one meaning.  Quaternions are scalar-last (x, y, z, w) unless a
name says otherwise.
"""
import ctypes
import importlib.metadata
import inspect
import pathlib
import re
import tomllib

import numpy as np
import rowan
import transforms3d.quaternions as t3q

from vexilo.spatial.transform import _gyrkern

# --------------------------------------------------------------------------
# Inputs


def random_quats(rng, n):
    """Random unit quaternions, scalar last, w of either sign."""
    q = rng.normal(size=(n, 4))
    return q / np.linalg.norm(q, axis=1, keepdims=True)


def axis_angle_quats(rng, angles):
    """Unit quaternions with the given rotation angles about random axes."""
    axes = rng.normal(size=(len(angles), 3))
    axes /= np.linalg.norm(axes, axis=1, keepdims=True)
    angles = np.asarray(angles, dtype=float)
    return np.column_stack([axes * np.sin(angles / 2)[:, None], np.cos(angles / 2)])


def random_matrices(rng, n):
    """Random rotation matrices: the orthogonal factors of Gaussian
    matrices, a column negated where the determinant is -1."""
    m, _ = np.linalg.qr(rng.normal(size=(n, 3, 3)))
    m[np.linalg.det(m) < 0, :, 0] *= -1
    return m


def readonly(a):
    """A read-only float64 copy of a."""
    a = np.array(a, dtype=float)
    a.flags.writeable = False
    return a


# One seeded stream for the data of the table of calls (test_leaks.py), which
# the thread test (test_reliability.py) uses as well.
RNG = np.random.default_rng(20240611)


def unit_quats(n):
    q = RNG.normal(size=(n, 4))
    return q / np.linalg.norm(q, axis=1, keepdims=True)


class D:
    """Input data of the cases; fresh arrays for every case."""

    def __init__(self):
        self.q = unit_quats(5)
        self.q2 = unit_quats(2)
        self.v = RNG.normal(size=(5, 3))
        self.b = RNG.normal(size=(5, 3))
        self.m = random_matrices(RNG, 5)
        self.ang = RNG.uniform(-1, 1, size=(5, 3))
        self.axes = np.eye(3)
        self.w = RNG.uniform(0.5, 2.0, size=5)
        self.target = unit_quats(4)


# --------------------------------------------------------------------------
# Oracles by independent libraries (transforms3d, rowan; scalar first there)


def wxyz(q):
    """Scalar-first copy of scalar-last quaternions (rows on the last axis)."""
    return np.roll(q, 1, axis=-1)


def xyzw(q):
    """Scalar-last copy of scalar-first quaternions (rows on the last axis)."""
    return np.roll(q, -1, axis=-1)


def rotation_matrix(q):
    """Rotation matrix of each quaternion, normalised first: (4,) gives (3, 3),
    (N, 4) gives (N, 3, 3)."""
    q = np.asarray(q, dtype=float)
    if q.ndim == 1:
        return np.asarray(t3q.quat2mat(wxyz(q)))
    return np.array([t3q.quat2mat(r) for r in wxyz(q)]).reshape(len(q), 3, 3)


def quat_product(p, q):
    """Hamilton product p (x) q, the rotation q first, then p; over the last
    axis, with NumPy broadcasting of the others."""
    return xyzw(rowan.multiply(wxyz(np.asarray(p, dtype=float)), wxyz(np.asarray(q, dtype=float))))


def quat_of_rotvec(v):
    """Unit quaternion of one rotation vector."""
    v = np.asarray(v, dtype=float)
    angle = np.linalg.norm(v)
    if angle == 0:
        return np.array([0.0, 0, 0, 1])
    return xyzw(np.asarray(t3q.axangle2quat(v / angle, angle)))


# --------------------------------------------------------------------------
# Assertions


def assert_same_rotation(a, b, atol=1e-12):
    """Quaternion rows of a and b equal within atol up to the sign of each row
    (q and -q are one rotation)."""
    a, b = np.atleast_2d(a), np.atleast_2d(b)
    sign = np.where(np.sum(a * b, axis=1) < 0, -1.0, 1.0)
    np.testing.assert_allclose(a, sign[:, None] * b, rtol=0, atol=atol)


def is_view_object(x):
    """One of the module's own view objects, which are not ndarrays."""
    return type(x).__name__ == "view" and not isinstance(x, np.ndarray)


# --------------------------------------------------------------------------
# The buffer protocol as C code sees it.

class PyBuffer(ctypes.Structure):
    """C's Py_buffer."""
    _fields_ = [("buf", ctypes.c_void_p), ("obj", ctypes.py_object), ("len", ctypes.c_ssize_t),
                ("itemsize", ctypes.c_ssize_t), ("readonly", ctypes.c_int), ("ndim", ctypes.c_int),
                ("format", ctypes.c_char_p), ("shape", ctypes.POINTER(ctypes.c_ssize_t)),
                ("strides", ctypes.POINTER(ctypes.c_ssize_t)), ("suboffsets", ctypes.POINTER(ctypes.c_ssize_t)),
                ("internal", ctypes.c_void_p)]


class _TypeSlot(ctypes.Structure):
    _fields_ = [("slot", ctypes.c_int), ("pfunc", ctypes.c_void_p)]


class _TypeSpec(ctypes.Structure):
    _fields_ = [("name", ctypes.c_char_p), ("basicsize", ctypes.c_int), ("itemsize", ctypes.c_int),
                ("flags", ctypes.c_uint), ("slots", ctypes.POINTER(_TypeSlot))]


@ctypes.CFUNCTYPE(ctypes.c_int, ctypes.py_object, ctypes.POINTER(PyBuffer), ctypes.c_int)
def _claimed_buffer(obj, view, flags):
    b = view.contents
    b.buf, b.len, b.itemsize, b.readonly = obj.data.ctypes.data, obj.data.nbytes, 8, 0
    b.obj = obj
    ctypes.pythonapi.Py_IncRef(ctypes.py_object(obj))  # the reference the buffer holds
    b.ndim, b.format, b.shape, b.strides = len(obj.claimed_shape), b"d", obj.c_shape, obj.c_strides
    b.suboffsets, b.internal = None, None
    return 0


_EXPORTER_SLOTS = (_TypeSlot * 2)((1, ctypes.cast(_claimed_buffer, ctypes.c_void_p)), (0, None))  # Py_bf_getbuffer
_make_type = ctypes.pythonapi.PyType_FromSpec
_make_type.argtypes, _make_type.restype = [ctypes.POINTER(_TypeSpec)], ctypes.py_object
# Py_TPFLAGS_DEFAULT | Py_TPFLAGS_BASETYPE
_Exporter = _make_type(ctypes.byref(_TypeSpec(b"helpers.Exporter", 0, 0, (1 << 18) | (1 << 10), _EXPORTER_SLOTS)))


class ClaimingExporter(_Exporter):
    """A buffer exporter in C's terms that describes `data`'s float64 storage
    with whatever shape and strides it is given, as a faulty exporter might."""

    def __init__(self, data, shape, strides):
        self.data, self.claimed_shape = data, tuple(shape)
        self.c_shape = (ctypes.c_ssize_t * len(shape))(*shape)
        self.c_strides = (ctypes.c_ssize_t * len(strides))(*strides)


# --------------------------------------------------------------------------
# Layouts: the same values of a C-contiguous 2-D array in other storage.


def column_strided(a):
    """Columns len(a) elements apart (transposed storage)."""
    return np.ascontiguousarray(a.T).T


def row_strided(a):
    """Contiguous columns, every other row of a wider block."""
    big = np.full((2 * len(a), a.shape[1] + 3), 7.0)
    big[::2, : a.shape[1]] = a
    return big[::2, : a.shape[1]]


def padded_rows(a):
    """Contiguous columns, each row followed by two unused items."""
    return np.hstack([a, np.full((len(a), 2), 7.0)])[:, : a.shape[1]]


def reversed_rows(a):
    """Negative row stride."""
    return a[::-1].copy()[::-1]


def reversed_columns(a):
    """Negative column stride."""
    return a[:, ::-1].copy()[:, ::-1]


def unaligned(a):
    """Every item at an odd address: the block starts one byte past an
    aligned one (as an array unpickled from a stream can)."""
    u = np.frombuffer(bytearray(a.nbytes + 1), dtype=np.float64, count=a.size, offset=1).reshape(a.shape)
    u[...] = a
    return u


def odd_row_stride(a):
    """Rows (items of the first axis) 8k+3 bytes apart, the rest of each row
    contiguous: all rows but the first at odd addresses."""
    inner = 8 * int(np.prod(a.shape[1:], dtype=np.int64))
    step = inner + 3
    strides = (step,) + tuple(8 * int(np.prod(a.shape[i + 1:], dtype=np.int64)) for i in range(1, a.ndim))
    u = np.ndarray(a.shape, np.float64, buffer=bytearray(step * max(len(a), 1) + 8), strides=strides)
    u[...] = a
    return u


LAYOUTS = {
    "contiguous": np.copy,
    "column_strided": column_strided,
    "row_strided": row_strided,
    "padded_rows": padded_rows,
    "reversed_rows": reversed_rows,
    "reversed_columns": reversed_columns,
    "unaligned": unaligned,
    "odd_row_stride": odd_row_stride,
}


ODD_LAYOUTS = {"unaligned": unaligned, "odd_row_stride": odd_row_stride}


# --------------------------------------------------------------------------
# One successful call of every function on n rows


def every_call(n, seed=7):
    """(name, args) of calls that succeed, covering every function and every
    array parameter, on n rows where a function takes rows.  Fresh arrays on
    every call; the same seed gives the same values."""
    rng = np.random.default_rng(seed)
    q, q2 = random_quats(rng, n), random_quats(rng, n)
    v, b = rng.normal(size=(n, 3)), rng.normal(size=(n, 3))
    m = random_matrices(rng, n)
    ang = rng.uniform(-3, 3, size=(n, 3))
    w = rng.uniform(0.5, 2.0, size=n)
    frame = random_matrices(rng, 1)[0]
    axes = np.array([frame[0], frame[1], frame[0]])      # general, each orthogonal to the next
    left, right = random_quats(rng, 5), random_quats(rng, 3)
    return [
        ("compose_quat", (q, q2)), ("compose_quat", (q[:1], q2)),
        ("from_quat", (q * 3,)), ("from_quat", (q, False, False)),
        ("from_euler", ("xyz", ang)), ("from_euler", ("ZXZ", ang[0], True)),
        ("from_matrix", (m,)), ("from_matrix", (m[0],)), ("_from_matrix_orthogonal", (m,)),
        ("from_rotvec", (v,)), ("from_rotvec", (v[0], True)), ("from_mrp", (v,)),
        ("as_quat", (q, True)), ("as_matrix", (q,)), ("as_rotvec", (q,)), ("as_rotvec", (q, True)),
        ("as_mrp", (q,)), ("as_euler", (q, "xyz")), ("as_euler", (q, "ZYZ", True)),
        ("as_davenport", (q, axes, "e")), ("inv", (q,)), ("magnitude", (q,)),
        ("approx_equal", (q, q2, 1.0)), ("approx_equal", (q, q2[:1], 0.5, True)),
        ("mean", (q,)), ("mean", (q, w)), ("mean", (q, None, ())),
        ("reduce", (q, left, right)), ("reduce", (q, left)), ("reduce", (q,)),
        ("apply", (q, v)), ("apply", (q[:1], v, True)), ("setitem", (q.copy(), q2[0], 0)),
        ("align_vectors", (v, b, w)), ("align_vectors", (v[0], b[0])), ("align_vectors", (v, b, None, True)),
        ("pow", (q, 0.37)), ("pow", (q, -2)), ("pow", (q, 1)),
        ("from_davenport", (axes, "e", ang)), ("from_davenport", (axes[:2], "i", ang[:, :2])),
        ("random", (n, 11)), ("identity", (n,)),
    ]


def bits(x):
    """The float64 values of x as integers, NaNs of any payload made one."""
    a = np.array(x, dtype=float)
    a[np.isnan(a)] = np.nan
    return a.view(np.uint64)


def same_bits(a, b):
    """Results equal bit for bit: tuples item by item, arrays and views by
    shape and value bits (signed zeros apart), None as None."""
    if isinstance(b, tuple):
        return isinstance(a, tuple) and len(a) == len(b) and all(same_bits(x, y) for x, y in zip(a, b))
    if b is None or isinstance(b, (bool, np.bool_)):
        return a is b or (isinstance(a, (bool, np.bool_)) and a == b)
    a, b = np.asarray(a), np.asarray(b)
    if a.dtype != np.float64 or b.dtype != np.float64:
        return a.dtype == b.dtype and a.shape == b.shape and np.array_equal(a, b)
    return a.shape == b.shape and np.array_equal(bits(a), bits(b))


# --------------------------------------------------------------------------
# The module's functions, read from the module itself


def module_functions(gk=_gyrkern):
    """Names of the module's own functions, in the order it binds them."""
    return [k for k, v in vars(gk).items() if callable(v) and getattr(v, "__module__", None) == gk.__name__]


# --------------------------------------------------------------------------
# Calls through the module namespace
#
# Some functions look other module functions up by name at call time and take
# their native road only while those names are bound to the module's own
# functions.  Rebinding the names to wrappers of those same functions sends
# them down the road through the namespace with the same arithmetic.  The
# module lists the names each function calls as the co_names of its code
# object, as a Python function calling them as globals would.

NAMESPACE_CALLS = {name: names for name in module_functions()
                   if (names := inspect.unwrap(getattr(_gyrkern, name)).__code__.co_names)}
CALLED_NAMES = tuple(dict.fromkeys(n for names in NAMESPACE_CALLS.values() for n in names))


def rebind_to_wrappers(gk, monkeypatch, names=CALLED_NAMES, calls=None):
    """Binds each name to a wrapper of the module's current function; with a
    list `calls`, every call through a wrapper appends its name there."""
    for name in names:
        def wrapper(*args, _name=name, _fn=getattr(gk, name), **kwargs):
            if calls is not None:
                calls.append(_name)
            return _fn(*args, **kwargs)

        monkeypatch.setattr(gk, name, wrapper)


# --------------------------------------------------------------------------
# Supported interpreters


def supported_minors():
    """The minor versions of CPython 3 the package supports, from its
    classifiers: pyproject.toml's in the source tree, else the installed
    package's (tests run from a copy of tests/ alone)."""
    pyproject = pathlib.Path(__file__).resolve().parent.parent / "pyproject.toml"
    if pyproject.exists():
        classifiers = tomllib.loads(pyproject.read_text())["project"]["classifiers"]
    else:
        classifiers = importlib.metadata.metadata("vexilo").get_all("Classifier")
    return sorted(int(m[1]) for c in classifiers if (m := re.match(r"Programming Language :: Python :: 3\.(\d+)$", c)))
