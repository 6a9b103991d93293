"""Module frame: registry metadata, argument binding, typed views, view objects."""
import ast
import ctypes
import importlib
import importlib.resources
import inspect
import pathlib
import re
import shutil
import subprocess
import sys
import sysconfig
import textwrap
import warnings

import numpy as np
import pytest

from helpers import NAMESPACE_CALLS, ClaimingExporter, PyBuffer, every_call, module_functions, supported_minors
from vexilo.spatial.transform import _gyrkern as gk

# The module's functions, in the order it binds them, are read from the
# module; everything about them (parameters, defaults, annotations) is
# checked against their documentation strings, the shipped type stubs and
# the module's own argument binding.  The documentation strings of the
# released functions are part of the interface, exactly.
NAMES = module_functions(gk)
DOCSTRINGS = {
    "compose_quat": "Composition of quaternions.",
    "from_quat": None,
    "from_euler": None,
    "from_matrix": "from_matrix(matrix, bool assume_valid=False)",
    "_from_matrix_orthogonal": None,
    "from_rotvec": "from_rotvec(rotvec, bool degrees=False)",
    "from_mrp": "from_mrp(mrp)",
    "as_quat": "as_quat(double[:, :] quat, bool canonical=False, *, bool scalar_first=False) -> double[:, :]",
    "as_matrix": "as_matrix(double[:, :] quat) -> double[:, :, :]",
    "as_rotvec": "as_rotvec(double[:, :] quat, bool degrees=False) -> double[:, :]",
    "as_mrp": "as_mrp(double[:, :] quat) -> double[:, :]",
    "as_euler": "as_euler(double[:, :] quat, seq, bool degrees=False, bool suppress_warnings=False) -> double[:, :]",
    "as_davenport": "as_davenport(double[:, :] quat, double[:, :] axes, order, bool degrees=False, "
                    "bool suppress_warnings=False) -> double[:, :]",
    "inv": "inv(double[:, :] quat) -> double[:, :]",
    "random": "random(int num: int | None = None, rng=None, shape: int | tuple[int, ...] | None = None)",
    "identity": "identity(int num: int | None, shape: int | tuple[int, ...] | None = None)",
    "magnitude": "magnitude(double[:, :] quat) -> double[:, :]",
    "approx_equal": "approx_equal(double[:, :] quat, double[:, :] other, atol=None, bool degrees=False) -> bool[:]",
    "mean": "mean(double[:, :] quat, weights=None, axis=None)",
    "reduce": "reduce(double[:, :] quat, left=None, right=None)",
    "apply": "apply(double[:, :] quat, double[:, :] vectors, bool inverse=False) -> double[:, :]",
    "setitem": "setitem(quat: double[:, :], value: double[:, :], indexer)",
    "align_vectors": "align_vectors(a, b, weights=None, bool return_sensitivity=False)",
    "pow": "pow(double[:, :] quat, n) -> double[:, :]",
    "from_davenport": "from_davenport(axes, str order: str, angles, bool degrees=False)",
}
POSITIONAL = inspect.Parameter.POSITIONAL_OR_KEYWORD
KEYWORD_ONLY = inspect.Parameter.KEYWORD_ONLY
EMPTY = inspect.Parameter.empty


def unwrapped(name):
    """The registered function object (random is bound as its decorator's result)."""
    f = getattr(gk, name)
    return f.__wrapped__ if name == "random" else f


def split_top_level(text):
    """Splits at the commas outside brackets."""
    parts, depth, start = [], 0, 0
    for i, c in enumerate(text):
        depth += c == "["
        depth -= c == "]"
        if c == "," and depth == 0:
            parts.append(text[start:i].strip())
            start = i + 1
    parts.append(text[start:].strip())
    return [p for p in parts if p]


def doc_signature(doc):
    """(parameters, return annotation) written in a signature docstring, or
    None for any other docstring.  A parameter reads [C type] name[: annotation]
    [= default]; the C type is not part of the Python signature."""
    m = re.fullmatch(r"\w+\((.*)\)(?: -> (.+))?", doc or "")
    if m is None:
        return None
    params, kind = [], POSITIONAL
    for part in split_top_level(m.group(1)):
        if part == "*":
            kind = KEYWORD_ONLY
            continue
        head, _, default = (x.strip() for x in part.partition("="))
        head, _, annotation = head.partition(": ")  # ": " occurs in no C type
        params.append((head.split()[-1], kind, ast.literal_eval(default) if default else EMPTY, annotation or EMPTY))
    return params, m.group(2) or EMPTY


