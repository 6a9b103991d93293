"""Euler and Davenport angles: from_euler, as_euler, from_davenport, as_davenport."""
import math
import re
import sys
import warnings

import numpy as np
import pytest
import transforms3d.euler as t3e
import transforms3d.quaternions as t3q

from helpers import NAMESPACE_CALLS, assert_same_rotation, random_quats, rebind_to_wrappers, rotation_matrix, xyzw
from vexilo.spatial.transform import _gyrkern as gk

GIMBAL = "Gimbal lock detected. Setting third angle to zero since it is not possible to uniquely determine all angles."
LETTERS = "Expected axes from `seq` to be from ['x', 'y', 'z'] or ['X', 'Y', 'Z'], got "
SEQS = sorted(e[1:] if e[0] == "s" else e[1:].upper() for e in t3e._AXES2TUPLE)  # all 24 sequences
SYMMETRIC = [s for s in SEQS if s[0] == s[2]]
AXIS = {"x": [1.0, 0, 0], "y": [0, 1.0, 0], "z": [0, 0, 1.0]}


def t3d_axes(seq):
    """transforms3d's name of a sequence: static (extrinsic) or rotating (intrinsic) frame."""
    return ("s" if seq.islower() else "r") + seq.lower()


def t3d_quat(seq, angles):
    return xyzw(np.asarray(t3e.euler2quat(*angles, axes=t3d_axes(seq))))


def wrap(a):
    return (np.asarray(a) + np.pi) % (2 * np.pi) - np.pi


@pytest.fixture
def record():
    with warnings.catch_warnings(record=True) as caught:
        warnings.simplefilter("always")
        yield caught


# --------------------------------------------------------------------------
# Axis sequences


@pytest.mark.parametrize("seq, message", [
    ("", "Expected axis specification to be a non-empty string of upto 3 characters, got "),
    ("xyzx", "Expected axis specification to be a non-empty string of upto 3 characters, got xyzx"),
    ("xYz", LETTERS + "xYz"),
    ("xyw", LETTERS + "xyw"),
    ("xxz", "Expected consecutive axes to be different, got xxz"),
    ("XZZ", "Expected consecutive axes to be different, got XZZ"),
    ("x\n", LETTERS + "x\n"),      # '$' matches before a final newline: rejected all the same
    ("xy\n", LETTERS + "xy\n"),
    ("xé", LETTERS + "xé"),
])
def test_from_euler_sequence_errors(seq, message):
    with pytest.raises(ValueError) as exc:
        gk.from_euler(seq, np.zeros(len(seq)))
    assert str(exc.value) == message


@pytest.mark.parametrize("seq, message", [
    ("xy", "Expected 3 axes, got xy."),
    ("xyzx", "Expected 3 axes, got xyzx."),
    ("Xyz", LETTERS + "Xyz"),
    ("xxy", "Expected consecutive axes to be different, got xxy"),
    ("XYY", "Expected consecutive axes to be different, got XYY"),
    ("xy\n", LETTERS + "xy\n"),
    ("XY\n", LETTERS + "XY\n"),
])
def test_as_euler_sequence_errors(seq, message):
    with pytest.raises(ValueError) as exc:
        gk.as_euler(np.array([[0.0, 0, 0, 1]]), seq)
    assert str(exc.value) == message


def host_error(seq, pattern_length_ok):
    """What the host's len and re.match raise for seq (None when they accept it)."""
    try:
        n = len(seq)
        if pattern_length_ok(n):
            re.match("^[XYZ]{1,3}$", seq)
    except Exception as exc:  # noqa: BLE001 - the oracle is whatever the host raises
        return type(exc), str(exc)
    return None


class Seq(str):
    pass


