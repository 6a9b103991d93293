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
# A page without examples (conventions.md) has nothing to run.
EXAMPLES = {p: BLOCK.findall(p.read_text()) for p in PAGES if BLOCK.search(p.read_text())}


@pytest.mark.parametrize("page", list(EXAMPLES), ids=[p.stem for p in EXAMPLES])
def test_examples_run(page, capsys):
    blocks = EXAMPLES[page]
    if page.name == "dask.md":
        pytest.importorskip("dask.array")
        pytest.importorskip("dask.distributed")
    namespace = {"__name__": f"docs_{page.stem}"}
    with warnings.catch_warnings():
        warnings.simplefilter("error")  # examples must not warn unless they catch it
        for block in blocks:
            exec(compile(block, str(page), "exec"), namespace)
