// The view object: the buffer-exporting object over float64 storage that
// the module hands back to Python (views.h), its type, and the view
// objects made from results, argument views and rows of other view objects.
#include "views.h"

#include <cstdint>
#include <cstring>
#include <limits>

#include "port.h"

namespace gk {

// Here, beside the result allocator it serves on every call (where it
// inlines); the aligned copies of views.cpp call it too.
void advise_huge_pages(char* data, Py_ssize_t nbytes) {
    if (nbytes >= (Py_ssize_t(1) << 22)) port::advise_huge_pages(data, static_cast<std::size_t>(nbytes));
}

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

// The view of one entry along the first axis of view object `parent`,
// starting at `entry`: the remaining axes, over the parent's storage (held
// through the parent).
PyObject* sub_view(PyObject* parent_obj, char* entry) {
    const auto* parent = reinterpret_cast<ViewObject*>(parent_obj);
    Ref r(alloc_ref(parent->ndim - 1));
    if (!r) return nullptr;
    ViewObject* sub = as_view(r);
    sub->readonly = parent->readonly;
    sub->data = entry;
    for (int a = 1; a < parent->ndim; ++a) {
        sub->shape[a - 1] = parent->shape[a];
        sub->strides[a - 1] = parent->strides[a];
    }
    sub->base = Py_NewRef(parent_obj);
    return r.release();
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
    return sub_view(self, p);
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
    return sub_view(parent_obj, parent->data + i * parent->strides[0]);
}

}  // namespace gk
