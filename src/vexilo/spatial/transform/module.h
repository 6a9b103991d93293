// The module's state: the module object, its namespace, the host modules it
// imported and its own function objects (host.h calls through them).
#pragma once
#include "registry.h"

namespace gk {

struct ModuleRefs {
    PyObject* module = nullptr;       // the one module object
    PyObject* dict = nullptr;         // its namespace (borrowed from module)
    PyObject* np = nullptr;           // numpy
    PyObject* warnings = nullptr;     // warnings
    PyObject* re = nullptr;           // re
    PyObject* names[F_COUNT] = {};    // interned function names
    PyObject* natives[F_COUNT] = {};  // the function objects as registered
    // Constants the bodies pass to the host, made once at import.
    PyObject* check_random_state = nullptr;  // interned "check_random_state"
    PyObject* normal = nullptr;              // interned "normal"
    PyObject* kw_dtype = nullptr;            // keyword names ("dtype",)
    PyObject* kw_size = nullptr;             // keyword names ("size",)
    PyArray_DotFunc* double_dot = nullptr;   // NumPy's float64 dot routine
};
extern ModuleRefs g;

}  // namespace gk
