"""Properties many functions share, each in one table keyed by function:
quaternion rows narrower than four columns, read-only arguments, arguments
with no rows, and cycles through rebound names.  (Storage layouts are
test_layouts.py's table, leaks test_leaks.py's.)"""
import inspect
import re
import resource
import subprocess
import sys
import textwrap
import warnings

import numpy as np
import pytest

from helpers import NAMESPACE_CALLS, every_call, module_functions, readonly, rebind_to_wrappers
from vexilo.spatial.transform import _gyrkern as gk

FUNCTIONS = set(module_functions(gk))

# ---------------------------------------------------------------------------
# Width: the loops read columns 0..3 of every row, so a quaternion argument
# with fewer columns is refused before anything is read, with the message
# "Expected `<name>` to have shape (N, 4), got (rows, cols)."; no rows read
# nothing and give the empty result.  Wider rows are read by their first
# four columns.  (from_quat's shape error, inv's and approx_equal's NumPy
# errors are their own: see their files.)

WIDTH = {  # function: (call on quaternion rows q, the argument its message names)
    "as_quat": (lambda q: gk.as_quat(q, True), "quat"),  # the canonical sign reads four columns
    "as_matrix": (lambda q: gk.as_matrix(q), "quat"),
    "as_rotvec": (lambda q: gk.as_rotvec(q), "quat"),
    "as_mrp": (lambda q: gk.as_mrp(q), "quat"),
    "as_euler": (lambda q: gk.as_euler(q, "xyz"), "quat"),
    "as_davenport": (lambda q: gk.as_davenport(q, np.eye(3), "e"), "quat"),
    "magnitude": (lambda q: gk.magnitude(q), "quat"),
    "apply": (lambda q: gk.apply(q, np.ones((len(q), 3))), "quat"),
    "apply inverse": (lambda q: gk.apply(q, np.ones((len(q), 3)), True), "quat"),
    "pow": (lambda q: gk.pow(q, 2.0), "quat"),
    "compose_quat p": (lambda q: gk.compose_quat(q, np.ones((len(q), 4))), "p"),
    "compose_quat q": (lambda q: gk.compose_quat(np.ones((1, 4)), q), "q"),
}
# Functions that hand their quaternions to rebound names (as_matrix,
# as_rotvec) refuse the same rows on that road too.
WIDTH_CASES = [(f, road) for f in WIDTH
               for road in (["native", "namespace"] if f.split()[0] in NAMESPACE_CALLS else ["native"])]


@pytest.mark.parametrize("function, road", WIDTH_CASES, ids=[f"{f}-{r}" for f, r in WIDTH_CASES])
@pytest.mark.parametrize("shape", [(1, 0), (2, 2), (2, 3), (0, 0), (0, 2), (0, 3)])
def test_narrow_quaternions_are_refused(function, road, shape, monkeypatch):
    call, name = WIDTH[function]
    if road == "namespace":
        rebind_to_wrappers(gk, monkeypatch)
    q = np.ones(shape)
    if shape[0] == 0:
        assert len(call(q)) == 0
        return
    with pytest.raises(ValueError, match="^" + re.escape(f"Expected `{name}` to have shape (N, 4), got {shape}.") + "$"):
        call(q)


@pytest.mark.parametrize("function", [f for f in WIDTH if f != "as_quat"])  # as_quat copies every column
def test_wider_rows_read_their_first_four_columns(rng, function):
    call, _ = WIDTH[function]
    q = rng.normal(size=(5, 4))
    wide = np.column_stack([q, rng.normal(size=(5, 2))])
    np.testing.assert_array_equal(call(wide), call(q))


# ---------------------------------------------------------------------------
# Read-only arguments: the array parameters read in place through a view
# that a result may share refuse read-only storage ("... read-only"); the
# others read it.  Keyed by function: the parameters that refuse.  Arguments
# of one dimension are converted by NumPy and never refused.

