"""The benchmark peers: which are installed, at what version, and the small
adapters their calls need (scalar-first layout, quaternion dtype, torch
tensors, one rotation at a time)."""
import numpy as np

PEER_ORDER = ("numpy-quaternion", "rowan", "roma", "transforms3d", "NumPy formula")
PEERS = {}        # name -> module (or tuple of modules) when importable
PEER_STATUS = {}  # name -> version string, or the reason it is missing


def load_peers():
    """Import the peers that are installed (the memory probes need none)."""
    if PEER_STATUS:
        return
    from importlib.metadata import version, PackageNotFoundError

    def ver(dist):
        try:
            return version(dist)
        except PackageNotFoundError:
            return "?"

    try:
        import quaternion
        PEERS["numpy-quaternion"] = quaternion
        PEER_STATUS["numpy-quaternion"] = ver("numpy-quaternion")
    except ImportError as exc:
        PEER_STATUS["numpy-quaternion"] = f"not installed ({exc})"
    try:
        import rowan
        import rowan.geometry
        import rowan.mapping
        import rowan.random
        PEERS["rowan"] = rowan
        PEER_STATUS["rowan"] = ver("rowan")
    except ImportError as exc:
        PEER_STATUS["rowan"] = f"not installed ({exc})"
    try:
        import torch
        import roma
        # Ours runs on one thread; so does everything it is compared with.
        torch.set_num_threads(1)
        PEERS["roma"] = (roma, torch)
        PEER_STATUS["roma"] = (f"{ver('roma')} (torch {torch.__version__}, "
                               f"CPU, {torch.get_num_threads()} thread)")
    except ImportError as exc:
        PEER_STATUS["roma"] = f"not installed ({exc})"
    try:
        import transforms3d
        import transforms3d.euler
        import transforms3d.quaternions
        PEERS["transforms3d"] = transforms3d
        PEER_STATUS["transforms3d"] = ver("transforms3d")
    except ImportError as exc:
        PEER_STATUS["transforms3d"] = f"not installed ({exc})"
    import suite_numpy
    PEERS["NumPy formula"] = suite_numpy
    PEER_STATUS["NumPy formula"] = (f"NumPy {np.__version__}: the function written as plain "
                                    "vectorised NumPy (bench/suite_numpy.py)")


def wxyz(q):
    """Scalar-first copy, the layout of numpy-quaternion, rowan, transforms3d."""
    return np.ascontiguousarray(q[:, [3, 0, 1, 2]])


def qarr(q):
    return PEERS["numpy-quaternion"].as_quat_array(wxyz(q))


def tt(x):
    torch = PEERS["roma"][1]
    return torch.from_numpy(np.ascontiguousarray(x))


def roma_():
    return PEERS["roma"][0]


def t3d_q():
    return PEERS["transforms3d"].quaternions


def single(fn):
    """transforms3d works one rotation at a time: compare it at N = 1 only."""
    def factory(d):
        return fn(d) if d["n"] == 1 else None
    return factory


def _npq():
    return PEERS["numpy-quaternion"]


def _rowan():
    return PEERS["rowan"]


def npf():
    """The plain NumPy formulations (bench/suite_numpy.py)."""
    return PEERS["NumPy formula"]
