// The row kernels and the one dispatcher that picks their path.
//
// Every row kernel is written once, as a template over the lane types of
// lanes.h (one double, AVX2, AVX-512, NEON), and compiled once per path by
// rows.dispatch.cpp into a table of this type; the scalar path is the
// one-lane instance.  When the module is loaded the widest path this CPU
// supports is chosen (dispatch.cpp), so every toolchain takes the vector
// paths; the paths are the rows of kernels/paths.h.  All paths give
// the same bits; only their speed differs.
//
// Arguments: n rows, row step rs and column step cs in bytes (a row step of
// 0 repeats one row, which is how a single rotation is broadcast), any
// alignment; results are C-contiguous.
#pragma once
#include <cstddef>
#include <cstdint>

#include "kernels/paths.h"

namespace gk::kern {

struct EulerTerms;
struct DavenportFrame;
struct StridedQuats;
enum class MatrixScan { Ok, NonFinite, NonPositiveDet };

namespace vm {
// The elementary functions' block forms: out[k] = f(a[k]) or f(a[k], b[k]),
// outputs may alias inputs element for element.  atan2_q1 takes arguments
// with clear sign bits (+0, positive, +inf, NaN): atan2's bits, fewer steps.
enum class Fn { sin, cos, atan2, hypot, exp, log, atan2_q1 };
}  // namespace vm

using std::ptrdiff_t;

struct RowKernels {
    // from_quat's working copy: rows read as (x, y, z, w), or (w, x, y, z)
    // when scalar_first, written scalar-last and, when `normalize`, divided
    // by their norm.  False (an unspecified prefix written) when a row is all
    // 0 or has a NaN component.
    bool (*quat_rows)(ptrdiff_t n, const char* src, ptrdiff_t rs, ptrdiff_t cs, bool scalar_first, bool normalize,
                      double* out) noexcept;
    // inv: (-x, -y, -z, w) by sign flips (NaN payloads kept).
    void (*conjugate_rows)(ptrdiff_t n, const char* src, ptrdiff_t rs, ptrdiff_t cs, double* out) noexcept;
    // as_quat: copied or canonicalised (w >= 0, ties broken by the first
    // non-zero of x, y, z), then scalar-first if asked.
    void (*as_quat_rows)(ptrdiff_t n, const char* src, ptrdiff_t rs, ptrdiff_t cs, bool canonical, bool scalar_first,
                         double* out) noexcept;
    // (n, 3) MRPs -> (n, 4) quaternions, and back.
    void (*mrp_to_quat_rows)(ptrdiff_t n, const char* src, ptrdiff_t rs, ptrdiff_t cs, double* out) noexcept;
    void (*quat_to_mrp_rows)(ptrdiff_t n, const char* src, ptrdiff_t rs, ptrdiff_t cs, double* out) noexcept;
    // `count` quaternions (0, 0, 0, 1).
    void (*identity_rows)(ptrdiff_t count, double* out) noexcept;
    // Row-wise Hamilton products p ⊗ q.
    void (*compose_rows)(ptrdiff_t n, const char* p, ptrdiff_t prs, ptrdiff_t pcs, const char* q, ptrdiff_t qrs,
                         ptrdiff_t qcs, double* out) noexcept;
    // Rotation matrices of quaternion rows, (n, 3, 3).
    void (*quat_to_matrix_rows)(ptrdiff_t n, const char* q, ptrdiff_t rs, ptrdiff_t cs, double* out) noexcept;
    // Vectors rotated by quaternion rows (through each rotation matrix), or
    // by the inverse rotations, (n, 3).
    void (*rotate_rows)(bool inverse, ptrdiff_t n, const char* q, ptrdiff_t qrs, ptrdiff_t qcs, const char* v,
                        ptrdiff_t vrs, ptrdiff_t vcs, double* out) noexcept;
    // from_euler: `axis` (n of 0 = x, 1 = y, 2 = z) composed from the angle
    // rows, each angle times `scale` first when `scaled`.
    void (*elementary_compose_rows)(ptrdiff_t rows, int n, const int* axis, bool intrinsic, const char* data,
                                    ptrdiff_t rs, ptrdiff_t cs, bool scaled, double scale, double* out) noexcept;
    // n matrices (byte steps ms between matrices, rs between rows, cs
    // between columns) to quaternions; with `validate`, in order, a
    // non-finite entry or a determinant that np.linalg.det reports <= 0
    // stops the scan (*where is then that matrix's index) and matrices that
    // fail the orthogonality test are replaced by their nearest orthogonal
    // matrix first.
    MatrixScan (*matrices_to_quats)(ptrdiff_t n, const char* data, ptrdiff_t ms, ptrdiff_t rs, ptrdiff_t cs,
                                    bool validate, double* q, ptrdiff_t* where) noexcept;
    // Rotation angles in [0, pi].
    void (*rotation_angles)(ptrdiff_t n, const char* q, ptrdiff_t rs, ptrdiff_t cs, double* out) noexcept;
    // Angles of p ⊗ q^-1, and whether each is below tol (1 or 0, the same
    // decisions as comparing those angles).
    void (*relative_angles)(ptrdiff_t n, const char* p, ptrdiff_t prs, ptrdiff_t pcs, const char* q, ptrdiff_t qrs,
                            ptrdiff_t qcs, double* out) noexcept;
    void (*relative_angles_below)(ptrdiff_t n, const char* p, ptrdiff_t prs, ptrdiff_t pcs, const char* q,
                                  ptrdiff_t qrs, ptrdiff_t qcs, double tol, unsigned char* below) noexcept;
    // Euler and Davenport angles, (n, 3); the number of rows in gimbal lock.
    ptrdiff_t (*euler_rows)(const EulerTerms& e, ptrdiff_t n, const char* q, ptrdiff_t rs, ptrdiff_t cs,
                            double* out) noexcept;
    ptrdiff_t (*davenport_rows)(const DavenportFrame& f, ptrdiff_t n, const char* q, ptrdiff_t rs, ptrdiff_t cs,
                                double* out) noexcept;
    // Rotation vectors of quaternion rows, (n, 3), and back, (n, 4) (each
    // component times `scale` first when `scaled`).
    void (*quat_to_rotvec_rows)(ptrdiff_t n, const char* q, ptrdiff_t rs, ptrdiff_t cs, double* out) noexcept;
    void (*rotvec_to_quat_rows)(ptrdiff_t n, const char* r, ptrdiff_t rs, ptrdiff_t cs, bool scaled, double scale,
                                double* out) noexcept;
    // pow's rotations: from_rotvec(e * as_rotvec(q)) row by row.
    void (*power_rows)(ptrdiff_t n, const char* q, ptrdiff_t rs, ptrdiff_t cs, double e, double* out) noexcept;
    // from_davenport's products of the rotations angle_i * axes[i] from the
    // identity (q_i ⊗ q when extrinsic, else q ⊗ q_i).  False (out then
    // unspecified) when some product is not finite or has a non-zero
    // component below 2^-990, where NumPy could report a condition.
    bool (*davenport_compose_rows)(ptrdiff_t n, int num_axes, const double (*axes)[3], bool extrinsic,
                                   const char* angles, ptrdiff_t rs, ptrdiff_t cs, bool scaled, double scale,
                                   double* out) noexcept;
    // reduce's choices: for every rotation of quat, the indices of the left
    // and right group elements of the first largest |w(l ⊗ p ⊗ r)|, left
    // slowest.  scratch holds 5 R doubles (R: right's rows).
    void (*reduce_best)(const StridedQuats& quat, const StridedQuats& left, const StridedQuats& right, double* scratch,
                        ptrdiff_t* left_best, ptrdiff_t* right_best) noexcept;
    // The elementary functions over contiguous blocks.
    void (*vm_block)(vm::Fn f, const double* a, const double* b, double* out, ptrdiff_t n) noexcept;
    void (*vm_sincos_block)(const double* x, double* s, double* c, ptrdiff_t n) noexcept;
};

// The paths in the order of kernels/paths.h: a path's id is its position.
#define GK_PATH_ENUM(name, ...) name,
enum class Path { GK_PATH_LIST(GK_PATH_ENUM) };
#undef GK_PATH_ENUM
#define GK_PATH_COUNT(...) +1
constexpr int kPathCount = 0 GK_PATH_LIST(GK_PATH_COUNT);
#undef GK_PATH_COUNT

// The table of one path, or null where the build or the CPU lacks it (for
// tests and benchmarks).
const RowKernels* row_kernels_on(Path path) noexcept;

// The table of the widest path this CPU supports, chosen when the module is
// loaded (dispatch.cpp); read where every call starts, so inline.
extern const RowKernels* const chosen_row_kernels;
inline const RowKernels& row_kernels() noexcept { return *chosen_row_kernels; }

}  // namespace gk::kern
