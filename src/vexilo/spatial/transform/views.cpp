// Views over argument buffers (views.h): taking an argument as a view, the
// aligned copy of one off the 8-byte grid, and NumPy's result arrays.
#include "views.h"

#include <cstdint>
#include <cstring>
#include <limits>

namespace gk {

void View::reset() noexcept {
    if (has_buf_) {
        PyBuffer_Release(&buf_);
        has_buf_ = false;
    }
    owner_.reset();
    if (copy_) {
        PyMem_Free(copy_);
        copy_ = nullptr;
    }
    ndim = 0;
    data = nullptr;
    shape[0] = shape[1] = shape[2] = 0;
    strides[0] = strides[1] = strides[2] = 0;
    readonly = false;
}

namespace {

// NumPy's private NPY_ARRAY_WARN_ON_WRITE flag, bit 31 of the array flags; it
// is not in NumPy's public headers.  NumPy sets it (1.17 and later, 2.x
// included) on the arrays np.broadcast_arrays returns, which still say
// they are writable although their elements may share memory: writing to
// one, or exporting it as a writable buffer, warns first.  A writable view
// of such an array is therefore not taken from its fields but through the
// buffer protocol, so that NumPy warns (or raises, under an error filter)
// as it does for any consumer that asks it for a writable buffer.
constexpr int kNumpyWarnOnWrite = 1 << 31;

// How a C programmer reads a buffer's item format character.
const char* describe_format(const char* fmt, char* scratch, size_t n) {
    bool is_complex = false;
    if (*fmt == 'Z') {
        is_complex = true;
        ++fmt;
    }
    switch (*fmt) {
        case '?': return "'bool'";
        case 'c': return "'char'";
        case 'b': return "'signed char'";
        case 'B': return "'unsigned char'";
        case 'h': return "'short'";
        case 'H': return "'unsigned short'";
        case 'i': return "'int'";
        case 'I': return "'unsigned int'";
        case 'l': return "'long'";
        case 'L': return "'unsigned long'";
        case 'q': return "'long long'";
        case 'Q': return "'unsigned long long'";
        case 'n': return "'ssize_t'";
        case 'N': return "'size_t'";
        case 'e': return "'half'";
        case 'f': return is_complex ? "'complex float'" : "'float'";
        case 'd': return is_complex ? "'complex double'" : "'double'";
        case 'g': return is_complex ? "'complex long double'" : "'long double'";
        case 'T': return "a struct";
        case 'O': return "Python object";
        case 'P': return "a pointer";
        case 's':
        case 'p': return "a string";
        case 0: return "end";
        default: PyOS_snprintf(scratch, n, "'%.40s'", fmt); return scratch;
    }
}

// Checks a buffer's item format against the expected single item type `want`
// of size `itemsize`.  Native and little-endian markers are accepted.
int check_format(const Py_buffer& b, char want, Py_ssize_t itemsize, const char* declared) {
    const char* fmt = b.format ? b.format : "B";
    char c = *fmt;
    if (c == '>' || c == '!') {
        PyErr_SetString(PyExc_ValueError, "Big-endian buffer not supported on little-endian compiler");
        return -1;
    }
    if (c == '@' || c == '=' || c == '<' || c == '^') ++fmt;
    if (fmt[0] == want && fmt[1] == 0 && b.itemsize == itemsize) return 0;
    char scratch[64];
    PyErr_Format(PyExc_ValueError, "Buffer dtype mismatch, expected %s%s%s but got %s", "'", declared, "'",
                 describe_format(fmt, scratch, sizeof scratch));
    return -1;
}

int check_direct(const Py_buffer& b) {
    if (b.suboffsets) {
        for (int i = 0; i < b.ndim; ++i) {
            if (b.suboffsets[i] >= 0) {
                PyErr_SetString(PyExc_ValueError,
                                "Buffer uses indirect (sub-offset) storage; only direct storage is supported");
                return -1;
            }
        }
    }
    return 0;
}

// Whether the view's address or one of its strides is off the 8-byte grid
// the kernels read on.  Strides of axes of one item, and the address and
// strides of an empty view, are checked as well: no item is reached
// through them, but the kernels take every stride as given.
bool off_grid(const View& v) {
    std::uintptr_t bits = reinterpret_cast<std::uintptr_t>(v.data);
    for (int i = 0; i < v.ndim; ++i) bits |= static_cast<std::uintptr_t>(v.strides[i]);
    return bits % alignof(double) != 0;
}

}  // namespace

int acquire(PyObject* obj, int ndim, Access access, View& out) {
    if (out.holds_storage()) out.reset();  // every call's views hold nothing yet
    out.ndim = ndim;
    if (obj == Py_None) return 0;

    // NumPy arrays of native float64: read the array's own fields.  This is
    // exactly what their buffer export would describe, minus its cost.
    if (PyArray_Check(obj)) {
        auto* arr = reinterpret_cast<PyArrayObject*>(obj);
        const int flags = PyArray_FLAGS(arr);
        const bool writable_ok =
            access == Access::ReadOnly || ((flags & NPY_ARRAY_WRITEABLE) && !(flags & kNumpyWarnOnWrite));
        if (PyArray_NDIM(arr) == ndim && PyArray_DESCR(arr)->type_num == NPY_DOUBLE && PyArray_ISNOTSWAPPED(arr) &&
            writable_ok) {
            out.owner_ = Ref::borrow(obj);
            out.data = PyArray_BYTES(arr);
            for (int i = 0; i < ndim; ++i) {
                out.shape[i] = PyArray_DIMS(arr)[i];
                out.strides[i] = PyArray_STRIDES(arr)[i];
            }
            out.readonly = !(flags & NPY_ARRAY_WRITEABLE);
            if (off_grid(out) && out.read_through_copy() < 0) {
                out.reset();
                return -1;
            }
            return 0;
        }
    }

    int req = PyBUF_STRIDES | PyBUF_FORMAT;
    if (access == Access::Writable) req |= PyBUF_WRITABLE;
    if (PyObject_GetBuffer(obj, &out.buf_, req) < 0) return -1;
    out.has_buf_ = true;
    const Py_buffer& b = out.buf_;
    if (b.ndim != ndim) {
        PyErr_Format(PyExc_ValueError, "Buffer has wrong number of dimensions (expected %d, got %d)", ndim, b.ndim);
        out.reset();
        return -1;
    }
    if (check_format(b, 'd', 8, access == Access::Writable ? "double" : "const double") < 0 || check_direct(b) < 0) {
        out.reset();
        return -1;
    }
    out.data = static_cast<char*>(b.buf);
    for (int i = 0; i < ndim; ++i) {
        // An exporter may claim anything: a negative extent is refused as
        // NumPy refuses it.
        if (b.shape[i] < 0) {
            PyErr_SetString(PyExc_ValueError, "negative dimensions are not allowed");
            out.reset();
            return -1;
        }
        out.shape[i] = b.shape[i];
        out.strides[i] = b.strides ? b.strides[i] : 0;
    }
    if (!b.strides && ndim > 0) {  // C-contiguous
        Py_ssize_t s = 8;
        for (int i = ndim - 1; i >= 0; --i) {
            out.strides[i] = s;
            s *= out.shape[i];
        }
    }
    out.readonly = b.readonly;
    if (off_grid(out) && out.read_through_copy() < 0) {
        out.reset();
        return -1;
    }
    return 0;
}

int View::read_through_copy() {
    // The copy is C-ordered over the extents the items span: an axis of
    // stride zero (a broadcast) keeps stride zero and one item, so a copy
    // is never larger than the distinct rows it holds.  An empty view gets
    // an empty block (its address and strides on the grid).
    Py_ssize_t ext[3] = {1, 1, 1}, to[3] = {0, 0, 0};
    Py_ssize_t items = 1;
    for (int i = ndim - 1; i >= 0; --i) {
        ext[i] = strides[i] == 0 && shape[i] > 0 ? 1 : shape[i];
        to[i] = strides[i] == 0 ? 0 : items * Py_ssize_t(sizeof(double));
        if (ext[i] > 1 && items > std::numeric_limits<Py_ssize_t>::max() / Py_ssize_t(sizeof(double)) / ext[i]) {
            PyErr_NoMemory();
            return -1;
        }
        items *= ext[i];
    }
    const size_t bytes = static_cast<size_t>(items) * sizeof(double);
    char* block = static_cast<char*>(PyMem_Malloc(sizeof(CopyHeader) + bytes));
    if (!block) {
        PyErr_NoMemory();
        return -1;
    }
    auto* header = reinterpret_cast<CopyHeader*>(block);
    char* items_at = block + sizeof(CopyHeader);
    // Fresh memory faults page by page on the first write: huge pages make
    // that a few faults, as for the module's own results.
    advise_huge_pages(items_at, static_cast<Py_ssize_t>(bytes));
    // Axes padded to three: the loops below always run three deep.
    const int pad = 3 - ndim;
    Py_ssize_t n[3] = {1, 1, 1}, from[3] = {0, 0, 0}, dst[3] = {0, 0, 0};
    for (int i = 0; i < ndim; ++i) {
        n[pad + i] = ext[i];
        from[pad + i] = strides[i];
        dst[pad + i] = to[i];
    }
    // Item by item: a fixed-size copy of 8 bytes is one load and one store.
    for (Py_ssize_t i = 0; i < n[0]; ++i) {
        for (Py_ssize_t j = 0; j < n[1]; ++j) {
            const char* s = data + i * from[0] + j * from[1];
            char* d = items_at + i * dst[0] + j * dst[1];
            for (Py_ssize_t k = 0; k < n[2]; ++k) std::memcpy(d + k * dst[2], s + k * from[2], sizeof(double));
        }
    }
    copy_ = block;
    header->data = data;
    for (int i = 0; i < 3; ++i) {
        header->strides[i] = strides[i];
        strides[i] = i < ndim ? to[i] : 0;
    }
    data = items_at;
    return 0;
}

PyObject* new_array(int nd, const npy_intp* dims, int type, Order order) {
    return PyArray_New(&PyArray_Type, nd, const_cast<npy_intp*>(dims), type, nullptr, nullptr, 0,
                       order == Order::Fortran ? 1 : 0, nullptr);
}

}  // namespace gk
