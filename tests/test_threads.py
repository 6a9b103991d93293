"""Threads: the module on a free-threaded interpreter, lists that change
while the module reads them, and namespace names rebound while other threads
call through them.

The races run in child processes (this file run as a script): a regression
there is a crash.  With the interpreter's lock the threaded run interleaves
at a short switch interval; without it (a free-threaded build) the threads
run at once.
"""
import builtins
import functools
import os
import subprocess
import sys
import sysconfig
import threading
import time

import numpy as np
import pytest

from vexilo.spatial.transform import _gyrkern as gk

MODULE = "vexilo.spatial.transform._gyrkern"
FREE_THREADED = bool(sysconfig.get_config_var("Py_GIL_DISABLED"))
AXES = [[1.0, 0.0, 0.0], [0.0, 1.0, 0.0], [0.0, 0.0, 1.0]]
ANGLES = [0.1, 0.2, 0.3]


def run_child(scenario):
    run = subprocess.run([sys.executable, __file__, scenario], capture_output=True, text=True, timeout=120)
    assert (run.returncode, run.stderr) == (0, ""), run.stderr[-3000:]
    return run.stdout


@pytest.mark.skipif(not FREE_THREADED, reason="the running interpreter has the global lock (not a free-threaded "
                                              "build): the module's declaration cannot be observed here")
def test_import_leaves_a_free_threaded_interpreter_without_its_lock():
    env = {k: v for k, v in os.environ.items() if k != "PYTHON_GIL"}  # the interpreter's own default
    run = subprocess.run([sys.executable, "-W", "error", "-c", f"import sys, {MODULE}; print(sys._is_gil_enabled())"],
                         capture_output=True, text=True, timeout=120, env=env)
    assert (run.returncode, run.stderr, run.stdout) == (0, "", "False\n")


# --- an item's conversion changes the list holding it ----------------------

def hostile_item(dunder, change):
    """A number only through `dunder` (__float__ or __index__), whose
    conversion first clears or extends the list it was put in."""
    class Item:
        target = None

        def convert(self):
            if change == "clear":
                self.target.clear()
            else:
                self.target.extend([0.25] * 4)
            return 0 if dunder == "__index__" else 0.5

    setattr(Item, dunder, Item.convert)
    return Item()


# (id, call(item, into)): `into(list, dtype)` puts the item's list in place,
# as it is or as NumPy's conversion of it.
HOSTILE_LISTS = [
    ("from_euler-angles-first", lambda it, into: gk.from_euler("xyz", into([it, 0.2, 0.3], float))),
    ("from_euler-angles-last", lambda it, into: gk.from_euler("xyz", into([0.1, 0.2, it], float))),
    ("from_davenport-angles", lambda it, into: gk.from_davenport(AXES, "e", into([0.1, it, 0.3], float))),
    ("from_davenport-one-axis", lambda it, into: gk.from_davenport(into([it, 0.0, 1.0], None), "e", 0.3)),
    ("from_davenport-axes", lambda it, into: gk.from_davenport(into([[1.0, 0, 0], [0, it, 0], [0, 0, 1.0]], None),
                                                               "e", ANGLES)),
    ("from_davenport-axis-row", lambda it, into: gk.from_davenport([[1.0, 0, 0], into([0, it, 0], None), [0, 0, 1.0]],
                                                                   "e", ANGLES)),
]


def outcome(call):
    try:
        return "result", np.asarray(call()).tobytes()
    except Exception as e:  # noqa: BLE001 - compared with the oracle's
        return type(e).__name__, str(e)


def hostile_lists():
    """Each call on a list whose item changes it gives what the call gives on
    NumPy's conversion of the same list (the module reads no such item
    itself); prints the cases that differ."""
    for name, call in HOSTILE_LISTS:
        for dunder in ("__float__", "__index__"):
            for change in ("clear", "extend"):
                def as_is(lst, dtype, item):
                    item.target = lst
                    return lst

                def converted(lst, dtype, item):
                    item.target = lst
                    return np.asarray(lst, dtype=dtype)

                item = hostile_item(dunder, change)
                got = outcome(lambda: call(item, functools.partial(as_is, item=item)))
                item = hostile_item(dunder, change)
                expected = outcome(lambda: call(item, functools.partial(converted, item=item)))
                if got != expected:
                    print(f"{name} {dunder} {change}: {got} != {expected}")


