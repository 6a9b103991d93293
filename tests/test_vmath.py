"""The elementary-function kernels (kernels/vmath.cpp): accuracy against
mpmath, C99 special values, and the same bits on every dispatch path.

The kernels are internal to the extension, so CMake links the module's
kernel objects with tests/vmath_shim.cpp into a small library, called
through ctypes (tests/kernel_build.py).  The
NEON path is compared with these results in test_kernel_paths.py.
"""
import ctypes

import numpy as np
import pytest

import kernel_build

mp = pytest.importorskip("mpmath")


FN = {"sin": 0, "cos": 1, "atan2": 2, "hypot": 3, "exp": 4, "log": 5}
BINARY = {"atan2", "hypot"}
# The dispatch paths by id; "scalar-block" is the scalar path's block loop.
PATH_NAMES = kernel_build.module_path_names()
PATHS = {("scalar-block" if name == "scalar" else name): i for i, name in enumerate(PATH_NAMES)}
P = ctypes.POINTER(ctypes.c_double)


@pytest.fixture(scope="module")
def lib():
    kernel_build.need_sources()
    lib = ctypes.CDLL(kernel_build.build("gk_vmath_shim"))
    assert [p[0] for p in kernel_build.kernel_paths(lib)] == PATH_NAMES
    return lib


def _p(a):
    return a.ctypes.data_as(P)


def run(lib, name, a, b=None, path="block"):
    """f(a[k], b[k]) by `path`: 'block' (dispatched), 'scalar' (the scalar
    forms one by one), or a path's block loop, 'scalar-block' being the
    one-lane instantiation (None if the path is unavailable)."""
    a = np.ascontiguousarray(a, dtype=float)
    b = a if b is None else np.ascontiguousarray(b, dtype=float)
    out = np.full_like(a, 7.0)
    n = ctypes.c_ssize_t(len(a))
    if path == "block":
        lib.vm_block(FN[name], _p(a), _p(b), _p(out), n)
    elif path == "scalar":
        lib.vm_scalar(FN[name], _p(a), _p(b), _p(out), n)
    elif not lib.vm_path(PATHS[path], FN[name], _p(a), _p(b), _p(out), n):
        return None
    return out


# ----------------------------------------------------------------- accuracy

MAXF = float(np.finfo(float).max)


def ulp_errors(got, exact):
    """|got - exact| in units of the last place of exact (a subnormal ulp
    below 2^-1022); inf counted as 2^1024 where the exact value rounds to
    a finite one."""
    out = np.empty(len(got))
    two = mp.mpf(2)
    for i, (g, e) in enumerate(zip(got, exact)):
        if e == 0:
            out[i] = 0.0 if g == 0 else np.inf
            continue
        if abs(e) >= two ** 1024 - two ** 970:  # rounds to inf
            out[i] = 0.0 if np.isinf(g) and (g > 0) == (e > 0) else np.inf
            continue
        gv = mp.mpf(g) if np.isfinite(g) else (np.sign(g) * two ** 1024 if np.isinf(g) else None)
        if gv is None:
            out[i] = np.inf
            continue
        ex = min(max(int(mp.floor(mp.log(abs(e), 2))), -1022), 1023)
        out[i] = float(abs(gv - e) / two ** (ex - 52))
    return out


def magnitudes(rng, n, lo, hi):
    return rng.choice([-1.0, 1.0], n) * 10.0 ** rng.uniform(lo, hi, n)


