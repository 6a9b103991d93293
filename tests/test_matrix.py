"""Rotation matrices in and out: as_matrix, from_matrix, _from_matrix_orthogonal.

Oracles: algebraic identities (matrix of a product is the product of the
matrices, round trips up to sign), transforms3d, and NumPy's own routines
for the validation of from_matrix.
"""
import re

import numpy as np
import pytest
import transforms3d.quaternions as t3q

from helpers import assert_same_rotation, random_quats, rotation_matrix, xyzw


# --------------------------------------------------------------------------
# as_matrix

def test_as_matrix_of_product_is_product_of_matrices(gk, rng):
    p, q = random_quats(rng, 50), random_quats(rng, 50)
    pq = np.asarray(gk.compose_quat(p, q))
    np.testing.assert_allclose(gk.as_matrix(pq), gk.as_matrix(p) @ gk.as_matrix(q), atol=1e-14)


def test_as_matrix_matches_transforms3d(gk, quats):
    ours = gk.as_matrix(quats)
    theirs = rotation_matrix(quats)
    np.testing.assert_allclose(ours, theirs, atol=1e-15)
    np.testing.assert_array_equal(gk.as_matrix(-quats), ours)  # q and -q: one matrix


def test_as_matrix_scales_with_squared_norm(gk):
    s = np.sqrt(0.5)
    np.testing.assert_array_equal(gk.as_matrix(np.array([[0, 0, 0, 2.0]])), [4 * np.eye(3)])
    m = gk.as_matrix(np.array([[0, 0, s, s]]))[0]
    np.testing.assert_allclose(m @ [1, 0, 0], [0, 1, 0], atol=1e-15)
    out = gk.as_matrix(np.zeros((0, 4)))
    assert out.shape == (0, 3, 3) and type(out) is np.ndarray


def test_as_matrix_result_and_dtype(gk, quats):
    assert gk.as_matrix(quats).flags.c_contiguous
    with pytest.raises(ValueError, match=re.escape("expected 'double' but got 'float'")):
        gk.as_matrix(quats.astype(np.float32))


# --------------------------------------------------------------------------
# from_matrix

def reference_from_matrix(gk, matrix):
    """from_matrix's validation composed from NumPy's own routines."""
    matrix = np.array(matrix, dtype=float)
    single = matrix.shape == (3, 3)
    m = matrix[None] if single else matrix
    dets = np.linalg.det(m)
    if np.any(dets <= 0):
        raise ValueError(int(np.where(dets <= 0)[0][0]))
    ok = np.all(np.isclose(m @ np.transpose(m, (0, 2, 1)), np.eye(3), atol=1e-12), axis=(1, 2))
    bad = np.where(~ok)[0]
    if len(bad):
        u, _, vt = np.linalg.svd(m[bad])
        m[bad] = u @ vt
    return gk._from_matrix_orthogonal(m[0] if single else m), bad


@pytest.mark.parametrize("matrix, expected", [
    (np.eye(3), [0, 0, 0, 1]),
    (np.diag([1.0, -1, -1]), [1, 0, 0, 0]),
    (np.diag([-1.0, 1, -1]), [0, 1, 0, 0]),
    (np.diag([-1.0, -1, 1]), [0, 0, 1, 0]),
    (2 * np.eye(3), [0, 0, 0, 1]),
    ([[1, 0, 0], [0, 0, -1], [0, 1, 0]], [np.sqrt(0.5), 0, 0, np.sqrt(0.5)]),
])
def test_from_matrix_values(gk, matrix, expected, path):
    out = gk.from_matrix(matrix)
    assert out.shape == (4,)
    np.testing.assert_allclose(out, expected, atol=1e-15)
    stacked = gk.from_matrix(np.array(matrix, dtype=float)[None])
    assert stacked.shape == (1, 4)
    np.testing.assert_array_equal(stacked[0], out)


