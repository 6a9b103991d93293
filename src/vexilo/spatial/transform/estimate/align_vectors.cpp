#include "functions.h"
#include "module.h"

namespace gk::fn {

PyObject* align_vectors(Call& call) { return not_implemented(call); }

}  // namespace gk::fn
