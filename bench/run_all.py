"""Benchmark every module function against its floor, np.empty and the peers.

    python bench/run_all.py            # full run, writes docs/benchmarks.{md,png}
    python bench/run_all.py --quick    # smoke test (small sizes, few repeats)
    python bench/run_all.py --only compose_quat,inv --no-write
    python bench/run_all.py --processes    # only the section "every core" (Dask worker processes)
    python bench/run_all.py --odd-buffers  # only the section "odd buffers"

For each function and size it measures, in the same process and run: our
call; its floor (a NumPy call moving the same bytes, or evaluating the same
transcendental functions on the same element count); `np.empty` of the
result's shape (the reference at N = 1); and every installed peer offering
the same operation (numpy-quaternion, rowan, roma on the CPU, transforms3d
per rotation at N = 1).  Functions that still raise NotImplementedError are
skipped with a note.  Peak memory of each kernel function at N = 1e7 is
measured in a fresh subprocess per function from the process's high-water
mark of resident memory.  The accuracy of each function against 50-digit
mpmath, beside the peers', comes from bench/accuracy.py; the elementary
functions' tables from bench/bench_vmath.py.  Whether NumPy's float64 sin,
cos, arctan2, hypot, exp and log run SIMD code on this machine is measured
(each timed with NumPy's CPU dispatch on and off) and shown on the page, since
the transcendental floors are made of them.  A full run then measures the
sections of suite_odd_buffers.py and suite_processes.py.

Everything runs on one thread (BLAS and torch are pinned to one) because our
functions are single-threaded.
"""
import argparse
import gc
import json
import os
import pathlib
import subprocess
import sys
import time

HERE = pathlib.Path(__file__).resolve().parent
ROOT = HERE.parent
sys.path.insert(0, str(HERE))

import module_path  # noqa: E402

module_path.one_thread()     # before NumPy or torch are imported
module_path.use_module()

import numpy as np  # noqa: E402

from common import best_time, fmt_time  # noqa: E402
import suite  # noqa: E402
from suite import CASES, CASE_BY_NAME, PEER_ORDER, PEERS, PEER_STATUS  # noqa: E402

MEMORY_N = 10_000_000
QUICK_MEMORY_N = 1_000_000


ROUNDS = 5          # turns per size in a full run (one in --quick)
SLOW = 0.05         # seconds per call above which one turn is enough


def measure(fn, quick):
    gc.collect()
    gc.disable()
    try:
        if quick:
            return best_time(fn, min_total=0.004, repeat=2)
        return best_time(fn, min_total=0.1, repeat=3)
    finally:
        gc.enable()


def short_error(exc):
    text = f"{type(exc).__name__}: {exc}".splitlines()[0]
    return text if len(text) < 100 else text[:97] + "..."


def run_case(case, quick, log):
    """Times of one function at each of its sizes, or the reason it was skipped.

    At each size our call, the floor, np.empty and the peers are timed in
    turns, several times, and each keeps its best: on a machine with other
    work running, the calls compared then share the same spells of load."""
    sizes = case.quick_sizes if quick else case.sizes
    out = {"name": case.name, "sizes": [], "skipped": None, "peer_errors": {}}
    for n in sizes:
        d = suite.make_inputs(case, n)
        ours = case.ours(d)
        try:
            ours()
        except NotImplementedError as exc:
            # Name the missing function only when it is another one it calls.
            own = str(exc).startswith(f"{case.name}()")
            out["skipped"] = "not implemented yet" + ("" if own else f" ({exc})")
            return out
        except Exception as exc:  # a broken function must not stop the run
            out["skipped"] = f"raised {short_error(exc)}"
            return out
        fns = {"ours": ours, "floor": case.floor(d), "empty": _empty(case.result_shape(n))}
        for peer in PEER_ORDER:
            if peer not in case.peers or peer not in PEERS or peer in out["peer_errors"]:
                continue
            try:
                fn = case.peers[peer](d)
                if fn is None:       # not offered at this size (per-rotation peer)
                    continue
                fn()
                fns[peer] = fn
            except Exception as exc:
                out["peer_errors"][peer] = short_error(exc)
        best = dict.fromkeys(fns, float("inf"))
        for turn in range(1 if quick else ROUNDS):
            for key, fn in fns.items():
                if turn and best[key] > SLOW:
                    continue
                best[key] = min(best[key], measure(fn, quick))
        row = {"n": n, "ours": best.pop("ours"), "floor": best.pop("floor"),
               "empty": best.pop("empty"), "peers": best}
        out["sizes"].append(row)
        log(case, row)
        del d, fns
    return out


