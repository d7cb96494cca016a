// Type-object construction for the declarative classes.
#include "ov/bindings/kit/classes.h"

#include <cstring>
#include <stdexcept>

namespace ov_bind {

const Signature* register_signature(const Signature*& slot, std::string_view text) {
  if (slot != nullptr) {
    // One handler may serve two places (a static method and a module function) under one text.
    if (slot->text == text) return slot;
    throw std::logic_error("handler registered twice: " + slot->text + " and " + std::string(text));
  }
  slot = new Signature(parse_signature(text));  // kept for the process, like the type objects
  return slot;
}

PyObject* no_constructor(PyTypeObject* type, PyObject*, PyObject*) {
  PyErr_Format(PyExc_TypeError, "No constructor defined for %s", type->tp_name);
  return nullptr;
}

ClassBuilder::ClassBuilder(PyTypeObject* type, const char* name, Py_ssize_t basicsize,
                           destructor dealloc)
    : type_(type) {
  std::memset(type, 0, sizeof(PyTypeObject));
  Py_SET_REFCNT(reinterpret_cast<PyObject*>(type), 1);
  // A dotless name on a static type makes __module__ report builtins. No BASETYPE flag (final),
  // no dict or weak-reference offsets.
  type->tp_name = name;
  type->tp_basicsize = basicsize;
  type->tp_dealloc = dealloc;
  type->tp_flags = Py_TPFLAGS_DEFAULT;
  type->tp_new = &ov_bind::no_constructor;
}

void ClassBuilder::no_constructor(const char* description) {
  type_->tp_new = &ov_bind::no_constructor;
  type_->tp_doc = description;
}

void ClassBuilder::property(const char* name, getter get, const char* doc) {
  getset_.push_back(PyGetSetDef{name, get, nullptr, doc, nullptr});
}

void ClassBuilder::length(lenfunc f) {
  sequence_ = new PySequenceMethods{};
  sequence_->sq_length = f;
  type_->tp_as_sequence = sequence_;
}

PyTypeObject* ClassBuilder::ready() {
  // The tables must outlive the type: they are leaked on purpose, like the type itself.
  methods_.push_back(PyMethodDef{nullptr, nullptr, 0, nullptr});
  type_->tp_methods = (new std::vector<PyMethodDef>(std::move(methods_)))->data();
  if (!getset_.empty()) {
    getset_.push_back(PyGetSetDef{nullptr, nullptr, nullptr, nullptr, nullptr});
    type_->tp_getset = (new std::vector<PyGetSetDef>(std::move(getset_)))->data();
  }
  if (PyType_Ready(type_) < 0) throw PyErrSet{};
  return type_;
}

}  // namespace ov_bind
