"""Arguments at any byte address and with any strides: every array parameter
of every function, stored one byte past an aligned block or with rows 8k+3
bytes apart, gives the bits of the same call on an aligned copy, at row
counts that take the one-row, vector-group and block-leftover paths, on the
native paths and through the namespace."""
import numpy as np
import pytest

from helpers import ODD_LAYOUTS, every_call, same_bits
from vexilo.spatial.transform import _gyrkern as gk

SIZES = [1, 5, 259]


def array_positions(args):
    return [i for i, a in enumerate(args) if isinstance(a, np.ndarray) and a.dtype == np.float64]


def outcome(name, args):
    try:
        return "ok", getattr(gk, name)(*args), args
    except Exception as e:  # an odd buffer must fail exactly as an aligned one
        return "error", type(e), str(e)


@pytest.mark.parametrize("n", SIZES)
@pytest.mark.parametrize("layout", list(ODD_LAYOUTS))
def test_odd_buffers_give_the_aligned_bits(n, layout, path):
    make = ODD_LAYOUTS[layout]
    mismatches, checked = [], 0
    for k, (name, args) in enumerate(every_call(n)):
        for i in array_positions(args):
            expected = outcome(name, every_call(n)[k][1])
            odd_args = list(every_call(n)[k][1])
            odd_args[i] = make(odd_args[i])
            assert not odd_args[i].flags.aligned or (layout == "odd_row_stride" and len(odd_args[i]) <= 1)
            got = outcome(name, odd_args)
            checked += 1
            if got[0] != expected[0] or (got[0] == "error" and got[1:] != expected[1:]):
                mismatches.append((name, i, got[:2], expected[:2]))
            elif got[0] == "ok" and not (same_bits(got[1], expected[1]) and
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
