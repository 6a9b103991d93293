// setitem: indexed assignment into a quaternion array, in place.
#include "functions.h"
#include "module.h"

namespace gk::fn {

PyObject* setitem(Call& call) {
    PyObject* quat = call.obj(0);
    // The host's item assignment does all the indexing and broadcasting.
    if (PyObject_SetItem(quat, call.obj(2), call.obj(1)) < 0) return nullptr;
    return Py_NewRef(quat);
}

}  // namespace gk::fn
