"""Every core through processes: the compute-bound functions at N = 1e7 in one
process, on a Dask LocalCluster of two worker processes, and on two threads
of one process, beside NumPy's np.sin measured the same three ways.

    python bench/bench_processes.py              # measure, print, update its section of docs/benchmarks.md
    python bench/bench_processes.py --no-write   # print only
    python bench/bench_processes.py --n 1000000 --only as_rotvec,magnitude

- one process: the call on the whole array in this process (inputs made
  here, outside the timing), best of `--repeat` calls.
- two processes: a LocalCluster of two worker processes with one thread
  each (one per core here).  The inputs are made on the workers as Dask
  arrays of row chunks and persisted there before the timing; a timed run
  maps the function over the chunks and persists the results on the workers
  (nothing travels back to the client but the keys), so it measures the
  computation plus Dask's scheduling, as a user's graph would pay it.
- two threads: the same chunked map on Dask's threaded scheduler with two
  threads, over the inputs held in this process.

The kernels hold the interpreter lock while they compute (by design), so two
threads of one process take turns on them; np.sin releases it, and shows what
two threads give a function that does.  Speedups are one process's time over
the two processes' (or threads') time; the ceiling on this machine is 2.
"""
import os

for _var in ("OPENBLAS_NUM_THREADS", "OMP_NUM_THREADS", "MKL_NUM_THREADS"):
    os.environ.setdefault(_var, "1")

import argparse  # noqa: E402
import gc  # noqa: E402
import itertools  # noqa: E402
import pathlib  # noqa: E402
import sys  # noqa: E402
import time  # noqa: E402

HERE = pathlib.Path(__file__).resolve().parent
ROOT = HERE.parent
sys.path.insert(0, str(HERE))

import run_all  # noqa: E402,F401  (puts the in-place build on the path, building it if needed)
import numpy as np  # noqa: E402

from vexilo.spatial.transform import _gyrkern as gk  # noqa: E402

N = 10_000_000
CHUNK_ROWS = 1_250_000
SECTION = "processes"

# name: (function, inputs, leading arguments, trailing arguments, result columns or None, result dtype)
CASES = {
    "from_euler": (gk.from_euler, ("angles",), ("xyz",), (), (4,), np.float64),
    "as_euler": (gk.as_euler, ("quats",), (), ("xyz",), (3,), np.float64),
    "from_rotvec": (gk.from_rotvec, ("rotvecs",), (), (), (4,), np.float64),
    "as_rotvec": (gk.as_rotvec, ("quats",), (), (), (3,), np.float64),
    "pow": (gk.pow, ("quats",), (), (0.37,), (4,), np.float64),
    "magnitude": (gk.magnitude, ("quats",), (), (), None, np.float64),
    "approx_equal": (gk.approx_equal, ("quats", "others"), (), (), None, np.bool_),
    "from_matrix": (gk.from_matrix, ("matrices",), (), (), (4,), np.float64),
    "np.sin": (np.sin, ("values",), (), (), (), np.float64),
}


def local_input(name, n, seed):
    """The input `name` of n rows, made in this process."""
    rng = np.random.default_rng(seed)
    if name in ("quats", "others"):
        q = rng.normal(size=(n, 4))
        return q / np.linalg.norm(q, axis=1, keepdims=True)
    if name == "angles":
        return rng.uniform(-np.pi, np.pi, size=(n, 3))
    if name == "rotvecs":
        return rng.normal(size=(n, 3))
    if name == "matrices":
        return gk.as_matrix(local_input("quats", n, seed + 1))
    if name == "values":
        return rng.uniform(-100.0, 100.0, size=n)
    raise KeyError(name)


def worker_input(name, n, seed):
    """The same kind of input as a Dask array of row chunks, made on the workers."""
    import dask.array as da
    rng = da.random.default_rng(seed)
    rows = (CHUNK_ROWS, -1)
    if name in ("quats", "others"):
        q = rng.normal(size=(n, 4), chunks=rows)
        return q / np.sqrt((q * q).sum(axis=1, keepdims=True))
    if name == "angles":
        return rng.uniform(-np.pi, np.pi, size=(n, 3), chunks=rows)
    if name == "rotvecs":
        return rng.normal(size=(n, 3), chunks=rows)
    if name == "matrices":
        q = worker_input("quats", n, seed + 1)
        return q.map_blocks(gk.as_matrix, dtype=np.float64, chunks=(q.chunks[0], (3,), (3,)), new_axis=2)
    if name == "values":
        return rng.uniform(-100.0, 100.0, size=n, chunks=CHUNK_ROWS)
    raise KeyError(name)


_names = itertools.count()


def mapped(case, arrays):
    """The function mapped over the row chunks of `arrays` (Dask arrays), as
    a new array of unique keys (so that no earlier result is reused)."""
    import dask.array as da
    fn, _, lead, trail, cols, dtype = CASES[case]
    first = arrays[0]
    kw = {}
    if cols is None:                       # one value per row
        kw["drop_axis"] = list(range(1, first.ndim))
        chunks = (first.chunks[0],)
    else:
        chunks = (first.chunks[0],) + tuple((c,) for c in cols)
        if first.ndim == 3:
            kw["drop_axis"] = 2
    meta = np.empty((0,) * len(chunks), dtype=dtype)
    return da.map_blocks(fn, *lead, *arrays, *trail, dtype=dtype, chunks=chunks, meta=meta,
                         name=f"bench-{case}-{next(_names)}", **kw)


