"""Our elementary-function kernels against NumPy's ufuncs: time per element
on each dispatch path, and maximum error in ulp on one shared sample.

    python bench/bench_vmath.py               # both tables
    python bench/bench_vmath.py --speed       # timing only
    python bench/bench_vmath.py --accuracy    # accuracy only (needs mpmath)

The kernels are internal to the extension, so CMake links the module's
kernel objects with tests/vmath_shim.cpp into a small library
(tests/kernel_build.py), called through ctypes (one call per block, so the
ctypes overhead is negligible at the sizes timed).  The paths are the ones
the library reports (kernels/paths.h).
"""
import argparse
import ctypes
import pathlib
import sys

HERE = pathlib.Path(__file__).resolve().parent
ROOT = HERE.parent
sys.path.insert(0, str(HERE))
sys.path.insert(0, str(ROOT / "tests"))

import module_path  # noqa: E402

module_path.one_thread()     # before NumPy is imported

import numpy as np  # noqa: E402
import time  # noqa: E402


def best_time(fn, *, min_total=0.2, repeat=40):
    """Best per-call time of `fn()` in seconds, counted in this thread's CPU
    time so that time spent descheduled on a shared machine does not count;
    many short batches, so that one of them runs undisturbed."""
    fn()
    number = 1
    while True:
        t0 = time.thread_time()
        for _ in range(number):
            fn()
        dt = time.thread_time() - t0
        if dt >= min_total / repeat or number >= 1 << 22:
            break
        number *= 2
    best = dt / number
    for _ in range(repeat - 1):
        t0 = time.thread_time()
        for _ in range(number):
            fn()
        best = min(best, (time.thread_time() - t0) / number)
    return best

FN = {"sin": 0, "cos": 1, "atan2": 2, "hypot": 3, "exp": 4, "log": 5}
NUMPY = {"sin": np.sin, "cos": np.cos, "atan2": np.arctan2, "hypot": np.hypot, "exp": np.exp, "log": np.log}
PATHS = {}  # path name -> id, as the library reports them
P = ctypes.POINTER(ctypes.c_double)


def build():
    """The elementary functions' library, built by CMake, and its paths."""
    import kernel_build
    lib = ctypes.CDLL(kernel_build.build("gk_vmath_shim"))
    PATHS.update((name, i) for i, (name, *_) in enumerate(kernel_build.kernel_paths(lib)))
    return lib


def _p(a):
    return a.ctypes.data_as(P)


def caller(lib, name, path, a, b, out):
    """A no-argument callable computing into out: path 'block' (dispatched)
    or one path's block loop; None if the path is unavailable."""
    n = ctypes.c_ssize_t(len(a))
    args = (FN[name], _p(a), _p(b), _p(out), n)
    if path == "block":
        return lambda: lib.vm_block(*args)
    if not lib.vm_path(PATHS[path], *args):
        return None
    return lambda: lib.vm_path(PATHS[path], *args)


def timing_operands(name, n, rng):
    if name in ("sin", "cos"):
        return rng.uniform(-100, 100, n), None
    if name == "exp":
        return rng.uniform(-50, 50, n), None
    if name == "log":
        return rng.uniform(0, 1000, n), None
    return rng.normal(size=n), rng.normal(size=n)


def speed_table(lib, n=1_000_000):
    """ns per element of each path and of NumPy's ufunc, as markdown."""
    rng = np.random.default_rng(1)
    paths = [*PATHS, "block"]
    rows = [f"| function | {' | '.join(paths)} | NumPy | NumPy / block |",
            "|---" * (len(paths) + 3) + "|"]
    for name in FN:
        a, b = timing_operands(name, n, rng)
        bb = a if b is None else b
        out = np.empty(n)
        cells = []
        block = None
        for path in paths:
            f = caller(lib, name, path, a, bb, out)
            t = None if f is None else best_time(f, min_total=0.2, repeat=40) / n * 1e9
            if path == "block":
                block = t
            cells.append("–" if t is None else f"{t:.2f}")
        uf = NUMPY[name]
        t_np = best_time((lambda: uf(a, out=out)) if b is None else (lambda: uf(a, b, out=out)),
                         min_total=0.2, repeat=40) / n * 1e9
        rows.append(f"| {name} | {' | '.join(cells)} | {t_np:.2f} | {t_np / block:.2f} |")
    # sin and cos together against two ufunc calls
    x = rng.uniform(-100, 100, n)
    s, c = np.empty(n), np.empty(n)
    nn = ctypes.c_ssize_t(n)
    t_sc = best_time(lambda: lib.vm_block_sincos(_p(x), _p(s), _p(c), nn), min_total=0.3) / n * 1e9
    t_np = best_time(lambda: (np.sin(x, out=s), np.cos(x, out=c)), min_total=0.3) / n * 1e9
    rows.append(f"| sincos | {' | '.join(['–'] * (len(paths) - 1))} | {t_sc:.2f} | {t_np:.2f} | {t_np / t_sc:.2f} |")
    return "\n".join(rows)


