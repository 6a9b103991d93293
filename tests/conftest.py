import numpy as np
import pytest

from vexilo.spatial.transform import _gyrkern


@pytest.fixture(scope="session")
def gk():
    return _gyrkern


@pytest.fixture
def rng():
    return np.random.default_rng(12345)


def random_quats(rng, n):
    """Random unit quaternions, scalar last, w of either sign."""
    q = rng.normal(size=(n, 4))
    return q / np.linalg.norm(q, axis=1, keepdims=True)
