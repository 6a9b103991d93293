#include "functions.h"
#include "module.h"

namespace gk::fn {

PyObject* from_quat(Call& call) { return not_implemented(call); }

PyObject* as_quat(Call& call) { return not_implemented(call); }

PyObject* as_matrix(Call& call) { return not_implemented(call); }

}  // namespace gk::fn
