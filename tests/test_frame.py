"""Module frame: registry metadata, argument binding, typed views, view objects."""
import importlib
import inspect
import pathlib
import shutil
import subprocess
import sys
import textwrap

import numpy as np
import pytest

from vexilo.spatial.transform import _gyrkern as gk

REGISTRY = [
    # name, signature text, __defaults__, __doc__
    ("compose_quat", "(p, q)", None, "Composition of quaternions."),
    ("from_quat", "(quat, normalize=True, copy=True, scalar_first=False)", (True, True, False), None),
    ("from_euler", "(seq, angles, degrees=False)", (False,), None),
    ("from_matrix", "(matrix, assume_valid=False)", (False,), "from_matrix(matrix, bool assume_valid=False)"),
    ("_from_matrix_orthogonal", "(matrix)", None, None),
    ("from_rotvec", "(rotvec, degrees=False)", (False,), "from_rotvec(rotvec, bool degrees=False)"),
    ("from_mrp", "(mrp)", None, "from_mrp(mrp)"),
    ("as_quat", "(quat, canonical=False, *, scalar_first=False) -> 'double[:, :]'", (False,),
     "as_quat(double[:, :] quat, bool canonical=False, *, bool scalar_first=False) -> double[:, :]"),
    ("as_matrix", "(quat) -> 'double[:, :, :]'", None, "as_matrix(double[:, :] quat) -> double[:, :, :]"),
    ("as_rotvec", "(quat, degrees=False) -> 'double[:, :]'", (False,),
     "as_rotvec(double[:, :] quat, bool degrees=False) -> double[:, :]"),
    ("as_mrp", "(quat) -> 'double[:, :]'", None, "as_mrp(double[:, :] quat) -> double[:, :]"),
    ("as_euler", "(quat, seq, degrees=False, suppress_warnings=False) -> 'double[:, :]'", (False, False),
     "as_euler(double[:, :] quat, seq, bool degrees=False, bool suppress_warnings=False) -> double[:, :]"),
    ("as_davenport", "(quat, axes, order, degrees=False, suppress_warnings=False) -> 'double[:, :]'",
     (False, False),
     "as_davenport(double[:, :] quat, double[:, :] axes, order, bool degrees=False, "
     "bool suppress_warnings=False) -> double[:, :]"),
    ("inv", "(quat) -> 'double[:, :]'", None, "inv(double[:, :] quat) -> double[:, :]"),
    ("random", "(num: 'int | None' = None, rng=None, shape: 'int | tuple[int, ...] | None' = None)",
     (None, None, None),
     "random(int num: int | None = None, rng=None, shape: int | tuple[int, ...] | None = None)"),
    ("identity", "(num: 'int | None', shape: 'int | tuple[int, ...] | None' = None)", (None,),
     "identity(int num: int | None, shape: int | tuple[int, ...] | None = None)"),
    ("magnitude", "(quat) -> 'double[:, :]'", None, "magnitude(double[:, :] quat) -> double[:, :]"),
    ("approx_equal", "(quat, other, atol=None, degrees=False) -> 'bool[:]'", (None, False),
     "approx_equal(double[:, :] quat, double[:, :] other, atol=None, bool degrees=False) -> bool[:]"),
    ("mean", "(quat, weights=None, axis=None)", (None, None), "mean(double[:, :] quat, weights=None, axis=None)"),
    ("reduce", "(quat, left=None, right=None)", (None, None), "reduce(double[:, :] quat, left=None, right=None)"),
    ("apply", "(quat, vectors, inverse=False) -> 'double[:, :]'", (False,),
     "apply(double[:, :] quat, double[:, :] vectors, bool inverse=False) -> double[:, :]"),
    ("setitem", "(quat: 'double[:, :]', value: 'double[:, :]', indexer)", None,
     "setitem(quat: double[:, :], value: double[:, :], indexer)"),
    ("align_vectors", "(a, b, weights=None, return_sensitivity=False)", (None, False),
     "align_vectors(a, b, weights=None, bool return_sensitivity=False)"),
    ("pow", "(quat, n) -> 'double[:, :]'", None, "pow(double[:, :] quat, n) -> double[:, :]"),
    ("from_davenport", "(axes, order: 'str', angles, degrees=False)", (False,),
     "from_davenport(axes, str order: str, angles, bool degrees=False)"),
]


def test_namespace_order():
    names = [k for k in vars(gk) if not k.startswith("__")]
    expected = ["re", "warnings", "np", "check_random_state", "_transition_to_rng"] + [r[0] for r in REGISTRY]
    assert names == expected
    assert gk.re is importlib.import_module("re") and gk.np is np
    assert gk.__test__ == {} and gk.__doc__ is None


@pytest.mark.parametrize("name, sig, defaults, doc", REGISTRY, ids=[r[0] for r in REGISTRY])
def test_registry_metadata(name, sig, defaults, doc):
    f = getattr(gk, name)
    if name == "random":  # bound as what the decorator returned
        assert f is not f.__wrapped__
        f = f.__wrapped__
    assert str(inspect.signature(f)) == sig
    assert f.__name__ == f.__qualname__ == name
    assert f.__module__ == "vexilo.spatial.transform._gyrkern"
    assert f.__defaults__ == defaults
    assert f.__doc__ == doc
    assert f.__kwdefaults__ == ({"scalar_first": False} if name == "as_quat" else None)