# ----------------------------------------------------------------- accuracy

def accuracy_sample(name, n, rng):
    """Operands over the whole double range with the hard cases dense:
    huge and near-multiple-of-pi/2 trig arguments, tiny and subnormal
    operands and results, exp near over- and underflow."""
    def mags(k, lo, hi):
        return rng.choice([-1.0, 1.0], k) * 10.0 ** rng.uniform(lo, hi, k)

    if name in ("sin", "cos"):
        near = np.concatenate([np.round(rng.uniform(-1e6, 1e6, n // 8)),
                               rng.integers(-2 ** 40, 2 ** 40, n // 8).astype(float)]) * (np.pi / 2)
        return (np.concatenate([rng.uniform(-10, 10, n // 4), rng.uniform(-2e6, 2e6, n // 8),
                                mags(n // 4, -320, 308), near * (1 + 2 ** -52)]),)
    if name == "exp":
        return (np.concatenate([rng.uniform(-746, 710, n // 2), rng.uniform(-1, 1, n // 4),
                                rng.uniform(-745.2, -708, n // 8), mags(n // 8, -320, -5)]),)
    if name == "log":
        return (np.concatenate([np.abs(mags(n // 2, -323.5, 308)), rng.uniform(0.5, 2, n // 4),
                                1 + mags(n // 4, -16, -1)]),)
    y = np.concatenate([rng.normal(size=n // 2), mags(n // 2, -320, 308)])
    x = np.concatenate([rng.normal(size=n // 2), mags(n // 2, -320, 308)])
    x[: n // 8] = y[: n // 8] * rng.uniform(0.4, 1.2, n // 8)
    return y, x


def max_ulp(got, exact, mp):
    worst = 0.0
    two = mp.mpf(2)
    for g, e in zip(got, exact):
        if e == 0:
            err = 0.0 if g == 0 else np.inf
        elif abs(e) >= two ** 1024 - two ** 970:
            err = 0.0 if np.isinf(g) and (g > 0) == (e > 0) else np.inf
        elif not np.isfinite(g):
            err = np.inf
        else:
            ex = min(max(int(mp.floor(mp.log(abs(e), 2))), -1022), 1023)
            err = float(abs(mp.mpf(g) - e) / two ** (ex - 52))
        worst = max(worst, err)
    return worst


def accuracy_table(lib, n=20000, seed=2026):
    """Maximum error in ulp of ours (dispatched block) and of NumPy's ufunc
    on the same seeded sample, against mpmath at 150 bits, as markdown."""
    import mpmath as mp

    exact_fn = {"sin": mp.sin, "cos": mp.cos, "exp": mp.exp, "log": mp.log, "atan2": mp.atan2,
                "hypot": lambda x, y: mp.sqrt(x * x + y * y)}
    rows = ["| function | points | ours (max ulp) | NumPy (max ulp) |", "|---|---|---|---|"]
    for name in FN:
        rng = np.random.default_rng(seed + FN[name])
        args = accuracy_sample(name, n, rng)
        a = np.ascontiguousarray(args[0])
        b = np.ascontiguousarray(args[-1])
        ours = np.empty_like(a)
        caller(lib, name, "block", a, b, ours)()
        with np.errstate(all="ignore"):
            theirs = NUMPY[name](*args)
        with mp.workprec(150):
            exact = [exact_fn[name](*map(mp.mpf, v)) for v in zip(*args)]
            rows.append(f"| {name} | {len(a)} | {max_ulp(ours, exact, mp):.3f} | {max_ulp(theirs, exact, mp):.3f} |")
    return "\n".join(rows)


def main():
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("--speed", action="store_true")
    ap.add_argument("--accuracy", action="store_true")
    ap.add_argument("-n", type=int, default=1_000_000, help="elements per timed call")
    ap.add_argument("--points", type=int, default=20000, help="accuracy sample size per function")
    args = ap.parse_args()
    both = not (args.speed or args.accuracy)
    lib = build()
    if args.speed or both:
        print(f"ns per element at N = {args.n} (NumPy {np.__version__})\n")
        print(speed_table(lib, args.n))
        print()
    if args.accuracy or both:
        print("maximum error against mpmath (150 bits)\n")
        print(accuracy_table(lib, args.points))


if __name__ == "__main__":
    main()
