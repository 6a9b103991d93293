// Module definition: multi-phase initialisation (create and exec steps) and
// the module-wide references the function bodies use.
#define GK_IMPORT_ARRAY
#include "module.h"
#include "host.h"

#include <atomic>
#include <cstdio>
#include <cstdlib>

namespace gk {

ModuleRefs g;

namespace {

constexpr const char* kQualifiedName = "vexilo.spatial.transform._gyrkern";
// Atomic: two interpreters may import the module at once on a free-threaded
// build, each under its own import lock.
std::atomic<int64_t> g_main_interpreter{-1};

int copy_spec_attr(PyObject* spec, PyObject* module, const char* from, const char* to, bool allow_none) {
    Ref v(PyObject_GetAttrString(spec, from));
    if (!v) {
        if (PyErr_ExceptionMatches(PyExc_AttributeError)) {
            PyErr_Clear();
            return 0;
        }
        return -1;
    }
    if (!allow_none && v.get() == Py_None) return 0;
    return PyObject_SetAttrString(module, to, v.get());
}

PyObject* gk_create(PyObject* spec, PyModuleDef*) {
    const int64_t id = PyInterpreterState_GetID(PyInterpreterState_Get());
    int64_t first = -1;
    if (!g_main_interpreter.compare_exchange_strong(first, id) && first != id) {
        PyErr_SetString(
            PyExc_ImportError,
            "Interpreter change detected - this module can only be loaded into one interpreter per process.");
        return nullptr;
    }
    if (g.module) return Py_NewRef(g.module);
    Ref name(PyObject_GetAttrString(spec, "name"));
    if (!name) return nullptr;
    Ref module(PyModule_NewObject(name.get()));
    if (!module) return nullptr;
    if (copy_spec_attr(spec, module.get(), "loader", "__loader__", true) < 0 ||
        copy_spec_attr(spec, module.get(), "origin", "__file__", true) < 0 ||
        copy_spec_attr(spec, module.get(), "parent", "__package__", true) < 0 ||
        copy_spec_attr(spec, module.get(), "submodule_search_locations", "__path__", false) < 0)
        return nullptr;
    return module.release();
}

// Binds `import name` into the namespace; returns the module (borrowed from
// the namespace) or null.
PyObject* import_into(PyObject* dict, const char* module_name, const char* as) {
    Ref m(PyImport_ImportModule(module_name));
    if (!m || PyDict_SetItemString(dict, as, m.get()) < 0) return nullptr;
    return m.get();  // the namespace holds it
}

int import_from_util(PyObject* dict) {
    static const char* const names[] = {"check_random_state", "_transition_to_rng"};
    Ref fromlist(Py_BuildValue("(ss)", names[0], names[1]));
    if (!fromlist) return -1;
    Ref util(PyImport_ImportModuleLevel("vexilo._lib._util", dict, nullptr, fromlist.get(), 0));
    if (!util) return -1;
    for (const char* n : names) {
        Ref value(PyObject_GetAttrString(util.get(), n));
        if (!value) {
            if (!PyErr_ExceptionMatches(PyExc_AttributeError)) return -1;
            PyErr_Clear();
            // A submodule of that name, if one is loaded, also answers.
            Ref full(PyUnicode_FromFormat("vexilo._lib._util.%s", n));
            if (!full) return -1;
            const int found = dict_get(PyImport_GetModuleDict(), full.get(), value);
            if (found <= 0) {
                if (found == 0) {
                    Ref name(PyUnicode_FromString(n));
                    PyErr_Format(PyExc_ImportError, "cannot import name %S", name.get());
                }
                return -1;
            }
        }
        if (PyDict_SetItemString(dict, n, value.get()) < 0) return -1;
    }
    return 0;
}

int bind_numpy_c_api() {
    if (_import_array() == 0) return 0;
    if (PyErr_ExceptionMatches(PyExc_Exception)) {
        // The ImportError carries the failure that caused it as its context.
        Ref t, v, tb;
        host::fetch_normalized(t, v, tb);
        if (tb) PyException_SetTraceback(v.get(), tb.get());
        PyErr_SetString(PyExc_ImportError, "numpy._core.multiarray failed to import");
        Ref t2, v2, tb2;
        host::fetch_normalized(t2, v2, tb2);
        PyException_SetContext(v2.get(), v.release());  // steals the cause
        PyErr_Restore(t2.release(), v2.release(), tb2.release());
    }
    return -1;
}

int exec_steps(PyObject* m) {
    PyObject* dict = PyModule_GetDict(m);  // borrowed
    if (!dict) return -1;

    Ref builtins(PyImport_ImportModule("builtins"));
    if (!builtins || PyDict_SetItemString(dict, "__builtins__", builtins.get()) < 0) return -1;

    // The binary is built for one interpreter version: the one whose headers compiled it.
    {
        int major = 0, minor = 0;
        std::sscanf(Py_GetVersion(), "%d.%d", &major, &minor);
        if (major != PY_MAJOR_VERSION || minor != PY_MINOR_VERSION) {
            if (PyErr_WarnFormat(PyExc_RuntimeWarning, 1,
                                 "compile time Python version %d.%d of module '%.100s' %s runtime version %d.%d",
                                 PY_MAJOR_VERSION, PY_MINOR_VERSION, kQualifiedName, "does not match", major,
                                 minor) < 0)
                return -1;
        }
    }

    PyObject* modules = PyImport_GetModuleDict();
    {
        Ref key(PyUnicode_FromString(kQualifiedName));
        if (!key) return -1;
        int present = PyDict_Contains(modules, key.get());
        if (present < 0) return -1;
        if (!present && PyDict_SetItem(modules, key.get(), m) < 0) return -1;
    }

    // NumPy and its array type come first, as the import order has it (the
    // bodies test for arrays with PyArray_Check, through the C interface).
    Ref numpy(PyImport_ImportModule("numpy"));
    if (!numpy) return -1;
    Ref ndarray(PyObject_GetAttrString(numpy.get(), "ndarray"));
    if (!ndarray) return -1;

    PyObject* re = import_into(dict, "re", "re");
    if (!re) return -1;
    PyObject* warnings = import_into(dict, "warnings", "warnings");
    if (!warnings) return -1;
    PyObject* np = import_into(dict, "numpy", "np");
    if (!np) return -1;
    if (import_from_util(dict) < 0) return -1;

    if (bind_numpy_c_api() < 0) return -1;

    if (view_type_ready() < 0 || function_type_ready() < 0) return -1;

    Py_XSETREF(g.check_random_state, PyUnicode_InternFromString("check_random_state"));
    Py_XSETREF(g.normal, PyUnicode_InternFromString("normal"));
    Py_XSETREF(g.kw_dtype, Py_BuildValue("(s)", "dtype"));
    Py_XSETREF(g.kw_size, Py_BuildValue("(s)", "size"));
    if (!g.check_random_state || !g.normal || !g.kw_dtype || !g.kw_size) return -1;
    {
        Ref f8(reinterpret_cast<PyObject*>(PyArray_DescrFromType(NPY_DOUBLE)));
        g.double_dot = PyDataType_GetArrFuncs(reinterpret_cast<PyArray_Descr*>(f8.get()))->dotfunc;
    }

    g.dict = dict;
    g.re = Py_NewRef(re);
    g.warnings = Py_NewRef(warnings);
    g.np = Py_NewRef(np);

    // Every name before the first function is bound: the half-made module is
    // in sys.modules, and Python code runs below (code.replace, the
    // decorator), so another thread can call a function already bound; a
    // name it looks up is then missing from the namespace (NameError), never
    // unset here.
    for (int i = 0; i < F_COUNT; ++i) {
        Py_XSETREF(g.names[i], PyUnicode_InternFromString(kRegistry[i].name));
        if (!g.names[i]) return -1;
    }
    Ref module_name(PyUnicode_FromString(kQualifiedName));
    if (!module_name) return -1;
    for (int i = 0; i < F_COUNT; ++i) {
        const FuncSpec& s = kRegistry[i];
        Ref func(make_function(s, module_name.get()));
        if (!func) return -1;
        Ref bound = Ref::borrow(func.get());
        if (i == F_random) {
            Ref key(PyUnicode_FromString("_transition_to_rng")), transition;
            if (!key) return -1;
            const int found = dict_get(dict, key.get(), transition);
            if (found <= 0) {
                if (found == 0) PyErr_SetString(PyExc_ImportError, "cannot import name _transition_to_rng");
                return -1;
            }
            Ref kw(Py_BuildValue("{s:i}", "position_num", 1));
            Ref args(Py_BuildValue("(s)", "random_state"));
            if (!kw || !args) return -1;
            Ref decorator(PyObject_Call(transition.get(), args.get(), kw.get()));
            if (!decorator) return -1;
            bound.reset(PyObject_CallOneArg(decorator.get(), func.get()));
            if (!bound) return -1;
        }
        if (PyDict_SetItem(dict, g.names[i], bound.get()) < 0) return -1;
        Py_XSETREF(g.natives[i], bound.release());
    }

    Ref test(PyDict_New());
    if (!test || PyDict_SetItemString(dict, "__test__", test.get()) < 0) return -1;
    return 0;
}

int gk_exec(PyObject* m) {
    if (g.module) {
        if (g.module == m) return 0;
        PyErr_SetString(PyExc_RuntimeError,
                        "Module '_gyrkern' has already been imported. Re-initialisation is not supported.");
        return -1;
    }
    g.module = Py_NewRef(m);
    if (exec_steps(m) < 0) {
        Py_CLEAR(g.module);
        g.dict = nullptr;
        if (!PyErr_Occurred()) PyErr_SetString(PyExc_ImportError, "init vexilo.spatial.transform._gyrkern");
        return -1;
    }
    return 0;
}

PyModuleDef_Slot gk_slots[] = {
    {Py_mod_create, reinterpret_cast<void*>(gk_create)},
    {Py_mod_exec, reinterpret_cast<void*>(gk_exec)},
#ifdef Py_mod_gil
    // Calls share nothing that changes after import (ARCHITECTURE.md,
    // "Threads"), so a free-threaded interpreter keeps its lock off.
    {Py_mod_gil, Py_MOD_GIL_NOT_USED},
#endif
    {0, nullptr},
};

PyModuleDef gk_def = {
    PyModuleDef_HEAD_INIT, "_gyrkern", nullptr, 0, nullptr, gk_slots, nullptr, nullptr, nullptr,
};

}  // namespace

}  // namespace gk

// The name the host's import protocol looks for.
PyMODINIT_FUNC PyInit__gyrkern(void) {  // NOLINT(bugprone-reserved-identifier)
    return PyModuleDef_Init(&gk::gk_def);
}
