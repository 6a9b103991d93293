// Bodies of the module's functions, one per registry row.  Each receives its
// arguments bound and converted (see registry.h).
#pragma once
#include "registry.h"

namespace gk::fn {
#define GK_DECLARE(name) PyObject* name(Call& call);
GK_DECLARE(compose_quat)
GK_DECLARE(from_quat)
GK_DECLARE(from_euler)
GK_DECLARE(from_matrix)
GK_DECLARE(from_matrix_orthogonal)
GK_DECLARE(from_rotvec)
GK_DECLARE(from_mrp)
GK_DECLARE(as_quat)
GK_DECLARE(as_matrix)
GK_DECLARE(as_rotvec)
GK_DECLARE(as_mrp)
GK_DECLARE(as_euler)
GK_DECLARE(as_davenport)
GK_DECLARE(inv)
GK_DECLARE(random)
GK_DECLARE(identity)
GK_DECLARE(magnitude)
GK_DECLARE(approx_equal)
GK_DECLARE(mean)
GK_DECLARE(reduce)
GK_DECLARE(apply)
GK_DECLARE(setitem)
GK_DECLARE(align_vectors)
GK_DECLARE(pow)
GK_DECLARE(from_davenport)
#undef GK_DECLARE
}  // namespace gk::fn
