"""Benchmark cases of the constructors and the representations."""
from functools import partial

import numpy as np

from suite_case import Case, euler_floor, memory_floor, transcendental_floor
from suite_inputs import AXES, q_only, with_angles, with_matrix, with_raw, with_rotvec
from suite_peers import PEERS, _npq, _rowan, npf, qarr, roma_, single, t3d_q, tt, wxyz


CONSTRUCTORS = [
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
             "NumPy formula": lambda d: partial(npf().from_rotvec, d["rotvec"]),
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
]


REPRESENTATIONS = [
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
             "NumPy formula": lambda d: partial(npf().as_matrix, d["quat"]),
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
]
