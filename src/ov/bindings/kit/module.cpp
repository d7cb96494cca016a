// Module assembly helpers.
#include "ov/bindings/kit/module.h"

namespace ov_bind {

// Value goes into a Ref first, so it is released on every throw below. The __all__ list is made on
// the first call; PyModule_AddObject takes its reference only on success, hence the explicit
// release on failure. After that, the module's reference keeps all_ alive.
void ModuleBuilder::add(const char* name, PyObject* value) {
  Ref owned(value);
  if (all_ == nullptr) {
    all_ = check(PyList_New(0));
    if (PyModule_AddObject(module_, "__all__", all_) < 0) {
      Py_DECREF(all_);
      throw PyErrSet{};
    }
  }
  if (PyModule_AddObjectRef(module_, name, owned.get()) < 0) throw PyErrSet{};
  Ref text(check(PyUnicode_FromString(name)));
  if (PyList_Append(all_, text.get()) < 0) throw PyErrSet{};
}

void ModuleBuilder::add_class(PyTypeObject* type) {
  add(type->tp_name, Py_NewRef(reinterpret_cast<PyObject*>(type)));
}

void ModuleBuilder::add_function(PyMethodDef* def) {
  Ref name(check(PyModule_GetNameObject(module_)));
  add(def->ml_name, check(PyCFunction_NewEx(def, nullptr, name.get())));
}

PyObject* ModuleBuilder::add_private_function(PyMethodDef* def) {
  Ref name(check(PyModule_GetNameObject(module_)));
  Ref function(check(PyCFunction_NewEx(def, nullptr, name.get())));
  if (PyModule_AddObjectRef(module_, def->ml_name, function.get()) < 0) throw PyErrSet{};
  // Registered on the module but never appended to __all__.
  return function.get();  // the module keeps it alive
}

void ModuleBuilder::add_attribute(const char* name, PyObject* value) { add(name, check(value)); }

}  // namespace ov_bind
