"""Reliability: hostile buffers, lifecycle, scale, threads (leaks and input
integrity are in test_leaks.py)."""
import sys
import time

import numpy as np
import pytest

from helpers import D, every_call, same_bits, unit_quats
from vexilo.spatial.transform import _gyrkern as gk

Q = np.array([[0.0, 0.0, 0.0, 1.0]])


# ---------------------------------------------------------------------------
# Buffers whose items are not 8-byte aligned are read (through an aligned
# copy of their items), with the results of an aligned copy of the argument.

def unaligned(shape):
    """A writable float64 array whose items start at an odd address."""
    n = int(np.prod(shape))
    a = np.frombuffer(bytearray(8 * n + 1), dtype=np.float64, count=n, offset=1).reshape(shape)
    a[...] = np.linspace(-1.0, 1.0, n).reshape(shape)
    return a


def odd_stride():
    """Rows 36 bytes apart from an aligned start: every other row is misaligned."""
    a = np.ndarray((3, 4), np.float64, buffer=bytearray(8 * 16), strides=(36, 8))
    a[...] = np.linspace(-1.0, 1.0, 12).reshape(3, 4)
    return a


@pytest.mark.parametrize("make", [lambda: unaligned((2, 4)), odd_stride,
                                  lambda: memoryview(unaligned((2, 4)))], ids=["offset", "stride", "memoryview"])
def test_misaligned_buffers_read_as_aligned_copies(make):
    a = make()
    aligned = np.array(a)
    assert not np.asarray(a).flags.aligned and aligned.flags.aligned
    assert np.array_equal(np.asarray(gk.compose_quat(a, Q)), np.asarray(gk.compose_quat(aligned, Q)))
    assert np.array_equal(np.asarray(gk.compose_quat(Q, a)), np.asarray(gk.compose_quat(Q, aligned)))
    assert np.array_equal(np.asarray(gk.compose_quat(a, a)), np.asarray(gk.compose_quat(aligned, aligned)))


def test_misaligned_buffers_by_writable_views():
    assert np.array_equal(gk.as_matrix(unaligned((2, 4))), gk.as_matrix(np.array(unaligned((2, 4)))))
    v = odd_stride()[:, :3]
    assert np.array_equal(gk.apply(Q, v), gk.apply(Q, np.array(v)))
    # A read-only array stays refused where a writable view is asked for.
    v = unaligned((2, 4))
    v.flags.writeable = False
    with pytest.raises(ValueError, match="read-only"):
        gk.as_matrix(v)


def test_misaligned_argument_storage_is_shared_where_results_share_it():
    """A result that is the argument itself (no copy asked for) is over the
    caller's storage, not over the aligned copy the loops read."""
    a = unaligned((3, 4))
    r = np.asarray(gk.from_quat(a, normalize=False, copy=False))
    assert np.shares_memory(r, a) and np.array_equal(r, a)
    m = np.asarray(gk.mean(a, axis=()))
    assert np.shares_memory(m, a) and np.array_equal(m, a)


def test_empty_misaligned_buffer_is_accepted():
    assert np.asarray(gk.compose_quat(unaligned((0, 4)), Q)).shape == (0, 4)


# ---------------------------------------------------------------------------
# The count of identity and random is converted as the host's int() does.

class IntReturnsFloat:
    def __int__(self):
        return 3.5


class IndexOnly:
    def __index__(self):
        return 2


@pytest.mark.parametrize("fname", ["identity", "random"])
def test_count_conversion_is_the_hosts_int(fname):
    f = getattr(gk, fname)
    with pytest.raises(TypeError, match=r"^__int__ returned non-int \(type float\)$"):
        f(IntReturnsFloat())
    assert np.shape(f(IndexOnly())) == (2, 4)
    assert np.shape(f(2.9)) == (2, 4)


# ---------------------------------------------------------------------------
# Lifecycle

