// Typed float64 array views over argument buffers (views.cpp), the
// buffer-exporting view object handed back to Python (view_object.cpp), and
// the allocators of result storage.
#pragma once
#include <cassert>
#include <cstdint>
#include "numpy_api.h"

namespace gk {

enum class Access { Writable, ReadOnly };

// A strided float64 view of one to three dimensions.  It keeps the storage
// alive (a reference to the owner and, when the argument was reached through
// the buffer protocol, the exported buffer) until it is destroyed.  Any
// data address and strides are accepted: zero, negative, non-contiguous,
// not multiples of 8.  Loops read `data` through double pointers, so a
// storage whose address or strides are off the 8-byte grid is read through
// an aligned copy of its items (taken when the view is acquired, freed with
// the view);
// the view object and array made of the view still share the caller's own
// storage.  Nothing writes through a view, so the copy is never written back.
class View {
public:
    View() noexcept { buf_.obj = nullptr; }
    // Every call constructs a view per parameter and uses few of them: an
    // unused one has nothing to release.
    ~View() {
        if (holds_storage()) reset();
    }
    View(const View&) = delete;
    View& operator=(const View&) = delete;

    int ndim = 0;
    char* data = nullptr;  // items 8-byte aligned, strides multiples of 8
    Py_ssize_t shape[3] = {0, 0, 0};
    Py_ssize_t strides[3] = {0, 0, 0};
    bool readonly = false;

    // Whether the view holds anything to release (a buffer, an owner or a
    // copy); one that holds nothing has its fields cleared.
    bool holds_storage() const noexcept { return has_buf_ || owner_ || copy_; }
    // True for the empty view that a None argument gives.
    bool is_none() const noexcept { return !owner_ && !has_buf_; }
    Py_ssize_t rows() const noexcept { return shape[0]; }
    Py_ssize_t cols() const noexcept { return shape[1]; }

    // Items inside the extents only: the view conversion checks no width,
    // so a column past the last is the caller's bug (asserted in Debug builds).
    double& operator()(Py_ssize_t i) const noexcept {
        assert(ndim >= 1 && 0 <= i && i < shape[0]);
        return *reinterpret_cast<double*>(data + i * strides[0]);
    }
    double& operator()(Py_ssize_t i, Py_ssize_t j) const noexcept {
        assert(ndim >= 2 && 0 <= i && i < shape[0] && 0 <= j && j < shape[1]);
        return *reinterpret_cast<double*>(data + i * strides[0] + j * strides[1]);
    }
    double& operator()(Py_ssize_t i, Py_ssize_t j, Py_ssize_t k) const noexcept {
        assert(ndim == 3 && 0 <= i && i < shape[0] && 0 <= j && j < shape[1] && 0 <= k && k < shape[2]);
        return *reinterpret_cast<double*>(data + i * strides[0] + j * strides[1] + k * strides[2]);
    }
    const char* row_ptr(Py_ssize_t i) const noexcept { return data + i * strides[0]; }

    // The object whose storage this is (the argument itself); null for None.
    PyObject* owner() const noexcept { return has_buf_ ? buf_.obj : owner_.get(); }

