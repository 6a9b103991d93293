"""Hostile objects for the fuzzer: values whose dunder methods raise or lie,
arrays and shapes that misreport themselves, hooks that reshape an array in
the middle of a call, and the hostile surroundings of a call (a namespace key
whose comparison runs code, builtins and NumPy functions replaced)."""
import builtins as host_builtins
import ctypes
import math
import warnings

import numpy as np

from vexilo.spatial.transform import _gyrkern as gk


# --- hostile objects ---------------------------------------------------
class Boom(Exception):
    pass


def boom(*a, **k):
    raise Boom("hostile")


class BadBool:
    def __bool__(self):
        raise Boom("__bool__")


class BadLen:
    def __len__(self):
        raise Boom("__len__")

    def __getitem__(self, i):
        raise Boom("__getitem__")


class BadIndex:
    def __index__(self):
        raise Boom("__index__")

    def __int__(self):
        raise Boom("__int__")


class BadFloat:
    def __float__(self):
        raise Boom("__float__")


class BadEq:
    __hash__ = object.__hash__

    def __eq__(self, other):
        raise Boom("__eq__")

    def __ne__(self, other):
        raise Boom("__ne__")

    def __lt__(self, other):
        raise Boom("__lt__")

    __gt__ = __le__ = __ge__ = __lt__


class BadArray:
    def __array__(self, *a, **k):
        raise Boom("__array__")

    def __len__(self):
        return 3

    def __getitem__(self, i):
        raise Boom("__getitem__")


class LenLies:
    """Claims three items, has none."""
    def __len__(self):
        return 3

    def __getitem__(self, i):
        raise IndexError(i)


class WeirdInt:
    def __int__(self):
        return 3.5  # not an int

    def __index__(self):
        return 2


class IntSub(int):
    pass


class FloatSub(float):
    pass


class StrSub(str):
    pass


class StrBadEq(str):
    __hash__ = str.__hash__

    def __eq__(self, other):
        raise Boom("str __eq__")

    def __ne__(self, other):
        raise Boom("str __ne__")


class StrBadLen(str):
    def __len__(self):
        raise Boom("str __len__")


class StrBadLower(str):
    def lower(self):
        raise Boom("lower")

    def encode(self, *a, **k):
        raise Boom("encode")


class StrWrongLen(str):
    def __len__(self):
        return 2

    def __getitem__(self, i):
        raise Boom("str __getitem__")


class TupleSub(tuple):
    pass


class ShapeArith(tuple):
    """A shape whose `+ (4,)` is something else."""
    def __add__(self, other):
        return self.result


def shape_arith(r):
    t = ShapeArith((2,))
    t.result = r.choice([(5,), (2, 3), (), (0,), (3, 4, 2), (2**40,), "x", None])
    return t


class MatrixClaim:
    """Says its shape is (3, 3); indexing gives any number of matrices."""
    def __init__(self, count, shape=(3, 3)):
        self.count, self.shape = count, shape

    def __getitem__(self, key):
        return np.zeros((self.count, 3, 3)) + np.eye(3)


class LenLiesArray(np.ndarray):
    """An array whose len() is not its row count."""
    def __len__(self):
        return 3


class Reshaper:
    """Truth value, index, float and equality hooks that reshape an
    array the call holds (its bytes in C order stay as they are) before
    answering."""
    def __init__(self, target, answer):
        self.target, self.answer = target, answer

    def poke(self):
        t = self.target
        try:
            with warnings.catch_warnings():
                warnings.simplefilter("ignore")
                if t.flags.c_contiguous and t.ndim:
                    t.shape = (t.size,) if t.ndim > 1 else (1, t.size)
        except Exception:
            pass

    def __bool__(self):
        self.poke()
        return bool(self.answer)

    def __index__(self):
        self.poke()
        return int(self.answer)

    def __float__(self):
        self.poke()
        return float(self.answer)

    def __eq__(self, other):
        self.poke()
        return self.answer == other

    __hash__ = object.__hash__


class BadArraySub(np.ndarray):
    def __eq__(self, other):
        raise Boom("array __eq__")

    def __getitem__(self, i):
        raise Boom("array __getitem__")

    def __setitem__(self, i, v):
        raise Boom("array __setitem__")

    def __array_finalize__(self, obj):
        pass

recursive = []
recursive.append(recursive)


