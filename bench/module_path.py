"""Where the benchmarks find the module, and the one-thread setting they run
under.  Each entry script calls `one_thread()` before it imports NumPy and
`use_module()` before it imports the module; nothing happens on import."""
import os
import pathlib
import subprocess
import sys

HERE = pathlib.Path(__file__).resolve().parent
ROOT = HERE.parent
SRC = ROOT / "src"


def one_thread():
    """One BLAS/OpenMP thread everywhere (our functions are single-threaded,
    so the comparison is per core).  Effective only before NumPy or torch
    are imported."""
    for var in ("OPENBLAS_NUM_THREADS", "OMP_NUM_THREADS", "MKL_NUM_THREADS"):
        os.environ.setdefault(var, "1")


def use_module():
    """Put the module on the path: the in-place build under src/ when there
    is one, else an installed package; in a fresh clone with neither, build
    in place first (tools/dev-build)."""
    built = list((SRC / "vexilo/spatial/transform").glob("_gyrkern*.so"))
    if not built:
        try:
            import vexilo.spatial.transform._gyrkern  # noqa: F401
            return
        except ImportError:
            print("vexilo is not built: running tools/dev-build", flush=True)
            subprocess.run([str(ROOT / "tools/dev-build")], check=True)
    if str(SRC) not in sys.path:
        sys.path.insert(0, str(SRC))
