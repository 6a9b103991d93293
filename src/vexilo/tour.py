"""A short tour of the rotation kernels on realistic workloads.

Run with ``python -m vexilo.tour``.  It simulates a small attitude pipeline
(a flight log of Euler angles, a lidar point cloud, noisy orientation
measurements, a star tracker), checks each result against what it should be,
and ends with a timing summary against the same results written as
column-wise NumPy on this machine.
"""
import time
import warnings

import numpy as np

from vexilo.spatial.transform import _gyrkern as gk


def _unit(q):
    return q / np.linalg.norm(q, axis=-1, keepdims=True)


def _best(fn, repeat=5):
    fn()
    best = float("inf")
    for _ in range(repeat):
        t0 = time.perf_counter()
        fn()
        best = min(best, time.perf_counter() - t0)
    return best


def _angle_between(p, q):
    return gk.magnitude(np.asarray(gk.compose_quat(gk.inv(np.atleast_2d(p)), np.atleast_2d(q))))


def flight_log(rng, n):
    """Yaw, pitch and roll of an aircraft, to quaternions and back."""
    t = np.linspace(0.0, 600.0, n)
    ypr = np.column_stack([np.rad2deg(0.01 * t) % 360 - 180,
                           10 * np.sin(0.05 * t),
                           25 * np.sin(0.03 * t)]) + rng.normal(scale=0.01, size=(n, 3))
    t0 = time.perf_counter()
    attitude = gk.from_euler("ZYX", ypr, degrees=True)
    back = gk.as_euler(attitude, "ZYX", degrees=True)
    dt = time.perf_counter() - t0
    err = np.max(np.abs((back - ypr + 180) % 360 - 180))
    print(f"  flight log: {n} yaw/pitch/roll samples to quaternions and back in {dt * 1e3:.1f} ms, "
          f"max angle error {err:.1e} deg")
    return attitude


def point_cloud(rng, attitude, n):
    """A lidar sweep rotated into the world frame, then back."""
    points = rng.uniform(-50, 50, size=(n, 3))
    t0 = time.perf_counter()
    world = gk.apply(attitude[:n], points)
    body = gk.apply(attitude[:n], world, inverse=True)
    dt = time.perf_counter() - t0
    print(f"  point cloud: {n} points rotated into the world frame and back in {dt * 1e3:.1f} ms, "
          f"max round-trip error {np.max(np.abs(body - points)):.1e} m")


def averaging(rng, n):
    """Averaging noisy measurements of one orientation."""
    truth = gk.from_rotvec([[0.3, -0.2, 1.1]])
    noise = gk.from_rotvec(rng.normal(scale=np.deg2rad(2.0), size=(n, 3)))
    measured = np.asarray(gk.compose_quat(noise, truth))
    measured[rng.random(n) < 0.5] *= -1   # sensors disagree on the sign; harmless
    t0 = time.perf_counter()
    avg = gk.mean(measured)
    dt = time.perf_counter() - t0
    err = np.rad2deg(_angle_between(avg, truth)[0])
    print(f"  averaging: mean of {n} measurements with 2 deg noise in {dt * 1e3:.2f} ms, "
          f"off the truth by {err:.3f} deg")


def star_tracker(rng, n_stars):
    """Attitude from star directions (catalogue vs body frame)."""
    catalogue = _unit(rng.normal(size=(n_stars, 3)))
    attitude = gk.from_rotvec([[0.5, 0.1, -0.7]])
    body = gk.apply(gk.inv(attitude), catalogue) + rng.normal(scale=2e-5, size=(n_stars, 3))
    t0 = time.perf_counter()
    q, rssd, _ = gk.align_vectors(catalogue, body)
    dt = time.perf_counter() - t0
    err = np.rad2deg(_angle_between(q, attitude)[0]) * 3600
    print(f"  star tracker: attitude from {n_stars} stars in {dt * 1e6:.1f} us, "
          f"error {err:.2f} arcsec, rssd {rssd:.1e}")


def _times(fn, runs=7):
    """Times of `runs` calls after a warm-up, in seconds, sorted."""
    fn()
    out = []
    for _ in range(runs):
        t0 = time.perf_counter()
        fn()
        out.append(time.perf_counter() - t0)
    return sorted(out)


# What a NumPy user would write for the same results: column-wise formulas,
# one vectorised expression per output column, no Python loop.

def np_product(p, q):
    px, py, pz, pw = p.T
    qx, qy, qz, qw = q.T
    out = np.empty_like(p)
    out[:, 0] = pw * qx + px * qw + py * qz - pz * qy
    out[:, 1] = pw * qy - px * qz + py * qw + pz * qx
    out[:, 2] = pw * qz + px * qy - py * qx + pz * qw
    out[:, 3] = pw * qw - px * qx - py * qy - pz * qz
    return out