NUMPY_ALONE = """
import numpy as np
class Item:
    def __float__(self):
        box.clear()
        return 0.5
box = [Item(), 0.2, 0.3]
try:
    np.asarray(box, dtype=float)
except Exception:  # an error is an outcome to compare with; only a crash is not
    pass
"""


def test_items_that_change_their_list_are_left_to_numpy():
    # The oracle is NumPy's own conversion, which some releases (2.3.2 on
    # 3.14) end in a segmentation fault for such a list; the module hands
    # such items to that conversion, so it has no answer of its own there.
    alone = subprocess.run([sys.executable, "-c", NUMPY_ALONE], capture_output=True, timeout=120)
    if alone.returncode != 0:
        pytest.skip(f"NumPy {np.__version__}'s own conversion of a list that an item's __float__ clears crashes "
                    f"(exit status {alone.returncode}): no oracle here")
    assert run_child("hostile_lists") == ""


# --- threads ---------------------------------------------------------------

def run_threads(seconds, mutators, callers):
    """Runs `mutators` in a loop and each caller (returning its count of
    wrong results) until `seconds` have passed; the total of wrong results."""
    stop = threading.Event()
    wrong = []

    def loop_mutator(step):
        while not stop.is_set():
            step()

    def loop_caller(call):
        n = 0
        while not stop.is_set():
            n += call()
        wrong.append(n)

    threads = [threading.Thread(target=loop_mutator, args=(m,)) for m in mutators]
    threads += [threading.Thread(target=loop_caller, args=(c,)) for c in callers]
    for t in threads:
        t.start()
    time.sleep(seconds)
    stop.set()
    for t in threads:
        t.join()
    return sum(wrong)


def checked(call, allowed, refused=()):
    """A caller: 0 when the call gives one of the allowed results or raises
    one of the `refused` exceptions, else 1."""
    allowed_bits = {np.asarray(a).tobytes() for a in allowed}

    def run():
        try:
            return int(np.asarray(call()).tobytes() not in allowed_bits)
        except refused:
            return 0
    return run


def shared_lists(seconds):
    angles, axes = list(ANGLES), [list(r) for r in AXES]
    rows = list(axes)

    def change_angles():
        angles.clear()
        angles.extend(ANGLES)
        angles.append(0.4)
        del angles[3:]

    def change_axes():
        axes.clear()
        axes.extend(rows)

    # A state with no rows, or four angles, is refused.
    euler = checked(lambda: gk.from_euler("xyz", angles), [gk.from_euler("xyz", ANGLES)], ValueError)
    davenport = checked(lambda: gk.from_davenport(axes, "e", angles), [gk.from_davenport(AXES, "e", ANGLES)],
                        ValueError)
    return run_threads(seconds, [change_angles, change_axes], [euler, davenport])


def rebound_names(seconds):
    """Names rebound to fresh wrappers of their functions (each freed when
    the next replaces it) while other threads call through them: names of
    the module namespace (the wrappers give the composed paths, the
    functions the native ones) and the builtins mean calls."""
    q = np.array([[0.0, 0.0, np.sqrt(0.5), np.sqrt(0.5)], [0.5, 0.5, 0.5, 0.5]])
    v = np.array([[1.0, 2.0, 3.0], [4.0, 5.0, 6.0]])
    names = [(vars(gk), n) for n in ("as_matrix", "inv", "check_random_state")]
    names += [(vars(builtins), n) for n in ("min", "max")]
    calls = [lambda: gk.apply(q, v), lambda: gk.approx_equal(q, q[::-1]), lambda: gk.random(2, rng=5),
             lambda: gk.mean(q, axis=(0,))]
    originals = [(ns, n, ns[n]) for ns, n in names]

    def wrap():
        for ns, n, f in originals:
            ns[n] = functools.partial(f)

    def restore():
        for ns, n, f in originals:
            ns[n] = f

    native = [c() for c in calls]
    wrap()
    composed = [c() for c in calls]
    restore()

    def rebind():
        wrap()
        restore()

    callers = [checked(c, pair) for c, pair in zip(calls, zip(native, composed))]
    try:
        return run_threads(seconds, [rebind], callers)
    finally:
        restore()


def threads():
    sys.setswitchinterval(1e-5)  # with the lock: switch threads often
    print(shared_lists(0.3), rebound_names(0.3))


def test_threads_changing_arguments_and_names_while_others_call():
    assert run_child("threads") == "0 0\n"


if __name__ == "__main__":
    {"hostile_lists": hostile_lists, "threads": threads}[sys.argv[1]]()