def test_from_matrix_matches_transforms3d(gk, quats, path):
    matrices = rotation_matrix(quats)
    ours = gk.from_matrix(matrices)
    theirs = np.array([xyzw(t3q.mat2quat(m)) for m in matrices])
    assert_same_rotation(ours, theirs, atol=1e-12)
    assert_same_rotation(ours, quats, atol=1e-12)


def test_from_matrix_sign_follows_largest_component(gk, path):
    # 170 degrees about -x: the x branch is taken, x > 0 and w < 0.
    t = np.deg2rad(170)
    c, s = np.cos(t), np.sin(t)
    m = np.array([[1, 0, 0], [0, c, s], [0, -s, c]])
    q = gk.from_matrix(m)
    assert q[0] > 0 and q[3] < 0
    np.testing.assert_allclose(q, [np.sin(t / 2), 0, 0, -np.cos(t / 2)], atol=1e-15)


@pytest.mark.parametrize("shape", [(3,), (2, 3), (3, 4), (2, 2, 3), (1, 1, 3, 3), ()])
def test_from_matrix_shape_error(gk, shape, path):
    msg = f"Expected `matrix` to have shape (3, 3) or (N, 3, 3), got {shape}"
    with pytest.raises(ValueError, match=re.escape(msg) + "$"):
        gk.from_matrix(np.ones(shape))


@pytest.mark.parametrize("bad, ind", [((0,), 0), ((2, 5), 2), ((4,), 4)])
def test_from_matrix_determinant_error(gk, rng, bad, ind, path):
    m = gk.as_matrix(random_quats(rng, 6))
    for i in bad:
        m[i, 2] *= -1
    msg = ("Non-positive determinant (left-handed or null coordinate frame) in rotation matrix "
           f"{ind}: {m[ind]}.")
    with pytest.raises(ValueError) as info:
        gk.from_matrix(m)
    assert str(info.value) == msg
    if bad == (0,):
        with pytest.raises(ValueError) as info:
            gk.from_matrix(m[0])
        assert str(info.value) == msg


def nonpositive_det_found(gk, cases):
    found = []
    for m in cases:
        try:
            gk.from_matrix(m)
            found.append(False)
        except ValueError:
            found.append(True)
    return np.array(found)


def test_from_matrix_determinant_sign_agrees_with_numpy(gk, rng, path):
    # Clear signs, and scales at which NumPy's sign * exp(sum of logs)
    # underflows to 0 (non-positive) or overflows.
    cases = [rng.normal(size=(3, 3)) * s for s in (1, 1e-100, 1e-105, 1e-110, 1e100, 1e150) for _ in range(300)]
    cases = np.array(cases)
    with np.errstate(all="ignore"):
        expected = np.linalg.det(cases) <= 0
    assert 0 < expected.sum() < len(cases)
    # NumPy's determinant reports the overflow; where the determinant comes
    # from is the implementation's choice, so only the signs are compared.
    with np.errstate(over="ignore"):
        found = nonpositive_det_found(gk, cases)
    np.testing.assert_array_equal(found, expected)


def test_from_matrix_singular_matrices_as_numpy(gk, rng, path):
    # For singular matrices only the factorisation's rounding decides: exact
    # 0 (rejected) or a tiny value of either sign.  Ours repeats the rounding
    # of the LAPACK that NumPy uses here (fused multiply-adds); probe it.
    probes = {0.0: [[-1, 0, -1], [0, -2, 2], [-3, -1, -2]],
              1.4802973661668748e-16: [[2, 3, -2], [-3, -2, -2], [2, 2, 0]]}
    if any(np.linalg.det(np.array(m, dtype=float)) != d for d, m in probes.items()):
        pytest.skip("NumPy's LAPACK rounds otherwise on this machine")
    cases = [rng.integers(-3, 4, size=(3, 3)).astype(float) for _ in range(3000)]
    cases += [rng.normal(size=(3, 2)) @ rng.normal(size=(2, 3)) for _ in range(1000)]
    cases = np.array(cases)
    expected = np.linalg.det(cases) <= 0
    np.testing.assert_array_equal(nonpositive_det_found(gk, cases), expected)


