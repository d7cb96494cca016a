// Pickling and copying for the declarative classes. __reduce__ hands pickle the module's
// `_restore` function and one bytes payload naming the class and the format version, because
// the classes report builtins as their module and so cannot be found by name.
#pragma once

#include <string_view>
#include <utility>

#include "ov/bindings/kit/classes.h"
#include "ov/common/bytes.h"

namespace ov_bind {

// Builds one class's values from a payload's reader; a new reference.
using Restorer = PyObject* (*)(ov::ByteReader& r);

// Makes `_restore` accept payloads tagged with the class name.
void register_restorer(std::string_view class_name, Restorer restore);
// The writer of a payload for `class_name`, its header already written.
ov::ByteWriter payload_writer(std::string_view class_name);
// (_restore, (payload,)), the pair pickle wants from __reduce__.
PyObject* reduce_value(ov::ByteWriter&& payload);
// The module function `_restore(data)`; ValueError for anything not written by __reduce__.
PyMethodDef* define_restore();
// Remembers the module's `_restore` for __reduce__.
void set_restore_function(PyObject* function);

template <typename Core, auto Save>
PyObject* reduce_entry(PyObject* self, const Args&) {
  ov::ByteWriter w = payload_writer(Wrapper<Core>::type.tp_name);
  Save(w, std::as_const(Wrapper<Core>::get(self)));
  return reduce_value(std::move(w));
}

template <typename Core, auto Load>
PyObject* restore_entry(ov::ByteReader& r) {
  return Wrapper<Core>::wrap(Load(r));
}

// A shallow copy is a deep one: the Python object owns its core value and nothing else.
template <typename Core>
PyObject* copy_entry(PyObject* self, const Args&) {
  return Wrapper<Core>::wrap(Core(std::as_const(Wrapper<Core>::get(self))));
}
template <typename Core>
PyObject* deepcopy_entry(PyObject* self, const Args& a) {
  return copy_entry<Core>(self, a);
}

// Adds __reduce__, __copy__ and __deepcopy__ to a class being built. Save writes the core
// value into the payload; Load reads it back (ValueError for data that does not fit).
template <typename Core, auto Save, auto Load>
void picklable(ClassBuilder& b) {
  register_restorer(Wrapper<Core>::type.tp_name, &restore_entry<Core, Load>);
  b.method<&reduce_entry<Core, Save>>("__reduce__($self)", "Helper for pickle.");
  b.method<&copy_entry<Core>>("__copy__($self)", "A copy of the object.");
  b.method<&deepcopy_entry<Core>>("__deepcopy__($self, memo)", "A copy of the object.");
}

// For a core type with members `void save(ov::ByteWriter&) const` and `static Core
// load(ov::ByteReader&)`.
template <typename Core>
void picklable(ClassBuilder& b) {
  picklable<Core, [](ov::ByteWriter& w, const Core& c) { c.save(w); }, &Core::load>(b);
}

}  // namespace ov_bind
