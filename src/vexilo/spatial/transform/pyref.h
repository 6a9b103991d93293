// Owning handle for interpreter references: every new reference the module
// takes lives in one of these, so error exits cannot leak; a pending
// exception is taken into three of them.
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

// The exception being raised, taken out of the error indicator and
// normalised (each of the three may be left empty).
inline void fetch_normalized(Ref& type, Ref& value, Ref& traceback) {
    PyObject *t, *v, *tb;
    PyErr_Fetch(&t, &v, &tb);
    PyErr_NormalizeException(&t, &v, &tb);
    type.reset(t);
    value.reset(v);
    traceback.reset(tb);
}

}  // namespace gk
