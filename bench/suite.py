"""The benchmark cases: for each function of the module, its inputs, the
arguments of the call measured, its floor and the peer calls that do the same
job.  The functions and their signatures are the module's own: a case names
its function, and the module must have exactly the functions that have cases.

The cases are tabled by function group (suite_operations, suite_conversions,
suite_estimators).  Every factory there receives the inputs built by
`Case.make` and returns a zero-argument callable; anything a peer needs in its
own layout (scalar-first arrays, quaternion dtype, torch tensors) is prepared
there, outside the timing.  `functools.partial` is used wherever it fits
because it calls through C, so at N = 1 ours, the floors and the references
pay the same small dispatch cost.
"""
import numpy as np

from vexilo.spatial.transform import _gyrkern as gk

from suite_conversions import CONSTRUCTORS, REPRESENTATIONS
from suite_estimators import ESTIMATORS
from suite_operations import OPERATIONS
# The peers as the runner, the report and the accuracy table take them from here.
from suite_peers import PEER_ORDER, PEER_STATUS, PEERS, load_peers  # noqa: F401

CASES = OPERATIONS + CONSTRUCTORS + REPRESENTATIONS + ESTIMATORS

CASE_BY_NAME = {c.name: c for c in CASES}


def module_functions():
    """Names of the module's own functions, in the order it binds them."""
    return [k for k, v in vars(gk).items() if callable(v) and getattr(v, "__module__", None) == gk.__name__]


def _check_cases():
    functions = module_functions()
    missing = [f for f in functions if f not in CASE_BY_NAME]
    unknown = [c for c in CASE_BY_NAME if c not in functions]
    if missing or unknown or len(CASE_BY_NAME) != len(CASES):
        raise RuntimeError(f"benchmark cases out of line with the module: no case for {missing}, "
                           f"no function for {unknown}, or a function with two cases")


_check_cases()


def make_inputs(case, n, seed=0):
    return case.make(n, np.random.default_rng(seed))


def result_nbytes(result, inputs):
    """Bytes of new storage held by a result (arrays, view objects, tuples);
    storage shared with an input does not count."""
    if result is None:
        return 0
    if isinstance(result, tuple):
        return sum(result_nbytes(r, inputs) for r in result)
    try:
        arr = np.asarray(result)
    except Exception:
        return 0
    if arr.dtype == object:
        return 0
    for v in inputs.values():
        if isinstance(v, np.ndarray) and np.shares_memory(arr, v):
            return 0
    return arr.nbytes