// What the function bodies need of the module: its namespace (for calls that
// go through module-level names), the host modules it imported, and small
// shared helpers for results, warnings and errors.
#pragma once
#include "registry.h"

namespace gk {

struct ModuleRefs {
    PyObject* module = nullptr;    // the one module object
    PyObject* dict = nullptr;      // its namespace (borrowed from module)
    PyObject* np = nullptr;        // numpy
    PyObject* warnings = nullptr;  // warnings
    PyObject* re = nullptr;        // re
    PyObject* ndarray = nullptr;   // numpy.ndarray
    PyObject* names[F_COUNT] = {};     // interned function names
    PyObject* natives[F_COUNT] = {};   // the function objects as registered
};
extern ModuleRefs g;

// The object bound to a registered name in the module namespace right now
// (borrowed), or null with NameError.
PyObject* ns_lookup(FuncId id);
// 1 when that name is still bound to this module's own function, so a
// native shortcut gives the same result as the call; 0 when it is not; -1
// with the error when the look-up raised (a key of the namespace can be an
// object whose __eq__ runs Python code).
inline int ns_is_native(FuncId id) {
    PyObject* o = PyDict_GetItemWithError(g.dict, g.names[id]);
    if (!o) return PyErr_Occurred() ? -1 : 0;
    return o == g.natives[id];
}
// The same for several names, looked up in order until one is not native.
template <class... F>
int ns_all_native(FuncId first, F... rest) {
    const int r = ns_is_native(first);
    if constexpr (sizeof...(F) == 0) {
        return r;
    } else {
        return r == 1 ? ns_all_native(rest...) : r;
    }
}
// Calls whatever the name is bound to, with positional arguments.  The depth
// is counted like any call: a name rebound so that functions call each other
// through C frames only ends in RecursionError, not a blown stack.
PyObject* ns_call(FuncId id, PyObject* const* args, size_t nargs);
template <class... A>
PyObject* ns_call(FuncId id, A... a) {
    PyObject* const args[] = {a...};
    return ns_call(id, static_cast<PyObject* const*>(args), sizeof...(A));
}

// warnings.warn(message) / warnings.warn(message, stacklevel=n).
// Returns 0, or -1 when the warning was turned into an error.
int warn(const char* message, int stacklevel = 0);

// Calls numpy.<name>(args...) with positional arguments.
PyObject* np_call(const char* name, PyObject* const* args, size_t nargs, PyObject* kwnames = nullptr);

}  // namespace gk
