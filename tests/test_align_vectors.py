"""align_vectors: the ordinary estimate, the primary pair, validation."""
import warnings

import numpy as np
import pytest

from helpers import (assert_same_rotation, column_strided, is_view_object, quat_of_rotvec, quat_product,
                     random_quats, rotation_matrix)
from vexilo.spatial.transform import _gyrkern as gk

S = np.sqrt(0.5)
DEGENERATE = "Optimal rotation is not uniquely or poorly defined"


def weighted_fit(q, a, b, w):
    """sum_i w_i |a_i - R b_i|^2 for the rotation of quaternion q."""
    d = a - b @ rotation_matrix(q).T
    return float(np.sum(w * np.sum(d * d, axis=1)))


# ---------------------------------------------------------------------------
# align_vectors: ordinary estimate


@pytest.mark.parametrize("n", [2, 3, 10, 200])
def test_align_recovers_a_known_rotation(rng, n, path):
    truth = random_quats(rng, 1)[0]
    b = rng.normal(size=(n, 3))
    a = b @ rotation_matrix(truth).T
    w = rng.uniform(0.1, 3, size=n)
    q, rssd, sens = gk.align_vectors(a, b, w)
    assert isinstance(q, np.ndarray) and q.shape == (4,) and sens is None
    assert_same_rotation(q, truth, atol=1e-12)
    assert isinstance(rssd, np.float64) and rssd < 1e-7


def test_align_noisy_fit_is_optimal(rng, path):
    """No perturbation of the estimate lowers the weighted squared error, and
    rssd is that error's square root."""
    truth = random_quats(rng, 1)[0]
    b = rng.normal(size=(30, 3))
    a = b @ rotation_matrix(truth).T + rng.normal(scale=0.05, size=(30, 3))
    w = rng.uniform(0.1, 3, size=30)
    q, rssd, _ = gk.align_vectors(a, b, w)
    best = weighted_fit(q, a, b, w)
    assert rssd ** 2 == pytest.approx(best, rel=1e-10)
    for v in rng.normal(scale=1e-3, size=(300, 3)):
        assert weighted_fit(quat_product(quat_of_rotvec(v), q), a, b, w) >= best * (1 - 1e-12)


def test_align_quarter_turn_example(path):
    with warnings.catch_warnings():
        warnings.simplefilter("error")
        q, rssd, sens = gk.align_vectors([[0, 1, 0], [-1, 0, 0]], [[1, 0, 0], [0, 1, 0]], return_sensitivity=True)
    np.testing.assert_allclose(q, [0, 0, S, S], atol=1e-15)
    assert rssd < 1e-7
    np.testing.assert_allclose(sens, np.diag([1, 1, 0.5]), atol=1e-15)


def test_align_reflection_is_corrected_and_warned(path):
    with pytest.warns(UserWarning, match=DEGENERATE):
        q, rssd, _ = gk.align_vectors(-np.eye(3), np.eye(3))
    assert rssd == 2.0
    assert np.allclose(rotation_matrix(q) @ rotation_matrix(q).T, np.eye(3)) and np.linalg.det(rotation_matrix(q)) > 0


def test_align_rank_one_warns_and_still_aligns(path):
    a, b = [[1, 0, 0], [2, 0, 0]], [[0, 1, 0], [0, 2, 0]]
    with warnings.catch_warnings(record=True) as caught:
        warnings.simplefilter("always")
        with np.errstate(all="raise"):
            q, rssd, sens = gk.align_vectors(a, b, return_sensitivity=True)
    assert [(w.category, str(w.message)) for w in caught] == [
        (UserWarning, "Optimal rotation is not uniquely or poorly defined for the given sets of vectors.")]
    np.testing.assert_allclose(rotation_matrix(q) @ [0, 1, 0], [1, 0, 0], atol=1e-15)
    assert rssd == 0
    assert sens[0, 0] == np.inf and np.isnan(sens.ravel()[1:]).all()