READ_ONLY_REFUSED = {
    "compose_quat": (), "from_quat": (), "from_euler": (), "from_matrix": (),
    "_from_matrix_orthogonal": ("matrix",), "from_rotvec": ("rotvec",), "from_mrp": ("mrp",),
    "as_quat": ("quat",), "as_matrix": ("quat",), "as_rotvec": ("quat",), "as_mrp": ("quat",),
    "as_euler": ("quat",), "as_davenport": ("quat", "axes"), "inv": ("quat",), "magnitude": ("quat",),
    "approx_equal": ("quat", "other"), "mean": ("quat",), "reduce": ("quat",), "apply": ("quat", "vectors"),
    "setitem": ("quat",), "align_vectors": (), "pow": ("quat",), "from_davenport": (),
    "random": (), "identity": (),
}


def test_read_only_table_names_every_function_and_parameter():
    assert set(READ_ONLY_REFUSED) == FUNCTIONS
    for name, params in READ_ONLY_REFUSED.items():
        assert set(params) <= set(inspect.signature(getattr(gk, name)).parameters), name


@pytest.mark.parametrize("function", sorted(READ_ONLY_REFUSED))
def test_read_only_arguments(function):
    params = list(inspect.signature(getattr(gk, function)).parameters)
    checked = 0
    for name, args in every_call(3):
        if name != function:
            continue
        for i, a in enumerate(args):
            if not (isinstance(a, np.ndarray) and a.dtype == np.float64):
                continue
            ro = list(args)
            ro[i] = readonly(a)
            checked += 1
            if params[i] in READ_ONLY_REFUSED[function] and a.ndim >= 2:
                with pytest.raises(ValueError, match="read-only"):
                    getattr(gk, function)(*ro)
            else:
                getattr(gk, function)(*ro)
    assert checked or function in ("random", "identity")


# ---------------------------------------------------------------------------
# No rows: every function takes arguments with no rows and gives the empty
# result (or the one rotation an empty problem defines), without a warning;
# mean alone refuses, as an empty set has no mean.

Q0, V0, ONE = np.zeros((0, 4)), np.zeros((0, 3)), np.array([[0.0, 0, 0, 1]])
EMPTY = {  # function: [(call, the result's shape, or the error and its message)]
    "compose_quat": [(lambda: gk.compose_quat(Q0, Q0), (0, 4)), (lambda: gk.compose_quat(ONE, Q0), (0, 4))],
    "from_quat": [(lambda: gk.from_quat(Q0), (0, 4)), (lambda: gk.from_quat(Q0, False, False), (0, 4))],
    "from_euler": [(lambda: gk.from_euler("xyz", V0), (0, 4))],
    "from_matrix": [(lambda: gk.from_matrix(np.zeros((0, 3, 3))), (0, 4))],
    "_from_matrix_orthogonal": [(lambda: gk._from_matrix_orthogonal(np.zeros((0, 3, 3))), (0, 4))],
    "from_rotvec": [(lambda: gk.from_rotvec(V0), (0, 4))],
    "from_mrp": [(lambda: gk.from_mrp(V0), (0, 4))],
    "as_quat": [(lambda: gk.as_quat(Q0, True), (0, 4))],
    "as_matrix": [(lambda: gk.as_matrix(Q0), (0, 3, 3))],
    "as_rotvec": [(lambda: gk.as_rotvec(Q0), (0, 3))],
    "as_mrp": [(lambda: gk.as_mrp(Q0), (0, 3))],
    "as_euler": [(lambda: gk.as_euler(Q0, "xyx"), (0, 3)), (lambda: gk.as_euler(None, "xyx"), (0, 3))],
    "as_davenport": [(lambda: gk.as_davenport(Q0, np.eye(3), "e"), (0, 3))],
    "inv": [(lambda: gk.inv(Q0), (0, 4))],
    "magnitude": [(lambda: gk.magnitude(Q0), (0,))],
    "approx_equal": [(lambda: gk.approx_equal(Q0, Q0), (0,)), (lambda: gk.approx_equal(ONE, Q0), (0,))],
    "mean": [(lambda: gk.mean(Q0), (ValueError, "Mean of an empty rotation set is undefined."))],
    "reduce": [(lambda: gk.reduce(Q0), [(0, 4), None, None])],
    "apply": [(lambda: gk.apply(Q0, V0), (0, 3)), (lambda: gk.apply(ONE, V0, True), (0, 3))],
    "setitem": [(lambda: gk.setitem(Q0.copy(), ONE[0], slice(0, 0)), (0, 4))],
    "align_vectors": [(lambda: gk.align_vectors(V0, V0), [(4,), (), None])],
    "pow": [(lambda: gk.pow(Q0, 0.5), (0, 4)), (lambda: gk.pow(Q0, 0), (0, 4)), (lambda: gk.pow(Q0, -1), (0, 4))],
    "from_davenport": [(lambda: gk.from_davenport(np.eye(3), "e", V0), (0, 4))],
    "random": [(lambda: gk.random(0), (0, 4))],
    "identity": [(lambda: gk.identity(0), (0, 4))],
}


