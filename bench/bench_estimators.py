"""Timings of the estimators against their NumPy formulation and peers.

Run: PYTHONPATH=src python bench/bench_estimators.py

The floor of each estimator is the same computation written as a plain
NumPy script on the same data: K = dot(w q^T, q) and eigh for mean; five
einsum contractions, argmax and two products for reduce; einsum, svd, det
and dot for align_vectors (with the primary-pair construction for a single
pair: cross products, rotation vectors and rotated vectors in NumPy).
Peers: rowan's davenport and kabsch alignments, numpy-quaternion's chordal
mean.  Every ratio is floor (or peer) time / our time, so above 1 means we
are faster.  All timings of a block are taken in turns, best of several
rounds, so background load affects them alike.
"""
import math
import time

import numpy as np

from common import fmt_time
from vexilo.spatial.transform import _gyrkern as gk

try:
    import rowan.mapping as rowan_mapping
except ImportError:  # pragma: no cover
    rowan_mapping = None
try:
    import quaternion as npq
except ImportError:  # pragma: no cover
    npq = None


# --------------------------------------------------------------------------
# The NumPy formulation


def np_compose(p, q):
    pv, ps, qv, qs = p[:, :3], p[:, 3:], q[:, :3], q[:, 3:]
    return np.hstack([ps * qv + qs * pv + np.cross(pv, qv), ps * qs - np.sum(pv * qv, axis=1, keepdims=True)])


def np_from_rotvec(r):
    angle = np.linalg.norm(r, axis=1, keepdims=True)
    small = angle <= 1e-3
    a2 = angle * angle
    with np.errstate(invalid="ignore", divide="ignore"):
        scale = np.where(small, 0.5 - a2 / 48 + a2 * a2 / 3840, np.sin(angle / 2) / angle)
    return np.hstack([r * scale, np.cos(angle / 2)])


def np_as_matrix(q):
    x, y, z, w = q.T
    return np.stack([
        np.stack([x * x - y * y - z * z + w * w, 2 * (x * y - z * w), 2 * (x * z + y * w)], -1),
        np.stack([2 * (x * y + z * w), -x * x + y * y - z * z + w * w, 2 * (y * z - x * w)], -1),
        np.stack([2 * (x * z - y * w), 2 * (y * z + x * w), -x * x - y * y + z * z + w * w], -1)], -2)


def np_apply(q, v):
    return np.matmul(np_as_matrix(q), v, axes=[(-2, -1), (-1, -2), (-1, -2)])[0]


def np_from_matrix(m):
    d = [m[0, 0], m[1, 1], m[2, 2], m[0, 0] + m[1, 1] + m[2, 2]]
    c = int(np.argmax(d))
    if c == 3:
        q = np.array([m[2, 1] - m[1, 2], m[0, 2] - m[2, 0], m[1, 0] - m[0, 1], 1 + d[3]])
    else:
        i, j, k = c, (c + 1) % 3, (c + 2) % 3
        q = np.empty(4)
        q[i] = 1 - d[3] + 2 * m[i, i]
        q[j] = m[j, i] + m[i, j]
        q[k] = m[k, i] + m[i, k]
        q[3] = m[k, j] - m[j, k]
    return q / np.linalg.norm(q)


def np_mean(quat, weights):
    K = np.dot(weights * quat.T, quat)
    _, v = np.linalg.eigh(K)
    return v[:, -1]


E = np.zeros((3, 3, 3))
E[0, 1, 2] = E[1, 2, 0] = E[2, 0, 1] = 1
E[0, 2, 1] = E[2, 1, 0] = E[1, 0, 2] = -1


def np_reduce(quat, left, right):
    ps, pv = quat[:, -1], quat[:, :-1]
    ls, lv = left[:, -1], left[:, :-1]
    rs, rv = right[:, -1], right[:, :-1]
    qs = np.abs(np.einsum('i,j,k', ls, ps, rs) - np.einsum('i,jx,kx', ls, pv, rv)
                - np.einsum('ix,j,kx', lv, ps, rv) - np.einsum('ix,jx,k', lv, pv, rs)
                - np.einsum('xyz,ix,jy,kz', E, lv, pv, rv))
    qs = np.reshape(np.moveaxis(qs, 1, 0), (qs.shape[1], -1))
    max_ind = np.argmax(qs, axis=1)
    lb, rb = max_ind // len(rv), max_ind % len(rv)
    return np_compose(left[lb], np_compose(quat, right[rb])), lb, rb


