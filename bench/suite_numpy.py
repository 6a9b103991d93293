"""The plain NumPy formulation of some functions: what a user would write
without this module, vectorised column-wise over the rotations.  The cases
list it as the peer "NumPy formula"; the estimators' versions follow the
same mathematics as the module (eigenvector of K for the mean, scores of
every group pair for reduce, SVD for align_vectors)."""
import math

import numpy as np


def compose(p, q):
    pv, ps, qv, qs = p[:, :3], p[:, 3:], q[:, :3], q[:, 3:]
    return np.hstack([ps * qv + qs * pv + np.cross(pv, qv),
                      ps * qs - np.sum(pv * qv, axis=1, keepdims=True)])


def from_rotvec(r):
    angle = np.linalg.norm(r, axis=1, keepdims=True)
    small = angle <= 1e-3
    a2 = angle * angle
    with np.errstate(invalid="ignore", divide="ignore"):
        scale = np.where(small, 0.5 - a2 / 48 + a2 * a2 / 3840, np.sin(angle / 2) / angle)
    return np.hstack([r * scale, np.cos(angle / 2)])


def as_matrix(q):
    x, y, z, w = q.T
    return np.stack([
        np.stack([x * x - y * y - z * z + w * w, 2 * (x * y - z * w), 2 * (x * z + y * w)], -1),
        np.stack([2 * (x * y + z * w), -x * x + y * y - z * z + w * w, 2 * (y * z - x * w)], -1),
        np.stack([2 * (x * z - y * w), 2 * (y * z + x * w), -x * x - y * y + z * z + w * w], -1)], -2)


def apply(q, v):
    return np.matmul(as_matrix(q), v[:, :, None])[:, :, 0]


def _from_matrix_one(m):
    d = [m[0, 0], m[1, 1], m[2, 2], m[0, 0] + m[1, 1] + m[2, 2]]
    c = int(np.argmax(d))
    if c == 3:
        q = np.array([m[2, 1] - m[1, 2], m[0, 2] - m[2, 0], m[1, 0] - m[0, 1], 1 + d[3]])
    else:
        i, j, k = c, (c + 1) % 3, (c + 2) % 3
        q = np.empty(4)
        q[i] = 1 - d[3] + 2 * m[i, i]
        q[j] = m[j, i] + m[i, j]
        q[k] = m[k, i] + m[i, k]
        q[3] = m[k, j] - m[j, k]
    return q / np.linalg.norm(q)


def mean(quat):
    _, v = np.linalg.eigh(quat.T @ quat)
    return v[:, -1]


_E = np.zeros((3, 3, 3))
_E[0, 1, 2] = _E[1, 2, 0] = _E[2, 0, 1] = 1
_E[0, 2, 1] = _E[2, 1, 0] = _E[1, 0, 2] = -1


def reduce(quat, left, right):
    ps, pv = quat[:, -1], quat[:, :-1]
    ls, lv = left[:, -1], left[:, :-1]
    rs, rv = right[:, -1], right[:, :-1]
    qs = np.abs(np.einsum('i,j,k', ls, ps, rs) - np.einsum('i,jx,kx', ls, pv, rv)
                - np.einsum('ix,j,kx', lv, ps, rv) - np.einsum('ix,jx,k', lv, pv, rs)
                - np.einsum('xyz,ix,jy,kz', _E, lv, pv, rv))
    qs = np.reshape(np.moveaxis(qs, 1, 0), (qs.shape[1], -1))
    max_ind = np.argmax(qs, axis=1)
    lb, rb = max_ind // len(rv), max_ind % len(rv)
    return compose(left[lb], compose(quat, right[rb])), lb, rb


def align_vectors(a, b):
    """The rotation taking b to a: one pair by the pair's own rotation, more
    pairs by the SVD of the cross-covariance."""
    if len(a) == 1:
        a_pri = a / math.sqrt(a[0, 0] ** 2 + a[0, 1] ** 2 + a[0, 2] ** 2)
        b_pri = b / math.sqrt(b[0, 0] ** 2 + b[0, 1] ** 2 + b[0, 2] ** 2)
        cross = np.cross(b_pri[0], a_pri[0])
        theta = math.atan2(np.linalg.norm(cross), np.dot(a_pri[0], b_pri[0]))
        q_flip = np.array([[0.0, 0.0, 0.0, 1.0]])
        if np.pi - theta < 1e-3:
            q_flip = from_rotvec((cross / np.linalg.norm(cross) * np.pi)[None, :])
            theta, cross = np.pi - theta, -cross
        r = cross * theta / np.sin(theta) if abs(theta) >= 1e-3 else cross
        q_opt = compose(from_rotvec(r[None, :]), q_flip)
        rssd = np.sqrt(np.sum((a - apply(q_opt, b)) ** 2))
        return q_opt[0], rssd
    u, s, vh = np.linalg.svd(a.T @ b)
    if np.linalg.det(u @ vh) < 0:
        s[-1] = -s[-1]
        u[:, -1] = -u[:, -1]
    rssd = np.sqrt(max(np.sum(b ** 2 + a ** 2) - 2 * np.sum(s), 0))
    return _from_matrix_one(u @ vh), rssd
