"""A benchmark case (the record `Case`) and the floors it is measured against."""
import inspect
from dataclasses import dataclass, field
from functools import partial
from typing import Callable

import numpy as np

from vexilo.spatial.transform import _gyrkern as gk

KERNEL_SIZES = (1, 100, 10_000, 1_000_000)
QUICK_KERNEL_SIZES = (1, 100, 10_000)

# ---------------------------------------------------------------- floors

def memory_floor(*inputs, shape):
    """Read every input once and write a new result of `shape`: the bytes a
    streaming kernel must move, done by NumPy at full speed (contiguous
    reductions read at memory bandwidth; `fill` writes freshly mapped pages
    just as a kernel filling its new result does)."""
    flat = [np.ravel(a) for a in inputs]
    if len(flat) == 1:
        a, = flat

        def floor():
            a.max()
            np.empty(shape).fill(1.0)
    else:
        a, b = flat

        def floor():
            a.max()
            b.max()
            np.empty(shape).fill(1.0)
    return floor


def transcendental_floor(d, calls):
    """Evaluate the given NumPy ufuncs on N elements each, into preallocated
    buffers: the transcendental work alone, without any memory allocation."""
    x1, x2, buf = d["x1"], d["x2"], d["buf"]
    ops = []
    for k, name in enumerate(calls):
        f = getattr(np, name)
        if f.nin == 2:
            ops.append(partial(f, x1, x2, out=buf[k]))
        else:
            ops.append(partial(f, x1, out=buf[k]))
    if len(ops) == 1:
        return ops[0]

    def floor():
        for op in ops:
            op()
    return floor


def euler_floor(d):
    """3 sin + 3 cos on N: np.sin and np.cos of the (N, 3) angle array."""
    a, s, c = d["angles"], d["sin_out"], d["cos_out"]

    def floor():
        np.sin(a, out=s)
        np.cos(a, out=c)
    return floor


# ---------------------------------------------------------------- cases

@dataclass
class Case:
    name: str
    group: str
    make: Callable[[int, np.random.Generator], dict]
    args: Callable[[dict], tuple]        # the positional arguments of our call
    floor: Callable[[dict], Callable]
    floor_label: str
    floor_kind: str                      # "memory", "transcendental", "reference"
    result_shape: Callable[[int], tuple]
    peers: dict = field(default_factory=dict)
    peer_notes: dict = field(default_factory=dict)
    sizes: tuple = KERNEL_SIZES
    quick_sizes: tuple = QUICK_KERNEL_SIZES
    unit: str = "rotation"
    kernel: bool = True                  # peak-memory check at N = 1e7
    linalg: bool = False                 # needs np.linalg decompositions
    call_label: str = ""
    limit: str = ""                      # why a target cannot be met, where one cannot
    single_exempt: str = ""              # why the N = 1 target does not apply, where not

    def ours(self, d):
        """Our call on the inputs d as a zero-argument callable.  The function
        is the module's function of the case's name, and its arguments must bind
        to the signature the module reports for it."""
        fn = getattr(gk, self.name)
        args = self.args(d)
        inspect.signature(fn).bind(*args)
        return partial(fn, *args)