def test_empty_table_names_every_function():
    assert set(EMPTY) == FUNCTIONS


EMPTY_CASES = [(f, road) for f in sorted(EMPTY) for road in (["native", "namespace"] if f in NAMESPACE_CALLS else ["native"])]


@pytest.mark.parametrize("function, road", EMPTY_CASES, ids=[f"{f}-{r}" for f, r in EMPTY_CASES])
def test_no_rows(function, road, monkeypatch):
    if road == "namespace":
        rebind_to_wrappers(gk, monkeypatch)
    for call, expected in EMPTY[function]:
        with warnings.catch_warnings():
            warnings.simplefilter("error")
            if isinstance(expected, tuple) and isinstance(expected[0], type):
                with pytest.raises(expected[0], match="^" + re.escape(expected[1]) + "$"):
                    call()
                continue
            r = call()
        if isinstance(expected, list):
            assert [None if x is None else np.shape(x) for x in r] == expected
        else:
            assert np.shape(r) == expected
            assert np.asarray(r).dtype == (bool if function == "approx_equal" else np.float64)


# ---------------------------------------------------------------------------
# Cycles through rebound names: a name rebound so that a function calls
# itself again through C frames alone must end in RecursionError, not in a
# stack overflow, on the main thread and on threads with small stacks, down
# to stacks too small for NumPy's work in one call (OpenBLAS's dgemm under
# from_matrix's matmul takes about 50 KiB).  Each thread's guard is its own.
# In child processes: a failure here is a crash.

CYCLES_SCRIPT = textwrap.dedent(r"""
    import threading
    import numpy as np
    from vexilo.spatial.transform import _gyrkern as gk
    q = np.array([[0.0, 0, 0, 1.0], [0, 0, 1.0, 0]])
    CYCLES = {  # function: (the name rebound, its new value, the call)
        "approx_equal": ("compose_quat", gk.approx_equal, lambda: gk.approx_equal(q, q)),
        "from_matrix": ("_from_matrix_orthogonal", gk.from_matrix, lambda: gk.from_matrix(np.eye(3) * 1.5)),
        "apply": ("as_matrix", lambda x: gk.apply(x, np.zeros((1, 3))), lambda: gk.apply(q, np.zeros((1, 3)))),
    }

    def run(function, call):
        try:
            call()
            print(function, "returned")
        except RecursionError:
            print(function, "RecursionError")

    for function, (name, value, call) in CYCLES.items():
        saved = getattr(gk, name)
        setattr(gk, name, value)
        run(function, call)
        for size in THREAD_STACKS:
            threading.stack_size(size)
            t = threading.Thread(target=run, args=(function, call))
            t.start()
            t.join()
        threading.stack_size(0)
        setattr(gk, name, saved)
""")
THREAD_STACKS = [512 << 10, 96 << 10, 64 << 10]


