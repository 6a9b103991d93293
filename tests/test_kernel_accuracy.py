"""The functions built on the elementary functions, against their defining
formulas and against exact arithmetic.

The first group evaluates each function's formula with NumPy's own
elementary functions, the results the module gave when it called the C
library: a few ulps apart at most, and the same branch everywhere.  Where a
branch (gimbal lock, the sign choice near a half turn) could flip, the
rotations the angles describe are compared as well.  The second group holds
the cases where the module's kernels are more accurate than the plain
float64 formula (tiny angles, small middle angles, cosines near zero),
checked against 50-digit mpmath.
"""
import numpy as np
import pytest

from helpers import quat_product, random_quats
from vexilo.spatial.transform import _gyrkern as gk

mp = pytest.importorskip("mpmath")
EPS = 2.0 ** -52


def unit(v):
    return v / np.linalg.norm(v, axis=-1, keepdims=True)


def axis_angle(axes, angles):
    axes = unit(np.asarray(axes, dtype=float))
    return np.concatenate([axes * np.sin(angles / 2)[:, None], np.cos(angles / 2)[:, None]], axis=1)


def hard_quats(rng, n=400):
    """Uniform rotations and the places where branches meet: near the
    identity, near a half turn (|w| near 0, either sign), quarter turns."""
    ax = unit(rng.normal(size=(n, 3)))
    small = 10.0 ** rng.uniform(-12, -1, n)
    return np.concatenate([
        random_quats(rng, n),
        axis_angle(ax, small),
        axis_angle(ax, np.pi - small * rng.choice([-1, 1], n)),
        axis_angle(ax, np.pi / 2 + small),
    ])


# ---------------------------------------------------------------- references

def ref_magnitude(q):
    x, y, z, w = q.T
    return 2 * np.arctan2(np.sqrt((x * x + y * y) + z * z), np.abs(w))


def ref_as_rotvec(q):
    x, y, z, w = q.T
    tie = np.where(x != 0, x < 0, np.where(y != 0, y < 0, z < 0))
    q = np.where(((w < 0) | ((w == 0) & tie))[:, None], -q, q)
    x, y, z, w = q.T
    angle = 2 * np.arctan2(np.sqrt((x * x + y * y) + z * z), w)
    a2 = angle * angle
    with np.errstate(all="ignore"):
        scale = np.where(angle <= 1e-3, ((a2 * 7) * a2) / 2880 + (a2 / 12 + 2), angle / np.sin(angle / 2))
    return scale[:, None] * q[:, :3]


def ref_from_rotvec(r):
    angle = np.sqrt((r[:, 0] ** 2 + r[:, 1] ** 2) + r[:, 2] ** 2)
    a2 = angle * angle
    with np.errstate(all="ignore"):
        scale = np.where(angle <= 1e-3, (0.5 - a2 / 48) + (a2 * a2) / 3840, np.sin(angle / 2) / angle)
    return np.concatenate([r * scale[:, None], np.cos(angle / 2)[:, None]], axis=1)


def ref_from_euler(seq, angles):
    q = None
    for c, letter in enumerate(seq.lower()):
        e = np.zeros((len(angles), 4))
        e[:, 3] = np.cos(angles[:, c] * 0.5)
        e[:, "xyz".index(letter)] = np.sin(angles[:, c] * 0.5)
        q = e if q is None else (quat_product(q, e) if seq.isupper() else quat_product(e, q))
    return q


