"""Every row kernel and elementary function gives the same bits on every
path: the scalar path (the one-lane instance of each kernel template), AVX2
and AVX-512 on this machine, and NEON in an AArch64 build run under an
emulator.  CMake builds tests/kernel_driver.cpp with the module's kernel
objects, one per path (tests/kernel_build.py); it runs each kernel on each
path the CPU has over the same inputs: row counts around the lane
widths and the block sizes, contiguous, column-strided and unaligned rows,
one row repeated, special values and NaNs, rotation matrices valid and not.
"""
import os
import platform
import shutil
import subprocess

import numpy as np
import pytest

import kernel_build

R = 4608  # doubles per input region (kernel_driver.cpp)
PATH_NAMES = kernel_build.module_path_names()  # by id

SPECIAL = [0.0, -0.0, 1.0, -1.0, 0.5, -2.5, 1e-300, -1e-300, 1e300, -1e300, np.inf, -np.inf, np.nan, -np.nan,
           1e-170, -3e-160, 2e200, 1e22, -np.pi, 2 * np.pi, 5e-324, 1e-3, -7e-4, 2.0, np.pi / 2]


def regions(seed=7):
    rng = np.random.default_rng(seed)
    special = rng.normal(size=R)
    mask = rng.random(R) < 0.3
    special[mask] = rng.choice(SPECIAL, size=mask.sum())
    special[::97] = np.frombuffer(np.uint64(0xFFF8_0000_0000_1234).tobytes(), dtype=float)[0]  # a NaN payload
    special[8:16] = 0.0                                            # a zero row, w = 0 ties
    special[17:20] = [1e-4, -2e-4, 0.0]                            # small rotations (series branches)
    plain = rng.normal(size=R) * 2
    # Rotation matrices: most exact, some perturbed (nearest rotation), some
    # reflections, some not finite.
    q = rng.normal(size=(R // 9, 4))
    q /= np.linalg.norm(q, axis=1, keepdims=True)
    x, y, z, w = q.T
    m = np.stack([1 - 2 * (y * y + z * z), 2 * (x * y - z * w), 2 * (x * z + y * w),
                  2 * (x * y + z * w), 1 - 2 * (x * x + z * z), 2 * (y * z - x * w),
                  2 * (x * z - y * w), 2 * (y * z + x * w), 1 - 2 * (x * x + y * y)], axis=1)
    m[5::11] += rng.normal(size=m[5::11].shape) * 1e-3
    m[7::37, :3] *= -1
    m[200, 4] = np.nan
    m[300, 0] = np.inf
    return np.concatenate([special, plain, m.ravel()])


def read_records(path):
    data = open(path, "rb").read()
    out, k = {}, 0
    while k < len(data):
        case, p = np.frombuffer(data, dtype=np.int32, count=2, offset=k)
        size = int(np.frombuffer(data, dtype=np.int64, count=1, offset=k + 8)[0])
        out[int(case), int(p)] = data[k + 16:k + 16 + size]
        k += 16 + size
    return out


def same_bits(a, b):
    """Equal bit for bit, a NaN matching a NaN of any payload (which of two
    NaN operands propagates is the compiler's choice on any path)."""
    if len(a) != len(b):
        return False
    if len(a) % 8:
        return a == b
    x, y = np.frombuffer(a, dtype=np.float64), np.frombuffer(b, dtype=np.float64)
    return bool(np.all((x.view(np.uint64) == y.view(np.uint64)) | (np.isnan(x) & np.isnan(y))))


def mismatches(records, reference):
    """Cases whose result on some path differs from the reference's scalar
    result, as (case, path name)."""
    bad = []
    for (case, p), got in records.items():
        if not same_bits(got, reference[case, 0]):
            bad.append((case, PATH_NAMES[p]))
    return bad


@pytest.fixture(scope="module")
def inputs(tmp_path_factory):
    path = tmp_path_factory.mktemp("kernels") / "in.bin"
    regions().tofile(path)
    return str(path)


@pytest.fixture(scope="module")
def native(tmp_path_factory, inputs):
    kernel_build.need_sources()
    exe = kernel_build.build("gk_kernel_driver")
    out = str(tmp_path_factory.mktemp("native_out") / "out.bin")
    subprocess.run([exe, inputs, out], check=True)
    return read_records(out)


def test_every_path_gives_the_scalar_paths_bits(native):
    paths = {PATH_NAMES[p] for _, p in native}
    with open("/proc/cpuinfo") as f:
        flags = f.read()
    for name in ("avx2", "avx512f"):
        if platform.machine() == "x86_64" and f" {name}" in flags:
            assert name.replace("f", "") in paths
    # The driver runs every path that the module finds built and offered.
    assert paths == {name for name, built, offered, _ in kernel_build.module_kernel_paths() if built and offered}
    if paths == {"scalar"}:
        pytest.skip("this CPU has no vector path: the scalar path has nothing to be compared with")
    assert not mismatches(native, native)


def test_neon_path_under_emulation_gives_this_machines_bits(native, inputs, tmp_path):
    """An AArch64 build (scalar and NEON paths) run under qemu-user: every
    result equals this machine's scalar result bit for bit."""
    emu = shutil.which("qemu-aarch64")
    if kernel_build.aarch64_cross_compiler() is None or emu is None:
        pytest.skip("no AArch64 cross compiler and emulator (g++-aarch64-linux-gnu, qemu-user)")
    exe = kernel_build.build_aarch64("gk_kernel_driver")
    subprocess.run([emu, exe, inputs, str(tmp_path / "out.bin")], check=True)
    records = read_records(str(tmp_path / "out.bin"))
    assert {PATH_NAMES[p] for _, p in records} == {"scalar", "neon"}
    assert {c for c, _ in records} == {c for c, _ in native}
    assert not mismatches(records, native)


def test_windows_build_under_wine_gives_this_machines_bits(native, inputs, tmp_path):
    """The x86-64 Windows build (zig's MinGW target, -Werror) run under
    wine: every path this CPU offers runs, and every result equals this
    machine's scalar result bit for bit."""
    wine = shutil.which("wine64") or shutil.which("wine", path="/usr/lib/wine:" + os.environ.get("PATH", ""))
    if wine is None or kernel_build.zig_python() is None:
        pytest.skip("no wine64 and ziglang to build and run the Windows driver")
    exe = kernel_build.build_zig("gk_kernel_driver", "x86_64-windows")
    prefix = os.path.join(kernel_build.ROOT, "build", "wine")  # the wine prefix, made on first use
    env = dict(os.environ, WINEDEBUG="-all", WINEPREFIX=prefix, WINEDLLOVERRIDES="mscoree,mshtml=", DISPLAY="")
    subprocess.run([wine, exe, inputs, str(tmp_path / "out.bin")], check=True, env=env, capture_output=True)
    records = read_records(str(tmp_path / "out.bin"))
    assert {p for _, p in records} == {p for _, p in native}
    assert {c for c, _ in records} == {c for c, _ in native}
    assert not mismatches(records, native)


# The start of each target's executables: Mach-O 64-bit with CPU type
# ARM64, a WebAssembly module of version 1.
EXECUTABLE_MAGIC = {"aarch64-macos": bytes.fromhex("cffaedfe0c000001"), "wasm32-wasi": b"\0asm\1\0\0\0"}


@pytest.mark.parametrize("machine", sorted(EXECUTABLE_MAGIC))
def test_cross_build_with_warnings_as_errors(machine):
    """The kernels and their driver compile for macOS on AArch64 (scalar and
    NEON) and for WebAssembly (scalar) with -Werror, and link into an
    executable of that target (no machine here runs them)."""
    kernel_build.need_sources()
    if kernel_build.zig_python() is None:
        pytest.skip("no ziglang to cross-compile with")
    exe = kernel_build.build_zig("gk_kernel_driver", machine)
    with open(exe, "rb") as f:
        assert f.read(8) == EXECUTABLE_MAGIC[machine]
