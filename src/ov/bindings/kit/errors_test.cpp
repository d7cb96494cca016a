// The MethodError cell: filled once per process from the Python package when it can be
// imported, RuntimeError otherwise, and never retried. Each case runs in a child process.
#include "ov/bindings/kit/errors.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "ov/common/errors.h"

// The embedded interpreter is never finalised (each case exits its child process at once), so
// what it holds at exit is not a leak of ours.
extern "C" __attribute__((visibility("default"), used)) const char* __lsan_default_suppressions() {
  return "leak:libpython\nleak:_PyObject_Malloc\n";
}

namespace {

namespace fs = std::filesystem;

// Writes a stand-in for the package's exception module under a fresh directory.
fs::path write_stand_in(const std::string& body) {
  char templ[] = "/tmp/ov_kit_test_XXXXXX";
  const fs::path root = mkdtemp(templ);
  fs::create_directories(root / "orvanta" / "utils");
  std::ofstream(root / "orvanta" / "__init__.py");
  std::ofstream(root / "orvanta" / "utils" / "__init__.py");
  std::ofstream(root / "orvanta" / "utils" / "exceptions.py") << body;
  return root;
}

void add_to_path(const fs::path& dir) {
  const std::string code = "import sys, importlib; sys.path.insert(0, '" + dir.string() +
                           "'); importlib.invalidate_caches()";
  PyRun_SimpleString(code.c_str());
}

// Raises ov::MethodError through the translator; returns "<type qualname>: <message>".
std::string raise_method_error() {
  try {
    throw ov::MethodError("State method not supported");
  } catch (...) {
    ov_bind::translate_current_exception();
  }
  PyObject *type, *value, *tb;
  PyErr_Fetch(&type, &value, &tb);
  PyErr_NormalizeException(&type, &value, &tb);
  PyObject* name = PyObject_GetAttrString(type, "__qualname__");
  PyObject* text = PyObject_Str(value);
  std::string out = std::string(PyUnicode_AsUTF8(name)) + ": " + PyUnicode_AsUTF8(text);
  Py_XDECREF(name);
  Py_XDECREF(text);
  Py_XDECREF(type);
  Py_XDECREF(value);
  Py_XDECREF(tb);
  return out;
}

[[noreturn]] void finish(bool ok, const std::string& detail) {
  if (!ok) std::fprintf(stderr, "unexpected: %s\n", detail.c_str());
  std::exit(ok ? 0 : 1);
}

TEST(MethodErrorCell, UsesThePackageTypeWhenImportable) {
  EXPECT_EXIT(
      {
        Py_Initialize();
        add_to_path(write_stand_in("class MethodError(Exception):\n    pass\n"));
        const std::string first = raise_method_error();
        const std::string second = raise_method_error();
        finish(first == "MethodError: State method not supported" && second == first, first);
      },
      testing::ExitedWithCode(0), "");
}

TEST(MethodErrorCell, FallsBackToRuntimeErrorForTheLifeOfTheProcess) {
  EXPECT_EXIT(
      {
        Py_Initialize();
        const std::string before = raise_method_error();
        // The package appearing later does not change the cached type.
        add_to_path(write_stand_in("class MethodError(Exception):\n    pass\n"));
        const std::string after = raise_method_error();
        finish(before == "RuntimeError: State method not supported" && after == before,
               before + " / " + after);
      },
      testing::ExitedWithCode(0), "");
}

TEST(MethodErrorCell, MissingAttributeAlsoFallsBack) {
  EXPECT_EXIT(
      {
        Py_Initialize();
        add_to_path(write_stand_in("OtherError = ValueError\n"));
        const std::string got = raise_method_error();
        finish(got == "RuntimeError: State method not supported", got);
      },
      testing::ExitedWithCode(0), "");
}

TEST(MethodErrorCell, AFailingConstructorRaisesItsOwnException) {
  EXPECT_EXIT(
      {
        Py_Initialize();
        add_to_path(
            write_stand_in("class MethodError(Exception):\n"
                           "    def __init__(self, message):\n"
                           "        raise KeyError('refused: ' + message)\n"));
        const std::string got = raise_method_error();
        finish(got == "KeyError: 'refused: State method not supported'", got);
      },
      testing::ExitedWithCode(0), "");
}

TEST(InternalFailure, DerivesFromBaseExceptionOnly) {
  EXPECT_EXIT(
      {
        Py_Initialize();
        ov_bind::create_internal_failure_type();
        PyObject* type = ov_bind::internal_failure_type();
        const bool ok = PyObject_IsSubclass(type, PyExc_BaseException) == 1 &&
                        PyObject_IsSubclass(type, PyExc_Exception) == 0;
        finish(ok, "subclass check");
      },
      testing::ExitedWithCode(0), "");
}

}  // namespace
