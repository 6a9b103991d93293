"""Estimators: mean and reduce (align_vectors is in test_align_vectors.py), and
the calls of all three through the module namespace."""
import numpy as np
import pytest
import transforms3d.quaternions as t3q

from helpers import (assert_same_rotation, column_strided, is_view_object, quat_of_rotvec, quat_product,
                     random_quats, rebind_to_wrappers, rotation_matrix, xyzw)
from vexilo.spatial.transform import _gyrkern as gk


@pytest.fixture
def standins(monkeypatch):
    """Python versions of the functions the estimators call through the module
    namespace; each call is recorded by name."""
    calls = []

    def from_rotvec(rotvec, degrees=False):
        calls.append("from_rotvec")
        return np.array([quat_of_rotvec(v) for v in np.asarray(rotvec)])

    def apply(quat, vectors, inverse=False):
        calls.append("apply")
        return np.asarray(vectors) @ rotation_matrix(np.asarray(quat)[0]).T

    def from_matrix_orthogonal(matrix):
        calls.append("_from_matrix_orthogonal")
        return xyzw(t3q.mat2quat(matrix))

    def identity(num, shape=None):
        calls.append("identity")
        return np.array([[0.0, 0, 0, 1]] * num)

    monkeypatch.setattr(gk, "from_rotvec", from_rotvec)
    monkeypatch.setattr(gk, "apply", apply)
    monkeypatch.setattr(gk, "_from_matrix_orthogonal", from_matrix_orthogonal)
    monkeypatch.setattr(gk, "identity", identity)
    return calls


# ---------------------------------------------------------------------------
# mean


def test_mean_maximises_weighted_agreement(rng):
    """The mean is the unit quaternion with the largest sum of w (m . q)^2:
    no random candidate nor small perturbation does better."""
    centre = random_quats(rng, 1)
    noise = np.array([quat_of_rotvec(v) for v in rng.normal(scale=0.3, size=(200, 3))])
    q = np.array([quat_product(n, centre[0]) for n in noise]) * rng.choice([-1, 1], size=(200, 1))
    w = rng.uniform(0.1, 2, size=200)
    m = gk.mean(q, w)
    assert isinstance(m, np.ndarray) and m.shape == (4,)
    assert np.linalg.norm(m) == pytest.approx(1, abs=1e-14)
    score = lambda c: np.sum(w * (q @ c) ** 2)  # noqa: E731
    best = score(m)
    candidates = np.vstack([random_quats(rng, 2000), m + rng.normal(scale=1e-4, size=(200, 4))])
    candidates /= np.linalg.norm(candidates, axis=1, keepdims=True)
    assert all(score(c) <= best * (1 + 1e-12) for c in candidates)


def test_mean_single_and_repeated_rotation(rng):
    q = random_quats(rng, 1)
    assert_same_rotation(gk.mean(q), q[0])
    many = np.repeat(q, 7, axis=0) * rng.choice([-1, 1], size=(7, 1))
    assert_same_rotation(gk.mean(many, rng.uniform(0.1, 5, size=7)), q[0])


def test_mean_of_opposite_turns_about_z():
    t = 0.6
    q = np.array([[0, 0, np.sin(t / 2), np.cos(t / 2)], [0, 0, -np.sin(t / 2), np.cos(t / 2)]])
    assert_same_rotation(gk.mean(q), [0, 0, 0, 1])
    m = gk.mean(q, [3, 1])
    angle = 2 * np.arctan2(m[2], m[3])
    assert abs(m[0]) < 1e-15 and abs(m[1]) < 1e-15 and 0 < angle < t
    assert_same_rotation(gk.mean(q, [1, 0]), q[0])
    assert_same_rotation(gk.mean(q * [[1], [-1]]), [0, 0, 0, 1])


def test_mean_zero_weights_give_identity(rng):
    assert_same_rotation(gk.mean(random_quats(rng, 3), [0, 0, 0]), [0, 0, 0, 1])


