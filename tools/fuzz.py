#!/usr/bin/env python3
"""Fuzz harness for the functions of vexilo.spatial.transform._gyrkern.

    python tools/fuzz.py [SECONDS] [--only NAME,NAME] [--seed N]
    tools/sanitize python tools/fuzz.py 60        # under ASan + UBSan
    python tools/fuzz.py --replay NAME SEED        # re-run one batch, printing every call

Every function is called with generated arguments: arrays of every dtype
with 0 to 4 dimensions and 0 to 6 columns, positive, negative and zero
strides, read-only, unaligned and non-contiguous buffers, memoryviews,
ctypes arrays and the module's own view objects, None, lists, scalars,
strings and str subclasses, objects whose __bool__/__len__/__index__/
__float__/__eq__ raise, NaN and infinities; some calls run with module-level
names rebound (restored afterwards), with warnings turned into errors or with
NumPy floating-point errors raised.  Hostile callers as well: objects whose
shape, length or shape arithmetic lie, hooks that reshape an argument array
in the middle of the call, namespace keys whose comparison runs such code or
raises (every look-up of a module name then calls it), builtins min/max and
NumPy functions replaced by ones that change each other or return arrays of
the wrong shape or dtype (all restored afterwards).

Any exception a call raises is fine.  Failures are: the process dying (a
crash, an abort, a sanitizer report), a SystemError (a C-API contract broken
inside the module), an input array changed by a function other than setitem,
and the module namespace left changed.  The time budget is spread evenly
over the functions, which are visited round-robin in short slices.

The calls run in a worker process; the parent restarts it after a crash (the
crashing function is left out from then on) and prints the calls per
function and a closing line `fuzz: F functions, N calls, C crashes`.  It exits
non-zero on any crash or fault, or when a function was never reached.

The hostile objects and surroundings are in fuzz_hostile, the generators of
arrays and parameter values in fuzz_values; both are imported by the worker.
"""
import argparse
import math
import os
import signal
import random as pyrandom
import subprocess
import sys
import time

# Generator of each parameter, by parameter name; flags (parameters with a
# bool default) need no entry.  The functions themselves, their parameters
# and defaults are read from the module (module_functions).
KIND_OF_PARAMETER = {
    "p": "quat", "q": "quat", "quat": "quat", "other": "quat",
    "rotvec": "vec3", "mrp": "vec3", "vectors": "vec3", "a": "vec3", "b": "vec3",
    "matrix": "matrix", "seq": "seq", "angles": "angles", "axes": "axes", "order": "order",
    "num": "num", "rng": "rng", "shape": "shape", "atol": "atol", "weights": "weights",
    "axis": "axis", "left": "group", "right": "group", "value": "value", "indexer": "indexer",
    "n": "exponent",
}


def module_functions(module):
    """{name: kinds of its parameters, in order} for every function the module
    binds (its own function objects, or wrappers of one), in binding order."""
    import inspect

    functions = {}
    for name, value in vars(module).items():
        if type(inspect.unwrap(value)).__module__ != module.__name__:
            continue
        kinds = []
        for param in inspect.signature(value).parameters.values():
            if isinstance(param.default, bool):
                kinds.append("flag")
            elif param.name in KIND_OF_PARAMETER:
                kinds.append(KIND_OF_PARAMETER[param.name])
            else:
                raise SystemExit(f"fuzz: no generator for parameter {param.name!r} of {name}")
        functions[name] = kinds
    return functions


OTHER_NAMES = ["re", "warnings", "np", "check_random_state", "_transition_to_rng"]
BATCH = 10              # hypothesis examples per batch (one seed each)
CALLS_PER_EXAMPLE = 10  # calls generated from the seed of one example
SLICE = 2.0         # seconds per function per round
HANG = 30.0             # seconds without a finished batch before the worker is killed


# ---------------------------------------------------------------------------
# Worker: generation and calls