def stub_signatures():
    """Parameter names, kinds and defaults of each function in the type stubs
    (the first of overloaded definitions), in stub order."""
    # The package's stubs, not the module's neighbour: an editable install
    # builds the module outside the package's sources.
    tree = ast.parse((importlib.resources.files("vexilo.spatial.transform") / "_gyrkern.pyi").read_text())
    out = {}
    for node in tree.body:
        if isinstance(node, ast.FunctionDef) and node.name not in out:
            a = node.args
            defaults = [EMPTY] * (len(a.args) - len(a.defaults)) + [ast.literal_eval(d) for d in a.defaults]
            out[node.name] = ([(x.arg, POSITIONAL, d) for x, d in zip(a.args, defaults)]
                              + [(x.arg, KEYWORD_ONLY, EMPTY if d is None else ast.literal_eval(d))
                                 for x, d in zip(a.kwonlyargs, a.kw_defaults)])
    return out


def test_namespace_order():
    names = [k for k in vars(gk) if not k.startswith("__")]
    expected = ["re", "warnings", "np", "check_random_state", "_transition_to_rng"] + NAMES
    assert names == expected
    assert [k for k in NAMES if k in DOCSTRINGS] == list(DOCSTRINGS)  # the released ones, in their order
    assert gk.re is importlib.import_module("re") and gk.np is np
    assert gk.__test__ == {} and gk.__doc__ is None


@pytest.mark.parametrize("name", NAMES)
def test_function_metadata(name):
    if name == "random":  # bound as what the decorator returned
        assert gk.random is not gk.random.__wrapped__
    f = unwrapped(name)
    assert f.__name__ == f.__qualname__ == name
    assert f.__module__ == "vexilo.spatial.transform._gyrkern"
    assert f.__doc__ == DOCSTRINGS.get(name, f.__doc__)
    params = list(inspect.signature(f).parameters.values())
    positional = [p.default for p in params if p.kind is POSITIONAL and p.default is not EMPTY]
    keyword_only = {p.name: p.default for p in params if p.kind is KEYWORD_ONLY}
    assert [p.kind for p in params] == sorted(p.kind for p in params) and set(p.kind for p in params) <= {
        POSITIONAL, KEYWORD_ONLY}
    assert f.__defaults__ == (tuple(positional) or None)
    assert f.__kwdefaults__ == (keyword_only or None)
    written = doc_signature(f.__doc__)
    if written is None:  # no signature in the docstring: no annotations either
        assert f.__annotations__ == {}
        return
    doc_params, doc_return = written
    assert [(p.name, p.kind, p.default) for p in params] == [d[:3] for d in doc_params]
    annotations = {n: a for n, _, _, a in doc_params if a is not EMPTY}
    if doc_return is not EMPTY:
        annotations["return"] = doc_return
    assert f.__annotations__ == annotations
    assert inspect.signature(f).return_annotation == doc_return


def test_type_stubs_agree_with_the_module():
    stubs = stub_signatures()
    assert list(stubs) == NAMES
    for name in NAMES:
        params = inspect.signature(unwrapped(name)).parameters.values()
        assert [(p.name, p.kind, p.default) for p in params] == stubs[name], name


def argcount_message(name, params, given, too_many):
    """The binding message for a wrong positional count, from the signature."""
    positional = [p for p in params if p.kind is POSITIONAL]
    low = sum(p.default is EMPTY for p in positional)
    high = len(positional)
    count = high if too_many else low
    word = "exactly" if low == high else "at most" if too_many else "at least"
    return f"{name}() takes {word} {count} positional argument{'' if count == 1 else 's'} ({given} given)"


