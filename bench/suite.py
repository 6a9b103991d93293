"""The benchmark cases: for each function of the module, its inputs, the
arguments of the call measured, its floor and the peer calls that do the same
job.  The functions and their signatures are the module's own: a case names
its function, and the module must have exactly the functions that have cases.

Every factory below receives the inputs built by `Case.make` and returns a
zero-argument callable; anything a peer needs in its own layout (scalar-first
arrays, quaternion dtype, torch tensors) is prepared there, outside the
timing.  `functools.partial` is used wherever it fits because it calls
through C, so at N = 1 ours, the floors and the references pay the same small
dispatch cost.
"""
import inspect
from dataclasses import dataclass, field
from functools import partial
from typing import Any, Callable

import numpy as np

from vexilo.spatial.transform import _gyrkern as gk

KERNEL_SIZES = (1, 100, 10_000, 1_000_000)
QUICK_KERNEL_SIZES = (1, 100, 10_000)

# ---------------------------------------------------------------- peers

PEER_ORDER = ("numpy-quaternion", "rowan", "roma", "transforms3d")
PEERS = {}        # name -> module (or tuple of modules) when importable
PEER_STATUS = {}  # name -> version string, or the reason it is missing


def load_peers():
    """Import the peers that are installed (the memory probes need none)."""
    if PEER_STATUS:
        return
    from importlib.metadata import version, PackageNotFoundError

    def ver(dist):
        try:
            return version(dist)
        except PackageNotFoundError:
            return "?"

    try:
        import quaternion
        PEERS["numpy-quaternion"] = quaternion
        PEER_STATUS["numpy-quaternion"] = ver("numpy-quaternion")
    except ImportError as exc:
        PEER_STATUS["numpy-quaternion"] = f"not installed ({exc})"
    try:
        import rowan
        import rowan.geometry
        import rowan.mapping
        import rowan.random
        PEERS["rowan"] = rowan
        PEER_STATUS["rowan"] = ver("rowan")
    except ImportError as exc:
        PEER_STATUS["rowan"] = f"not installed ({exc})"
    try:
        import torch
        import roma
        # Ours runs on one thread; so does everything it is compared with.
        torch.set_num_threads(1)
        PEERS["roma"] = (roma, torch)
        PEER_STATUS["roma"] = (f"{ver('roma')} (torch {torch.__version__}, "
                               f"CPU, {torch.get_num_threads()} thread)")
    except ImportError as exc:
        PEER_STATUS["roma"] = f"not installed ({exc})"
    try:
        import transforms3d
        import transforms3d.euler
        import transforms3d.quaternions
        PEERS["transforms3d"] = transforms3d
        PEER_STATUS["transforms3d"] = ver("transforms3d")
    except ImportError as exc:
        PEER_STATUS["transforms3d"] = f"not installed ({exc})"



def wxyz(q):
    """Scalar-first copy, the layout of numpy-quaternion, rowan, transforms3d."""
    return np.ascontiguousarray(q[:, [3, 0, 1, 2]])


def qarr(q):
    return PEERS["numpy-quaternion"].as_quat_array(wxyz(q))


def tt(x):
    torch = PEERS["roma"][1]
    return torch.from_numpy(np.ascontiguousarray(x))


def roma_():
    return PEERS["roma"][0]


def t3d_q():
    return PEERS["transforms3d"].quaternions


def single(fn):
    """transforms3d works one rotation at a time: compare it at N = 1 only."""
    def factory(d):
        return fn(d) if d["n"] == 1 else None
    return factory


# ---------------------------------------------------------------- inputs

def unit_quats(rng, n):
    q = rng.normal(size=(n, 4))
    q /= np.sqrt((q * q).sum(axis=1))[:, None]
    return q


def qmul(p, q):
    """Hamilton product of xyzw arrays (broadcasting), for building inputs."""
    pv, pw = p[..., :3], p[..., 3:]
    qv, qw = q[..., :3], q[..., 3:]
    v = pw * qv + qw * pv + np.cross(pv, qv)
    w = pw * qw - (pv * qv).sum(axis=-1, keepdims=True)
    return np.concatenate([v, w], axis=-1)