def best_of(repeat, run):
    best = float("inf")
    for _ in range(repeat):
        gc.collect()
        t0 = time.perf_counter()
        out = run()
        best = min(best, time.perf_counter() - t0)
        del out
    return best


def measure(client, case, n, repeat):
    import dask.array as da
    from dask.distributed import wait
    fn, inputs, lead, trail, _, _ = CASES[case]

    local = [local_input(name, n, 100 + k) for k, name in enumerate(inputs)]
    one = best_of(repeat, lambda: fn(*lead, *local, *trail))
    local_chunks = [da.from_array(a, chunks=(CHUNK_ROWS,) + (-1,) * (a.ndim - 1)) for a in local]
    threads = best_of(repeat, lambda: mapped(case, local_chunks).persist(scheduler="threads", num_workers=2))
    del local, local_chunks

    far = client.persist([worker_input(name, n, 100 + k) for k, name in enumerate(inputs)])
    wait(far)

    def on_workers():
        out = client.persist(mapped(case, far))
        wait(out)
        return out
    two = best_of(repeat, on_workers)
    del far
    return {"case": case, "one": one, "two": two, "threads": threads}


def scheduling_time(client, n, repeat):
    """Dask's own cost of one graph over the same chunks: a map that takes
    the first row of each chunk, on inputs persisted on the workers."""
    import dask.array as da
    from dask.distributed import wait
    far = client.persist(worker_input("values", n, 1))
    wait(far)

    def run():
        out = client.persist(da.map_blocks(first_row, far, chunks=((1,) * far.numblocks[0],),
                                           name=f"bench-first-row-{next(_names)}"))
        wait(out)
        return out
    return best_of(repeat, run)


def first_row(block):
    return block[:1]


def table(rows, n):
    w = [f"| function (N = {n:.0e}) | one process | two worker processes | speedup | two threads | speedup |",
         "|---|---|---|---|---|---|"]
    for r in rows:
        w.append(f"| {r['case']} | {r['one'] * 1e3:.0f} ms | {r['two'] * 1e3:.0f} ms | **{r['one'] / r['two']:.2f}x** "
                 f"| {r['threads'] * 1e3:.0f} ms | {r['one'] / r['threads']:.2f}x |")
    return "\n".join(w)


def section(rows, n, meta, scheduling, load):
    text = [
        "## Every core: worker processes",
        "",
        "Measured by `python bench/bench_processes.py` (its own run; a full `run_all.py` run keeps this "
        f"section as it is): {meta}.  One process: the call on the whole array.  Two worker "
        "processes: a Dask `LocalCluster(n_workers=2, threads_per_worker=1)`, the inputs made on the "
        f"workers in chunks of {CHUNK_ROWS:,} rows and the results kept there, timed from the graph's "
        "submission to the last chunk done.  Two threads: the same chunked map on Dask's threaded "
        "scheduler in one process.  Best of three runs each.  Load average (1 min) at the start and "
        f"end of the run: {load[0]:.1f} and {load[1]:.1f} on {os.cpu_count()} cores (other work on the "
        "machine shares the cores with the two workers).",
        "",
        table(rows, n),
        "",
        f"Dask's own cost of one such graph (a map taking the first row of each chunk): "
        f"{scheduling * 1e3:.0f} ms.  The kernels hold the interpreter lock while they compute, by "
        "design, so threads of one process cannot run them at once; np.sin releases the lock.  "
        "Processes each have their own lock: on two otherwise idle cores two workers can at best "
        "halve the time, less Dask's cost per graph.",
        "",
    ]
    return "\n".join(text)


def main(argv=None):
    ap = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    ap.add_argument("--n", type=int, default=N, help="rows (default 1e7)")
    ap.add_argument("--only", default="", help="comma-separated case names")
    ap.add_argument("--repeat", type=int, default=3)
    ap.add_argument("--no-write", action="store_true", help="print only")
    args = ap.parse_args(argv)
    cases = [c.strip() for c in args.only.split(",") if c.strip()] or list(CASES)
    unknown = [c for c in cases if c not in CASES]
    if unknown:
        ap.error(f"unknown case(s): {', '.join(unknown)}")

    from dask.distributed import Client, LocalCluster
    import report

    t0 = time.perf_counter()
    load = [os.getloadavg()[0]]
    rows = []
    with LocalCluster(n_workers=2, threads_per_worker=1, processes=True, dashboard_address=None) as cluster, \
            Client(cluster) as client:
        scheduling = scheduling_time(client, args.n, args.repeat)
        print(f"Dask's cost of one graph over the chunks: {scheduling * 1e3:.1f} ms", flush=True)
        for case in cases:
            r = measure(client, case, args.n, args.repeat)
            rows.append(r)
            print(f"{case:14s} one {r['one'] * 1e3:8.1f} ms   two processes {r['two'] * 1e3:8.1f} ms "
                  f"({r['one'] / r['two']:.2f}x)   two threads {r['threads'] * 1e3:8.1f} ms "
                  f"({r['one'] / r['threads']:.2f}x)", flush=True)
    elapsed = time.perf_counter() - t0
    load.append(os.getloadavg()[0])
    print()
    print(table(rows, args.n))
    if not args.no_write and not args.only and args.n == N:
        meta = report.run_note(elapsed)
        report.splice_section(ROOT / "docs/benchmarks.md", SECTION, section(rows, args.n, meta, scheduling, load))
        print(f"\nupdated its section of docs/benchmarks.md ({elapsed:.0f} s)")
    return 0


if __name__ == "__main__":
    sys.exit(main())