def ref_as_euler(q, seq):
    """The formula of as_euler with NumPy's functions; returns the angles and
    the gimbal flags."""
    extrinsic = seq.islower()
    s = seq.lower() if extrinsic else seq.lower()[::-1]
    i, j, k = ("xyz".index(c) for c in s)
    symmetric = i == k
    if symmetric:
        k = 3 - i - j
    sign = (i - j) * (j - k) * (k - i) // 2
    w = q[:, 3]
    if symmetric:
        a, b, c, d = w, q[:, i], q[:, j], q[:, k] * sign
    else:
        a, b, c, d = w - q[:, j], q[:, i] + q[:, k] * sign, w + q[:, j], q[:, k] * sign - q[:, i]
    t = 2 * np.arctan2(np.hypot(c, d), np.hypot(a, b))
    hs, hd = np.arctan2(b, a), np.arctan2(d, c)
    near_zero = np.abs(t) <= 1e-7
    gimbal = near_zero | (np.abs(t - np.pi) <= 1e-7)
    out = np.empty((len(q), 3))
    outer = 2 if extrinsic else 0
    out[:, 1] = t
    out[:, 2 - outer] = np.where(gimbal, np.where(near_zero, 2 * hs, (-2 if extrinsic else 2) * hd), hs - hd)
    out[:, outer] = np.where(gimbal, 0.0, hs + hd)
    if gimbal.any() and outer == 0:
        out[gimbal, 0], out[gimbal, 2] = out[gimbal, 2], 0.0
    if not symmetric:
        out[:, outer] *= sign
        out[:, 1] -= np.pi / 2
    out = np.where(out < -np.pi, out + 2 * np.pi, np.where(out > np.pi, out - 2 * np.pi, out))
    return out, gimbal


def assert_same_rotation(q, r, atol):
    sign = np.where(np.sum(q * r, axis=1) < 0, -1.0, 1.0)[:, None]
    np.testing.assert_allclose(q, sign * r, rtol=0, atol=atol)


def angle_diff(a, b):
    """a - b taken modulo 2 pi (pi and -pi are the same angle)."""
    return (a - b + np.pi) % (2 * np.pi) - np.pi


# ----------------------------------------------- agreement with the formulas

@pytest.mark.parametrize("name", ["magnitude", "as_rotvec", "from_rotvec", "pow 0.5", "pow 3"])
def test_rotation_vector_functions_follow_their_formula(rng, name):
    q = hard_quats(rng)
    r = ref_as_rotvec(q) * rng.uniform(0.2, 3, (len(q), 1))
    got, ref = {
        "magnitude": lambda: (gk.magnitude(q), ref_magnitude(q)),
        "as_rotvec": lambda: (gk.as_rotvec(q), ref_as_rotvec(q)),
        "from_rotvec": lambda: (gk.from_rotvec(r), ref_from_rotvec(r)),
        "pow 0.5": lambda: (gk.pow(q, 0.5), ref_from_rotvec(0.5 * ref_as_rotvec(q))),
        "pow 3": lambda: (gk.pow(q, 3.0), ref_from_rotvec(3 * ref_as_rotvec(q))),
    }[name]()
    # A few ulps of the largest entry (pi for angles, 1 for quaternions),
    # and no sign choice or branch flipped.
    np.testing.assert_allclose(got, ref, rtol=0, atol=24 * EPS * np.max(np.abs(ref)))


SEQS = ["xyz", "zyx", "XZY", "YXZ", "zxz", "XYX", "yzy", "ZYZ"]


def gimbal_quats(rng, seq, n=60):
    """Rotations whose middle angle lies in gimbal lock (exactly, and within
    1e-9) and just outside it (1e-6 away), at either end."""
    outer = rng.uniform(-np.pi, np.pi, (3 * n, 2))
    symmetric = seq[0].lower() == seq[2].lower()
    ends = np.array([0.0, np.pi]) if symmetric else np.array([-np.pi / 2, np.pi / 2])
    off = np.repeat([0.0, 1e-9, 1e-6], n) * rng.choice([-1, 1], 3 * n)
    middle = rng.choice(ends, 3 * n) + off
    if symmetric:
        middle = np.abs(middle)
    angles = np.column_stack([outer[:, 0], middle, outer[:, 1]])
    return ref_from_euler(seq, angles)


@pytest.mark.parametrize("seq", SEQS)
def test_euler_angles_follow_their_formula(rng, seq):
    q = np.concatenate([hard_quats(rng, 100), gimbal_quats(rng, seq)])
    with np.errstate(all="ignore"):
        got = gk.as_euler(q, seq, suppress_warnings=True)
    ref, gimbal = ref_as_euler(q, seq)
    # The same branch everywhere: the rotations the angles describe agree to
    # rounding (a flipped gimbal decision would move them by 1e-9 or more).
    assert_same_rotation(gk.from_euler(seq, got), gk.from_euler(seq, ref), atol=1e-13)
    # And the angles themselves to a few ulps of pi, modulo a whole turn.
    np.testing.assert_allclose(angle_diff(got, ref), 0, atol=16 * EPS * np.pi)
    # In gimbal lock the third angle is exactly zero.
    assert np.all(got[gimbal, 2] == 0)