@pytest.mark.parametrize("a, b, weights", [
    (np.zeros((0, 3)), np.zeros((0, 3)), None),
    (np.zeros((0, 3)), np.zeros((0, 3)), [2.0]),
    ([[1, 0, 0], [0, 1, 0]], [[0, 1, 0], [0, 0, 1]], [0, 0]),
])
def test_align_empty_problem_gives_identity_without_warning(a, b, weights, path):
    with warnings.catch_warnings():
        warnings.simplefilter("error")
        q, rssd, sens = gk.align_vectors(a, b, weights)
    assert_same_rotation(q, [0, 0, 0, 1])
    assert rssd == 0 and sens is None


def test_align_weight_scale(rng, path):
    a, b = rng.normal(size=(6, 3)), rng.normal(size=(6, 3))
    w = rng.uniform(size=6)
    q1, r1, _ = gk.align_vectors(a, b, w)
    q2, r2, _ = gk.align_vectors(a, b, 1e6 * w)
    assert_same_rotation(q1, q2, atol=1e-12)
    assert r2 == pytest.approx(1e3 * r1, rel=1e-10)
    for k in (1.0, 1e-30, 1e30):
        with pytest.warns(UserWarning, match=DEGENERATE):
            gk.align_vectors(-np.eye(3), np.eye(3), [k, k, k])


def test_align_sensitivity_overflow_keeps_numpy_handling(path):
    a = 1e3 * np.array([[1.0, 0, 0], [0, 1, 0]])
    with np.errstate(over="raise"), pytest.raises(FloatingPointError):
        gk.align_vectors(a, a, [1e100, 1e100], return_sensitivity=True)
    with pytest.warns(RuntimeWarning, match="overflow"):
        gk.align_vectors(a, a, [1e100, 1e100], return_sensitivity=True)


@pytest.mark.parametrize("a", [
    [[np.nan, 0, 0], [0, 1, 0]],
    [[np.inf, 0, 0], [0, 1, 0]],
])
def test_align_non_finite_input_fails_like_the_svd(a, path):
    with pytest.raises(np.linalg.LinAlgError, match="SVD did not converge"):
        gk.align_vectors(a, [[1, 0, 0], [0, 1, 0]])


def test_align_large_values_use_the_same_estimate(rng, path):
    a, b = rng.normal(size=(5, 3)), rng.normal(size=(5, 3))
    q, rssd, _ = gk.align_vectors(a, b)
    q2, rssd2, _ = gk.align_vectors(a * 1e80, b * 1e80)
    assert_same_rotation(q, q2, atol=1e-12)
    assert rssd2 == pytest.approx(1e80 * rssd, rel=1e-6)


# ---------------------------------------------------------------------------
# align_vectors: primary pair


def test_align_single_pair_examples(path):
    q, rssd, sens = gk.align_vectors([1, 0, 0], [0, 1, 0])
    assert is_view_object(q) and np.asarray(q).shape == (4,) and sens is None
    np.testing.assert_allclose(np.asarray(q), [0, 0, -S, S], atol=1e-15)
    assert rssd < 1e-15
    assert gk.align_vectors([2, 0, 0], [0, 1, 0])[1] == pytest.approx(1)
    assert gk.align_vectors([2, 0, 0], [0, 1, 0], [4])[1] == pytest.approx(2)
    assert gk.align_vectors([2, 0, 0], [0, 1, 0], [np.inf])[1] == 0
    q = np.asarray(gk.align_vectors([1, 0, 0], [-1, 0, 0])[0])
    np.testing.assert_allclose(q, [0, 0, -1, np.cos(np.pi / 2)], rtol=0, atol=1e-30)
    # A (3,) and a (1, 3) input form one pair.
    np.testing.assert_allclose(np.asarray(gk.align_vectors([1, 0, 0], [[0, 1, 0]])[0]), [0, 0, -S, S], atol=1e-15)


def test_align_infinite_weight_examples(path):
    a, b = [[1, 0, 0], [0, 1, 0]], [[1, 0, 0], [0, 0, 1]]
    q, rssd, _ = gk.align_vectors(a, b, [np.inf, 1])
    np.testing.assert_allclose(np.asarray(q), [-S, 0, 0, S], atol=1e-15)
    assert rssd < 1e-15
    q, rssd, _ = gk.align_vectors(a, b, [np.inf, 0])
    np.testing.assert_allclose(np.asarray(q), [0, 0, 0, 1], atol=1e-16)
    assert rssd == 0