def _empty(shape):
    from functools import partial
    return partial(np.empty, shape)


def print_row(case, row):
    peers = "  ".join(f"{p} {fmt_time(t).strip()} ({t / row['ours']:.2f}x)"
                      for p, t in row["peers"].items())
    print(f"  {case.name:<24} N={row['n']:<9} ours {fmt_time(row['ours'])}"
          f"  floor {fmt_time(row['floor'])} ({row['ours'] / row['floor']:5.2f})"
          f"  empty ({row['ours'] / row['empty']:5.2f})  {peers}", flush=True)


# ---------------------------------------------------------------- scalar floors

def _numpy_dispatch_off_env():
    """The environment in which NumPy runs its baseline loops only: every
    CPU-dispatched (SIMD) target disabled, so arctan2 and hypot are scalar
    libm calls (sin and cos keep NumPy's own baseline code)."""
    try:
        from numpy._core._multiarray_umath import __cpu_dispatch__
    except ImportError:     # NumPy 1.x
        from numpy.core._multiarray_umath import __cpu_dispatch__
    return dict(os.environ, NPY_DISABLE_CPU_FEATURES=" ".join(__cpu_dispatch__))


def scalar_floor_child(name, n, quick):
    case = CASE_BY_NAME[name]
    floor = case.floor(suite.make_inputs(case, n))
    floor()
    best = min(measure(floor, quick) for _ in range(1 if quick else ROUNDS))
    print(json.dumps({"name": name, "n": n, "floor": best}))


def run_scalar_floors(cases, results, quick):
    """The transcendental floors once more at the largest size, with NumPy's
    SIMD dispatch off: the gap that remains is ours."""
    env = _numpy_dispatch_off_env()
    for case, res in zip(cases, results):
        if case.floor_kind != "transcendental" or res["skipped"]:
            continue
        n = res["sizes"][-1]["n"]
        args = [sys.executable, __file__, "--scalar-floor-child", case.name, "--memory-n", str(n)]
        proc = subprocess.run(args + (["--quick"] if quick else []), capture_output=True, text=True,
                              env=env)
        if proc.returncode != 0:
            continue
        res["scalar_floor"] = json.loads(proc.stdout.strip().splitlines()[-1])["floor"]
        ours = res["sizes"][-1]["ours"]
        print(f"  {case.name:<24} N={n:<9} floor without NumPy's SIMD "
              f"{fmt_time(res['scalar_floor'])} ({ours / res['scalar_floor']:5.2f})", flush=True)


# ---------------------------------------------------------------- NumPy's own SIMD

UFUNCS = ("sin", "cos", "arctan2", "hypot", "exp", "log")
UFUNC_N = 1_000_000


def ufunc_times(quick):
    """ns per element of NumPy's float64 ufuncs at N = 1e6 into a preallocated
    result, and NumPy's dispatch targets in use in this process."""
    try:
        from numpy._core._multiarray_umath import __cpu_dispatch__, __cpu_features__
    except ImportError:     # NumPy 1.x
        from numpy.core._multiarray_umath import __cpu_dispatch__, __cpu_features__
    n = 10_000 if quick else UFUNC_N
    rng = np.random.default_rng(5)
    x1, x2, out = rng.uniform(0.1, 3.0, n), rng.uniform(0.1, 3.0, n), np.empty(n)
    times = {}
    for name in UFUNCS:
        f = getattr(np, name)
        call = (lambda f=f: f(x1, x2, out=out)) if f.nin == 2 else (lambda f=f: f(x1, out=out))
        times[name] = min(measure(call, quick) for _ in range(1 if quick else 3)) / n * 1e9
    return {"ns": times, "features": [k for k in __cpu_dispatch__ if __cpu_features__.get(k)]}


