// NumPy's C-level array interface, shared by every translation unit; the
// table itself is bound once by the module's exec step.
#pragma once
#include "pyref.h"
#define PY_ARRAY_UNIQUE_SYMBOL gyrkern_ARRAY_API
#ifndef GK_IMPORT_ARRAY
#define NO_IMPORT_ARRAY
#endif
#include <numpy/arrayobject.h>
