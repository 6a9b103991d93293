#include "functions.h"
#include "module.h"

namespace gk::fn {

PyObject* inv(Call& call) { return not_implemented(call); }

PyObject* magnitude(Call& call) { return not_implemented(call); }

}  // namespace gk::fn