def test_annotations():
    assert gk.magnitude.__annotations__ == {"return": "double[:, :]"}
    assert gk.as_matrix.__annotations__ == {"return": "double[:, :, :]"}
    assert gk.approx_equal.__annotations__ == {"return": "bool[:]"}
    assert gk.compose_quat.__annotations__ == {}
    assert gk.from_davenport.__annotations__ == {"order": "str"}
    assert gk.setitem.__annotations__ == {"quat": "double[:, :]", "value": "double[:, :]"}
    assert gk.identity.__annotations__ == {"num": "int | None", "shape": "int | tuple[int, ...] | None"}


def test_reimport_and_reexec_keep_the_module():
    import _imp
    again = importlib.import_module("vexilo.spatial.transform._gyrkern")
    assert again is gk
    before = dict(vars(gk))
    assert _imp.exec_dynamic(gk) == 0
    assert vars(gk) == before
    assert sys.modules["vexilo.spatial.transform._gyrkern"] is gk


def test_second_interpreter_is_refused(tmp_path):
    out = tmp_path / "msg.txt"
    code = textwrap.dedent(f"""
        import _testcapi, textwrap
        import vexilo.spatial.transform._gyrkern
        sub = textwrap.dedent('''
            try:
                import vexilo.spatial.transform._gyrkern
            except ImportError as e:
                open({str(out)!r}, "w").write(str(e))
        ''')
        _testcapi.run_in_subinterp(sub)
    """)
    subprocess.run([sys.executable, "-c", code], check=True, timeout=120)
    assert out.read_text() == ("Interpreter change detected - this module can only be loaded into one "
                               "interpreter per process.")



def test_import_is_silent_with_warnings_as_errors():
    run = subprocess.run([sys.executable, "-W", "error", "-c", "import vexilo.spatial.transform._gyrkern"],
                         capture_output=True, text=True, timeout=120)
    assert (run.returncode, run.stderr) == (0, "")


def other_interpreters():
    """Interpreters of the other supported versions that this machine has."""
    found = []
    for minor in (11, 12, 13):
        if minor == sys.version_info.minor:
            continue
        candidates = sorted(pathlib.Path.home().glob(f".pyenv/versions/3.{minor}.*/bin/python3"))
        candidates.append(shutil.which(f"python3.{minor}"))  # may be a shim that refuses to run
        for exe in filter(None, map(str, filter(None, candidates))):
            probe = subprocess.run([exe, "-c", "import sys; print(sys.version_info.minor)"],
                                   capture_output=True, text=True, timeout=60)
            if probe.returncode == 0 and probe.stdout.strip() == str(minor):
                found.append(pytest.param(exe, minor, id=f"3.{minor}"))
                break
    return found or [pytest.param(None, None, marks=pytest.mark.skip(reason="no other Python 3.11-3.13 here"))]


LOAD_BINARY = """
import importlib.util, sys
spec = importlib.util.spec_from_file_location("vexilo.spatial.transform._gyrkern", sys.argv[1])
spec.loader.exec_module(importlib.util.module_from_spec(spec))
"""


@pytest.mark.parametrize("exe, minor", other_interpreters())
def test_version_mismatch_names_the_compile_time_version(exe, minor):
    """This build's binary loaded into another interpreter version warns with
    both versions, and fails there only when warnings are errors."""
    expected = (f"RuntimeWarning: compile time Python version 3.{sys.version_info.minor} of module "
                f"'vexilo.spatial.transform._gyrkern' does not match runtime version 3.{minor}")
    # -I: the other interpreter sees neither this one's packages nor PYTHONPATH.
    strict = subprocess.run([exe, "-I", "-W", "error::RuntimeWarning", "-c", LOAD_BINARY, gk.__file__],
                            capture_output=True, text=True, timeout=120)
    assert strict.returncode != 0
    assert strict.stderr.rstrip().splitlines()[-1] == expected
    lenient = subprocess.run([exe, "-I", "-c", LOAD_BINARY, gk.__file__], capture_output=True, text=True,
                             timeout=120)
    # Printed as a warning ("file:line: RuntimeWarning: ..."), not raised;
    # initialisation then goes on as far as that interpreter's packages allow.
    assert f": {expected}" in lenient.stderr


Q = np.array([[0.0, 0.0, 0.0, 1.0]])
ARGCOUNT_CASES = [
    (lambda: gk.compose_quat(Q), "compose_quat() takes exactly 2 positional arguments (1 given)"),
    (lambda: gk.compose_quat(p=Q), "compose_quat() takes exactly 2 positional arguments (1 given)"),
    (lambda: gk.compose_quat(q=Q), "compose_quat() takes exactly 2 positional arguments (0 given)"),
    (lambda: gk.as_matrix(), "as_matrix() takes exactly 1 positional argument (0 given)"),
    (lambda: gk.from_quat(), "from_quat() takes at least 1 positional argument (0 given)"),
    (lambda: gk.from_quat(Q, 1, 1, 1, 1), "from_quat() takes at most 4 positional arguments (5 given)"),
    (lambda: gk.as_quat(Q, False, True), "as_quat() takes at most 2 positional arguments (3 given)"),
    (lambda: gk.from_davenport([1, 0, 0]), "from_davenport() takes at least 3 positional arguments (1 given)"),
    (lambda: gk.random(1, None, None, 4), "random() takes at most 3 positional arguments (4 given)"),
]


