"""Vector paths against the scalar loops they stand in for, bit for bit.

Every row kernel is one template over lane types: rows in any layout go a
vector at a time through the instance of the CPU's path (four lanes with
AVX2, eight with AVX-512 on calls of many rows, two with NEON), and the rows
left over after the last whole vector through the one-lane instance of the
same template, which is also the scalar path.  So a result computed from
contiguous rows must equal, byte for byte (signed zeros included; NaN
payloads where a function only copies or changes signs), the result from a
column-strided copy of the same rows and the results of the rows one at a
time.
"""
import numpy as np
import pytest

from helpers import column_strided, row_strided
from vexilo.spatial.transform import _gyrkern as gk

SIZES = [1, 3, 4, 5, 8, 13, 34, 101]


def bits(x):
    return np.ascontiguousarray(np.asarray(x, dtype=float)).view(np.uint64)


def assert_same_bits(a, b, payload=False):
    """Equal bit for bit; NaN against NaN of any payload and sign unless
    `payload` (where two NaN operands meet, which one propagates depends on
    the compiler's operand order, on either path)."""
    a, b = np.asarray(a), np.asarray(b)
    assert a.shape == b.shape
    if not payload:
        both = np.isnan(a) & np.isnan(b)
        a, b = np.where(both, np.nan, a), np.where(both, np.nan, b)
    np.testing.assert_array_equal(bits(a), bits(b))


SPECIAL = [0.0, -0.0, 1.0, -1.0, 0.5, -2.5, 1e-300, -1e-300, 1e300, -1e300, np.inf, -np.inf, np.nan,
           -np.nan, 1e-170, -3e-160, 2e200, 1e22, -np.pi, 2 * np.pi]
# Rows beyond the functions' block of rows (256, and 128 for from_davenport).
BLOCK_SIZES = [130, 259]


def paired(options, per_size, sizes=SIZES + BLOCK_SIZES):
    """(option, n) pairs: each row count with `per_size` of the options in
    turn, so that every option meets several row counts (below a vector,
    whole vectors, rows left over, past a block) without crossing every
    option with every count (each option's own values are its function's file's)."""
    return [(options[(i * per_size + j) % len(options)], n) for i, n in enumerate(sizes) for j in range(per_size)]


def special_rows(rng, n, cols, nonzero=False):
    """Random rows mixed with special values in every column, including rows
    that exercise ties at zero (canonical forms) and NaNs with payloads;
    `nonzero` replaces the rows whose squared norm is 0 or NaN."""
    a = rng.normal(size=(n, cols))
    mask = rng.random((n, cols)) < 0.3
    a[mask] = rng.choice(SPECIAL, size=mask.sum())
    if n > 2:
        a[1, :] = 0.0                      # all zeros
        a[2, :] = [-0.0] * cols
    if n > 6:
        a[5, -1] = 0.0                     # w = 0, first non-zero decides
        a[5, 0] = -0.0
        a[6, :] = [0.0] * (cols - 2) + [-3.0, 0.0]
    if n > 8:
        a[7, :] = [1e-4, -2e-4, 0.0, 1.0][:cols]        # a small rotation (series branches)
        a[8, :] = [0.0, 5e-4, 0.0, -1.0][:cols]
    if n > 10:
        a[9, :] = [0.0, np.nan, -1.0, 0.0][:cols]       # ties at w = 0 decided by NaN
        a[10, :] = [-0.0, 0.0, -2.0, 0.0][:cols]
    if n > 4:
        # A NaN with a payload and its sign bit set: copies keep it.
        a[4, 0] = np.frombuffer(np.uint64(0xFFF8_0000_0000_1234).tobytes(), dtype=float)[0]
    if nonzero:
        with np.errstate(all="ignore"):
            x, y, z, w = a.T
            s = ((x * x + y * y) + z * z) + w * w
        zero = (s == 0) | np.isnan(s)      # refused by from_quat (tested below)
        a[zero] = rng.normal(size=(zero.sum(), cols))
    return a


# Copies and sign flips keep NaN payloads: checked bit for bit there.
COPIES = {"from_quat copy", "from_quat copy scalar_first", "inv", "as_quat", "as_quat scalar_first",
          "as_quat canonical", "as_quat canonical scalar_first"}

