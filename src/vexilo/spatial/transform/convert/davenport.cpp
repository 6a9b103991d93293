#include "functions.h"
#include "module.h"

namespace gk::fn {

PyObject* from_davenport(Call& call) { return not_implemented(call); }

PyObject* as_davenport(Call& call) { return not_implemented(call); }

}  // namespace gk::fn
