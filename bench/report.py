"""Turns the measurements of run_all.py into docs/benchmarks.md, the plot and
the printed summary."""
import datetime
import os
import platform
import subprocess

import numpy as np

from suite import PEER_ORDER, PEER_STATUS

FLOOR_TARGET = 1.3     # ours / floor at N = 1e6, kernel functions
EMPTY_TARGET = 3.0     # ours / np.empty at N = 1, functions without np.linalg
BIG_N = 1_000_000
PEER_SHORT = {"numpy-quaternion": "npquat", "rowan": "rowan", "roma": "roma",
              "transforms3d": "t3d", "NumPy formula": "np-formula"}
PEER_COLOURS = {"numpy-quaternion": "tab:blue", "rowan": "tab:green", "roma": "tab:red",
                "transforms3d": "tab:purple", "NumPy formula": "tab:olive"}


def fmt(t):
    if t is None:
        return "–"
    if t < 1e-6:
        return f"{t * 1e9:.0f} ns"
    if t < 1e-3:
        return f"{t * 1e6:.2f} µs"
    if t < 1:
        return f"{t * 1e3:.2f} ms"
    return f"{t:.2f} s"


def fmt_n(n):
    return f"{n:,}".replace(",", "_") if n >= 10_000 else str(n)


def mark(ok):
    return "✓" if ok else "✗"


# ---------------------------------------------------------------- summary

def summarise(cases, results, memory):
    mem = {m["name"]: m for m in memory}
    out = []
    for case, res in zip(cases, results):
        s = {"name": case.name, "group": case.group, "skipped": res["skipped"],
             "kernel": case.kernel, "linalg": case.linalg, "floor_kind": case.floor_kind,
             "limit": case.limit, "single_exempt": case.single_exempt}
        rows = res["sizes"]
        if rows:
            big = rows[-1]
            s["floor_n"] = big["n"]
            s["floor_ratio"] = big["ours"] / big["floor"]
            one = rows[0]
            s["empty_ratio"] = one["ours"] / one["empty"] if one["n"] == 1 else None
            worst = None
            for row in rows:
                for peer, t in row["peers"].items():
                    r = t / row["ours"]
                    if worst is None or r < worst[0]:
                        worst = (r, peer, row["n"])
            s["worst_peer"] = worst
            if res.get("scalar_floor"):
                s["scalar_floor_ratio"] = big["ours"] / res["scalar_floor"]
            # Per-rotation cost where the data sits in cache (the size below
            # the largest), against the floor's at the largest size.
            if len(rows) > 1 and rows[-2]["n"] >= 10_000 and big["n"] >= 100 * rows[-2]["n"]:
                s["cache_cost_ratio"] = (rows[-2]["ours"] / rows[-2]["n"]) / (big["floor"] / big["n"])
                s["cache_n"] = rows[-2]["n"]
            s["peer_floor"] = {}
            if worst:
                row = next(r for r in rows if r["n"] == worst[2])
                s["peer_floor"] = {"ours": row["ours"] / row["floor"],
                                   "peer": row["peers"][worst[1]] / row["floor"]}
        m = mem.get(case.name)
        if m and "increase" in m:
            s["mem_overhead"] = m["increase"] - m["result"]
            s["mem_result"] = m["result"]
            s["mem_n"] = m["n"]
        elif m:
            s["mem_skipped"] = m["skipped"]
        out.append(s)
    return out


def floor_ok(s):
    if s.get("floor_ratio") is None or not s["kernel"]:
        return None
    return s["floor_ratio"] <= FLOOR_TARGET


def empty_ok(s):
    if s.get("empty_ratio") is None or s["linalg"] or s["single_exempt"]:
        return None
    return s["empty_ratio"] <= EMPTY_TARGET


def peer_ok(s):
    if not s.get("worst_peer"):
        return None
    return s["worst_peer"][0] > 1.0


def mem_ok(s):
    if "mem_overhead" not in s:
        return None
    # A constant: less than one byte per rotation, while any temporary the
    # size of the input costs eight or more.
    return s["mem_overhead"] < s["mem_n"]


