"""Euler and Davenport angles against NumPy floors and peers.

At N = 1e6 the floor is NumPy evaluating the same transcendental calls on N
elements: three sin and three cos for from_euler; two hypot and three arctan2
for as_euler (what the angle kernel evaluates per rotation).  At N = 1 the
times are per call, with the peers' per-rotation times beside them.

Run: python bench/bench_angles.py
"""
import numpy as np

from common import best_time, fmt_time
from vexilo.spatial.transform import _gyrkern as gk

try:
    import transforms3d.euler as t3e
    import transforms3d.quaternions as t3q
except ImportError:  # peer not installed
    t3e = t3q = None
try:
    import rowan
except ImportError:
    rowan = None


def large(n=1_000_000):
    rng = np.random.default_rng(0)
    angles = rng.uniform(-np.pi, np.pi, (n, 3))
    q = rng.normal(size=(n, 4))
    q /= np.linalg.norm(q, axis=1, keepdims=True)
    cols = [np.ascontiguousarray(angles[:, i]) for i in range(3)]
    out = [np.empty(n) for _ in range(6)]

    def sincos_floor():
        for i in range(3):
            np.sin(cols[i], out=out[2 * i])
            np.cos(cols[i], out=out[2 * i + 1])

    def atan_floor():
        np.hypot(cols[0], cols[1], out=out[0])
        np.hypot(cols[1], cols[2], out=out[1])
        np.arctan2(out[0], out[1], out=out[2])
        np.arctan2(cols[0], cols[1], out=out[3])
        np.arctan2(cols[1], cols[2], out=out[4])

    print(f"N = {n}: ours, NumPy floor, ratio (target <= 1.5), peers per call")
    rows = [
        ("from_euler xyz", lambda: gk.from_euler("xyz", angles), sincos_floor,
         rowan and (lambda: rowan.from_euler(cols[0], cols[1], cols[2], "xyz", "extrinsic"))),
        ("as_euler xyz", lambda: gk.as_euler(q, "xyz", suppress_warnings=True), atan_floor,
         rowan and (lambda: rowan.to_euler(q[:, [3, 0, 1, 2]], "xyz", "extrinsic"))),
        ("as_euler ZXZ", lambda: gk.as_euler(q, "ZXZ", suppress_warnings=True), atan_floor, None),
    ]
    for name, ours_fn, floor_fn, peer_fn in rows:
        ours, floor = best_time(ours_fn, repeat=3), best_time(floor_fn, repeat=3)
        line = f"  {name:16} {fmt_time(ours)} {fmt_time(floor)} {ours / floor:6.2f}"
        if peer_fn:
            peer = best_time(peer_fn, repeat=3)
            line += f"   rowan {fmt_time(peer)} ({peer / ours:.1f}x ours)"
        print(line)
    axes = np.array([[1.0, 0, 0], [0, 1, 0], [1, 0, 1]])
    t = best_time(lambda: gk.as_davenport(q, axes, "e", suppress_warnings=True), repeat=3)
    print(f"  {'as_davenport':16} {fmt_time(t)}   ({t / n * 1e9:.1f} ns per rotation)")
    t = best_time(lambda: gk.from_davenport(axes[:2], "e", angles[:, :2]), repeat=3)
    print(f"  {'from_davenport 2':16} {fmt_time(t)}   ({t / n * 1e9:.1f} ns per rotation)")


def single():
    angles = np.array([0.1, 0.2, 0.3])
    q = gk.from_euler("xyz", [[0.1, 0.2, 0.3]])
    axes = np.eye(3)
    print("N = 1: per call (targets: euler < 1.5 us, davenport < 5 us)")
    cases = [
        ("from_euler ndarray", lambda: gk.from_euler("xyz", angles)),
        ("from_euler list", lambda: gk.from_euler("xyz", [0.1, 0.2, 0.3])),
        ("from_euler degrees", lambda: gk.from_euler("ZYX", angles, True)),
        ("as_euler", lambda: gk.as_euler(q, "xyz")),
        ("as_euler degrees", lambda: gk.as_euler(q, "ZXY", True)),
        ("from_davenport", lambda: gk.from_davenport(axes, "e", angles)),
        ("from_davenport list", lambda: gk.from_davenport([[1.0, 0, 0], [0, 1, 0], [0, 0, 1]], "i", [0.1, 0.2, 0.3])),
        ("as_davenport", lambda: gk.as_davenport(q, axes, "e")),
    ]
    for name, fn in cases:
        print(f"  {name:22} {fmt_time(best_time(fn))}")
    if t3e is not None:
        wq = [q[0, 3], *q[0, :3]]
        peers = [
            ("t3d euler2quat", lambda: t3e.euler2quat(0.1, 0.2, 0.3, "sxyz")),
            ("t3d quat2euler", lambda: t3e.quat2euler(wq, "sxyz")),
            ("t3d 3 axangle + 2 qmult", lambda: t3q.qmult(t3q.qmult(t3q.axangle2quat([0, 0, 1], 0.3),
                                                                   t3q.axangle2quat([0, 1, 0], 0.2)),
                                                          t3q.axangle2quat([1, 0, 0], 0.1))),
        ]
        for name, fn in peers:
            print(f"  {name:22} {fmt_time(best_time(fn))}   (peer)")
    if rowan is not None:
        rq = q[:, [3, 0, 1, 2]]
        print(f"  {'rowan to_euler':22} {fmt_time(best_time(lambda: rowan.to_euler(rq, 'xyz', 'extrinsic')))}   (peer)")


if __name__ == "__main__":
    single()
    large()
