"""The type stubs accept correct calls and flag wrong ones."""
import os
import pathlib

import pytest

import vexilo

api = pytest.importorskip("mypy.api")
HERE = pathlib.Path(__file__).parent / "typecheck"


def run_mypy(path):
    env_path = str(pathlib.Path(vexilo.__file__).parent.parent)
    old = os.environ.get("MYPYPATH")
    os.environ["MYPYPATH"] = env_path
    try:
        out, err, status = api.run(["--no-incremental", "--follow-imports=silent",
                                    "--python-version", "3.11", str(path)])
    finally:
        if old is None:
            del os.environ["MYPYPATH"]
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
