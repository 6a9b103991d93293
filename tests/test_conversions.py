"""Quaternions, rotation vectors and MRPs in and out (rotation matrices are
in test_matrix.py).

Oracles: algebraic identities (round trips up to sign, the Rodrigues formula
for the matrix of a rotation vector) and NumPy's own degree conversion.
"""
import re
import warnings

import numpy as np
import pytest

from helpers import assert_same_rotation, column_strided, random_quats, readonly, row_strided, xyzw

PI = np.pi


# --------------------------------------------------------------------------
# from_quat

@pytest.mark.parametrize("quat, kwargs, expected", [
    ([[0, 0, 0, 2]], {}, [[0, 0, 0, 1]]),
    ([[3, 0, 4, 0]], {}, [[0.6, 0, 0.8, 0]]),
    ([[1, 0, 0, 0]], {"scalar_first": True}, [[0, 0, 0, 1]]),
    ([[0, 2, 0, 0]], {"scalar_first": True, "normalize": False}, [[2, 0, 0, 0]]),
    ([[1, 2, 3, 4]], {"scalar_first": True, "normalize": False, "copy": False}, [[2, 3, 4, 1]]),
    ([[np.inf, 0, 0, 1]], {}, [[np.nan, 0, 0, 0]]),
])
def test_from_quat_values(gk, quat, kwargs, expected):
    np.testing.assert_array_equal(gk.from_quat(np.array(quat, dtype=float), **kwargs), expected)


@pytest.mark.parametrize("normalize, copy, scalar_first, shares", [
    (False, False, False, True),
    (False, True, False, False),
    (True, False, False, False),
    (True, True, False, False),
    (False, False, True, False),
    (True, True, True, False),
])
def test_from_quat_copies_only_when_asked(gk, rng, normalize, copy, scalar_first, shares):
    q = rng.normal(size=(5, 4))
    before = q.copy()
    out = gk.from_quat(q, normalize, copy, scalar_first)
    assert type(out) is np.ndarray and out.dtype == np.float64 and out.shape == (5, 4)
    assert np.shares_memory(out, q) == shares
    np.testing.assert_array_equal(q, before)
    ref = xyzw(before) if scalar_first else before
    if normalize:
        ref = ref / np.sqrt(np.sum(ref ** 2, axis=1, keepdims=True))
    np.testing.assert_allclose(out, ref, rtol=1e-15, atol=0)
    if shares:
        out[0, 0] = 42.0  # the no-copy path hands back the caller's storage
        assert q[0, 0] == 42.0


def test_from_quat_normalisation_order(gk):
    # s = ((x x + y y) + z z) + w w, then a division by sqrt(s).
    q = np.array([[1e-8, 1.0, 1e-8, 3.0], [0.1, 0.2, 0.3, 0.4]])
    x, y, z, w = q.T
    ref = q / np.sqrt(((x * x + y * y) + z * z) + w * w)[:, None]
    np.testing.assert_array_equal(gk.from_quat(q), ref)


@pytest.mark.parametrize("row", [[0, 0, 0, 0], [np.nan, 0, 0, 1], [0, 0, 0, -0.0]])
def test_from_quat_zero_norm(gk, row):
    q = np.array([[0, 0, 0, 1], row], dtype=float)
    with pytest.raises(ValueError, match=re.escape("Found zero norm quaternions in `quat`.")):
        gk.from_quat(q)
    # Without normalisation they are simply copied.
    np.testing.assert_array_equal(gk.from_quat(q, normalize=False), q)


@pytest.mark.parametrize("shape", [(2, 3), (0, 3), (1, 5)])
def test_from_quat_shape_error(gk, shape):
    with pytest.raises(ValueError, match=re.escape(f"Expected `quat` to have shape (N, 4), got {shape}.")):
        gk.from_quat(np.zeros(shape))


# Squared norms that overflow or underflow.

@pytest.mark.parametrize("row, expected", [
    ([1e200, 0, 0, 0], [1.0, 0, 0, 0]),
    ([3e-170, 0, 0, 4e-170], [0.6, 0, 0, 0.8]),
    ([0, 5e-324, 0, 0], [0, 1.0, 0, 0]),
    ([1.7e308, 1.7e308, 1.7e308, 1.7e308], [0.5, 0.5, 0.5, 0.5]),
])
def test_from_quat_scales_rows_whose_squares_overflow_or_underflow(gk, row, expected):
    np.testing.assert_allclose(gk.from_quat(np.array([row])), [expected], rtol=1e-15, atol=0)