CASES = {
    # name: (columns, call, nonzero rows only)
    "from_quat": (4, lambda a: gk.from_quat(a), True),
    "from_quat scalar_first": (4, lambda a: gk.from_quat(a, scalar_first=True), True),
    "from_quat copy": (4, lambda a: gk.from_quat(a, normalize=False), False),
    "from_quat copy scalar_first": (4, lambda a: gk.from_quat(a, False, False, True), False),
    "inv": (4, lambda a: gk.inv(a), False),
    "as_quat": (4, lambda a: gk.as_quat(a), False),
    "as_quat scalar_first": (4, lambda a: gk.as_quat(a, scalar_first=True), False),
    "as_quat canonical": (4, lambda a: gk.as_quat(a, True), False),
    "as_quat canonical scalar_first": (4, lambda a: gk.as_quat(a, True, scalar_first=True), False),
    "from_mrp": (3, lambda a: gk.from_mrp(a), False),
    "as_mrp": (4, lambda a: gk.as_mrp(a), False),
    "magnitude": (4, lambda a: gk.magnitude(a), False),
    "as_rotvec": (4, lambda a: gk.as_rotvec(a), False),
    "as_rotvec degrees": (4, lambda a: gk.as_rotvec(a, True), False),
    "from_rotvec": (3, lambda a: gk.from_rotvec(a), False),
    "from_rotvec degrees": (3, lambda a: gk.from_rotvec(a, True), False),
}


@pytest.mark.parametrize("n", SIZES + BLOCK_SIZES)
@pytest.mark.parametrize("name", list(CASES))
def test_vector_path_matches_scalar_loop(rng, name, n):
    cols, call, nonzero = CASES[name]
    a = special_rows(rng, n, cols, nonzero)
    expected = np.concatenate([call(a[i:i + 1]) for i in range(n)])
    payload = name in COPIES
    assert_same_bits(call(a), expected, payload)
    assert_same_bits(call(row_strided(a)), expected, payload)
    assert_same_bits(call(column_strided(a)), expected, payload)


@pytest.mark.parametrize("where", [0, 3, 5, 12])
@pytest.mark.parametrize("value", [0.0, np.nan])
def test_from_quat_zero_norm_anywhere(rng, where, value):
    # In a group of four or in the leftover rows, on either path.
    q = rng.normal(size=(13, 4))
    q[where] = value if np.isnan(value) else 0.0
    if np.isnan(value):
        q[where, :3] = 1.0
    for arr in (q, column_strided(q), row_strided(q)):
        with pytest.raises(ValueError, match="Found zero norm quaternions"):
            gk.from_quat(arr)


@pytest.mark.parametrize("shape", [(0,), (1,), (5,), (2, 3), (7, 1)])
def test_identity_values(shape):
    out = gk.identity(None, shape=shape)
    expected = np.zeros(shape + (4,))
    expected[..., 3] = 1.0
    assert_same_bits(out, expected)


def layouts(a, b):
    return [(a, b), (row_strided(a), row_strided(b)), (column_strided(a), column_strided(b))]


def singles(call, a, b):
    n = max(len(a), len(b))
    return np.concatenate([call(a[[0 if len(a) == 1 else i]], b[[0 if len(b) == 1 else i]]) for i in range(n)])


@pytest.mark.parametrize("n1, n2", [(n, n) for n in SIZES] + [(1, 9), (9, 1), (1, 4)])
@pytest.mark.parametrize("inverse", [False, True])
def test_apply_vector_path(rng, n1, n2, inverse):
    q, v = special_rows(rng, n1, 4), special_rows(rng, n2, 3)
    call = lambda q, v: gk.apply(q, v, inverse)  # noqa: E731
    expected = singles(call, q, v)
    for a, b in layouts(q, v):
        assert_same_bits(call(a, b), expected)


@pytest.mark.parametrize("n1, n2", [(n, n) for n in SIZES] + [(1, 9), (9, 1), (1, 4), (70, 70), (1, 300)])
def test_approx_equal_vector_path(rng, n1, n2):
    q, p = special_rows(rng, n1, 4), special_rows(rng, n2, 4)
    # Pairs that agree (up to sign) as well as pairs that do not.
    p[::2] = q[[0 if n1 == 1 else i for i in range(0, len(p), 2)]] * -1.0 + 1e-9
    calls = [lambda a, b: gk.approx_equal(a, b),
             lambda a, b: gk.approx_equal(a, b, np.array(1e-8)),  # compared by NumPy
             lambda a, b: gk.approx_equal(a, b, 0.5)]
    for call in calls:
        expected = singles(call, q, p)
        for a, b in layouts(q, p):
            np.testing.assert_array_equal(call(a, b), expected)
    # The relative angles themselves, as the namespace functions give them.
    with np.errstate(all="ignore"):
        angles = gk.magnitude(np.asarray(gk.compose_quat(p, gk.inv(q))))
    for atol in [None, 1e-8, 0.3, np.float64(0.3), np.float32(0.3), np.nan, -1.0, np.inf]:
        expected = angles < (1e-8 if atol is None else atol)
        np.testing.assert_array_equal(gk.approx_equal(q, p, atol), expected)
    for atol in [2.0, np.float64(2.0), np.float32(2.0), np.array(2.0)]:
        np.testing.assert_array_equal(gk.approx_equal(q, p, atol, True), angles < np.deg2rad(atol))