def test_reload_and_fresh_import_give_the_same_module():
    import importlib
    name = "vexilo.spatial.transform._gyrkern"
    funcs = {n: getattr(gk, n) for n in ("compose_quat", "inv")}
    assert importlib.reload(gk) is gk
    saved = sys.modules.pop(name)
    try:
        again = importlib.import_module(name)
        assert again is gk
    finally:
        sys.modules[name] = saved
    assert all(getattr(gk, n) is f for n, f in funcs.items())
    assert np.asarray(gk.compose_quat(Q, Q)).tolist() == [[0, 0, 0, 1]]


SUBINTERPRETER_SCRIPT = r"""
import _testcapi, sys
import numpy as np
from vexilo.spatial.transform import _gyrkern as gk
sub = '''
try:
    import vexilo.spatial.transform._gyrkern
    print("imported", flush=True)
except ImportError as e:
    print("refused", flush=True)
'''
for _ in range(3):
    assert _testcapi.run_in_subinterp(sub) == 0
q = np.array([[0.0, 0.0, 0.0, 1.0]])
assert np.asarray(gk.compose_quat(q, q)).tolist() == [[0, 0, 0, 1]]
print("main ok", flush=True)
"""


def test_refusals_in_subinterpreters_leave_the_main_module_working():
    import subprocess
    out = subprocess.run([sys.executable, "-c", SUBINTERPRETER_SCRIPT], capture_output=True, text=True,
                         timeout=120)
    assert out.returncode == 0, out.stderr[-3000:]
    assert out.stdout.split("\n") == ["refused"] * 3 + ["main ok", ""]


CYCLE_SCRIPT = r"""
import numpy as np
from vexilo.spatial.transform import _gyrkern as gk
q = np.array([[0.0, 0, 0, 1.0], [0, 0, 1.0, 0]])
for name, repl, call in [
    ("compose_quat", gk.approx_equal, lambda: gk.approx_equal(q, q)),
    ("_from_matrix_orthogonal", gk.from_matrix, lambda: gk.from_matrix(np.eye(3) * 2)),
    ("as_matrix", lambda x: gk.apply(x, np.zeros((1, 3))), lambda: gk.apply(q, np.zeros((1, 3)))),
]:
    saved = getattr(gk, name)
    setattr(gk, name, repl)
    try:
        call()
    except RecursionError:
        print(name, "RecursionError")
    finally:
        setattr(gk, name, saved)
"""


def test_cycles_through_rebound_names_end_in_recursion_error():
    """A name rebound to a function that calls back: native frames alone must not exhaust the stack."""
    import subprocess
    out = subprocess.run([sys.executable, "-c", CYCLE_SCRIPT], capture_output=True, text=True, timeout=120)
    assert out.returncode == 0, out.stderr[-3000:]
    assert out.stdout.split() == ["compose_quat", "RecursionError", "_from_matrix_orthogonal", "RecursionError",
                                  "as_matrix", "RecursionError"]

# ---------------------------------------------------------------------------
# Scale: more than 2**31 rows through a zero stride.  Each scenario runs in a
# child process whose allocations are capped, so that a function that tried
# to allocate in proportion to the rows fails there instead of exhausting
# the machine.