def matrices(q):
    x, y, z, w = q.T
    m = np.empty((len(q), 3, 3))
    m[:, 0, 0] = 1 - 2 * (y * y + z * z)
    m[:, 0, 1] = 2 * (x * y - z * w)
    m[:, 0, 2] = 2 * (x * z + y * w)
    m[:, 1, 0] = 2 * (x * y + z * w)
    m[:, 1, 1] = 1 - 2 * (x * x + z * z)
    m[:, 1, 2] = 2 * (y * z - x * w)
    m[:, 2, 0] = 2 * (x * z - y * w)
    m[:, 2, 1] = 2 * (y * z + x * w)
    m[:, 2, 2] = 1 - 2 * (x * x + y * y)
    return m


def octahedral_group():
    """The 24 rotations of the cube as unit quaternions (w >= 0)."""
    s = np.sqrt(0.5)
    g = [[0, 0, 0, 1], [1, 0, 0, 0], [0, 1, 0, 0], [0, 0, 1, 0]]
    g += [[sx * .5, sy * .5, sz * .5, .5]
          for sx in (1, -1) for sy in (1, -1) for sz in (1, -1)]
    for i in range(3):          # quarter turns about the axes
        for sign in (1, -1):
            v = [0.0, 0.0, 0.0, s]
            v[i] = sign * s
            g.append(v)
    for i, j in ((0, 1), (0, 2), (1, 2)):   # half turns about face diagonals
        for sign in (1, -1):
            v = [0.0, 0.0, 0.0, 0.0]
            v[i], v[j] = s, sign * s
            g.append(v)
    return np.array(g, dtype=float)


G24 = octahedral_group()
# Score of (l, r) against p is |w(l ⊗ p ⊗ r)|, linear in p: one column each.
_basis = np.eye(4)
SCORE_MATRIX = np.stack([qmul(qmul(l, _basis), r)[:, 3]
                         for l in G24 for r in G24], axis=1)   # (4, 576)
AXES = matrices(np.array([[0.1, 0.2, 0.3, 0.9]])
                / np.linalg.norm([0.1, 0.2, 0.3, 0.9]))[0].T  # orthonormal rows


def base_inputs(n, rng):
    """Inputs most cases share; each case adds what it needs."""
    q = unit_quats(rng, n)
    return {"n": n, "quat": q, "x1": rng.uniform(0.1, 3.0, n),
            "x2": rng.uniform(0.1, 3.0, n), "buf": np.empty((5, n))}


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


def q_only(n, rng):
    return base_inputs(n, rng)


def with_other(n, rng):
    d = base_inputs(n, rng)
    d["p"] = unit_quats(rng, n)
    d["other"] = d["quat"] + 1e-10 * rng.normal(size=(n, 4))
    return d


def with_raw(n, rng):
    d = base_inputs(n, rng)
    d["raw"] = rng.normal(size=(n, 4))
    return d


def with_matrix(n, rng):
    d = base_inputs(n, rng)
    d["matrix"] = matrices(d["quat"])
    return d


def with_rotvec(n, rng):
    d = base_inputs(n, rng)
    axis = rng.normal(size=(n, 3))
    axis /= np.sqrt((axis * axis).sum(axis=1))[:, None]
    angle = rng.uniform(0.0, np.pi, n)
    d["axis"], d["angle"] = axis, angle
    d["rotvec"] = axis * angle[:, None]
    d["mrp"] = axis * np.tan(angle / 4)[:, None]
    return d


def with_angles(n, rng):
    d = base_inputs(n, rng)
    d["angles"] = rng.uniform(-np.pi, np.pi, (n, 3))
    d["sin_out"] = np.empty((n, 3))
    d["cos_out"] = np.empty((n, 3))
    return d


def with_vectors(n, rng):
    d = base_inputs(n, rng)
    d["vectors"] = rng.normal(size=(n, 3))
    return d