def worker_main(args):
    import warnings

    import numpy as np
    from hypothesis import HealthCheck, Phase, Verbosity, given, seed, settings
    from hypothesis import strategies as st

    from vexilo.spatial.transform import _gyrkern as gk

    from fuzz_hostile import HOSTILE, NP_PATCHABLE, NP_REPLACEMENTS, Reshaper, Shim, StrSub, boom, enter_tamper
    from fuzz_values import param

    FUNCTIONS = module_functions(gk)
    out = sys.stdout

    def emit(line):
        out.write(line + "\n")
        out.flush()

    emit(f"module {gk.__file__}")

    def pick(r, pool):
        # By index: many pool members are unhashable or compare oddly.
        return pool[r.randint((0, len(pool) - 1))]

    ORIG = {n: getattr(gk, n) for n in list(FUNCTIONS) + OTHER_NAMES}
    REBINDABLE = list(FUNCTIONS) + OTHER_NAMES

    def replacements(r):
        k = r.randint(0, 9)
        if k == 0:
            return boom
        if k == 1:
            return lambda *a, **kw: None
        if k == 2:
            return lambda *a, **kw: "not an array"
        if k == 3:
            return lambda *a, **kw: np.zeros((2, 2))
        if k == 4:
            return lambda *a, **kw: np.zeros((0, 4))
        if k == 5:
            return 42
        if k == 6:
            return Shim()
        if k == 7:
            return lambda *a, **kw: [[0.0, 0.0, 0.0, 1.0]]
        if k == 8:  # cross-wired: another of the module's own functions
            return ORIG[r.choice([n for n in FUNCTIONS if n != "setitem"])]
        return "DELETE"

    import inspect

    def signature_of(name):
        f = getattr(gk, name)
        sig = inspect.signature(f)
        params = list(sig.parameters.values())
        npos = sum(p.kind == p.POSITIONAL_OR_KEYWORD for p in params)
        nreq = sum(p.default is p.empty for p in params)
        return [p.name for p in params], npos, nreq

    SIGS = {n: signature_of(n) for n in FUNCTIONS}

    def make_call(r, data, name):
        kinds = FUNCTIONS[name]
        names, npos, nreq = SIGS[name]
        rows = r.choice([0, 1, 1, 2, 3, 4, 6])
        naxes = r.choice([1, 2, 3, 3, 3]) if name in ("from_euler", "from_davenport") else 3
        nargs = r.randint(nreq, len(kinds))
        values = [param(r, kinds[i], rows, naxes, data.draw) for i in range(nargs)]
        npos_used = r.randint(0, min(nargs, npos))
        args = values[:npos_used]
        kwargs = {names[i]: values[i] for i in range(npos_used, nargs)}
        odd = r.randint(0, 29)
        if odd == 0:
            args.append(r.choice(HOSTILE))         # too many / misplaced
        elif odd == 1 and args:
            args.pop(0)                                          # too few
        elif odd == 2:
            kwargs["bogus"] = 1                                  # unknown keyword
        elif odd == 3 and args:
            kwargs[names[0]] = args[0]                           # given twice
        elif odd == 4 and kwargs:
            k = r.choice(sorted(kwargs))
            kwargs[StrSub(k)] = kwargs.pop(k)                    # keyword name of a str subclass
        elif odd == 5 and name == "random":
            kwargs["random_state"] = r.choice([None, 1, "x"])
        if r.randint(0, 9) == 0:
            # A hook that reshapes one of the call's arrays while it runs.
            targets = [v for v in list(args) + list(kwargs.values())
                       if type(v) is np.ndarray and v.dtype != object]
            slots = [i for i, k in enumerate(kinds[:nargs]) if k in ("flag", "exponent", "atol", "axis", "num")]
            if targets and slots:
                i = r.choice(slots)
                hook = Reshaper(r.choice(targets), r.choice([0, 1, -1, 2, 0.5]))
                if i < len(args):
                    args[i] = hook
                else:
                    kwargs[names[i]] = hook
        return args, kwargs

    def describe_value(v):
        if isinstance(v, np.ndarray):
            base = v.base is not None
            return (f"ndarray(shape={v.shape}, dtype={v.dtype}, strides={v.strides}, "
                    f"writeable={v.flags.writeable}, aligned={v.flags.aligned}, view={base}, "
                    f"type={type(v).__name__}, data={np.array2string(np.asarray(v), threshold=60)!s})")
        try:
            r = repr(v)
        except Exception as e:
            r = f"<repr raised {type(e).__name__}>"
        return f"{type(v).__name__}:{r[:300]}"

    def describe(name, args, kwargs, rebinds, mode):
        parts = [describe_value(a) for a in args]
        parts += [f"{k!s}={describe_value(v)}" for k, v in kwargs.items()]
        return f"{name}({', '.join(parts)})  rebound={rebinds} mode={mode}"

    def snapshot(values):
        snaps = []
        for v in values:
            if isinstance(v, np.ndarray) and v.dtype != object:
                snaps.append((v, np.array(v, copy=True, subok=False).tobytes()))
        return snaps

    ns_before = dict(vars(gk))
    stats = {}

    # --- hostile surroundings of a call ------------------------------------
    def draw_tamper(r, data, name):
        t = data.draw(st.integers(0, 9))
        if t == 0:
            return ("key", r.choice(list(FUNCTIONS) + OTHER_NAMES), r.choice(["raise", "poke", "nothing"]))
        if t == 1 and name == "mean":
            return ("builtins", r.choice(["delete", "replace"]))
        if t == 2:
            return ("numpy", r.choice(NP_PATCHABLE), r.randint(0, len(NP_REPLACEMENTS) - 1))
        return None

    def run_batch(name, batch_seed, deadline, verbose):
        f = getattr(gk, name)
        st_ = stats.setdefault(name, [0, 0, 0, 0])  # calls, returned, raised, not implemented

        def one_call(args, kwargs, rebinds, mode, tamper):
            mode = f"{mode} tamper={tamper}"
            desc = None
            if verbose:
                desc = describe(name, args, kwargs, {k: describe_value(v) for k, v in rebinds.items()}, mode)
                sys.stderr.write("call " + desc + "\n")
                sys.stderr.flush()
            snaps = snapshot(list(args) + list(kwargs.values())) if name != "setitem" else []
            fault = None
            try:
                for n, v in rebinds.items():
                    if isinstance(v, str) and v == "DELETE":
                        delattr(gk, n)
                    else:
                        setattr(gk, n, v)
                base_mode = mode.split()[0]
                with warnings.catch_warnings(record=(base_mode == "record")):
                    warnings.simplefilter("always" if base_mode == "record" else
                                          base_mode if base_mode == "error" else "ignore")
                    with np.errstate(all="raise" if base_mode == "fp-raise" else "ignore"):
                        st_[0] += 1
                        try:
                            undo = enter_tamper(tamper, args, kwargs)
                            try:
                                result = f(*args, **kwargs)
                            finally:
                                undo()
                            st_[1] += 1
                            del result
                        except NotImplementedError:
                            st_[3] += 1
                        except SystemError as e:
                            fault = f"SystemError: {e}"
                        except Exception:
                            st_[2] += 1
            finally:
                for n in rebinds:
                    setattr(gk, n, ns_before[n])
            for arr, before in snaps:
                if np.array(arr, copy=True, subok=False).tobytes() != before:
                    fault = fault or "an input array was modified"
            if dict(vars(gk)) != ns_before:
                fault = fault or "module namespace changed"
                vars(gk).clear()
                vars(gk).update(ns_before)
            if fault:
                d = desc or describe(name, args, kwargs, {k: describe_value(v) for k, v in rebinds.items()}, mode)
                emit(f"fault {name} {fault} :: {d}")

        @seed(batch_seed)
        @settings(max_examples=BATCH, deadline=None, database=None, phases=[Phase.generate],
                  suppress_health_check=list(HealthCheck), verbosity=Verbosity.quiet,
                  report_multiple_bugs=False)
        @given(st.data())
        def body(data):
            # No early return at the deadline: hypothesis wants every example
            # to draw the same way on a replay; batches are short instead.
            r = pyrandom.Random(data.draw(st.integers(0, 2**64 - 1)))
            rebinds = {}
            if data.draw(st.integers(0, 6)) == 0:
                for n in data.draw(st.lists(st.sampled_from(REBINDABLE), min_size=1, max_size=3, unique=True)):
                    rebinds[n] = replacements(r)
            mode = data.draw(st.sampled_from(["ignore", "ignore", "error", "record", "fp-raise"]))
            tamper = draw_tamper(r, data, name)
            for _ in range(CALLS_PER_EXAMPLE):
                args, kwargs = make_call(r, data, name)
                one_call(args, kwargs, rebinds, mode, tamper)

        body()

    if args.replay:
        name, s = args.replay
        run_batch(name, int(s), math.inf, verbose=True)
        c = stats[name]
        emit(f"replayed {name} seed {s}: {c[0]} calls")
        return 0

    names = args.only.split(",") if args.only else list(FUNCTIONS)
    master = pyrandom.Random(args.seed)
    remaining = max(0.0, args.until - time.time())
    share = remaining / len(names)
    left = {n: share for n in names}
    while any(v > 0.01 for v in left.values()):
        for name in names:
            if left[name] <= 0.01:
                continue
            dur = min(SLICE, left[name])
            t0 = time.monotonic()
            deadline = t0 + dur
            while time.monotonic() < deadline:
                s = master.getrandbits(32)
                emit(f"batch {name} {s}")
                before = stats.get(name, [0] * 4)[:]
                run_batch(name, s, deadline, verbose=False)
                c = stats[name]
                emit(f"done {name} {c[0] - before[0]} {c[1] - before[1]} {c[2] - before[2]} {c[3] - before[3]}")
            left[name] -= time.monotonic() - t0
    emit("finished")
    return 0