@pytest.mark.parametrize("seq", [b"xyz", None, 5, ["x", "y", "z"], ("x", "y"), np.array(["x", "y", "z"])])
def test_non_string_sequences_fail_like_the_host(seq):
    for call, ok in [(lambda: gk.from_euler(seq, [0.0] * 3), lambda n: 1 <= n <= 3),
                     (lambda: gk.as_euler(np.array([[0.0, 0, 0, 1]]), seq), lambda n: n == 3)]:
        expected = host_error(seq, ok)
        if expected is None:  # a length the check refuses first
            with pytest.raises(ValueError):
                call()
            continue
        with pytest.raises(expected[0]) as exc:
            call()
        assert str(exc.value) == expected[1]


def test_non_string_with_wrong_length_is_formatted():
    with pytest.raises(ValueError, match=r"^Expected 3 axes, got \['x', 'y'\]\.$"):
        gk.as_euler(np.array([[0.0, 0, 0, 1]]), ["x", "y"])


def test_str_subclass_works_like_str(rng):
    q = random_quats(rng, 5)
    assert np.array_equal(gk.as_euler(q, Seq("zyz")), gk.as_euler(q, "zyz"))
    a = rng.uniform(-1, 1, (4, 3))
    assert np.array_equal(gk.from_euler(Seq("XYZ"), a), gk.from_euler("XYZ", a))
    with pytest.raises(ValueError, match="consecutive"):
        gk.from_euler(Seq("xx"), [0.0, 0.0])
    with pytest.raises(ValueError, match="Expected axes from"):
        gk.as_euler(q, Seq("xy\n"))


# --------------------------------------------------------------------------
# from_euler


@pytest.mark.parametrize("seq", SEQS)
def test_from_euler_agrees_with_transforms3d(rng, seq):
    angles = rng.uniform(-4, 4, (20, 3))
    q = gk.from_euler(seq, angles)
    assert_same_rotation(q, np.array([t3d_quat(seq, a) for a in angles]), atol=1e-14)


@pytest.mark.parametrize("seq", ["x", "Z", "xy", "ZX", "yzy", "XYX"])
def test_short_sequences_compose_axis_rotations(rng, seq):
    angles = rng.uniform(-4, 4, (5, len(seq)))
    for a, q in zip(angles, gk.from_euler(seq, angles)):
        parts = [t3q.axangle2quat(AXIS[c.lower()], t) for c, t in zip(seq, a)]
        expected = parts[0]
        for p in parts[1:]:  # fixed axes: later rotations on the left
            expected = t3q.qmult(p, expected) if seq.islower() else t3q.qmult(expected, p)
        assert_same_rotation(q, xyzw(expected), atol=1e-14)


def test_elementary_values_exactly():
    q = gk.from_euler("y", np.pi)
    assert q.tolist() == [0.0, math.sin(np.pi / 2), 0.0, math.cos(np.pi / 2)]
    assert gk.from_euler("z", 2 * np.pi)[3] == -1.0  # not canonicalised
    assert gk.from_euler("xyz", [0.0, 0.0, 0.0]).tolist() == [0, 0, 0, 1]


def test_extrinsic_equals_reversed_intrinsic(rng):
    a = rng.uniform(-3, 3, (50, 3))
    np.testing.assert_allclose(gk.from_euler("xyz", a), gk.from_euler("ZYX", a[:, ::-1]), rtol=0, atol=1e-15)


@pytest.mark.parametrize("angles, seq, shape", [
    (0.3, "x", (4,)),
    ([0.1, 0.2, 0.3], "xyz", (4,)),
    ([[0.1, 0.2, 0.3]], "xyz", (1, 4)),
    (np.zeros((7, 2)), "XY", (7, 4)),
    (np.zeros((0, 3)), "zxz", (0, 4)),
])
def test_from_euler_shapes(angles, seq, shape):
    assert gk.from_euler(seq, angles).shape == shape


