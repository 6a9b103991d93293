// The registry of the module's functions: one table row per function drives
// its function object, its signature metadata and the binding of its calls.
#pragma once
#include <initializer_list>

#include "function_list.h"
#include "views.h"

namespace gk {

constexpr int kMaxParams = 5;

// How a parameter is converted once bound.
enum class Conv : unsigned char {
    Object,         // passed on unchanged
    Array,          // writable two-dimensional float64 view
    ArrayReadOnly,  // two-dimensional float64 view, read-only buffers accepted
    Flag,           // truth value (None is false)
    IntOrNone,      // None, or an int (other numbers truncated)
    Str,            // an object whose type is exactly str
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

// Registry order: F_compose_quat, F_from_quat, ...
enum FuncId : int {
#define GK_ENUM_ROW(id, ...) F_##id,
    GK_FUNCTIONS(GK_ENUM_ROW, , )
#undef GK_ENUM_ROW
        F_COUNT
};

// The functions `caller` calls through the module namespace
// (GK_NAMESPACE_CALLS), in the order listed there.
struct NamespaceCalls {
    static constexpr int kMax = 4;
    FuncId ids[kMax];
    int count;
};
constexpr NamespaceCalls namespace_calls(FuncId caller) {
    NamespaceCalls c{};
#define GK_CALLS_ROW(id, ...)                                          \
    if (caller == F_##id) {                                            \
        for (FuncId callee : {__VA_ARGS__}) c.ids[c.count++] = callee; \
    }
    GK_NAMESPACE_CALLS(GK_CALLS_ROW)
#undef GK_CALLS_ROW
    return c;
}
constexpr bool calls_through_namespace(FuncId caller, FuncId callee) {
    const NamespaceCalls c = namespace_calls(caller);
    for (int i = 0; i < c.count; ++i)
        if (c.ids[i] == callee) return true;
    return false;
}

struct FuncSpec {
    FuncId id;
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
    View view;                // for Array / ArrayReadOnly
    bool flag = false;        // for Flag
};

struct Call {
    const FuncSpec* spec = nullptr;
    Arg arg[kMaxParams];
    PyObject* obj(int i) const { return arg[i].obj; }
    View& view(int i) { return arg[i].view; }
    bool flag(int i) const { return arg[i].flag; }
};

extern const FuncSpec* const kRegistry;  // F_COUNT rows, in id order

// 0 when this thread's stack has room for the deepest work a call into the
// host does (NumPy, BLAS, LAPACK), else -1 with RecursionError.
int enter_host_call();

// The function object type that carries a registry row.
int function_type_ready();
PyObject* make_function(const FuncSpec& spec, PyObject* module_name);

}  // namespace gk
