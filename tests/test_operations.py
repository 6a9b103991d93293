"""inv, magnitude, apply, pow, approx_equal, identity, random, setitem.

apply, pow and approx_equal call other module functions through the module
namespace; the `path` fixture runs their tests on the native roads and on the
roads through the namespace.
"""
import math
import warnings

import numpy as np
import pytest
import rowan

try:  # optional oracle; install it with --no-deps (its own dependencies are not needed)
    import quaternion as npq
except ImportError:
    npq = None
import transforms3d.quaternions as t3q

from helpers import (assert_same_rotation, axis_angle_quats, column_strided, random_quats, readonly,
                     rebind_to_wrappers, rotation_matrix, wxyz, xyzw)

S = math.sqrt(0.5)
Z90 = np.array([[0.0, 0.0, S, S]])  # 90 degrees about +z
CONVERSIONS = ("as_matrix", "as_rotvec", "from_rotvec")


# ---------------------------------------------------------------------------
# inv and magnitude


@pytest.mark.parametrize("layout", [np.copy, column_strided])  # the copy keeps the memory order
def test_inv_values_and_fresh_storage(gk, layout):
    q = layout(np.array([[1.0, 2.0, 3.0, 4.0], [0.0, 0.0, 0.0, 1.0], [-0.5, np.nan, np.inf, -1.0]]))
    r = gk.inv(q)
    assert type(r) is np.ndarray and r.dtype == np.float64 and r.shape == (3, 4)
    np.testing.assert_array_equal(r, [[-1, -2, -3, 4], [0, 0, 0, 1], [0.5, np.nan, -np.inf, -1]])
    assert np.signbit(r[1, :3]).all()  # identity -> (-0.0, -0.0, -0.0, 1)
    assert not np.shares_memory(r, q)
    assert r.flags.f_contiguous == np.array(q, copy=True).flags.f_contiguous
    np.testing.assert_array_equal(q[0], [1, 2, 3, 4])  # input untouched


@pytest.mark.parametrize(
    "shape, expected",
    [((0, 4), (0, 4)), ((2, 5), (2, 5)), ((2, 3), (2, 3))],
)
def test_inv_shapes(gk, shape, expected):
    q = np.arange(np.prod(shape), dtype=float).reshape(shape) + 1
    r = gk.inv(q)
    assert r.shape == expected
    np.testing.assert_array_equal(r[:, :3], -q[:, :3])
    np.testing.assert_array_equal(r[:, 3:], q[:, 3:])


@pytest.mark.parametrize("cols", [0, 1, 2])
def test_inv_missing_columns_is_numpys_index_error(gk, cols):
    q = np.ones((3, cols))
    with pytest.raises(IndexError) as ours:
        gk.inv(q)
    with pytest.raises(IndexError) as numpy_:
        c = np.array(q, copy=True)
        for k in range(3):
            c[:, k] *= -1
    assert str(ours.value) == str(numpy_.value)


@pytest.mark.parametrize(
    "q, angle",
    [
        ([0, 0, 0, 1], 0.0),
        ([0, 0, 0, -1], 0.0),
        ([1, 0, 0, 0], math.pi),
        ([0, 0, S, S], math.pi / 2),
        ([0, 0, 2, 2], math.pi / 2),  # the norm does not matter
        ([0, 0, 0, 0], 0.0),
        ([np.inf, 0, 0, 1], math.pi),
        ([0, 0, 0, np.inf], 0.0),
        ([0, 0, S, -S], math.pi / 2),
    ],
)
def test_magnitude_cases(gk, q, angle):
    r = gk.magnitude(np.array([q], dtype=float))
    assert r.shape == (1,) and type(r) is np.ndarray
    assert r[0] == pytest.approx(angle, abs=1e-15)


def test_magnitude_matches_axis_angle_oracle(gk, rng):
    q = random_quats(rng, 50)
    ours = gk.magnitude(q)
    oracle = [t3q.quat2axangle(wxyz(row))[1] for row in q]
    oracle = np.where(np.array(oracle) > math.pi, 2 * math.pi - np.array(oracle), oracle)
    np.testing.assert_allclose(ours, oracle, atol=1e-12)
    np.testing.assert_array_equal(gk.magnitude(-q), ours)


