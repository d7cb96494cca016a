// Text signatures: one string per method gives the Python-visible signature, the parameter
// names, the defaults and the head of the docstring.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "ov/bindings/kit/python.h"

namespace ov_bind {

inline constexpr int kMaxArgs = 8;

struct Signature {
  std::string name;                 // function name ("add_gate"); for constructors the class
  std::string text;                 // the signature exactly as declared
  std::vector<std::string> params;  // parameter names, $self excluded
  std::vector<PyObject*> defaults;  // one per parameter; NULL where required (owned, immortal)
  std::size_t positional = 0;       // parameters before a bare `*`: the rest are keyword-only
  bool has_self = false;
};

// Parses "name($self, a, b=1, c=None, *, d=\"x\")". Defaults may be None, True, False,
// integers, floats or double-quoted strings; parameters after a bare `*` are keyword-only.
Signature parse_signature(std::string_view text);

// Docstring "<signature>\n--\n\n<doc>" as CPython expects for __text_signature__.
const char* make_docstring(std::string_view signature, std::string_view doc);

// Matches vectorcall arguments to the signature's parameters; fills `slots` (borrowed
// references, defaults included) or throws PyErrSet with the interpreter's usual TypeErrors.
void bind_arguments(const Signature& sig, PyObject* const* args, Py_ssize_t nargs,
                    PyObject* kwnames, PyObject** slots);

// The same from a tuple and a dict (constructors).
void bind_arguments(const Signature& sig, PyObject* args, PyObject* kwargs, PyObject** slots);

// The converted arguments of one call.
class Args {
 public:
  explicit Args(PyObject* const* slots) : slots_(slots) {}
  PyObject* operator[](int i) const { return slots_[i]; }

 private:
  PyObject* const* slots_;
};

}  // namespace ov_bind
