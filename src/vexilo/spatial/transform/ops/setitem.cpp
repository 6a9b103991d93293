#include "functions.h"
#include "module.h"

namespace gk::fn {

PyObject* setitem(Call& call) { return not_implemented(call); }

}  // namespace gk::fn