@pytest.mark.parametrize("scale", [1.0, 1e-140, 1e150])
def test_approx_equal_at_its_threshold(rng, scale):
    # Rows decided without their angle must be decided as the angle is: pairs
    # whose relative angle lies at the tolerance, an ulp or 1e-9 (relative)
    # either side, and far either side, at any scale of the quaternions.
    q = random_rows(rng, 300) * scale
    axis = rng.normal(size=(300, 3))
    axis /= np.linalg.norm(axis, axis=1, keepdims=True)
    for tol in (1e-8, 0.3, 2.9, 1e-140):
        half = tol / 2 * np.array([1, 1 + 1e-15, 1 - 1e-15, 1 + 1e-9, 1 - 1e-9, 0.5, 2, 1e-3])
        turn = np.concatenate([axis * np.sin(half.repeat(38)[:300, None]), np.cos(half.repeat(38)[:300, None])], axis=1)
        p = np.asarray(gk.compose_quat(turn, q))
        with np.errstate(all="ignore"):
            angles = gk.magnitude(np.asarray(gk.compose_quat(p, gk.inv(q))))
        for t in (tol, np.nextafter(tol, 0), np.nextafter(tol, 4), *angles[:40]):
            expected = angles < t
            for a, b in layouts(q, p):
                np.testing.assert_array_equal(gk.approx_equal(a, b, float(t)), expected)


def random_rows(rng, n):
    q = rng.normal(size=(n, 4))
    return q / np.linalg.norm(q, axis=1, keepdims=True)


@pytest.mark.parametrize("n", SIZES + BLOCK_SIZES)
def test_pow_is_its_composition_bit_for_bit(rng, n):
    # pow runs as_rotvec and from_rotvec a block of rows at a time.
    q = special_rows(rng, n, 4)
    for e in (0.5, -2.5, 3.0):
        with np.errstate(all="ignore"):
            expected = gk.from_rotvec(e * gk.as_rotvec(q))
        for a in (q, row_strided(q), column_strided(q)):
            assert_same_bits(gk.pow(a, e), expected)


