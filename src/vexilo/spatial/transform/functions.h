// Bodies of the module's functions, one per entry of the function list
// (function_list.h).  Each receives its arguments bound and converted (see
// registry.h) through an accessor struct named after the function:
// `args::as_euler in` gives in.quat() (View&), in.seq() (PyObject*),
// in.degrees() (bool), ...  The accessors are inline reads of the bound
// arguments; they cost nothing per call.
#pragma once
#include "registry.h"

namespace gk {

// Parameter positions: param_index::as_euler::degrees == 2.
namespace param_index {
#define GK_PARAM_INDEX(name, ...) name,
#define GK_INDEX_STRUCT(id, pyname, doc, ret, params) \
    struct id {                                       \
        enum : int { params count };                  \
    };
GK_FUNCTIONS(GK_INDEX_STRUCT, GK_PARAM_INDEX, GK_PARAM_INDEX)
#undef GK_INDEX_STRUCT
#undef GK_PARAM_INDEX
}  // namespace param_index

// Typed accessors: the accessor's type follows the parameter's conversion.
namespace args {
#define GK_ACCESSOR_Object(name) \
    PyObject* name() const { return call.obj(I::name); }
#define GK_ACCESSOR_IntOrNone(name) GK_ACCESSOR_Object(name)
#define GK_ACCESSOR_Str(name) GK_ACCESSOR_Object(name)
#define GK_ACCESSOR_Flag(name) \
    bool name() const { return call.flag(I::name); }
#define GK_ACCESSOR_Array(name) \
    View& name() const { return call.view(I::name); }
#define GK_ACCESSOR_ArrayReadOnly(name) GK_ACCESSOR_Array(name)
#define GK_PARAM_ACCESSOR(name, conv, ...) GK_ACCESSOR_##conv(name)
#define GK_ARGS_STRUCT(id, pyname, doc, ret, params)               \
    struct id {                                                    \
        using I = param_index::id;                                 \
        static_assert(I::count <= kMaxParams, "raise kMaxParams"); \
        Call& call;                                                \
        params                                                     \
    };
GK_FUNCTIONS(GK_ARGS_STRUCT, GK_PARAM_ACCESSOR, GK_PARAM_ACCESSOR)
#undef GK_ARGS_STRUCT
#undef GK_PARAM_ACCESSOR
#undef GK_ACCESSOR_ArrayReadOnly
#undef GK_ACCESSOR_Array
#undef GK_ACCESSOR_Flag
#undef GK_ACCESSOR_Str
#undef GK_ACCESSOR_IntOrNone
#undef GK_ACCESSOR_Object
}  // namespace args

namespace fn {
#define GK_DECLARE(id, ...) PyObject* id(args::id in);
GK_FUNCTIONS(GK_DECLARE, , )
#undef GK_DECLARE
}  // namespace fn

}  // namespace gk