def trig_sample(rng, n):
    k = rng.integers(-2 ** 40, 2 ** 40, n // 8).astype(float)
    near = np.concatenate([np.round(rng.uniform(-1e6, 1e6, n // 8)), k]) * (np.pi / 2)
    return np.concatenate([
        rng.uniform(-10, 10, n // 4), rng.uniform(-2e6, 2e6, n // 8),
        magnitudes(rng, n // 4, -320, 308),                # tiny, subnormal, huge
        near, near * (1 + 2 ** -52),                       # at and next to multiples of pi/2
        [6381956970095103.0 * 2.0 ** 797, 5.0e-324, 2.0 ** 20, np.nextafter(2.0 ** 20, 0), 1e22, MAXF],
    ])


def sample(name, rng, n):
    if name in ("sin", "cos"):
        return (trig_sample(rng, n),)
    if name == "exp":
        return (np.concatenate([rng.uniform(-746, 710, n // 2), rng.uniform(-1, 1, n // 4),
                                rng.uniform(-745.2, -708, n // 8), magnitudes(rng, n // 8, -320, -5),
                                [709.782712893384, -745.1332191019411, -708.3964185322641]]),)
    if name == "log":
        return (np.concatenate([np.abs(magnitudes(rng, n // 2, -323.5, 308)), rng.uniform(0.5, 2, n // 4),
                                1 + magnitudes(rng, n // 4, -16, -1), [5e-324, MAXF, 1.0, 2.0]]),)
    # quotients far below 1 whose angle is a normal number near underflow
    few_y = [1e-320, MAXF, 1.0, 1.4368231311373424e-34, 3e-290, 1e-300]
    few_x = [MAXF, MAXF, 1.0, 2.1860239015298626e+273, 7e17, 3e-10]
    y = np.concatenate([rng.normal(size=n // 2), magnitudes(rng, n // 2, -320, 308), few_y])
    x = np.concatenate([rng.normal(size=n // 2), magnitudes(rng, n // 2, -320, 308), few_x])
    x[: n // 8] = y[: n // 8] * rng.uniform(0.4, 1.2, n // 8)  # near the reduction breaks and the diagonal
    return y, x


EXACT = {
    "sin": mp.sin, "cos": mp.cos, "exp": mp.exp, "log": mp.log, "atan2": mp.atan2,
    "hypot": lambda x, y: mp.sqrt(x * x + y * y),
}


@pytest.mark.parametrize("name", sorted(FN))
def test_within_one_ulp_of_mpmath(lib, name):
    """At most 1 ulp over the whole range, on a seeded sample rich in the
    hard cases: huge trig arguments (exact reduction), neighbours of
    multiples of pi/2, tiny and subnormal operands and results."""
    rng = np.random.default_rng(20261215 + FN[name])
    args = sample(name, rng, 8000)
    got = run(lib, name, *args)
    with mp.workprec(150):
        exact = [EXACT[name](*map(mp.mpf, v)) for v in zip(*args)]
        err = ulp_errors(got, exact)
    worst = int(np.argmax(err))
    assert err[worst] <= 1.0, (name, [a[worst] for a in args], got[worst], err[worst])


# ----------------------------------------------------------------- special values

NAN, INF = np.nan, np.inf
PI, PI2, PI4 = np.pi, np.pi / 2, np.pi / 4
SPECIAL = [  # name, arguments, C99 result (NaN: any NaN)
    ("sin", (0.0,), 0.0), ("sin", (-0.0,), -0.0), ("sin", (INF,), NAN), ("sin", (-INF,), NAN), ("sin", (NAN,), NAN),
    ("sin", (5e-324,), 5e-324), ("sin", (-1e-300,), -1e-300),
    ("cos", (0.0,), 1.0), ("cos", (-0.0,), 1.0), ("cos", (INF,), NAN), ("cos", (NAN,), NAN),
    ("cos", (-5e-324,), 1.0),
    ("atan2", (0.0, 0.0), 0.0), ("atan2", (-0.0, 0.0), -0.0), ("atan2", (0.0, -0.0), PI),
    ("atan2", (-0.0, -0.0), -PI), ("atan2", (0.0, -1.0), PI), ("atan2", (-0.0, -1.0), -PI),
    ("atan2", (0.0, 1.0), 0.0), ("atan2", (-0.0, 1.0), -0.0), ("atan2", (1.0, 0.0), PI2),
    ("atan2", (1.0, -0.0), PI2), ("atan2", (-1.0, 0.0), -PI2), ("atan2", (-1.0, -0.0), -PI2),
    ("atan2", (1.0, -INF), PI), ("atan2", (-1.0, -INF), -PI), ("atan2", (1.0, INF), 0.0),
    ("atan2", (-1.0, INF), -0.0), ("atan2", (INF, 1.0), PI2), ("atan2", (-INF, -1.0), -PI2),
    ("atan2", (INF, -INF), 3 * PI4), ("atan2", (-INF, -INF), -3 * PI4), ("atan2", (INF, INF), PI4),
    ("atan2", (-INF, INF), -PI4), ("atan2", (NAN, 1.0), NAN), ("atan2", (1.0, NAN), NAN),
    ("atan2", (INF, NAN), NAN), ("atan2", (1.0, 1.0), PI4), ("atan2", (-1.0, -1.0), -3 * PI4),
    ("atan2", (5e-324, 1e300), 0.0), ("atan2", (1e-300, 1e-10), 1e-300 / 1e-10), ("atan2", (MAXF, 5e-324), PI2),
    ("hypot", (INF, NAN), INF), ("hypot", (NAN, -INF), INF), ("hypot", (-INF, 0.0), INF),
    ("hypot", (NAN, 1.0), NAN), ("hypot", (0.0, -0.0), 0.0), ("hypot", (-0.0, -0.0), 0.0),
    ("hypot", (-3.0, 4.0), 5.0), ("hypot", (3e-320, 4e-320), 5e-320), ("hypot", (3e300, 4e300), 5e300),
    ("hypot", (MAXF, MAXF), INF), ("hypot", (MAXF, 1.0), MAXF), ("hypot", (-7.0, 0.0), 7.0),
    ("exp", (0.0,), 1.0), ("exp", (-0.0,), 1.0), ("exp", (INF,), INF), ("exp", (-INF,), 0.0),
    ("exp", (NAN,), NAN), ("exp", (710.0,), INF), ("exp", (-746.0,), 0.0), ("exp", (-745.0,), 5e-324),
    ("exp", (1e-300,), 1.0),
    ("log", (1.0,), 0.0), ("log", (0.0,), -INF), ("log", (-0.0,), -INF), ("log", (-1.0,), NAN),
    ("log", (-INF,), NAN), ("log", (INF,), INF), ("log", (NAN,), NAN), ("log", (-5e-324,), NAN),
    ("log", (5e-324,), -744.4400719213812), ("log", (2.0,), 0.6931471805599453),
]


@pytest.mark.parametrize("name,args,want", SPECIAL, ids=[f"{n}{a}" for n, a, _ in SPECIAL])
def test_special_values(lib, name, args, want):
    cols = [np.full(3, v) for v in args]  # a few lanes: the vector path
    for path in ("block", "scalar"):
        got = run(lib, name, *cols, path=path)
        if np.isnan(want):
            assert np.isnan(got).all(), (path, got)
        else:
            np.testing.assert_array_equal(got.view(np.uint64), np.full(3, want).view(np.uint64), err_msg=path)


# ----------------------------------------------------------------- the same bits on every path

EDGE = np.array([0.0, -0.0, INF, -INF, NAN, -NAN, 1.0, -1.0, 5e-324, -5e-324, 2.2250738585072014e-308, MAXF,
                 -MAXF, PI2, PI, 1e22, 2.0 ** 20, -(2.0 ** 20), 709.79, -745.14, 1e-300, 0.4375, 0.6875])


@pytest.fixture(scope="module")
def mixed():
    """Operands mixing every edge value with random ones over all
    magnitudes; an odd length, so that vector tails are exercised too."""
    rng = np.random.default_rng(7)
    n = 4001
    a = np.where(rng.random(n) < 0.5, rng.normal(size=n) * 4, magnitudes(rng, n, -320, 308))
    b = np.where(rng.random(n) < 0.5, rng.normal(size=n) * 4, magnitudes(rng, n, -320, 308))
    for v in (a, b):
        hit = rng.random(n) < 0.2
        v[hit] = rng.choice(EDGE, hit.sum())
    pa, pb = np.repeat(EDGE, len(EDGE)), np.tile(EDGE, len(EDGE))   # every pair of edge values
    # Where the quadrant of sin and cos changes (x 2/pi at +-0.5 and +-1.5),
    # a few ulps to either side: the scalar forms branch there.
    edges = np.array([k * PI4 for k in (-3, -1, 1, 3)])
    near = np.concatenate([edges + np.spacing(edges) * j for j in range(-4, 5)])
    # Around +-pi/2 the reduction switches to its shorter sums about 2**-32
    # away.
    off = np.array([2.0 ** -32 * f for f in (0.5, 0.999, 1.0, 1.001, 2.0)] + [1e-20, 1e-16, 0.0])
    near = np.concatenate([near, PI2 + off, PI2 - off, -PI2 + off, -PI2 - off])
    return np.concatenate([pa, near, a]), np.concatenate([pb, near[::-1], b])


def same_bits(a, b):
    """Bit for bit; NaN against NaN of any payload (which NaN propagates
    where two meet depends on operand order)."""
    return (a.view(np.uint64) == b.view(np.uint64)) | (np.isnan(a) & np.isnan(b))


@pytest.mark.parametrize("path", ["scalar", "block", *PATH_NAMES[1:]])
@pytest.mark.parametrize("name", sorted(FN))
def test_same_bits_on_every_path(lib, mixed, name, path):
    a, b = mixed
    args = (a, b) if name in BINARY else (a,)
    want = run(lib, name, *args, path="scalar-block")
    got = run(lib, name, *args, path=path)
    if got is None:
        pytest.skip(f"no {path} path on this build or CPU")
    bad = ~same_bits(want, got)
    assert not bad.any(), (a[bad][:4], b[bad][:4], want[bad][:4], got[bad][:4])


@pytest.mark.parametrize("path", ["scalar", *range(len(PATH_NAMES))])
def test_first_quadrant_atan2_matches_atan2(lib, mixed, path):
    """The entry for arguments with clear sign bits (the rows' norms and
    |w|) gives atan2's bits there, NaN included."""
    y, x = (np.abs(v) for v in mixed)
    out = np.empty_like(y)
    n = ctypes.c_ssize_t(len(y))
    if path == "scalar":
        lib.vm_scalar(6, _p(y), _p(x), _p(out), n)
    elif not lib.vm_path(path, 6, _p(y), _p(x), _p(out), n):
        pytest.skip(f"no {PATH_NAMES[path]} path on this build or CPU")
    want = run(lib, "atan2", y, x, path="scalar-block")
    bad = ~same_bits(want, out)
    assert not bad.any(), (y[bad][:4], x[bad][:4], want[bad][:4], out[bad][:4])


@pytest.mark.parametrize("path", range(len(PATH_NAMES)))
def test_sincos_matches_sin_and_cos(lib, mixed, path):
    x = np.ascontiguousarray(mixed[0][::-1])
    s, c = np.empty_like(x), np.empty_like(x)
    n = ctypes.c_ssize_t(len(x))
    if not lib.vm_path_sincos(path, _p(x), _p(s), _p(c), n):
        pytest.skip(f"no {PATH_NAMES[path]} path on this build or CPU")
    assert same_bits(s, run(lib, "sin", x, path="scalar")).all()
    assert same_bits(c, run(lib, "cos", x, path="scalar")).all()
    s2, c2 = np.empty_like(x), np.empty_like(x)
    lib.vm_block_sincos(_p(x), _p(s2), _p(c2), n)
    lib.vm_scalar_sincos(_p(x), _p(s), _p(c), n)
    assert same_bits(s, s2).all() and same_bits(c, c2).all()


@pytest.mark.parametrize("name", sorted(FN))
def test_block_output_may_alias_input(lib, mixed, name):
    a, b = (np.array(v[:37]) for v in mixed)
    want = run(lib, name, a, b if name in BINARY else None)
    buf = a.copy()
    lib.vm_block(FN[name], _p(buf), _p(b if name in BINARY else buf), _p(buf), ctypes.c_ssize_t(len(buf)))
    assert same_bits(buf, want).all()


def test_fused_multiply_add_rounds_once(lib):
    """The matrix tests' fused multiply-add (emulated without the
    instruction) is a b + c rounded once, products that nearly cancel c
    included."""
    rng = np.random.default_rng(5)
    n = 4000
    a, b = rng.normal(size=n) * 10.0 ** rng.integers(-30, 30, n), rng.normal(size=n)
    c = -(a * b) * (1 + rng.normal(size=n) * 2.0 ** -rng.integers(1, 60, n))  # near cancellation
    c[::3] = rng.normal(size=len(c[::3])) * 10.0 ** rng.integers(-300, 300, len(c[::3]))
    a[:4], b[:4], c[:4] = [0.0, 1e300, 1e-300, 3.0], [5.0, 1e10, 1e-10, 1.0 / 3.0], [-0.0, 1.0, 0.0, -1.0]
    out = np.empty(n)
    lib.fma_exact_n(_p(a), _p(b), _p(c), _p(out), ctypes.c_ssize_t(n))
    with mp.workprec(2200):
        exact = [float(mp.mpf(x) * mp.mpf(y) + mp.mpf(z)) for x, y, z in zip(a, b, c)]
    assert same_bits(out, np.array(exact)).all()