def text_summary(summary):
    lines = ["ours/floor: (against NumPy without SIMD, transcendental floors) and as measured",
             f"{'function':<24} {'ours/floor':>21} {'ours/empty@1':>13} "
             f"{'fastest peer/ours':>26} {'mem over result':>16}"]
    for s in summary:
        if s["skipped"]:
            lines.append(f"{s['name']:<24} skipped: {s['skipped']}")
            continue
        fl = f"{s['floor_ratio']:.2f}@{fmt_n(s['floor_n'])}"
        if s.get("scalar_floor_ratio") is not None:
            fl = f"({s['scalar_floor_ratio']:.2f}) " + fl
        em = f"{s['empty_ratio']:.2f}" if s.get("empty_ratio") is not None else "-"
        wp = s.get("worst_peer")
        wp = f"{wp[0]:.2f} {PEER_SHORT[wp[1]]}@{fmt_n(wp[2])}" if wp else "-"
        mo = (f"{s['mem_overhead'] / 2**20:+.1f} MiB" if "mem_overhead" in s else "-")
        flags = "".join(("" if ok is None else ("" if ok else f" !{tag}"))
                        for ok, tag in ((floor_ok(s), "floor"), (empty_ok(s), "N=1"),
                                        (peer_ok(s), "peer"), (mem_ok(s), "mem")))
        lines.append(f"{s['name']:<24} {fl:>21} {em:>13} {wp:>26} {mo:>16}{flags}")
    return "\n".join(lines)


def not_met(summary):
    """One line per target a function misses, with its measured ratio and
    the reason recorded with its case."""
    out = []
    for s in summary:
        if s["skipped"]:
            continue
        why = s["limit"] or "no reason recorded"
        if floor_ok(s) is False:
            extra = ""
            if s.get("scalar_floor_ratio") is not None:
                extra = (f" Against the same NumPy calls without SIMD: "
                         f"{s['scalar_floor_ratio']:.2f}.")
            elif s.get("cache_cost_ratio") is not None:
                extra = (f" At N = {fmt_n(s['cache_n'])}, with the data in cache, ours costs "
                         f"{s['cache_cost_ratio']:.2f} times the floor's time per rotation at "
                         f"N = {fmt_n(s['floor_n'])}: the arithmetic, not the memory traffic, "
                         "sets the pace.")
            out.append(f"**{s['name']}**, floor: ours ÷ floor = {s['floor_ratio']:.2f} at "
                       f"N = {fmt_n(s['floor_n'])}: {why}.{extra}")
        if empty_ok(s) is False:
            out.append(f"**{s['name']}**, N = 1: ours ÷ np.empty = {s['empty_ratio']:.2f}: "
                       f"{why}.")
        if peer_ok(s) is False:
            r, peer, n = s["worst_peer"]
            pf = s["peer_floor"]
            extra = (f" At that N, ours ÷ floor = {pf['ours']:.2f} and {peer} ÷ floor = "
                     f"{pf['peer']:.2f}." if pf else "")
            out.append(f"**{s['name']}**, peers: {peer} ÷ ours = {r:.2f} at N = {fmt_n(n)}: "
                       f"{why}.{extra}")
        if mem_ok(s) is False:
            out.append(f"**{s['name']}**, memory: {s['mem_overhead'] / 2**20:+.1f} MiB over the "
                       f"result at N = {s['mem_n']:.0e}: {why}.")
    return out


def simd_markdown(simd):
    """The section on NumPy's own float64 ufuncs: SIMD or scalar, as measured."""
    w = ["## NumPy's float64 ufuncs on this machine\n"]
    w.append(f"The transcendental floors are made of these calls, so what NumPy does with them here "
             f"is measured: each at N = {simd['n']:,} into a preallocated result, as NumPy runs it "
             f"here (compiled baseline {', '.join(simd['baseline'])}; dispatch targets "
             f"{', '.join(simd['dispatch'])}, of which this CPU runs "
             f"{', '.join(simd['features']) or 'none'}) and with every dispatch target off "
             "(`NPY_DISABLE_CPU_FEATURES`; in use then: "
             f"{', '.join(simd['features_off']) or 'none'}), each in {simd['rounds']} fresh processes "
             "taking turns, the best of them. A function whose time does not "
             "change is scalar code on this machine whatever the CPU offers; one at least 1.3x faster "
             "with dispatch on runs SIMD code.\n")
    w.append("| ufunc (float64) | ns per element | with dispatch off | NumPy runs |")
    w.append("|---|---|---|---|")
    for r in simd["rows"]:
        w.append(f"| np.{r['name']} | {r['on']:.2f} | {r['off']:.2f} | "
                 f"{'SIMD' if r['simd'] else 'scalar code'} |")
    w.append("")
    return w


# ---------------------------------------------------------------- environment

def _git(*args):
    try:
        return subprocess.run(["git", *args], capture_output=True, text=True,
                              cwd=os.path.dirname(__file__)).stdout.strip()
    except OSError:
        return ""


