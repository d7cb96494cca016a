// Signature parsing and argument binding.
#include "ov/bindings/kit/signature.h"

#include <cstdlib>
#include <deque>
#include <optional>
#include <stdexcept>

namespace ov_bind {
namespace {

// Strips only space characters, not tabs or newlines.
std::string_view trim(std::string_view s) {
  while (!s.empty() && s.front() == ' ') s.remove_prefix(1);
  while (!s.empty() && s.back() == ' ') s.remove_suffix(1);
  return s;
}

// Returns a new reference, and the Signature keeps it for the process. Text without '.', 'e' or
// 'E' must be a whole base-10 integer. For example, "42" becomes an int, "1e-9" becomes a float,
// and "0x10" stops strtoll at 'x', so it throws.
PyObject* parse_default(std::string_view text) {
  if (text == "None") return Py_NewRef(Py_None);
  if (text == "True") return Py_NewRef(Py_True);
  if (text == "False") return Py_NewRef(Py_False);
  // Either quote; single quotes read back unchanged through inspect.signature.
  if (text.size() >= 2 && (text.front() == '"' || text.front() == '\'') &&
      text.back() == text.front()) {
    return check(
        PyUnicode_FromStringAndSize(text.data() + 1, static_cast<Py_ssize_t>(text.size() - 2)));
  }
  std::string s(text);
  char* end = nullptr;
  if (s.find_first_of(".eE") == std::string::npos) {
    long long v = std::strtoll(s.c_str(), &end, 10);
    if (*end == '\0') return check(PyLong_FromLongLong(v));
  } else {
    double v = std::strtod(s.c_str(), &end);
    if (*end == '\0') return check(PyFloat_FromDouble(v));
  }
  throw std::invalid_argument("unsupported default in text signature: " + s);
}

}  // namespace

// For "f($self, a, b=1, *, c=None)", the name is "f", has_self is set, params are a, b and c with
// defaults null, 1 and None, and positional is 2.
Signature parse_signature(std::string_view text) {
  Signature sig;
  sig.text = std::string(text);
  std::optional<std::size_t> keyword_only;
  // rfind takes the last ')' as the end of the parameter list.
  const auto open = text.find('('), close = text.rfind(')');
  if (open == std::string_view::npos || close == std::string_view::npos || close < open) {
    throw std::invalid_argument("malformed text signature: " + sig.text);
  }
  sig.name = std::string(trim(text.substr(0, open)));
  std::string_view inner = text.substr(open + 1, close - open - 1);
  while (!trim(inner).empty()) {
    const auto comma = inner.find(',');
    std::string_view part = trim(inner.substr(0, comma));
    inner = comma == std::string_view::npos ? std::string_view{} : inner.substr(comma + 1);
    if (part == "$self") {
      sig.has_self = true;
      continue;
    }
    if (part == "*") {
      // Records how many parameters came before '*'. Every later parameter can be given only by
      // keyword.
      keyword_only = sig.params.size();
      continue;
    }
    const auto eq = part.find('=');
    sig.params.emplace_back(trim(part.substr(0, eq)));
    sig.defaults.push_back(eq == std::string_view::npos ? nullptr
                                                        : parse_default(trim(part.substr(eq + 1))));
  }
  // Without a '*', every parameter may be passed by position.
  sig.positional = keyword_only.value_or(sig.params.size());
  // The bind_arguments overloads clear and fill kMaxArgs slots, so a longer list could not be
  // bound.
  if (sig.params.size() > static_cast<std::size_t>(kMaxArgs)) {
    throw std::invalid_argument("too many parameters in text signature: " + sig.text);
  }
  return sig;
}

// The "\n--\n\n" line is CPython's separator between a text signature and the docstring. A deque
// never moves its elements on push_back, so every pointer returned earlier stays valid.
const char* make_docstring(std::string_view signature, std::string_view doc) {
  // Docstrings live as long as the type objects that point at them: the whole process.
  static std::deque<std::string> store;
  std::string text(signature);
  text += "\n--\n\n";
  text += doc;
  store.push_back(std::move(text));
  return store.back().c_str();
}

// Slots hold borrowed references: arguments come from the caller, defaults from sig. The error
// reports the missing parameter's 1-based position.
static void fill_defaults(const Signature& sig, PyObject** slots) {
  for (std::size_t i = 0; i < sig.params.size(); ++i) {
    if (slots[i] != nullptr) continue;
    if (sig.defaults[i] == nullptr) {
      PyErr_Format(PyExc_TypeError, "%s() missing required argument '%s' (pos %zu)",
                   sig.name.c_str(), sig.params[i].c_str(), i + 1);
      throw PyErrSet{};
    }
    slots[i] = sig.defaults[i];
  }
}

// With positional 2 out of 3 parameters and 3 given, the message is "f() takes at most 2
// positional arguments (3 given)".
static void check_positional(const Signature& sig, Py_ssize_t nargs) {
  const auto n = static_cast<Py_ssize_t>(sig.positional);
  if (nargs > n) {
    const bool all = sig.positional == sig.params.size();
    PyErr_Format(PyExc_TypeError, "%s() takes at most %zd %sargument%s (%zd given)",
                 sig.name.c_str(), n, all ? "" : "positional ", n == 1 ? "" : "s", nargs);
    throw PyErrSet{};
  }
}

// Matches by a linear search over the parameter names. A slot that is already filled means the
// same parameter came by position and by name.
static void place_keyword(const Signature& sig, PyObject* key, PyObject* value, PyObject** slots) {
  const char* name = PyUnicode_AsUTF8(key);
  if (name == nullptr) throw PyErrSet{};
  for (std::size_t i = 0; i < sig.params.size(); ++i) {
    if (sig.params[i] != name) continue;
    if (slots[i] != nullptr) {
      PyErr_Format(PyExc_TypeError, "argument for %s() given by name ('%s') and position (%zu)",
                   sig.name.c_str(), name, i + 1);
      throw PyErrSet{};
    }
    slots[i] = value;
    return;
  }
  PyErr_Format(PyExc_TypeError, "%s() got an unexpected keyword argument '%s'", sig.name.c_str(),
               name);
  throw PyErrSet{};
}

void bind_arguments(const Signature& sig, PyObject* const* args, Py_ssize_t nargs,
                    PyObject* kwnames, PyObject** slots) {
  // Runs before any slot is written, so nargs never exceeds positional, which never exceeds
  // kMaxArgs, and the copy below stays in bounds.
  check_positional(sig, nargs);
  for (int i = 0; i < kMaxArgs; ++i) slots[i] = nullptr;
  for (Py_ssize_t i = 0; i < nargs; ++i) slots[i] = args[i];
  if (kwnames != nullptr) {
    const Py_ssize_t nkw = PyTuple_GET_SIZE(kwnames);
    for (Py_ssize_t k = 0; k < nkw; ++k) {
      // In the vectorcall layout, keyword values follow the positional ones in args, in the order
      // given by kwnames.
      place_keyword(sig, PyTuple_GET_ITEM(kwnames, k), args[nargs + k], slots);
    }
  }
  fill_defaults(sig, slots);
}

// The tuple-and-dict calling form. Keywords are placed in the dict's iteration order, then the
// same defaults are filled in.
void bind_arguments(const Signature& sig, PyObject* args, PyObject* kwargs, PyObject** slots) {
  const Py_ssize_t nargs = PyTuple_GET_SIZE(args);
  check_positional(sig, nargs);
  for (int i = 0; i < kMaxArgs; ++i) slots[i] = nullptr;
  for (Py_ssize_t i = 0; i < nargs; ++i) slots[i] = PyTuple_GET_ITEM(args, i);
  if (kwargs != nullptr) {
    PyObject *key, *value;
    Py_ssize_t pos = 0;
    while (PyDict_Next(kwargs, &pos, &key, &value)) place_keyword(sig, key, value, slots);
  }
  fill_defaults(sig, slots);
}

}  // namespace ov_bind