def primary_cases(rng):
    """Primary directions at every kind of angle: random, nearly and exactly
    parallel, nearly and exactly opposite, on both sides of the 1e-3 switch."""
    out = []
    for _ in range(20):
        out.append((rng.normal(size=3), rng.normal(size=3)))
    for eps in [0, 1e-9, 1e-6, 9.99e-4, 1.001e-3, 0.01]:
        a = rng.normal(size=3)
        perp = np.cross(a, rng.normal(size=3))
        perp /= np.linalg.norm(perp)
        u = a / np.linalg.norm(a)
        for sign in (1, -1):
            out.append((a, 2.5 * (sign * np.cos(eps) * u + np.sin(eps) * perp)))
    for axis in np.eye(3):
        out.append((axis, -axis))
    return out


def test_align_primary_pair_maps_direction_exactly(rng, path):
    """Within 1e-3 of opposite a half-turn goes first; its axis is kept
    perpendicular to b even where the cross product is rounding noise (b = -a
    up to rounding), so the directions meet to working accuracy.  Elsewhere the
    axis comes from the cross product, whose rounding is amplified by at most
    1/sin(1e-3) next to that switch."""
    for a, b in primary_cases(rng):
        q, _, _ = gk.align_vectors(a, b)
        q = np.asarray(q)
        u, v = a / np.linalg.norm(a), b / np.linalg.norm(b)
        flipped = np.pi - np.arctan2(np.linalg.norm(np.cross(v, u)), u @ v) < 1e-3
        assert np.linalg.norm(q) == pytest.approx(1, abs=1e-14)
        np.testing.assert_allclose(rotation_matrix(q) @ v, u, atol=2e-15 if flipped else 1e-12)


def test_align_primary_angle_is_continuous_at_the_switch(rng, path):
    a = np.array([0.3, -0.5, 0.8])
    perp = np.cross(a, [1, 0, 0])
    perp /= np.linalg.norm(perp)
    u = a / np.linalg.norm(a)
    for centre in (0.0, np.pi):
        q = [np.asarray(gk.align_vectors(a, np.cos(centre + t) * u + np.sin(centre + t) * perp)[0])
             for t in (1e-3 * (1 - 1e-9), 1e-3 * (1 + 1e-9))]
        assert_same_rotation(q[0], q[1], atol=1e-11)


@pytest.mark.parametrize("opposite", [False, True])
def test_align_secondary_pairs_fix_the_turn_optimally(rng, opposite, path):
    truth = random_quats(rng, 1)[0]
    b = rng.normal(size=(8, 3))
    a = b @ rotation_matrix(truth).T + rng.normal(scale=0.05, size=(8, 3))
    if opposite:  # primary directions opposite up to rounding
        b[3] = -1.7 * a[3]
    w = rng.uniform(0.5, 2, size=8)
    w[3] = np.inf
    q, rssd, _ = gk.align_vectors(a, b, w)
    q = np.asarray(q)
    n = a[3] / np.linalg.norm(a[3])
    np.testing.assert_allclose(rotation_matrix(q) @ (b[3] / np.linalg.norm(b[3])), n, atol=1e-14)
    finite = np.where(np.isinf(w), 0, w)
    best = weighted_fit(q, a, b, finite)
    assert rssd ** 2 == pytest.approx(best, rel=1e-10)
    for phi in np.linspace(-0.01, 0.01, 41):
        assert weighted_fit(quat_product(quat_of_rotvec(phi * n), q), a, b, finite) >= best * (1 - 1e-12)


# ---------------------------------------------------------------------------
# align_vectors: validation


