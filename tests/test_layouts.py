"""Arguments in any storage: every array parameter of every function, in
each layout of helpers.LAYOUTS (transposed, strided, padded, reversed, one
byte past an aligned block, rows 8k+3 bytes apart), gives the bits of the
same call on a C-contiguous copy, on the native paths and through the
namespace.  The row counts are the loops' boundaries: one row (which
broadcasts), a vector of four with one row left over, and a block of 256
with three rows past it."""
import copy

import numpy as np
import pytest

from helpers import LAYOUTS, ODD_LAYOUTS, every_call, same_bits
from vexilo.spatial.transform import _gyrkern as gk

SIZES = [1, 5, 259]
OTHER_LAYOUTS = [k for k in LAYOUTS if k != "contiguous"]


def array_positions(args):
    return [i for i, a in enumerate(args) if isinstance(a, np.ndarray) and a.dtype == np.float64]


def outcome(name, args):
    try:
        return "ok", getattr(gk, name)(*args), args
    except Exception as e:  # another layout must fail exactly as the contiguous one
        return "error", type(e), str(e)


def same(name, path, got, expected):
    """Bit for bit, but for apply through the namespace: NumPy forms the
    products there, in an order that follows the vectors' storage."""
    if name == "apply" and path == "namespace":
        return np.shape(got) == np.shape(expected) and np.allclose(got, expected, rtol=0, atol=1e-15)
    return same_bits(got, expected)


@pytest.mark.parametrize("n", SIZES)
@pytest.mark.parametrize("layout", OTHER_LAYOUTS)
def test_every_layout_gives_the_contiguous_bits(n, layout, path):
    make = LAYOUTS[layout]
    mismatches, checked = [], 0
    for name, args in every_call(n):
        expected = outcome(name, copy.deepcopy(args))
        for i in array_positions(args):
            if args[i].ndim != 2 and layout not in ODD_LAYOUTS:
                continue  # the other layouts are layouts of a 2-D array
            other = list(copy.deepcopy(args))
            other[i] = make(other[i])
            if layout in ODD_LAYOUTS:
                assert not other[i].flags.aligned or (layout == "odd_row_stride" and len(other[i]) <= 1)
            got = outcome(name, other)
            checked += 1
            if got[0] != expected[0] or (got[0] == "error" and got[1:] != expected[1:]):
                mismatches.append((name, i, got[:2], expected[:2]))
            elif got[0] == "ok" and not (same(name, path, got[1], expected[1]) and
                                         all(same_bits(x, y) for x, y in zip(got[2], expected[2]))):
                mismatches.append((name, i))   # the result, or an argument written in place (setitem)
    assert checked > 40
    assert not mismatches, mismatches


def test_every_function_with_an_array_parameter_is_covered():
    names = {name for name, args in every_call(3) if array_positions(args)}
    functions = {k for k in vars(gk) if callable(getattr(gk, k)) and not k.startswith("__")
                 and k not in ("check_random_state", "_transition_to_rng")}
    assert functions - names == {"random", "identity"}


@pytest.mark.parametrize("layout", list(ODD_LAYOUTS))
def test_results_shared_with_an_odd_argument_are_its_storage(layout):
    """A result that is the argument itself (from_quat without a copy, pow 1,
    mean over no axis, reduce without groups) shares the caller's storage,
    not the aligned copy that was read."""
    q = ODD_LAYOUTS[layout](every_call(6)[0][1][0])
    for r in (gk.from_quat(q, False, False), gk.pow(q, 1), gk.mean(q, None, ()), gk.reduce(q)[0]):
        r = np.asarray(r)
        assert np.shares_memory(r, q) and same_bits(r, q)


def test_odd_buffers_through_the_buffer_protocol():
    """A memoryview of storage at an odd address (read through the buffer
    protocol, not the array's own fields) reads as the aligned rows."""
    q = every_call(3)[0][1][0]
    odd = memoryview(ODD_LAYOUTS["unaligned"](q))
    assert same_bits(gk.compose_quat(odd, q[:1]), gk.compose_quat(q, q[:1]))
    assert same_bits(gk.compose_quat(q[:1], odd), gk.compose_quat(q[:1], q))
    assert same_bits(gk.compose_quat(odd, odd), gk.compose_quat(q, q))


def test_broadcast_rows_at_an_odd_address():
    """Zero strides (a broadcast) at an odd address read as the aligned rows."""
    q = every_call(7)[0][1][0]
    row = q[2:3]
    odd = np.lib.stride_tricks.as_strided(ODD_LAYOUTS["unaligned"](row), (7, 4), (0, 8))
    even = np.lib.stride_tricks.as_strided(row.copy(), (7, 4), (0, 8))
    for name in ("as_matrix", "as_rotvec", "magnitude"):
        assert same_bits(getattr(gk, name)(odd), getattr(gk, name)(even))
    assert same_bits(gk.compose_quat(odd, q), gk.compose_quat(even, q))
    assert same_bits(gk.approx_equal(q, odd), gk.approx_equal(q, even))


def odd_strided(shape, strides, offset, values=None):
    a = np.ndarray(shape, np.float64, buffer=bytearray(256), offset=offset, strides=strides)
    if values is not None:
        a[...] = values
    return a


@pytest.mark.parametrize("shape, strides, offset", [
    ((1, 4), (3, 8), 0),      # one row: its odd row stride reaches no item
    ((1, 4), (3, 8), 1),
    ((0, 4), (3, 8), 0),      # no rows at all
    ((0, 4), (8, 3), 5),
    ((2, 4), (0, 8), 3),      # one row, broadcast
])
def test_odd_strides_that_reach_no_item(shape, strides, offset):
    """Strides of axes of one item and of empty arrays are odd too: the
    kernels must still be handed strides on the 8-byte grid (Debug builds
    assert it)."""
    q = every_call(2)[0][1][0]
    values = np.broadcast_to(q[:1], shape) if shape[0] else None
    odd = odd_strided(shape, strides, offset, values)
    even = np.array(odd)
    for name in ("as_matrix", "as_rotvec", "inv", "magnitude"):
        assert same_bits(getattr(gk, name)(odd), getattr(gk, name)(even)), name
    for other in (q[:1], q[:0]) if shape[0] <= 1 else (q,):
        assert same_bits(gk.compose_quat(odd, other), gk.compose_quat(even, other))
        assert same_bits(gk.compose_quat(other, odd), gk.compose_quat(other, even))
    if shape[0]:
        assert same_bits(gk.apply(odd, q[:1, :3]), gk.apply(even, q[:1, :3]))


def test_empty_broadcast_at_an_odd_address_reads_nothing():
    """No rows, a zero row stride, over a buffer holding no item at all."""
    empty = np.ndarray((0, 4), np.float64, buffer=bytearray(1), offset=1, strides=(0, 8))
    for name in ("as_matrix", "inv", "magnitude"):
        assert np.asarray(getattr(gk, name)(empty)).shape[0] == 0
    assert np.asarray(gk.compose_quat(empty, np.zeros((0, 4)))).shape == (0, 4)
