import numpy as np

from vexilo.spatial.transform import _gyrkern as gk

q = gk.identity(3)
gk.compose_quat(q)  # E: missing argument
gk.as_quat(q, False, True)  # E: scalar_first is keyword-only
gk.from_euler(1, [0.0])  # E: seq must be a string
gk.identity(3, shape=[2, 3])  # E: shape is an int, a tuple or None
gk.apply(q, np.ones((3, 3)), invert=True)  # E: no such keyword