def test_from_matrix_matches_composed_validation(gk, rng, path):
    q = random_quats(rng, 300)
    m = gk.as_matrix(q)
    eps = np.array([0, 1e-14, 1e-12, 1e-10, 1e-6, 1e-2, 0.5])
    m += eps[np.arange(300) % len(eps), None, None] * rng.normal(size=m.shape)
    m[np.linalg.det(m) <= 0] *= -1
    m[0] *= 2.0
    m[7] *= 1e-3
    ours = gk.from_matrix(m)
    ref, fixed = reference_from_matrix(gk, m)
    assert_same_rotation(ours, ref, atol=1e-12)
    clean = np.setdiff1d(np.arange(300), fixed)
    # Matrices that pass the test are converted exactly as they are.
    np.testing.assert_array_equal(ours[clean], gk._from_matrix_orthogonal(m[clean]))
    assert_same_rotation(ours[0], q[0])
    assert_same_rotation(ours[7], q[7])


@pytest.mark.parametrize("entry, delta, fixed", [
    ((0, 1), 1e-11, True),      # off the diagonal only 1e-12 is tolerated
    ((0, 1), 5e-13, False),
    ((1, 1), 1e-6, False),      # the diagonal gets rtol 1e-05 on top
    ((1, 1), 2e-5, True),
])
def test_from_matrix_orthogonality_tolerance(gk, entry, delta, fixed, path):
    # M = sqrtm(I + E) R for a symmetric E, so M M^T = I + E up to rounding.
    e = np.zeros((3, 3))
    e[entry] = e[entry[::-1]] = delta
    w, v = np.linalg.eigh(np.eye(3) + e)
    r = gk.as_matrix(np.array([[0.1, 0.2, 0.3, 0.9]]) / np.sqrt(0.95))[0]
    m = (v * np.sqrt(w)) @ v.T @ r  # its orthogonal factor is r
    g = m @ m.T
    assert bool(np.all(np.isclose(g, np.eye(3), atol=1e-12))) != fixed
    raw = gk._from_matrix_orthogonal(m)
    out = gk.from_matrix(m)
    assert np.array_equal(out, raw) != fixed
    if fixed:
        u, _, vt = np.linalg.svd(m)
        np.testing.assert_allclose(out, gk._from_matrix_orthogonal(u @ vt), atol=1e-15)


@pytest.mark.parametrize("value", [np.nan, np.inf, -np.inf])
def test_from_matrix_non_finite(gk, rng, value, path):
    m = gk.as_matrix(random_quats(rng, 4))
    m[2, 1, 0] = value
    # NumPy's SVD gives up on NaN; on infinities it would never return, so
    # those end in the same error before it is called.
    with np.errstate(invalid="ignore"):
        det_ok = not np.linalg.det(m[2]) <= 0
        if np.isnan(value):
            with pytest.raises(np.linalg.LinAlgError, match="SVD did not converge"):
                reference_from_matrix(gk, m)
        expected = (np.linalg.LinAlgError, "SVD did not converge") if det_ok else (ValueError, "rotation matrix 2:")
        with pytest.raises(expected[0], match=expected[1]):
            gk.from_matrix(m)
    # A non-positive determinant is still reported first, as NumPy's det finds it.
    m[0] = np.diag([1.0, 1, -1])
    with pytest.raises(ValueError, match="rotation matrix 0:"), np.errstate(invalid="ignore"):
        gk.from_matrix(m)
    # Without validation the formulas just propagate it.
    assert np.isnan(gk.from_matrix(m, assume_valid=True)[2]).any()