def environment(quick, elapsed, n_mem):
    cpu = platform.processor() or "?"
    try:
        with open("/proc/cpuinfo") as f:
            for line in f:
                if line.startswith("model name"):
                    cpu = line.split(":", 1)[1].strip()
                    break
    except OSError:
        pass
    commit = _git("rev-parse", "--short", "HEAD")
    if _git("status", "--porcelain", "--untracked-files=no"):
        commit += " (with uncommitted changes)"
    return {
        "quick": quick, "elapsed": elapsed, "n_mem": n_mem,
        "date": datetime.datetime.now(datetime.timezone.utc).strftime("%Y-%m-%d %H:%M UTC"),
        "commit": commit, "cpu": cpu, "cores": os.cpu_count(),
        "python": platform.python_version(), "numpy": np.__version__,
        "threads": ", ".join(f"{v}={os.environ.get(v, '')}" for v in
                             ("OPENBLAS_NUM_THREADS", "OMP_NUM_THREADS", "MKL_NUM_THREADS")),
    }


def run_note(elapsed):
    """When, on what and from which commit a standalone benchmark ran."""
    m = environment(False, elapsed, None)
    return (f"taken {m['date']}, commit {m['commit']}, {m['cpu']}, {m['cores']} cores, "
            f"Python {m['python']}, NumPy {m['numpy']}, {elapsed:.0f} s")


# ---------------------------------------------------------------- markdown
#
# The sections of suite_odd_buffers.py and suite_processes.py sit between
# markers, before "## Time per rotation": `run_all.py --odd-buffers` or
# `--processes` replaces one alone; a full run rewrites the page around them
# and then replaces both.

KEPT_BEFORE = "## Time per rotation"


def _markers(name):
    return f"<!-- section {name} -->", f"<!-- end section {name} -->"


def kept_sections(text):
    """The marked sections of a page, markers included, in page order."""
    out = []
    start = 0
    while True:
        i = text.find("<!-- section ", start)
        if i < 0:
            return out
        name = text[i + len("<!-- section "):text.index(" -->", i)]
        end = text.index(_markers(name)[1], i) + len(_markers(name)[1])
        out.append(text[i:end])
        start = end


def splice_section(path, name, body):
    """Puts `body` into the page as the marked section `name`: in place of
    the section's old text, or before KEPT_BEFORE when it has none."""
    begin, end = _markers(name)
    block = f"{begin}\n{body.rstrip()}\n{end}"
    text = path.read_text()
    if begin in text:
        i, j = text.index(begin), text.index(end) + len(end)
        text = text[:i] + block + text[j:]
    else:
        i = text.index(KEPT_BEFORE)
        text = text[:i] + block + "\n\n" + text[i:]
    path.write_text(text)


