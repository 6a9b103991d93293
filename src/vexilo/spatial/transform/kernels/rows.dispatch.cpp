// The row kernels of one path: compiled once for each path the build has
// (kernels/paths.h, CMakeLists.txt), with GK_PATH naming the path and the
// compiler flags making its instructions available.  Each copy fills the
// table of its path with the instances of the kernel templates over its
// row's lane types (the one-lane type for the scalar path); dispatch.cpp
// picks a table.
#include "kernels/rows.h"
#include "kernels/angles.h"
#include "kernels/elementary.h"
#include "kernels/matrix.h"
#include "kernels/matrix_to_quat.h"
#include "kernels/quat.h"
#include "kernels/reduce_scores.h"
#include "kernels/rotate.h"
#include "kernels/rotvec.h"
#include "kernels/vmath_lanes.h"

GK_KERN_BEGIN

// Wide: the path's widest lanes, for the kernels whose arithmetic (the
// elementary functions above all) gains from every lane.  Moving: the
// lanes of the kernels that mostly move rows in and out, which gain nothing
// from eight lanes.  Both come from the path's row (kernels/paths.h).
using ln::Moving;
using ln::Wide;

extern const RowKernels path_kernels;
// one entry a line, in the table's order:
// clang-format off
const RowKernels path_kernels = {
    quat_rows<Moving>,
    conjugate_rows<Moving>,
    as_quat_rows<Moving>,
    mrp_to_quat_rows<Moving>,
    quat_to_mrp_rows<Moving>,
    identity_rows<Moving>,
    compose_rows<Moving>,
    quat_to_matrix_rows<Moving>,
    rotate_rows<Moving>,
    elementary_compose_rows<Wide>,
    matrices_to_quats<Moving>,
    rotation_angles<Wide>,
    relative_angles<Wide>,
    relative_angles_below<Moving>,
    euler_rows<Wide>,
    davenport_rows<Wide>,
    quat_to_rotvec_rows<Wide>,
    rotvec_to_quat_rows<Wide>,
    power_rows<Wide>,
    davenport_compose_rows<Wide>,
    reduce_best<Wide>,
    ln::vm_block<Wide>,
    ln::vm_sincos_block<Wide>,
};
// clang-format on

GK_KERN_END