@pytest.mark.parametrize("seq", ["xyz", "ZXZ", "xz", "Y"])
@pytest.mark.parametrize("degrees", [False, True])
def test_from_euler_follows_its_formula(rng, seq, degrees):
    angles = np.concatenate([rng.uniform(-4, 4, (200, len(seq))), 10.0 ** rng.uniform(-12, 6, (200, len(seq)))])
    got = gk.from_euler(seq, angles, degrees)
    ref = ref_from_euler(seq, np.deg2rad(angles) if degrees else angles)
    np.testing.assert_allclose(got, ref, rtol=0, atol=16 * EPS)


@pytest.mark.parametrize("axes, order", [
    (np.eye(3), "e"), ([[1, 0, 0], [0, 0.6, 0.8], [0.3, -0.8, 0.6]], "i"), (np.eye(3)[[2, 1, 2]], "e"),
])
def test_davenport_angles_round_trip(rng, axes, order):
    # from_davenport(as_davenport(q)) is q again, away from gimbal lock
    # (uniform rotations, and half turns about random axes).
    q = hard_quats(rng, 100)[np.r_[0:100, 200:300]]
    axes = np.array(axes, dtype=float)
    angles = gk.as_davenport(q, axes, order)
    assert_same_rotation(gk.from_davenport(axes, order, angles), q, atol=1e-13)


# --------------------------------------------------- against exact arithmetic

def mp_angle(q):
    """2 atan2(|v|, |w|) of a float64 quaternion, exactly (50 digits)."""
    with mp.workdps(50):
        x, y, z, w = (mp.mpf(float(c)) for c in q)
        return 2 * mp.atan2(mp.sqrt(x * x + y * y + z * z), abs(w))


@pytest.mark.parametrize("v", [[1e-200, 0, 0], [3e-170, -4e-170, 0], [0, 5e-310, 0], [1e-160, 1e-160, 1e-160],
                               [2e200, 0, 1e200]])
@pytest.mark.parametrize("w", [1.0, -1e-3, 3e200])
def test_magnitude_keeps_relative_accuracy_at_any_scale(v, w):
    # The vector part's squares underflow (or overflow) in float64: it is
    # scaled before squaring.  Single rows and blocks of rows alike.
    q = np.array([v + [w]] * 5)
    exact = float(mp_angle(q[0]))
    np.testing.assert_allclose(gk.magnitude(q), exact, rtol=4 * EPS, atol=0)
    np.testing.assert_allclose(gk.magnitude(q[:1]), exact, rtol=4 * EPS, atol=0)


def test_approx_equal_resolves_tiny_angles():
    # The relative rotation's angle is 2e-200: below 3e-200, not below 1e-200.
    q = np.array([[1e-200, 0, 0, 1.0]] * 6)
    p = np.array([[0, 0, 0, 1.0]] * 6)
    assert gk.approx_equal(q, p, 3e-200).all()
    assert not gk.approx_equal(q, p, 1e-200).any()
    assert not gk.approx_equal(q[:1], p[:1], 1e-200).any()


def mp_middle_angle(q, seq):
    """The middle angle of an asymmetric sequence for float64 quaternion q:
    asin(2 (w q_j - sign q_i q_k) / |q|^2), exactly."""
    s = seq.lower() if seq.islower() else seq.lower()[::-1]
    i, j, k = ("xyz".index(c) for c in s)
    sign = (i - j) * (j - k) * (k - i) // 2
    with mp.workdps(50):
        c = [mp.mpf(float(v)) for v in q]
        return mp.asin(2 * (c[3] * c[j] - sign * c[i] * c[k]) / sum(v * v for v in c))


