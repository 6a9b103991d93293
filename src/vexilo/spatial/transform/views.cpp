#include "views.h"

#include <cstdint>
#include <cstring>
#include <limits>

#include "port.h"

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

// Large blocks are offered transparent huge pages, as NumPy offers them for
// its arrays: a fresh block then costs a few faults instead of one per 4 KiB
// page when the loop first writes it.
void advise_huge_pages(char* data, Py_ssize_t nbytes) {
    if (nbytes >= (Py_ssize_t(1) << 22)) port::advise_huge_pages(data, static_cast<std::size_t>(nbytes));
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

// ---------------------------------------------------------------------------
// View object

namespace {

constexpr Py_ssize_t kHeader = (sizeof(ViewObject) + 15) & ~Py_ssize_t(15);

ViewObject* as_view(const Ref& r) { return reinterpret_cast<ViewObject*>(r.get()); }

Ref alloc_storage(int ndim, const Py_ssize_t* ext) {
    assert(1 <= ndim && ndim <= 3);
    // A zero first extent still gets a block of one leading row.
    Py_ssize_t items = 1;
    for (int i = 0; i < ndim; ++i) {
        Py_ssize_t e = (i == 0 && ext[0] == 0) ? 1 : ext[i];
        if (e < 0 || (e > 0 && items > std::numeric_limits<Py_ssize_t>::max() / 8 / e)) {
            PyErr_NoMemory();
            return Ref();
        }
        items *= e;
    }
    const Py_ssize_t nbytes = items * 8;
    Ref r(reinterpret_cast<PyObject*>(PyObject_NewVar(ViewObject, &ViewObjectType, nbytes)));
    if (!r) return r;
    ViewObject* v = as_view(r);
    v->ndim = ndim;
    v->readonly = 0;
    v->data = reinterpret_cast<char*>(v) + kHeader;
    assert(reinterpret_cast<std::uintptr_t>(v->data) % alignof(double) == 0);  // items are read as doubles
    advise_huge_pages(v->data, nbytes);
    v->base = nullptr;
    v->src.obj = nullptr;
    v->weakrefs = nullptr;
    Py_ssize_t stride = 8;
    for (int i = 2; i >= 0; --i) {
        if (i >= ndim) {
            v->shape[i] = 0;
            v->strides[i] = 0;
            continue;
        }
        v->shape[i] = ext[i];
        v->strides[i] = stride;
        stride *= (i == 0 && ext[0] == 0) ? 1 : ext[i];
    }
    return r;
}

Ref alloc_ref(int ndim) {
    Ref r(reinterpret_cast<PyObject*>(PyObject_NewVar(ViewObject, &ViewObjectType, 0)));
    if (!r) return r;
    ViewObject* v = as_view(r);
    v->ndim = ndim;
    v->readonly = 0;
    v->data = nullptr;
    v->base = nullptr;
    v->src.obj = nullptr;
    v->weakrefs = nullptr;
    for (int i = 0; i < 3; ++i) {
        v->shape[i] = 0;
        v->strides[i] = 0;
    }
    return r;
}

void view_dealloc(PyObject* self) {
    auto* v = reinterpret_cast<ViewObject*>(self);
    if (v->weakrefs) PyObject_ClearWeakRefs(self);
    if (v->src.obj) PyBuffer_Release(&v->src);
    Py_XDECREF(v->base);
    Py_TYPE(self)->tp_free(self);
}

bool c_contiguous(const ViewObject* v) {
    Py_ssize_t s = 8;
    for (int i = v->ndim - 1; i >= 0; --i) {
        if (v->shape[i] == 0) return true;
        if (v->shape[i] != 1 && v->strides[i] != s) return false;
        s *= v->shape[i];
    }
    return true;
}

bool f_contiguous(const ViewObject* v) {
    Py_ssize_t s = 8;
    for (int i = 0; i < v->ndim; ++i) {
        if (v->shape[i] == 0) return true;
        if (v->shape[i] != 1 && v->strides[i] != s) return false;
        s *= v->shape[i];
    }
    return true;
}

int view_getbuffer(PyObject* self, Py_buffer* b, int flags) {
    auto* v = reinterpret_cast<ViewObject*>(self);
    if ((flags & PyBUF_WRITABLE) && v->readonly) {
        PyErr_SetString(PyExc_BufferError, "view is read-only");
        return -1;
    }
    // The contiguity requests carry PyBUF_STRIDES' bits, and it carries
    // PyBUF_ND's: a request is made only when all of its bits are set.
    const auto asks = [flags](int request) { return (flags & request) == request; };
    const bool c = c_contiguous(v);
    const bool f = f_contiguous(v);
    if ((asks(PyBUF_C_CONTIGUOUS) && !c) || (asks(PyBUF_F_CONTIGUOUS) && !f) ||
        (asks(PyBUF_ANY_CONTIGUOUS) && !c && !f) || (!asks(PyBUF_STRIDES) && !c)) {
        PyErr_SetString(PyExc_BufferError, "view is not contiguous");
        return -1;
    }
    Py_ssize_t n = 1;
    for (int i = 0; i < v->ndim; ++i) n *= v->shape[i];
    b->buf = v->data;
    b->obj = Py_NewRef(self);
    b->len = n * 8;
    b->readonly = v->readonly;
    b->itemsize = 8;
    b->format = (flags & PyBUF_FORMAT) ? const_cast<char*>("d") : nullptr;
    b->ndim = v->ndim;
    b->shape = (flags & PyBUF_ND) ? v->shape : nullptr;
    b->strides = (flags & PyBUF_STRIDES) ? v->strides : nullptr;
    b->suboffsets = nullptr;
    b->internal = nullptr;
    return 0;
}

PyBufferProcs view_as_buffer = {view_getbuffer, nullptr};

Py_ssize_t view_len(PyObject* self) {
    auto* v = reinterpret_cast<ViewObject*>(self);
    return v->ndim ? v->shape[0] : 0;
}

// Resolves one index along `axis`, with negative indices counted from the end.
int index_along(ViewObject* v, int axis, PyObject* key, Py_ssize_t* out) {
    Py_ssize_t i = PyNumber_AsSsize_t(key, PyExc_IndexError);
    if (i == -1 && PyErr_Occurred()) return -1;
    if (i < 0) i += v->shape[axis];
    if (i < 0 || i >= v->shape[axis]) {
        PyErr_Format(PyExc_IndexError, "Out of bounds on buffer access (axis %d)", axis);
        return -1;
    }
    *out = i;
    return 0;
}

// Address of the element named by a full index, or null with the
// remaining-axes count in *rest (for a single leading index on a view of
// several dimensions).
char* locate(ViewObject* v, PyObject* key, int* rest) {
    *rest = 0;
    if (PyTuple_Check(key)) {
        Py_ssize_t n = PyTuple_GET_SIZE(key);
        if (n != v->ndim) {
            PyErr_Format(PyExc_IndexError, "expected %d indices, got %zd", v->ndim, n);
            return nullptr;
        }
        char* p = v->data;
        for (int a = 0; a < v->ndim; ++a) {
            Py_ssize_t i;
            if (index_along(v, a, PyTuple_GET_ITEM(key, a), &i) < 0) return nullptr;
            p += i * v->strides[a];
        }
        return p;
    }
    if (!PyIndex_Check(key)) {
        PyErr_Format(PyExc_TypeError, "view indices must be integers or tuples of integers, not %.200s",
                     Py_TYPE(key)->tp_name);
        return nullptr;
    }
    if (v->ndim == 0) {
        PyErr_SetString(PyExc_IndexError, "too many indices");
        return nullptr;
    }
    Py_ssize_t i;
    if (index_along(v, 0, key, &i) < 0) return nullptr;
    *rest = v->ndim - 1;
    return v->data + i * v->strides[0];
}

PyObject* view_getitem(PyObject* self, PyObject* key) {
    auto* v = reinterpret_cast<ViewObject*>(self);
    int rest;
    char* p = locate(v, key, &rest);
    if (!p) return nullptr;
    if (rest == 0) {
        double d;
        std::memcpy(&d, p, sizeof d);  // the storage may be an argument's, at any address
        return PyFloat_FromDouble(d);
    }
    Ref r(alloc_ref(v->ndim - 1));
    if (!r) return nullptr;
    ViewObject* sub = as_view(r);
    sub->readonly = v->readonly;
    sub->data = p;
    for (int a = 1; a < v->ndim; ++a) {
        sub->shape[a - 1] = v->shape[a];
        sub->strides[a - 1] = v->strides[a];
    }
    sub->base = Py_NewRef(self);
    return r.release();
}

int view_setitem(PyObject* self, PyObject* key, PyObject* value) {
    auto* v = reinterpret_cast<ViewObject*>(self);
    if (!value) {
        PyErr_SetString(PyExc_TypeError, "cannot delete view elements");
        return -1;
    }
    if (v->readonly) {
        PyErr_SetString(PyExc_TypeError, "Cannot assign to read-only view");
        return -1;
    }
    int rest;
    char* p = locate(v, key, &rest);
    if (!p) return -1;
    if (rest != 0) {
        PyErr_SetString(PyExc_TypeError, "only single elements can be assigned through a view");
        return -1;
    }
    double d = PyFloat_AsDouble(value);
    if (d == -1.0 && PyErr_Occurred()) return -1;
    std::memcpy(p, &d, sizeof d);
    return 0;
}

PyMappingMethods view_as_mapping = {view_len, view_getitem, view_setitem};

PyObject* view_get_shape(PyObject* self, void*) {
    auto* v = reinterpret_cast<ViewObject*>(self);
    return shape_tuple(v->ndim, v->shape);
}
PyObject* view_get_strides(PyObject* self, void*) {
    auto* v = reinterpret_cast<ViewObject*>(self);
    return shape_tuple(v->ndim, v->strides);
}
PyObject* view_get_ndim(PyObject* self, void*) { return PyLong_FromLong(reinterpret_cast<ViewObject*>(self)->ndim); }
PyObject* view_get_readonly(PyObject* self, void*) {
    return PyBool_FromLong(reinterpret_cast<ViewObject*>(self)->readonly);
}

PyGetSetDef view_getset[] = {
    {"shape", view_get_shape, nullptr, "Extent of each dimension.", nullptr},
    {"strides", view_get_strides, nullptr, "Byte step of each dimension.", nullptr},
    {"ndim", view_get_ndim, nullptr, "Number of dimensions.", nullptr},
    {"readonly", view_get_readonly, nullptr, "Whether the storage may be written.", nullptr},
    {nullptr, nullptr, nullptr, nullptr, nullptr},
};

// Pickled as a NumPy array of its values (NumPy's own pickling, any
// protocol): the storage a view shares does not travel with it, and the
// receiving process need not have this module.
PyObject* view_reduce_ex(PyObject* self, PyObject* protocol) {
    Ref arr(PyArray_FromAny(self, PyArray_DescrFromType(NPY_DOUBLE), 0, 0, 0, nullptr));
    if (!arr) return nullptr;
    return PyObject_CallMethod(arr.get(), "__reduce_ex__", "O", protocol);
}

PyMethodDef view_methods[] = {
    {"__reduce_ex__", view_reduce_ex, METH_O, "Pickles the view as a NumPy array of its values."},
    {nullptr, nullptr, 0, nullptr},
};

PyObject* view_repr(PyObject* self) {
    Ref shape(view_get_shape(self, nullptr));
    if (!shape) return nullptr;
    return PyUnicode_FromFormat("<_gyrkern view of float64 %R>", shape.get());
}

}  // namespace

// All slots zero but the object header; view_type_ready fills them in.
PyTypeObject ViewObjectType = [] {
    PyTypeObject t{};
    const PyVarObject head[] = {PyVarObject_HEAD_INIT(nullptr, 0)};
    t.ob_base = head[0];
    return t;
}();

int view_type_ready() {
    PyTypeObject& t = ViewObjectType;
    if (t.tp_flags & Py_TPFLAGS_READY) return 0;
    t.tp_name = "vexilo.spatial.transform._gyrkern.view";
    t.tp_doc = "Strided float64 storage exported through the buffer protocol.";
    t.tp_basicsize = kHeader;
    t.tp_itemsize = 1;
    t.tp_dealloc = view_dealloc;
    t.tp_repr = view_repr;
    t.tp_as_mapping = &view_as_mapping;
    t.tp_as_buffer = &view_as_buffer;
    t.tp_getset = view_getset;
    t.tp_methods = view_methods;
    t.tp_flags = Py_TPFLAGS_DEFAULT;
    t.tp_weaklistoffset = offsetof(ViewObject, weakrefs);
    return PyType_Ready(&t);
}

PyObject* empty2(Py_ssize_t rows, Py_ssize_t cols) {
    Py_ssize_t e[2] = {rows, cols};
    return alloc_storage(2, e).release();
}

PyObject* view_object_from(View& v) {
    Ref r(alloc_ref(v.ndim));
    // The empty view (None): no storage at all.
    if (!r || v.is_none()) return r.release();
    ViewObject* o = as_view(r);
    o->readonly = v.readonly;
    o->data = v.storage();
    for (int i = 0; i < v.ndim; ++i) {
        o->shape[i] = v.shape[i];
        o->strides[i] = v.storage_strides()[i];
    }
    if (v.has_buf_) {
        o->src = v.buf_;  // the buffer moves into the view object
        v.has_buf_ = false;
        v.buf_.obj = nullptr;
    } else {
        // A NumPy array read directly: hold the array itself.
        o->base = v.owner_.release();
    }
    v.reset();
    return r.release();
}

PyObject* array_over(View& v) {
    PyObject* owner = v.owner();
    if (owner && PyArray_Check(owner)) {
        auto* a = reinterpret_cast<PyArrayObject*>(owner);
        const Py_ssize_t* st = v.storage_strides();
        if (PyArray_BYTES(a) == v.storage() && PyArray_NDIM(a) == 2 && PyArray_DESCR(a)->type_num == NPY_DOUBLE &&
            PyArray_ISNOTSWAPPED(a) && PyArray_DIM(a, 0) == v.shape[0] && PyArray_DIM(a, 1) == v.shape[1] &&
            PyArray_STRIDE(a, 0) == st[0] && PyArray_STRIDE(a, 1) == st[1])
            return PyArray_View(a, nullptr, &PyArray_Type);
    }
    Ref vo(view_object_from(v));
    if (!vo) return nullptr;
    return PyArray_FromAny(vo.get(), PyArray_DescrFromType(NPY_DOUBLE), 0, 0, 0, nullptr);
}

PyObject* view_object_row(PyObject* parent_obj, Py_ssize_t i) {
    auto* parent = reinterpret_cast<ViewObject*>(parent_obj);
    // An empty view (a rebound function may hand one back) has no row to
    // share: its block holds nothing that was ever written.
    if (parent->ndim < 1 || i < 0 || i >= parent->shape[0]) {
        PyErr_Format(PyExc_IndexError, "Out of bounds on buffer access (axis %d)", 0);
        return nullptr;
    }
    Ref r(alloc_ref(parent->ndim - 1));
    if (!r) return nullptr;
    ViewObject* sub = as_view(r);
    sub->readonly = parent->readonly;
    sub->data = parent->data + i * parent->strides[0];
    for (int a = 1; a < parent->ndim; ++a) {
        sub->shape[a - 1] = parent->shape[a];
        sub->strides[a - 1] = parent->strides[a];
    }
    sub->base = Py_NewRef(parent_obj);
    return r.release();
}

PyObject* new_array(int nd, const npy_intp* dims, int type, Order order) {
    return PyArray_New(&PyArray_Type, nd, const_cast<npy_intp*>(dims), type, nullptr, nullptr, 0,
                       order == Order::Fortran ? 1 : 0, nullptr);
}

}  // namespace gk