def test_from_matrix_assume_valid(gk, path):
    t = 0.3
    m = 2 * np.array([[np.cos(t), -np.sin(t), 0], [np.sin(t), np.cos(t), 0], [0, 0, 1]])
    np.testing.assert_allclose(gk.from_matrix(m), [0, 0, np.sin(t / 2), np.cos(t / 2)], atol=1e-15)
    raw = gk.from_matrix(m, assume_valid=True)
    np.testing.assert_array_equal(raw, gk._from_matrix_orthogonal(m))
    assert np.isclose(np.linalg.norm(raw), 1.0)
    np.testing.assert_array_equal(gk.from_matrix(np.zeros((3, 3)), True), [1, 0, 0, 0])
    np.testing.assert_array_equal(gk.from_matrix(-np.eye(3), assume_valid=True), [1, 0, 0, 0])


def test_from_matrix_inputs(gk, rng, path):
    m = gk.as_matrix(random_quats(rng, 5)) * 1.5
    before = m.copy()
    ref = gk.from_matrix(m)
    np.testing.assert_array_equal(m, before)  # never written, though orthogonalised
    np.testing.assert_array_equal(gk.from_matrix(m.tolist()), ref)
    np.testing.assert_array_equal(gk.from_matrix(np.asfortranarray(m)), ref)
    np.testing.assert_array_equal(gk.from_matrix(m[::-1])[::-1], ref)
    np.testing.assert_array_equal(gk.from_matrix(m.astype(">f8")), ref)
    np.testing.assert_array_equal(gk.from_matrix(m.astype(np.float32)),
                                  gk.from_matrix(m.astype(np.float32).astype(float)))
    np.testing.assert_array_equal(gk.from_matrix(np.eye(3, dtype=int)), [0, 0, 0, 1])


@pytest.mark.parametrize("bad", [[[1, 2, 3], [4, 5]], "abc", [["a"] * 3] * 3, object(), [[1j, 0, 0]] * 3])
def test_from_matrix_conversion_errors_are_numpys(gk, bad, path):
    with pytest.raises(Exception) as expected:
        np.array(bad, dtype=float)
    with pytest.raises(type(expected.value), match=re.escape(str(expected.value))):
        gk.from_matrix(bad)


def test_from_matrix_complex_warns_like_numpy(gk, path):
    m = np.eye(3) + 0j
    with pytest.warns(getattr(np, "exceptions", np).ComplexWarning):  # np.exceptions from NumPy 1.25
        np.testing.assert_array_equal(gk.from_matrix(m), [0, 0, 0, 1])


def test_from_matrix_honours_rebound_name(gk, monkeypatch, rng):
    seen = []

    def spy(matrix):
        seen.append(matrix)
        return "rebound"

    m = gk.as_matrix(random_quats(rng, 4))
    m[1] *= 3.0
    monkeypatch.setitem(gk.__dict__, "_from_matrix_orthogonal", spy)
    assert gk.from_matrix(m) == "rebound"
    arg = seen[-1]
    assert type(arg) is np.ndarray and arg.shape == (4, 3, 3) and not np.shares_memory(arg, m)
    u, _, vt = np.linalg.svd(m[[1]])
    np.testing.assert_array_equal(arg[1], (u @ vt)[0])
    np.testing.assert_array_equal(arg[[0, 2, 3]], m[[0, 2, 3]])
    assert gk.from_matrix(m[0]) == "rebound" and seen[-1].shape == (3, 3)
    assert gk.from_matrix(m[1], assume_valid=True) == "rebound"
    np.testing.assert_array_equal(seen[-1], m[1])
    with pytest.raises(ValueError, match="Non-positive determinant"):
        gk.from_matrix(-m)