# ---------------------------------------------------------------------------
# Parent: runs the worker, survives its crashes, reports

def parent_main(args):
    from vexilo.spatial.transform import _gyrkern

    FUNCTIONS = module_functions(_gyrkern)
    budget = float(args.seconds)
    start = time.time()
    until = start + budget
    names = args.only.split(",") if args.only else list(FUNCTIONS)
    unknown = [n for n in names if n not in FUNCTIONS]
    if unknown:
        sys.exit(f"unknown function(s): {', '.join(unknown)}")
    counts = {n: [0, 0, 0, 0] for n in names}
    crashes, faults = [], []
    errors = 0
    excluded = set()
    started = set()  # functions with at least one batch begun
    env = dict(os.environ)
    # Under AddressSanitizer: an absurd allocation must fail with MemoryError
    # rather than abort, and no single block may exceed 4 GiB.
    env["ASAN_OPTIONS"] = ":".join(filter(None, [env.get("ASAN_OPTIONS", ""), "allocator_may_return_null=1",
                                                 "max_allocation_size_mb=4096"]))
    env["PYTHONFAULTHANDLER"] = "1"
    seed_ = args.seed
    module_file = None
    while True:
        active = [n for n in names if n not in excluded]
        if not active or (time.time() > until - 1 and all(n in started for n in active)):
            break
        # After a crash or a hang, functions not reached yet still get a turn.
        unreached = [n for n in active if n not in started]
        until = max(until, time.time() + 5 + 1.0 * len(unreached)) if crashes else until
        cmd = [sys.executable, os.path.abspath(__file__), "--worker", "--until", repr(until), "--seed", str(seed_),
               "--only", ",".join(active)]
        errpath = os.path.join(os.environ.get("TMPDIR", "/tmp"), f"fuzz-worker-{os.getpid()}.err")
        with open(errpath, "w+b") as err:
            proc = subprocess.Popen(cmd, stdout=subprocess.PIPE, stderr=err, env=env, text=True, bufsize=1)
            current = None
            last_line = time.monotonic()
            finished = False
            import selectors
            sel = selectors.DefaultSelector()
            sel.register(proc.stdout, selectors.EVENT_READ)
            hung = False
            while True:
                if not sel.select(timeout=5.0):
                    if time.monotonic() - last_line > HANG and not hung:
                        # SIGABRT first: the fault handler prints where it hangs.
                        proc.send_signal(signal.SIGABRT)
                        hung = True
                        try:
                            proc.wait(10)
                        except subprocess.TimeoutExpired:
                            proc.kill()
                    if proc.poll() is not None:
                        break
                    continue
                line = proc.stdout.readline()
                if not line:
                    break
                last_line = time.monotonic()
                parts = line.rstrip("\n").split(" ", 2)
                if parts[0] == "module":
                    module_file = parts[1]
                elif parts[0] == "batch":
                    current = (parts[1], parts[2])
                    started.add(parts[1])
                elif parts[0] == "done":
                    n, rest = parts[1], parts[2].split()
                    for i in range(4):
                        counts[n][i] += int(rest[i])
                    current = None
                elif parts[0] == "fault":
                    faults.append(line.rstrip("\n"))
                    print(line.rstrip("\n")[:3000], flush=True)
                elif parts[0] == "finished":
                    finished = True
            rc = proc.wait()
            sel.close()
            if finished and rc == 0:
                break
            err.seek(0)
            tail = err.read()[-6000:].decode("utf-8", "replace")
            if hung:
                what = "hang"
            elif rc < 0 or "Sanitizer" in tail or "runtime error:" in tail or "Fatal Python error" in tail:
                what = f"exit status {rc}"
            else:
                # A Python-level error of the harness itself, not of the module.
                print(f"fuzz worker failed (exit status {rc}):\n{tail}", flush=True)
                errors += 1
                break
            if current:
                fn, batch_seed = current
                crashes.append((fn, batch_seed, what))
                excluded.add(fn)
                print(f"CRASH in {fn} ({what}); replay: tools/sanitize python tools/fuzz.py --replay {fn} "
                      f"{batch_seed}", flush=True)
            else:
                crashes.append(("?", "-", what))
                print(f"CRASH of the worker outside any call ({what})", flush=True)
            print(tail, flush=True)
            if not current:
                break
        seed_ += 1
        try:
            os.unlink(errpath)
        except OSError:
            pass

    elapsed = time.time() - start
    total = sum(c[0] for c in counts.values())
    print(f"module: {module_file}")
    print(f"{'function':26s}{'calls':>9s}{'returned':>10s}{'raised':>9s}  note")
    for n in names:
        c = counts[n]
        note = []
        if c[3]:
            note.append(f"{c[3]} not implemented")
        if n in excluded:
            note.append("CRASHED")
        if n not in started:
            note.append("NOT REACHED")
        print(f"{n:26s}{c[0]:9d}{c[1]:10d}{c[2]:9d}  {', '.join(note)}")
    print(f"time: {elapsed:.1f} s ({elapsed / 60:.1f} min)")
    if faults:
        print(f"faults: {len(faults)}")
    print(f"fuzz: {len(names)} functions, {total} calls, {len(crashes)} crashes")
    unreached = [n for n in names if n not in started]
    if errors:
        print(f"harness errors: {errors}")
    return 1 if crashes or faults or unreached or errors else 0


def main():
    ap = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    ap.add_argument("seconds", nargs="?", type=float, default=60.0, help="total time budget (default 60)")
    ap.add_argument("--only", help="comma-separated function names")
    ap.add_argument("--seed", type=int, default=int(os.environ.get("FUZZ_SEED", "0")) or int(time.time()))
    ap.add_argument("--replay", nargs=2, metavar=("NAME", "SEED"), help="re-run one batch verbosely")
    ap.add_argument("--worker", action="store_true", help=argparse.SUPPRESS)
    ap.add_argument("--until", type=float, default=0.0, help=argparse.SUPPRESS)
    args = ap.parse_args()
    if args.worker or args.replay:
        sys.exit(worker_main(args))
    sys.exit(parent_main(args))


if __name__ == "__main__":
    main()