def numpy_simd(quick):
    """NumPy's float64 ufuncs timed as NumPy runs them here and with its CPU
    dispatch off, each in fresh processes taking turns (five of each; one
    in --quick), best of all: where the two agree, NumPy runs scalar code
    for that function on this machine, whatever the CPU offers."""
    args = [sys.executable, __file__, "--ufunc-child"] + (["--quick"] if quick else [])
    envs = {"on": dict(os.environ), "off": _numpy_dispatch_off_env()}
    got = {}
    rounds = 1 if quick else 5
    for _ in range(rounds):
        for key, env in envs.items():
            proc = subprocess.run(args, capture_output=True, text=True, env=env)
            if proc.returncode != 0:
                print(f"NumPy ufunc timing failed: {proc.stderr.strip()[-200:]}", flush=True)
                return None
            r = json.loads(proc.stdout.strip().splitlines()[-1])
            if key in got:
                r["ns"] = {k: min(v, got[key]["ns"][k]) for k, v in r["ns"].items()}
            got[key] = r
    on, off = got["on"], got["off"]
    rows = []
    for name in UFUNCS:
        a, b = on["ns"][name], off["ns"][name]
        simd = b / a >= 1.3
        rows.append({"name": name, "on": a, "off": b, "simd": simd})
        print(f"  np.{name:<8} {a:6.2f} ns/element, {b:6.2f} with dispatch off: "
              f"{'SIMD' if simd else 'scalar'}", flush=True)
    try:
        from numpy._core._multiarray_umath import __cpu_baseline__, __cpu_dispatch__
    except ImportError:
        from numpy.core._multiarray_umath import __cpu_baseline__, __cpu_dispatch__
    return {"rows": rows, "features": on["features"], "features_off": off["features"],
            "baseline": list(__cpu_baseline__), "dispatch": list(__cpu_dispatch__),
            "n": 10_000 if quick else UFUNC_N, "rounds": rounds}


# ---------------------------------------------------------------- memory

def _status_bytes():
    vals = {}
    with open("/proc/self/status") as f:
        for line in f:
            key, _, rest = line.partition(":")
            if key in ("VmRSS", "VmHWM"):
                vals[key] = int(rest.split()[0]) * 1024
    return vals


def memory_child(name, n):
    """Run in a fresh interpreter: peak resident memory added by one call."""
    case = CASE_BY_NAME[name]
    warm = suite.make_inputs(case, 10)
    case.ours(warm)()          # load code, first-use caches, lazy imports
    d = suite.make_inputs(case, n)
    fn = case.ours(d)
    del warm
    gc.collect()
    try:                       # return freed heap pages before the baseline
        import ctypes
        ctypes.CDLL("libc.so.6").malloc_trim(0)
    except (OSError, AttributeError):
        pass
    method = "VmHWM"
    try:
        with open("/proc/self/clear_refs", "w") as f:
            f.write("5")       # reset the high-water mark to the current RSS
        before = _status_bytes()["VmRSS"]
    except OSError:
        import resource        # fallback: only a lower bound if setup peaked higher
        method = "ru_maxrss"
        before = resource.getrusage(resource.RUSAGE_SELF).ru_maxrss * 1024
    result = fn()
    if method == "VmHWM":
        peak = _status_bytes()["VmHWM"]
    else:
        import resource
        peak = resource.getrusage(resource.RUSAGE_SELF).ru_maxrss * 1024
    print(json.dumps({"name": name, "n": n, "increase": peak - before,
                      "result": suite.result_nbytes(result, d), "method": method}))


