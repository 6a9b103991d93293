// Native paths of one body that other bodies reuse while the module's names
// are unchanged (pow stands in for inv and identity through them, reduce for
// identity).
#pragma once
#include "host.h"

namespace gk::ops {

// inv of a view, computed here (the input is left untouched).
PyObject* inv_of(const View& q);
// identity(n) for a row count n: an (n, 4) array of (0, 0, 0, 1).
PyObject* identity_rows(Py_ssize_t n);

}  // namespace gk::ops