def test_magnitude_of_nan_is_nan(gk):
    assert np.isnan(gk.magnitude(np.array([[np.nan, 0, 0, 1.0]])))[0]


# ---------------------------------------------------------------------------
# apply


def test_apply_quarter_turn(gk, path):
    v = np.array([[1.0, 0.0, 0.0]])
    np.testing.assert_allclose(gk.apply(Z90, v), [[0, 1, 0]], atol=1e-15)
    np.testing.assert_allclose(gk.apply(Z90, v, inverse=True), [[0, -1, 0]], atol=1e-15)


# Every shape on both roads, each of the composed road's three NumPy forms
# (one by one, one rotation by many vectors, row by row) with and without
# the inverse; storage layouts are test_layouts.py's table.
@pytest.mark.parametrize("n_rot, n_vec, n_out, road, inverse", [
    (1, 1, 1, "native", False), (1, 1, 1, "namespace", True), (1, 3, 3, "native", True),
    (1, 3, 3, "namespace", True), (1, 3, 3, "namespace", False), (3, 1, 3, "native", True),
    (3, 1, 3, "namespace", True), (3, 3, 3, "native", True), (3, 3, 3, "namespace", False),
    (1, 1, 1, "namespace", False), (0, 0, 0, "native", False), (0, 0, 0, "namespace", True),
    (1, 0, 0, "native", False), (1, 0, 0, "namespace", True), (0, 1, 0, "native", True),
    (0, 1, 0, "namespace", False),
])
def test_apply_broadcasting_against_oracles(gk, rng, monkeypatch, n_rot, n_vec, n_out, road, inverse):
    if road == "namespace":
        rebind_to_wrappers(gk, monkeypatch)
    q = random_quats(rng, n_rot)
    v = rng.normal(size=(n_vec, 3))
    r = gk.apply(q, v, inverse)
    assert type(r) is np.ndarray and r.dtype == np.float64 and r.shape == (n_out, 3)
    qb = np.broadcast_to(q, (n_out, 4)) if n_rot == 1 else q
    vb = np.broadcast_to(v, (n_out, 3)) if n_vec == 1 else v
    m = rotation_matrix(qb)
    if inverse:
        m = m.transpose(0, 2, 1)
    np.testing.assert_allclose(r, np.einsum("ijk,ik->ij", m, vb), rtol=0, atol=1e-14)
    if n_out:
        qq = wxyz(qb)
        if inverse:
            qq = rowan.conjugate(qq)
        np.testing.assert_allclose(r, rowan.rotate(qq, vb), atol=1e-13)
        if npq is not None:
            by_npq = [npq.rotate_vectors(npq.quaternion(*a), b) for a, b in zip(qq, vb)]
            np.testing.assert_allclose(r, by_npq, atol=1e-13)


def test_native_roads_match_module_conversions(gk, rng, monkeypatch):
    # The module's own as_matrix, as_rotvec and from_rotvec, called through
    # the namespace, against the native roads that stand in for them.
    q, v = random_quats(rng, 40), rng.normal(size=(40, 3))
    m = gk.as_matrix(q)
    np.testing.assert_allclose(gk.apply(q, v), np.einsum("ijk,ik->ij", m, v), rtol=0, atol=1e-15)
    native = [gk.apply(q, v), gk.apply(q[:1], v, True), gk.pow(q, 0.7), gk.pow(q, -3)]
    rebind_to_wrappers(gk, monkeypatch, CONVERSIONS)
    composed = [gk.apply(q, v), gk.apply(q[:1], v, True), gk.pow(q, 0.7), gk.pow(q, -3)]
    for a, b in zip(native, composed):
        np.testing.assert_allclose(a, b, rtol=0, atol=1e-15)
    with pytest.raises(ValueError):
        gk.apply(np.ones((2, 3)), v[:2])
    with pytest.raises(ValueError):
        gk.pow(np.ones((2, 3)), 0.5)


