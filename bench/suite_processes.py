"""Section "every core": the compute-bound functions at N = 1e7 in one
process, on a Dask LocalCluster of two worker processes, and on two threads
of one process, beside NumPy's np.sin measured the same three ways.

    python bench/run_all.py --processes              # measure, print, update its section of docs/benchmarks.md
    python bench/run_all.py --processes --no-write   # print only
    python bench/run_all.py --processes --processes-n 1000000 --only as_rotvec,magnitude

A full run of run_all.py runs it too (after the other sections).

- one process: the call on the whole array in this process (inputs made
  here, outside the timing), best of `REPEAT` calls.
- two processes: a LocalCluster of two worker processes with one thread
  each (one per core here).  The inputs are made on the workers as Dask
  arrays of one row chunk per worker and persisted there before the timing
  (chunk i on worker i); a timed run calls the function on each chunk and
  keeps the results on the workers (nothing travels back to the client but
  the keys), so it measures the computation plus Dask's scheduling, as a
  user's graph would pay it.
- two threads: the same per-chunk calls on Dask's threaded scheduler with
  two threads, over the inputs held in this process.

With the interpreter lock (every build but a free-threaded one) the kernels
hold it while they compute, so two threads of one process take turns on
them; np.sin releases it, and shows what two threads give a function that
does.  Speedups are one process's time over
the two processes' (or threads') time; the ceiling on this machine is 2.
"""
import gc
import itertools
import os
import time

import numpy as np

from vexilo.spatial.transform import _gyrkern as gk

N = 10_000_000
WORKERS = 2
# Timings on a shared 2-core machine vary by a third from run to run: the
# best of five of each kind.
REPEAT = 5
SECTION = "processes"

