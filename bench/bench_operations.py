"""Timings of the operations on rotation arrays against NumPy floors and peers.

Run: PYTHONPATH=src python bench/bench_operations.py [--quick]

Floors are plain NumPy calls that move the same bytes as the operation
(read and write the same arrays), so a ratio near 1 means the operation
costs little more than touching its data.  Peers: numpy-quaternion and rowan.
"""
import math
import sys

import numpy as np

from common import best_time, fmt_time
from vexilo.spatial.transform import _gyrkern as gk

try:
    import quaternion as npq
except ImportError:  # pragma: no cover
    npq = None
try:
    import rowan
except ImportError:  # pragma: no cover
    rowan = None


def row(name, t, ref=None, ref_name=""):
    ratio = f"  {t / ref:6.2f}x {ref_name}" if ref else ""
    print(f"  {name:<44s}{fmt_time(t)}{ratio}")


def unit_quats(rng, n):
    q = rng.normal(size=(n, 4))
    return q / np.linalg.norm(q, axis=1, keepdims=True)


def large(n, rng):
    q = unit_quats(rng, n)
    v = rng.normal(size=(n, 3))
    p = unit_quats(rng, n)
    print(f"N = {n:g}")

    # apply: reads N x 4 + N x 3, writes N x 3.  The first floor moves
    # exactly those bytes; the second reads only 3N of the 4N doubles of q,
    # contiguously, and is the stricter bound.
    floor = best_time(lambda: np.multiply(q[:, :3], v))
    qf, vf = q.reshape(-1), v.reshape(-1)
    floor2 = best_time(lambda: np.add(qf[: 3 * n], vf))
    ours = best_time(lambda: gk.apply(q, v))
    row("floor: np.multiply(q[:, :3], v)", floor)
    row("floor: np.add(q.ravel()[:3N], v.ravel())", floor2)
    row("apply", ours, floor, "of floor")
    row("apply (against the contiguous floor)", ours, floor2, "of floor")
    row("apply inverse", best_time(lambda: gk.apply(q, v, True)), floor, "of floor")
    one = best_time(lambda: gk.apply(q[:1], v))
    row("apply, one rotation", one, floor, "of floor")
    if rowan is not None:
        qw = np.roll(q, 1, axis=1)
        row("peer: rowan.rotate", best_time(lambda: rowan.rotate(qw, v)), ours, "of ours")
    if npq is not None:
        qa = npq.as_quat_array(np.roll(q, 1, axis=1))
        # rotate_vectors pairs every rotation with every vector, so it takes
        # one rotation here; row by row it goes through matrices.
        t = best_time(lambda: npq.rotate_vectors(qa[:1], v, axis=-1))
        row("peer: numpy-quaternion rotate_vectors, 1 rot", t, one, "of ours")
        t = best_time(lambda: np.einsum("ijk,ik->ij", npq.as_rotation_matrix(qa), v))
        row("peer: numpy-quaternion matrices + einsum", t, ours, "of ours")

    # inv: reads and writes N x 4.
    floor = best_time(lambda: np.array(q, copy=True))
    row("floor: np.array(q, copy=True)", floor)
    row("inv", best_time(lambda: gk.inv(q)), floor, "of floor")
    # magnitude: the same formula in NumPy.
    x, y, z, w = q.T

    def np_magnitude():
        return 2 * np.arctan2(np.sqrt((x * x + y * y) + z * z), np.abs(w))

    floor = best_time(np_magnitude)
    row("floor: NumPy 2*arctan2(sqrt(...), |w|)", floor)
    row("magnitude", best_time(lambda: gk.magnitude(q)), floor, "of floor")
    floor_copy = best_time(lambda: np.abs(q[:, 3]))
    row("  (memory only: np.abs(q[:, 3]))", floor_copy)
    row("pow 0.5", best_time(lambda: gk.pow(q, 0.5)))
    row("approx_equal", best_time(lambda: gk.approx_equal(q, p, 0.1)))
    row("identity", best_time(lambda: gk.identity(n)), best_time(lambda: np.zeros((n, 4))), "of np.zeros")
    g = np.random.default_rng(0)
    normal = best_time(lambda: g.normal(size=(n, 4)))
    row("random, Generator passed", best_time(lambda: gk.random(n, g)), normal, "of rng.normal")
    print()


def single(rng):
    q = unit_quats(rng, 1)
    p = unit_quats(rng, 1)
    v = rng.normal(size=(1, 3))
    g = np.random.default_rng(0)
    print("N = 1 (target < 1 us; pow and approx_equal < 3 us)")
    cases = [
        ("inv", lambda: gk.inv(q)),
        ("magnitude", lambda: gk.magnitude(q)),
        ("apply", lambda: gk.apply(q, v)),
        ("apply inverse", lambda: gk.apply(q, v, True)),
        ("identity(1)", lambda: gk.identity(1)),
        ("identity(None)", lambda: gk.identity(None)),
        ("setitem", lambda: gk.setitem(q, p, 0)),
        ("pow 0.5", lambda: gk.pow(q, 0.5)),
        ("pow 2", lambda: gk.pow(q, 2)),
        ("pow -1", lambda: gk.pow(q, -1)),
        ("pow 1", lambda: gk.pow(q, 1)),
        ("approx_equal", lambda: gk.approx_equal(q, p)),
        ("approx_equal atol, degrees", lambda: gk.approx_equal(q, p, 0.1, True)),
    ]
    for name, fn in cases:
        row(name, best_time(fn))
    normal = best_time(lambda: g.normal(size=(1, 4)))
    row("random(1, Generator)", best_time(lambda: gk.random(1, g)), normal, "of rng.normal alone")
    row("random(1) (new Generator each call)", best_time(lambda: gk.random(1)))
    if rowan is not None:
        qw = np.roll(q, 1, axis=1)
        row("peer: rowan.rotate", best_time(lambda: rowan.rotate(qw, v)))
    if npq is not None:
        qa = npq.as_quat_array(np.roll(q, 1, axis=1))
        row("peer: numpy-quaternion rotate_vectors", best_time(lambda: npq.rotate_vectors(qa, v, axis=-1)))


def main():
    rng = np.random.default_rng(2024)
    quick = "--quick" in sys.argv
    large(10**5 if quick else 10**6, rng)
    single(rng)


if __name__ == "__main__":
    main()
