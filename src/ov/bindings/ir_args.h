// Argument helpers shared by the circuit classes.
#pragma once

#include <string>
#include <vector>

#include "ov/bindings/kit/classes.h"
#include "ov/ir/circuit/dag.h"
#include "ov/ir/circuit/gate_sequence.h"

namespace ov_bind {

using Qubits = std::vector<std::uint64_t>;

// Checks an opaque unitary in the documented order (shape: ValueError, then contiguity:
// TypeError) and copies it element by element.
ov_ir::GateMatrix read_unitary(const MatrixView& view);

// A flat list of complex numbers written as real floats, each as its real then its imaginary
// part. A complex array or complex items would pass float() with their imaginary parts dropped,
// so they are a TypeError that names `what` and the expected form; real float arrays and lists
// convert as lists of floats do.
std::vector<double> read_re_im_floats(PyObject* o, const std::string& what);

// Unicode case mapping of a gate name; ASCII names never reach the interpreter.
std::string lower_name(PyObject* name);
std::string upper_name(PyObject* name);

// The module's objects for circuits returned from core calls.
PyObject* wrap_dag(ov_ir::QuantumDAG&& dag);
PyObject* wrap_sequence(ov_ir::GateSequence&& seq);

// (name, qubits, params) tuples.
PyObject* records_to_py(const std::vector<ov_ir::GateRecord>& records);

}  // namespace ov_bind