@pytest.mark.parametrize("name", NAMES)
def test_binding_follows_the_signature(name):
    # Binding fails before any argument is looked at, so None fills every slot.
    f = getattr(gk, name)
    params = list(inspect.signature(unwrapped(name)).parameters.values())
    positional = [p for p in params if p.kind is POSITIONAL]
    required = [p.name for p in positional if p.default is EMPTY]
    with pytest.raises(TypeError) as exc:
        f(*[None] * (len(positional) + 1))
    assert str(exc.value) == argcount_message(name, params, len(positional) + 1, True)
    if required:
        with pytest.raises(TypeError) as exc:
            f()
        assert str(exc.value) == argcount_message(name, params, 0, False)
    if len(required) > 1:  # the count given is of leading required parameters with a value
        with pytest.raises(TypeError) as exc:
            f(**{required[0]: None})
        assert str(exc.value) == argcount_message(name, params, 1, False)
        with pytest.raises(TypeError) as exc:
            f(**{required[-1]: None})
        assert str(exc.value) == argcount_message(name, params, 0, False)
    for i, p in enumerate(positional):
        with pytest.raises(TypeError, match=f"^{name}\\(\\) got multiple values for keyword argument '{p.name}'$"):
            f(*[None] * (i + 1), **{p.name: None})
    with pytest.raises(TypeError, match="unexpected keyword argument 'not_a_parameter'"):
        f(*[None] * len(required), not_a_parameter=None)


Q1 = np.array([[0.1, 0.2, 0.3, 0.9]]) / np.sqrt(0.95)
NAMESPACE_CALL_SETS = {
    # Calls that together reach every name the function looks up at call time.
    "apply": [lambda f: f(Q1, np.ones((1, 3)))],
    "pow": [lambda f: f(Q1, 0), lambda f: f(Q1, -1), lambda f: f(Q1, 0.5)],
    "approx_equal": [lambda f: f(Q1, Q1)],
    "from_matrix": [lambda f: f(2 * np.eye(3))],
    "from_davenport": [lambda f: f(np.eye(3), "e", [0.1, 0.2, 0.3])],
    "reduce": [lambda f: f(Q1, right=Q1)],
    "align_vectors": [lambda f: f(np.eye(3), np.eye(3)[[1, 2, 0]]), lambda f: f([1.0, 0, 0], [0, 1.0, 0])],
}


@pytest.mark.parametrize("name", list(NAMESPACE_CALLS))
def test_functions_look_up_exactly_their_listed_names(gk, monkeypatch, name):
    # What the path fixture rebinds: the names each function calls through
    # the namespace, and no others.  Every module name is rebound to a
    # wrapper that records the calls made directly by the function under test
    # (not those of the functions it calls).
    fn, calls, depth = getattr(gk, name), [], [0]
    for other in NAMES:
        def wrapper(*args, _name=other, _fn=getattr(gk, other), **kwargs):
            if depth[0] == 1:
                calls.append(_name)
            depth[0] += 1
            try:
                return _fn(*args, **kwargs)
            finally:
                depth[0] -= 1

        monkeypatch.setattr(gk, other, wrapper)
    for call in NAMESPACE_CALL_SETS[name]:
        depth[0] = 1
        call(fn)
    assert set(calls) == set(NAMESPACE_CALLS[name])


def test_reimport_reload_and_reexec_keep_the_module():
    import _imp
    name = "vexilo.spatial.transform._gyrkern"
    before = dict(vars(gk))
    assert importlib.import_module(name) is gk
    assert importlib.reload(gk) is gk
    saved = sys.modules.pop(name)
    try:
        assert importlib.import_module(name) is gk  # a fresh import finds the same module
    finally:
        sys.modules[name] = saved
    assert _imp.exec_dynamic(gk) == 0
    # reload sets __spec__ and __loader__ from a fresh find: an editable
    # install's loader wrapper is a new object each time, equal or not.
    import_attrs = {"__spec__", "__loader__"}
    assert {k: v for k, v in vars(gk).items() if k not in import_attrs} == \
        {k: v for k, v in before.items() if k not in import_attrs}
    assert vars(gk).keys() == before.keys()
    assert sys.modules[name] is gk
    assert np.asarray(gk.compose_quat(Q, Q)).tolist() == [[0, 0, 0, 1]]


