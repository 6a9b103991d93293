// Calls into the host: NumPy's functions, methods and callables of any
// object, warnings, and the module's own namespace (functions a caller may
// have rebound).  One error convention throughout: a call returns a new
// reference, or null with the exception set; an int result is 0 (or a
// count, or a truth value), or -1 with the exception set.
#pragma once
#include <cstddef>
#include <utility>

#include "module.h"

namespace gk::host {

// f(*args)
template <class... A>
PyObject* call(PyObject* f, A... a) {
    if (enter_host_call() < 0) return nullptr;
    PyObject* const args[] = {a..., nullptr};  // the extra entry allows no arguments
    return PyObject_Vectorcall(f, args, sizeof...(A), nullptr);
}

// f(*args[:-k], **dict(zip(kwnames, args[-k:]))) with k = len(kwnames): the
// keyword values come last.
template <class... A>
PyObject* call_kw(PyObject* f, PyObject* kwnames, A... a) {
    if (enter_host_call() < 0) return nullptr;
    PyObject* const args[] = {a...};
    return PyObject_Vectorcall(f, args, sizeof...(A) - static_cast<size_t>(PyTuple_GET_SIZE(kwnames)), kwnames);
}

// obj.name(*args)
template <class... A>
PyObject* method(PyObject* obj, const char* name, A... a) {
    Ref f(PyObject_GetAttrString(obj, name));
    if (!f) return nullptr;
    return call(f.get(), a...);
}

// obj.name(...) with keyword values last, as call_kw.
template <class... A>
PyObject* method_kw(PyObject* obj, const char* name, PyObject* kwnames, A... a) {
    Ref f(PyObject_GetAttrString(obj, name));
    if (!f) return nullptr;
    return call_kw(f.get(), kwnames, a...);
}

// np.name(*args)
template <class... A>
PyObject* np(const char* name, A... a) {
    return method(g.np, name, a...);
}

// np.name(...) with keyword values last, as call_kw.
template <class... A>
PyObject* np_kw(const char* name, PyObject* kwnames, A... a) {
    return method_kw(g.np, name, kwnames, a...);
}

// np.linalg.name(*args)
template <class... A>
PyObject* linalg(const char* name, A... a) {
    Ref mod(PyObject_GetAttrString(g.np, "linalg"));
    if (!mod) return nullptr;
    return method(mod.get(), name, a...);
}

// bool(np.any(x <op> 0)) with the host's comparison (op: Py_LT, Py_LE, ...):
// 1, 0, or -1 with the error.  The comparison's result is left in *mask
// when asked for.
inline int any_compared_to_zero(PyObject* x, int op, Ref* mask = nullptr) {
    Ref zero(PyLong_FromLong(0));
    if (!zero) return -1;
    Ref cmp(PyObject_RichCompare(x, zero.get(), op));
    if (!cmp) return -1;
    Ref any(np("any", cmp.get()));
    if (!any) return -1;
    const int truth = PyObject_IsTrue(any.get());
    if (mask) *mask = std::move(cmp);
    return truth;
}

// The exception being raised, taken out of the error indicator and
// normalised (each of the three may be left empty).
inline void fetch_normalized(Ref& type, Ref& value, Ref& traceback) {
    PyObject *t, *v, *tb;
    PyErr_Fetch(&t, &v, &tb);
    PyErr_NormalizeException(&t, &v, &tb);
    type.reset(t);
    value.reset(v);
    traceback.reset(tb);
}

// The tuple of keyword names for call_kw and its relatives.
inline PyObject* kwnames(const char* name) { return Py_BuildValue("(s)", name); }
inline PyObject* kwnames(const char* first, const char* second) { return Py_BuildValue("(ss)", first, second); }

// warnings.warn(message) / warnings.warn(message, stacklevel=n).
int warn(const char* message, int stacklevel = 0);

// The builtins of the running frame (those of the interpreter when no frame
// runs), as a new reference.
PyObject* builtins();

// ---------------------------------------------------------------------------
// The module namespace

// The object bound to `name` in the module namespace right now (a new
// reference), or null with NameError.
PyObject* ns_get(PyObject* name);

// Calls whatever the name is bound to, with positional arguments.  The depth
// is counted like any call: a name rebound so that functions call each other
// through C frames only ends in RecursionError, not a blown stack.
PyObject* ns_call(FuncId id, PyObject* const* args, size_t nargs);
template <class... A>
PyObject* ns_call(FuncId id, A... a) {
    PyObject* const args[] = {a...};
    return ns_call(id, static_cast<PyObject* const*>(args), sizeof...(A));
}

// The module-level names a native path stands in for.  A native path gives
// the result the call through those names would give only while each is
// still bound to this module's own function; each path declares its names
// once, as a constant of this type, NativeNames{caller, names...}, and asks
// natives_intact.  Every name must be one the caller's GK_NAMESPACE_CALLS
// row lists (a constant naming another does not compile).
struct NativeNames {
    static constexpr int kMax = 3;
    FuncId ids[kMax];
    int count;
    template <class... F>
    constexpr NativeNames(FuncId caller, F... f) : ids{f...}, count(static_cast<int>(sizeof...(F))) {
        static_assert(sizeof...(F) >= 1 && sizeof...(F) <= kMax, "one to kMax names");
        for (int i = 0; i < count; ++i)
            if (!calls_through_namespace(caller, ids[i])) throw "a name missing from GK_NAMESPACE_CALLS";
    }
};

// 1 when every name is still this module's own function, 0 when one is not
// (the look-ups stop there), -1 with the error when a look-up raised (a key
// of the namespace can be an object whose __eq__ runs Python code).
inline int natives_intact(const NativeNames& names) {
    for (int i = 0; i < names.count; ++i) {
        const FuncId id = names.ids[i];
        Ref bound;
        const int found = dict_get(g.dict, g.names[id], bound);
        if (found <= 0) return found;
        if (bound.get() != g.natives[id]) return 0;
    }
    return 1;
}

}  // namespace gk::host
