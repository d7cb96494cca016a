// QuantumDAG methods for text formats.
#include "ov/bindings/quantum_dag.h"
#include "ov/ir/io/json.h"
#include "ov/ir/io/qasm2_reader.h"
#include "ov/ir/io/qasm3_writer.h"

namespace ov_bind {
namespace {

using W = DagWrapper;

// The text argument of a parser, with the interpreter's own wording for a wrong type, which
// names the parameter.
std::string text_arg(PyObject* o, const char* function, const char* parameter) {
  // The type is checked before conversion so that the message matches the interpreter's own
  // wording. For example, from_json(b"{}") gives "from_json() argument 'json' must be str, not
  // bytes"; %.200s caps the type name at 200 characters.
  if (!PyUnicode_Check(o)) {
    PyErr_Format(PyExc_TypeError, "%s() argument '%s' must be str, not %.200s", function, parameter,
                 Py_TYPE(o)->tp_name);
    throw PyErrSet{};
  }
  return from_py<std::string>(o);
}

PyObject* to_qasm3(PyObject* self, const Args&) { return to_py(ov_ir::to_qasm3(W::get(self))); }

PyObject* from_qasm2(PyObject*, const Args& a) {
  const auto text = text_arg(a[0], "from_qasm2", "qasm_str");
  // Syntax errors come from the parser itself, and a parsed circuit is wrapped as a new
  // QuantumDAG.
  return wrap_dag(ov_ir::from_qasm2(text));
}

PyObject* to_json(PyObject* self, const Args&) { return to_py(ov_ir::to_json(W::get(self))); }

PyObject* from_json(PyObject*, const Args& a) {
  const auto text = text_arg(a[0], "from_json", "json");
  return wrap_dag(ov_ir::from_json(text));
}

}  // namespace

void add_dag_io_methods(ClassBuilder& b) {
  b.method<&to_qasm3>("to_qasm3($self)", "Export to OpenQASM 3.0 string.");
  b.static_method<&from_qasm2>(
      "from_qasm2(qasm_str)",
      "Parse an OpenQASM 2.0 string into a QuantumDAG.\n\n"
      "A fast native parser: it reads the text line by line in C++, with no regular "
      "expressions and no Python-level work.");
  b.method<&to_json>("to_json($self)", "Serialize to JSON.");
  b.static_method<&from_json>("from_json(json)", "Deserialize from JSON.");
}

}  // namespace ov_bind