BIG = 2**31 + 5
SCALE_SCRIPT = r"""
import json, os, resource, sys, time
import numpy as np
if "asan" not in os.environ.get("LD_PRELOAD", ""):
    resource.setrlimit(resource.RLIMIT_AS, (6 << 30, 6 << 30))
from vexilo.spatial.transform import _gyrkern as gk

BIG = %d
base = np.zeros((1, 4)); base[0, 3] = 1.0
big = np.lib.stride_tricks.as_strided(base, (BIG, 4), (0, 8))
q0, q2 = np.zeros((0, 4)), np.tile(base, (2, 1))
v2 = np.zeros((2, 3))

def summary(r):
    if isinstance(r, tuple):
        return [summary(x) for x in r]
    if r is None:
        return None
    a = np.asarray(r)
    out = {"shape": list(a.shape), "shares": bool(np.shares_memory(a, base))}
    if a.ndim == 1:
        out["abs"] = np.abs(a).tolist()
    return out

scenarios = {
    "compose_quat-0-rows-left": lambda: gk.compose_quat(q0, big),
    "compose_quat-0-rows-right": lambda: gk.compose_quat(big, q0),
    "compose_quat-memoryview": lambda: gk.compose_quat(q0, memoryview(big)),
    "compose_quat-2-rows": lambda: gk.compose_quat(big, q2),
    "mean-weight-count": lambda: gk.mean(big, [1.0, 2.0]),
    "mean-axis": lambda: gk.mean(big, None, 5),
    "mean-no-axis": lambda: gk.mean(big, None, ()),
    "reduce-none": lambda: gk.reduce(big),
    "approx_equal-rows": lambda: gk.approx_equal(big, q2),
    "apply-rows": lambda: gk.apply(big, v2),
    "from_quat-nocopy": lambda: gk.from_quat(big, False, False),
    "pow-1": lambda: gk.pow(big, 1),
    "mean-all-rows": lambda: gk.mean(big),
}
only = sys.argv[1:]
results = {}
for name, f in scenarios.items():
    if only and name not in only:
        continue
    t0 = time.perf_counter()
    try:
        results[name] = {"ok": summary(f())}
    except Exception as e:
        results[name] = {"error": type(e).__name__, "message": str(e)}
    results[name]["seconds"] = time.perf_counter() - t0
print(json.dumps(results))
""" % BIG

# Scenario: a result (shape, shares the input's storage) or an error whose
# message carries the full row count.
SCALE_EXPECT = {
    "compose_quat-0-rows-left": {"ok": {"shape": [0, 4], "shares": False}},
    "compose_quat-0-rows-right": ("ValueError", f"{BIG} and 0."),
    "compose_quat-memoryview": {"ok": {"shape": [0, 4], "shares": False}},
    "compose_quat-2-rows": ("ValueError", f"{BIG} and 2."),
    "mean-weight-count": ("ValueError", f"got 2 values and {BIG} rotations."),
    "mean-axis": ("ValueError", f"axis (5,) is out of bounds for rotation with shape ({BIG},)."),
    "mean-no-axis": {"ok": {"shape": [BIG, 4], "shares": True}},
    "reduce-none": {"ok": [{"shape": [BIG, 4], "shares": True}, None, None]},
    "approx_equal-rows": ("ValueError", f"got {BIG} rotations in first and 2 rotations in second object."),
    "apply-rows": ("ValueError", f"Cannot broadcast {BIG} rotations to 2 vectors."),
    "from_quat-nocopy": {"ok": {"shape": [BIG, 4], "shares": True}},
    "pow-1": {"ok": {"shape": [BIG, 4], "shares": True}},
    "mean-all-rows": {"ok": {"shape": [4], "shares": False, "abs": [0.0, 0.0, 0.0, 1.0]}},  # reads every row: the one slow scenario
}


@pytest.fixture(scope="module")
def scale_results():
    import json
    import os
    import subprocess
    env = dict(os.environ)
    env["ASAN_OPTIONS"] = env.get("ASAN_OPTIONS", "") + ":allocator_may_return_null=1:max_allocation_size_mb=4096"
    out = subprocess.run([sys.executable, "-c", SCALE_SCRIPT], capture_output=True, text=True, timeout=900, env=env)  # a hang guard: the all-rows scan takes minutes under sanitizers
    assert out.returncode == 0, out.stderr[-3000:]
    return json.loads(out.stdout)


@pytest.mark.parametrize("scenario", sorted(SCALE_EXPECT))
def test_rows_beyond_32_bits(scale_results, scenario):
    got = scale_results[scenario]
    if scenario != "mean-all-rows":  # the others must not scan the rows at all
        assert got["seconds"] < 10
    expect = SCALE_EXPECT[scenario]
    if isinstance(expect, tuple):
        assert (got.get("error"), got.get("message", "")[-len(expect[1]):]) == expect, got
    else:
        assert got.get("ok") == expect["ok"], got


