#include "functions.h"
#include "module.h"

namespace gk::fn {

PyObject* from_rotvec(Call& call) { return not_implemented(call); }

PyObject* from_mrp(Call& call) { return not_implemented(call); }

PyObject* as_rotvec(Call& call) { return not_implemented(call); }

PyObject* as_mrp(Call& call) { return not_implemented(call); }

}  // namespace gk::fn
