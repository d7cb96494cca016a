// One definition function per Python class or module function, each in its own file.
#pragma once

#include "ov/bindings/kit/module.h"
#include "ov/bindings/kit/pickle.h"

namespace ov_bind {

// Each class definition returns its ready PyTypeObject, which the module then registers.
PyTypeObject* define_quantum_dag();
PyTypeObject* define_gate_sequence();
PyTypeObject* define_mps_state();
PyTypeObject* define_state();
PyTypeObject* define_stabilizer_tableau();
PyTypeObject* define_compiler();
PyTypeObject* define_coupling_map();
PyTypeObject* define_router();
PyTypeObject* define_pulse_schedule();
PyTypeObject* define_qec_code();
PyTypeObject* define_mwpm_decoder();
PyTypeObject* define_union_find_decoder();
PyTypeObject* define_matching_graph();
PyTypeObject* define_graph_decoder();
PyTypeObject* define_bposd_decoder();
// The entries from here on are module functions: they return a PyMethodDef instead of a type.
PyMethodDef* define_pauli_twirl();
PyMethodDef* define_pauli_twirl_circuit();
PyMethodDef* define_gpu_available();
PyMethodDef* define_gpu_diagnose();
PyMethodDef* define_hamiltonian_expval();

}  // namespace ov_bind