def test_apply_inverse_undoes_apply(gk, rng, path):
    q = random_quats(rng, 20)
    v = rng.normal(size=(20, 3))
    np.testing.assert_allclose(gk.apply(q, gk.apply(q, v), inverse=True), v, atol=1e-13)
    np.testing.assert_allclose(gk.apply(q[:1], gk.apply(q[:1], v, True)), v, atol=1e-13)


def test_apply_does_not_normalise(gk, path):
    v = np.array([[1.0, -2.0, 3.0], [0.5, 0.25, 0.0]])
    np.testing.assert_array_equal(gk.apply(np.array([[0, 0, 0, 1.0]]), v), v)
    np.testing.assert_array_equal(gk.apply(np.array([[0, 0, 0, 2.0]]), v), 4 * v)


def test_apply_broadcast_error_comes_first(gk, path, monkeypatch):
    monkeypatch.setattr(gk, "as_matrix", lambda q: pytest.fail("as_matrix called"))
    with pytest.raises(ValueError, match=r"^Cannot broadcast 2 rotations to 3 vectors\.$"):
        gk.apply(random_quats(np.random.default_rng(0), 2), np.ones((3, 3)))


@pytest.mark.parametrize("n_rot, n_vec, cols", [(2, 2, 4), (1, 2, 2), (1, 1, 5), (2, 2, 1), (1, 3, 1), (2, 1, 2)])
@pytest.mark.parametrize("inverse", [False, True])
def test_apply_odd_vector_widths_follow_numpy(gk, monkeypatch, n_rot, n_vec, cols, inverse):
    # Vectors not three wide are NumPy's business (it refuses them, or
    # broadcasts a width of 1); the native road must agree with the road
    # through the namespace.
    q = random_quats(np.random.default_rng(1), n_rot)
    v = np.arange(n_vec * cols, dtype=float).reshape(n_vec, cols) + 1

    def outcome():
        try:
            return gk.apply(q, v, inverse)
        except ValueError as e:
            return str(e)

    native = outcome()
    rebind_to_wrappers(gk, monkeypatch, ("as_matrix",))
    via_namespace = outcome()
    if isinstance(native, str):
        assert native == via_namespace
    else:
        np.testing.assert_allclose(native, via_namespace, rtol=1e-15)


def test_apply_uses_rebound_as_matrix(gk, monkeypatch):
    seen = []

    def fake(quat):
        seen.append(np.asarray(quat).copy())
        return np.tile(np.diag([1.0, 2.0, 3.0]), (len(seen[-1]), 1, 1))

    monkeypatch.setattr(gk, "as_matrix", fake)
    v = np.array([[1.0, 1.0, 1.0], [2.0, 0.0, 1.0]])
    np.testing.assert_array_equal(gk.apply(Z90, v), [[1, 2, 3], [2, 0, 3]])
    np.testing.assert_array_equal(seen[0], Z90)
    monkeypatch.setattr(gk, "as_matrix", lambda q: [[[1, 0, 0], [0, 1, 0], [0, 0, 1]]])
    with pytest.raises(TypeError, match=r"^Cannot convert list to numpy\.ndarray$"):
        gk.apply(Z90, v)


# ---------------------------------------------------------------------------
# pow


def test_pow_shortcuts(gk, path, rng):
    q = random_quats(rng, 4)
    r = gk.pow(q, 1)
    assert r is not q and np.shares_memory(r, q)
    r[0, 0] = 42.0
    assert q[0, 0] == 42.0
    np.testing.assert_array_equal(gk.pow(q, -1), gk.inv(q))
    assert not np.shares_memory(gk.pow(q, -1), q)
    np.testing.assert_array_equal(gk.pow(q, 0), np.tile([0, 0, 0, 1.0], (4, 1)))
    assert gk.pow(np.empty((0, 4)), 0).shape == (0, 4)
    composed = gk.compose_quat(q, q)  # a buffer-exporting object, not an array
    r = gk.pow(composed, 1)
    assert type(r) is np.ndarray and np.shares_memory(r, np.asarray(composed))


