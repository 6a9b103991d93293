"""Builds the kernels' sources at test time, with the build's floating-point
flags and one object per path as CMakeLists.txt compiles them, into a
library or program together with a test source (tests/*.cpp).  The kernels
are internal to the extension; this is how the tests call them on a path of
their choosing."""
import ctypes
import hashlib
import os
import re
import shutil
import subprocess
import sys
import tempfile
from concurrent.futures import ThreadPoolExecutor

import pytest

HERE = os.path.dirname(os.path.abspath(__file__))
PKG = os.path.join(HERE, os.pardir, "src", "vexilo", "spatial", "transform")
KERNELS = os.path.join(PKG, "kernels")
FLAGS = ["-std=c++17", "-O3", "-ffp-contract=off", "-fno-math-errno", "-fPIC", "-I", PKG]
# The rows of kernels/paths.h: (name, architecture, lane header, GNU flags).
ROWS = [(m[1], m[2], m[3], m[4].split()) for m in re.finditer(
    r'\n +X\((\w+), *(\w+), *"([^"]*)", *\w+, *\w+, *\w+, *\w+, *"([^"]*)", *"[^"]*"\)',
    open(os.path.join(KERNELS, "paths.h")).read())]
# The paths of each target and their definitions and flags.
PATHS = {arch: {name: [f"-DGK_PATH={name}", f'-DGK_PATH_LANES="{lanes}"', *flags]
                for name, a, lanes, flags in ROWS if a in ("any", arch)} for arch in ("x86_64", "aarch64")}


def built(arch):
    return [f"-DGK_BUILT_{name}={int(a in ('any', arch))}" for name, a, _, _ in ROWS]


def kernel_paths(lib):
    """The kernels' paths as a library of them reports them (the module, or
    a test library linked with kernels/dispatch.cpp): (name, built, offered,
    chosen) in the order of their ids."""
    lib.gk_path_name.restype = ctypes.c_char_p
    out = []
    while (name := lib.gk_path_name(len(out))) is not None:
        status = lib.gk_path_status(len(out))
        out.append((name.decode(), bool(status & 1), bool(status & 2), bool(status & 4)))
    return out


def module_path_names():
    """The paths' names in the order of their ids, from the module."""
    from vexilo.spatial.transform import _gyrkern
    return [p[0] for p in kernel_paths(ctypes.CDLL(_gyrkern.__file__))]


def need_sources():
    if not os.path.isfile(os.path.join(KERNELS, "rows.dispatch.cpp")):
        pytest.skip("needs the source tree (the kernels are compiled from src/)")
    if not sys.platform.startswith("linux"):
        pytest.skip("the kernels' test builds are made for Linux only")


def compiler(cross=False):
    if cross:
        return shutil.which("aarch64-linux-gnu-g++")
    return os.environ.get("CXX") or shutil.which("g++") or shutil.which("c++")


def _fingerprint(cxx, arch, main_source, link_flags):
    h = hashlib.sha256(repr((cxx, arch, FLAGS[:-2], PATHS[arch], list(link_flags))).encode())
    for name in sorted(os.listdir(KERNELS)) + [main_source]:
        with open(os.path.join(KERNELS, name), "rb") as f:
            h.update(name.encode() + f.read())
    return h.hexdigest()[:20]


def build(cxx, arch, main_source, out, link_flags=()):
    """Compiles the kernels for `arch` with `cxx` in parallel and links them
    with `main_source` into `out` (a copy of an earlier build of the same
    sources and flags when there is one)."""
    cached = os.path.join(tempfile.gettempdir(), "vexilo-kernel-builds",
                          _fingerprint(cxx, arch, main_source, link_flags), os.path.basename(out))
    if not os.path.exists(cached):
        os.makedirs(os.path.dirname(cached), exist_ok=True)
        _build(cxx, arch, main_source, cached + ".tmp", link_flags)
        os.replace(cached + ".tmp", cached)
    shutil.copy2(cached, out)
    return out


def _build(cxx, arch, main_source, out, link_flags):
    objdir = out + ".objs"
    os.makedirs(objdir, exist_ok=True)
    jobs = []
    for path, flags in PATHS[arch].items():
        jobs.append([cxx, *FLAGS, *built(arch), *flags, "-c", os.path.join(KERNELS, "rows.dispatch.cpp"),
                     "-o", os.path.join(objdir, f"rows_{path}.o")])
    for name in ("kernels/dispatch.cpp", "kernels/vmath.cpp", "port.cpp"):
        jobs.append([cxx, *FLAGS, *built(arch), "-c", os.path.join(PKG, name), "-o",
                     os.path.join(objdir, os.path.basename(name) + ".o")])
    jobs.append([cxx, *FLAGS, *built(arch), "-c", main_source, "-o", os.path.join(objdir, "main.o")])

    def run(cmd):
        return subprocess.run(cmd, capture_output=True, text=True)

    with ThreadPoolExecutor(max_workers=os.cpu_count() or 2) as pool:
        for r in pool.map(run, jobs):
            if r.returncode:
                raise RuntimeError(f"{' '.join(r.args)}\n{r.stderr}")
    objs = [os.path.join(objdir, f) for f in sorted(os.listdir(objdir))]
    r = subprocess.run([cxx, *objs, *link_flags, "-o", out], capture_output=True, text=True)
    if r.returncode:
        raise RuntimeError(r.stderr)
    return out