def np_align(a, b, weights=None):
    a = np.atleast_2d(np.array(a, dtype=float))
    b = np.atleast_2d(np.array(b, dtype=float))
    n = len(a)
    weights = np.ones(n) if weights is None else np.array(weights, dtype=float)
    if n == 1:  # one pair: the primary-pair construction
        a_pri = a / math.sqrt(a[0, 0] ** 2 + a[0, 1] ** 2 + a[0, 2] ** 2)
        b_pri = b / math.sqrt(b[0, 0] ** 2 + b[0, 1] ** 2 + b[0, 2] ** 2)
        cross = np.cross(b_pri[0], a_pri[0])
        theta = math.atan2(np.linalg.norm(cross), np.dot(a_pri[0], b_pri[0]))
        q_flip = np.array([[0.0, 0.0, 0.0, 1.0]])
        if np.pi - theta < 1e-3:
            q_flip = np_from_rotvec((cross / np.linalg.norm(cross) * np.pi)[None, :])
            theta, cross = np.pi - theta, -cross
        r = cross * theta / np.sin(theta) if abs(theta) >= 1e-3 else cross
        q_opt = np_compose(np_from_rotvec(r[None, :]), q_flip)
        w0 = weights.copy()
        if np.isposinf(weights[0]):
            w0[0] = 0
        rssd = np.sqrt(np.sum(w0 @ (a - np_apply(q_opt, b)) ** 2))
        return q_opt[0], rssd, None
    B = np.einsum('ji,jk->ik', weights[:, None] * a, b)
    u, s, vh = np.linalg.svd(B)
    if np.linalg.det(u @ vh) < 0:
        s[-1] = -s[-1]
        u[:, -1] = -u[:, -1]
    C = np.dot(u, vh)
    rssd = np.sqrt(max(np.sum(weights * np.sum(b ** 2 + a ** 2, axis=1)) - 2 * np.sum(s), 0))
    return np_from_matrix(C), rssd, None


# --------------------------------------------------------------------------


def interleaved(fns, rounds=7, min_round=0.05):
    """Best per-call time of each callable, the callables taking turns."""
    number = {}
    for name, fn in fns.items():  # calls per round for about min_round seconds
        fn()
        k = 1
        while True:
            t0 = time.perf_counter()
            for _ in range(k):
                fn()
            if time.perf_counter() - t0 >= min_round or k >= 1 << 20:
                break
            k *= 4
        number[name] = k
    best = dict.fromkeys(fns, float("inf"))
    for _ in range(rounds):
        for name, fn in fns.items():
            k = number[name]
            t0 = time.perf_counter()
            for _ in range(k):
                fn()
            best[name] = min(best[name], (time.perf_counter() - t0) / k)
    return best


def report(title, fns, ours="vexilo"):
    print(title)
    best = interleaved(fns)
    for name, t in best.items():
        ratio = "" if name == ours else f"  {t / best[ours]:7.1f}x slower than ours"
        print(f"  {name:<40s}{fmt_time(t)}{ratio}")
    return best


def unit_quats(rng, n):
    q = rng.normal(size=(n, 4))
    return q / np.linalg.norm(q, axis=1, keepdims=True)


def main():
    rng = np.random.default_rng(2024)

    for n in (1, 10):
        truth = unit_quats(rng, 1)
        b = rng.normal(size=(n, 3))
        a = b @ np_as_matrix(truth)[0].T + rng.normal(scale=1e-3, size=(n, 3))
        if n == 1:
            a, b = a[0], b[0]
        fns = {"vexilo": lambda: gk.align_vectors(a, b), "NumPy formulation": lambda: np_align(a, b)}
        if rowan_mapping is not None and n > 1:
            fns["rowan.mapping.davenport"] = lambda: rowan_mapping.davenport(b, a)
            fns["rowan.mapping.kabsch"] = lambda: rowan_mapping.kabsch(b, a)
        report(f"align_vectors, N = {n}", fns)

    q = unit_quats(rng, 1000)
    w = rng.uniform(0.5, 2, size=1000)
    fns = {"vexilo": lambda: gk.mean(q, w), "NumPy formulation": lambda: np_mean(q, w)}
    if npq is not None:
        qq = npq.as_quat_array(q[:, [3, 0, 1, 2]])
        fns["numpy-quaternion chordal mean"] = lambda: npq.mean_rotor_in_chordal_metric(qq)
    report("mean, 1000 rotations with weights", fns)

    q = unit_quats(rng, 1000)
    left, right = unit_quats(rng, 24), unit_quats(rng, 24)
    report("reduce, 1000 rotations, 24 left and 24 right",
           {"vexilo": lambda: gk.reduce(q, left, right), "NumPy formulation": lambda: np_reduce(q, left, right)})


if __name__ == "__main__":
    main()
