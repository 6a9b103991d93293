"""Reliability: hostile buffers, leaks, input integrity, lifecycle, scale, threads."""
import ctypes

import numpy as np
import pytest

from vexilo.spatial.transform import _gyrkern as gk

Q = np.array([[0.0, 0.0, 0.0, 1.0]])


# ---------------------------------------------------------------------------
# Buffers the loops cannot read safely are refused, not read.

def unaligned(shape):
    """A writable float64 array whose items start at an odd address."""
    n = int(np.prod(shape))
    return np.frombuffer(bytearray(8 * n + 1), dtype=np.float64, count=n, offset=1).reshape(shape)


def odd_stride():
    """Rows 4 bytes apart from 8-byte aligned items: every other row is misaligned."""
    return np.lib.stride_tricks.as_strided(np.zeros(40), (3, 4), (36, 8))


@pytest.mark.parametrize("make", [lambda: unaligned((2, 4)), odd_stride,
                                  lambda: memoryview(unaligned((2, 4)))], ids=["offset", "stride", "memoryview"])
def test_misaligned_buffers_are_refused(make):
    a = make()
    with pytest.raises(ValueError, match="^Buffer is not aligned: float64 items need 8-byte alignment$"):
        gk.compose_quat(a, Q)
    with pytest.raises(ValueError, match="not aligned"):
        gk.compose_quat(Q, a)


def test_empty_misaligned_buffer_is_accepted():
    assert np.asarray(gk.compose_quat(unaligned((0, 4)), Q)).shape == (0, 4)
