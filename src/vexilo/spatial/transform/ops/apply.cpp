#include "functions.h"
#include "module.h"

namespace gk::fn {

PyObject* apply(Call& call) { return not_implemented(call); }

}  // namespace gk::fn