@pytest.mark.parametrize("axis", [None, 0, -1, (0,), (-1,), (-1, 0), (0, -1, 0)])
def test_mean_axis_forms_agree(rng, axis):
    q = random_quats(rng, 5)
    assert np.array_equal(gk.mean(q, axis=axis), gk.mean(q))


def test_mean_empty_axis_returns_the_input_storage(rng):
    q = random_quats(rng, 3)
    out = gk.mean(q, weights="not checked", axis=())
    assert is_view_object(out)
    view = np.asarray(out)
    assert np.shares_memory(view, q) and np.array_equal(view, q)
    view[0, 0] = 7.0
    assert q[0, 0] == 7.0


@pytest.mark.parametrize("n, weights, axis, exc, message", [
    (0, None, (), ValueError, "Mean of an empty rotation set is undefined."),
    (0, [-1], [0], ValueError, "Mean of an empty rotation set is undefined."),
    (3, None, [0], ValueError, "`axis` must be None, int, or tuple of ints."),
    (3, None, 0.0, ValueError, "`axis` must be None, int, or tuple of ints."),
    (3, None, 1, ValueError, "axis (1,) is out of bounds for rotation with shape (3,)."),
    (3, None, -2, ValueError, "axis (-2,) is out of bounds for rotation with shape (3,)."),
    (3, None, (0, 1), ValueError, "axis (0, 1) is out of bounds for rotation with shape (3,)."),
    (3, None, True, ValueError, "axis (True,) is out of bounds for rotation with shape (3,)."),
    (3, [-1, 1], 1, ValueError, "axis (1,) is out of bounds"),
    (3, [[1, -1]], None, ValueError, "`weights` must be non-negative."),
    (3, [1, 1, -0.5], None, ValueError, "`weights` must be non-negative."),
    (3, np.ones((3, 1)), None, ValueError, "Expected `weights` to be 1 dimensional, got (3, 1)."),
    (3, 2.0, None, ValueError, "Expected `weights` to be 1 dimensional, got ()."),
    (3, [1, 1, 1, 1], None, ValueError,
     "Expected `weights` to have number of values equal to number of rotations, got 4 values and 3 rotations."),
    # NumPy's own error for the comparison, whose wording differs between versions.
    (3, ["a", "b", "c"], None, TypeError, str(pytest.raises(TypeError, lambda: np.array(["a"]) < 0).value)),
    (3, np.ones(3, dtype=np.longdouble), None, TypeError, "unsupported in linalg"),
])
def test_mean_errors_in_order(rng, n, weights, axis, exc, message):
    with pytest.raises(exc) as info:
        gk.mean(random_quats(rng, n), weights, axis)
    assert message in str(info.value)


def test_mean_axis_compared_by_host_equality(rng):
    # np.int64(0) == () is an empty array under NumPy 2 (its truth value
    # raises) and False under NumPy 1 (then the axis type is refused): the
    # test `axis == ()` is the host's, whatever NumPy makes of it.
    axis = np.int64(0)
    try:
        bool(axis == ())
    except ValueError as e:
        expected = str(e)
    else:
        expected = "`axis` must be None, int, or tuple of ints."
    with pytest.raises(ValueError) as info:
        gk.mean(random_quats(rng, 3), None, axis)
    assert str(info.value) == expected


@pytest.mark.parametrize("weights", [
    [1, 2, 3, 4], np.array([1, 2, 3, 4], dtype=np.uint8), np.array([1, 2, 3, 4], dtype=np.float32),
    np.array([True, True, False, True]), np.array([1, 2, 3, 4], dtype=complex),
])
def test_mean_weight_types(rng, weights):
    """Weights of any numeric type act through their values."""
    q = random_quats(rng, 4)
    expected = gk.mean(q, np.asarray(weights).real.astype(float))
    assert_same_rotation(np.real(gk.mean(q, weights)), expected)


