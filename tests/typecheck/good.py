import numpy as np

from vexilo.spatial.transform import _gyrkern as gk

q = gk.random(5, rng=1)
q = q / np.linalg.norm(q, axis=1, keepdims=True)
r = np.asarray(gk.compose_quat(q, gk.inv(q)))
m = gk.as_matrix(r)
e = gk.as_euler(q, "xyz", degrees=True, suppress_warnings=True)
v = gk.apply(q, np.ones((5, 3)), inverse=True)
rot, rssd, sens = gk.align_vectors(np.eye(3), np.eye(3), return_sensitivity=True)
ok: np.ndarray = gk.approx_equal(q, q, atol=1e-6)
ident = gk.identity(None, shape=(2, 3))
mags = gk.magnitude(gk.pow(q, 0.5))
quat = gk.as_quat(q, True, scalar_first=True)
d = gk.from_davenport(np.eye(3), "e", [0.1, 0.2, 0.3])
