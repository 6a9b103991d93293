// Calls into the host that are not templates (see host.h).
#include "host.h"

namespace gk::host {

PyObject* ns_lookup(FuncId id) {
    PyObject* o = PyDict_GetItemWithError(g.dict, g.names[id]);
    if (!o && !PyErr_Occurred()) PyErr_Format(PyExc_NameError, "name '%U' is not defined", g.names[id]);
    return o;
}

PyObject* ns_call(FuncId id, PyObject* const* args, size_t nargs) {
    PyObject* f = ns_lookup(id);
    if (!f) return nullptr;
    Ref hold = Ref::borrow(f);  // the namespace may change during the call
    if (Py_EnterRecursiveCall(" while calling a Python object")) return nullptr;
    Ref result(PyObject_Vectorcall(f, args, nargs, nullptr));
    Py_LeaveRecursiveCall();
    return result.release();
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
