#include "functions.h"
#include "module.h"

namespace gk::fn {

PyObject* from_euler(Call& call) { return not_implemented(call); }

PyObject* as_euler(Call& call) { return not_implemented(call); }

}  // namespace gk::fn
