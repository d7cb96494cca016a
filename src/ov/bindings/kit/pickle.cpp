// The pickle payload: format version, class name, the class's own binary form, checksum.
#include "ov/bindings/kit/pickle.h"

#include <fmt/format.h>

#include <string>
#include <unordered_map>

#include "ov/bindings/kit/module.h"
#include "ov/common/errors.h"

namespace ov_bind {
namespace {

// Raised whenever a class's binary form changes, so that old payloads are refused by name
// instead of misread.
constexpr std::uint8_t kFormatVersion = 1;

// The table is allocated once and never deleted, so it stays usable even while static destructors
// run at exit.
std::unordered_map<std::string, Restorer>& restorers() {
  static auto* table = new std::unordered_map<std::string, Restorer>();  // for the process
  return *table;
}

// Borrowed from the module, which keeps it alive. It is null until set_restore_function is called,
// so reduce_value depends on that call having happened.
PyObject* restore_function = nullptr;

PyObject* restore(PyObject*, const Args& a) {
  if (!PyBytes_Check(a[0])) {
    PyErr_Format(PyExc_TypeError, "expected bytes, got %.200s", Py_TYPE(a[0])->tp_name);
    throw PyErrSet{};
  }
  const std::string_view data(PyBytes_AS_STRING(a[0]),
                              static_cast<std::size_t>(PyBytes_GET_SIZE(a[0])));
  // Fields are read in the order payload_writer wrote them: the version byte, the class name, then
  // the class's own data, read by its restorer.
  ov::ByteReader r(data, "pickled data");
  const std::uint8_t version = r.u8();
  if (version != kFormatVersion) {
    r.fail(
        fmt::format("format version {} (this module reads version {})", version, kFormatVersion));
  }
  const std::string name = r.text();
  const auto it = restorers().find(name);
  if (it == restorers().end()) r.fail(fmt::format("unknown class '{}'", name));
  // The Ref holds the restorer's new reference, so the object is released if r.finish() throws.
  Ref out(it->second(r));
  r.finish();
  return out.release();
}

}  // namespace

void register_restorer(std::string_view class_name, Restorer restore) {
  // Registering the same class name again replaces its earlier restorer.
  restorers().insert_or_assign(std::string(class_name), restore);
}

ov::ByteWriter payload_writer(std::string_view class_name) {
  ov::ByteWriter w;
  w.u8(kFormatVersion);
  w.text(class_name);
  return w;
}

PyObject* reduce_value(ov::ByteWriter&& payload) {
  const std::string bytes = std::move(payload).finish();
  Ref data(check(PyBytes_FromStringAndSize(bytes.data(), static_cast<Py_ssize_t>(bytes.size()))));
  // Builds (restore_function, (data,)), so unpickling calls _restore(data). The "O" format takes
  // its own references, so the Ref on data still releases ours.
  return check(Py_BuildValue("(O(O))", restore_function, data.get()));
}

PyMethodDef* define_restore() {
  return function_def<&restore>("_restore(data)",
                                "Rebuild an object from its pickled payload (used by pickle).");
}

void set_restore_function(PyObject* function) { restore_function = function; }

}  // namespace ov_bind
