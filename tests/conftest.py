import numpy as np
import pytest

from helpers import LAYOUTS, rebind_to_wrappers
from vexilo.spatial.transform import _gyrkern


@pytest.fixture(scope="session")
def gk():
    return _gyrkern


@pytest.fixture
def rng():
    return np.random.default_rng(12345)


@pytest.fixture(params=["native", "namespace"])
def path(request, gk, monkeypatch):
    """Runs a test twice: with every name bound to the module's own function
    (the native roads), and with the names that functions look up at call time
    rebound to wrappers (the roads through the namespace)."""
    if request.param == "namespace":
        rebind_to_wrappers(gk, monkeypatch)
    return request.param


@pytest.fixture(params=list(LAYOUTS))
def layout(request):
    """The same values of a 2-D array in each storage layout of helpers.LAYOUTS."""
    return LAYOUTS[request.param]