@pytest.mark.parametrize("seq, angles, degrees, message", [
    ("x", [0.1, 0.2, 0.3], False,
     "Expected last dimension of `angles` to match number of sequence axes specified, got 3."),
    ("xyz", np.zeros((5, 2)), False,
     "Expected last dimension of `angles` to match number of sequence axes specified, got 2."),
    ("xyz", np.zeros((2, 2, 3)), True, "Nexil backend is only compatible with up to 2D inputs"),
])
def test_from_euler_angle_errors(seq, angles, degrees, message):
    with pytest.raises(ValueError) as exc:
        gk.from_euler(seq, angles, degrees)
    assert str(exc.value) == message


@pytest.mark.parametrize("angles", [[[1.0, 2.0], [3.0]], "abc", [1.0, None, "x"]])
def test_unconvertible_angles_fail_like_numpy(angles):
    with pytest.raises(Exception) as expected:
        np.asarray(angles, dtype=float)
    with pytest.raises(expected.type) as exc:
        gk.from_euler("xyz", angles)
    assert str(exc.value) == str(expected.value)


def test_angle_forms_and_layouts_agree(rng):
    a = rng.uniform(-3, 3, (6, 6))
    strided = a[:, ::2]
    expected = gk.from_euler("zyx", np.ascontiguousarray(strided))
    for form in (strided, np.asfortranarray(strided), strided.tolist()):
        assert np.array_equal(gk.from_euler("zyx", form), expected)
    f32 = strided.astype(np.float32)
    assert np.array_equal(gk.from_euler("zyx", f32), gk.from_euler("zyx", f32.astype(float)))
    row = strided[0]
    for form in (row.tolist(), tuple(row.tolist()), list(map(np.float64, row))):
        assert np.array_equal(gk.from_euler("zyx", form), expected[0])
    assert np.array_equal(gk.from_euler("y", np.float64(0.7)), gk.from_euler("y", 0.7))
    assert np.array_equal(gk.from_euler("xy", [1, 2]), gk.from_euler("xy", [1.0, 2.0]))


def test_degrees_convert_exactly_as_deg2rad(rng):
    a = rng.uniform(-720, 720, (100, 3))
    assert np.array_equal(gk.from_euler("xzy", a, degrees=True), gk.from_euler("xzy", np.deg2rad(a)))
    np.testing.assert_allclose(gk.from_euler("xyz", [90, 0, 0], True), [math.sqrt(0.5), 0, 0, math.sqrt(0.5)],
                               atol=1e-16)


def test_degrees_follow_numpy_error_state():
    tiny = [1e-310, 0.0, 0.0]  # deg2rad underflows
    assert np.array_equal(gk.from_euler("xyz", tiny, degrees=True), gk.from_euler("xyz", np.deg2rad(tiny)))
    with np.errstate(under="raise"), pytest.raises(FloatingPointError):
        gk.from_euler("xyz", tiny, degrees=True)


# --------------------------------------------------------------------------
# as_euler


def away_from_gimbal(seq, q, margin=1e-3):
    middle = gk.as_euler(q, seq, suppress_warnings=True)[:, 1]
    if seq[0].lower() == seq[2].lower():
        return (middle > margin) & (middle < np.pi - margin)
    return np.abs(middle) < np.pi / 2 - margin


@pytest.mark.parametrize("seq", SEQS)
def test_as_euler_agrees_with_transforms3d(rng, seq):
    q = random_quats(rng, 40)
    q = q[away_from_gimbal(seq, q)]
    angles = gk.as_euler(q, seq)
    expected = np.array([t3e.mat2euler(m, t3d_axes(seq)) for m in rotation_matrix(q)])
    # For symmetric sequences transforms3d may give the twin (a + pi, -b, c + pi), same rotation.
    twin = (expected[:, 1] < 0) & (seq in SYMMETRIC)
    expected[twin] = expected[twin] * [1, -1, 1] + [np.pi, 0, np.pi]
    np.testing.assert_allclose(wrap(angles - expected), 0, atol=1e-9)


