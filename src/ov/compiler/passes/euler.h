// What the passes that rebuild the circuit from a flat list share: a 2×2 unitary written as one
// U gate, and the rebuild itself.
#pragma once

#include <array>
#include <optional>
#include <vector>

#include "ov/ir/circuit/dag.h"
#include "ov/ir/circuit/matrix2.h"

namespace ov_compiler {

using ov_ir::Matrix2;

// The angles (θ, φ, λ) of the U gate equal to m up to a global phase; nullopt when m is the
// identity up to a global phase within `tol` (then nothing needs emitting).
std::optional<std::array<double, 3>> u3_angles(const Matrix2& m, double tol);

// Appends U(θ, φ, λ) for m on q to out, or nothing when m is the identity within `tol`.
void emit_u3(const Matrix2& m, std::uint64_t q, std::vector<ov_ir::QuantumOp>& out,
             double tol = 1e-8);

// The matrix of a one-qubit operation, when it has one that fits a single qubit (a fixed
// one-qubit kind on one qubit, or a 2×2 Unitary); nullopt for everything else.
std::optional<Matrix2> one_qubit_matrix(const ov_ir::QuantumOp& op);

// Whether every parameter of the operation has a value (no free variable left).
bool has_values(const ov_ir::QuantumOp& op);

// A DAG with old's qubit and classical-bit counts holding `ops` in order, each operation whole
// (classical bits and parameters as they were); old's metadata when `keep_metadata`.
ov_ir::QuantumDAG rebuild(const ov_ir::QuantumDAG& old, std::vector<ov_ir::QuantumOp> ops,
                          bool keep_metadata);

}  // namespace ov_compiler
