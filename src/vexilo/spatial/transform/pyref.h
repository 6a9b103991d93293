// Owning handle for interpreter references: every new reference the module
// takes lives in one of these, so error exits cannot leak.  Also the two ways
// the module reads objects other threads may change at the same time: a
// dictionary's value taken as a strong reference, and a container's lock.
#pragma once
#define PY_SSIZE_T_CLEAN
#include <Python.h>
#include <structmember.h>
#include <cstddef>
#include <utility>

namespace gk {

class Ref {
public:
    Ref() noexcept = default;
    explicit Ref(PyObject* owned) noexcept : p_(owned) {}  // steals
    static Ref borrow(PyObject* o) noexcept {
        Py_XINCREF(o);
        return Ref(o);
    }
    Ref(const Ref&) = delete;
    Ref& operator=(const Ref&) = delete;
    Ref(Ref&& o) noexcept : p_(o.p_) { o.p_ = nullptr; }
    Ref& operator=(Ref&& o) noexcept {
        std::swap(p_, o.p_);
        return *this;
    }
    ~Ref() { Py_XDECREF(p_); }

    PyObject* get() const noexcept { return p_; }
    PyObject* release() noexcept {
        PyObject* t = p_;
        p_ = nullptr;
        return t;
    }
    void reset(PyObject* owned = nullptr) noexcept {
        PyObject* t = p_;
        p_ = owned;
        Py_XDECREF(t);
    }
    explicit operator bool() const noexcept { return p_ != nullptr; }

private:
    PyObject* p_ = nullptr;
};

// The value `dict` binds to `key`, as a strong reference in `out`: 1 when
// bound, 0 when not (`out` left empty), -1 with the error (a key's __eq__ can
// raise).  Never a borrowed value: without the interpreter's lock another
// thread can rebind the key, and free the old value, before a borrowed
// pointer could be incremented.
inline int dict_get(PyObject* dict, PyObject* key, Ref& out) {
#if PY_VERSION_HEX >= 0x030D0000
    PyObject* value = nullptr;
    const int found = PyDict_GetItemRef(dict, key, &value);
    out.reset(value);
    return found;
#else
    // With the lock held throughout, nothing runs between the look-up and
    // the increment.
    out = Ref::borrow(PyDict_GetItemWithError(dict, key));
    if (out) return 1;
    return PyErr_Occurred() ? -1 : 0;
#endif
}

// Holds the per-object lock of a list (or any container) on a free-threaded
// interpreter for the scope, so that its size and items are read in one
// state; nothing on interpreters with the global lock, which is held anyway.
// The scope must run no Python code: a call that does may release the lock
// (and an item's __float__ or __index__ can change the list itself).
class ContainerLock {
public:
#ifdef Py_GIL_DISABLED
    explicit ContainerLock(PyObject* o) noexcept { PyCriticalSection_Begin(&section_, o); }
    ~ContainerLock() { PyCriticalSection_End(&section_); }
#else
    explicit ContainerLock(PyObject*) noexcept {}
#endif
    ContainerLock(const ContainerLock&) = delete;
    ContainerLock& operator=(const ContainerLock&) = delete;

private:
#ifdef Py_GIL_DISABLED
    PyCriticalSection section_;
#endif
};

}  // namespace gk
