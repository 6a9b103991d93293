// Calls into the host that are not templates (see host.h).
#include "host.h"

namespace gk::host {

PyObject* ns_get(PyObject* name) {
    Ref value;
    if (dict_get(g.dict, name, value) == 0) PyErr_Format(PyExc_NameError, "name '%U' is not defined", name);
    return value.release();
}

PyObject* ns_call(FuncId id, PyObject* const* args, size_t nargs) {
    // Held for the call: the name may be rebound while it runs.
    Ref f(ns_get(g.names[id]));
    if (!f) return nullptr;
    if (Py_EnterRecursiveCall(" while calling a Python object")) return nullptr;
    Ref result(PyObject_Vectorcall(f.get(), args, nargs, nullptr));
    Py_LeaveRecursiveCall();
    return result.release();
}

PyObject* builtins() {
#if PY_VERSION_HEX >= 0x030D0000
    return PyEval_GetFrameBuiltins();
#else
    // The running frame holds its builtins, and the lock is held throughout.
    return Py_XNewRef(PyEval_GetBuiltins());
#endif
}

int warn(const char* message, int stacklevel) {
    Ref warn_fn(PyObject_GetAttrString(g.warnings, "warn"));
    if (!warn_fn) return -1;
    Ref msg(PyUnicode_FromString(message));
    if (!msg) return -1;
    Ref result;
    if (stacklevel) {
        Ref level(PyLong_FromLong(stacklevel));
        Ref kwnames(Py_BuildValue("(s)", "stacklevel"));
        if (!level || !kwnames) return -1;
        PyObject* args[] = {msg.get(), level.get()};
        result.reset(PyObject_Vectorcall(warn_fn.get(), args, 1, kwnames.get()));
    } else {
        PyObject* args[] = {msg.get()};
        result.reset(PyObject_Vectorcall(warn_fn.get(), args, 1, nullptr));
    }
    return result ? 0 : -1;
}

}  // namespace gk::host