def np_matrix(q):
    x, y, z, w = q.T
    m = np.empty((len(q), 3, 3))
    m[:, 0, 0] = 1 - 2 * (y * y + z * z)
    m[:, 0, 1] = 2 * (x * y - z * w)
    m[:, 0, 2] = 2 * (x * z + y * w)
    m[:, 1, 0] = 2 * (x * y + z * w)
    m[:, 1, 1] = 1 - 2 * (x * x + z * z)
    m[:, 1, 2] = 2 * (y * z - x * w)
    m[:, 2, 0] = 2 * (x * z - y * w)
    m[:, 2, 1] = 2 * (y * z + x * w)
    m[:, 2, 2] = 1 - 2 * (x * x + y * y)
    return m


def np_apply(q, v):
    # v + w t + u x t with t = 2 u x v
    x, y, z, w = q.T
    vx, vy, vz = v.T
    tx, ty, tz = 2 * (y * vz - z * vy), 2 * (z * vx - x * vz), 2 * (x * vy - y * vx)
    out = np.empty_like(v)
    out[:, 0] = vx + w * tx + y * tz - z * ty
    out[:, 1] = vy + w * ty + z * tx - x * tz
    out[:, 2] = vz + w * tz + x * ty - y * tx
    return out


def np_rotvec(r):
    angle = np.sqrt((r * r).sum(axis=1))
    out = np.empty((len(r), 4))
    out[:, :3] = r * (np.sin(angle / 2) / angle)[:, None]
    out[:, 3] = np.cos(angle / 2)
    return out


def np_euler_xyz(a):
    c, s = np.cos(a / 2), np.sin(a / 2)
    cx, cy, cz = c.T
    sx, sy, sz = s.T
    out = np.empty((len(a), 4))
    out[:, 0] = sx * cy * cz - cx * sy * sz
    out[:, 1] = cx * sy * cz + sx * cy * sz
    out[:, 2] = cx * cy * sz - sx * sy * cz
    out[:, 3] = cx * cy * cz + sx * sy * sz
    return out


def timing_summary(rng, runs=7):
    """The kernels against the same results written as column-wise NumPy,
    each timed `runs` times: the best and the median of each, and the ratio
    of the bests with the ratio of the medians beside it (on a shared
    machine the two differ; neither is a constant of the code)."""
    n = 100_000
    q = _unit(rng.normal(size=(n, 4)))
    v = rng.normal(size=(n, 3))
    angles = rng.uniform(-np.pi, np.pi, size=(n, 3))
    rotvec = angles / 2
    cases = [
        ("compose_quat", lambda: gk.compose_quat(q, q), lambda: np_product(q, q)),
        ("as_matrix", lambda: gk.as_matrix(q), lambda: np_matrix(q)),
        ("apply", lambda: gk.apply(q, v), lambda: np_apply(q, v)),
        ("from_rotvec", lambda: gk.from_rotvec(rotvec), lambda: np_rotvec(rotvec)),
        ("from_euler xyz", lambda: gk.from_euler("xyz", angles), lambda: np_euler_xyz(angles)),
    ]
    for name, ours, numpy_way in cases:    # the same rotations, up to sign
        a, b = np.asarray(ours()), numpy_way()
        if a.shape[-1] == 4:
            b = b * np.where((a * b).sum(axis=1) < 0, -1.0, 1.0)[:, None]
        assert np.allclose(a, b, atol=1e-12), name
    print(f"  timing against column-wise NumPy, {n} rotations per call, {runs} runs each "
          "(best / median):")
    for name, ours, numpy_way in cases:
        t_ours, t_np = _times(ours, runs), _times(numpy_way, runs)
        mid = runs // 2
        print(f"    {name:<15} ours {t_ours[0] * 1e3:6.2f} / {t_ours[mid] * 1e3:6.2f} ms   "
              f"NumPy {t_np[0] * 1e3:6.2f} / {t_np[mid] * 1e3:6.2f} ms   "
              f"NumPy / ours {t_np[0] / t_ours[0]:5.1f}x (medians {t_np[mid] / t_ours[mid]:.1f}x)")
    one = q[:1]
    t1 = _best(lambda: [gk.compose_quat(one, one) for _ in range(1000)]) / 1000
    print(f"    one rotation per call: compose_quat {t1 * 1e9:.0f} ns")


def main():
    rng = np.random.default_rng(2026)
    print("vexilo tour")
    with warnings.catch_warnings():
        warnings.simplefilter("error")  # the workloads below are well posed
        attitude = flight_log(rng, 100_000)
        point_cloud(rng, attitude, 100_000)
        averaging(rng, 10_000)
        star_tracker(rng, 20)
    timing_summary(rng)


if __name__ == "__main__":
    main()
