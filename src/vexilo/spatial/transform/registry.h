// The registry of the module's functions: one table row per function drives
// its function object, its signature metadata and the binding of its calls.
#pragma once
#include "views.h"

namespace gk {

constexpr int kMaxParams = 5;

// How a parameter is converted once bound.
enum class Conv : unsigned char {
    Object,     // passed on unchanged
    View2,      // writable two-dimensional float64 view
    View2RO,    // two-dimensional float64 view, read-only buffers accepted
    Flag,       // truth value (None is false)
    IntOrNone,  // None, or an int (other numbers truncated)
    Str,        // an object whose type is exactly str
};

enum class Default : unsigned char { Required, None, False, True };

struct Param {
    const char* name;
    Conv conv;
    Default dflt;
    const char* annotation;  // or null
};

struct Call;
using Impl = PyObject* (*)(Call&);

struct FuncSpec {
    const char* name;
    Impl impl;
    const char* doc;                // or null
    const char* return_annotation;  // or null
    int npos;                       // positional-or-keyword parameters
    int nkwonly;                    // keyword-only parameters, after them
    Param params[kMaxParams];
};

// One bound and converted argument.
struct Arg {
    PyObject* obj = nullptr;  // borrowed: argument or default
    View view;                // for View2 / View2RO
    bool flag = false;        // for Flag
};

struct Call {
    const FuncSpec* spec = nullptr;
    Arg arg[kMaxParams];
    PyObject* obj(int i) const { return arg[i].obj; }
    View& view(int i) { return arg[i].view; }
    bool flag(int i) const { return arg[i].flag; }
};

// Registry order.
enum FuncId : int {
    F_compose_quat, F_from_quat, F_from_euler, F_from_matrix, F_from_matrix_orthogonal,
    F_from_rotvec, F_from_mrp, F_as_quat, F_as_matrix, F_as_rotvec, F_as_mrp, F_as_euler,
    F_as_davenport, F_inv, F_random, F_identity, F_magnitude, F_approx_equal, F_mean,
    F_reduce, F_apply, F_setitem, F_align_vectors, F_pow, F_from_davenport,
    F_COUNT
};

extern const FuncSpec kRegistry[F_COUNT];

// The function object type that carries a registry row.
int function_type_ready();
PyObject* make_function(const FuncSpec& spec, PyObject* module_name);
const FuncSpec* function_spec(PyObject* obj);  // null when not one of ours

}  // namespace gk
