// compose_quat: row-wise quaternion products with broadcasting of one row.
#include "convert/arrays.h"
#include "functions.h"
#include "host.h"

namespace gk::fn {

PyObject* compose_quat(args::compose_quat in) {
    return conv::compose_views(in.p(), in.q(), conv::ComposeErrors::Arguments);
}

}  // namespace gk::fn