def with_pairs(n, rng):
    d = {"n": n}
    b = rng.normal(size=(n, 3))
    r = matrices(unit_quats(rng, 1))[0]
    d["b"] = b
    d["a"] = b @ r.T + 0.01 * rng.normal(size=(n, 3))
    return d


def with_setitem(n, rng):
    d = base_inputs(n, rng)
    d["value"] = unit_quats(rng, n)
    return d


def _npq():
    return PEERS["numpy-quaternion"]


def _rowan():
    return PEERS["rowan"]


CASES = [
    # ------------------------------------------------------------ operations
    Case("compose_quat", "operations", with_other,
         args=lambda d: (d["p"], d["quat"]),
         floor=lambda d: partial(np.add, d["p"], d["quat"]),
         floor_label="`np.add(p, q)`: reads 64 B, writes 32 B per rotation",
         floor_kind="memory", result_shape=lambda n: (n, 4),
         call_label="compose_quat(p, q), both (N, 4)",
         limit="memory-bound at large N, like the peers' products: at N = 1e6 every one of them "
               "moves its bytes at about the floor's speed",
         peers={
             "numpy-quaternion": lambda d: (lambda a, b: partial(np.multiply, a, b))(
                 qarr(d["p"]), qarr(d["quat"])),
             "rowan": lambda d: partial(_rowan().multiply, wxyz(d["p"]), wxyz(d["quat"])),
             "roma": lambda d: partial(roma_().quat_product, tt(d["p"]), tt(d["quat"])),
             "transforms3d": single(lambda d: partial(
                 t3d_q().qmult, wxyz(d["p"])[0], wxyz(d["quat"])[0])),
         }),
    Case("inv", "operations", q_only,
         args=lambda d: (d["quat"],),
         floor=lambda d: partial(np.negative, d["quat"]),
         floor_label="`np.negative(quat)`: reads 32 B, writes 32 B per rotation",
         floor_kind="memory", result_shape=lambda n: (n, 4),
         call_label="inv(quat)",
         limit="a copy with three sign changes per row, memory-bound at large N like the peer's "
               "conjugate: at N = 1e6 both move their bytes at about the floor's speed",
         peers={
             "numpy-quaternion": lambda d: partial(np.conjugate, qarr(d["quat"])),
             "rowan": lambda d: partial(_rowan().conjugate, wxyz(d["quat"])),
             "roma": lambda d: partial(roma_().quat_conjugation, tt(d["quat"])),
             "transforms3d": single(lambda d: partial(t3d_q().qconjugate,
                                                      wxyz(d["quat"])[0])),
         }),
    Case("magnitude", "operations", q_only,
         args=lambda d: (d["quat"],),
         floor=lambda d: transcendental_floor(d, ["sqrt", "arctan2"]),
         floor_label="sqrt + atan2 on N (`np.sqrt`, `np.arctan2`)",
         floor_kind="transcendental", result_shape=lambda n: (n,),
         call_label="magnitude(quat)",
         limit="one `atan2` per row from the module's own vectorised kernel (the same bits on every "
               "path), slower than NumPy's AVX-512 `arctan2` in the floor, and the rows' four "
               "components read besides",
         peers={
             "numpy-quaternion": lambda d: (lambda qa: lambda: 2 * np.abs(np.log(qa)))(
                 qarr(d["quat"])),
             "rowan": lambda d: partial(_rowan().geometry.angle, wxyz(d["quat"])),
             "roma": lambda d: partial(roma_().unitquat_geodesic_distance, tt(d["quat"]),
                                       tt(np.tile([0.0, 0.0, 0.0, 1.0], (d["n"], 1)))),
         },
         peer_notes={"numpy-quaternion": "2·|log q|",
                     "rowan": "`geometry.angle`",
                     "roma": "geodesic distance to the identity"}),
    Case("apply", "operations", with_vectors,
         args=lambda d: (d["quat"], d["vectors"]),
         floor=lambda d: memory_floor(d["quat"], d["vectors"], shape=(d["n"], 3)),
         floor_label="read quat and vectors, write (N, 3): 56 B in, 24 B out per rotation",
         floor_kind="memory", result_shape=lambda n: (n, 3),
         call_label="apply(quat, vectors), N rotations and N vectors",
         peers={
             "numpy-quaternion": lambda d: (lambda qa, v, npq: lambda: npq.as_vector_part(
                 qa * npq.from_vector_part(v) * np.conjugate(qa)))(
                 qarr(d["quat"]), d["vectors"], _npq()),
             "rowan": lambda d: partial(_rowan().rotate, wxyz(d["quat"]), d["vectors"]),
             "roma": lambda d: partial(roma_().quat_action, tt(d["quat"]), tt(d["vectors"]),
                                       is_normalized=True),
             "transforms3d": single(lambda d: partial(
                 t3d_q().rotate_vector, d["vectors"][0], wxyz(d["quat"])[0])),
         },
         peer_notes={"numpy-quaternion": "q·v·q̄ with quaternion arrays"}),
    Case("pow", "operations", q_only,
         args=lambda d: (d["quat"], 0.5),
         floor=lambda d: transcendental_floor(d, ["sqrt", "arctan2", "sin", "cos"]),
         floor_label="sqrt + atan2 + sin + cos on N",
         floor_kind="transcendental", result_shape=lambda n: (n, 4),
         call_label="pow(quat, 0.5)",
         limit="`atan2`, `sin` and `sincos` per row from the module's own vectorised kernels, "
               "against NumPy's `arctan2`, `sin` and `cos` in the floor",
         peers={
             "numpy-quaternion": lambda d: partial(np.power, qarr(d["quat"]), 0.5),
             "rowan": lambda d: partial(_rowan().power, wxyz(d["quat"]), 0.5),
             "transforms3d": single(lambda d: partial(t3d_q().qpow, wxyz(d["quat"])[0], 0.5)),
         }),
    Case("approx_equal", "operations", with_other,
         args=lambda d: (d["quat"], d["other"]),
         floor=lambda d: transcendental_floor(d, ["sqrt", "arctan2"]),
         floor_label="sqrt + atan2 on N (the angle of each relative rotation)",
         floor_kind="transcendental", result_shape=lambda n: (n,),
         call_label="approx_equal(quat, other), default atol",
         limit="one `atan2` per pair from the module's own vectorised kernel, slower than NumPy's "
               "AVX-512 `arctan2` in the floor, and both rows of each pair read besides",
         peers={
             "numpy-quaternion": lambda d: (lambda a, b, npq: lambda: npq.rotation_intrinsic_distance(
                 a, b) < 1e-8)(qarr(d["quat"]), qarr(d["other"]), _npq()),
             "rowan": lambda d: (lambda a, b, g: lambda: g.sym_intrinsic_distance(a, b) < 1e-8)(
                 wxyz(d["quat"]), wxyz(d["other"]), _rowan().geometry),
             "roma": lambda d: (lambda a, b, f: lambda: f(a, b) < 1e-8)(
                 tt(d["quat"]), tt(d["other"]), roma_().unitquat_geodesic_distance),
         },
         peer_notes={"numpy-quaternion": "`rotation_intrinsic_distance(a, b) < atol`",
                     "rowan": "`geometry.sym_intrinsic_distance(a, b) < atol`",
                     "roma": "`unitquat_geodesic_distance(a, b) < atol`"}),
    Case("identity", "operations", q_only,
         args=lambda d: (d["n"],),
         floor=lambda d: partial(np.full, (d["n"], 4), 1.0),
         floor_label="`np.full((N, 4), 1.0)`: writes 32 B per rotation",
         floor_kind="memory", result_shape=lambda n: (n, 4),
         call_label="identity(N)",
         peers={
             "roma": lambda d: (lambda f, n, dt: lambda: f(n, dtype=dt).contiguous())(
                 roma_().identity_quat, d["n"], PEERS["roma"][1].float64),
             "transforms3d": single(lambda d: t3d_q().qeye),
         },
         peer_notes={"roma": "`identity_quat(N).contiguous()`: roma returns one quaternion "
                             "expanded to N rows (stride 0), materialised here as ours is"}),
    Case("random", "operations", q_only,
         args=lambda d: (d["n"], np.random.default_rng(1)),
         floor=lambda d: partial(np.random.default_rng(1).normal, size=(d["n"], 4)),
         floor_label="`rng.normal(size=(N, 4))`: the sampling itself",
         floor_kind="reference", result_shape=lambda n: (n, 4),
         call_label="random(N, rng) with a Generator",
         limit="the samples are `Generator.normal`'s (ours ÷ floor is 1 at every N): roma and "
               "rowan draw uniform numbers and turn them into unit quaternions, another and "
               "cheaper sampling; at N = 1 the calls of `check_random_state` and of `normal` "
               "themselves cost several `np.empty`",
         peers={
             "rowan": lambda d: partial(_rowan().random.rand, d["n"]),
             "roma": lambda d: partial(roma_().random_unitquat, d["n"],
                                       dtype=PEERS["roma"][1].float64),
         },
         peer_notes={"rowan": "returns unit quaternions (ours: raw normal samples)",
                     "roma": "returns unit quaternions (ours: raw normal samples)"}),
    Case("setitem", "operations", with_setitem,
         args=lambda d: (d["quat"], d["value"], slice(None)),
         floor=lambda d: partial(np.copyto, d["quat"], d["value"]),
         floor_label="`np.copyto(quat, value)`: reads 32 B, writes 32 B per rotation",
         floor_kind="memory", result_shape=lambda n: (n, 4),
         call_label="setitem(quat, value, slice(None)), all N rows"),
    # ------------------------------------------------------------ constructors
    Case("from_quat", "constructors", with_raw,
         args=lambda d: (d["raw"],),
         floor=lambda d: partial(np.negative, d["raw"]),
         floor_label="`np.negative(quat)`: reads 32 B, writes 32 B per rotation",
         floor_kind="memory", result_shape=lambda n: (n, 4),
         call_label="from_quat(quat), non-unit rows normalised",
         limit="four correctly rounded divisions and a square root per row keep the divider "
               "busy about as long as the floor takes to move the bytes",
         peers={
             "numpy-quaternion": lambda d: (lambda a, npq: lambda: np.normalized(
                 npq.as_quat_array(a)))(wxyz(d["raw"]), _npq()),
             "rowan": lambda d: partial(_rowan().normalize, wxyz(d["raw"])),
             "roma": lambda d: partial(roma_().quat_normalize, tt(d["raw"])),
         },
         peer_notes={"numpy-quaternion": "`np.normalized(as_quat_array(q))`: `as_quat_array` "
                                         "is a zero-copy view (of a scalar-first copy made "
                                         "outside the timing), `normalized` makes a new array "
                                         "of unit quaternions, as from_quat does",
                     "rowan": "`normalize` (new array)", "roma": "`quat_normalize` (new tensor)"}),
    Case("from_matrix", "constructors", with_matrix,
         args=lambda d: (d["matrix"],),
         floor=lambda d: memory_floor(d["matrix"], shape=(d["n"], 4)),
         floor_label="read (N, 3, 3), write (N, 4): 72 B in, 32 B out per rotation",
         floor_kind="memory", result_shape=lambda n: (n, 4), linalg=True,
         call_label="from_matrix(matrix), rotation matrices (validated)",
         limit="the validation (Gram matrix, determinant) and four correctly rounded divisions "
               "and a square root per matrix",
         peers={
             "numpy-quaternion": lambda d: partial(_npq().from_rotation_matrix, d["matrix"],
                                                   nonorthogonal=False),
             "rowan": lambda d: partial(_rowan().from_matrix, d["matrix"],
                                        require_orthogonal=True),
             "roma": lambda d: partial(roma_().rotmat_to_unitquat, tt(d["matrix"])),
             "transforms3d": single(lambda d: partial(t3d_q().mat2quat, d["matrix"][0])),
         },
         peer_notes={"numpy-quaternion": "`nonorthogonal=False`",
                     "rowan": "`require_orthogonal=True`"}),
    Case("_from_matrix_orthogonal", "constructors", with_matrix,
         args=lambda d: (d["matrix"],),
         floor=lambda d: memory_floor(d["matrix"], shape=(d["n"], 4)),
         floor_label="read (N, 3, 3), write (N, 4): 72 B in, 32 B out per rotation",
         floor_kind="memory", result_shape=lambda n: (n, 4),
         call_label="_from_matrix_orthogonal(matrix)",
         limit="four correctly rounded divisions and a square root per matrix keep the "
               "divider busy",
         peers={
             "numpy-quaternion": lambda d: partial(_npq().from_rotation_matrix, d["matrix"],
                                                   nonorthogonal=False),
             "rowan": lambda d: partial(_rowan().from_matrix, d["matrix"],
                                        require_orthogonal=False),
             "roma": lambda d: partial(roma_().rotmat_to_unitquat, tt(d["matrix"])),
             "transforms3d": single(lambda d: partial(t3d_q().mat2quat, d["matrix"][0])),
         },
         peer_notes={"numpy-quaternion": "`nonorthogonal=False`",
                     "rowan": "`require_orthogonal=False`"}),
    Case("from_rotvec", "constructors", with_rotvec,
         args=lambda d: (d["rotvec"],),
         floor=lambda d: transcendental_floor(d, ["sqrt", "sin", "cos"]),
         floor_label="sqrt + sin + cos on N",
         floor_kind="transcendental", result_shape=lambda n: (n, 4),
         call_label="from_rotvec(rotvec), (N, 3)",
         peers={
             "numpy-quaternion": lambda d: partial(_npq().from_rotation_vector, d["rotvec"]),
             "rowan": lambda d: partial(_rowan().from_axis_angle, d["axis"], d["angle"]),
             "roma": lambda d: partial(roma_().rotvec_to_unitquat, tt(d["rotvec"])),
             "transforms3d": single(lambda d: partial(t3d_q().axangle2quat, d["axis"][0],
                                                      d["angle"][0])),
         },
         peer_notes={"rowan": "`from_axis_angle`, axis and angle prepared outside the timing",
                     "transforms3d": "`axangle2quat`, axis and angle prepared outside"}),
    Case("from_mrp", "constructors", with_rotvec,
         args=lambda d: (d["mrp"],),
         floor=lambda d: memory_floor(d["mrp"], shape=(d["n"], 4)),
         floor_label="read (N, 3), write (N, 4): 24 B in, 32 B out per rotation",
         floor_kind="memory", result_shape=lambda n: (n, 4),
         call_label="from_mrp(mrp), (N, 3)"),
    Case("from_euler", "constructors", with_angles,
         args=lambda d: ("xyz", d["angles"]),
         floor=euler_floor,
         floor_label="3 sin + 3 cos on N (`np.sin`, `np.cos` of the (N, 3) angles)",
         floor_kind="transcendental", result_shape=lambda n: (n, 4),
         call_label='from_euler("xyz", angles), (N, 3)',
         peers={
             "numpy-quaternion": lambda d: partial(_npq().from_euler_angles, d["angles"]),
             "rowan": lambda d: (lambda a, r: lambda: r.from_euler(
                 a[0], a[1], a[2], "xyz", "extrinsic"))(
                 [np.ascontiguousarray(c) for c in d["angles"].T], _rowan()),
             "roma": lambda d: partial(roma_().euler_to_unitquat, "xyz", tt(d["angles"])),
             "transforms3d": single(lambda d: partial(
                 PEERS["transforms3d"].euler.euler2quat, *d["angles"][0], "sxyz")),
         },
         peer_notes={"numpy-quaternion": "its only convention, intrinsic zyz",
                     "rowan": "extrinsic xyz, angle columns prepared outside"}),
    Case("from_davenport", "constructors", with_angles,
         args=lambda d: (AXES, "e", d["angles"]),
         floor=euler_floor,
         floor_label="3 sin + 3 cos on N (as for from_euler)",
         floor_kind="transcendental", result_shape=lambda n: (n, 4),
         call_label='from_davenport(axes, "e", angles), three orthonormal axes'),
    # ------------------------------------------------------------ representations
    Case("as_quat", "representations", q_only,
         args=lambda d: (d["quat"],),
         floor=lambda d: partial(np.negative, d["quat"]),
         floor_label="`np.negative(quat)`: reads 32 B, writes 32 B per rotation",
         floor_kind="memory", result_shape=lambda n: (n, 4),
         call_label="as_quat(quat)"),
    Case("as_matrix", "representations", q_only,
         args=lambda d: (d["quat"],),
         floor=lambda d: memory_floor(d["quat"], shape=(d["n"], 3, 3)),
         floor_label="read (N, 4), write (N, 3, 3): 32 B in, 72 B out per rotation",
         floor_kind="memory", result_shape=lambda n: (n, 3, 3),
         call_label="as_matrix(quat)",
         peers={
             "numpy-quaternion": lambda d: partial(_npq().as_rotation_matrix, qarr(d["quat"])),
             "rowan": lambda d: partial(_rowan().to_matrix, wxyz(d["quat"])),
             "roma": lambda d: partial(roma_().unitquat_to_rotmat, tt(d["quat"])),
             "transforms3d": single(lambda d: partial(t3d_q().quat2mat, wxyz(d["quat"])[0])),
         }),
    Case("as_rotvec", "representations", q_only,
         args=lambda d: (d["quat"],),
         floor=lambda d: transcendental_floor(d, ["sqrt", "arctan2", "sin"]),
         floor_label="sqrt + atan2 + sin on N",
         floor_kind="transcendental", result_shape=lambda n: (n, 3),
         call_label="as_rotvec(quat)",
         limit="`atan2` and `sin` per row from the module's own vectorised kernels, against "
               "NumPy's `arctan2` and `sin` in the floor",
         peers={
             "numpy-quaternion": lambda d: partial(_npq().as_rotation_vector, qarr(d["quat"])),
             "rowan": lambda d: partial(_rowan().to_axis_angle, wxyz(d["quat"])),
             "roma": lambda d: partial(roma_().unitquat_to_rotvec, tt(d["quat"])),
             "transforms3d": single(lambda d: partial(t3d_q().quat2axangle, wxyz(d["quat"])[0])),
         },
         peer_notes={"rowan": "`to_axis_angle` (axis and angle)",
                     "transforms3d": "`quat2axangle` (axis and angle)"}),
    Case("as_mrp", "representations", q_only,
         args=lambda d: (d["quat"],),
         floor=lambda d: memory_floor(d["quat"], shape=(d["n"], 3)),
         floor_label="read (N, 4), write (N, 3): 32 B in, 24 B out per rotation",
         floor_kind="memory", result_shape=lambda n: (n, 3),
         call_label="as_mrp(quat)"),
    Case("as_euler", "representations", q_only,
         args=lambda d: (d["quat"], "xyz"),
         floor=lambda d: transcendental_floor(d, ["hypot", "hypot", "arctan2", "arctan2",
                                                  "arctan2"]),
         floor_label="2 hypot + 3 atan2 on N",
         floor_kind="transcendental", result_shape=lambda n: (n, 3),
         call_label='as_euler(quat, "xyz")',
         limit="two `hypot` and three `atan2` per row from the module's own vectorised kernels, "
               "against NumPy's AVX-512 `arctan2` in the floor and in numpy-quaternion (`np.arctan2` "
               "on whole arrays) and torch's vectorised `atan2` in roma",
         peers={
             "numpy-quaternion": lambda d: partial(_npq().as_euler_angles, qarr(d["quat"])),
             "rowan": lambda d: partial(_rowan().to_euler, wxyz(d["quat"]), "xyz", "extrinsic"),
             "roma": lambda d: partial(roma_().unitquat_to_euler, "xyz", tt(d["quat"])),
             "transforms3d": single(lambda d: partial(
                 PEERS["transforms3d"].euler.quat2euler, wxyz(d["quat"])[0], "sxyz")),
         },
         peer_notes={"numpy-quaternion": "its only convention, intrinsic zyz"}),
    Case("as_davenport", "representations", q_only,
         args=lambda d: (d["quat"], AXES, "e"),
         floor=lambda d: transcendental_floor(d, ["hypot", "hypot", "arctan2", "arctan2",
                                                  "arctan2"]),
         floor_label="2 hypot + 3 atan2 on N (as for as_euler)",
         floor_kind="transcendental", result_shape=lambda n: (n, 3),
         call_label='as_davenport(quat, axes, "e"), three orthonormal axes',
         limit="two `hypot` and three `atan2` per row from the module's own vectorised kernels, "
               "against NumPy's AVX-512 `arctan2` in the floor"),
    # ------------------------------------------------------------ estimators
    Case("mean", "estimators", q_only,
         args=lambda d: (d["quat"],),
         floor=lambda d: partial(np.dot, d["quat"].T, d["quat"]),
         floor_label="`quat.T @ quat`: the 4 x 4 sum of outer products",
         floor_kind="reference", result_shape=lambda n: (4,),
         sizes=(1, 100, 10_000), quick_sizes=(1, 100, 10_000),
         kernel=False, linalg=True, call_label="mean(quat)"),
    Case("reduce", "estimators", q_only,
         args=lambda d: (d["quat"], G24, G24),
         floor=lambda d: (lambda q: lambda: np.abs(q @ SCORE_MATRIX).argmax(axis=1))(d["quat"]),
         floor_label="`abs(quat @ S).argmax(axis=1)`: the 576 scores per rotation as one "
                     "(N, 4) @ (4, 576) product",
         floor_kind="reference", result_shape=lambda n: (n, 4),
         sizes=(1, 100, 1000), quick_sizes=(1, 100, 1000),
         kernel=False, call_label="reduce(quat, G, G), G the 24 rotations of the cube",
         single_exempt="its work does not shrink with N: every call scores all L · R = 576 "
                       "pairs of group elements and returns three objects"),
    Case("align_vectors", "estimators", with_pairs,
         args=lambda d: (d["a"], d["b"]),
         floor=lambda d: partial(np.dot, d["a"].T, d["b"]),
         floor_label="`a.T @ b`: the 3 x 3 cross-covariance",
         floor_kind="reference", result_shape=lambda n: (4,),
         sizes=(1, 10, 1000), quick_sizes=(1, 10, 1000), unit="vector pair",
         kernel=False, linalg=True, call_label="align_vectors(a, b), (N, 3) each",
         peers={
             "rowan": lambda d: partial(_rowan().mapping.davenport, d["b"], d["a"]),
             "roma": lambda d: partial(roma_().rigid_vectors_registration_unitquat,
                                       tt(d["b"]), tt(d["a"])),
         },
         peer_notes={"rowan": "`mapping.davenport` (quaternion out)",
                     "roma": "`rigid_vectors_registration_unitquat`"}),
]

