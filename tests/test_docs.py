"""Every Python example in docs/ runs and its assertions hold."""
import pathlib
import re
import warnings

import pytest

DOCS = pathlib.Path(__file__).resolve().parent.parent / "docs"
PAGES = sorted(p for p in DOCS.glob("*.md") if p.name != "benchmarks.md")
if not PAGES:
    pytest.skip(f"needs the source tree: no pages in {DOCS}", allow_module_level=True)
BLOCK = re.compile(r"```python\n(.*?)```", re.S)


@pytest.mark.parametrize("page", PAGES, ids=[p.stem for p in PAGES])
def test_examples_run(page, capsys):
    blocks = BLOCK.findall(page.read_text())
    if page.name == "dask.md":
        pytest.importorskip("dask.array")
        pytest.importorskip("dask.distributed")
    namespace = {"__name__": f"docs_{page.stem}"}
    with warnings.catch_warnings():
        warnings.simplefilter("error")  # examples must not warn unless they catch it
        for block in blocks:
            exec(compile(block, str(page), "exec"), namespace)