def test_second_interpreter_is_refused(tmp_path):
    # Refused every time, and the main interpreter's module keeps working.
    out = tmp_path / "msg.txt"
    code = textwrap.dedent(f"""
        import _testcapi, textwrap
        import numpy as np
        import vexilo.spatial.transform._gyrkern as gk
        sub = textwrap.dedent('''
            try:
                import vexilo.spatial.transform._gyrkern
            except ImportError as e:
                open({str(out)!r}, "a").write(str(e) + "|")
        ''')
        for _ in range(3):
            assert _testcapi.run_in_subinterp(sub) == 0
        q = np.array([[0.0, 0.0, 0.0, 1.0]])
        assert np.asarray(gk.compose_quat(q, q)).tolist() == [[0, 0, 0, 1]]
    """)
    subprocess.run([sys.executable, "-c", code], check=True, timeout=120)
    assert out.read_text() == ("Interpreter change detected - this module can only be loaded into one "
                               "interpreter per process.|") * 3



def test_import_is_silent_with_warnings_as_errors():
    run = subprocess.run([sys.executable, "-W", "error", "-c", "import vexilo.spatial.transform._gyrkern"],
                         capture_output=True, text=True, timeout=120)
    assert (run.returncode, run.stderr) == (0, "")


def free_threaded(exe=None):
    """Whether the interpreter (this one by default) is a free-threaded build."""
    if exe is None:
        return bool(sysconfig.get_config_var("Py_GIL_DISABLED"))
    code = "import sysconfig; print(bool(sysconfig.get_config_var('Py_GIL_DISABLED')))"
    probe = subprocess.run([exe, "-I", "-c", code], capture_output=True, text=True, timeout=60)
    return probe.stdout.strip() == "True"


def other_interpreters():
    """An interpreter of each supported version and build (with the lock or
    free-threaded) that this machine has, other than the running one's."""
    found = []
    for minor in supported_minors():
        for threaded in ("", "t"):
            if (minor, threaded == "t") == (sys.version_info.minor, free_threaded()):
                continue
            name = f"python3.{minor}{threaded}"
            candidates = sorted(pathlib.Path.home().glob(f".pyenv/versions/3.{minor}.*/bin/{name}"))
            candidates.append(shutil.which(name))  # may be a shim that refuses to run
            for exe in filter(None, map(str, filter(None, candidates))):
                probe = subprocess.run([exe, "-I", "-c", "import sys; print(sys.version_info.minor)"],
                                       capture_output=True, text=True, timeout=60)
                if probe.returncode == 0 and probe.stdout.strip() == str(minor) and \
                        free_threaded(exe) == (threaded == "t"):
                    found.append(pytest.param(exe, minor, threaded == "t", id=f"3.{minor}{threaded}"))
                    break
    return found or [pytest.param(None, None, None, marks=pytest.mark.skip(reason="no other supported Python here"))]


LOAD_BINARY = """
import importlib.util, sys
spec = importlib.util.spec_from_file_location("vexilo.spatial.transform._gyrkern", sys.argv[1])
spec.loader.exec_module(importlib.util.module_from_spec(spec))
"""


@pytest.mark.parametrize("exe, minor, threaded", other_interpreters())
def test_version_mismatch_names_the_compile_time_version(exe, minor, threaded):
    """This build's binary loaded into another interpreter version warns with
    both versions, and fails there only when warnings are errors.  Where the
    other interpreter cannot load it at all, it fails before the module's
    code runs: between a free-threaded build and one with the lock (the
    object layouts differ), from 3.13's and later headers into 3.11 or 3.12
    (the module calls functions those versions lack, such as
    PyDict_GetItemRef), and from 3.15's headers into an older version (3.15
    renumbered the module slots)."""
    # -I: the other interpreter sees neither this one's packages nor PYTHONPATH.
    strict = subprocess.run([exe, "-I", "-W", "error::RuntimeWarning", "-c", LOAD_BINARY, gk.__file__],
                            capture_output=True, text=True, timeout=120)
    assert strict.returncode != 0
    loadable = threaded == free_threaded() and not (sys.version_info >= (3, 15) and minor < 15) \
        and not (sys.version_info >= (3, 13) and minor < 13)
    if loadable:
        expected = (f"RuntimeWarning: compile time Python version 3.{sys.version_info.minor} of module "
                    f"'vexilo.spatial.transform._gyrkern' does not match runtime version 3.{minor}")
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


