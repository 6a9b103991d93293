"""Results leave the process: every result of every function pickles (view
objects as NumPy arrays of their values), and the distributed example of
docs/dask.md runs as a script of its own, workers in other processes."""
import os
import pathlib
import pickle
import re
import subprocess
import sys

import numpy as np
import pytest

from helpers import ODD_LAYOUTS, every_call, is_view_object, same_bits
from vexilo.spatial.transform import _gyrkern as gk

DOCS = pathlib.Path(__file__).resolve().parent.parent / "docs"


def views_in(result):
    if isinstance(result, tuple):
        return [v for r in result for v in views_in(r)]
    return [result] if is_view_object(result) else []


def view_kinds():
    """Every kind of view object a call can give: new storage, a row of it,
    an argument's storage (an array, a memoryview, at an odd address), the view
    of no storage at all."""
    q = every_call(5)[0][1][0]
    made = gk.compose_quat(q, q)
    return {
        "new": made,
        "row": made[2],
        "argument": gk.mean(q, None, ()),
        "buffer argument": gk.reduce(memoryview(q))[0],
        "odd argument": gk.mean(ODD_LAYOUTS["unaligned"](q), None, ()),
        "strided argument": gk.mean(q[::-2], None, ()),
        "none": gk.reduce(None)[0],
    }


@pytest.mark.parametrize("protocol", range(pickle.HIGHEST_PROTOCOL + 1))
def test_every_result_pickles(protocol):
    seen = set()
    for name, args in every_call(5):
        result = getattr(gk, name)(*args)
        back = pickle.loads(pickle.dumps(result, protocol=protocol))
        assert same_bits(back, result), name
        for v in views_in(back):
            raise AssertionError(f"{name}: a view came back from pickling, {v!r}")
        seen.add(type(result).__name__)
    assert {"ndarray", "view", "tuple"} <= seen


@pytest.mark.parametrize("protocol", range(pickle.HIGHEST_PROTOCOL + 1))
@pytest.mark.parametrize("kind", ["new", "row", "argument", "buffer argument", "odd argument", "strided argument",
                                  "none"])
def test_view_objects_pickle_as_arrays_of_their_values(kind, protocol):
    view = view_kinds()[kind]
    assert is_view_object(view)
    back = pickle.loads(pickle.dumps(view, protocol=protocol))
    assert type(back) is np.ndarray and back.dtype == np.float64
    assert back.shape == np.asarray(view).shape == view.shape
    assert same_bits(back, view)
    if back.size:
        assert not np.shares_memory(back, np.asarray(view))


def test_functions_pickle_by_name():
    for name in ("compose_quat", "as_matrix", "_from_matrix_orthogonal"):
        f = getattr(gk, name)
        assert pickle.loads(pickle.dumps(f)) is f


def script_block():
    page = DOCS / "dask.md"
    if not page.exists():
        pytest.skip(f"needs the source tree: no {page}")
    blocks = re.findall(r"```python\n(.*?)```", page.read_text(), re.S)
    scripts = [b for b in blocks if 'if __name__ == "__main__":' in b]
    assert len(scripts) == 1
    return scripts[0]


def test_distributed_example_runs_as_a_script(tmp_path):
    """Pasted into a file and run (worker processes started by the script
    itself), the page's distributed example completes and its checks hold."""
    pytest.importorskip("dask.distributed")
    script = tmp_path / "distributed_example.py"
    script.write_text(script_block())
    package_root = pathlib.Path(gk.__file__).resolve().parents[3]
    env = dict(os.environ, PYTHONPATH=os.pathsep.join([str(package_root), os.environ.get("PYTHONPATH", "")]))
    done = subprocess.run([sys.executable, str(script)], cwd=tmp_path, env=env, capture_output=True, text=True,
                          timeout=600)
    assert done.returncode == 0, done.stderr[-3000:]
