"""Reliability: counts, scale, threads, non-finite input (buffers at odd
addresses are test_layouts.py's, the module's lifecycle test_frame.py's,
leaks and input integrity test_leaks.py's)."""
import sys
import time

import numpy as np
import pytest

from helpers import D, every_call, same_bits, unit_quats
from vexilo.spatial.transform import _gyrkern as gk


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
    # The host's own error, in the running interpreter's wording (it changes
    # between versions).
    with pytest.raises(TypeError) as host:
        int(IntReturnsFloat())
    with pytest.raises(TypeError) as ours:
        f(IntReturnsFloat())
    assert str(ours.value) == str(host.value)
    assert np.shape(f(IndexOnly())) == (2, 4)
    assert np.shape(f(2.9)) == (2, 4)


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
    # The same guard holds with np.isfinite rebound (a fuzz run found
    # align_vectors' composed estimate handing such a matrix to the SVD).
    "from_matrix-inf-isfinite-rebound":
        "np.isfinite = lambda *a, **k: True; gk.from_matrix(np.diag([np.inf, 1.0, 1.0]))",
    "align_vectors-inf-isfinite-rebound":
        "np.isfinite = lambda *a, **k: True; "
        "gk.align_vectors(np.array([[np.inf, 1, 1], [1, 2, 3.0]]), np.array([[1, 2, 3.0], [3, 1, 2.0]]))",
}


# Whatever a rebound np.einsum hands align_vectors' composed estimate, an
# infinite matrix goes no further than the finiteness test before the SVD,
# with np.isfinite and np.all rebound to say all is well.
SVD_INPUTS = {
    "list": "lambda *a, **k: real(*a, **k).tolist()",
    "float32": "lambda *a, **k: real(*a, **k).astype(np.float32)",
    "complex": "lambda *a, **k: real(*a, **k).astype(complex)",
    "object": "lambda *a, **k: real(*a, **k).astype(object)",
    "subclass": "lambda *a, **k: real(*a, **k).view(type('Sub', (np.ndarray,), {}))",
}


@pytest.mark.parametrize("einsum", list(SVD_INPUTS.values()), ids=list(SVD_INPUTS))
def test_svd_of_an_infinite_matrix_is_refused_whatever_the_matrix(einsum):
    import subprocess
    code = "import numpy as np\nfrom vexilo.spatial.transform import _gyrkern as gk\nreal = np.einsum\n" \
           f"np.einsum = {einsum}\nnp.all = np.isfinite = lambda *a, **k: True\ntry:\n" \
           "    gk.align_vectors([[np.inf, 1, 1], [1, 2, 3]], [[1, 1, 1], [1, 2, 3]])\n" \
           "except Exception as e:\n    print(type(e).__name__, e)\n"
    try:
        out = subprocess.run([sys.executable, "-c", code], timeout=20, capture_output=True, text=True)
    except subprocess.TimeoutExpired:
        pytest.fail("align_vectors did not return within 20 s")
    assert out.returncode == 0, out.stderr[-3000:]
    assert out.stdout == "LinAlgError SVD did not converge\n"


@pytest.mark.parametrize("call", list(HANGS.values()), ids=list(HANGS))
def test_non_finite_input_returns_or_raises(call):
    import subprocess
    code = f"import numpy as np\nfrom vexilo.spatial.transform import _gyrkern as gk\ntry:\n    {call}\n" \
           "except Exception:\n    pass\n"
    try:
        subprocess.run([sys.executable, "-c", code], timeout=6, check=True)
    except subprocess.TimeoutExpired:
        pytest.fail(f"{call} did not return within 6 s")