# glibc otherwise raises its mmap threshold after freeing a big block, and a
# later big allocation then reuses heap pages that are already resident, which
# would hide it from the high-water mark; a fixed threshold maps every large
# block afresh.
CHILD_ENV = dict(os.environ, MALLOC_MMAP_THRESHOLD_="131072")


def run_memory(cases, n, skipped):
    rows = []
    for case in cases:
        if not case.kernel:
            continue
        if case.name in skipped:
            rows.append({"name": case.name, "skipped": skipped[case.name]})
            continue
        proc = subprocess.run([sys.executable, __file__, "--memory-child", case.name,
                               "--memory-n", str(n)], capture_output=True, text=True,
                              env=CHILD_ENV)
        if proc.returncode != 0:
            tail = (proc.stderr.strip().splitlines() or ["no output"])[-1]
            rows.append({"name": case.name, "skipped": f"child failed: {tail[:100]}"})
        else:
            rows.append(json.loads(proc.stdout.strip().splitlines()[-1]))
        r = rows[-1]
        if "increase" in r:
            print(f"  {case.name:<24} peak +{r['increase'] / 2**20:8.1f} MiB, "
                  f"result {r['result'] / 2**20:8.1f} MiB", flush=True)
    return rows


# ---------------------------------------------------------------- main

