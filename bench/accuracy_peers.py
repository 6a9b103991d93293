"""The peers' functions, each convention mapped onto ours (xyzw quaternions,
our sequences), by the name of the measured function."""
import numpy as np


def wxyz(q):
    return np.ascontiguousarray(np.asarray(q)[:, [3, 0, 1, 2]])


def xyzw(q):
    return np.ascontiguousarray(np.asarray(q)[..., [1, 2, 3, 0]])


def per_row(fn, *arrays):
    """transforms3d works one rotation at a time."""
    return np.array([fn(*rows) for rows in zip(*arrays)])


def npq_fns(m):
    qa = lambda q: m.as_quat_array(wxyz(q))  # noqa: E731
    fa = lambda a: xyzw(m.as_float_array(a))  # noqa: E731
    # numpy-quaternion's only Euler convention: R = Rz(alpha) Ry(beta) Rz(gamma),
    # our intrinsic ZYZ with the same angles.
    return {
        "compose_quat": lambda d: fa(qa(d["p"]) * qa(d["q"])),
        "inv": lambda d: fa(np.conjugate(qa(d["quat"]))),
        "from_quat": lambda d: fa(np.normalized(qa(d["raw"]))),
        "magnitude": lambda d: m.rotation_intrinsic_distance(qa(d["quat"]), m.one),
        "approx_equal": lambda d: m.rotation_intrinsic_distance(qa(d["quat"]), qa(d["other"])),
        "apply": lambda d: m.as_vector_part(qa(d["quat"]) * m.from_vector_part(d["vectors"])
                                            * np.conjugate(qa(d["quat"]))),
        "pow 3": lambda d: fa(qa(d["quat"]) ** 3),
        "pow 0.5": lambda d: fa(qa(d["quat"]) ** 0.5),
        "from_rotvec": lambda d: fa(m.from_rotation_vector(d["rotvec"])),
        "as_rotvec": lambda d: m.as_rotation_vector(qa(d["quat"])),
        "from_matrix": lambda d: fa(m.from_rotation_matrix(d["matrix"], nonorthogonal=False)),
        "as_matrix": lambda d: m.as_rotation_matrix(qa(d["quat"])),
        "from_euler ZYZ": lambda d: fa(m.from_euler_angles(d["angles"])),
        "as_euler ZYZ": lambda d: m.as_euler_angles(qa(d["quat"])),
    }


def rowan_fns(m):
    seq = {"xyz": ("xyz", "extrinsic"), "ZYZ": ("zyz", "intrinsic")}

    def from_euler(s):
        return lambda d: xyzw(m.from_euler(*d["angles"].T, *seq[s]))

    return {
        "compose_quat": lambda d: xyzw(m.multiply(wxyz(d["p"]), wxyz(d["q"]))),
        "inv": lambda d: xyzw(m.conjugate(wxyz(d["quat"]))),
        "from_quat": lambda d: xyzw(m.normalize(wxyz(d["raw"]))),
        "magnitude": lambda d: 2 * m.geometry.sym_intrinsic_distance(
            wxyz(d["quat"]), np.array([1.0, 0, 0, 0])),
        "approx_equal": lambda d: 2 * m.geometry.sym_intrinsic_distance(
            wxyz(d["quat"]), wxyz(d["other"])),
        "apply": lambda d: m.rotate(wxyz(d["quat"]), d["vectors"]),
        "pow 3": lambda d: xyzw(m.power(wxyz(d["quat"]), 3)),
        "pow 0.5": lambda d: xyzw(m.power(wxyz(d["quat"]), 0.5)),
        "from_rotvec": lambda d: xyzw(m.from_axis_angle(d["rotvec"],
                                                        np.linalg.norm(d["rotvec"], axis=1))),
        "as_rotvec": lambda d: (lambda ax, an: ax * an[:, None])(*m.to_axis_angle(
            wxyz(d["quat"]))),
        "from_matrix": lambda d: xyzw(m.from_matrix(d["matrix"])),
        "as_matrix": lambda d: m.to_matrix(wxyz(d["quat"])),
        "from_euler xyz": from_euler("xyz"),
        "from_euler ZYZ": from_euler("ZYZ"),
        "as_euler xyz": lambda d: m.to_euler(wxyz(d["quat"]), *seq["xyz"]),
        "as_euler ZYZ": lambda d: m.to_euler(wxyz(d["quat"]), *seq["ZYZ"]),
    }


