"""A short tour of the rotation kernels on a realistic workload.

Run with ``python -m vexilo.tour``.
"""
import time

import numpy as np

from vexilo.spatial.transform import _gyrkern as gk


def _unit(q):
    return q / np.linalg.norm(q, axis=1, keepdims=True)


def main():
    rng = np.random.default_rng(2026)
    n = 200_000
    print(f"vexilo tour: {n} rotations")

    # Attitude of a vehicle: a body rotation composed with a small
    # per-sample correction, as an attitude filter does at every step.
    body = _unit(rng.normal(size=(n, 4)))
    correction = _unit(np.column_stack([rng.normal(scale=1e-3, size=(n, 3)), np.ones(n)]))
    t0 = time.perf_counter()
    updated = np.asarray(gk.compose_quat(body, correction))
    dt = time.perf_counter() - t0
    norms = np.linalg.norm(updated, axis=1)
    print(f"  compose_quat: {n} attitude updates in {dt * 1e3:.2f} ms, "
          f"unit norm kept to {np.max(np.abs(norms - 1)):.1e}")


if __name__ == "__main__":
    main()
