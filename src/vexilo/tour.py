"""A short tour of the rotation kernels on realistic workloads.

Run with ``python -m vexilo.tour``.  It simulates a small attitude pipeline
(a flight log of Euler angles, a lidar point cloud, noisy orientation
measurements, a star tracker), checks each result against what it should be,
and ends with a timing summary against plain NumPy on this machine.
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


def timing_summary(rng):
    """The kernels against straightforward NumPy on this machine."""
    n = 100_000
    q = _unit(rng.normal(size=(n, 4)))
    v = rng.normal(size=(n, 3))
    angles = rng.uniform(-np.pi, np.pi, size=(n, 3))

    def np_matrix(q):
        x, y, z, w = q.T
        return np.stack([np.stack([x*x - y*y - z*z + w*w, 2*(x*y - z*w), 2*(x*z + y*w)], -1),
                         np.stack([2*(x*y + z*w), -x*x + y*y - z*z + w*w, 2*(y*z - x*w)], -1),
                         np.stack([2*(x*z - y*w), 2*(y*z + x*w), -x*x - y*y + z*z + w*w], -1)], -2)

    def np_product(p, q):
        pv, pw, qv, qw = p[:, :3], p[:, 3:], q[:, :3], q[:, 3:]
        return np.hstack([pw * qv + qw * pv + np.cross(pv, qv), pw * qw - np.sum(pv * qv, 1, keepdims=True)])

    def np_rotvec(r):
        angle = np.linalg.norm(r, axis=1, keepdims=True)
        return np.hstack([r * np.sin(angle / 2) / angle, np.cos(angle / 2)])

    def np_euler(a):
        h = a / 2
        c, s = np.cos(h), np.sin(h)
        qx = np.column_stack([s[:, 0], 0 * c[:, 0], 0 * c[:, 0], c[:, 0]])
        qy = np.column_stack([0 * c[:, 1], s[:, 1], 0 * c[:, 1], c[:, 1]])
        qz = np.column_stack([0 * c[:, 2], 0 * c[:, 2], s[:, 2], c[:, 2]])
        return np_product(qz, np_product(qy, qx))

    rotvec = angles / 2
    cases = [
        ("compose_quat", lambda: gk.compose_quat(q, q), lambda: np_product(q, q)),
        ("as_matrix", lambda: gk.as_matrix(q), lambda: np_matrix(q)),
        ("apply", lambda: gk.apply(q, v), lambda: np.einsum("ijk,ik->ij", np_matrix(q), v)),
        ("from_rotvec", lambda: gk.from_rotvec(rotvec), lambda: np_rotvec(rotvec)),
        ("from_euler xyz", lambda: gk.from_euler("xyz", angles), lambda: np_euler(angles)),
    ]
    print(f"  timing against plain NumPy, {n} rotations per call:")
    for name, ours, numpy_way in cases:
        t_ours, t_np = _best(ours), _best(numpy_way)
        print(f"    {name:<15} {t_ours * 1e3:7.2f} ms   NumPy {t_np * 1e3:7.2f} ms   {t_np / t_ours:5.1f}x faster")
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
