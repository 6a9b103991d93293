#include "functions.h"
#include "module.h"

namespace gk::fn {

PyObject* identity(Call& call) { return not_implemented(call); }

PyObject* random(Call& call) { return not_implemented(call); }

}  // namespace gk::fn