def t3d_fns(m):
    tq, te = m.quaternions, m.euler
    axes = {"xyz": "sxyz", "ZYZ": "rzyz"}   # static = extrinsic, rotating = intrinsic

    def from_euler(s):
        return lambda d: xyzw(per_row(lambda a: te.euler2quat(*a, axes[s]), d["angles"]))

    def as_euler(s):
        return lambda d: per_row(lambda q: te.quat2euler(q, axes[s]), wxyz(d["quat"]))

    def rotvec(q):
        axis, angle = tq.quat2axangle(q)
        return axis * angle

    return {
        "compose_quat": lambda d: xyzw(per_row(tq.qmult, wxyz(d["p"]), wxyz(d["q"]))),
        "inv": lambda d: xyzw(per_row(tq.qconjugate, wxyz(d["quat"]))),
        "apply": lambda d: per_row(tq.rotate_vector, d["vectors"], wxyz(d["quat"])),
        "pow 3": lambda d: xyzw(per_row(lambda q: tq.qpow(q, 3), wxyz(d["quat"]))),
        "pow 0.5": lambda d: xyzw(per_row(lambda q: tq.qpow(q, 0.5), wxyz(d["quat"]))),
        "from_rotvec": lambda d: xyzw(per_row(lambda v: tq.axangle2quat(v, np.linalg.norm(v)),
                                              d["rotvec"])),
        "as_rotvec": lambda d: per_row(rotvec, wxyz(d["quat"])),
        "from_matrix": lambda d: xyzw(per_row(tq.mat2quat, d["matrix"])),
        "as_matrix": lambda d: per_row(tq.quat2mat, wxyz(d["quat"])),
        "from_euler xyz": from_euler("xyz"),
        "from_euler ZYZ": from_euler("ZYZ"),
        "as_euler xyz": as_euler("xyz"),
        "as_euler ZYZ": as_euler("ZYZ"),
    }


def roma_fns(mods):
    roma, torch = mods
    t = lambda a: torch.from_numpy(np.ascontiguousarray(a))  # noqa: E731
    eye = lambda d: t(np.tile([0.0, 0, 0, 1], (len(d["quat"]), 1)))  # noqa: E731
    return {
        "compose_quat": lambda d: roma.quat_product(t(d["p"]), t(d["q"])).numpy(),
        "inv": lambda d: roma.quat_conjugation(t(d["quat"])).numpy(),
        "from_quat": lambda d: roma.quat_normalize(t(d["raw"])).numpy(),
        "magnitude": lambda d: roma.unitquat_geodesic_distance(t(d["quat"]), eye(d)).numpy(),
        "approx_equal": lambda d: roma.unitquat_geodesic_distance(
            t(d["quat"]), t(d["other"])).numpy(),
        "apply": lambda d: roma.quat_action(t(d["quat"]), t(d["vectors"]),
                                            is_normalized=True).numpy(),
        "from_rotvec": lambda d: roma.rotvec_to_unitquat(t(d["rotvec"])).numpy(),
        "as_rotvec": lambda d: roma.unitquat_to_rotvec(t(d["quat"])).numpy(),
        "from_matrix": lambda d: roma.rotmat_to_unitquat(t(d["matrix"])).numpy(),
        "as_matrix": lambda d: roma.unitquat_to_rotmat(t(d["quat"])).numpy(),
        "from_euler xyz": lambda d: roma.euler_to_unitquat("xyz", t(d["angles"])).numpy(),
        "from_euler ZYZ": lambda d: roma.euler_to_unitquat("ZYZ", t(d["angles"])).numpy(),
        "as_euler xyz": lambda d: roma.unitquat_to_euler("xyz", t(d["quat"])).numpy(),
        "as_euler ZYZ": lambda d: roma.unitquat_to_euler("ZYZ", t(d["quat"])).numpy(),
    }


PEER_FNS = {"numpy-quaternion": npq_fns, "rowan": rowan_fns, "transforms3d": t3d_fns,
            "roma": roma_fns}