@pytest.mark.parametrize("seq", SEQS)
def test_as_euler_round_trip_and_ranges(rng, seq):
    q = random_quats(rng, 30)
    special = gk.from_euler(seq, [[0.4, 0, -0.2], [0.4, np.pi / 2, 0.3], [-1.0, np.pi, 0.5]])
    q = np.vstack([q, special])  # includes rows in gimbal lock
    angles = gk.as_euler(q, seq, suppress_warnings=True)
    assert_same_rotation(gk.from_euler(seq, angles), q, atol=1e-12)
    assert np.all(np.abs(angles) <= np.pi)
    middle = angles[:, 1]
    if seq in SYMMETRIC:
        assert np.all((middle >= 0) & (middle <= np.pi))
    else:
        assert np.all(np.abs(middle) <= np.pi / 2)


def test_scaled_and_negated_quaternions_give_the_same_angles(rng):
    q = random_quats(rng, 30)
    a = gk.as_euler(q, "zyx")
    np.testing.assert_allclose(gk.as_euler(3.5 * q, "zyx"), a, atol=1e-14)
    np.testing.assert_allclose(wrap(gk.as_euler(-q, "zyx") - a), 0, atol=1e-14)


def test_intrinsic_is_reversed_extrinsic(rng):
    q = random_quats(rng, 30)
    np.testing.assert_allclose(gk.as_euler(q, "ZYX"), gk.as_euler(q, "xyz")[:, ::-1], atol=1e-14)


def test_identity_symmetric_is_gimbal(record):
    assert gk.as_euler(np.array([[0.0, 0, 0, 1]]), "xyz").tolist() == [[0, 0, 0]]
    assert len(record) == 0
    assert gk.as_euler(np.array([[0.0, 0, 0, 1]]), "ZXZ").tolist() == [[0, 0, 0]]
    assert [str(w.message) for w in record] == [GIMBAL]
    assert record[0].category is UserWarning


def test_quarter_turn_about_y_with_xyz(record):
    q = np.array([[0.0, math.sin(np.pi / 4), 0, math.cos(np.pi / 4)]])
    a = gk.as_euler(q, "xyz")
    np.testing.assert_allclose(a, [[0, np.pi / 2, 0]], atol=1e-15)
    assert math.copysign(1, a[0, 0]) == -1  # the first element is a negative zero
    assert len(record) == 1
    assert gk.as_euler(q, "xyz", suppress_warnings=True).tolist() == a.tolist() and len(record) == 1


def test_gimbal_puts_combined_angle_first():
    q = gk.from_euler("z", [[0.3]])
    np.testing.assert_allclose(gk.as_euler(q, "zxz", suppress_warnings=True), [[0.3, 0, 0]], atol=1e-15)


def test_gimbal_tolerance_is_inclusive(record):
    # Rotations about y whose xyx middle angle is exactly 1e-7, or a little more.
    s = math.tan(5e-8)
    while 2 * math.atan2(s, 1.0) < 1e-7:
        s = math.nextafter(s, 1)
    while 2 * math.atan2(s, 1.0) > 1e-7:
        s = math.nextafter(s, 0)
    assert 2 * math.atan2(s, 1.0) == 1e-7
    a = gk.as_euler(np.array([[0.0, s, 0, 1]]), "xyx")
    assert a[0, 1] == 1e-7 and a[0, 2] == 0 and len(record) == 1
    gk.as_euler(np.array([[0.0, math.tan(5.5e-8), 0, 1]]), "xyx")
    assert len(record) == 1


def test_one_warning_per_call(rng, record):
    q = random_quats(rng, 10)
    q[[2, 5, 7]] = gk.from_euler("xyz", [[0.1, np.pi / 2, 0.2], [0.3, -np.pi / 2, 0.1], [0, np.pi / 2, 0]])
    gk.as_euler(q, "xyz")
    assert [str(w.message) for w in record] == [GIMBAL]


def call_through(q, seq="zxz"):
    """A function between the caller and the module, like the rotation class."""
    return gk.as_euler(q, seq)


