"""Inputs of the benchmark cases: random rotations and what each case adds
to them (its `make`).  All are built outside the timing."""
import numpy as np

from vexilo.tour import np_matrix as matrices  # the column-wise formula, as the tour writes it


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