def gimbal_rows(rng, n):
    """Rows in and near gimbal lock for every sequence, mixed with special
    rows: identities, quarter and half turns about each axis."""
    q = special_rows(rng, n, 4)
    s = np.sqrt(0.5)
    locked = [[0, 0, 0, 1], [0, 0, 0, -1], [1, 0, 0, 0], [0, s, 0, s], [s, 0, 0, s], [0, 0, s, s],
              [0, 0, 1, 0], [0.5, 0.5, 0.5, 0.5], [0, s, 0, -s], [0, 1e-9, 0, 1]]
    for i in range(0, n, 3):
        q[i] = locked[(i // 3) % len(locked)]
    # Near the identity (small middle angles of asymmetric sequences), at
    # any scale.
    near = np.concatenate([rng.normal(size=(n, 3)) * 10.0 ** rng.uniform(-12, -1, (n, 1)), np.ones((n, 1))], axis=1)
    near *= 10.0 ** rng.choice([0, 0, -200, 200, -140], size=(n, 1))
    q[1::3] = near[1::3]
    return q


@pytest.mark.parametrize("seq, n", paired(["xyz", "zyx", "XYZ", "ZXY", "xyx", "ZXZ", "yzy", "XZX"], 3))
def test_as_euler_vector_path(rng, seq, n):
    q = gimbal_rows(rng, n)
    call = lambda a: gk.as_euler(a, seq, suppress_warnings=True)  # noqa: E731
    with np.errstate(all="ignore"):
        expected = np.concatenate([call(q[i:i + 1]) for i in range(n)])
        for a in (q, row_strided(q), column_strided(q)):
            assert_same_bits(call(a), expected)


@pytest.mark.parametrize("frame, n", paired([
    (np.eye(3), "e"), (np.eye(3)[[0, 1, 0]], "i"), (np.eye(3)[[2, 0, 1]] * 3, "e"),
    ([[1, 0, 0], [0, 0.6, 0.8], [0.3, -0.8, 0.6]], "e"), ([[1, 0, 0], [0, 0.6, 0.8], [0.3, -0.8, 0.6]], "i"),
    ([[0, 0, 1], [0, 1, 0], [0.6, 0, -0.8]], "e"),   # the offset angle comes out negative
], 2))
def test_as_davenport_vector_path(rng, frame, n):
    axes, order = frame
    q = gimbal_rows(rng, n)
    axes = np.array(axes, dtype=float)
    call = lambda a: gk.as_davenport(a, axes, order, suppress_warnings=True)  # noqa: E731
    with np.errstate(all="ignore"):
        expected = np.concatenate([call(q[i:i + 1]) for i in range(n)])
        for a in (q, row_strided(q), column_strided(q)):
            assert_same_bits(call(a), expected)


def angle_rows(rng, n, cols):
    """Angles of every size: special values, large arguments (argument
    reduction), multiples of pi and small angles (series branches)."""
    a = special_rows(rng, n, 3)[:, :cols]
    extra = [0.5 * np.pi, np.pi, -3 * np.pi, 1e-3, -1e-3 * (1 + 2 ** -52), 1e-9, 1e5, -7e15, 1e300]
    mask = rng.random((n, cols)) < 0.3
    a[mask] = rng.choice(extra, size=mask.sum())
    return a


@pytest.mark.parametrize("form, n", paired([(s, d) for d in (False, True)
                                            for s in ["xyz", "ZXY", "zxz", "XYX", "xy", "ZY", "y"]], 3))
def test_from_euler_vector_path(rng, form, n):
    seq, degrees = form
    a = angle_rows(rng, n, len(seq))
    call = lambda x: gk.from_euler(seq, x, degrees)  # noqa: E731
    with np.errstate(all="ignore"):
        expected = np.concatenate([call(a[i:i + 1]) for i in range(n)])
        for x in (a, row_strided(a), column_strided(a)):
            assert_same_bits(call(x), expected)


@pytest.mark.parametrize("form, n", paired([(a, o, s) for s in (False, True) for a, o in [
    (np.eye(3), "e"), ([[1, 0, 0], [0, 0.6, 0.8], [0.3, -0.8, 0.6]], "i"), (np.eye(3)[[2, 0]], "e"),
    ([[0, 0.6, 0.8]], "i"),
]], 2))
def test_from_davenport_vector_path(rng, form, n):
    axes, order, special = form
    # Angles whose products with the axes NumPy could flag (special values)
    # send the whole call through the namespace functions: the same bits.
    axes = np.array(axes, dtype=float)
    a = angle_rows(rng, n, len(axes)) if special else rng.normal(size=(n, len(axes))) * 4
    call = lambda x: gk.from_davenport(axes, order, x)  # noqa: E731
    with np.errstate(all="ignore"):
        expected = np.concatenate([call(a[i:i + 1]) for i in range(n)])
        for x in (a, row_strided(a), column_strided(a)):
            assert_same_bits(call(x), expected)


@pytest.mark.parametrize("locked", [0, 2, 5])
def test_gimbal_warning_on_either_path(rng, locked):
    # One warning when any row of a group of four (or of the rest) is locked.
    q = rng.normal(size=(7, 4))
    q[locked] = [0, 0, 0, 1]
    for a in (q, column_strided(q)):
        with pytest.warns(UserWarning, match="Gimbal lock detected"):
            gk.as_euler(a, "xyx")
        with pytest.warns(UserWarning, match="Gimbal lock detected"):
            gk.as_davenport(a, np.eye(3)[[0, 1, 0]], "e")


def test_compose_quat_large_arrays(rng):
    # From 65536 rows on, the results are stored by whole rows: the same bits.
    n = (1 << 16) + 5
    p, q = special_rows(rng, n, 4), special_rows(rng, n, 4)
    expected = np.asarray(gk.compose_quat(column_strided(p), column_strided(q)))
    assert_same_bits(gk.compose_quat(p, q), expected)
    assert_same_bits(gk.compose_quat(p[:1], q), np.asarray(gk.compose_quat(column_strided(p[:1]), column_strided(q))))