def test_warning_is_attributed_to_the_callers_line(record):
    call_through(np.array([[0.0, 0, 0, 1]])); line = sys._getframe().f_lineno  # noqa: E702
    assert len(record) == 1
    assert record[0].filename == __file__ and record[0].lineno == line


def test_warning_as_error_propagates():
    with warnings.catch_warnings():
        warnings.simplefilter("error")
        with pytest.raises(UserWarning, match="Gimbal lock"):
            gk.as_euler(np.array([[0.0, 0, 0, 1]]), "xyx")
        with pytest.raises(UserWarning, match="Gimbal lock"):
            gk.as_davenport(np.array([[0.0, 0, 0, 1]]), np.eye(3)[[0, 1, 0]].copy(), "e")


def test_as_euler_degrees_are_exactly_rad2deg(rng):
    q = random_quats(rng, 50)
    assert np.array_equal(gk.as_euler(q, "xyz", degrees=True), np.rad2deg(gk.as_euler(q, "xyz")))
    tiny = np.array([[1e-310, 0, 0, 1.0]])  # its angle underflows in rad2deg
    with np.errstate(under="raise"), pytest.raises(FloatingPointError):
        gk.as_euler(tiny, "xyz", degrees=True)


# --------------------------------------------------------------------------
# as_davenport


def axes_of(seq):
    return np.array([AXIS[c.lower()] for c in seq])


def random_axes(rng, kind):
    """A triple with n1 ⊥ n2 ⊥ n3: symmetric (n3 = ±n1), or n3 at any angle to n1."""
    m = np.linalg.qr(rng.normal(size=(3, 3)))[0]
    n1, n2 = m[0], m[1]
    if kind == "symmetric":
        n3 = n1 * rng.choice([-1, 1])
    else:
        n3 = rng.normal(size=3)
        n3 -= np.dot(n3, n2) * n2
    return np.array([n1, n2, n3]) * rng.uniform(0.2, 5, (3, 1))


@pytest.mark.parametrize("seq, order", [("xyz", "e"), ("xyz", "extrinsic"), ("xyz", "i"), ("zyx", "intrinsic"),
                                        ("xzy", "e"), ("yxz", "i"), ("zxy", "e")])
def test_as_davenport_coordinate_axes_are_euler(rng, seq, order):
    q = random_quats(rng, 30)
    euler_seq = seq if order[0] == "e" else seq.upper()
    np.testing.assert_allclose(gk.as_davenport(q, axes_of(seq), order), gk.as_euler(q, euler_seq), atol=1e-13)


@pytest.mark.parametrize("seq", ["xyx", "ZXZ", "yzy"])
def test_as_davenport_symmetric_coordinate_axes_are_euler_exactly(rng, seq):
    q = random_quats(rng, 30)
    order = "e" if seq.islower() else "i"
    assert np.array_equal(gk.as_davenport(q, axes_of(seq), order, suppress_warnings=True),
                          gk.as_euler(q, seq, suppress_warnings=True))


def test_axes_are_normalised(rng):
    q = random_quats(rng, 10)
    scaled = np.diag([3.0, 2.0, 7.0])
    assert np.array_equal(gk.as_davenport(q, scaled, "e"), gk.as_davenport(q, np.eye(3), "e"))
    assert np.array_equal(gk.from_davenport([[2, 0, 0], [0, 0, 5]], "e", [[0.3, 0.4]]),
                          gk.from_davenport([[1.0, 0, 0], [0, 0, 1.0]], "e", [[0.3, 0.4]]))


@pytest.mark.parametrize("kind", ["symmetric", "general"])
@pytest.mark.parametrize("order", ["e", "i"])
def test_davenport_round_trip_random_axes(rng, kind, order, path):
    for _ in range(20):
        axes = random_axes(rng, kind)
        q = random_quats(rng, 20)
        angles = gk.as_davenport(q, axes, order, suppress_warnings=True)
        assert np.all(np.abs(angles) <= np.pi)
        assert_same_rotation(gk.from_davenport(axes, order, angles), q, atol=1e-12)


