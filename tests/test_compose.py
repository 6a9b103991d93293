"""compose_quat: the quaternion product, row-wise with broadcasting."""
import numpy as np
import pytest

from helpers import quat_product, random_quats, rotation_matrix
from vexilo.spatial.transform import _gyrkern as gk


def compose(p, q):
    return np.asarray(gk.compose_quat(p, q))


@pytest.mark.parametrize("np_, nq, n", [(5, 5, 5), (1, 5, 5), (5, 1, 5), (1, 1, 1), (0, 3, 0), (0, 1, 0),
                                        (1, 0, 0), (0, 0, 0)])
def test_broadcast_shapes(rng, np_, nq, n):
    p, q = random_quats(rng, np_), random_quats(rng, nq)
    r = compose(p, q)
    assert r.shape == (n, 4)
    for i in range(n):
        expected = compose(p[[0 if np_ == 1 else i]], q[[0 if nq == 1 else i]])
        assert np.array_equal(r[i], expected[0])


def test_product_matrix_is_matrix_product(rng):
    p, q = random_quats(rng, 50), random_quats(rng, 50)
    r = compose(p, q)
    np.testing.assert_allclose(rotation_matrix(r), rotation_matrix(p) @ rotation_matrix(q), atol=1e-14)


def test_agrees_with_independent_product(rng):
    p, q = random_quats(rng, 20), random_quats(rng, 20)
    r = compose(p, q)
    np.testing.assert_allclose(r, quat_product(p, q), rtol=0, atol=1e-15)


def test_not_commutative_exactly():
    x, y = np.array([[1.0, 0, 0, 0]]), np.array([[0.0, 1, 0, 0]])
    assert compose(x, y).tolist() == [[0, 0, 1, 0]]
    assert compose(y, x).tolist() == [[0, 0, -1, 0]]


def test_identity_on_either_side(rng):
    q = random_quats(rng, 10)
    e = np.array([[0.0, 0, 0, 1]])
    assert np.array_equal(compose(e, q), q) and np.array_equal(compose(q, e), q)


def test_norms_multiply_without_normalising(rng):
    p, q = rng.normal(size=(10, 4)), rng.normal(size=(10, 4))
    np.testing.assert_allclose(np.linalg.norm(compose(p, q), axis=1),
                               np.linalg.norm(p, axis=1) * np.linalg.norm(q, axis=1), rtol=1e-14)


def test_reversed_and_broadcast_rows_read_in_place(rng):
    base = random_quats(rng, 12)
    q = random_quats(rng, 6)
    one = q[:1]
    assert np.array_equal(compose(base[::-1], one), compose(base, one)[::-1])
    zero_stride = np.broadcast_to(q[0], (12, 4))  # read-only, row stride 0
    assert np.array_equal(compose(base, zero_stride), compose(base, one))


def test_result_is_new_storage(rng):
    p, q = random_quats(rng, 3), random_quats(rng, 3)
    p0, q0 = p.copy(), q.copy()
    r = compose(p, q)
    assert not np.shares_memory(r, p) and not np.shares_memory(r, q)
    assert np.array_equal(p, p0) and np.array_equal(q, q0)


@pytest.mark.parametrize("p_shape, q_shape, fragment", [
    ((3, 4), (2, 4), "got 3 and 2"),
    ((2, 4), (3, 4), "got 2 and 3"),
    ((3, 3), (2, 4), "got 3 and 2"),  # the row counts first (the width is test_properties.py's)
])
def test_mismatches_are_refused(p_shape, q_shape, fragment):
    with pytest.raises(ValueError, match=fragment):
        gk.compose_quat(np.ones(p_shape), np.ones(q_shape))
