// Two-qubit KAK synthesis: runs of gates on one pair of qubits with two or more two-qubit gates
// become local U gates around the fewest CNOTs their interaction needs.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <vector>

#include "ov/compiler/pass.h"
#include "ov/compiler/passes/euler.h"

namespace ov_compiler {

using Mat4 = std::array<ov_ir::cdouble, 16>;  // row-major, first qubit the more significant bit

// A ⊗ B, with A on the more significant qubit.
Mat4 kron_2x2(const Matrix2& a, const Matrix2& b);

// u = e^{iγ}·(k2a ⊗ k2b)·exp(i(x·XX + y·YY + z·ZZ))·(k1a ⊗ k1b), the coordinates as found
// (not reduced to the Weyl chamber).
struct KakDecomposition {
  Matrix2 k1a, k1b, k2a, k2b;
  std::array<double, 3> coordinates;
};
KakDecomposition kak_decompose(const Mat4& u);

// How three CNOTs carry a general interaction. `Alternating` is the pass's circuit (the middle
// CNOT reversed, Ry rotations between). `Aligned` points all three from a to b with only SX and
// Rz between them, which a backend with SX and Rz writes in one or two gates per wire where
// an Ry takes four: shallower, used by level 3.
enum class ThreeCnotForm { Alternating, Aligned };

// The gates for u on qubits (a, b): U gates, the fewest CNOTs and one-qubit rotations; empty when
// u is the identity up to a global phase.
std::vector<ov_ir::QuantumOp> synthesize_two_qubit(const Mat4& u, std::uint64_t a, std::uint64_t b,
                                                   ThreeCnotForm form = ThreeCnotForm::Alternating);

// The same, checked against u: nullopt in the case (never seen) that the sequence misses it.
std::optional<std::vector<ov_ir::QuantumOp>> synthesize_two_qubit_checked(
    const Mat4& u, std::uint64_t a, std::uint64_t b,
    ThreeCnotForm form = ThreeCnotForm::Alternating);

// The fewest CNOTs any circuit for u needs (0 to 3), read from the invariants of
// γ = U·(Y⊗Y)·Uᵀ·(Y⊗Y) for U = u scaled into SU(4): no eigensolve, so cheap enough to ask of
// every block before deciding to resynthesise it.
int cnot_cost(const Mat4& u);

// How many runs the pass has left as they were because the synthesised sequence did not
// reproduce them (a guard that should never fire).
std::uint64_t kak_fallback_count();

class KakSynthesisPass final : public Pass {
 public:
  std::string name() const override { return "KakSynthesis"; }
  PassResult run(ov_ir::QuantumDAG& dag) override;
};

}  // namespace ov_compiler