def write_markdown(path, cases, results, memory, summary, meta, accuracy=None, elementary=None,
                   simd=None):
    path.parent.mkdir(parents=True, exist_ok=True)
    w = []
    w.append("# Benchmarks\n")
    if meta["quick"]:
        w.append("> **Preliminary.** These numbers come from a `--quick` run (sizes up to "
                 "10 000, very short repeats, peak memory at N = 1e6) on a machine shared with "
                 "running compilers. They show that the benchmark works, not where the "
                 "functions stand; functions marked *skipped* were not implemented yet.\n")
    w.append("Every function of `vexilo.spatial.transform._gyrkern` measured side by side, in "
             "one run, with its floor, with `np.empty` of its result shape and with the "
             "independent libraries a user could pick instead. Ratios are the headline; "
             "absolute times stand beside them.\n")
    w.append("Run it with `python bench/run_all.py` (full run, some minutes; "
             "`--quick` for a smoke test well under a minute; `--odd-buffers` or `--processes` "
             "for one of those sections alone). It writes this page and "
             "`benchmarks.png`. Benchmark-only dependencies are listed in "
             "`bench/requirements.txt`; a peer that is not installed is skipped with a note.\n")

    w.append("## Setup\n")
    w.append("| | |\n|---|---|")
    w.append(f"| taken | {meta['date']}, commit {meta['commit']}, "
             f"{'quick' if meta['quick'] else 'full'} run of {meta['elapsed']:.0f} s |")
    w.append(f"| machine | {meta['cpu']}, {meta['cores']} cores |")
    w.append(f"| software | Python {meta['python']}, NumPy {meta['numpy']} |")
    if meta.get("load"):
        (a1, a5, a15), (b1, b5, b15) = meta["load"]
        busy = max(a1, b1) >= meta["cores"]
        w.append(f"| load average | at the start {a1:.2f} / {a5:.2f} / {a15:.2f}, at the end "
                 f"{b1:.2f} / {b5:.2f} / {b15:.2f} (1, 5, 15 min) on {meta['cores']} cores" +
                 (": other work kept more than the cores busy, so each call got a share of a "
                  "core and absolute times are several times an idle machine's; ours, the floor, "
                  "`np.empty` and the peers take turns (below), so their ratios share the same "
                  "load, but they are noisier than on an idle machine |" if busy else " |"))
    for p in PEER_ORDER:
        w.append(f"| {p} | {PEER_STATUS.get(p, 'not loaded')} |")
    w.append(f"| threads | one everywhere: {meta['threads']}, "
             "`torch.set_num_threads(1)`; our functions are single-threaded |")
    w.append("| timing | per size, our call, the floor, `np.empty` and the peers take turns "
             "(five turns; one in `--quick`), so that they share the same spells of background "
             "load; each keeps its best batch (a batch long enough to measure, best of 3 per "
             "turn); inputs and peer layouts (scalar-first copies, quaternion dtype, torch "
             "tensors sharing the NumPy data) prepared outside the timing |")
    w.append("")

    w.append("## Targets\n")
    w.append(f"- **floor**: at N = 1e6, ours ÷ floor ≤ {FLOOR_TARGET} for every kernel "
             "function (estimators excepted). The floor is a NumPy call that moves the same "
             "bytes (memory-bound functions: it reads the inputs and fills a new result of "
             "the same shape) or evaluates the same transcendental functions on the same "
             "number of elements, into preallocated buffers (compute-bound functions). "
             "Which of those NumPy runs as SIMD code on this machine is measured, not assumed "
             "(section *NumPy's float64 ufuncs on this machine*); our kernels use the module's own "
             "vectorised elementary functions (the same bits on every path and machine, see "
             "below). Each transcendental floor is also measured with NumPy's CPU dispatch "
             "turned off (`NPY_DISABLE_CPU_FEATURES`; shown in brackets).")
    w.append("- **peers**: peer ÷ ours > 1 at every N, for every peer that offers the "
             "operation (greater is better for us).")
    exempt = "; ".join(f"{c.name} ({c.single_exempt})" for c in cases if c.single_exempt)
    w.append(f"- **N = 1**: ours ÷ `np.empty(result shape)` ≤ {EMPTY_TARGET}, except for "
             "functions that need NumPy linear algebra (determinants, singular value or eigen "
             "decompositions): from_matrix, mean, align_vectors" +
             (f"; and {exempt}." if exempt else "."))
    w.append(f"- **memory**: at N = 1e7 the peak resident memory a call adds is its result "
             "plus a constant; the check allows less than one byte per rotation over the "
             "result, while any temporary the size of the input costs eight or more.\n")

    w.append("## Summary\n")
    big = "largest N" if meta["quick"] else "N = 1e6"
    w.append(f"| function | ours ÷ floor ({big}) | ours ÷ np.empty (N = 1) | "
             "fastest peer ÷ ours (smallest over N) | peak memory over result | floor |")
    w.append("|---|---|---|---|---|---|")
    for case, s in zip(cases, summary):
        floor = f"{case.floor_kind}: {case.floor_label}"
        if s["skipped"]:
            w.append(f"| {s['name']} | skipped: {s['skipped']} | | | | {floor} |")
            continue
        fo = floor_ok(s)
        fl = f"**{s['floor_ratio']:.2f}**"
        if meta["quick"] or s["floor_n"] != BIG_N:
            fl += f" at {fmt_n(s['floor_n'])}"
        fl += "" if fo is None else f" {mark(fo)}"
        if s.get("scalar_floor_ratio") is not None:
            fl += f" ({s['scalar_floor_ratio']:.2f} without SIMD)"
        if not s["kernel"]:
            fl += " (estimator)"
        eo = empty_ok(s)
        em = "–" if s.get("empty_ratio") is None else f"**{s['empty_ratio']:.2f}**"
        em += "" if eo is None else f" {mark(eo)}"
        if s["linalg"]:
            em += " (np.linalg)"
        elif s["single_exempt"]:
            em += " (exempt)"
        wp = s.get("worst_peer")
        if wp:
            pk = f"**{wp[0]:.2f}** {wp[1]} at N = {fmt_n(wp[2])} {mark(peer_ok(s))}"
        else:
            pk = "no peer offers it"
        if "mem_overhead" in s:
            mm = f"{s['mem_overhead'] / 2**20:+.1f} MiB {mark(mem_ok(s))}"
        elif "mem_skipped" in s:
            mm = "skipped"
        else:
            mm = "–"
        w.append(f"| {s['name']} | {fl} | {em} | {pk} | {mm} | {floor} |")
    w.append("")

    misses = not_met(summary)
    w.append("## Targets not met, and why\n")
    if misses:
        w.append("Each line gives the measured ratio and the reason it cannot be closed under "
                 "the module's rules (the same bits on every path: the module's own elementary "
                 "functions, correctly rounded divisions and square roots).\n")
        w.extend(f"- {m}" for m in misses)
    else:
        w.append("None: every target is met.")
    w.append("")

    if simd:
        w.extend(simd_markdown(simd))

    if memory:
        n_mem = meta["n_mem"]
        w.append(f"## Peak memory at N = {n_mem:.0e}\n".replace("e+0", "e"))
        w.append("Each function runs once in a fresh interpreter after a warm-up call at "
                 "N = 10; the high-water mark of resident memory is reset "
                 "(`/proc/self/clear_refs`) just before the call and read after it, so "
                 "allocations outside Python's allocator are counted too.\n")
        w.append("| function | peak increase | result | increase − result | result + constant |")
        w.append("|---|---|---|---|---|")
        for m in memory:
            if "increase" not in m:
                w.append(f"| {m['name']} | skipped: {m['skipped']} | | | |")
                continue
            over = m["increase"] - m["result"]
            ok = over < m["n"]
            note = "" if m["method"] == "VmHWM" else " (ru_maxrss: lower bound)"
            w.append(f"| {m['name']} | {m['increase'] / 2**20:.1f} MiB{note} | "
                     f"{m['result'] / 2**20:.1f} MiB | {over / 2**20:+.2f} MiB | {mark(ok)} |")
        w.append("")

    if accuracy:
        w.append("## Accuracy\n")
        w.append("Measured by `python bench/accuracy.py` (which prints this table on its own; "
                 "a few inputs per class in `--quick`).\n")
        w.append(accuracy)

    if elementary:
        w.append("## Elementary functions\n")
        w.append("The module's own sin, cos, atan2, hypot, exp and log (`kernels/vmath.h`), measured by "
                 "`python bench/bench_vmath.py`: nanoseconds per element at N = "
                 f"{elementary['n']:,} on each path and dispatched (`block`), beside NumPy's ufunc on the "
                 "same operands.\n")
        w.append(elementary["speed"] + "\n")
        if elementary["accuracy"]:
            w.append("Maximum error in ulp against mpmath at 150 bits, ours (dispatched) and NumPy's on "
                     "the same seeded sample (magnitudes across the whole double range, huge arguments "
                     "of sin and cos, points near multiples of pi/2, subnormals):\n")
            w.append(elementary["accuracy"] + "\n")

    if path.exists():
        w.extend(f"{block}\n" for block in kept_sections(path.read_text()))

    w.append("## Time per rotation\n")
    w.append("![time per rotation against N](benchmarks.png)\n")

    w.append("## Per function\n")
    w.append("Each table gives, per size N: our time; the floor and ours ÷ floor; "
             "`np.empty` of the result shape and, at N = 1, ours ÷ `np.empty`; and for each peer "
             "peer ÷ ours (above 1: we are faster) with the peer's time. transforms3d works "
             "one rotation at a time and is compared at N = 1 only.\n")
    for case, res in zip(cases, results):
        w.append(f"### {case.name}\n")
        w.append(f"`{case.call_label}`. Floor ({case.floor_kind}): {case.floor_label}.\n"
                 if case.call_label else "")
        if res["skipped"]:
            w.append(f"Skipped: {res['skipped']}.\n")
            continue
        peers = [p for p in PEER_ORDER if any(p in r["peers"] for r in res["sizes"])]
        notes = []
        for p in PEER_ORDER:
            if p in case.peers:
                if p in res["peer_errors"]:
                    notes.append(f"{p} failed: {res['peer_errors'][p]}")
                elif p not in peers:
                    notes.append(f"{p}: {PEER_STATUS.get(p, 'not loaded')}")
                elif p in case.peer_notes:
                    notes.append(f"{p}: {case.peer_notes[p]}")
        if not case.peers:
            notes.append("no peer offers this operation")
        if notes:
            w.append("Peers: " + "; ".join(notes) + ".\n")
        if res.get("scalar_floor"):
            big = res["sizes"][-1]
            w.append(f"Floor with NumPy's SIMD dispatch off at N = {fmt_n(big['n'])}: "
                     f"{fmt(res['scalar_floor'])}, ours ÷ that = "
                     f"**{big['ours'] / res['scalar_floor']:.2f}**.\n")
        head = "| N | ours | ours ÷ floor | floor | ours ÷ np.empty | np.empty |"
        sep = "|---|---|---|---|---|---|"
        for p in peers:
            head += f" {p} ÷ ours |"
            sep += "---|"
        w.append(head)
        w.append(sep)
        for row in res["sizes"]:
            er = f"**{row['ours'] / row['empty']:.2f}**" if row["n"] == 1 else "–"
            line = (f"| {fmt_n(row['n'])} | {fmt(row['ours'])} | "
                    f"**{row['ours'] / row['floor']:.2f}** | {fmt(row['floor'])} | "
                    f"{er} | {fmt(row['empty'])} |")
            for p in peers:
                t = row["peers"].get(p)
                line += (" – |" if t is None else
                         f" **{t / row['ours']:.2f}** ({fmt(t)}) |")
            w.append(line)
        w.append("")
    path.write_text("\n".join(w))


