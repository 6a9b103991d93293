// The function objects over the registry's rows (registry_rows.cpp): their
// type and signature metadata, the binding of call arguments, and the stack
// guard (at a call's entry and before each call into the host).
#include "registry.h"

#include <algorithm>
#include <cstdint>
#include <cstring>

#include "port.h"

namespace gk {

namespace {

struct FunctionObject {
    PyObject_HEAD
    vectorcallfunc vectorcall;
    const FuncSpec* spec;
    PyObject* name;  // also the qualified name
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

// The host's depth limits count calls, not bytes: on some versions they
// allow more nested calls than the C stack holds when the calls are ours (a
// name rebound so that our functions call each other through C frames only,
// or a NumPy function replaced by one of ours), so each call checks the
// stack its thread has left as well, against two floors.  At entry: room for
// what the call does itself (21 KiB at most, as_davenport's kernels).
// Before each call into the host: room for NumPy's deepest work (measured
// with OpenBLAS by tools/stack_depth.py: dgemm took 61 KiB under np.matmul,
// 49 KiB for 3 x 3 matrices; einsum with optimize 53 KiB; svd, det and eigh
// of small matrices 24 KiB), with half as much again for other BLAS builds,
// and no more, so that a thread of 128 KiB still makes every call.  A stack
// smaller than a room has none: every such call on it ends in
// RecursionError.
#if defined(GK_ASAN)
// ASan's red zones widen our frames: approx_equal's deepest work takes 59 KiB
// in the sanitized build.
constexpr size_t kRoomScale = 3;
#else
constexpr size_t kRoomScale = 1;
#endif
constexpr size_t kCallRoom = (size_t(32) << 10) * kRoomScale;
constexpr size_t kHostCallRoom = size_t(96) << 10;

// The lowest stack addresses this thread's calls may reach (0: unknown).
// A call enters with at least kCallRoom left, and with half the stack, up to
// 1 MiB, where that is more (the depth at which recursion ends).
struct StackFloors {
    std::uintptr_t call = 0;
    std::uintptr_t host_call = 0;
};

StackFloors this_thread_floors() {
    const port::StackBounds stack = port::this_thread_stack();
    const std::uintptr_t low = stack.low;
    const size_t size = stack.size;
    if (!low || !size) return {};
    const size_t call_room = std::max(kCallRoom, std::min<size_t>(size / 2, size_t(1) << 20));
    return {low + std::min(size, call_room), low + std::min(size, kHostCallRoom)};
}

// Looked up once per thread and kept in that thread's own storage: a range
// shared between threads would outlive the thread it was taken on, and a
// later thread's smaller stack can be mapped inside it.
const StackFloors& stack_floors() {
    struct Known {
        StackFloors floors;
        bool known = false;
    };
    // Initial-exec: read at a fixed offset from the thread pointer, without
    // the dynamic look-up a module's own thread storage takes by default
    // (one function call at the start of every call of ours).
    static thread_local Known t GK_TLS_INITIAL_EXEC;
    if (!t.known) {
        t.floors = this_thread_floors();
        t.known = true;
    }
    return t.floors;
}

int refuse_below(std::uintptr_t floor) {
    char here;
    if (floor && reinterpret_cast<std::uintptr_t>(&here) < floor) {
        PyErr_SetString(PyExc_RecursionError, "maximum recursion depth exceeded while calling a Python object");
        return -1;
    }
    return 0;
}

// Inline in its one caller below, as the body was before the recursion
// count joined the stack test there.
GK_AI PyObject* bound_call(PyObject* self, PyObject* const* args, size_t nargsf, PyObject* kwnames);

// A call enters above its thread's floor; where the platform tells no stack
// bounds (floor 0), the interpreter's own recursion count guards it instead.
PyObject* function_vectorcall(PyObject* self, PyObject* const* args, size_t nargsf, PyObject* kwnames) {
    const std::uintptr_t floor = stack_floors().call;
    const bool counted = floor == 0;
    if (counted ? Py_EnterRecursiveCall(" while calling a Python object") != 0 : refuse_below(floor) < 0)
        return nullptr;
    PyObject* result = bound_call(self, args, nargsf, kwnames);
    if (counted) Py_LeaveRecursiveCall();
    return result;
}

// The call itself: its arguments bound to the parameters, then the body.
GK_AI PyObject* bound_call(PyObject* self, PyObject* const* args, size_t nargsf, PyObject* kwnames) {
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
                if (f->param_names[i] == key) {
                    idx = i;
                    break;
                }
            }
            if (idx < 0) {
                for (int i = 0; i < nparams; ++i) {
                    int eq = PyUnicode_Compare(f->param_names[i], key);
                    if (eq == -1 && PyErr_Occurred()) return nullptr;
                    if (eq == 0) {
                        idx = i;
                        break;
                    }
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
            case Conv::Object: break;
            case Conv::Array:
                if (acquire(o, 2, Access::Writable, a.view) < 0) return nullptr;
                break;
            case Conv::ArrayReadOnly:
                if (acquire(o, 2, Access::ReadOnly, a.view) < 0) return nullptr;
                break;
            case Conv::Flag:
                if (o == Py_True)
                    a.flag = true;
                else if (o == Py_False || o == Py_None)
                    a.flag = false;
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
    { attr, T_OBJECT, static_cast<Py_ssize_t>(offsetof(FunctionObject, field)), flags, nullptr }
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
// host's signature introspection shows the registered signature; its
// co_names are the functions it calls through the module namespace, the
// global names a Python function making those calls would list there.
PyObject* make_code(const FuncSpec& s, PyObject* name) {
    const int n = s.npos + s.nkwonly;
    Ref code(reinterpret_cast<PyObject*>(PyCode_NewEmpty("_gyrkern", s.name, 1)));
    if (!code) return nullptr;
    Ref varnames(PyTuple_New(n));
    if (!varnames) return nullptr;
    for (int i = 0; i < n; ++i) {
        Ref v(PyUnicode_InternFromString(s.params[i].name));
        if (!v) return nullptr;
        PyTuple_SET_ITEM(varnames.get(), i, v.release());
    }
    const NamespaceCalls calls = namespace_calls(s.id);
    Ref names(PyTuple_New(calls.count));
    if (!names) return nullptr;
    for (int i = 0; i < calls.count; ++i) {
        Ref callee(PyUnicode_InternFromString(kRegistry[calls.ids[i]].name));
        if (!callee) return nullptr;
        PyTuple_SET_ITEM(names.get(), i, callee.release());
    }
    Ref replace(PyObject_GetAttrString(code.get(), "replace"));
    if (!replace) return nullptr;
    Ref kw(Py_BuildValue("{s:i,s:i,s:i,s:i,s:O,s:O,s:O,s:O}", "co_argcount", s.npos, "co_posonlyargcount", 0,
                         "co_kwonlyargcount", s.nkwonly, "co_nlocals", n, "co_varnames", varnames.get(), "co_names",
                         names.get(), "co_name", name, "co_qualname", name));
    if (!kw) return nullptr;
    Ref empty(PyTuple_New(0));
    if (!empty) return nullptr;
    return PyObject_Call(replace.get(), empty.get(), kw.get());
}

}  // namespace

int enter_host_call() { return refuse_below(stack_floors().host_call); }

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
            if (PyDict_SetItem(f->kwdefaults, f->param_names[i], default_object(s.params[i].dflt)) < 0) return nullptr;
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
