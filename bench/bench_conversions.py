"""Conversions (quaternions, matrices, rotation vectors, MRPs) against NumPy
floors and numpy-quaternion.

Run: python bench/bench_conversions.py [N]      (default N = 1e6)

NumPy floor of a function at N rows: one ufunc pass that moves at least the
same bytes (np.multiply(x, 1.0) over max(input, output) doubles per row),
plus, for the functions that evaluate square roots or trigonometric functions
once per row, the same ufunc calls (np.sqrt, np.sin, np.cos, np.arctan2) on N
elements.  "fresh" floors allocate their result like every function here
must; "out=" floors write into a preallocated array (no page faults), the
lower bound of moving the bytes at all.

NumPy's arctan2 is SIMD-vectorised on AVX-512 machines, as are this
module's own sin/cos/atan2 (the same bits on every path).  For floors with
NumPy's scalar loops run
  NPY_DISABLE_CPU_FEATURES="X86_V3 X86_V4 AVX512_ICL AVX512_SPR" python bench/bench_conversions.py
(our own timings do not depend on it).
"""
import sys
import time

import numpy as np

from common import best_time, fmt_time
from vexilo.spatial.transform import _gyrkern as gk

try:
    import quaternion
except ImportError:  # peer not installed
    quaternion = None


def unit_quats(rng, n):
    q = rng.normal(size=(n, 4))
    return q / np.linalg.norm(q, axis=1, keepdims=True)


def per_call_n1():
    rng = np.random.default_rng(1)
    q = unit_quats(rng, 1)
    m = gk.as_matrix(q)
    r = gk.as_rotvec(q)
    p = gk.as_mrp(q)
    m0, r0, p0 = m[0], r[0], p[0]
    drift = m0 + 1e-9 * rng.normal(size=(3, 3))
    cases = [
        ("from_quat", lambda: gk.from_quat(q)),
        ("from_quat (no copy)", lambda: gk.from_quat(q, False, False)),
        ("as_quat", lambda: gk.as_quat(q)),
        ("as_quat canonical", lambda: gk.as_quat(q, True)),
        ("as_matrix", lambda: gk.as_matrix(q)),
        ("from_matrix (3, 3)", lambda: gk.from_matrix(m0)),
        ("from_matrix (1, 3, 3)", lambda: gk.from_matrix(m)),
        ("from_matrix drifted", lambda: gk.from_matrix(drift)),
        ("_from_matrix_orthogonal", lambda: gk._from_matrix_orthogonal(m)),
        ("from_rotvec (3,)", lambda: gk.from_rotvec(r0)),
        ("from_rotvec (1, 3)", lambda: gk.from_rotvec(r)),
        ("from_mrp (3,)", lambda: gk.from_mrp(p0)),
        ("as_rotvec", lambda: gk.as_rotvec(q)),
        ("as_mrp", lambda: gk.as_mrp(q)),
        ("(np.empty((1, 4)) for scale)", lambda: np.empty((1, 4))),
    ]
    print("N = 1, per call")
    for name, fn in cases:
        print(f"  {name:30s} {fmt_time(best_time(fn, repeat=7))}")


def interleaved(fns, repeat):
    """Best single-call time of each function, the calls taken in turns so
    that every one sees the same machine load and allocator state."""
    for fn in fns:
        fn()
    best = [float("inf")] * len(fns)
    for _ in range(repeat):
        for i, fn in enumerate(fns):
            t0 = time.perf_counter()
            fn()
            best[i] = min(best[i], time.perf_counter() - t0)
    return best


def large(n, repeat=21):
    rng = np.random.default_rng(0)
    q = unit_quats(rng, n)
    m = gk.as_matrix(q)
    r = gk.as_rotvec(q)
    p = gk.as_mrp(q)
    angles = np.linalg.norm(r, axis=1)
    half = angles / 2
    norms = np.linalg.norm(q[:, :3], axis=1)
    x = {w: rng.normal(size=(n, w)) for w in (4, 9)}
    pre = {w: np.empty_like(x[w]) for w in (4, 9)}
    trans = {
        None: (),
        "sqrt": (lambda: np.sqrt(angles),),
        "sqrt sin cos": (lambda: np.sqrt(angles), lambda: np.sin(half), lambda: np.cos(half)),
        "sqrt atan2 sin": (lambda: np.sqrt(angles), lambda: np.arctan2(norms, q[:, 3]), lambda: np.sin(half)),
    }

    def floor(width, tr, out):
        calls = trans[tr]
        if out:
            def fn():
                np.multiply(x[width], 1.0, out=pre[width])
                for c in calls:
                    c()
        else:
            def fn():
                np.multiply(x[width], 1.0)
                for c in calls:
                    c()
        return fn

    peers = {}
    if quaternion is not None:
        qq = quaternion.as_quat_array(np.roll(q, 1, axis=1))
        peers = {
            "as_matrix": ("as_rotation_matrix", lambda: quaternion.as_rotation_matrix(qq)),
            "from_matrix": ("from_rotation_matrix", lambda: quaternion.from_rotation_matrix(m)),
            "as_rotvec": ("as_rotation_vector", lambda: quaternion.as_rotation_vector(qq)),
            "from_rotvec": ("from_rotation_vector", lambda: quaternion.from_rotation_vector(r)),
        }

    rows = [
        ("from_quat", lambda: gk.from_quat(q), 4, "sqrt"),
        ("as_quat", lambda: gk.as_quat(q), 4, None),
        ("as_matrix", lambda: gk.as_matrix(q), 9, None),
        ("from_matrix", lambda: gk.from_matrix(m), 9, "sqrt"),
        ("_from_matrix_orthogonal", lambda: gk._from_matrix_orthogonal(m), 9, "sqrt"),
        ("from_rotvec", lambda: gk.from_rotvec(r), 4, "sqrt sin cos"),
        ("from_mrp", lambda: gk.from_mrp(p), 4, None),
        ("as_rotvec", lambda: gk.as_rotvec(q), 4, "sqrt atan2 sin"),
        ("as_mrp", lambda: gk.as_mrp(q), 4, None),
    ]
    print(f"\nN = {n}: ours, NumPy floor (fresh / out=) and ratios, numpy-quaternion peer")
    print(f"  {'function':24s} {'ours':>11} {'floor':>11} {'ratio':>6} {'floor out=':>11} {'ratio':>6}"
          f"  {'ufuncs in the floor':20s} peer")
    for name, fn, width, tr in rows:
        ours, fresh, preallocated = interleaved([fn, floor(width, tr, False), floor(width, tr, True)], repeat)
        line = (f"  {name:24s} {fmt_time(ours)} {fmt_time(fresh)} {ours / fresh:6.2f}"
                f" {fmt_time(preallocated)} {ours / preallocated:6.2f}  {(tr or '-'):20s}")
        if name in peers:
            pname, pfn = peers[name]
            peer = interleaved([pfn], 5)[0]
            line += f" {pname} {fmt_time(peer)} ({peer / ours:.1f}x slower)"
        print(line)


def main():
    n = int(float(sys.argv[1])) if len(sys.argv) > 1 else 1_000_000
    per_call_n1()
    large(n)


if __name__ == "__main__":
    main()
