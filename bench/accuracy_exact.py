"""Exact rotation arithmetic in 50-digit mpmath, from the mathematical
definitions, and the error measures against it (ulps, rotation angle)."""
import math

import numpy as np

from mpmath import mp, mpf

mp.dps = 50
PI = mp.pi
# Orthonormal, right-handed and not the coordinate axes: a general Davenport set.
AXES = np.array([[0.6, 0.8, 0.0], [-0.8, 0.6, 0.0], [0.0, 0.0, 1.0]])


# ---------------------------------------------------------------- exact arithmetic

def mrow(a):
    return [mpf(float(v)) for v in a]


def norm(v):
    return mp.sqrt(mp.fsum(c * c for c in v))


def unit(v):
    n = norm(v)
    return [c / n for c in v]


def qmul(p, q):
    px, py, pz, pw = p
    qx, qy, qz, qw = q
    return [pw * qx + qw * px + py * qz - pz * qy,
            pw * qy + qw * py + pz * qx - px * qz,
            pw * qz + qw * pz + px * qy - py * qx,
            pw * qw - px * qx - py * qy - pz * qz]


def conj(q):
    return [-q[0], -q[1], -q[2], q[3]]


def axis_angle(axis, t):
    a, s = unit(axis), mp.sin(t / 2)
    return [a[0] * s, a[1] * s, a[2] * s, mp.cos(t / 2)]


def rot_angle(q):
    """Angle of the rotation q stands for, in [0, pi]."""
    return 2 * mp.atan2(norm(q[:3]), abs(q[3]))


def matrix_of(q):
    x, y, z, w = unit(q)
    return [[1 - 2 * (y * y + z * z), 2 * (x * y - z * w), 2 * (x * z + y * w)],
            [2 * (x * y + z * w), 1 - 2 * (x * x + z * z), 2 * (y * z - x * w)],
            [2 * (x * z - y * w), 2 * (y * z + x * w), 1 - 2 * (x * x + y * y)]]


def polar(m):
    """Nearest rotation to a nearly orthogonal matrix (Newton's iteration
    X <- (X + X^-T) / 2, quadratic from a float64-rounded rotation)."""
    x = [[mpf(float(v)) for v in r] for r in m]
    for _ in range(4):
        c = [[x[(i + 1) % 3][(j + 1) % 3] * x[(i + 2) % 3][(j + 2) % 3]
              - x[(i + 1) % 3][(j + 2) % 3] * x[(i + 2) % 3][(j + 1) % 3]
              for j in range(3)] for i in range(3)]
        det = mp.fsum(x[0][j] * c[0][j] for j in range(3))
        x = [[(x[i][j] + c[i][j] / det) / 2 for j in range(3)] for i in range(3)]
    return x


def quat_of_matrix(r):
    tr = r[0][0] + r[1][1] + r[2][2]
    i = max(range(3), key=lambda k: r[k][k])
    if tr >= r[i][i]:
        w = mp.sqrt(1 + tr) / 2
        return [(r[2][1] - r[1][2]) / (4 * w), (r[0][2] - r[2][0]) / (4 * w),
                (r[1][0] - r[0][1]) / (4 * w), w]
    j, k = (i + 1) % 3, (i + 2) % 3
    q = [None] * 4
    q[i] = mp.sqrt(1 + 2 * r[i][i] - tr) / 2
    q[j] = (r[j][i] + r[i][j]) / (4 * q[i])
    q[k] = (r[k][i] + r[i][k]) / (4 * q[i])
    q[3] = (r[k][j] - r[j][k]) / (4 * q[i])
    return q


def compose_axes(axes, angles, extrinsic):
    """Product of rotations about `axes` by `angles`, the first applied first."""
    q = [mpf(0), mpf(0), mpf(0), mpf(1)]
    for axis, t in zip(axes, angles):
        e = axis_angle(axis, t)
        q = qmul(e, q) if extrinsic else qmul(q, e)
    return q


def euler_q(seq, angles):
    basis = {"x": [1, 0, 0], "y": [0, 1, 0], "z": [0, 0, 1]}
    return compose_axes([basis[c] for c in seq.lower()], angles, seq.islower())


def davenport_q(angles):
    return compose_axes([mrow(a) for a in AXES], angles, True)


def xyz_angles(q):
    """Extrinsic xyz angles of a rotation away from gimbal lock: R = Rz(c) Ry(b) Rx(a)."""
    r = matrix_of(q)
    return [mp.atan2(r[2][1], r[2][2]), mp.atan2(-r[2][0], mp.hypot(r[2][1], r[2][2])),
            mp.atan2(r[1][0], r[0][0])]


def pow_q(q, n):
    """q**n on the rotation angle in [0, pi]; a half turn (w = 0) has two
    axes, and so two powers."""
    if norm(q[:3]) == 0:
        return [[mpf(0), mpf(0), mpf(0), mpf(1)]]
    sign = -1 if q[3] < 0 else 1
    t = rot_angle(q)
    out = [axis_angle([sign * c for c in q[:3]], n * t)]
    if q[3] == 0:
        out.append(axis_angle([-c for c in q[:3]], n * t))
    return out


def rotvec_of(q):
    q = unit(q)
    if q[3] < 0:
        q = [-c for c in q]
    n = norm(q[:3])
    if n == 0:
        return [[mpf(0)] * 3]
    t = 2 * mp.atan2(n, q[3])
    v = [c / n * t for c in q[:3]]
    # A half turn has two rotation vectors of length pi; any vector about
    # the opposite axis by 2 pi - t is the same rotation too.
    return [v, [c / n * (t - 2 * PI) for c in q[:3]]]


def quat_of_mrp(p):
    s = norm(p) ** 2
    return [2 * c / (1 + s) for c in p] + [(1 - s) / (1 + s)]


def mrp_of(q):
    q = unit(q)
    if q[3] < 0:
        q = [-c for c in q]
    p = [c / (1 + q[3]) for c in q[:3]]
    return [p, [-c for c in p]] if q[3] == 0 else [p]


# ---------------------------------------------------------------- error measures

def ulps(got, exact):
    """Largest difference in ulps of the exact result's largest component;
    `exact` may list several equally valid results (the best one counts)."""
    got = [float(v) for v in np.ravel(got)]
    best = math.inf
    for e in exact:
        e = [mpf(v) for v in np.ravel(np.array(e, dtype=object))]
        scale = float(max(abs(v) for v in e))
        ulp = np.spacing(scale) if scale else 5e-324
        err = float(max(abs(mpf(g) - v) for g, v in zip(got, e))) / ulp
        best = min(best, err)
    return best


def rot_error(q_got, q_exact):
    """Angle between two rotations, in radians."""
    return float(rot_angle(qmul(conj(unit(q_got)), unit(q_exact))))
