"""Hostile callers: arguments, namespace keys, builtins and NumPy functions
that run Python code or lie about themselves while a call is under way.

Every case must end in a clear exception or in the right result, never in a
crash, a read or write outside memory the module owns, or a result holding
memory it never wrote.  The sanitized build (tools/sanitize) runs the same
table, where any stray access is a report.
"""
import builtins
import contextlib
import warnings

import numpy as np
import pytest

from vexilo.spatial.transform import _gyrkern as gk

S = np.sqrt(0.5)
Z90 = np.array([[0.0, 0.0, S, S]])                          # 90 degrees about z
Q2 = np.array([[0.0, 0.0, 0.0, 1.0], [S, 0.0, 0.0, S]])
ROT = np.array([[0.0, -1.0, 0.0], [1.0, 0.0, 0.0], [0.0, 0.0, 1.0]])  # the matrix of Z90
IDENTITY = np.array([0.0, 0.0, 0.0, 1.0])


class Boom(Exception):
    pass


def boom(*args, **kwargs):
    raise Boom("hostile")


@contextlib.contextmanager
def colliding_key(name, action):
    """A str-subclass key with the hash of `name`, placed ahead of it in the
    module namespace: every look-up of `name` then calls the key's __eq__,
    which runs `action`."""
    namespace = vars(gk)
    armed = False

    class Key(str):
        def __hash__(self):
            return hash(name)

        def __eq__(self, other):
            if armed:
                action()
            return False

        def __ne__(self, other):
            return True

    key = Key(name + " collider")
    before = dict(namespace)
    value = namespace.pop(name)
    namespace[key] = None
    namespace[name] = value
    armed = True
    try:
        yield
    finally:
        armed = False
        # In the order it had: test_frame checks the namespace's order.
        namespace.clear()
        namespace.update(before)


def rebinding(name, value, call):
    def run(mp):
        mp.setattr(gk, name, value)
        return call(mp) if isinstance(call, Rebound) else call()
    return Rebound(run)


class Rebound:
    def __init__(self, run):
        self.run = run

    def __call__(self, mp):
        return self.run(mp)


def with_key(name, action, call):
    def run(mp):
        with colliding_key(name, action):
            return call()
    return run


# --- objects that lie ------------------------------------------------------

class OneMatrixClaimed:
    """Says it is one 3 x 3 matrix; its indexing gives a stack of `count`."""

    def __init__(self, count):
        self.count = count

    shape = (3, 3)

    def __getitem__(self, key):
        return np.stack([ROT] * self.count) if self.count else np.zeros((0, 3, 3))


class ShapeAddsOne(tuple):
    """A shape whose `+ (4,)` gives a last extent other than 4."""

    def __add__(self, other):
        return (5,)


class LenLies(np.ndarray):
    def __len__(self):
        return 3


def min_replacing_max(new_max):
    """A builtin min that removes (or replaces) max while it runs."""
    real_min, real_max = builtins.min, builtins.max

    def run(mp):
        def hostile_min(*args, **kwargs):
            if new_max is None:
                del builtins.max
            else:
                builtins.max = new_max
            return real_min(*args, **kwargs)

        mp.setattr(builtins, "min", hostile_min)
        try:
            return gk.mean(Q2, None, (0, 0))
        finally:
            builtins.max = real_max
    return run


def reshape_to(arr, shape):
    def action():
        with warnings.catch_warnings():  # setting a shape is deprecated in newer NumPy
            warnings.simplefilter("ignore", DeprecationWarning)
            arr.shape = shape
    return action


def patched_np(name, value, call):
    def run(mp):
        mp.setattr(np, name, value)
        return call()
    return run


def zero_stride_rows(rows):
    return np.lib.stride_tricks.as_strided(np.array([[0.0, 0.0, 0.0, 1.0]]), shape=(rows, 4), strides=(0, 8))


def equal_to(expected):
    def check(result):
        np.testing.assert_array_equal(np.asarray(result), expected)
    return check


def shaped(shape):
    def check(result):
        assert np.asarray(result).shape == shape
    return check


MATRICES = np.stack([ROT] * 4)


class Reshaping:
    """A truth value or array conversion that reshapes `arr` first."""

    def __init__(self, arr, shape, value):
        self.arr, self.shape, self.value = arr, shape, value

    def reshape(self):
        reshape_to(self.arr, self.shape)()

    def __bool__(self):
        self.reshape()
        return bool(self.value)

    def __array__(self, dtype=None, copy=None):
        self.reshape()
        return np.asarray(self.value, dtype=dtype)