@pytest.mark.parametrize(
    "n, kind",
    [(0.0, 0), (False, 0), (np.float32(0), 0), (np.array([0.0]), 0), (np.array(0), 0), (-1.0, -1),
     (np.int64(-1), -1), (1.0, 1), (True, 1), (np.array([1.0]), 1)],
)
def test_pow_shortcuts_by_host_equality(gk, path, n, kind):
    q = np.array([[0.1, 0.2, 0.3, 0.9]])
    r = gk.pow(q, n)
    if kind == 0:
        np.testing.assert_array_equal(r, [[0, 0, 0, 1]])
    elif kind == -1:
        np.testing.assert_array_equal(r, gk.inv(q))
    else:
        assert np.shares_memory(r, q)


def test_pow_quarter_turn(gk, path):
    assert_same_rotation(gk.pow(Z90, 2), [[0, 0, 1, 0]], atol=1e-15)
    s8, c8 = math.sin(math.pi / 8), math.cos(math.pi / 8)
    assert_same_rotation(gk.pow(Z90, 0.5), [[0, 0, s8, c8]], atol=1e-15)


def test_pow_takes_angle_at_most_pi(gk, path):
    assert_same_rotation(gk.pow(np.array([[0, 0, 0, -1.0]]), 2), [[0, 0, 0, 1]])
    # 270 degrees about +z is 90 about -z: its square root is 45 about -z.
    s8, c8 = math.sin(math.pi / 8), math.cos(math.pi / 8)
    np.testing.assert_allclose(gk.pow(np.array([[0, 0, S, -S]]), 0.5), [[0, 0, -s8, c8]], atol=1e-15)


def test_pow_adds_exponents(gk, path, rng):
    # Angles kept below pi / 4 and exponents below 2: no wrap past pi.
    q = axis_angle_quats(rng, rng.uniform(0, math.pi / 4, size=30))
    for a, b in [(0.3, 1.2), (1.5, -0.7), (-0.4, 0.25), (2, 3)]:
        assert_same_rotation(gk.pow(gk.pow(q, a), b), gk.pow(q, a * b))
        assert_same_rotation(gk.pow(q, a + b), np.asarray(gk.compose_quat(gk.pow(q, a), gk.pow(q, b))))


def test_pow_matches_oracle(gk, path, rng):
    if npq is None:
        pytest.skip("numpy-quaternion is not installed")
    q = random_quats(rng, 20)
    # The oracle takes the angle of q as it stands: hand it the w >= 0 sign.
    qc = q * np.where(q[:, 3:] < 0, -1.0, 1.0)
    for n in (2, 0.5, -2.5, 3):
        oracle = npq.as_float_array(npq.as_quat_array(wxyz(qc)) ** n)
        assert_same_rotation(gk.pow(q, n), xyzw(oracle), atol=1e-12)


@pytest.mark.parametrize("n", [np.array([2.0]), np.array(2.0), np.float64(2.0), 2])
def test_pow_exponent_forms(gk, path, n):
    q = random_quats(np.random.default_rng(3), 5)
    np.testing.assert_allclose(gk.pow(q, n), gk.pow(q, 2.0), atol=1e-15)


@pytest.mark.parametrize("n", [np.array([1.0, 2.0]), np.ones((1, 1)), np.empty(0)])
def test_pow_array_exponent_must_be_scalar(gk, n):
    with pytest.raises(ValueError, match=r"^Array exponent must be a scalar$"):
        gk.pow(Z90, n)


def test_pow_bad_exponent_errors_propagate(gk, path):
    with pytest.raises(TypeError):
        gk.pow(Z90, "2")

    class BadEq:
        def __eq__(self, other):
            raise RuntimeError("no equality")

    with pytest.raises(RuntimeError, match="no equality"):
        gk.pow(Z90, BadEq())