@pytest.mark.parametrize("n", [1, 3, 4, 7, 13])
def test_stacks_convert_like_single_matrices(gk, rng, n, path):
    # Stacks are converted four at a time where the CPU allows; every row
    # must still come out exactly as it does alone, also when clean and
    # non-orthogonal matrices share a group of four.
    m = gk.as_matrix(random_quats(rng, n))
    m[1::3] *= 1.001
    m[2::5] += 1e-13
    singles = np.array([gk.from_matrix(x) for x in m])
    np.testing.assert_array_equal(gk.from_matrix(m), singles)
    np.testing.assert_array_equal(gk.from_matrix(np.asfortranarray(m)), singles)
    raw = np.array([gk._from_matrix_orthogonal(x) for x in m])
    np.testing.assert_array_equal(gk._from_matrix_orthogonal(m), raw)
    np.testing.assert_array_equal(gk.from_matrix(m, assume_valid=True), raw)
    q = random_quats(rng, n)
    np.testing.assert_array_equal(gk.as_matrix(q), np.concatenate([gk.as_matrix(q[i:i + 1]) for i in range(n)]))


def test_unusual_matrices_convert_like_single_ones(gk, rng):
    m = rng.normal(size=(41, 3, 3))
    m[::7, 1, 1] = np.nan
    m[3::11] = 0.0
    m[4::13, 0, 2] = np.inf
    m[5] = np.diag([-1.0, -1, 1])
    m[6] = np.diag([1.0, 1, 1e-300])
    raw = np.array([gk._from_matrix_orthogonal(x) for x in m])
    np.testing.assert_array_equal(gk._from_matrix_orthogonal(m), raw)


# --------------------------------------------------------------------------
# _from_matrix_orthogonal

@pytest.mark.parametrize("matrix, expected", [
    (np.eye(3), [0, 0, 0, 1]),
    (np.zeros((3, 3)), [1, 0, 0, 0]),          # ties go to the lower index
    (np.diag([np.nan, 1, 1]), [np.nan] * 4),
    (np.diag([1.0, 1, np.nan]), [np.nan] * 4),
])
def test_from_matrix_orthogonal_branches(gk, matrix, expected):
    np.testing.assert_array_equal(gk._from_matrix_orthogonal(matrix), expected)


def test_from_matrix_orthogonal_reads_leading_block(gk, rng):
    q = random_quats(rng, 4)
    m = gk.as_matrix(q)
    big = np.full((4, 4, 5), 7.0)
    big[:, :3, :3] = m
    np.testing.assert_array_equal(gk._from_matrix_orthogonal(big), gk._from_matrix_orthogonal(m))
    assert_same_rotation(gk._from_matrix_orthogonal(m), q)
    ref = gk._from_matrix_orthogonal(m)
    transposed_storage = np.ascontiguousarray(np.transpose(m, (0, 2, 1))).transpose(0, 2, 1)
    np.testing.assert_array_equal(gk._from_matrix_orthogonal(transposed_storage), ref)
    np.testing.assert_array_equal(gk._from_matrix_orthogonal(m[::-1])[::-1], ref)
    np.testing.assert_array_equal(gk._from_matrix_orthogonal(m[2]), ref[2])


@pytest.mark.parametrize("shape", [(2, 2, 3), (2, 3, 2), (1, 0, 0), (0, 1, 3)])
def test_from_matrix_orthogonal_small_blocks_refused(gk, shape):
    with pytest.raises(ValueError, match=re.escape(f"got shape {shape}.")):
        gk._from_matrix_orthogonal(np.ones(shape))


def test_from_matrix_orthogonal_argument_errors(gk):
    with pytest.raises(AttributeError):
        gk._from_matrix_orthogonal([[1, 0, 0], [0, 1, 0], [0, 0, 1]])
    with pytest.raises(ValueError, match=re.escape("expected 3, got 2")):
        gk._from_matrix_orthogonal(np.ones((3, 4)))
    with pytest.raises(ValueError, match=re.escape("expected 'double' but got 'float'")):
        gk._from_matrix_orthogonal(np.eye(3, dtype=np.float32))
    assert gk._from_matrix_orthogonal(np.zeros((0, 3, 3))).shape == (0, 4)
