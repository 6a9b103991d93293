"""The supported CPython versions: pyproject.toml's classifiers are the one
list (tools/supported.py reads it for CI), and requires-python, the NumPy
bounds, the README and the installed package's metadata agree with it."""
import importlib.metadata
import importlib.util
import pathlib

import pytest

from helpers import supported_minors

ROOT = pathlib.Path(__file__).resolve().parent.parent
if not (ROOT / "pyproject.toml").exists():
    pytest.skip(f"needs the source tree: no pyproject.toml in {ROOT}", allow_module_level=True)

spec = importlib.util.spec_from_file_location("supported", ROOT / "tools" / "supported.py")
supported = importlib.util.module_from_spec(spec)
spec.loader.exec_module(supported)
PROJECT = supported.project(ROOT / "pyproject.toml")
MINORS = supported.pythons(PROJECT["classifiers"])


def one_line(text):
    return " ".join(text.split())


def test_versions_are_a_contiguous_range_from_requires_python():
    assert MINORS == list(range(MINORS[0], MINORS[-1] + 1))
    assert PROJECT["requires-python"] == f">=3.{MINORS[0]}"
    assert supported_minors() == MINORS


def test_each_version_has_one_numpy_bound_and_bounds_never_drop():
    lows = [tuple(map(int, supported.lowest_numpy(PROJECT["dependencies"], m).split("."))) for m in MINORS]
    assert lows == sorted(lows)


def test_readme_states_the_versions_and_numpy_bounds():
    readme = one_line((ROOT / "README.md").read_text())
    deps = PROJECT["dependencies"]
    first, *rest = MINORS
    bounds = ", ".join([f"NumPy {supported.lowest_numpy(deps, first)} and later on 3.{first}"]
                       + [f"{supported.lowest_numpy(deps, m)} on 3.{m}" for m in rest])
    assert f"for CPython 3.{first} to 3.{MINORS[-1]} ({bounds}" in readme
    listed = ", ".join(f"3.{m}" for m in MINORS[:-1]) + f" and 3.{MINORS[-1]}"
    assert f"CI builds binary wheels for CPython {listed} on Linux" in readme


def test_installed_metadata_carries_the_list():
    try:
        installed = importlib.metadata.metadata("vexilo")
    except importlib.metadata.PackageNotFoundError:
        pytest.skip("vexilo is not installed (PYTHONPATH=src)")
    if installed["Version"] != PROJECT["version"]:
        pytest.skip(f"the installed vexilo is {installed['Version']}, not this tree's")
    assert supported.pythons(installed.get_all("Classifier")) == MINORS
    assert installed["Requires-Python"] == PROJECT["requires-python"]
    requires = [r.replace('"', "'") for r in installed.get_all("Requires-Dist")]
    for m in MINORS:
        assert supported.lowest_numpy(requires, m) == supported.lowest_numpy(PROJECT["dependencies"], m)