def test_pow_goes_through_namespace(gk, monkeypatch):
    calls = []

    def rec(name, result):
        def f(*args):
            calls.append((name, args))
            return result(*args)
        return f

    monkeypatch.setattr(gk, "identity", rec("identity", lambda n: "I"))
    monkeypatch.setattr(gk, "inv", rec("inv", lambda q: "inv"))
    monkeypatch.setattr(gk, "as_rotvec", rec("as_rotvec", lambda q: np.ones((len(np.asarray(q)), 3))))
    monkeypatch.setattr(gk, "from_rotvec", rec("from_rotvec", lambda r: ("from", r)))
    q = np.vstack([Z90, Z90, Z90])
    assert gk.pow(q, 0) == "I" and calls[-1][1] == (3,) and type(calls[-1][1][0]) is int
    assert gk.pow(q, -1) == "inv" and np.array_equal(np.asarray(calls[-1][1][0]), q)
    tag, r = gk.pow(q, 2.5)
    assert tag == "from" and [c[0] for c in calls[-2:]] == ["as_rotvec", "from_rotvec"]
    np.testing.assert_array_equal(r, np.full((3, 3), 2.5))


# ---------------------------------------------------------------------------
# approx_equal


def test_approx_equal_sign_invariance_and_oracle(gk, path, rng):
    q = random_quats(rng, 30)
    p = random_quats(rng, 30)
    assert gk.approx_equal(q, q).all()
    assert gk.approx_equal(q, -q).all()
    np.testing.assert_array_equal(gk.approx_equal(q, p, 1.0), gk.approx_equal(-q, p, 1.0))
    np.testing.assert_array_equal(gk.approx_equal(q, p, 1.0), gk.approx_equal(q, -p, 1.0))
    # Oracle: relative angle from rowan.
    angles = rowan.geometry.sym_intrinsic_distance(wxyz(p), wxyz(q)) * 2
    for atol in (0.5, 1.5, 2.5):
        expected = angles < atol
        if (np.abs(angles - atol) > 1e-9).all():
            np.testing.assert_array_equal(gk.approx_equal(q, p, atol), expected)


def _about_z(angle):
    return np.array([[0.0, 0.0, math.sin(angle / 2), math.cos(angle / 2)]])


@pytest.mark.parametrize(
    "delta, atol, degrees, expected",
    [
        (1e-9, None, False, True),
        (1e-7, None, False, False),
        (math.radians(0.05), 0.1, True, True),
        (math.radians(0.2), 0.1, True, False),
        (0.5, 0.5000001, False, True),
        (0.3, np.float64(0.31), False, True),
        (0.3, np.array([0.2, 0.4]), False, [False, True]),
        (math.radians(3), 4, True, True),
    ],
)
def test_approx_equal_tolerance(gk, path, delta, atol, degrees, expected):
    r = gk.approx_equal(_about_z(0.0), _about_z(delta), atol, degrees)
    assert r.dtype == bool
    np.testing.assert_array_equal(r, np.atleast_1d(expected))


def test_approx_equal_is_strict(gk, path):
    a, b = _about_z(0.2), _about_z(0.7)
    angle = gk.magnitude(np.asarray(gk.compose_quat(b, gk.inv(a))))[0]
    assert not gk.approx_equal(a, b, angle)[0]
    assert gk.approx_equal(a, b, np.nextafter(angle, 1))[0]


def test_approx_equal_degrees_warning(gk, path):
    with pytest.warns(UserWarning, match=r"^atol must be set to use the degrees flag, defaulting to 1e-8 radians\.$") as w:
        r = gk.approx_equal(_about_z(0), _about_z(5e-9), None, True)
    assert len(w) == 1 and r[0]
    with pytest.warns(UserWarning):  # 1e-8 radians, not 1e-8 degrees
        assert not gk.approx_equal(_about_z(0), _about_z(5e-8), degrees=True)[0]
    with warnings.catch_warnings():
        warnings.simplefilter("error")
        gk.approx_equal(_about_z(0), _about_z(0), None, False)
        gk.approx_equal(_about_z(0), _about_z(0), 1.0, True)


