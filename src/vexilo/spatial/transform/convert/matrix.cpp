#include "functions.h"
#include "module.h"

namespace gk::fn {

PyObject* from_matrix(Call& call) { return not_implemented(call); }

PyObject* from_matrix_orthogonal(Call& call) { return not_implemented(call); }

}  // namespace gk::fn
