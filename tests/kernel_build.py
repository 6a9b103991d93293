"""Builds the kernels' test programs with CMake: CMakeLists.txt's targets
gk_kernel_driver (tests/kernel_driver.cpp) and gk_vmath_shim
(tests/vmath_shim.cpp), linked from the same kernel objects as the module,
one object per path with the path's flags.  Each target machine gets a
kernels-only tree of its own under build/kernel-tests/ (no Python needed,
so the same serves cross builds), which CMake keeps up to date; the kernels
are internal to the extension, and this is how the tests call them on a
path of their choosing."""
import ctypes
import os
import shutil
import subprocess
import sys

import pytest

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(HERE)
ARTIFACT = {"gk_kernel_driver": "gk_kernel_driver", "gk_vmath_shim": "libgk_vmath_shim.so"}
# The targets zig cross-compiles the kernels for (CMake's system name and
# processor, zig's triple), with -Werror.
ZIG_TARGETS = {
    "x86_64-windows": ("Windows", "AMD64", "x86_64-windows-gnu"),
    "aarch64-macos": ("Darwin", "arm64", "aarch64-macos"),
    "wasm32-wasi": ("WASI", "wasm32", "wasm32-wasi"),
}


def need_sources():
    if not os.path.isfile(os.path.join(ROOT, "CMakeLists.txt")):
        pytest.skip("needs the source tree (the kernels are built from src/)")
    if not sys.platform.startswith("linux"):
        pytest.skip("the kernels' test builds are made for Linux only")
    if shutil.which("cmake") is None:
        pytest.skip("no cmake to build the kernels' test programs with")


def aarch64_cross_compiler():
    return shutil.which("aarch64-linux-gnu-g++")


def build(target, machine="native", cmake_args=()):
    """Builds `target` in the tree of `machine` (configured with `cmake_args`
    the first time) and returns the program's or library's path."""
    tree = os.path.join(ROOT, "build", "kernel-tests", machine)
    if not os.path.isfile(os.path.join(tree, "CMakeCache.txt")):
        generator = ["-G", "Ninja"] if shutil.which("ninja") else []
        run(["cmake", "-S", ROOT, "-B", tree, *generator, "-DCMAKE_BUILD_TYPE=Release", "-DGK_KERNELS_ONLY=ON",
             *cmake_args])
    run(["cmake", "--build", tree, "--target", target])
    path = os.path.join(tree, ARTIFACT[target])
    return next(p for p in (path, path + ".exe", path + ".wasm") if os.path.isfile(p))


def build_aarch64(target):
    """`target` cross-built for AArch64 (a static program, for qemu-user), or
    None without a cross compiler."""
    cross = aarch64_cross_compiler()
    if cross is None:
        return None
    return build(target, "aarch64-linux", ["-DCMAKE_SYSTEM_NAME=Linux", "-DCMAKE_SYSTEM_PROCESSOR=aarch64",
                                          f"-DCMAKE_CXX_COMPILER={cross}", "-DCMAKE_EXE_LINKER_FLAGS=-static"])


def zig_python():
    """An interpreter with ziglang: ZIG_PYTHON, or this one if it has it."""
    if os.environ.get("ZIG_PYTHON"):
        return os.environ["ZIG_PYTHON"]
    try:
        import ziglang  # noqa: F401
    except ImportError:
        return None
    return sys.executable


def build_zig(target, machine):
    """`target` cross-built by zig's clang for `machine` (ZIG_TARGETS) with
    warnings as errors, or None without ziglang.  CMake's checks build
    static libraries, so that zig compiles the target's C++ runtime only
    for the program itself."""
    python = zig_python()
    if python is None:
        return None
    os.environ["ZIG_PYTHON"] = python  # tools/zig-c++ runs zig through it
    system, processor, triple = ZIG_TARGETS[machine]
    return build(target, machine, [f"-DCMAKE_SYSTEM_NAME={system}", f"-DCMAKE_SYSTEM_PROCESSOR={processor}",
                                   f"-DCMAKE_CXX_COMPILER={os.path.join(ROOT, 'tools', 'zig-c++')}",
                                   f"-DCMAKE_CXX_COMPILER_TARGET={triple}", "-DGK_WERROR=ON",
                                   "-DCMAKE_TRY_COMPILE_TARGET_TYPE=STATIC_LIBRARY"])


def run(cmd):
    r = subprocess.run(cmd, capture_output=True, text=True)
    if r.returncode:
        raise RuntimeError(f"{' '.join(cmd)}\n{r.stdout[-4000:]}\n{r.stderr[-4000:]}")


def kernel_paths(lib):
    """The kernels' paths as a library of them reports them (the module, or
    the shim): (name, built, offered, chosen) in the order of their ids."""
    lib.gk_path_name.restype = ctypes.c_char_p
    out = []
    while (name := lib.gk_path_name(len(out))) is not None:
        status = lib.gk_path_status(len(out))
        out.append((name.decode(), bool(status & 1), bool(status & 2), bool(status & 4)))
    return out


def module_kernel_paths():
    """The kernels' paths as the module reports them."""
    from vexilo.spatial.transform import _gyrkern
    return kernel_paths(ctypes.CDLL(_gyrkern.__file__))


def module_path_names():
    """The paths' names in the order of their ids, from the module."""
    return [p[0] for p in module_kernel_paths()]