# name: (function, inputs, leading arguments, trailing arguments)
CASES = {
    "from_euler": (gk.from_euler, ("angles",), ("xyz",), ()),
    "as_euler": (gk.as_euler, ("quats",), (), ("xyz",)),
    "from_rotvec": (gk.from_rotvec, ("rotvecs",), (), ()),
    "as_rotvec": (gk.as_rotvec, ("quats",), (), ()),
    "pow": (gk.pow, ("quats",), (), (0.37,)),
    "magnitude": (gk.magnitude, ("quats",), (), ()),
    "approx_equal": (gk.approx_equal, ("quats", "others"), (), ()),
    "from_matrix": (gk.from_matrix, ("matrices",), (), ()),
    "np.sin": (np.sin, ("values",), (), ()),
    # np.sin on a quarter of the values: a call about as long as magnitude's
    # and approx_equal's, so Dask's cost per graph weighs as much on it.
    "np.sin (N / 4)": (np.sin, ("values / 4",), (), ()),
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
    if name == "values / 4":
        return local_input("values", n // 4, seed)
    raise KeyError(name)


def worker_inputs(names, n):
    """The inputs `names` as Dask arrays of row chunks, made on the workers.
    A second operand is made from the first chunk by chunk (two signs
    flipped), so that the chunks one call takes sit on one worker:
    a chunk sent from another worker arrives at an arbitrary byte offset,
    and the kernels then read a copy of it."""
    arrays = []
    for k, name in enumerate(names):
        if name == "others":
            arrays.append(arrays[0] * np.array([1.0, -1.0, 1.0, -1.0]))
        else:
            arrays.append(worker_input(name, n, 100 + k))
    return arrays


def worker_input(name, n, seed):
    """The same kind of input as a Dask array of row chunks, made on the workers."""
    import dask.array as da
    rng = da.random.default_rng(seed)
    rows = (chunk_rows(n), -1)
    if name == "quats":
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
        return rng.uniform(-100.0, 100.0, size=n, chunks=chunk_rows(n))
    if name == "values / 4":
        return worker_input("values", n // 4, seed)
    raise KeyError(name)


_names = itertools.count()


def mapped(case, chunks):
    """The function called on each chunk (a tuple of its inputs' row chunks,
    Dask delayed objects): one delayed call per chunk, under new keys (so
    that no earlier result is reused).  Each call takes its chunks as they
    are: map_blocks with drop_axis would first concatenate every block along
    the dropped axis, which copies the whole input even where that axis is
    one chunk (see docs/dask.md); the results stay chunks, with no
    concatenation tasks to schedule."""
    import dask
    fn, _, lead, trail = CASES[case]
    return [dask.delayed(fn, pure=False)(*lead, *blocks, *trail, dask_key_name=f"bench-{case}-{next(_names)}")
            for blocks in chunks]


def row_chunks(arrays):
    """The chunks of `arrays` (Dask arrays split along rows alike), as one
    tuple of delayed blocks per row chunk."""
    return list(zip(*(a.to_delayed().ravel() for a in arrays)))


def persisted_on_workers(client, arrays):
    """The row chunks of `arrays`, made and kept on the workers: chunk i of
    every array on worker i (mod their number), so each worker holds as
    many chunks as the others and the chunks of one call sit together."""
    from dask.distributed import wait
    workers = sorted(client.scheduler_info()["workers"])
    chunks = [tuple(client.persist(list(blocks), workers=[workers[i % len(workers)]]))
              for i, blocks in enumerate(row_chunks(arrays))]
    wait([block for blocks in chunks for block in blocks])
    return chunks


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
    import dask
    import dask.array as da
    from dask.distributed import wait
    fn, inputs, lead, trail = CASES[case]

    local = [local_input(name, n, 100 + k) for k, name in enumerate(inputs)]
    one = best_of(repeat, lambda: fn(*lead, *local, *trail))
    local_chunks = row_chunks([da.from_array(a, chunks=(chunk_rows(n),) + (-1,) * (a.ndim - 1)) for a in local])
    threads = best_of(repeat, lambda: dask.compute(*mapped(case, local_chunks), scheduler="threads",
                                                   num_workers=WORKERS))
    del local, local_chunks

    far = persisted_on_workers(client, worker_inputs(inputs, n))

    def on_workers():
        out = client.compute(mapped(case, far))
        wait(out)
        return out
    two = best_of(repeat, on_workers)
    del far
    return {"case": case, "one": one, "two": two, "threads": threads}


def scheduling_time(client, n, repeat):
    """Dask's own cost of one graph over the same chunks: a call per chunk
    that takes its first row, on inputs persisted on the workers."""
    import dask
    from dask.distributed import wait
    far = persisted_on_workers(client, [worker_input("values", n, 1)])

    def run():
        out = client.compute([dask.delayed(first_row, pure=False)(block, dask_key_name=f"bench-first-row-{next(_names)}")
                              for (block,) in far])
        wait(out)
        return out
    return best_of(repeat, run)


def first_row(block):
    return block[:1]


def chunk_rows(n):
    """One chunk per worker: Dask's cost grows with the number of tasks, and
    a chunk of 5M rows (160 MB of quaternions) is within the sizes Dask
    advises."""
    return -(-n // WORKERS)


def bound(one, scheduling):
    """The most two workers can give a call of `one` seconds: each does half
    of it, and the graph costs Dask `scheduling` seconds besides."""
    return one / (one / WORKERS + scheduling)


def table(rows, n, scheduling):
    w = [f"| function (N = {n:.0e}) | one process | two worker processes | speedup | bound | two threads | speedup |",
         "|---|---|---|---|---|---|---|"]
    for r in rows:
        w.append(f"| {r['case']} | {r['one'] * 1e3:.0f} ms | {r['two'] * 1e3:.0f} ms | **{r['one'] / r['two']:.2f}x** "
                 f"| {bound(r['one'], scheduling):.2f}x | {r['threads'] * 1e3:.0f} ms | {r['one'] / r['threads']:.2f}x |")
    return "\n".join(w)


def first_touch_cost(rows, chunks=8):
    """Milliseconds per MB to write memory the process has not used yet, as a
    kept result chunk is (new arrays of `rows` float64, all kept), and to
    write memory it has just freed (the same array made again)."""
    def filled():
        t0 = time.perf_counter()
        a = np.empty(rows)
        a.fill(1.0)
        return time.perf_counter() - t0, a

    kept = [filled() for _ in range(chunks)]
    fresh = [t for t, _ in kept]
    del kept
    again = [filled()[0] for _ in range(chunks)]
    mb = rows * 8 / 1e6
    return float(np.median(fresh)) * 1e3 / mb, float(np.median(again)) * 1e3 / mb


def section(rows, n, meta, scheduling, load, touch, repeat):
    text = [
        "## Every core: worker processes",
        "",
        "Measured by `python bench/run_all.py --processes` (this section alone; a full run of "
        f"`run_all.py` measures it too): {meta}.  One process: the call on the whole array.  Two worker "
        "processes: a Dask `LocalCluster(n_workers=2, threads_per_worker=1)`, the inputs made on the "
        f"workers in one chunk of {chunk_rows(n):,} rows per worker (chunk i of every input on worker i, "
        "approx_equal's second operand made from the first), the function called on each chunk as it is (no "
        "`drop_axis` concatenation, see docs/dask.md) and the results kept there as chunks, timed from the "
        "graph's submission to the last chunk done.  Two threads: the same per-chunk calls on Dask's threaded "
        f"scheduler in one process.  Best of {repeat} runs each.  Load average (1 min) at the start and "
        f"end of the run: {load[0]:.1f} and {load[1]:.1f} on {os.cpu_count()} cores (other work on the "
        "machine shares the cores with the two workers).",
        "",
        table(rows, n, scheduling),
        "",
        f"Dask's own cost of one such graph (a call per chunk taking its first row): "
        f"{scheduling * 1e3:.0f} ms.  The kernels hold the interpreter lock while they compute "
        "(on an interpreter with one), so threads of one process cannot run them at once; np.sin "
        "releases the lock.  "
        "Processes each have their own lock: on two otherwise idle cores two workers can at best "
        "halve the time, and the graph's cost comes on top.  The column *bound* is that best case, "
        "one process's time over half of it plus Dask's cost per graph: the shorter a call, the larger "
        "the share of that fixed cost (magnitude and approx_equal take about 10 ns a row, np.sin three "
        "times as long).  np.sin (N / 4) is np.sin on a quarter of the values, a call about as long as "
        "magnitude's and approx_equal's: NumPy's reference for what two workers give a call that short.  "
        "Besides, the client and Dask's scheduler run on the same two cores as the workers.",
        "",
        f"Each kept result is memory its worker has not used before.  Writing such memory cost "
        f"{touch[0]:.2f} ms per MB on this machine during the run, against {touch[1]:.2f} ms per MB for "
        "memory just freed (median of eight chunks each); one process pays the same for each new result "
        "(NumPy maps arrays this large afresh at every call).",
        "",
    ]
    if max(load) >= 1.0:
        text[-1:-1] = [
            "",
            f"The load average reached {max(load):.1f} on {os.cpu_count()} cores during this run: other "
            "work took a share of the cores the two workers needed, so these speedups understate what "
            "two idle cores give (np.sin, measured the same way, shows how much)."]
    return "\n".join(text)


def run(n=N, only=(), repeat=REPEAT, note=None):
    """Measure the cases (all, or those in `only`) and return the section's
    markdown, or None when `only` or a smaller `n` makes it a partial run
    that must not replace the page's section."""
    unknown = [c for c in only if c not in CASES]
    if unknown:
        raise SystemExit(f"--processes: unknown case(s): {', '.join(unknown)}; "
                         f"the cases are {', '.join(CASES)}")
    cases = list(only) or list(CASES)
    from dask.distributed import Client, LocalCluster

    t0 = time.perf_counter()
    load = [os.getloadavg()[0]]
    rows = []
    with LocalCluster(n_workers=WORKERS, threads_per_worker=1, processes=True, dashboard_address=None) as cluster, \
            Client(cluster) as client:
        scheduling = scheduling_time(client, n, repeat)
        touch = first_touch_cost(chunk_rows(n))
        print(f"first write to memory: {touch[0]:.2f} ms/MB new, {touch[1]:.2f} ms/MB just freed", flush=True)
        print(f"Dask's cost of one graph over the chunks: {scheduling * 1e3:.1f} ms", flush=True)
        for case in cases:
            r = measure(client, case, n, repeat)
            rows.append(r)
            print(f"{case:14s} one {r['one'] * 1e3:8.1f} ms   two processes {r['two'] * 1e3:8.1f} ms "
                  f"({r['one'] / r['two']:.2f}x, bound {bound(r['one'], scheduling):.2f}x)   two threads {r['threads'] * 1e3:8.1f} ms "
                  f"({r['one'] / r['threads']:.2f}x)", flush=True)
    elapsed = time.perf_counter() - t0
    load.append(os.getloadavg()[0])
    print()
    print(table(rows, n, scheduling))
    if only or n != N:
        return None
    return section(rows, n, note(elapsed), scheduling, load, touch, repeat)