def test_mean_reads_strided_input_without_changing_it(rng):
    big = random_quats(rng, 20)
    before = big.copy()
    assert_same_rotation(gk.mean(big[::2]), gk.mean(big[::2].copy()))
    assert_same_rotation(gk.mean(column_strided(big)[::-3]), gk.mean(big[::-3].copy()))
    assert np.array_equal(big, before)


def test_mean_extreme_values_follow_the_linear_algebra(rng):
    q = random_quats(rng, 5)
    # Far outside the range where K is formed natively: same eigenvector.
    assert_same_rotation(gk.mean(q * 1e80), gk.mean(q), atol=1e-10)
    with pytest.raises(np.linalg.LinAlgError):
        gk.mean(q, [1, np.nan, 1, 1, 1])


# ---------------------------------------------------------------------------
# reduce


def scores(left, p, right):
    """|w| of every l (x) p (x) r by an independent product, shape (L, R)."""
    return np.abs(quat_product(quat_product(left[:, None], p), right[None, :])[..., 3])


def test_reduce_without_groups_returns_the_input_storage(rng, path):
    q = random_quats(rng, 4)
    out, left_best, right_best = gk.reduce(q)
    assert is_view_object(out) and left_best is None and right_best is None
    view = np.asarray(out)
    assert np.shares_memory(view, q)
    view[1, 2] = 5.0
    assert q[1, 2] == 5.0


@pytest.mark.parametrize("L, P, R", [(24, 50, 24), (1, 30, 7), (6, 30, 1), (3, 1, 5)])
def test_reduce_picks_the_largest_w_brute_force(rng, L, P, R):
    left, q, right = random_quats(rng, L), random_quats(rng, P), random_quats(rng, R)
    reduced, lb, rb = gk.reduce(q, left, right)
    assert is_view_object(reduced)
    reduced = np.asarray(reduced)
    assert reduced.shape == (P, 4) and lb.dtype == np.intp and rb.dtype == np.intp
    for j in range(P):
        s = scores(left, q[j], right)
        assert s[lb[j], rb[j]] >= s.max() - 1e-15
        # First maximum in (left, right) order: nothing earlier is clearly larger or equal.
        flat = lb[j] * R + rb[j]
        assert (s.ravel()[:flat] < s.max() - 1e-15).all()
        np.testing.assert_allclose(reduced[j], quat_product(quat_product(left[lb[j]], q[j]), right[rb[j]]), rtol=0, atol=1e-15)
        assert abs(reduced[j, 3]) == pytest.approx(s.max(), abs=1e-15)


def test_reduce_winner_is_composed_exactly(rng):
    left, q, right = random_quats(rng, 5), random_quats(rng, 8), random_quats(rng, 6)
    reduced, lb, rb = gk.reduce(q, left, right)
    inner = np.asarray(gk.compose_quat(q, right[rb]))
    assert np.array_equal(np.asarray(reduced), np.asarray(gk.compose_quat(left[lb], inner)))


def test_reduce_half_turn_example(path):
    c, s = np.cos(np.radians(85)), np.sin(np.radians(85))
    reduced, lb, rb = gk.reduce(np.array([[0, 0, s, c]]), right=np.array([[0, 0, 0, 1.0], [0, 0, 1, 0]]))
    assert lb.tolist() == [0] and rb.tolist() == [1]
    np.testing.assert_allclose(np.asarray(reduced), [[0, 0, c, -s]], atol=1e-16)


@pytest.mark.parametrize("left, right", [
    (None, [[0, 0, 0, 1.0], [0, 0, 0, -1]]),
    ([[0, 0, 0, 1.0], [0, 0, 0, -1]], [[0, 0, 0, 1.0], [0, 0, 0, -1]]),
    ([[0, 0, 0, -1.0], [0, 0, 0, 1]], None),
])
def test_reduce_ties_go_to_the_first_pair(left, right, path):
    as_arr = lambda g: None if g is None else np.array(g)  # noqa: E731
    _, lb, rb = gk.reduce(np.array([[0, 0, 0, 1.0]]), as_arr(left), as_arr(right))
    assert lb.tolist() == [0] and rb.tolist() == [0]