HOSTILE = [
    None, True, False, 0, 1, -1, 3, 2**31, 2**63, -2**63, 2**64, 10**30, 0.5, -0.0, math.nan, math.inf,
    -math.inf, 1e308, 1j, "", "xyz", "XYZ", "é", "x" * 300, "\x00", b"xyz", bytearray(b"xyz"), [], [[]],
    [[0, 0, 0, 1]], [[1.0, 2.0, 3.0]], [[1], [1, 2]], [1, 2, 3], (), (2, 3), (1, 4), {"a": 1}, {1, 2},
    object(), object, int, np, boom, BadBool(), BadLen(), BadIndex(), BadFloat(), BadEq(), BadArray(),
    LenLies(), WeirdInt(), IntSub(2), FloatSub(1.5), StrSub("xyz"), StrBadEq("xyz"), StrBadLen("xyz"),
    StrBadLower("XYZ"), StrWrongLen("xyz"), TupleSub((2, 3)), recursive, [BadFloat(), 1, 2],
    [[BadFloat(), 0, 0, 1]], np.float64(1.0), np.int64(2), np.bool_(True), np.array(1.0),
    np.array([1.0, 2.0]), np.array([[1.0, 2.0]]), np.array(["a", "b"]), np.array([None, 1], dtype=object),
    np.zeros((2, 4), dtype=object), np.ma.masked_array([[0.0, 0, 0, 1]], mask=[[0, 1, 0, 0]]),
    np.matrix([[0.0, 0, 0, 1]]), np.zeros((2, 4)).view(BadArraySub), memoryview(b"abcdefgh"),
    memoryview(bytearray(64)).cast("d", (2, 4)), (ctypes.c_double * 4 * 2)(), (ctypes.c_float * 4 * 2)(),
    (ctypes.c_double * 3)(), np.zeros((2, 4), dtype=[("a", "f8")]), np.datetime64("2020-01-01"),
    np.array(["2020"], dtype="datetime64[D]"), slice(None), Ellipsis, range(3), iter([1, 2]),
    np.eye(3)[:1].view(LenLiesArray), np.zeros((2, 4)).view(LenLiesArray), MatrixClaim(1000), MatrixClaim(0),
]


class Shim:
    """Stands in for a module: every attribute raises."""
    def __getattr__(self, name):
        raise Boom(f"no {name}")


# --- hostile surroundings of a call ------------------------------------
NP_PATCHABLE = ["deg2rad", "rad2deg", "asarray", "dot", "einsum", "atleast_2d", "sum", "where", "repeat",
                "cross", "isposinf", "any", "all", "isfinite", "matmul", "swapaxes", "zeros", "abs",
                "moveaxis", "reshape", "argmax", "sqrt", "mean", "eye", "transpose", "isclose"]
NP_REPLACEMENTS = [
    boom,
    lambda *a, **kw: np.zeros((1, 1, 3)),
    lambda *a, **kw: np.zeros((1, 3), np.int8),
    lambda *a, **kw: np.zeros((0, 4)),
    lambda *a, **kw: np.zeros((2, 2)),
    lambda *a, **kw: np.eye(3)[:1].view(LenLiesArray),
    lambda *a, **kw: 5,
    lambda *a, **kw: None,
]


def enter_tamper(tamper, args, kwargs):
    """Sets up the hostile surroundings; returns the function undoing them."""
    if tamper is None:
        return lambda: None
    if tamper[0] == "key":
        # A str-subclass key with the hash of a module name, ahead of it
        # in the namespace: every look-up of the name calls its __eq__.
        _, name, action = tamper
        namespace = vars(gk)
        targets = [v for v in list(args) + list(kwargs.values())
                   if type(v) is np.ndarray and v.dtype != object]
        poke = Reshaper(targets[0], 0).poke if targets else (lambda: None)
        state = {"armed": False}

        class Key(str):
            def __hash__(self):
                return hash(name)

            def __eq__(self, other):
                if state["armed"]:
                    if action == "raise":
                        raise Boom("namespace key __eq__")
                    if action == "poke":
                        poke()
                return False

            def __ne__(self, other):
                return True

        key = Key(name + " collider")
        missing = object()
        value = namespace.pop(name, missing)
        namespace[key] = None
        if value is not missing:
            namespace[name] = value
        state["armed"] = True

        def undo():
            state["armed"] = False
            namespace.pop(key, None)
            if value is not missing:
                namespace[name] = value
        return undo
    if tamper[0] == "builtins":
        real_min, real_max = host_builtins.min, host_builtins.max

        def hostile_min(*a, **k):
            if tamper[1] == "delete":
                if hasattr(host_builtins, "max"):
                    del host_builtins.max
            else:
                host_builtins.max = lambda *a, **k: 5
            return real_min(*a, **k)

        host_builtins.min = hostile_min

        def undo():
            host_builtins.min, host_builtins.max = real_min, real_max
        return undo
    _, fn, k = tamper
    saved = getattr(np, fn)
    setattr(np, fn, NP_REPLACEMENTS[k])

    def undo():
        setattr(np, fn, saved)
    return undo