@pytest.mark.parametrize("seq", ["xyz", "zyx", "XZY", "YXZ", "yxz", "ZYX"])
@pytest.mark.parametrize("middle", [-2e-9, 3e-13, 1e-5, -0.2, 1e-300])
def test_small_middle_angles_are_relatively_accurate(rng, seq, middle):
    # Near the identity the middle angle is t - pi/2 for t near pi/2: a plain
    # float64 evaluation leaves it an absolute error near 1e-16.
    outer = rng.uniform(-1, 1, (8, 2)) * 10.0 ** rng.uniform(-9, 0, (8, 1))
    angles = np.column_stack([outer[:, 0], np.full(8, middle), outer[:, 1]])
    q = ref_from_euler(seq, angles)
    q[-1] *= 1e-150                      # scaled quaternions give the same angles
    got = gk.as_euler(q, seq)[:, 1]
    exact = np.array([float(mp_middle_angle(r, seq)) for r in q])
    np.testing.assert_allclose(got, exact, rtol=8 * EPS, atol=0)
    np.testing.assert_allclose(gk.as_euler(q[:1], seq)[:, 1], exact[:1], rtol=8 * EPS, atol=0)


def mp_from_rotvec(r):
    return mp_from_rotvec_exact([mp.mpf(float(c)) for c in r])


def test_from_rotvec_near_odd_multiples_of_pi(rng):
    # Lengths near (2k + 1) pi put the cosine near 0: a plain evaluation
    # passes the angle's rounding (an ulp of 3 pi and more) on to w whole.
    n = 60
    length = np.repeat([np.pi, 3 * np.pi, 5 * np.pi], n // 3) + 10.0 ** rng.uniform(-12, -2, n) * rng.choice([-1, 1], n)
    r = unit(rng.normal(size=(n, 3))) * length[:, None]
    got = gk.from_rotvec(r)
    exact = np.array([mp_from_rotvec(v) for v in r])
    np.testing.assert_allclose(got, exact, rtol=0, atol=1.5 * EPS)


def mp_pow(q, e):
    """from_rotvec(e * as_rotvec(q)) in exact arithmetic."""
    with mp.workdps(50):
        x, y, z, w = (mp.mpf(float(v)) for v in q)
        if w < 0:
            x, y, z, w = -x, -y, -z, -w
        r = mp.sqrt(x * x + y * y + z * z)
        angle = 2 * mp.atan2(r, w)
        rv = [e * v * angle / mp.sin(angle / 2) for v in (x, y, z)]
        return mp_from_rotvec_exact(rv)


def mp_from_rotvec_exact(v):
    with mp.workdps(50):
        a = mp.sqrt(sum(c * c for c in v))
        return [float(c * mp.sin(a / 2) / a) for c in v] + [float(mp.cos(a / 2))]


def test_pow_near_a_half_turn(rng):
    # pow(q, 3) near a half turn, |w| near 0.  What remains is the rounding
    # of the float64 rotation vector and of its product with 3 (up to about
    # 7 units of 2^-53 in the exact composition itself), which from_rotvec
    # no longer amplifies.  (Against the rotation of q normalised exactly,
    # q's own norm adds up to about 10 more: as_rotvec's scale makes the
    # vector |q| times the angle.)
    n = 100
    w = 10.0 ** rng.uniform(-12, -1, n) * rng.choice([-1, 1], n)
    q = np.concatenate([unit(rng.normal(size=(n, 3))) * np.sqrt(1 - w * w)[:, None], w[:, None]], axis=1)
    got = gk.pow(q, 3.0)
    exact = np.array([mp_pow(v, 3) for v in q])
    np.testing.assert_allclose(got, exact, rtol=0, atol=5 * EPS)


def test_no_c_library_elementary_function_is_imported():
    """The module computes its elementary functions itself: its shared
    library imports none of them (nor a variant such as sincos or
    __sin_finite) from the C library."""
    import shutil
    import subprocess
    nm = shutil.which("nm")
    if nm is None:
        pytest.skip("no nm")
    names = subprocess.run([nm, "-D", "--undefined-only", gk.__file__], check=True, capture_output=True,
                           text=True).stdout.split()
    bare = {s.split("@")[0].lstrip("_").replace("_finite", "") for s in names}
    libm = {"sin", "cos", "tan", "sincos", "atan", "atan2", "asin", "acos", "hypot", "exp", "expm1", "log",
            "log1p", "log2", "log10", "pow", "cbrt", "sinh", "cosh", "tanh"}
    assert not bare & (libm | {f + "f" for f in libm} | {f + "l" for f in libm}), sorted(bare & libm)
