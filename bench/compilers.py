"""Speed of several builds of the module against a reference build, function
by function: the benchmark that says whether a compiler (clang, zig's) gives
the module the speed it has with g++.

    python bench/compilers.py g++=DIR clang++=DIR zig=DIR [--limit 1.25]

Each DIR holds one build of the module (a `_gyrkern*.so`, found below DIR);
the first is the reference.  All builds are loaded into this one process
(their Python package is the one under src/) and every function of the module
is called, through its case in the benchmark tables (bench/suite*.py), at
N = 1e4 and 1e6 on the same inputs for every build.  The builds take turns
batch by batch, so a slow moment of a shared machine falls on all of them,
and the best batch of each counts; a function above the limit is measured
again (--recheck times) and its smallest ratio counts, since a busy moment
only ever slows a build down.  Prints a table of times and ratios to the
reference and exits with 1 if any function of any build is more than
`--limit` times slower than the reference.
"""
import argparse
import gc
import importlib.machinery
import importlib.util
import os
import pathlib
import sys
import time
from functools import partial

import numpy as np

HERE = pathlib.Path(__file__).resolve().parent
SIZES = (10_000, 1_000_000)
NAME = "vexilo.spatial.transform._gyrkern"


def load_build(path):
    """The module built in `path`, loaded under its own name but kept out of
    sys.modules, so that several builds live side by side."""
    path = pathlib.Path(path)
    files = [path] if path.is_file() else sorted(path.rglob("_gyrkern*.so"))
    if len(files) != 1:
        raise SystemExit(f"{path}: expected one _gyrkern*.so, found {[str(f) for f in files]}")
    loader = importlib.machinery.ExtensionFileLoader(NAME, str(files[0]))
    spec = importlib.util.spec_from_file_location(NAME, files[0], loader=loader)
    module = importlib.util.module_from_spec(spec)
    loader.exec_module(module)
    return module, files[0]


def batch_size(fn, target):
    """Calls per batch so that one batch of `fn` takes about `target` seconds."""
    fn()
    number = 1
    while True:
        t0 = time.perf_counter()
        for _ in range(number):
            fn()
        dt = time.perf_counter() - t0
        if dt >= target or number >= 1 << 16:
            return number, dt / number
        number = max(number * 2, int(number * target / max(dt, 1e-9)))


def interleaved(fns, number, repeat):
    """Best per-call time of each fn, the fns taking turns batch by batch."""
    best = [float("inf")] * len(fns)
    for fn in fns:
        fn()
    for _ in range(repeat):
        for k, fn in enumerate(fns):
            gc.disable()
            t0 = time.perf_counter()
            for _ in range(number):
                fn()
            dt = (time.perf_counter() - t0) / number
            gc.enable()
            best[k] = min(best[k], dt)
    return best


def fmt(t):
    return f"{t * 1e3:9.3f} ms" if t >= 1e-3 else f"{t * 1e6:9.1f} us"


def main():
    ap = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    ap.add_argument("builds", nargs="+", metavar="LABEL=DIR")
    ap.add_argument("--limit", type=float, default=1.25, help="ratio above which the run fails")
    ap.add_argument("--mark", type=float, default=None,
                    help="ratio above which a row is marked and listed (default: --limit)")
    ap.add_argument("--repeat", type=int, default=5)
    ap.add_argument("--recheck", type=int, default=2,
                    help="times a function above --limit is measured again (its smallest ratio counts)")
    ap.add_argument("--target", type=float, default=0.02, help="seconds per batch of the reference")
    ap.add_argument("--only", nargs="*", help="functions to time (default: all)")
    ap.add_argument("--sizes", type=int, nargs="+", default=SIZES, help="row counts N (default: 1e4 and 1e6)")
    args = ap.parse_args()
    if len(args.builds) < 2 or any("=" not in b for b in args.builds):
        ap.error("give at least two builds as LABEL=DIR, the reference first")

    # The builds' Python package: the sources' (every build shares it).
    sys.path.insert(0, str(HERE.parent / "src"))
    labels, modules = [], []
    for b in args.builds:
        label, path = b.split("=", 1)
        module, so = load_build(path)
        labels.append(label)
        modules.append(module)
        print(f"{label:10s} {so}")
    sys.modules[NAME] = modules[0]  # what the case tables import
    sys.path.insert(0, str(HERE))
    from suite import CASES

    cases = [c for c in CASES if not args.only or c.name in args.only]
    ref, others = labels[0], labels[1:]
    mark = args.limit if args.mark is None else args.mark
    head = f"{'function':24s} {'N':>9s} {ref:>12s}" + "".join(f" {o:>12s} {'ratio':>6s}" for o in others)
    print(f"\nbest of {args.repeat} interleaved batches; ratio = time / {ref}'s, marked above {mark}x, "
          f"limit {args.limit}x\n")
    print(head)
    print("-" * len(head))
    t_start = time.perf_counter()
    worst = {o: (0.0, "") for o in others}
    over, marked = [], []

    def timed(k, case, n):
        d = case.make(n, np.random.default_rng([k, n]))
        call_args = case.args(d)
        fns = [partial(getattr(m, case.name), *call_args) for m in modules]
        number, once = batch_size(fns[0], args.target)
        # Calls of a second or more (reduce at 1e6) vary little: fewer turns.
        return interleaved(fns, number, args.repeat if once < 0.25 else 2)

    for k, case in enumerate(cases):
        for n in args.sizes:
            times = timed(k, case, n)
            ratios = [t / times[0] for t in times[1:]]
            # A ratio above the limit is measured again: a busy moment of a
            # shared machine only ever slows a build down, so the smallest
            # ratio of the attempts is the build's own.
            for _ in range(args.recheck):
                if max(ratios) <= args.limit:
                    break
                again = timed(k, case, n)
                ratios = [min(r, t / again[0]) for r, t in zip(ratios, again[1:])]
            row = f"{case.name:24s} {n:9.0e} {fmt(times[0]):>12s}"
            for label, t, ratio in zip(others, times[1:], ratios):
                flag = "!" if ratio > mark else " "
                row += f" {fmt(t):>12s} {ratio:5.2f}{flag}"
                if ratio > worst[label][0]:
                    worst[label] = (ratio, f"{case.name} at N = {n:.0e}")
                if ratio > mark:
                    marked.append(f"{label}: {case.name} at N = {n:.0e} {ratio:.2f}x")
                if ratio > args.limit:
                    over.append(marked[-1])
            print(row, flush=True)
    print(f"\n{len(cases)} functions in {time.perf_counter() - t_start:.0f} s")
    for label, (ratio, where) in worst.items():
        print(f"{label}: slowest against {ref} {ratio:.2f}x ({where})")
    if marked and mark < args.limit:
        print(f"\n{len(marked)} above {mark}x:")
        print("\n".join("  " + o for o in marked))
    if over:
        print(f"\n{len(over)} above {args.limit}x:")
        print("\n".join("  " + o for o in over))
        return 1
    print(f"every function of every build within {args.limit}x of {ref}")
    return 0


if __name__ == "__main__":
    sys.exit(main())
