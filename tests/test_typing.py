"""The type stubs accept correct calls and flag wrong ones."""
import os
import pathlib

import pytest

import vexilo

api = pytest.importorskip("mypy.api")
HERE = pathlib.Path(__file__).parent / "typecheck"


def run_mypy(path):
    # An installed package (with py.typed) is found by mypy itself; a source
    # tree on PYTHONPATH has to be named (mypy refuses site-packages there).
    package_root = pathlib.Path(vexilo.__file__).resolve().parent.parent
    installed = package_root.name in ("site-packages", "dist-packages")
    old = os.environ.get("MYPYPATH")
    if installed:
        os.environ.pop("MYPYPATH", None)
    else:
        os.environ["MYPYPATH"] = str(package_root)
    try:
        out, err, status = api.run(["--no-incremental", "--follow-imports=silent",
                                    "--python-version", "3.11", str(path)])
    finally:
        if old is None:
            os.environ.pop("MYPYPATH", None)
        else:
            os.environ["MYPYPATH"] = old
    return out, status


def test_correct_calls_type_check():
    out, status = run_mypy(HERE / "good.py")
    assert status == 0, out


def test_wrong_calls_are_reported():
    out, status = run_mypy(HERE / "bad.py")
    assert status == 1
    flagged = {int(line.split(":")[1]) for line in out.splitlines() if ": error:" in line}
    expected = {i + 1 for i, line in enumerate((HERE / "bad.py").read_text().splitlines()) if "# E:" in line}
    assert flagged == expected, out
