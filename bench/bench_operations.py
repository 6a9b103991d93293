"""Timings of the operations on rotation arrays against NumPy floors and peers.

Run: PYTHONPATH=src python bench/bench_operations.py [--quick]

Floors are plain NumPy calls that move the same bytes as the operation
(read and write the same arrays), so a ratio near 1 means the operation
costs little more than touching its data.  Peers: numpy-quaternion and rowan.
"""
import sys
import time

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


def interleaved(fns, reps):
    """Best time of each callable, the callables run in turn `reps` times.

    Taking turns exposes each one to the same background load, so their
    ratios hold up on a busy machine better than separate best-of runs.
    """
    best = dict.fromkeys(fns, float("inf"))
    for _ in range(reps):
        for name, fn in fns.items():
            t0 = time.perf_counter()
            fn()
            best[name] = min(best[name], time.perf_counter() - t0)
    return best


def unit_quats(rng, n):
    q = rng.normal(size=(n, 4))
    return q / np.linalg.norm(q, axis=1, keepdims=True)


def large(n, rng, reps):
    q = unit_quats(rng, n)
    v = rng.normal(size=(n, 3))
    p = unit_quats(rng, n)
    qf, vf = q.reshape(-1), v.reshape(-1)
    x, y, z, w = q.T
    g = np.random.default_rng(0)
    print(f"N = {n:g} (best of {reps}, taken in turns)")
    fns = {
        # apply reads N x 4 + N x 3 and writes N x 3.  The first floor moves
        # exactly those bytes; the second reads only 3N of the 4N doubles of
        # q, contiguously: the stricter bound.
        "floor: np.multiply(q[:, :3], v)": lambda: np.multiply(q[:, :3], v),
        "floor: np.add(q.ravel()[:3N], v.ravel())": lambda: np.add(qf[: 3 * n], vf),
        "apply": lambda: gk.apply(q, v),
        "apply inverse": lambda: gk.apply(q, v, True),
        "apply, one rotation": lambda: gk.apply(q[:1], v),
        # inv reads and writes N x 4.
        "floor: np.array(q, copy=True)": lambda: np.array(q, copy=True),
        "inv": lambda: gk.inv(q),
        # magnitude: its own formula in NumPy (vector atan2 where NumPy has
        # one, as we do).
        "floor: 2*np.arctan2(np.sqrt(...), np.abs(w))": lambda: 2 * np.arctan2(np.sqrt((x * x + y * y) + z * z),
                                                                                 np.abs(w)),
        "magnitude": lambda: gk.magnitude(q),
        "pow 0.5": lambda: gk.pow(q, 0.5),
        "approx_equal": lambda: gk.approx_equal(q, p, 0.1),
        "np.zeros((N, 4))": lambda: np.zeros((n, 4)),
        "identity": lambda: gk.identity(n),
        "rng.normal(size=(N, 4))": lambda: g.normal(size=(n, 4)),
        "random, Generator passed": lambda: gk.random(n, g),
    }
    if rowan is not None:
        qw = np.roll(q, 1, axis=1)
        fns["peer: rowan.rotate"] = lambda: rowan.rotate(qw, v)
    if npq is not None:
        qa = npq.as_quat_array(np.roll(q, 1, axis=1))
        # rotate_vectors pairs every rotation with every vector, so it gets
        # one rotation; row by row it has to go through matrices.
        fns["peer: numpy-quaternion rotate_vectors, 1 rot"] = lambda: npq.rotate_vectors(qa[:1], v, axis=-1)
        fns["peer: numpy-quaternion matrices + einsum"] = lambda: np.einsum("ijk,ik->ij", npq.as_rotation_matrix(qa), v)
    t = interleaved(fns, reps)
    f1, f2 = t["floor: np.multiply(q[:, :3], v)"], t["floor: np.add(q.ravel()[:3N], v.ravel())"]
    row("floor: np.multiply(q[:, :3], v)", f1)
    row("floor: np.add(q.ravel()[:3N], v.ravel())", f2)
    for name in ("apply", "apply inverse", "apply, one rotation"):
        row(name, t[name], f1, "of floor 1")
        row("", t[name], f2, "of floor 2")
    if "peer: rowan.rotate" in t:
        row("peer: rowan.rotate", t["peer: rowan.rotate"], t["apply"], "of apply")
    if npq is not None:
        row("peer: numpy-quaternion rotate_vectors, 1 rot", t["peer: numpy-quaternion rotate_vectors, 1 rot"],
            t["apply, one rotation"], "of apply, one rotation")
        row("peer: numpy-quaternion matrices + einsum", t["peer: numpy-quaternion matrices + einsum"], t["apply"],
            "of apply")
    pairs = [
        ("inv", "floor: np.array(q, copy=True)"),
        ("magnitude", "floor: 2*np.arctan2(np.sqrt(...), np.abs(w))"),
        ("identity", "np.zeros((N, 4))"),
        ("random, Generator passed", "rng.normal(size=(N, 4))"),
    ]
    for name, ref in pairs:
        row(ref, t[ref])
        row(name, t[name], t[ref], "of that")
    row("pow 0.5", t["pow 0.5"])
    row("approx_equal", t["approx_equal"])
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
    large(10**5 if quick else 10**6, rng, 5 if quick else 15)
    single(rng)


if __name__ == "__main__":
    main()
