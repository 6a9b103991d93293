// setitem: indexed assignment into a quaternion array, in place.
#include "functions.h"
#include "host.h"

namespace gk::fn {

PyObject* setitem(args::setitem in) {
    PyObject* quat = in.quat();
    // The host's item assignment does all the indexing and broadcasting.
    if (PyObject_SetItem(quat, in.indexer(), in.value()) < 0) return nullptr;
    return Py_NewRef(quat);
}

}  // namespace gk::fn