def test_as_davenport_frame_follows_axes_and_order(rng):
    """Nothing of one call's axes and order reaches the next: after any
    sequence of calls with other axes (one ulp apart in one component, or a
    zero's sign) or another order, a call gives what its first call gave."""
    q = random_quats(rng, 5)
    a = random_axes(rng, "general")
    b = a.copy()
    b[1, 0] = np.nextafter(b[1, 0], 2.0)
    c = np.array([[1.0, 0, 0], [0, 1.0, 0], [0, 0, 1.0]])
    d = c.copy()
    d[0, 1] = -0.0
    calls = [(a, "e"), (b, "e"), (a, "i"), (c, "e"), (d, "e"), (c, "i")]
    first = [gk.as_davenport(q, axes, order, suppress_warnings=True) for axes, order in calls]
    for k in rng.permutation(2 * len(calls)) % len(calls):
        axes, order = calls[k]
        assert np.array_equal(gk.as_davenport(q, axes, order, suppress_warnings=True), first[k])
    assert not np.array_equal(first[0], first[2])


def test_as_davenport_gimbal_warns_once(rng, record):
    axes = random_axes(rng, "general")
    n = axes / np.linalg.norm(axes, axis=1, keepdims=True)
    lam = np.arctan2(np.dot(n[2], np.cross(n[0], n[1])), np.dot(n[2], n[0]))
    # In gimbal lock the middle angle is -lambda or pi - lambda.
    q = gk.from_davenport(axes, "e", [[0.2, -lam, 0.3], [0.1, 0.5, 0.2], [0.4, np.pi - lam, -0.1]])
    angles = gk.as_davenport(q, axes, "e")
    assert [str(w.message) for w in record] == [GIMBAL]
    assert angles[0, 2] == 0 and angles[2, 2] == 0
    assert_same_rotation(gk.from_davenport(axes, "e", angles), q, atol=1e-12)
    record.clear()
    gk.as_davenport(q, axes, "e", suppress_warnings=True)
    gk.as_davenport(np.zeros((0, 4)), axes, "e")
    assert len(record) == 0


def test_as_davenport_degrees(rng):
    q = random_quats(rng, 10)
    assert np.array_equal(gk.as_davenport(q, np.eye(3), "e", degrees=True),
                          np.rad2deg(gk.as_davenport(q, np.eye(3), "e")))


def test_as_davenport_zero_axis_gives_nan_with_numpys_warning(record):
    axes = np.array([[1.0, 0, 0], [0, 0, 0], [0, 0, 1]])
    a = gk.as_davenport(np.array([[0.0, 0, 0, 1]]), axes, "e")
    assert np.isnan(a).all()
    assert any(w.category is RuntimeWarning and "invalid value" in str(w.message) for w in record)


@pytest.mark.parametrize("axes, order, message", [
    (np.eye(3), "E", "order should be 'e'/'extrinsic' for extrinsic sequences or 'i'/'intrinsic' for intrinsic "
                     "sequences, got E"),
    (np.eye(3), "ext", "got ext"),
    (np.eye(3), 5, "got 5"),
    (np.eye(3)[:2].copy(), "e", "Expected 3 axes, got 2."),
    (None, "e", "Expected 3 axes, got 0."),
    (np.eye(3)[:, :2].copy(), "e", "Axes must be vectors of length 3."),
    (np.array([[1.0, 0, 0], [1, 1, 0], [0, 0, 1]]), "e", "Consecutive axes must be orthogonal."),
    (np.array([[1.0, 0, 0], [-1, 1, 0], [0, 0, 1]]), "e", "Consecutive axes must be orthogonal."),
    (np.array([[1.0, 0, 0], [0, 1, 0], [1, 1, 0]]), "i", "Consecutive axes must be orthogonal."),
])
def test_as_davenport_errors(axes, order, message):
    with pytest.raises(ValueError) as exc:
        gk.as_davenport(np.array([[0.0, 0, 0, 1]]), axes, order)
    assert str(exc.value).endswith(message)