@pytest.mark.parametrize("scale", [1e200, 1e300, 1e-160, 1e-170, 1e-300])
def test_from_quat_is_scale_free(gk, rng, scale):
    # The unit quaternion of a row does not depend on its size; rows whose
    # squares are fine keep their bits on every path (the vector paths run
    # on the contiguous array, the scalar path on the Fortran-ordered one).
    base = rng.normal(size=(9, 4))
    q = base.copy()
    q[::3] *= scale
    ours = gk.from_quat(q)
    np.testing.assert_allclose(ours, base / np.linalg.norm(base, axis=1, keepdims=True), rtol=1e-15, atol=0)
    np.testing.assert_array_equal(gk.from_quat(np.asfortranarray(q)), ours)
    p = q[1::3]
    s = ((p[:, 0] * p[:, 0] + p[:, 1] * p[:, 1]) + p[:, 2] * p[:, 2]) + p[:, 3] * p[:, 3]
    np.testing.assert_array_equal(ours[1::3], p / np.sqrt(s)[:, None])


@pytest.mark.parametrize("row, outcome", [
    ([0.0, 0, 0, 0], ValueError),
    ([np.nan, 1e-200, 0, 0], ValueError),
    ([np.inf, 1e-200, 0, 1.0], [np.nan, 0, 0, 0]),
])
def test_from_quat_keeps_its_rule_for_zero_nan_and_infinite_rows(gk, row, outcome):
    if outcome is ValueError:
        with pytest.raises(ValueError, match="Found zero norm quaternions"):
            gk.from_quat(np.array([row]))
    else:
        np.testing.assert_array_equal(gk.from_quat(np.array([row])), [outcome])


def test_from_quat_without_copy_shares_any_buffer(gk, rng):
    q = rng.normal(size=(6, 4))
    ro = readonly(q)
    same = gk.from_quat(ro, False, False)
    assert np.shares_memory(same, ro) and not same.flags.writeable
    with pytest.raises(ValueError, match="wrong number of dimensions"):
        gk.from_quat(np.zeros(4))
    # Any buffer exporter: the view object of compose_quat, a memoryview.
    view = gk.compose_quat(q, q[:1])
    out = gk.from_quat(view, False, False)
    assert np.shares_memory(out, np.asarray(view))
    out = gk.from_quat(memoryview(ro), False, False)
    assert np.shares_memory(out, ro) and not out.flags.writeable


def test_from_quat_empty_shares_input(gk):
    q = np.zeros((1, 4))[:0]
    for flags in [(True, True, True), (False, False, False), (True, False, False)]:
        out = gk.from_quat(q, *flags)
        assert out.shape == (0, 4)
        assert out.__array_interface__["data"][0] == q.__array_interface__["data"][0]


# --------------------------------------------------------------------------
# as_quat

@pytest.mark.parametrize("row, expected", [
    ([0, 0, 0, -1], [-0.0, -0.0, -0.0, 1]),
    ([-1, 0, 0, 0], [1, -0.0, -0.0, -0.0]),
    ([0, -1, 0, 0], [-0.0, 1, -0.0, -0.0]),
    ([0, 0, -1, 0], [-0.0, -0.0, 1, -0.0]),
    ([0, 0, 0, 0], [0, 0, 0, 0]),
    ([1, -1, 0, 0], [1, -1, 0, 0]),
    ([-0.0, -1, 0, 0], [0.0, 1, -0.0, -0.0]),
    ([np.nan, -1, 0, 0], [np.nan, -1, 0, 0]),
    ([-1, 0, 0, np.nan], [-1, 0, 0, np.nan]),
])
def test_as_quat_canonical(gk, row, expected):
    out = gk.as_quat(np.array([row], dtype=float), canonical=True)
    np.testing.assert_array_equal(out, [expected])
    np.testing.assert_array_equal(np.signbit(out), np.signbit([expected]))


