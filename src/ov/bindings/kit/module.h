// Module assembly: every registration adds its name to __all__, in registration order.
#pragma once

#include "ov/bindings/kit/classes.h"

namespace ov_bind {

class ModuleBuilder {
 public:
  explicit ModuleBuilder(PyObject* module) : module_(module) {}
  void add_class(PyTypeObject* type);
  void add_function(PyMethodDef* def);
  void add_attribute(const char* name, PyObject* value);  // steals value
  // A function kept out of __all__ (plumbing such as pickle's restore); borrowed reference.
  PyObject* add_private_function(PyMethodDef* def);

 private:
  void add(const char* name, PyObject* value);  // steals value
  PyObject* module_;
  PyObject* all_ = nullptr;
};

// A module-level function from a handler; the definition lives for the process.
template <Handler F>
PyMethodDef* function_def(const char* signature, const char* doc = "") {
  static PyMethodDef def = method_def<F>(signature, doc, 0);
  return &def;
}

}  // namespace ov_bind
