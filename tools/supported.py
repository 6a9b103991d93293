"""The CPython versions the package supports and the lowest NumPy on each,
as pyproject.toml declares them: its "Programming Language :: Python :: 3.N"
classifiers are the one list of versions, which requires-python, the NumPy
bounds, README, CI and the tests follow.

    python tools/supported.py pythons        # 3.11 3.12 ...
    python tools/supported.py numpy 3.14     # the lowest NumPy allowed on 3.14

Standard library only: CI runs it with whatever interpreter it has first.
"""
import operator
import pathlib
import re
import sys
import tomllib

PYPROJECT = pathlib.Path(__file__).resolve().parent.parent / "pyproject.toml"
CLASSIFIER = re.compile(r"^Programming Language :: Python :: 3\.(\d+)$")
# A NumPy requirement with one python_version marker, as the dependencies write them.
NUMPY_BOUND = re.compile(r"^numpy>=([\d.]+); python_version (<|<=|==|>=|>) '3\.(\d+)'$")
COMPARE = {"<": operator.lt, "<=": operator.le, "==": operator.eq, ">=": operator.ge, ">": operator.gt}


def project(path=PYPROJECT):
    with open(path, "rb") as f:
        return tomllib.load(f)["project"]


def pythons(classifiers):
    """The minor versions of 3.N named by the classifiers, in order."""
    return sorted(int(m[1]) for c in classifiers if (m := CLASSIFIER.match(c)))


def numpy_bounds(dependencies):
    """(lowest NumPy, comparison, minor) for each NumPy requirement."""
    bounds = []
    for dep in dependencies:
        if dep.startswith("numpy"):
            m = NUMPY_BOUND.match(dep)
            if not m:
                raise ValueError(f"unexpected NumPy requirement {dep!r}")
            bounds.append((m[1], m[2], int(m[3])))
    return bounds


def lowest_numpy(dependencies, minor):
    """The lowest NumPy the dependencies allow on 3.minor; exactly one of
    them must apply."""
    found = [low for low, op, m in numpy_bounds(dependencies) if COMPARE[op](minor, m)]
    if len(found) != 1:
        raise ValueError(f"{len(found)} NumPy requirements apply to 3.{minor}")
    return found[0]


def main(argv):
    meta = project()
    if argv == ["pythons"]:
        print(" ".join(f"3.{m}" for m in pythons(meta["classifiers"])))
    elif len(argv) == 2 and argv[0] == "numpy" and re.fullmatch(r"3\.\d+", argv[1]):
        print(lowest_numpy(meta["dependencies"], int(argv[1].split(".")[1])))
    else:
        sys.exit(__doc__)


if __name__ == "__main__":
    main(sys.argv[1:])
