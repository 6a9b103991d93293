"""A seeded sample of every function of the module, to compare two builds
(two architectures, two compilers) bit for bit on the same inputs.

    python tools/sample_results.py inputs FILE          # needs bench/ beside it
    python tools/sample_results.py run INPUTS RESULTS
    python tools/sample_results.py compare RESULTS_A RESULTS_B

`inputs` builds each function's call from the benchmark's case tables
(bench/suite*.py) at a few sizes, from a fixed seed, and pickles the
arguments themselves: the inputs are made once, on one machine, so that no
difference between two machines' NumPy (its random normals, its norms) can
reach them.  `run` calls every function on them and pickles what comes back
(and the array arguments afterwards, which a function may write).  `compare`
wants every array equal bit for bit (a NaN equals any NaN: machines differ
in the sign and payload of the NaNs their arithmetic makes).
"""
import os
import pickle
import sys

import numpy as np

# Sizes: one row, a group of lanes with a remainder, and several blocks.
SIZES = (1, 7, 1000)
SEED = 2024
# Davenport axes are normalised as NumPy does, by its float64 dot, and that
# is a BLAS call whose order of summation (and use of fused multiply-adds) is
# the machine's: the benchmark's unit axes come out one ulp apart on x86-64
# and AArch64, in NumPy itself.  Axes with small integer components have
# exact squared norms on every machine (a1 . a2 = a2 . a3 = 0).
EXACT_AXES = np.array([[1.0, 1.0, 0.0], [-1.0, 1.0, 1.0], [1.0, -1.0, 2.0]])


def make_inputs(path):
    sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), os.pardir, "bench"))
    from suite import CASES
    from suite_inputs import AXES
    calls = {}
    for k, case in enumerate(CASES):
        for n in SIZES:
            d = case.make(n, np.random.default_rng([SEED, k, n]))
            args = tuple(EXACT_AXES if a is AXES else a for a in case.args(d))
            calls[f"{case.name} n={n}"] = (case.name, args)
    with open(path, "wb") as f:
        pickle.dump(calls, f)
    print(f"{len(calls)} calls of {len(CASES)} functions written to {path}")


def as_arrays(value):
    if value is None:
        return []
    if isinstance(value, tuple):
        return [a for v in value for a in as_arrays(v)]
    return [np.array(value)]


def run(inputs, path):
    from vexilo.spatial.transform import _gyrkern as gk
    with open(inputs, "rb") as f:
        calls = pickle.load(f)
    results = {}
    for label, (name, args) in calls.items():
        out = getattr(gk, name)(*args)
        results[label] = as_arrays(out) + [a for a in args if isinstance(a, np.ndarray)]
    with open(path, "wb") as f:
        pickle.dump(results, f)
    print(f"{len(results)} calls run, results written to {path}")


def bits(a):
    a = np.ascontiguousarray(a)
    if a.dtype.kind == "f":
        a = np.where(np.isnan(a), np.nan, a)
    return a.view(np.uint8)


def compare(path_a, path_b):
    with open(path_a, "rb") as f:
        a = pickle.load(f)
    with open(path_b, "rb") as f:
        b = pickle.load(f)
    bad = 0
    if a.keys() != b.keys():
        print("the two runs made different calls:", sorted(a.keys() ^ b.keys()))
        return 1
    values = 0
    for label in a:
        ra, rb = a[label], b[label]
        same = len(ra) == len(rb) and all(
            x.shape == y.shape and x.dtype == y.dtype and np.array_equal(bits(x), bits(y))
            for x, y in zip(ra, rb))
        values += sum(x.size for x in ra)
        if not same:
            bad += 1
            print(f"DIFFERENT: {label}")
    functions = len({label.split()[0] for label in a})
    print(f"{len(a) - bad} of {len(a)} calls ({functions} functions, {values} values) equal bit for bit")
    return 1 if bad else 0


if __name__ == "__main__":
    mode, *paths = sys.argv[1:] or ["?"]
    if mode == "inputs" and len(paths) == 1:
        make_inputs(*paths)
    elif mode == "run" and len(paths) == 2:
        run(*paths)
    elif mode == "compare" and len(paths) == 2:
        sys.exit(compare(*paths))
    else:
        sys.exit(__doc__)
