#include "registry.h"

#include <cstring>

#include "functions.h"
#include "module.h"

namespace gk {

namespace {
constexpr Param P(const char* name, Conv c = Conv::Object, Default d = Default::Required,
                  const char* ann = nullptr) {
    return Param{name, c, d, ann};
}
constexpr Conv V = Conv::View2, VR = Conv::View2RO, FL = Conv::Flag, OB = Conv::Object;
constexpr Default REQ = Default::Required, NONE = Default::None, F = Default::False, T = Default::True;
constexpr const char* kNumAnn = "int | None";
constexpr const char* kShapeAnn = "int | tuple[int, ...] | None";
constexpr const char* k2D = "double[:, :]";
}  // namespace

const FuncSpec kRegistry[F_COUNT] = {
    {"compose_quat", fn::compose_quat, "Composition of quaternions.", nullptr, 2, 0,
     {P("p", VR), P("q", VR)}},
    {"from_quat", fn::from_quat, nullptr, nullptr, 4, 0,
     {P("quat", VR), P("normalize", FL, T), P("copy", FL, T), P("scalar_first", FL, F)}},
    {"from_euler", fn::from_euler, nullptr, nullptr, 3, 0,
     {P("seq"), P("angles"), P("degrees", FL, F)}},
    {"from_matrix", fn::from_matrix, "from_matrix(matrix, bool assume_valid=False)", nullptr, 2, 0,
     {P("matrix"), P("assume_valid", FL, F)}},
    {"_from_matrix_orthogonal", fn::from_matrix_orthogonal, nullptr, nullptr, 1, 0, {P("matrix")}},
    {"from_rotvec", fn::from_rotvec, "from_rotvec(rotvec, bool degrees=False)", nullptr, 2, 0,
     {P("rotvec"), P("degrees", FL, F)}},
    {"from_mrp", fn::from_mrp, "from_mrp(mrp)", nullptr, 1, 0, {P("mrp")}},
    {"as_quat", fn::as_quat,
     "as_quat(double[:, :] quat, bool canonical=False, *, bool scalar_first=False) -> double[:, :]", k2D, 2, 1,
     {P("quat", V), P("canonical", FL, F), P("scalar_first", FL, F)}},
    {"as_matrix", fn::as_matrix, "as_matrix(double[:, :] quat) -> double[:, :, :]", "double[:, :, :]", 1, 0,
     {P("quat", V)}},
    {"as_rotvec", fn::as_rotvec, "as_rotvec(double[:, :] quat, bool degrees=False) -> double[:, :]", k2D, 2, 0,
     {P("quat", V), P("degrees", FL, F)}},
    {"as_mrp", fn::as_mrp, "as_mrp(double[:, :] quat) -> double[:, :]", k2D, 1, 0, {P("quat", V)}},
    {"as_euler", fn::as_euler,
     "as_euler(double[:, :] quat, seq, bool degrees=False, bool suppress_warnings=False) -> double[:, :]", k2D, 4,
     0, {P("quat", V), P("seq"), P("degrees", FL, F), P("suppress_warnings", FL, F)}},
    {"as_davenport", fn::as_davenport,
     "as_davenport(double[:, :] quat, double[:, :] axes, order, bool degrees=False, "
     "bool suppress_warnings=False) -> double[:, :]",
     k2D, 5, 0,
     {P("quat", V), P("axes", V), P("order"), P("degrees", FL, F), P("suppress_warnings", FL, F)}},
    {"inv", fn::inv, "inv(double[:, :] quat) -> double[:, :]", k2D, 1, 0, {P("quat", V)}},
    {"random", fn::random, "random(int num: int | None = None, rng=None, shape: int | tuple[int, ...] | None = None)",
     nullptr, 3, 0,
     {P("num", Conv::IntOrNone, NONE, kNumAnn), P("rng", OB, NONE), P("shape", OB, NONE, kShapeAnn)}},
    {"identity", fn::identity, "identity(int num: int | None, shape: int | tuple[int, ...] | None = None)", nullptr,
     2, 0, {P("num", Conv::IntOrNone, REQ, kNumAnn), P("shape", OB, NONE, kShapeAnn)}},
    {"magnitude", fn::magnitude, "magnitude(double[:, :] quat) -> double[:, :]", k2D, 1, 0, {P("quat", V)}},
    {"approx_equal", fn::approx_equal,
     "approx_equal(double[:, :] quat, double[:, :] other, atol=None, bool degrees=False) -> bool[:]", "bool[:]", 4,
     0, {P("quat", V), P("other", V), P("atol", OB, NONE), P("degrees", FL, F)}},
    {"mean", fn::mean, "mean(double[:, :] quat, weights=None, axis=None)", nullptr, 3, 0,
     {P("quat", V), P("weights", OB, NONE), P("axis", OB, NONE)}},
    {"reduce", fn::reduce, "reduce(double[:, :] quat, left=None, right=None)", nullptr, 3, 0,
     {P("quat", V), P("left", OB, NONE), P("right", OB, NONE)}},
    {"apply", fn::apply, "apply(double[:, :] quat, double[:, :] vectors, bool inverse=False) -> double[:, :]", k2D,
     3, 0, {P("quat", V), P("vectors", V), P("inverse", FL, F)}},
    {"setitem", fn::setitem, "setitem(quat: double[:, :], value: double[:, :], indexer)", nullptr, 3, 0,
     {P("quat", OB, REQ, k2D), P("value", OB, REQ, k2D), P("indexer")}},
    {"align_vectors", fn::align_vectors, "align_vectors(a, b, weights=None, bool return_sensitivity=False)", nullptr,
     4, 0, {P("a"), P("b"), P("weights", OB, NONE), P("return_sensitivity", FL, F)}},
    {"pow", fn::pow, "pow(double[:, :] quat, n) -> double[:, :]", k2D, 2, 0, {P("quat", V), P("n")}},
    {"from_davenport", fn::from_davenport, "from_davenport(axes, str order: str, angles, bool degrees=False)",
     nullptr, 4, 0, {P("axes"), P("order", Conv::Str, REQ, "str"), P("angles"), P("degrees", FL, F)}},
};

// ---------------------------------------------------------------------------
// Function objects

namespace {

struct FunctionObject {
    PyObject_HEAD
    vectorcallfunc vectorcall;
    const FuncSpec* spec;
    PyObject* name;         // also the qualified name
    PyObject* module_name;
    PyObject* doc;
    PyObject* defaults;
    PyObject* kwdefaults;
    PyObject* annotations;
    PyObject* code;
    PyObject* dict;
    PyObject* weakrefs;
    PyObject* param_names[kMaxParams];  // interned, for keyword matching
};

// All slots zero but the object header; filled in before first use.
PyTypeObject FunctionType = [] {
    PyTypeObject t{};
    const PyVarObject head[] = {PyVarObject_HEAD_INIT(nullptr, 0)};
    t.ob_base = head[0];
    return t;
}();

PyObject* default_object(Default d) {
    switch (d) {
    case Default::None: return Py_None;
    case Default::False: return Py_False;
    case Default::True: return Py_True;
    default: return nullptr;
    }
}

int too_few_or_many(const FuncSpec& s, int nreq, Py_ssize_t given, bool too_many) {
    const bool exact = nreq == s.npos;
    const Py_ssize_t bound = too_many ? s.npos : nreq;
    PyErr_Format(PyExc_TypeError, "%.200s() takes %.8s %zd positional argument%.1s (%zd given)", s.name,
                 exact ? "exactly" : (too_many ? "at most" : "at least"), bound, bound == 1 ? "" : "s", given);
    return -1;
}

int convert_num(PyObject* o) {
    if (o == Py_None || PyLong_Check(o)) return 0;
    PyNumberMethods* nb = Py_TYPE(o)->tp_as_number;
    if (nb && (nb->nb_int || nb->nb_index)) return 1;  // to be converted
    PyErr_Format(PyExc_TypeError, "Argument '%.200s' has incorrect type (expected %.200s, got %.200s)", "num", "int",
                 Py_TYPE(o)->tp_name);
    return -1;
}

PyObject* function_vectorcall(PyObject* self, PyObject* const* args, size_t nargsf, PyObject* kwnames) {
    auto* f = reinterpret_cast<FunctionObject*>(self);
    const FuncSpec& s = *f->spec;
    const Py_ssize_t nargs = PyVectorcall_NARGS(nargsf);
    const int nparams = s.npos + s.nkwonly;
    int nreq = 0;
    while (nreq < nparams && s.params[nreq].dflt == Default::Required) ++nreq;

    if (nargs > s.npos) {
        too_few_or_many(s, nreq, nargs, true);
        return nullptr;
    }
    PyObject* slot[kMaxParams] = {};
    for (Py_ssize_t i = 0; i < nargs; ++i) slot[i] = args[i];
    if (kwnames) {
        const Py_ssize_t nkw = PyTuple_GET_SIZE(kwnames);
        for (Py_ssize_t k = 0; k < nkw; ++k) {
            PyObject* key = PyTuple_GET_ITEM(kwnames, k);
            int idx = -1;
            for (int i = 0; i < nparams; ++i) {
                if (f->param_names[i] == key) { idx = i; break; }
            }
            if (idx < 0) {
                for (int i = 0; i < nparams; ++i) {
                    int eq = PyUnicode_Compare(f->param_names[i], key);
                    if (eq == -1 && PyErr_Occurred()) return nullptr;
                    if (eq == 0) { idx = i; break; }
                }
            }
            if (idx < 0) {
                PyErr_Format(PyExc_TypeError, "%s() got an unexpected keyword argument '%U'", s.name, key);
                return nullptr;
            }
            if (slot[idx]) {
                PyErr_Format(PyExc_TypeError, "%s() got multiple values for keyword argument '%U'", s.name, key);
                return nullptr;
            }
            slot[idx] = args[nargs + k];
        }
    }
    for (int i = 0; i < nreq; ++i) {
        if (!slot[i]) {
            too_few_or_many(s, nreq, i, false);
            return nullptr;
        }
    }

    Call call;
    call.spec = &s;
    Ref converted_num;
    for (int i = 0; i < nparams; ++i) {
        PyObject* o = slot[i] ? slot[i] : default_object(s.params[i].dflt);
        Arg& a = call.arg[i];
        a.obj = o;
        switch (s.params[i].conv) {
        case Conv::Object:
            break;
        case Conv::View2:
            if (acquire(o, 2, Access::Writable, a.view) < 0) return nullptr;
            break;
        case Conv::View2RO:
            if (acquire(o, 2, Access::ReadOnly, a.view) < 0) return nullptr;
            break;
        case Conv::Flag:
            if (o == Py_True) a.flag = true;
            else if (o == Py_False || o == Py_None) a.flag = false;
            else {
                int t = PyObject_IsTrue(o);
                if (t < 0) return nullptr;
                a.flag = t != 0;
            }
            break;
        case Conv::IntOrNone: {
            int r = convert_num(o);
            if (r < 0) return nullptr;
            if (r == 1) {
                // The host's int(): it also refuses an __int__ or __index__
                // that returns something other than an int.
                converted_num.reset(PyNumber_Long(o));
                if (!converted_num) return nullptr;
                a.obj = converted_num.get();
            }
            break;
        }
        case Conv::Str:
            if (!PyUnicode_CheckExact(o)) {
                PyErr_Format(PyExc_TypeError, "Argument '%.200s' has incorrect type (expected %.200s, got %.200s)",
                             s.params[i].name, "str", Py_TYPE(o)->tp_name);
                return nullptr;
            }
            break;
        }
    }
    return s.impl(call);
}

PyObject* function_call(PyObject* self, PyObject* args, PyObject* kwargs) {
    return PyVectorcall_Call(self, args, kwargs);
}

void function_dealloc(PyObject* self) {
    auto* f = reinterpret_cast<FunctionObject*>(self);
    PyObject_GC_UnTrack(self);
    if (f->weakrefs) PyObject_ClearWeakRefs(self);
    Py_CLEAR(f->name);
    Py_CLEAR(f->module_name);
    Py_CLEAR(f->doc);
    Py_CLEAR(f->defaults);
    Py_CLEAR(f->kwdefaults);
    Py_CLEAR(f->annotations);
    Py_CLEAR(f->code);
    Py_CLEAR(f->dict);
    for (auto& p : f->param_names) Py_CLEAR(p);
    PyObject_GC_Del(self);
}

int function_traverse(PyObject* self, visitproc visit, void* arg) {
    auto* f = reinterpret_cast<FunctionObject*>(self);
    Py_VISIT(f->dict);
    Py_VISIT(f->annotations);
    Py_VISIT(f->defaults);
    Py_VISIT(f->kwdefaults);
    return 0;
}

int function_clear(PyObject* self) {
    auto* f = reinterpret_cast<FunctionObject*>(self);
    Py_CLEAR(f->dict);
    return 0;
}

PyObject* function_repr(PyObject* self) {
    auto* f = reinterpret_cast<FunctionObject*>(self);
    return PyUnicode_FromFormat("<function %U at %p>", f->name, self);
}

PyObject* function_reduce(PyObject* self, PyObject*) {
    // Pickled by reference: the module-level name.
    return Py_NewRef(reinterpret_cast<FunctionObject*>(self)->name);
}

PyMethodDef function_methods[] = {
    {"__reduce__", function_reduce, METH_NOARGS, nullptr},
    {nullptr, nullptr, 0, nullptr},
};

#define GK_MEMBER(attr, field, flags) \
    {attr, T_OBJECT, static_cast<Py_ssize_t>(offsetof(FunctionObject, field)), flags, nullptr}
PyMemberDef function_members[] = {
    GK_MEMBER("__name__", name, READONLY),
    GK_MEMBER("__qualname__", name, READONLY),
    GK_MEMBER("__module__", module_name, READONLY),
    GK_MEMBER("__doc__", doc, READONLY),
    GK_MEMBER("__defaults__", defaults, READONLY),
    GK_MEMBER("__kwdefaults__", kwdefaults, READONLY),
    GK_MEMBER("__annotations__", annotations, READONLY),
    GK_MEMBER("__code__", code, READONLY),
    {"__vectorcalloffset__", T_PYSSIZET, static_cast<Py_ssize_t>(offsetof(FunctionObject, vectorcall)), READONLY,
     nullptr},
    {nullptr, 0, 0, 0, nullptr},
};
#undef GK_MEMBER

PyGetSetDef function_getset[] = {
    {"__dict__", PyObject_GenericGetDict, PyObject_GenericSetDict, nullptr, nullptr},
    {nullptr, nullptr, nullptr, nullptr, nullptr},
};

// A code object whose parameter counts and names are the registry's, so the
// host's signature introspection shows the registered signature.
PyObject* make_code(const FuncSpec& s, PyObject* name) {
    const int n = s.npos + s.nkwonly;
    Ref code(reinterpret_cast<PyObject*>(PyCode_NewEmpty("_gyrkern", s.name, 1)));
    if (!code) return nullptr;
    Ref varnames(PyTuple_New(n));
    if (!varnames) return nullptr;
    for (int i = 0; i < n; ++i) {
        PyObject* v = PyUnicode_InternFromString(s.params[i].name);
        if (!v) return nullptr;
        PyTuple_SET_ITEM(varnames.get(), i, v);
    }
    Ref replace(PyObject_GetAttrString(code.get(), "replace"));
    if (!replace) return nullptr;
    Ref kw(Py_BuildValue("{s:i,s:i,s:i,s:i,s:O,s:O,s:O}", "co_argcount", s.npos, "co_posonlyargcount", 0,
                         "co_kwonlyargcount", s.nkwonly, "co_nlocals", n, "co_varnames", varnames.get(),
                         "co_name", name, "co_qualname", name));
    if (!kw) return nullptr;
    Ref empty(PyTuple_New(0));
    if (!empty) return nullptr;
    return PyObject_Call(replace.get(), empty.get(), kw.get());
}

}  // namespace

int function_type_ready() {
    PyTypeObject& t = FunctionType;
    if (t.tp_flags & Py_TPFLAGS_READY) return 0;
    t.tp_name = "vexilo.spatial.transform._gyrkern.function";
    t.tp_basicsize = sizeof(FunctionObject);
    t.tp_dealloc = function_dealloc;
    t.tp_vectorcall_offset = offsetof(FunctionObject, vectorcall);
    t.tp_call = function_call;
    t.tp_repr = function_repr;
    t.tp_flags = Py_TPFLAGS_DEFAULT | Py_TPFLAGS_HAVE_VECTORCALL | Py_TPFLAGS_HAVE_GC;
    t.tp_traverse = function_traverse;
    t.tp_clear = function_clear;
    t.tp_methods = function_methods;
    t.tp_members = function_members;
    t.tp_getset = function_getset;
    t.tp_dictoffset = offsetof(FunctionObject, dict);
    t.tp_weaklistoffset = offsetof(FunctionObject, weakrefs);
    return PyType_Ready(&t);
}

const FuncSpec* function_spec(PyObject* obj) {
    if (Py_TYPE(obj) != &FunctionType) return nullptr;
    return reinterpret_cast<FunctionObject*>(obj)->spec;
}

PyObject* make_function(const FuncSpec& s, PyObject* module_name) {
    auto* f = PyObject_GC_New(FunctionObject, &FunctionType);
    if (!f) return nullptr;
    f->vectorcall = function_vectorcall;
    f->spec = &s;
    f->name = f->module_name = f->doc = f->defaults = f->kwdefaults = f->annotations = f->code = f->dict = nullptr;
    f->weakrefs = nullptr;
    for (auto& p : f->param_names) p = nullptr;
    Ref self(reinterpret_cast<PyObject*>(f));  // from here on, dealloc cleans up

    const int n = s.npos + s.nkwonly;
    f->name = PyUnicode_InternFromString(s.name);
    if (!f->name) return nullptr;
    f->module_name = Py_NewRef(module_name);
    f->doc = s.doc ? PyUnicode_FromString(s.doc) : Py_NewRef(Py_None);
    if (!f->doc) return nullptr;
    for (int i = 0; i < n; ++i) {
        f->param_names[i] = PyUnicode_InternFromString(s.params[i].name);
        if (!f->param_names[i]) return nullptr;
    }

    int first_default = 0;
    while (first_default < s.npos && s.params[first_default].dflt == Default::Required) ++first_default;
    if (first_default == s.npos) {
        f->defaults = Py_NewRef(Py_None);
    } else {
        f->defaults = PyTuple_New(s.npos - first_default);
        if (!f->defaults) return nullptr;
        for (int i = first_default; i < s.npos; ++i)
            PyTuple_SET_ITEM(f->defaults, i - first_default, Py_NewRef(default_object(s.params[i].dflt)));
    }
    if (s.nkwonly == 0) {
        f->kwdefaults = Py_NewRef(Py_None);
    } else {
        f->kwdefaults = PyDict_New();
        if (!f->kwdefaults) return nullptr;
        for (int i = s.npos; i < n; ++i) {
            if (s.params[i].dflt == Default::Required) continue;
            if (PyDict_SetItem(f->kwdefaults, f->param_names[i], default_object(s.params[i].dflt)) < 0)
                return nullptr;
        }
    }
    f->annotations = PyDict_New();
    if (!f->annotations) return nullptr;
    for (int i = 0; i < n; ++i) {
        if (!s.params[i].annotation) continue;
        Ref v(PyUnicode_FromString(s.params[i].annotation));
        if (!v || PyDict_SetItem(f->annotations, f->param_names[i], v.get()) < 0) return nullptr;
    }
    if (s.return_annotation) {
        Ref v(PyUnicode_FromString(s.return_annotation));
        if (!v || PyDict_SetItemString(f->annotations, "return", v.get()) < 0) return nullptr;
    }
    f->code = make_code(s, f->name);
    if (!f->code) return nullptr;
    return self.release();
}

}  // namespace gk