@pytest.mark.parametrize("call, message", ARGCOUNT_CASES)
def test_argument_count_messages(call, message):
    with pytest.raises(TypeError) as exc:
        call()
    assert str(exc.value) == message


@pytest.mark.parametrize("call, fragment", [
    (lambda: gk.compose_quat(Q, Q, r=Q), "unexpected keyword argument 'r'"),
    (lambda: gk.compose_quat(Q, Q, p=Q), "multiple values for keyword argument 'p'"),
    (lambda: gk.as_quat(Q, scalar_first=True, canonical=True, other=1), "unexpected keyword argument 'other'"),
])
def test_keyword_errors(call, fragment):
    with pytest.raises(TypeError, match=fragment):
        call()


def test_keyword_binding_and_keyword_only():
    p = np.array([[1.0, 0, 0, 0]])
    q = np.array([[0.0, 1, 0, 0]])
    assert np.array_equal(np.asarray(gk.compose_quat(q=q, p=p)), [[0, 0, 1, 0]])


class RaisingBool:
    def __bool__(self):
        raise ZeroDivisionError("no truth")


def test_flag_truth_value_errors_propagate():
    with pytest.raises(ZeroDivisionError, match="no truth"):
        gk.from_quat(Q, normalize=RaisingBool())


@pytest.mark.parametrize("value, found", [
    (np.float32, "'float'"), (np.int64, "'long'"), (np.int32, "'int'"), (np.uint8, "'unsigned char'"),
    (np.bool_, "'bool'"), (np.complex128, "'complex double'"), (np.int16, "'short'"),
])
def test_dtype_mismatch_names_the_c_type(value, found):
    a = np.zeros((2, 4), dtype=value)
    with pytest.raises(ValueError) as exc:
        gk.compose_quat(a, Q)
    assert str(exc.value) == f"Buffer dtype mismatch, expected 'const double' but got {found}"
    with pytest.raises(ValueError) as exc:
        gk.as_matrix(a)
    assert str(exc.value) == f"Buffer dtype mismatch, expected 'double' but got {found}"


def test_view_refusals():
    with pytest.raises(ValueError, match=r"^Buffer has wrong number of dimensions \(expected 2, got 1\)$"):
        gk.compose_quat(np.zeros(4), Q)
    with pytest.raises(ValueError, match=r"^Buffer has wrong number of dimensions \(expected 2, got 3\)$"):
        gk.as_matrix(np.zeros((1, 1, 4)))
    with pytest.raises(ValueError, match="^Big-endian buffer not supported on little-endian compiler$"):
        gk.compose_quat(np.zeros((1, 4), dtype=">f8"), Q)
    with pytest.raises(TypeError):  # a list exports no buffer
        gk.compose_quat([[0.0, 0, 0, 1]], Q)
    ro = np.zeros((1, 4))
    ro.flags.writeable = False
    with pytest.raises(ValueError, match="read-only"):
        gk.as_matrix(ro)
    np.asarray(gk.compose_quat(ro, ro))  # read-only accepted there


def test_non_numpy_buffers_are_read_in_place():
    data = np.random.default_rng(1).normal(size=(3, 4))
    mv = memoryview(data)  # buffer protocol path rather than the array fast path
    assert np.array_equal(np.asarray(gk.compose_quat(mv, Q)), np.asarray(gk.compose_quat(data, Q)))


def test_view_object():
    rng = np.random.default_rng(3)
    p, q = rng.normal(size=(3, 4)), rng.normal(size=(3, 4))
    r = gk.compose_quat(p, q)
    assert not isinstance(r, np.ndarray)
    m = memoryview(r)
    assert (m.format, m.shape, m.strides, m.readonly) == ("d", (3, 4), (32, 8), False)
    a = np.asarray(r)
    assert a.dtype == np.float64 and np.shares_memory(a, np.asarray(r))
    assert isinstance(r[1, 2], float) and r[1, 2] == a[1, 2] and r[-1, -1] == a[2, 3]
    row = r[1]
    assert np.array_equal(np.asarray(row), a[1]) and row[3] == a[1, 3]
    r[0, 0] = 7
    assert a[0, 0] == 7.0
    with pytest.raises(TypeError):
        r[0, 1] = "x"
    with pytest.raises(IndexError):
        r[3, 0]
    assert len(r) == 3 and r.shape == (3, 4) and r.strides == (32, 8)


def test_empty_results_keep_one_row_block_strides():
    r = gk.compose_quat(np.zeros((0, 4)), Q)
    assert np.asarray(r).shape == (0, 4) and r.strides == (32, 8)