@pytest.mark.parametrize("a, b, kwargs, exc, message", [
    ([1, 2, 3, 4], [1, 2, 3], {}, ValueError, "Expected input `a` to have shape (3,) or (N, 3), got (4,)"),
    (5.0, [1, 2, 3], {}, ValueError, "Expected input `a` to have shape (3,) or (N, 3), got ()"),
    ([1, 2, 3], np.ones((2, 2)), {}, ValueError, "Expected input `b` to have shape (3,) or (N, 3), got (2, 2)"),
    (np.ones((2, 3)), np.ones((3, 3)), {}, ValueError,
     "Expected inputs `a` and `b` to have same shapes, got (2, 3) and (3, 3) respectively."),
    (np.ones((2, 3)), np.ones((2, 3)), {"weights": [[1, 2]]}, ValueError,
     "Expected `weights` to be 1 dimensional, got shape (1, 2)."),
    (np.ones((3, 3)), np.ones((3, 3)), {"weights": [1, 2]}, ValueError,
     "Expected `weights` to have number of values equal to number of input vectors, got 2 values and 3 vectors."),
    (np.ones((2, 3)), np.ones((2, 3)), {"weights": [1, -1]}, ValueError, "`weights` may not contain negative values"),
    (np.ones((2, 3)), np.ones((2, 3)), {"weights": [-np.inf, 1]}, ValueError,
     "`weights` may not contain negative values"),
    (np.ones((3, 3)), np.ones((3, 3)), {"weights": [np.inf, np.inf, 1]}, ValueError,
     "Only one infinite weight is allowed"),
    (np.ones((2, 3)), np.ones((2, 3)), {"weights": [np.inf, 1], "return_sensitivity": True}, ValueError,
     "Cannot return sensitivity matrix with an infinite weight or one vector pair"),
    ([1, 2, 3], [1, 2, 3], {"return_sensitivity": True}, ValueError,
     "Cannot return sensitivity matrix with an infinite weight or one vector pair"),
    ([0, 0, 0], [1, 2, 3], {}, ValueError, "Cannot align zero length primary vectors"),
    ([1, 2, 3], [0, 0, 0], {}, ValueError, "Cannot align zero length primary vectors"),
    ([[1, 0, 0], [0, 1, 0]], [[0, 0, 0], [1, 0, 0]], {"weights": [np.inf, 1]}, ValueError,
     "Cannot align zero length primary vectors"),
    ([[1, 2], [3]], [1, 2, 3], {}, ValueError, "inhomogeneous"),
    ("abc", [1, 2, 3], {}, ValueError, "could not convert string to float"),
    (np.zeros((0, 3)), np.zeros((0, 3)), {"weights": [1, 2]}, ValueError, "could not be broadcast"),
    ([1, 2, 3], [3, 2, 1], {"weights": []}, IndexError, "out of bounds"),
    (np.ones((2, 2, 3)), np.ones((2, 2, 3)), {}, ValueError, "einstein sum"),
    (np.ones((1, 2, 3)), np.ones((1, 2, 3)), {}, ValueError, "Expected input `a` to have shape (3,) or (N, 3)"),
])
def test_align_errors_in_order(a, b, kwargs, exc, message, path):
    with pytest.raises(exc) as info:
        gk.align_vectors(a, b, **kwargs)
    assert message in str(info.value)


def test_align_leaves_inputs_alone(rng, path):
    a, b, w = rng.normal(size=(4, 3)), rng.normal(size=(4, 3)), rng.uniform(size=4)
    w[1] = np.inf
    copies = [x.copy() for x in (a, b, w)]
    gk.align_vectors(a, b, w)
    gk.align_vectors(a, b)
    assert all(np.array_equal(x, y) for x, y in zip((a, b, w), copies))


def test_align_accepts_any_layout_and_numeric_type(rng, path):
    a, b = rng.normal(size=(12, 3)), rng.normal(size=(12, 3))
    expected = gk.align_vectors(a[::3], b[::3])
    for x, y in [(a[::3].tolist(), b[::3].tolist()), (column_strided(a)[::3], b[::3]),
                 (a[::3].astype(">f8")[::-1], b[::3][::-1])]:
        got = gk.align_vectors(x, y)
        assert_same_rotation(got[0], expected[0], atol=1e-12)
    ints = gk.align_vectors([[1, 0, 0], [0, 1, 0]], [[0, 1, 0], [-1, 0, 0]])
    assert_same_rotation(ints[0], [0, 0, -S, S])


def test_align_warning_is_a_user_warning_that_can_be_raised(path):
    with warnings.catch_warnings():
        warnings.simplefilter("error")
        with pytest.raises(UserWarning, match=DEGENERATE):
            gk.align_vectors(-np.eye(3), np.eye(3))
