// Declarative classes and functions: static, final, dictless type objects that own one core
// value each, and method tables built from text signatures.
#pragma once

#include <deque>
#include <functional>
#include <new>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "ov/bindings/kit/access.h"
#include "ov/bindings/kit/convert.h"
#include "ov/bindings/kit/errors.h"
#include "ov/bindings/kit/signature.h"
#include "ov/common/errors.h"

namespace ov_bind {

// Every method, static method and module function has this shape: self (NULL for static
// methods, the module for functions) and the call's bound arguments; a new reference back.
using Handler = PyObject* (*)(PyObject* self, const Args& args);

// Registration data of one handler: its parsed signature, which the entry reads on every call.
// It lives for the process (so the method table's name pointer never dangles), and a handler
// has one signature: registering it again with another text, which would silently rebind the
// first registration, is refused.
template <Handler F>
inline const Signature* handler_signature = nullptr;

// Parses and keeps a signature for the process; throws std::logic_error when `slot` already
// holds a different one.
const Signature* register_signature(const Signature*& slot, std::string_view text);

// Every call holds its own object for as long as it runs (static methods and module functions
// have none); a write must find it free.
template <Handler F, Access A>
PyObject* fastcall_entry(PyObject* self, PyObject* const* args, Py_ssize_t nargs,
                         PyObject* kwnames) {
  return guard([&] {
    CallFrame frame;
    if (handler_signature<F>->has_self) frame.hold(self, A);
    PyObject* slots[kMaxArgs];
    bind_arguments(*handler_signature<F>, args, nargs, kwnames, slots);
    return F(self, Args(slots));
  });
}

template <Handler F, Access A = Access::Read>
PyMethodDef method_def(const char* signature, const char* doc, int extra_flags) {
  const Signature* sig = register_signature(handler_signature<F>, signature);
  return PyMethodDef{
      sig->name.c_str(),
      reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(&fastcall_entry<F, A>)),
      METH_FASTCALL | METH_KEYWORDS | extra_flags, make_docstring(signature, doc)};
}

// A method that reads one member of the core value (a const member function without
// arguments, or a field) and converts it: `b.method<&member<W, &Core::depth>>("depth($self)")`.
template <typename Wrap, auto Getter>
PyObject* member(PyObject* self, const Args&) {
  return to_py(std::invoke(Getter, std::as_const(Wrap::get(self))));
}

// The Python object layout: the header, then the core value constructed in place.
template <typename Core>
struct Wrapper {
  struct Object {
    ObjectHead head;
    alignas(Core) unsigned char storage[sizeof(Core)];
  };

  static inline PyTypeObject type{};

  // The core value, to read.
  static const Core& get(PyObject* self) { return value(self); }

  // The core value, to change: only a method declared as writing gets it, so a method that
  // changes its object without saying so fails at once instead of racing a running call.
  static Core& edit(PyObject* self) {
    OV_REQUIRE(CallFrame::writing(self), "{} changed by a method not declared as writing",
               type.tp_name);
    return value(self);
  }

  // Wraps a new core value in a new Python object.
  static PyObject* wrap(Core&& value) {
    PyObject* o = check(type.tp_alloc(&type, 0));
    auto* obj = reinterpret_cast<Object*>(o);
    try {
      new (obj->storage) Core(std::move(value));
    } catch (...) {
      Py_DECREF(o);
      throw;
    }
    obj->head.live = true;
    return o;
  }

  // An argument that must be an instance of exactly this class; the running call holds it
  // until it returns.
  static const Core& arg(PyObject* o) {
    if (Py_TYPE(o) != &type) {
      PyErr_Format(PyExc_TypeError, "expected %s, got %.200s", type.tp_name, Py_TYPE(o)->tp_name);
      throw PyErrSet{};
    }
    if (CallFrame* frame = CallFrame::current()) frame->hold(o, Access::Read);
    return get(o);
  }

  static void dealloc(PyObject* self) {
    auto* obj = reinterpret_cast<Object*>(self);
    if (obj->head.live) value(self).~Core();
    Py_TYPE(self)->tp_free(self);
  }

 private:
  // Mutation goes only through edit(), which checks the call may write.
  static Core& value(PyObject* self) {
    return *std::launder(reinterpret_cast<Core*>(reinterpret_cast<Object*>(self)->storage));
  }
};

// Constructor entry: Ctor converts the bound arguments and returns the core value.
template <typename Core>
using CtorFn = Core (*)(const Args& args);

template <typename Core, CtorFn<Core> Ctor>
inline const Signature* constructor_signature = nullptr;

template <typename Core, CtorFn<Core> Ctor>
PyObject* new_entry(PyTypeObject*, PyObject* args, PyObject* kwargs) {
  return guard([&] {
    CallFrame frame;  // for the instances among the arguments
    PyObject* slots[kMaxArgs];
    bind_arguments(*constructor_signature<Core, Ctor>, args, kwargs, slots);
    return Wrapper<Core>::wrap(Ctor(Args(slots)));
  });
}

// A constructor that converts each argument to its listed type, left to right, and passes
// them to Core's constructor: `b.constructor<Core, &factory<Core, std::uint64_t>>(...)`.
template <typename Core, typename... Params, std::size_t... I>
Core make_from_args(const Args& a, std::index_sequence<I...>) {
  return Core{from_py<Params>(a[static_cast<int>(I)])...};  // braces: left-to-right order
}
template <typename Core, typename... Params>
Core factory(const Args& a) {
  return make_from_args<Core, Params...>(a, std::index_sequence_for<Params...>{});
}

PyObject* no_constructor(PyTypeObject* type, PyObject*, PyObject*);

// Builds one class's type object. Declaring the class (name, constructor, description) and
// attaching its members are separate steps so that every class exists before any method.
class ClassBuilder {
 public:
  ClassBuilder(PyTypeObject* type, const char* name, Py_ssize_t basicsize, destructor dealloc);

  template <typename Core, CtorFn<Core> Ctor>
  void constructor(const char* params, const char* description) {
    register_signature(constructor_signature<Core, Ctor>, std::string(type_->tp_name) + params);
    type_->tp_new = &new_entry<Core, Ctor>;
    type_->tp_doc = make_docstring(std::string(type_->tp_name) + params, description);
  }
  void no_constructor(const char* description);

  template <Handler F>
  void method(const char* signature, const char* doc = "") {
    methods_.push_back(method_def<F>(signature, doc, 0));
  }
  // A method that changes its object's core value (it reaches it through Wrapper::edit).
  template <Handler F>
  void mutator(const char* signature, const char* doc = "") {
    methods_.push_back(method_def<F, Access::Write>(signature, doc, 0));
  }
  template <Handler F>
  void static_method(const char* signature, const char* doc = "") {
    methods_.push_back(method_def<F>(signature, doc, METH_STATIC));
  }
  void property(const char* name, getter get, const char* doc);
  void repr(reprfunc f) { type_->tp_repr = f; }
  void length(lenfunc f);

  // Finalises the type (PyType_Ready); throws PyErrSet on failure.
  PyTypeObject* ready();

 private:
  PyTypeObject* type_;
  std::vector<PyMethodDef> methods_;
  std::vector<PyGetSetDef> getset_;
  PySequenceMethods* sequence_ = nullptr;
};

}  // namespace ov_bind