def test_as_quat_layouts(gk, rng):
    q = np.array([[1.0, 2, 3, 4], [1, 2, 3, -4]])
    np.testing.assert_array_equal(gk.as_quat(q), q)
    np.testing.assert_array_equal(gk.as_quat(q, scalar_first=True), [[4, 1, 2, 3], [-4, 1, 2, 3]])
    np.testing.assert_array_equal(gk.as_quat(q, True, scalar_first=True), [[4, 1, 2, 3], [4, -1, -2, -3]])
    out = gk.as_quat(q)
    assert not np.shares_memory(out, q) and out.flags.c_contiguous
    with pytest.raises(TypeError):
        gk.as_quat(q, False, True)
    big = rng.normal(size=(7, 4))
    for variant in (column_strided(big), row_strided(big)):
        np.testing.assert_array_equal(gk.as_quat(variant, True, scalar_first=True),
                                      gk.as_quat(big, True, scalar_first=True))


# --------------------------------------------------------------------------
# from_rotvec and from_mrp

@pytest.mark.parametrize("name, arg", [("from_rotvec", "rot_vec"), ("from_mrp", "mrp")])
@pytest.mark.parametrize("shape", [(4,), (2, 4), (3, 3, 3), ()])
def test_vector_shape_errors(gk, name, arg, shape):
    msg = f"Expected `{arg}` to have shape (3,) or (N, 3), got {shape}"
    with pytest.raises(ValueError, match=re.escape(msg) + "$"):
        getattr(gk, name)(np.ones(shape))
    if name == "from_rotvec":
        with pytest.raises(ValueError, match=re.escape(msg)):
            gk.from_rotvec(np.ones(shape), degrees=True)


@pytest.mark.parametrize("rotvec, kwargs, expected", [
    ([0, 0, 0], {}, [0, 0, 0, 1]),
    ([PI, 0, 0], {}, [1, 0, 0, np.cos(PI / 2)]),
    ([180, 0, 0], {"degrees": True}, [1, 0, 0, np.cos(PI / 2)]),
    ([0, 0, 2 * PI], {}, [0, 0, np.sin(PI), -1]),
    ([0, 0, PI / 2], {}, [0, 0, np.sqrt(0.5), np.sqrt(0.5)]),
])
def test_from_rotvec_values(gk, rotvec, kwargs, expected):
    out = gk.from_rotvec(rotvec, **kwargs)
    assert out.shape == (4,)
    np.testing.assert_allclose(out, expected, atol=1e-16)
    np.testing.assert_array_equal(gk.from_rotvec([rotvec], **kwargs), [out])


@pytest.mark.parametrize("mrp, expected", [
    ([0, 0, 0], [0, 0, 0, 1]),
    ([1, 0, 0], [1, 0, 0, 0]),
    ([0, 0, np.tan(PI / 8)], [0, 0, np.sin(PI / 4), np.cos(PI / 4)]),
    ([0, 2, 0], [0, 0.8, 0, -0.6]),
])
def test_from_mrp_values(gk, mrp, expected):
    np.testing.assert_allclose(gk.from_mrp(mrp), expected, atol=1e-16)
    assert gk.from_mrp([mrp]).shape == (1, 4)


def test_from_rotvec_series_threshold(gk):
    # Exactly 1e-3 takes the series, just above it sin(t/2)/t: they agree.
    a = np.array([[1e-3, 0, 0], [np.nextafter(1e-3, 1), 0, 0], [0, 6e-4, 8e-4]])
    q = gk.from_rotvec(a)
    t2 = 1e-3 * 1e-3
    assert q[0, 0] == 1e-3 * ((0.5 - t2 / 48) + (t2 * t2) / 3840)
    np.testing.assert_allclose(q[1, 0], q[0, 0], rtol=1e-15)
    np.testing.assert_allclose(np.linalg.norm(q, axis=1), 1.0, rtol=1e-15)


def test_rotvec_and_mrp_round_trips(gk, quats):
    for to, back in [(gk.as_rotvec, gk.from_rotvec), (gk.as_mrp, gk.from_mrp)]:
        assert_same_rotation(back(to(quats)), quats, atol=2e-15)
    r = gk.as_rotvec(quats)
    assert np.all(np.linalg.norm(r, axis=1) <= PI)
    np.testing.assert_allclose(gk.as_rotvec(gk.from_rotvec(r)), r, atol=1e-12)
    assert np.all(np.linalg.norm(gk.as_mrp(quats), axis=1) <= 1 + 1e-15)