def test_reduce_one_sided_groups(rng, path):
    q, g = random_quats(rng, 10), random_quats(rng, 4)
    _, lb, rb = gk.reduce(q, left=g)
    assert (rb == 0).all()
    _, lb, rb = gk.reduce(q, right=g)
    assert (lb == 0).all()


def cube_group():
    rots = [[0.0, 0.0, 0.0, 1.0]]
    for axis in np.eye(3):
        for k in (1, 2, 3):
            rots.append([*(np.sin(k * np.pi / 4) * axis), np.cos(k * np.pi / 4)])
    for axis in np.array([[1, 1, 1], [1, 1, -1], [1, -1, 1], [-1, 1, 1]]) / np.sqrt(3):
        for k in (1, 2):
            rots.append([*(np.sin(k * np.pi / 3) * axis), np.cos(k * np.pi / 3)])
    for axis in np.array([[1, 1, 0], [1, -1, 0], [1, 0, 1], [1, 0, -1], [0, 1, 1], [0, 1, -1]]) / np.sqrt(2):
        rots.append([*axis, 0.0])
    return np.array(rots)


class Group(np.ndarray):
    """An ndarray subclass: groups of this type are scored with NumPy's einsum."""


def test_reduce_near_ties_match_the_tensor_formulation(rng):
    """On a symmetry group many scores tie up to rounding; the native scores
    are the same numbers as the einsum ones, so the same pairs win."""
    cube = cube_group()
    q = np.vstack([cube, np.asarray(gk.compose_quat(np.repeat(cube, 24, axis=0), np.tile(cube, (24, 1)))),
                   random_quats(rng, 50)])
    native = gk.reduce(q, cube, cube)
    composed = gk.reduce(q, cube.view(Group), cube.view(Group))
    assert np.array_equal(native[1], composed[1]) and np.array_equal(native[2], composed[2])
    assert np.array_equal(np.asarray(native[0]), np.asarray(composed[0]))


def test_reduce_reads_strided_groups(rng):
    q, g = random_quats(rng, 12), random_quats(rng, 10)
    expected = gk.reduce(q, g[::2].copy(), g[::-3].copy())
    got = gk.reduce(column_strided(q), g[::2], g[::-3])
    assert all(np.array_equal(np.asarray(x), np.asarray(y)) for x, y in zip(expected, got))


@pytest.mark.parametrize("quat, left, right, exc, message", [
    (2, np.array([0, 0, 0, 1.0]), None, ValueError, "Buffer has wrong number of dimensions (expected 2, got 1)"),
    (2, [[0, 0, 0, 1.0]], None, TypeError, "only integer scalar arrays"),
    (2, np.array([[0, 0, 0, 1]], dtype=np.float32), None, ValueError,
     "Buffer dtype mismatch, expected 'const double' but got 'float'"),
    (2, np.zeros((2, 3)), None, ValueError, "operands could not be broadcast"),
    (2, None, np.zeros((1, 5)), ValueError, "operands could not be broadcast"),
    (0, np.array([[0, 0, 0, 1.0]]), None, ValueError, "cannot reshape array of size 0"),
    (2, np.zeros((0, 4)), None, ValueError, "argmax of an empty sequence"),
    (2, np.eye(4), np.zeros((0, 4)), ValueError, "argmax of an empty sequence"),
])
def test_reduce_failures(rng, quat, left, right, exc, message, path):
    with pytest.raises(exc) as info:
        gk.reduce(random_quats(rng, quat), left, right)
    assert message in str(info.value)


