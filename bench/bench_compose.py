"""compose_quat against a NumPy floor moving the same bytes and numpy-quaternion.

Run: python bench/bench_compose.py
"""
import numpy as np

from common import best_time, fmt_time
from vexilo.spatial.transform import _gyrkern as gk

try:
    import quaternion
except ImportError:  # peer not installed
    quaternion = None


def main():
    rng = np.random.default_rng(0)
    print(f"{'N':>9} {'ours':>12} {'floor':>12} {'ratio':>6} {'npquat':>12} {'vs peer':>8}")
    for n in (1, 100, 10_000, 1_000_000):
        p, q = rng.normal(size=(n, 4)), rng.normal(size=(n, 4))
        r = np.empty_like(p)
        ours = best_time(lambda: gk.compose_quat(p, q))
        floor = best_time(lambda: np.add(p, q, out=r))
        line = f"{n:>9} {fmt_time(ours)} {fmt_time(floor)} {ours / floor:6.2f}"
        if quaternion is not None:
            # Peer arrays are converted once, outside the timing (scalar-first layout there).
            pq = quaternion.as_quat_array(np.roll(p, 1, axis=1))
            qq = quaternion.as_quat_array(np.roll(q, 1, axis=1))
            peer = best_time(lambda: pq * qq)
            line += f" {fmt_time(peer)} {peer / ours:7.2f}x"
        print(line)


if __name__ == "__main__":
    main()