@pytest.mark.parametrize("n1, n2, n", [(1, 5, 5), (5, 1, 5), (4, 4, 4), (0, 0, 0), (1, 0, 0), (0, 1, 0)])
def test_approx_equal_broadcasting(gk, path, rng, n1, n2, n):
    q, p = random_quats(rng, n1), random_quats(rng, n2)
    r = gk.approx_equal(q, p, 1.0)
    assert r.shape == (n,) and r.dtype == bool
    if n:
        # Oracle: the relative angle of each broadcast pair by rowan.
        qb, pb = np.broadcast_to(q, (n, 4)), np.broadcast_to(p, (n, 4))
        angles = 2 * rowan.geometry.sym_intrinsic_distance(wxyz(pb), wxyz(qb))
        assert (np.abs(angles - 1.0) > 1e-9).all()
        np.testing.assert_array_equal(r, angles < 1.0)


def test_approx_equal_broadcast_error_before_warning(gk, path):
    with warnings.catch_warnings():
        warnings.simplefilter("error")
        with pytest.raises(ValueError) as e:
            gk.approx_equal(np.ones((2, 4)), np.ones((3, 4)), None, True)
    assert str(e.value) == ("Expected broadcastable shapes in both rotations, got 2 rotations in first "
                            "and 3 rotations in second object.")


@pytest.mark.parametrize("qcols, ocols, exc", [(2, 4, IndexError), (3, 4, ValueError), (4, 3, ValueError),
                                               (4, 2, ValueError)])
def test_approx_equal_narrow_inputs(gk, path, qcols, ocols, exc):
    with pytest.raises(exc) as ours:
        gk.approx_equal(np.ones((2, qcols)), np.ones((2, ocols)))
    # The error is the one its parts raise when called one after the other.
    with pytest.raises(exc) as parts:
        gk.compose_quat(np.ones((2, ocols)), gk.inv(np.ones((2, qcols))))
    assert str(ours.value) == str(parts.value)


def test_approx_equal_goes_through_namespace(gk, monkeypatch):
    monkeypatch.setattr(gk, "magnitude", lambda q: np.array([0.0, 5.0]))
    np.testing.assert_array_equal(gk.approx_equal(np.ones((2, 4)), np.ones((2, 4)), 1.0), [True, False])
    order = []
    monkeypatch.setattr(gk, "inv", lambda q: order.append("inv") or np.asarray(q))
    monkeypatch.setattr(gk, "compose_quat", lambda p, q: order.append("compose") or np.asarray(p))
    gk.approx_equal(np.ones((2, 4)), np.ones((2, 4)))
    assert order == ["inv", "compose"]


# ---------------------------------------------------------------------------
# identity and random


@pytest.mark.parametrize(
    "args, kwargs, shape",
    [
        ((None,), {}, (4,)),
        ((3,), {}, (3, 4)),
        ((0,), {}, (0, 4)),
        ((None,), {"shape": 2}, (2, 4)),
        ((None,), {"shape": (2, 5)}, (2, 5, 4)),
        ((None,), {"shape": ()}, (4,)),
        ((3,), {"shape": (2, 5)}, (3, 4)),
        ((2.9,), {}, (2, 4)),
        ((None,), {"shape": (np.int64(2), 1)}, (2, 1, 4)),
    ],
)
def test_identity_shapes(gk, args, kwargs, shape):
    q = gk.identity(*args, **kwargs)
    assert type(q) is np.ndarray and q.dtype == np.float64 and q.shape == shape
    np.testing.assert_array_equal(q, np.broadcast_to([0, 0, 0, 1.0], shape))


@pytest.mark.parametrize("fn", ["identity", "random"])
@pytest.mark.parametrize("bad_shape", [[2, 5], 2.0, "2"])
def test_shape_must_be_int_tuple_or_none(gk, fn, bad_shape):
    with pytest.raises(ValueError, match=r"^`shape` must be an int or a tuple of ints or None\.$"):
        getattr(gk, fn)(None, shape=bad_shape)


@pytest.mark.parametrize("fn", ["identity", "random"])
def test_num_conversion(gk, fn):
    with pytest.raises(TypeError, match=r"^Argument 'num' has incorrect type \(expected int, got str\)$"):
        getattr(gk, fn)("3")


