#include "functions.h"
#include "module.h"

namespace gk::fn {

PyObject* approx_equal(Call& call) { return not_implemented(call); }

}  // namespace gk::fn
