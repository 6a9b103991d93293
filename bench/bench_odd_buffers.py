"""What an argument at an odd address or with odd strides costs: a function's
time on the same values stored aligned, one byte past an aligned block, and
with rows 8k+3 bytes apart, at N = 1 and N = 1e6.

    python bench/bench_odd_buffers.py             # measure, print, update its section of docs/benchmarks.md
    python bench/bench_odd_buffers.py --no-write

An operand whose items are not all 8-byte aligned is read through an aligned
copy of its items, made when the argument is taken (the other operands are
read in place); an aligned one costs only the check of its address and
strides, which the argument conversion did before as well.
"""
import os

for _var in ("OPENBLAS_NUM_THREADS", "OMP_NUM_THREADS", "MKL_NUM_THREADS"):
    os.environ.setdefault(_var, "1")

import argparse  # noqa: E402
import gc  # noqa: E402
import pathlib  # noqa: E402
import sys  # noqa: E402
import time  # noqa: E402

HERE = pathlib.Path(__file__).resolve().parent
ROOT = HERE.parent
sys.path.insert(0, str(HERE))

import run_all  # noqa: E402,F401  (puts the in-place build on the path, building it if needed)
import numpy as np  # noqa: E402

from common import best_time  # noqa: E402
from vexilo.spatial.transform import _gyrkern as gk  # noqa: E402

SECTION = "odd-buffers"
SIZES = [1, 1_000_000]


def unaligned(a):
    u = np.frombuffer(bytearray(a.nbytes + 1), dtype=np.float64, count=a.size, offset=1).reshape(a.shape)
    u[...] = a
    return u


def odd_row_stride(a):
    step = 8 * a.shape[1] + 3
    u = np.ndarray(a.shape, np.float64, buffer=bytearray(step * len(a) + 8), strides=(step, 8))
    u[...] = a
    return u


LAYOUTS = {"aligned": np.copy, "unaligned": unaligned, "odd row stride": odd_row_stride}

# name: (function, builder(q, v) -> arguments with the odd operand first, what is odd)
CASES = {
    "compose_quat": (gk.compose_quat, lambda q, v, odd: (odd(q), q), "p"),
    "inv": (gk.inv, lambda q, v, odd: (odd(q),), "quat"),
    "as_matrix": (gk.as_matrix, lambda q, v, odd: (odd(q),), "quat"),
    "as_rotvec": (gk.as_rotvec, lambda q, v, odd: (odd(q),), "quat"),
    "magnitude": (gk.magnitude, lambda q, v, odd: (odd(q),), "quat"),
    "apply": (gk.apply, lambda q, v, odd: (q, odd(v)), "vectors"),
    "from_rotvec": (gk.from_rotvec, lambda q, v, odd: (odd(v),), "rotvec"),
}


def measure(case, n):
    fn, build, _ = CASES[case]
    rng = np.random.default_rng(3)
    q = rng.normal(size=(n, 4))
    q /= np.linalg.norm(q, axis=1, keepdims=True)
    v = rng.normal(size=(n, 3))
    calls = {name: (lambda args=build(q, v, make): fn(*args)) for name, make in LAYOUTS.items()}
    best = dict.fromkeys(calls, float("inf"))
    for _ in range(5):                       # in turns, sharing spells of load
        for name, call in calls.items():
            gc.collect()
            gc.disable()
            try:
                best[name] = min(best[name], best_time(call, min_total=0.1, repeat=3))
            finally:
                gc.enable()
    return best


def fmt(t):
    return f"{t * 1e9:.0f} ns" if t < 1e-6 else (f"{t * 1e6:.1f} us" if t < 1e-3 else f"{t * 1e3:.2f} ms")


def table(results):
    w = ["| function | odd operand | N | aligned | unaligned | ratio | odd row stride | ratio |",
         "|---|---|---|---|---|---|---|---|"]
    for (case, n), b in results.items():
        a = b["aligned"]
        w.append(f"| {case} | `{CASES[case][2]}` | {n:.0e} | {fmt(a)} | {fmt(b['unaligned'])} | "
                 f"{b['unaligned'] / a:.2f} | {fmt(b['odd row stride'])} | {b['odd row stride'] / a:.2f} |")
    return "\n".join(w)


def section(results, meta):
    return "\n".join([
        "## Odd buffers",
        "",
        f"Measured by `python bench/bench_odd_buffers.py` ({meta}; load average {os.getloadavg()[0]:.1f} "
        f"on {os.cpu_count()} cores at the end): the same values stored aligned, "
        "one byte past an aligned block (`unaligned`), and with rows 8k+3 bytes apart; one operand "
        "odd, the other aligned.  An odd operand is read through an aligned copy of its items; ratios "
        "are against the aligned call.",
        "",
        table(results),
        "",
        "At N = 1 the copy is a small block allocated, filled and freed; at N = 1e6 it is the copy "
        "and the first-write faults of a fresh block the size of the operand.  An aligned argument "
        "costs only the check of its address and strides.",
        "",
    ])


def main(argv=None):
    ap = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    ap.add_argument("--no-write", action="store_true", help="print only")
    args = ap.parse_args(argv)
    import report
    t0 = time.perf_counter()
    results = {}
    for n in SIZES:
        for case in CASES:
            results[case, n] = measure(case, n)
            b = results[case, n]
            print(f"{case:14s} N={n:<8d} " + "  ".join(f"{k} {fmt(t)}" for k, t in b.items()), flush=True)
    print()
    print(table(results))
    if not args.no_write:
        report.splice_section(ROOT / "docs/benchmarks.md", SECTION,
                              section(results, report.run_note(time.perf_counter() - t0)))
        print("\nupdated its section of docs/benchmarks.md")
    return 0


if __name__ == "__main__":
    sys.exit(main())