def test_reduce_does_not_modify_inputs(rng):
    q, l, r = random_quats(rng, 6), random_quats(rng, 3), random_quats(rng, 4)
    copies = [x.copy() for x in (q, l, r)]
    gk.reduce(q, l, r)
    gk.reduce(q, l.view(Group), r)
    assert all(np.array_equal(x, y) for x, y in zip((q, l, r), copies))


# ---------------------------------------------------------------------------
# Calls through the module namespace


def test_namespace_paths_match_native(rng, monkeypatch):
    truth = random_quats(rng, 1)[0]
    b = rng.normal(size=(6, 3))
    a = b @ rotation_matrix(truth).T + rng.normal(scale=0.01, size=(6, 3))
    w = rng.uniform(0.5, 2, size=6)
    cases = [(a, b, w), (a, b, np.r_[np.inf, w[1:]]), (a, b, np.r_[w[:4], np.inf, w[5:]]), (a[:1], b[:1], None),
             (a[:1], b[:1], [3.0]), ([1, 0, 0], [-1, 0, 0], None), ([1, 0, 0], [-1, 1e-5, 0], None),
             ([0, 0, 1], [0, 1e-5, 1], None)]
    native = [gk.align_vectors(*c) for c in cases]
    q, g = random_quats(rng, 7), random_quats(rng, 3)
    native_reduce = gk.reduce(q, right=g)

    # The module's own functions behind wrappers: the names no longer refer
    # to them, so every call goes through the namespace.
    calls = []
    rebind_to_wrappers(gk, monkeypatch, ("from_rotvec", "_from_matrix_orthogonal", "apply", "identity"), calls)

    for case, expected in zip(cases, native):
        calls.clear()
        got = gk.align_vectors(*case)
        assert calls, "nothing went through the namespace"
        assert type(got[0]) is type(expected[0])
        assert_same_rotation(np.asarray(got[0]), np.asarray(expected[0]), atol=1e-14)
        assert got[1] == pytest.approx(expected[1], rel=1e-12, abs=1e-15)
    calls.clear()
    got = gk.reduce(q, right=g)
    assert calls == ["identity"]
    assert all(np.array_equal(np.asarray(x), np.asarray(y)) for x, y in zip(got, native_reduce))


def test_rebound_names_change_the_result(rng, standins, monkeypatch):
    """Whatever the names are bound to is what the estimators use."""
    a, b = rng.normal(size=(5, 3)), rng.normal(size=(5, 3))
    q, _, _ = gk.align_vectors(a, b)
    assert standins == ["_from_matrix_orthogonal"]
    monkeypatch.setattr(gk, "_from_matrix_orthogonal", lambda m: "converted")
    assert gk.align_vectors(a, b)[0] == "converted"

    standins.clear()
    q, rssd, _ = gk.align_vectors(a[0], b[0])
    assert set(standins) == {"from_rotvec", "apply"}
    np.testing.assert_allclose(rotation_matrix(np.asarray(q)) @ (b[0] / np.linalg.norm(b[0])), a[0] / np.linalg.norm(a[0]),
                               atol=1e-14)

    half_turn = np.array([[0.0, 0, 1, 0]])
    monkeypatch.setattr(gk, "identity", lambda num, shape=None: half_turn)
    p = random_quats(rng, 4)
    reduced, lb, rb = gk.reduce(p, right=np.array([[0.0, 0, 0, 1]]))
    assert (lb == 0).all()
    np.testing.assert_allclose(np.asarray(reduced), [quat_product(half_turn[0], x) for x in p], atol=1e-15)


def test_non_finite_primary_data_reports_numpy_conditions(standins):
    """Non-finite secondary data takes the composed road with NumPy's warnings."""
    a = np.array([[1.0, 0, 0], [np.inf, 0, 0]])
    b = np.array([[0.0, 1, 0], [0, 0, 1]])
    with pytest.warns(RuntimeWarning):
        q, rssd, _ = gk.align_vectors(a, b, [np.inf, 1])
    assert np.isnan(np.asarray(q)).all() and np.isnan(rssd)