def reshaping_weights(mp):
    # The conversion of the weights reshapes `a`: the pairs are read in the
    # layout that was checked.
    a, b = np.eye(3)[[0, 1, 2, 0, 1]] * 2.0, ROT[[0, 1, 2, 0, 1]] * 2.0
    expected = gk.align_vectors(a.copy(), b, np.ones(5))
    result = gk.align_vectors(a, b, Reshaping(a, (3, 5), np.ones(5)))
    np.testing.assert_array_equal(result[0], expected[0])
    return result[1]


def reshaping_flag(mp):
    a = np.arange(8.0).reshape(2, 4)
    result = gk.from_quat(a, Reshaping(a, (4, 2), False), False)
    assert np.shares_memory(result, a)
    return result

# (id, call taking the monkeypatch fixture, expected exception and message
# or a check of the result)
CASES = [
    # The result is sized from the matrices indexing gave, not from `shape`.
    ("orthogonal-shape-claims-fewer", lambda mp: gk._from_matrix_orthogonal(OneMatrixClaimed(1000)),
     equal_to(gk.from_matrix(ROT))),
    ("orthogonal-indexing-gives-none", lambda mp: gk._from_matrix_orthogonal(OneMatrixClaimed(0)),
     (IndexError, "index 0 is out of bounds")),
    # The builtins mean calls are held while used; a missing one is the host's NameError.
    ("mean-min-deletes-max", min_replacing_max(None), (NameError, "name 'max' is not defined")),
    ("mean-min-replaces-max", min_replacing_max(lambda axis: 5), (ValueError, r"axis \(0, 0\) is out of bounds")),
    # Look-ups whose key comparison raises report it.
    ("key-raises-approx_equal", with_key("inv", boom, lambda: gk.approx_equal(Q2, Q2)), (Boom, "hostile")),
    ("key-raises-from_davenport", with_key("identity", boom, lambda: gk.from_davenport([1.0, 0.0, 0.0], "e", 0.3)),
     (Boom, "hostile")),
    ("key-raises-pow-0", with_key("identity", boom, lambda: gk.pow(Q2, 0)), (Boom, "hostile")),
    ("key-raises-pow-inverse", with_key("inv", boom, lambda: gk.pow(Q2, -1)), (Boom, "hostile")),
    ("key-raises-pow", with_key("as_rotvec", boom, lambda: gk.pow(Q2, 0.5)), (Boom, "hostile")),
    ("key-raises-apply", with_key("as_matrix", boom, lambda: gk.apply(Q2, np.ones((2, 3)))), (Boom, "hostile")),
    ("key-raises-align-primary", with_key("from_rotvec", boom, lambda: gk.align_vectors([[1.0, 0, 0]], [[0, 1.0, 0]])),
     (Boom, "hostile")),
    ("key-raises-align", with_key("_from_matrix_orthogonal", boom, lambda: gk.align_vectors(np.eye(3), ROT.T)),
     (Boom, "hostile")),
    ("key-raises-reduce", with_key("identity", boom, lambda: gk.reduce(Q2, Q2)), (Boom, "hostile")),
    ("key-raises-from_matrix", with_key("_from_matrix_orthogonal", boom, lambda: gk.from_matrix(ROT)),
     (Boom, "hostile")),
    # A look-up that reshapes the array read in place: its shape is taken afresh.
    ("key-reshapes-from_matrix",
     with_key("_from_matrix_orthogonal", reshape_to(MATRICES, (36, 1)), lambda: gk.from_matrix(MATRICES)),
     (ValueError, r"got \(36, 1\)")),
    # Hooks that reshape an argument array while the call holds it.
    ("align-weights-reshape-a", reshaping_weights, equal_to(0.0)),
    ("from_quat-flag-reshapes-quat", reshaping_flag, equal_to(np.arange(8.0).reshape(2, 4))),
    ("align-dot-gives-2x2", patched_np("dot", lambda *a: np.zeros((2, 2)),
                                       lambda: gk.align_vectors(np.eye(3) * 1e60, ROT.T * 1e60)),
     (ValueError, "wrong number of dimensions")),
    # Shapes and results that do not have the rows the module writes or reads.
    ("identity-shape-adds-one", lambda mp: gk.identity(None, shape=ShapeAddsOne((2,))),
     equal_to([0.0, 0.0, 0.0, 1.0, 0.0])),
    ("align-rotvec-gives-no-rows",
     rebinding("from_rotvec", lambda x: np.zeros((0, 4)),
               rebinding("apply", lambda q, v: np.asarray(v, dtype=float),
                         lambda: gk.align_vectors([[1.0, 0, 0]], [[0, 1.0, 0]]))),
     (IndexError, "Out of bounds")),
    # NumPy functions replaced: their results are checked, not trusted.
    ("from_euler-deg2rad-3d", patched_np("deg2rad", lambda x: np.zeros((1, 1, 3)),
                                         lambda: gk.from_euler("xyz", [np.nan, 0, 0], True)),
     (ValueError, "only compatible with up to 2D inputs")),
    ("from_euler-deg2rad-bytes", patched_np("deg2rad", lambda x: np.zeros((1, 3), np.int8),
                                            lambda: gk.from_euler("xyz", [np.nan, 0, 0], True)),
     equal_to([IDENTITY])),
    ("from_davenport-deg2rad-bytes", patched_np("deg2rad", lambda x: np.zeros((1, 1), np.int8),
                                                lambda: gk.from_davenport([0, 0, 1.0], "e", [np.nan], True)),
     equal_to([IDENTITY])),
    ("from_davenport-len-lies", patched_np("asarray", lambda x, *a, **k: np.array(x, dtype=float).view(LenLies),
                                           lambda: gk.from_davenport(np.eye(3)[:1].view(LenLies), "e",
                                                                     [0.1, 0.2, 0.3])),
     (ValueError, "reshape")),
    # No work before the allocation that cannot succeed.
    ("reduce-2**40-rows", lambda mp: gk.reduce(zero_stride_rows(2**40), Q2), (MemoryError, None)),
    # No rows: nothing is read, whatever the width; as_quat copies any width.
    ("magnitude-None", lambda mp: gk.magnitude(None), shaped((0,))),
    ("as_matrix-None", lambda mp: gk.as_matrix(None), shaped((0, 3, 3))),
    ("as_rotvec-None", lambda mp: gk.as_rotvec(None), shaped((0, 3))),
    ("as_mrp-None", lambda mp: gk.as_mrp(None), shaped((0, 3))),
    ("as_mrp-no-rows-narrow", lambda mp: gk.as_mrp(np.ones((0, 2))), shaped((0, 3))),
    ("as_quat-None", lambda mp: gk.as_quat(None), shaped((0, 0))),
    ("as_quat-narrow-copy", lambda mp: gk.as_quat(np.arange(6.0).reshape(2, 3)),
     equal_to(np.arange(6.0).reshape(2, 3))),
    ("as_quat-narrow-scalar-first", lambda mp: gk.as_quat(np.arange(6.0).reshape(2, 3), scalar_first=True),
     equal_to([[2.0, 0, 1], [5, 3, 4]])),
    ("as_quat-narrow-canonical", lambda mp: gk.as_quat(np.arange(6.0).reshape(2, 3), True),
     (ValueError, r"Expected `quat` to have shape \(N, 4\), got \(2, 3\)\.")),
]


@pytest.mark.parametrize("call, expected", [c[1:] for c in CASES], ids=[c[0] for c in CASES])
def test_hostile_calls(monkeypatch, call, expected):
    namespace = dict(vars(gk))
    if isinstance(expected, tuple):
        with pytest.raises(expected[0], match=expected[1]):
            call(monkeypatch)
    else:
        expected(call(monkeypatch))
    monkeypatch.undo()
    assert vars(gk) == namespace


def test_wide_rows_read_the_right_columns():
    # A row wider than 2**31 columns: the copy must take each column from its
    # own place.  It needs two 16 GiB blocks, so it runs only where they fit.
    with open("/proc/meminfo") as f:
        available = int(next(line for line in f if line.startswith("MemAvailable")).split()[1]) * 1024
    if available < 48 * 2**30:
        pytest.skip("needs 48 GiB of free memory")
    m = 2**31 + 4
    row = np.zeros((1, m))
    row[0, -3:] = [1.0, 2.0, 3.0]
    out = gk.as_quat(row)
    np.testing.assert_array_equal(out[0, -4:], [0.0, 1.0, 2.0, 3.0])