INTP_MAX = int(np.iinfo(np.intp).max)


@pytest.mark.parametrize("shape, exc", [
    ((-1,), ValueError), ((2.5,), TypeError), ((2, 2**70), ValueError), ((True,), TypeError),
    ((INTP_MAX + 1,), ValueError), ((INTP_MAX // 4,), ValueError),  # beyond NumPy's index type, too big
])
def test_identity_numpy_errors_propagate(gk, shape, exc):
    with pytest.raises(exc) as ours:
        gk.identity(None, shape=shape)
    with pytest.raises(exc) as numpy_:
        np.zeros(shape + (4,))
    assert str(ours.value) == str(numpy_.value)


def test_identity_tuple_subclass_uses_its_addition(gk):
    class Shape(tuple):
        def __add__(self, other):
            return (5,) + tuple(other)

    assert gk.identity(None, shape=Shape((2, 3))).shape == (5, 4)


class FakeGenerator:
    def __init__(self):
        self.sizes = []

    def normal(self, *, size):
        self.sizes.append(size)
        self.out = np.full(size, 0.5)
        return self.out


@pytest.mark.parametrize(
    "num, shape, size",
    [(None, None, (4,)), (5, None, (5, 4)), (None, (2, 3), (2, 3, 4)), (None, 3, (3, 4)), (2, (7, 7), (2, 4))],
)
def test_random_returns_generator_output_unchanged(gk, monkeypatch, num, shape, size):
    gen, seen = FakeGenerator(), []
    monkeypatch.setattr(gk, "check_random_state", lambda rng: seen.append(rng) or gen)
    token = object()
    r = gk.random(num, token, shape)
    assert seen == [token] and gen.sizes == [size] and r is gen.out


def test_random_with_generator(gk):
    r = gk.random(6, np.random.default_rng(7))
    np.testing.assert_array_equal(r, np.random.default_rng(7).normal(size=(6, 4)))
    assert gk.random().shape == (4,)
    a, b = gk.random(3, 11), gk.random(3, 11)
    np.testing.assert_array_equal(a, b)


def test_random_checks_rng_before_shape(gk, monkeypatch):
    with pytest.raises(ValueError, match="cannot be used to seed"):
        gk.random(None, "not a seed", [2])
    seen = []
    monkeypatch.setattr(gk, "check_random_state", lambda rng: seen.append(rng) or FakeGenerator())
    with pytest.raises(ValueError, match="^`shape` must be"):
        gk.random(None, None, [2])
    assert seen == [None]


# ---------------------------------------------------------------------------
# setitem


@pytest.mark.parametrize(
    "index, value, rows",
    [
        (1, np.array([1.0, 2, 3, 4]), [1]),
        (1, np.array([[1.0, 2, 3, 4]]), [1]),
        (slice(0, 2), np.array([[1.0, 2, 3, 4], [5, 6, 7, 8]]), [0, 1]),
        (slice(0, 2), np.array([[1.0, 2, 3, 4]]), [0, 1]),
        (np.array([True, False, True]), np.array([[1.0, 2, 3, 4]]), [0, 2]),
        (np.array([2, 0]), np.array([[9.0, 9, 9, 9], [1, 2, 3, 4]]), [2, 0]),
    ],
)
def test_setitem(gk, index, value, rows):
    q = np.zeros((3, 4))
    expected = q.copy()
    expected[index] = value
    assert gk.setitem(q, value, index) is q
    np.testing.assert_array_equal(q, expected)
    assert all(q[r].any() for r in rows)


def test_setitem_errors_and_other_targets(gk):
    with pytest.raises(IndexError):
        gk.setitem(np.zeros((3, 4)), np.ones(4), 3)
    ro = readonly(np.zeros((3, 4)))
    with pytest.raises(ValueError, match="read-only"):
        gk.setitem(ro, np.ones(4), 0)
    target = [0, 0]
    assert gk.setitem(target, "x", 1) is target and target == [0, "x"]
