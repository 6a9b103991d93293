"""Benchmark cases of the operations on rotation arrays."""
from functools import partial

import numpy as np

from suite_case import Case, memory_floor, transcendental_floor
from suite_inputs import q_only, with_other, with_setitem, with_vectors
from suite_peers import PEERS, _npq, _rowan, npf, qarr, roma_, single, t3d_q, tt, wxyz


OPERATIONS = [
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
             "NumPy formula": lambda d: partial(npf().compose, d["p"], d["quat"]),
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
             "NumPy formula": lambda d: partial(npf().apply, d["quat"], d["vectors"]),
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
         limit="memory-bound at this N: each pair reads two quaternion rows (64 B) where the floor "
               "reads two doubles (16 B), the bytes compose_quat's floor (`np.add(p, q)`) reads; in "
               "cache (N = 10_000) ours ÷ floor is below 1, and most pairs are decided without their "
               "`atan2`",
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
]