@pytest.mark.parametrize("claimed", [(-2, 4), (3, -4)], ids=["rows", "columns"])
def test_buffers_claiming_negative_extents_are_refused(claimed):
    # Every quaternion array argument of every function, given by an exporter
    # that claims a negative extent, is refused as NumPy refuses it.
    refused = set()
    for name, args in every_call(3):
        for i, a in enumerate(args):
            if not (isinstance(a, np.ndarray) and a.shape == (3, 4)) or name == "setitem":
                continue  # setitem assigns through its argument's own item assignment
            bad = list(args)
            bad[i] = ClaimingExporter(a, claimed, a.strides)
            with pytest.raises(ValueError, match="^negative dimensions are not allowed$"):
                getattr(gk, name)(*bad)
            refused.add(name)
    assert {"mean", "reduce", "compose_quat", "apply", "inv"} <= refused


def test_broadcast_arrays_warn_only_through_writable_views():
    # np.broadcast_arrays marks its results with NumPy's private warn-on-write
    # flag: a writable view takes such an array through the buffer protocol,
    # where NumPy warns as for any writable export; a read-only-accepting
    # view reads it in place without a word.
    shared = np.broadcast_arrays(Q[:1], np.zeros((3, 4)))[0]
    with pytest.warns(DeprecationWarning, match="broadcast_arrays"):
        m = gk.as_matrix(shared)
    assert np.array_equal(m, gk.as_matrix(np.repeat(Q[:1], 3, axis=0)))
    with warnings.catch_warnings():
        warnings.simplefilter("error")
        np.asarray(gk.compose_quat(shared, shared))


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


get_buffer = ctypes.pythonapi.PyObject_GetBuffer
get_buffer.argtypes = [ctypes.py_object, ctypes.POINTER(PyBuffer), ctypes.c_int]
release_buffer = ctypes.pythonapi.PyBuffer_Release
release_buffer.argtypes = [ctypes.POINTER(PyBuffer)]
release_buffer.restype = None

# The buffer requests a consumer makes (C's PyBUF_* values) and the order it
# then reads the storage in: C order, Fortran order, or by the strides given.
REQUESTS = {"SIMPLE": (0x00, "C"), "ND": (0x08, "C"), "STRIDES": (0x18, "strides"),
            "C_CONTIGUOUS": (0x38, "C"), "F_CONTIGUOUS": (0x58, "F"), "ANY_CONTIGUOUS": (0x98, "strides")}
BUFFER_LAYOUTS = {
    "contiguous": lambda q: q,
    "strided": lambda q: np.repeat(q, 2, axis=0)[::2],
    "transposed": lambda q: np.asfortranarray(q),
    "reversed": lambda q: q[::-1].copy()[::-1],
}


@pytest.mark.parametrize("layout, granted", [
    ("contiguous", {"SIMPLE", "ND", "STRIDES", "C_CONTIGUOUS", "ANY_CONTIGUOUS"}),
    ("strided", {"STRIDES"}),
    ("transposed", {"STRIDES", "F_CONTIGUOUS", "ANY_CONTIGUOUS"}),
    ("reversed", {"STRIDES"}),
])
def test_view_object_grants_only_the_buffer_requests_its_layout_meets(layout, granted):
    # mean over no axis hands back a view of its argument's own storage,
    # as pow hands one to a rebound as_rotvec.
    q = np.random.default_rng(5).normal(size=(5, 4))
    x = BUFFER_LAYOUTS[layout](q)
    view = gk.mean(x, None, ())
    assert view.strides == x.strides
    for request, (flags, order) in REQUESTS.items():
        b = PyBuffer()
        if request not in granted:
            with pytest.raises(BufferError, match="not contiguous"):
                get_buffer(view, ctypes.byref(b), flags)
            continue
        get_buffer(view, ctypes.byref(b), flags)
        try:
            assert (b.buf, b.len) == (x.__array_interface__["data"][0], x.nbytes), request
            if order == "strides":
                assert tuple(b.strides[:2]) == x.strides, request
            else:
                read = np.frombuffer(ctypes.string_at(b.buf, b.len), dtype=np.float64)
                assert np.array_equal(read.reshape(x.shape, order=order), q), request
        finally:
            release_buffer(ctypes.byref(b))


def test_empty_results_keep_one_row_block_strides():
    r = gk.compose_quat(np.zeros((0, 4)), Q)
    assert np.asarray(r).shape == (0, 4) and r.strides == (32, 8)