CASE_BY_NAME = {c.name: c for c in CASES}


def module_functions():
    """Names of the module's own functions, in the order it binds them."""
    return [k for k, v in vars(gk).items() if callable(v) and getattr(v, "__module__", None) == gk.__name__]


def _check_cases():
    functions = module_functions()
    missing = [f for f in functions if f not in CASE_BY_NAME]
    unknown = [c for c in CASE_BY_NAME if c not in functions]
    if missing or unknown or len(CASE_BY_NAME) != len(CASES):
        raise RuntimeError(f"benchmark cases out of line with the module: no case for {missing}, "
                           f"no function for {unknown}, or a function with two cases")


_check_cases()


def make_inputs(case, n, seed=0):
    return case.make(n, np.random.default_rng(seed))


def result_nbytes(result, inputs):
    """Bytes of new storage held by a result (arrays, view objects, tuples);
    storage shared with an input does not count."""
    if result is None:
        return 0
    if isinstance(result, tuple):
        return sum(result_nbytes(r, inputs) for r in result)
    try:
        arr = np.asarray(result)
    except Exception:
        return 0
    if arr.dtype == object:
        return 0
    for v in inputs.values():
        if isinstance(v, np.ndarray) and np.shares_memory(arr, v):
            return 0
    return arr.nbytes