# ---------------------------------------------------------------- plot

def write_plot(path, cases, results, meta):
    """Time per rotation against N, one panel per function: ours, the floor
    and every peer as lines; np.empty of the result shape as one marker at
    N = 1 (its per-rotation cost falls as 1/N and would only stretch the
    axis).  Sized to read at page width: three panels a row, labels of 11 pt
    or more at 80 dpi."""
    import matplotlib
    matplotlib.use("Agg")
    import matplotlib.pyplot as plt

    cols = 3
    rows = -(-len(cases) // cols)
    fig, axes = plt.subplots(rows, cols, figsize=(4.4 * cols, 3.3 * rows))
    handles = {}
    for ax, case, res in zip(axes.flat, cases, results):
        ax.set_title(case.name, fontsize=14)
        if res["skipped"]:
            why = ("not implemented yet" if res["skipped"].startswith("not implemented")
                   else "not measured")
            ax.text(0.5, 0.5, why, ha="center", va="center", fontsize=12, color="0.4",
                    transform=ax.transAxes)
            ax.set_xticks([])
            ax.set_yticks([])
            continue
        ax.set_xscale("log")
        ax.set_yscale("log")
        ax.tick_params(labelsize=11)
        ax.grid(True, which="major", alpha=0.3)
        sizes = res["sizes"]
        ns = np.array([r["n"] for r in sizes], dtype=float)

        def line(key, x, y, **kw):
            (h,) = ax.plot(x, y, **kw)
            handles.setdefault(key, h)

        for p in PEER_ORDER:
            pts = [(r["n"], r["peers"][p] / r["n"]) for r in sizes if p in r["peers"]]
            if pts:
                x, y = zip(*pts)
                line(p, x, y, color=PEER_COLOURS[p], marker="s", ms=6, lw=1.6)
        line("floor", ns, [r["floor"] / r["n"] for r in sizes], color="0.4", ls="--", lw=1.8,
             marker="v", ms=5)
        line("ours", ns, [r["ours"] / r["n"] for r in sizes], color="black", lw=2.6,
             marker="o", ms=6)
        one = [r for r in sizes if r["n"] == 1]
        if one:
            line("np.empty", [1], [one[0]["empty"]], ls="none", marker="x", ms=10, mew=2.2,
                 color="tab:orange")
        ax.set_xlabel(f"N ({case.unit}s)", fontsize=11)
    for ax in list(axes.flat)[len(cases):]:
        ax.axis("off")
    title = "Time per rotation (s) against N, log-log"
    if meta["quick"]:
        title += " - PRELIMINARY quick run"
    fig.suptitle(title, fontsize=16, y=0.998)
    order = ["ours", "floor", "np.empty"] + list(PEER_ORDER)
    labels = {"np.empty": "np.empty of the result (N = 1)"}
    fig.legend([handles[k] for k in order if k in handles],
               [labels.get(k, k) for k in order if k in handles], loc="upper center",
               ncol=4, fontsize=13, bbox_to_anchor=(0.5, 0.99), frameon=False)
    fig.tight_layout(rect=(0, 0, 1, 0.965))
    fig.savefig(path, dpi=80)
    plt.close(fig)