def test_as_davenport_accepts_any_object_equal_to_an_order(rng):
    q = random_quats(rng, 5)
    assert np.array_equal(gk.as_davenport(q, np.eye(3), np.str_("i")), gk.as_davenport(q, np.eye(3), "i"))


# --------------------------------------------------------------------------
# from_davenport


def axis_angle_product(axes, angles, extrinsic):
    """The rotation of a Davenport sequence by an independent library."""
    axes = np.asarray(axes, dtype=float)
    out = np.array([1.0, 0, 0, 0])
    for n, t in zip(axes, angles):
        qi = t3q.axangle2quat(n / np.linalg.norm(n), t)
        out = t3q.qmult(qi, out) if extrinsic else t3q.qmult(out, qi)
    return xyzw(out)


@pytest.mark.parametrize("num_axes", [1, 2, 3])
@pytest.mark.parametrize("order", ["e", "extrinsic", "i", "intrinsic"])
def test_from_davenport_agrees_with_axis_angle_products(rng, num_axes, order, path):
    axes = random_axes(rng, "general")[:num_axes]
    angles = rng.uniform(-4, 4, (10, num_axes))
    q = gk.from_davenport(axes, order, angles)
    assert_same_rotation(q, np.array([axis_angle_product(axes, a, order[0] == "e") for a in angles]), atol=1e-14)


@pytest.mark.parametrize("seq", ["xyz", "XYZ", "zxz", "YXY"])
def test_from_davenport_coordinate_axes_are_euler(rng, seq, path):
    angles = rng.uniform(-3, 3, (20, 3))
    order = "e" if seq.islower() else "i"
    np.testing.assert_allclose(gk.from_davenport(axes_of(seq), order, angles), gk.from_euler(seq, angles),
                               atol=1e-15)


@pytest.mark.parametrize("axes, angles, shape", [
    ([0, 0, 1], 0.5, (4,)),
    (np.eye(3), [0.1, 0.2, 0.3], (4,)),
    (np.eye(3), np.zeros((5, 3)), (5, 4)),
    (np.eye(3), np.zeros((0, 3)), (0, 4)),
    ([[1, 0, 0], [0, 1, 0]], [[0.1, 0.2]], (1, 4)),
])
def test_from_davenport_shapes(axes, angles, shape, path):
    assert gk.from_davenport(axes, "e", angles).shape == shape


def test_from_davenport_degrees(rng, path):
    np.testing.assert_allclose(gk.from_davenport([0, 0, 1], "e", 180, degrees=True), [0, 0, 1, 0], atol=1e-16)
    a = rng.uniform(-400, 400, (10, 3))
    assert np.array_equal(gk.from_davenport(np.eye(3), "i", a, True), gk.from_davenport(np.eye(3), "i", np.deg2rad(a)))


@pytest.mark.parametrize("axes, order, angles, exc, message", [
    (np.eye(3), "E", [0, 0, 0], ValueError, "got E"),
    (np.eye(3), "ext", [0, 0, 0], ValueError, "got ext"),
    (np.vstack([np.eye(3), [[1, 1, 1]]]), "e", [0] * 4, ValueError, "Expected up to 3 axes, got 4"),
    (np.zeros((4, 2)), "e", [0] * 4, ValueError, "Axes must be vectors of length 3."),
    ([[1, 0, 0], [1, 1, 0]], "e", [0, 0], ValueError, "Consecutive axes must be orthogonal."),
    ([[1, 0, 0], [-1, 1, 0]], "e", [0, 0], ValueError, "Consecutive axes must be orthogonal."),
    (np.eye(3), "e", np.zeros((5, 2)), ValueError,
     "Expected `angles` to match number of axes, got 2 angles and 3 axes."),
    ([1, 0], "e", [0], ValueError, "cannot reshape array of size 2 into shape (1,3)"),
    (5.0, "e", [0], TypeError, "len() of unsized object"),
    (np.eye(3), None, [0, 0, 0], TypeError, "Argument 'order' has incorrect type (expected str, got NoneType)"),
])
def test_from_davenport_errors(axes, order, angles, exc, message, path):
    with pytest.raises(exc) as info:
        gk.from_davenport(axes, order, angles)
    assert str(info.value).endswith(message)


