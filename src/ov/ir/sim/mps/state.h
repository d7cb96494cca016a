// Matrix-product states: one dense complex matrix per physical site (2*D_L rows, D_R columns,
// row s*D_L + l and column r holding A[s][l, r]), bond dimensions capped by bond_dim, two-site
// updates split with a column-pivoted Householder QR and a relative-norm rank cut (no SVD), and
// lazy SWAP routing that records where each circuit qubit ended up.
#pragma once

#include <complex>
#include <cstdint>
#include <span>
#include <string>
#include <unordered_map>
#include <vector>

#include "ov/common/eigen.h"
#include "ov/common/memory.h"

namespace ov_ir {

using MpsMatrix = Eigen::Matrix<std::complex<double>, Eigen::Dynamic, Eigen::Dynamic>;
using Matrix4 = std::array<std::complex<double>, 16>;  // row-major, first qubit the high bit

class MPSState {
 public:
  // |0...0> with every bond 1; bond_dim 0 is a ValueError.
  MPSState(std::uint64_t n_qubits, std::uint64_t bond_dim);

  std::uint64_t n_qubits() const { return n_; }
  std::uint64_t bond_dim() const { return bond_dim_; }
  const std::vector<MpsMatrix>& tensors() const { return tensors_; }
  const std::vector<std::uint64_t>& perm() const { return perm_; }
  const std::vector<std::uint64_t>& inverse_perm() const { return inv_; }

  void apply_1q(std::uint64_t site, const std::complex<double>* u);
  // U on physical sites a, b (the operation's order); nothing unless |a - b| = 1.
  void apply_2q(std::uint64_t a, std::uint64_t b, const Matrix4& u);
  // There and back: SWAPs bring the qubits together, U, SWAPs restore the order.
  void apply_2q_routed(std::uint64_t a, std::uint64_t b, const Matrix4& u);
  // SWAP of sites p, p+1, recorded in both permutations.
  void apply_lazy_swap(std::uint64_t p);
  // U on virtual qubits va, vb, moving the farther one next to the other and leaving it there.
  void apply_lazy_routed(std::uint64_t va, std::uint64_t vb, const Matrix4& u);

  void canonicalize_right();
  // 2^n amplitudes, bit j of the index = site j (the permutation is not applied). n >= 60 is
  // the internal failure, a vector past memory a MemoryError, both before any work.
  ov::AlignedBuffer<std::complex<double>> to_statevector() const;
  // <psi|P|psi> by boundary contraction, P indexed by site (bytes 0 I, 1 X, 2 Y, 3 Z, others I),
  // padded with identities; not normalised.
  std::complex<double> pauli_expval(std::span<const std::uint8_t> pauli) const;
  // Counts of `shots` walks left to right (shot s seeded seed + s, one 64-bit draw per site),
  // site 0 the last character. The state should be right-canonical. A zero or non-finite norm is
  // a ValueError.
  std::unordered_map<std::string, std::uint64_t> sample(std::uint64_t shots,
                                                        std::uint64_t seed) const;
  // The plain procedure the sampler replaces, one shot after another down the whole chain; kept
  // as the reference the prefix-sharing sampler is compared with bit for bit.
  std::unordered_map<std::string, std::uint64_t> sample_per_shot(std::uint64_t shots,
                                                                 std::uint64_t seed) const;
  // The same counts with each key rewritten in circuit-qubit order (circuit qubit 0 last),
  // through the lazy-routing permutation.
  std::unordered_map<std::string, std::uint64_t> sample_in_circuit_order(std::uint64_t shots,
                                                                         std::uint64_t seed) const;

 private:
  std::uint64_t n_, bond_dim_;
  std::vector<MpsMatrix> tensors_;
  std::vector<std::uint64_t> perm_, inv_;
};

// The two-site update alone, for tests: A (left site) and B (right site) replaced.
void apply_2q_static(MpsMatrix& left, MpsMatrix& right, std::uint64_t a, std::uint64_t b,
                     const Matrix4& u, std::uint64_t cap);

}  // namespace ov_ir
