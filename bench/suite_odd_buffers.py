"""Section "odd buffers": what an argument at an odd address or with odd
strides costs: a function's time on the same values stored aligned, one byte
past an aligned block, and with rows 8k+3 bytes apart, at N = 1 and N = 1e6.

    python bench/run_all.py --odd-buffers             # measure, print, update its section of docs/benchmarks.md
    python bench/run_all.py --odd-buffers --no-write

A full run of run_all.py runs it too.  An operand whose items are not all
8-byte aligned is read through an aligned copy of its items, made when the
argument is taken (the other operands are read in place); an aligned one
costs only the check of its address and strides, which the argument
conversion did before as well.
"""
import gc
import os
import time

import numpy as np

from common import best_time
from vexilo.spatial.transform import _gyrkern as gk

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


def section(results, meta, load):
    return "\n".join([
        "## Odd buffers",
        "",
        f"Measured by `python bench/run_all.py --odd-buffers` ({meta}; load average (1 min) {load[0]:.1f} at the start and "
        f"{load[1]:.1f} at the end, on {os.cpu_count()} cores): the same values stored aligned, "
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


def run(note):
    """Measure every case at every size; return the section's markdown."""
    load = [os.getloadavg()[0]]
    t0 = time.perf_counter()
    results = {}
    for n in SIZES:
        for case in CASES:
            results[case, n] = measure(case, n)
            b = results[case, n]
            print(f"{case:14s} N={n:<8d} " + "  ".join(f"{k} {fmt(t)}" for k, t in b.items()), flush=True)
    load.append(os.getloadavg()[0])
    print()
    print(table(results))
    return section(results, note(time.perf_counter() - t0), load)