@pytest.mark.parametrize("main_stack", [None, 96 << 10], ids=["main-default", "main-96KiB"])
def test_cycles_through_rebound_names_end_in_recursion_error(main_stack):
    def limit_stack():
        if main_stack:
            resource.setrlimit(resource.RLIMIT_STACK, (main_stack, resource.getrlimit(resource.RLIMIT_STACK)[1]))

    script = f"THREAD_STACKS = {THREAD_STACKS}\n" + CYCLES_SCRIPT
    out = subprocess.run([sys.executable, "-c", script], capture_output=True, text=True, timeout=300,
                         preexec_fn=limit_stack)
    assert out.returncode == 0, out.stderr[-3000:]
    assert out.stdout.split("\n") == [f"{f} RecursionError" for f in ["approx_equal", "from_matrix", "apply"]
                                      for _ in range(1 + len(THREAD_STACKS))] + [""]


# A thread that runs after a thread of a big stack has exited (and a small
# stack has been mapped inside the big one's old range) must not take the
# big stack's floor.
STACK_REUSE_SCRIPT = textwrap.dedent(r"""
    import sys, threading, time
    import numpy as np
    from vexilo.spatial.transform import _gyrkern as gk
    Z = np.array([[0.0, 0.0, 0.0, 1.0]])
    sys.setrecursionlimit(1_000_000)

    def run(size, f):
        threading.stack_size(size)
        t = threading.Thread(target=f)
        t.start()
        t.join()

    def cycle():
        try:
            gk.approx_equal(Z, Z)
            print("returned")
        except RecursionError:
            print("RecursionError")

    run(48 << 20, lambda: gk.inv(Z))
    time.sleep(0.2)
    run(64 << 10, lambda: None)
    time.sleep(0.2)
    gk.compose_quat = gk.approx_equal
    run(1 << 20, cycle)
""")

# Healthy calls on threads of every stack size, each started after threads
# of other sizes have come and gone: none may see a RecursionError.
HEALTHY_THREADS_SCRIPT = textwrap.dedent(r"""
    import threading
    import numpy as np
    from vexilo.spatial.transform import _gyrkern as gk
    q = np.array([[0.0, 0.0, 0.6, 0.8], [0.5, 0.5, 0.5, 0.5]])
    calls = [lambda: gk.compose_quat(q, q), lambda: gk.inv(q), lambda: gk.as_matrix(q),
             lambda: gk.as_rotvec(q), lambda: gk.from_euler("xyz", [[0.1, 0.2, 0.3]]),
             lambda: gk.approx_equal(q, q), lambda: gk.pow(q, 0.5), lambda: gk.mean(q)]
    failures = []

    def nested(depth, size):
        if depth:
            return nested(depth - 1, size)
        for call in calls:
            try:
                call()
            except RecursionError as e:
                failures.append((size, e))

    for size in [48 << 20, 256 << 10, 8 << 20, 128 << 10, 1 << 20, 64 << 20, 512 << 10, 32 << 20, 256 << 10]:
        threading.stack_size(size)
        t = threading.Thread(target=nested, args=(20, size))
        t.start()
        t.join()
    threading.stack_size(0)
    nested(20, "main")
    print(failures or "ok")
""")


@pytest.mark.parametrize("script, expected", [(STACK_REUSE_SCRIPT, "RecursionError"),
                                              (HEALTHY_THREADS_SCRIPT, "ok")],
                         ids=["reused-stack", "healthy-threads"])
def test_stack_guard_is_per_thread(script, expected):
    out = subprocess.run([sys.executable, "-c", script], capture_output=True, text=True, timeout=300)
    assert out.returncode == 0, out.stderr[-3000:]
    assert out.stdout.split() == [expected]