    void reset() noexcept;

private:
    friend int acquire(PyObject*, int, Access, View&);
    friend PyObject* view_object_from(View&);
    friend PyObject* array_over(View&);
    // Replaces data and strides by those of an aligned copy of the items,
    // keeping the storage's own in the copy's header.
    int read_through_copy();
    // The head of a copy's block, before its items (whose alignment it
    // keeps): the caller's storage, as the argument laid it out.  Kept
    // there rather than in the view, which every call makes per parameter.
    struct CopyHeader {
        char* data;
        Py_ssize_t strides[3];
    };
    const CopyHeader* copy_header() const noexcept { return reinterpret_cast<const CopyHeader*>(copy_); }
    char* storage() const noexcept { return copy_ ? copy_header()->data : data; }
    const Py_ssize_t* storage_strides() const noexcept { return copy_ ? copy_header()->strides : strides; }
    Py_buffer buf_;
    bool has_buf_ = false;
    Ref owner_;
    char* copy_ = nullptr;  // PyMem block of the aligned copy (a CopyHeader, then the items), when there is one
};

// Takes `obj` as a float64 view of exactly `ndim` dimensions, in place.
// None gives the empty view.  Returns 0, or -1 with an exception set.
int acquire(PyObject* obj, int ndim, Access access, View& out);

// ---------------------------------------------------------------------------
// View object: a buffer-exporting object over float64 storage (item format
// "d").  Either it owns its storage inline (the allocators' results), or it
// refers to the storage of another object (a parent view object or the
// buffer of an argument).

struct ViewObject {
    PyObject_VAR_HEAD
    int ndim;
    int readonly;
    char* data;
    Py_ssize_t shape[3];
    Py_ssize_t strides[3];
    PyObject* base;  // parent view object, or null
    Py_buffer src;   // exported buffer of an argument, when src.obj
    PyObject* weakrefs;
};

extern PyTypeObject ViewObjectType;
int view_type_ready();

// The two allocators of results: view objects (empty2) and NumPy arrays
// (new_array).  Every result storage the module makes comes from one of
// them (NumPy's own functions make the rest, on the composed paths).

// A new view object owning C-contiguous (rows, cols) float64 storage,
// uninitialised.  Zero rows give the empty leading range of a one-row block.
// Null with MemoryError on failure.
PyObject* empty2(Py_ssize_t rows, Py_ssize_t cols);
// The first item of a view object's storage.
inline double* view_data(PyObject* v) { return reinterpret_cast<double*>(reinterpret_cast<ViewObject*>(v)->data); }

// The view object of an argument's view: it exports the same storage with
// the same shape and strides.  The view hands its buffer over and is left
// empty.
PyObject* view_object_from(View& v);
// np.asarray of an argument's view: an array over the caller's storage, with
// its shape, strides and writability.  The caller's ndarray itself serves
// while it still has the view's layout (a conversion of another argument
// may have run Python code that changed it); otherwise the view's layout,
// which the storage held still has room for, is exported as it was taken
// (handing the view's buffer over as view_object_from does).
PyObject* array_over(View& v);
// Row `i` of a two-dimensional view object, sharing its storage; IndexError
// when there is no such row.
PyObject* view_object_row(PyObject* parent, Py_ssize_t i);

// A new NumPy array of `nd` extents, uninitialised: float64 unless `type`
// says otherwise, C order unless Fortran order is asked for.
enum class Order { C, Fortran };
PyObject* new_array(int nd, const npy_intp* dims, int type = NPY_DOUBLE, Order order = Order::C);
inline PyObject* new_array(npy_intp d0) { return new_array(1, &d0); }
inline PyObject* new_array(npy_intp d0, npy_intp d1) {
    npy_intp d[2] = {d0, d1};
    return new_array(2, d);
}
inline PyObject* new_array(npy_intp d0, npy_intp d1, npy_intp d2) {
    npy_intp d[3] = {d0, d1, d2};
    return new_array(3, d);
}
// Offers a large fresh block transparent huge pages, as NumPy offers them
// for its arrays: the block then costs a few faults instead of one per 4 KiB
// page when it is first written.  Advice only; nothing fails.
void advise_huge_pages(char* data, Py_ssize_t nbytes);

// The tuple of n extents, as the host prints a shape.
template <class Int>
PyObject* shape_tuple(int n, const Int* extents) {
    Ref t(PyTuple_New(n));
    if (!t) return nullptr;
    for (int i = 0; i < n; ++i) {
        Ref x(PyLong_FromSsize_t(static_cast<Py_ssize_t>(extents[i])));
        if (!x) return nullptr;
        PyTuple_SET_ITEM(t.get(), i, x.release());
    }
    return t.release();
}

inline double* array_data(PyObject* a) {
    return static_cast<double*>(PyArray_DATA(reinterpret_cast<PyArrayObject*>(a)));
}

}  // namespace gk
