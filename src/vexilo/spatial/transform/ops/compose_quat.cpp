// compose_quat: row-wise quaternion products with broadcasting of one row.
#include "functions.h"
#include "glue/arrays.h"
#include "host.h"

namespace gk::fn {

PyObject* compose_quat(args::compose_quat in) {
    return glue::compose_views(in.p(), in.q(), glue::ComposeErrors::Arguments);
}

}  // namespace gk::fn
