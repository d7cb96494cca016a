// The extension module _ov_core: registers the classes and functions in their fixed order.
#include <mutex>

#include "ov/bindings/registry.h"

namespace {

// An m_size of -1 declares that the module keeps its state in process globals, which is why the
// init function below refuses sub-interpreters.
PyModuleDef module_def = {PyModuleDef_HEAD_INIT,
                          "_ov_core",
                          "The Python module exposed to Python.",
                          -1,
                          nullptr,
                          nullptr,
                          nullptr,
                          nullptr,
                          nullptr};

// Holds one strong reference for the life of the process, so that any later PyInit call hands back
// this same module.
PyObject* cached_module = nullptr;

// The Ref owns the module until the final release(), so an exception from any registration step
// drops the half-built module. The classes and functions are added in the fixed order listed.
PyObject* build_module() {
  ov_bind::Ref module(ov_bind::check(PyModule_Create(&module_def)));
  ov_bind::ModuleBuilder m(module.get());
  ov_bind::create_internal_failure_type();  // now, so that no later call can fail to make it
  // Installed before any class is defined, so every later native loop has the interrupt hook
  // available.
  ov::set_interrupt_check(&ov_bind::check_signals);
  m.add_class(ov_bind::define_quantum_dag());
  m.add_class(ov_bind::define_gate_sequence());
  m.add_class(ov_bind::define_mps_state());
  m.add_class(ov_bind::define_state());
  m.add_class(ov_bind::define_stabilizer_tableau());
  m.add_function(ov_bind::define_pauli_twirl());
  m.add_function(ov_bind::define_pauli_twirl_circuit());
  m.add_class(ov_bind::define_compiler());
  m.add_class(ov_bind::define_coupling_map());
  m.add_class(ov_bind::define_router());
  m.add_class(ov_bind::define_pulse_schedule());
  m.add_class(ov_bind::define_qec_code());
  m.add_class(ov_bind::define_mwpm_decoder());
  m.add_class(ov_bind::define_union_find_decoder());
  m.add_class(ov_bind::define_matching_graph());
  m.add_class(ov_bind::define_graph_decoder());
  m.add_class(ov_bind::define_bposd_decoder());
  m.add_function(ov_bind::define_gpu_available());
  m.add_function(ov_bind::define_gpu_diagnose());
  m.add_function(ov_bind::define_hamiltonian_expval());
  m.add_attribute("__version__", PyUnicode_FromString(OV_VERSION));
  // The restore function is added privately and also handed to set_restore_function for use
  // elsewhere in the bindings.
  ov_bind::set_restore_function(m.add_private_function(ov_bind::define_restore()));
  return module.release();
}

}  // namespace

PyMODINIT_FUNC PyInit__ov_core() {
  // Single-phase init: one module object per process, never in a sub-interpreter.
  if (PyInterpreterState_Get() != PyInterpreterState_Main()) {
    PyErr_SetString(PyExc_ImportError, "_ov_core cannot be loaded in a sub-interpreter");
    return nullptr;
  }
  // A repeated import, for example after the module was removed from sys.modules, returns a new
  // reference to the cached object instead of building a second one.
  if (cached_module != nullptr) return Py_NewRef(cached_module);
  PyObject* module = ov_bind::guard([] { return build_module(); });
  // The module is cached only when it was built successfully, so a failed import can be retried
  // from scratch.
  if (module != nullptr) cached_module = Py_NewRef(module);
  return module;
}
