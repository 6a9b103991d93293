import numpy as np
import pytest

from helpers import axis_angle_quats, rebind_to_wrappers
from vexilo.spatial.transform import _gyrkern

PI = np.pi


@pytest.fixture(scope="session")
def gk():
    return _gyrkern


@pytest.fixture
def rng():
    return np.random.default_rng(12345)


@pytest.fixture
def quats(rng):
    # Angles cover the small-angle series, its threshold and the half turn.
    angles = np.concatenate([[0.0, 1e-9, 1e-3 * (1 - 1e-12), 1e-3, 1e-3 * (1 + 1e-12), 2e-3],
                             rng.uniform(0, PI, 40), [PI - 1e-9, PI]])
    q = axis_angle_quats(rng, angles)
    q[::3] *= -1  # both representatives of the pair q, -q
    return q


@pytest.fixture(params=["native", "namespace"])
def path(request, gk, monkeypatch):
    """Runs a test twice: with every name bound to the module's own function
    (the native roads), and with the names that functions look up at call time
    rebound to wrappers (the roads through the namespace)."""
    if request.param == "namespace":
        rebind_to_wrappers(gk, monkeypatch)
    return request.param

