#!/usr/bin/env python3
"""How deep below its caller's frame NumPy's heaviest work and each function
of the module go into the stack: the measures behind the stack guard's two
rooms (registry.cpp).  A thread's stack is painted with a pattern below the
current frame, a call runs, and the lowest byte it changed gives its depth
(the largest of three runs; low by the depth of one ctypes call, under a
KiB).  Linux only; needs a C compiler ($CC, default cc).

    PYTHONPATH=src:tests python tools/stack_depth.py
"""
import ctypes
import os
import subprocess
import sys
import tempfile
import threading

import numpy as np

from helpers import every_call
from vexilo.spatial.transform import _gyrkern as gk

PAINT_C = r"""
#define _GNU_SOURCE
#include <pthread.h>
#include <stdint.h>
#include <string.h>
static uintptr_t top, low;
/* Fills the stack from a little below this frame to its lowest page. */
__attribute__((noinline)) void paint(void) {
    char here;
    pthread_attr_t a;
    void* addr;
    size_t size;
    pthread_getattr_np(pthread_self(), &a);
    pthread_attr_getstack(&a, &addr, &size);
    pthread_attr_destroy(&a);
    low = (uintptr_t)addr + 4096;
    top = ((uintptr_t)&here - 512) & ~(uintptr_t)15;
    memset((void*)low, 0xA5, top - low);
}
/* Bytes below the painted top written since paint(). */
size_t used(void) {
    uintptr_t p = low;
    while (p < top && *(unsigned char*)p == 0xA5) ++p;
    return top - p;
}
"""


def painter():
    d = tempfile.mkdtemp()
    src, lib = os.path.join(d, "paint.c"), os.path.join(d, "paint.so")
    with open(src, "w") as f:
        f.write(PAINT_C)
    subprocess.run([os.environ.get("CC", "cc"), "-O1", "-shared", "-fPIC", "-o", lib, src], check=True)
    p = ctypes.CDLL(lib)
    p.used.restype = ctypes.c_size_t
    return p


def numpy_work():
    rng = np.random.default_rng(0)
    m = rng.normal(size=(1000, 3, 3))
    wide = rng.normal(size=(3, 100000))
    k = rng.normal(size=(4, 4))
    k = k + k.T  # mean's 4 x 4 symmetric matrix
    return {
        "np.matmul 3x3": lambda: np.matmul(m[0], m[0].T),
        "np.matmul (3, 3) @ (3, 1e5)": lambda: np.matmul(m[0], wide),
        "np.einsum ij,ik->jk optimize": lambda: np.einsum("ij,ik->jk", wide.T[:1000], wide.T[:1000], optimize=True),
        "np.linalg.svd (1000, 3, 3)": lambda: np.linalg.svd(m),
        "np.linalg.det (1000, 3, 3)": lambda: np.linalg.det(m),
        "np.linalg.eigh 4x4": lambda: np.linalg.eigh(k),
    }


def module_calls(n):
    calls = {}
    for name, args in every_call(n):
        def call(name=name, args=args):
            try:
                getattr(gk, name)(*args)
            except Exception:
                pass
        calls[f"{name} ({n} rows)"] = call
    return calls


def main():
    p = painter()
    cases = {**numpy_work(), **module_calls(1), **module_calls(1000)}
    depth = {}

    def run():
        for name, call in cases.items():
            call()  # imports, caches and thread storage first
            best = 0
            for _ in range(3):
                p.paint()
                call()
                best = max(best, p.used())
            depth[name] = best

    threading.stack_size(8 << 20)
    t = threading.Thread(target=run)
    t.start()
    t.join()
    for name, d in sorted(depth.items(), key=lambda kv: -kv[1]):
        print(f"{d / 1024:8.1f} KiB  {name}")
    return 0


if __name__ == "__main__":
    sys.exit(main())