def main(argv=None):
    ap = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    ap.add_argument("--quick", action="store_true",
                    help="smoke test: sizes up to 10_000, few repeats, memory at N = 1e6")
    ap.add_argument("--only", default="", help="comma-separated function names")
    ap.add_argument("--no-write", action="store_true", help="print only, write no docs")
    ap.add_argument("--no-memory", action="store_true", help="skip the peak-memory check")
    ap.add_argument("--no-accuracy", action="store_true",
                    help="skip the accuracy table (bench/accuracy.py)")
    ap.add_argument("--no-sections", action="store_true",
                    help="skip the sections odd buffers and every core (a full run measures them)")
    ap.add_argument("--processes", action="store_true",
                    help="only the section every core: N = 1e7 in one process, two Dask worker "
                         "processes and two threads (--only picks its cases)")
    ap.add_argument("--processes-n", type=int, default=None,
                    help="rows for --processes (default 1e7; another N prints only)")
    ap.add_argument("--odd-buffers", action="store_true",
                    help="only the section odd buffers: arguments at odd addresses or strides")
    ap.add_argument("--memory-n", type=int, default=None, help=argparse.SUPPRESS)
    ap.add_argument("--ufunc-child", action="store_true", help=argparse.SUPPRESS)
    ap.add_argument("--memory-child", default=None, help=argparse.SUPPRESS)
    ap.add_argument("--scalar-floor-child", default=None, help=argparse.SUPPRESS)
    args = ap.parse_args(argv)

    if args.memory_child:
        memory_child(args.memory_child, args.memory_n)
        return 0
    if args.scalar_floor_child:
        scalar_floor_child(args.scalar_floor_child, args.memory_n, args.quick)
        return 0
    if args.ufunc_child:
        print(json.dumps(ufunc_times(args.quick)))
        return 0
    page = ROOT / "docs/benchmarks.md"
    if args.processes or args.odd_buffers:
        import report
        if args.odd_buffers:
            import suite_odd_buffers
            body = suite_odd_buffers.run(report.run_note)
            if not args.no_write:
                report.splice_section(page, suite_odd_buffers.SECTION, body)
                print("updated its section of docs/benchmarks.md")
        if args.processes:
            import suite_processes
            only = [s.strip() for s in args.only.split(",") if s.strip()]
            body = suite_processes.run(args.processes_n or suite_processes.N, only,
                                       note=report.run_note)
            if body and not args.no_write:
                report.splice_section(page, suite_processes.SECTION, body)
                print("updated its section of docs/benchmarks.md")
        return 0

    cases = CASES
    if args.only:
        names = [s.strip() for s in args.only.split(",") if s.strip()]
        unknown = [s for s in names if s not in CASE_BY_NAME]
        if unknown:
            ap.error(f"unknown function(s): {', '.join(unknown)}")
        cases = [CASE_BY_NAME[s] for s in names]
    write = not args.no_write and not args.only

    t0 = time.perf_counter()
    load = [os.getloadavg()]
    suite.load_peers()
    # Park the objects of the imports (torch has many) where the collector no
    # longer walks them: the collection before each measurement stays cheap.
    gc.collect()
    gc.freeze()
    print("peers: " + "; ".join(f"{p} {PEER_STATUS[p]}" for p in PEER_ORDER), flush=True)
    results = []
    for case in cases:
        res = run_case(case, args.quick, print_row)
        if res["skipped"]:
            print(f"  {case.name:<24} skipped: {res['skipped']}", flush=True)
        for peer, err in res["peer_errors"].items():
            print(f"  {case.name:<24} peer {peer} failed: {err}", flush=True)
        results.append(res)

    print("transcendental floors with NumPy's SIMD dispatch off", flush=True)
    run_scalar_floors(cases, results, args.quick)

    print("NumPy's float64 ufuncs with its CPU dispatch on and off", flush=True)
    simd = numpy_simd(args.quick)

    memory = []
    if not args.no_memory:
        n_mem = args.memory_n or (QUICK_MEMORY_N if args.quick else MEMORY_N)
        print(f"peak memory at N = {n_mem:,} (fresh process per function)", flush=True)
        skipped = {r["name"]: r["skipped"] for r in results if r["skipped"]}
        memory = run_memory(cases, n_mem, skipped)
    else:
        n_mem = None

    accuracy = None
    if not args.no_accuracy and not args.only:
        try:
            import accuracy as acc_mod
        except ImportError as exc:     # mpmath missing: the page goes without the table
            print(f"accuracy skipped: {exc}", flush=True)
        else:
            print("accuracy against 50-digit mpmath", flush=True)
            accuracy = acc_mod.markdown(acc_mod.measure(args.quick, log=acc_mod.print_row))

    elementary = None
    if not args.no_accuracy and not args.only:
        try:
            import bench_vmath
            lib = bench_vmath.build()
        except (ImportError, OSError, SystemExit, subprocess.CalledProcessError) as exc:
            print(f"elementary-function tables skipped: {exc}", flush=True)
        else:
            print("elementary functions: speed and accuracy", flush=True)
            elementary = {
                "n": 10_000 if args.quick else 1_000_000,
                "speed": bench_vmath.speed_table(lib, 10_000 if args.quick else 1_000_000),
                "accuracy": accuracy and bench_vmath.accuracy_table(lib, 200 if args.quick else 20_000),
            }

    import report
    summary = report.summarise(cases, results, memory)
    print()
    print(report.text_summary(summary))
    sections = {}
    if write and not args.quick and not args.no_sections:
        import suite_odd_buffers
        import suite_processes
        print("section: odd buffers", flush=True)
        sections[suite_odd_buffers.SECTION] = suite_odd_buffers.run(report.run_note)
        print("section: every core (worker processes)", flush=True)
        try:
            sections[suite_processes.SECTION] = suite_processes.run(note=report.run_note)
        except ImportError as exc:     # dask.distributed missing: the page keeps its old section
            print(f"section every core skipped: {exc}", flush=True)
    load.append(os.getloadavg())
    elapsed = time.perf_counter() - t0
    if write:
        meta = report.environment(args.quick, elapsed, n_mem)
        meta["load"] = load
        report.write_markdown(page, cases, results, memory, summary, meta, accuracy, elementary,
                              simd)
        for name, body in sections.items():
            report.splice_section(page, name, body)
        report.write_plot(ROOT / "docs/benchmarks.png", cases, results, meta)
        print(f"wrote docs/benchmarks.md and docs/benchmarks.png ({elapsed:.0f} s)")
    else:
        print(f"done in {elapsed:.0f} s")
    return 0


if __name__ == "__main__":
    sys.exit(main())