# ---------------------------------------------------------------------------
# Threads: the module called from several threads at once.

def thread_workload():
    """(function, args, expected) triples computed on one thread first."""
    d = D()
    work = []
    for fname, args in [
        ("compose_quat", (d.q, d.q[::-1].copy())), ("from_quat", (d.q * 2,)), ("as_matrix", (d.q,)),
        ("inv", (d.q,)), ("magnitude", (d.q,)), ("as_rotvec", (d.q,)), ("from_rotvec", (d.v,)),
        ("from_euler", ("xyz", d.ang)), ("as_euler", (d.q, "zyx")), ("pow", (d.q, 0.3)),
        ("approx_equal", (d.q, d.q[:1], 0.5)), ("apply", (d.q, d.v)), ("mean", (d.q, d.w)),
        ("from_matrix", (d.m,)), ("reduce", (d.q, d.q2)), ("align_vectors", (d.v, d.b)),
        ("from_davenport", (d.axes, "i", d.ang)), ("as_davenport", (d.q, d.axes, "e")),
        ("identity", (3,)), ("random", (3, 11)), ("from_mrp", (d.v,)), ("as_mrp", (d.q,)),
        ("as_quat", (d.q, True)), ("_from_matrix_orthogonal", (d.m,)),
        ("compose_quat", (d.q, d.q2)),  # an error path
    ] + every_call(37):                 # every function, vector groups and leftover rows
        try:
            expected = ("ok", getattr(gk, fname)(*args))
        except Exception as e:
            expected = ("error", type(e), str(e))
        work.append((fname, args, expected))
    return work


def test_threads_agree_with_one_thread():
    """Four threads call every function at once, each in its own order: every
    result has the bits of the call on one thread (the interpreter lock
    serialises the calls, and no call leaves anything for the next)."""
    import threading
    work = thread_workload()
    failures, counts = [], []
    stop = time.monotonic() + 3.0
    start = threading.Barrier(4)

    def worker(k):
        start.wait()
        n = 0
        target = unit_quats(6)
        while time.monotonic() < stop and not failures:
            for fname, args, expected in work[k % len(work):] + work[:k % len(work)]:
                try:
                    got = ("ok", getattr(gk, fname)(*args))
                except Exception as e:
                    got = ("error", type(e), str(e))
                if got[0] != expected[0] or (got[0] == "ok" and not same_bits(got[1], expected[1])) or (
                        got[0] == "error" and got[1:] != expected[1:]):
                    failures.append((fname, got, expected))
                n += 1
            value = unit_quats(1)[0] * k
            gk.setitem(target, value, k % 6)
            if not np.array_equal(target[k % 6], value):
                failures.append(("setitem", target[k % 6], value))
        counts.append(n)

    old = sys.getswitchinterval()
    sys.setswitchinterval(1e-5)
    try:
        threads = [threading.Thread(target=worker, args=(k,)) for k in range(4)]
        for t in threads:
            t.start()
        for t in threads:
            t.join()
    finally:
        sys.setswitchinterval(old)
    assert not failures, failures[:3]
    assert len(counts) == 4 and min(counts) > 0


# ---------------------------------------------------------------------------
# Faults found by fuzzing in the functions (each in a child process, as the
# symptom is a call that never returns).

HANGS = {
    # NumPy's SVD never returns for this matrix: from_matrix must not hand
    # it a non-finite matrix that fails the orthogonality test.
    "from_matrix-inf": "gk.from_matrix(np.diag([np.inf, 1.0, 1.0]))",
}


@pytest.mark.parametrize("call", list(HANGS.values()), ids=list(HANGS))
def test_non_finite_input_returns_or_raises(call):
    import subprocess
    code = f"import numpy as np\nfrom vexilo.spatial.transform import _gyrkern as gk\ntry:\n    {call}\n" \
           "except Exception:\n    pass\n"
    try:
        subprocess.run([sys.executable, "-c", code], timeout=6, check=True)
    except subprocess.TimeoutExpired:
        pytest.fail(f"{call} did not return within 6 s")