def test_rotvec_matrix_consistency(gk, rng):
    # exp of the skew matrix of r is the matrix of from_rotvec(r)
    r = rng.normal(size=(20, 3)) * np.array([[1], [1e-4]] * 10)
    mats = gk.as_matrix(gk.from_rotvec(r))
    for v, m in zip(r, mats):
        t = np.linalg.norm(v)
        k = np.array([[0, -v[2], v[1]], [v[2], 0, -v[0]], [-v[1], v[0], 0]]) / t
        np.testing.assert_allclose(m, np.eye(3) + np.sin(t) * k + (1 - np.cos(t)) * k @ k, atol=1e-14)


def test_degrees_are_numpys_conversion(gk, rng):
    r = rng.normal(size=(1000, 3)) * 300
    np.testing.assert_array_equal(gk.from_rotvec(r, degrees=True), gk.from_rotvec(np.deg2rad(r)))
    q = random_quats(rng, 1000)
    np.testing.assert_array_equal(gk.as_rotvec(q, degrees=True), np.rad2deg(gk.as_rotvec(q)))
    h = np.sqrt(0.5)
    np.testing.assert_allclose(gk.as_rotvec(np.array([[h, 0, 0, h]]), degrees=True), [[90, 0, 0]])


def test_vector_inputs(gk, rng):
    r = rng.normal(size=(5, 3))
    for name in ("from_rotvec", "from_mrp"):
        f = getattr(gk, name)
        ref = f(r)
        np.testing.assert_array_equal(f(r.tolist()), ref)
        np.testing.assert_array_equal(f(np.asfortranarray(r)), ref)
        np.testing.assert_array_equal(f(r[::-1])[::-1], ref)
        np.testing.assert_array_equal(f(r.astype(">f8")), ref)
        assert f(np.zeros((0, 3))).shape == (0, 4)
        with pytest.raises(ValueError, match="read-only"):
            f(readonly(r))
        with pytest.raises(ValueError, match="read-only"):
            f(readonly(r[0]))
    # np.deg2rad makes a new array, so read-only input is fine with degrees.
    np.testing.assert_array_equal(gk.from_rotvec(readonly(r), degrees=True), gk.from_rotvec(r, degrees=True))
    with pytest.raises(ValueError, match=re.escape("inhomogeneous")):
        gk.from_rotvec([[1, 2, 3], [4]])


# --------------------------------------------------------------------------
# as_rotvec and as_mrp

@pytest.mark.parametrize("quat, rotvec, mrp", [
    ([0, 0, 0, 1], [0, 0, 0], [0, 0, 0]),
    ([0, 0, 0, -1], [0, 0, 0], [0, 0, 0]),
    ([1, 0, 0, 0], [PI, 0, 0], [1, 0, 0]),
    ([-1, 0, 0, 0], [PI, 0, 0], [-1, 0, 0]),    # tie rule only in as_rotvec
    ([0, -1, 0, 0], [0, PI, 0], [0, -1, 0]),
    ([0, 0, -1, 0], [0, 0, PI], [0, 0, -1]),
    ([0, 0, np.sin(0.6), -np.cos(0.6)], [0, 0, -1.2], [0, 0, -np.tan(0.3)]),
    ([0, 0, 0, 2], [0, 0, 0], [0, 0, 0]),
    ([0, 0, 0, 0], [0, 0, 0], [0, 0, 0]),
])
def test_as_rotvec_and_mrp_values(gk, quat, rotvec, mrp):
    q = np.array([quat], dtype=float)
    np.testing.assert_allclose(gk.as_rotvec(q), [rotvec], atol=1e-15)
    np.testing.assert_allclose(gk.as_mrp(q), [mrp], atol=1e-15)


def test_as_mrp_is_not_normalised(gk):
    q = np.array([[0.5, 1.0, -2.0, -3.0]])
    np.testing.assert_array_equal(gk.as_mrp(q), [[-0.5 / 4, -1.0 / 4, 2.0 / 4]])


def test_as_rotvec_series_agrees_with_closed_form(gk):
    t = np.array([1e-3, np.nextafter(1e-3, 1), 0.999e-3, 1.001e-3])
    q = np.column_stack([np.sin(t / 2), 0 * t, 0 * t, np.cos(t / 2)])
    np.testing.assert_allclose(gk.as_rotvec(q)[:, 0], t, rtol=1e-13)


def test_no_warnings_on_ordinary_calls(gk, quats, path):
    with warnings.catch_warnings():
        warnings.simplefilter("error")
        gk.from_matrix(gk.as_matrix(quats))
        gk.from_rotvec(gk.as_rotvec(quats))
        gk.from_mrp(gk.as_mrp(quats))