def test_from_davenport_first_and_third_axis_may_be_parallel(rng, path):
    a = rng.uniform(-3, 3, (5, 3))
    np.testing.assert_allclose(gk.from_davenport([[1, 0, 0], [0, 1, 0], [1, 0, 0]], "e", a),
                               gk.from_euler("xyx", a), atol=1e-15)


@pytest.fixture
def namespace(monkeypatch):
    """The names from_davenport looks up, rebound to recording wrappers."""
    calls = []
    rebind_to_wrappers(gk, monkeypatch, NAMESPACE_CALLS["from_davenport"], calls)
    return calls


@pytest.mark.parametrize("order", ["e", "i"])
@pytest.mark.parametrize("num_axes", [1, 3])
def test_from_davenport_native_path_equals_the_composed_calls(rng, order, num_axes):
    axes = random_axes(rng, "general")[:num_axes]
    angles = rng.uniform(-3, 3, (50, num_axes))
    angles[:5] *= 1e-4  # small rotation vectors take the series branch of from_rotvec
    # Axes in any layout: transposed storage, strided, unaligned, integers.
    wide = np.zeros((num_axes, 7))
    wide[:, ::2][:, :3] = axes
    unaligned = np.frombuffer(b"\0" + axes.tobytes(), dtype=float, offset=1).reshape(axes.shape)
    args = [(axes, order, angles), (axes, order, angles[0], True), (axes.tolist(), order, angles[:0]),
            (np.asfortranarray(axes), order, angles), (wide[:, ::2][:, :3], order, angles),
            (unaligned, order, angles), (np.eye(3, dtype=int)[:num_axes] * 3, order, angles)]
    native = [gk.from_davenport(*a) for a in args]
    calls = []
    with pytest.MonkeyPatch.context() as mp:
        rebind_to_wrappers(gk, mp, NAMESPACE_CALLS["from_davenport"], calls)
        through = [gk.from_davenport(*a) for a in args]
    assert calls[:1 + 2 * num_axes] == ["identity"] + ["from_rotvec", "compose_quat"] * num_axes
    for a, b in zip(native, through):
        assert type(a) is np.ndarray and a.shape == b.shape and np.array_equal(a, b)


def test_from_davenport_honours_a_rebound_name(namespace, monkeypatch):
    monkeypatch.setattr(gk, "compose_quat", lambda p, q: np.full((len(np.asarray(q)), 4), 7.0))
    assert gk.from_davenport(np.eye(3), "e", [[0.1, 0.2, 0.3]]).tolist() == [[7.0] * 4]
    assert namespace == ["identity", "from_rotvec", "from_rotvec", "from_rotvec"]


def test_from_davenport_odd_inputs_follow_numpy(path):
    # float32 axes keep float32 arithmetic; a zero axis gives NaN with NumPy's warning
    axes32 = np.eye(3, dtype=np.float32) * 2
    np.testing.assert_allclose(gk.from_davenport(axes32, "e", [0.1, 0.2, 0.3]),
                               gk.from_euler("xyz", [0.1, 0.2, 0.3]), atol=1e-7)
    with pytest.warns(RuntimeWarning, match="invalid value"):
        assert np.isnan(gk.from_davenport([[1.0, 0, 0], [0, 0, 0]], "e", [0.1, 0.2])).all()
    with np.errstate(invalid="raise"), pytest.raises(FloatingPointError):
        gk.from_davenport([[1.0, 0, 0], [0, 1, 0]], "e", [np.inf, 0.2])  # inf * 0 in the rotation vector
