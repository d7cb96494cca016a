// Matrix-product states: one dense complex matrix per physical site (2*D_L rows, D_R columns,
// row s*D_L + l and column r holding A[s][l, r]), bond dimensions capped by bond_dim, two-site
// updates split either by a column-pivoted Householder QR with a relative-norm rank cut or by
// the singular values of the block, and lazy SWAP routing that records where each circuit qubit
// ended up.
#pragma once

#include <complex>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "ov/common/eigen.h"
#include "ov/common/memory.h"

namespace ov_ir {

using MpsMatrix = Eigen::Matrix<std::complex<double>, Eigen::Dynamic, Eigen::Dynamic>;
using Matrix4 = std::array<std::complex<double>, 16>;  // row-major, first qubit the high bit

// How a two-site update cuts its bond down to the cap.
//  QR: the rows of a column-pivoted R, trailing rows dropped whatever their weight; cheap, and
//      the state is not renormalised.
//  SVD: the largest singular values of the block, with the norm kept at one site (the centre)
//      so that every cut sees orthonormal surroundings: each cut is then the best one of its
//      bond, and the kept values are rescaled so the state keeps its norm.
enum class Truncation { QR, SVD };

// "qr" or "svd"; anything else is a ValueError.
Truncation truncation_from_name(std::string_view name);

class MPSState {
 public:
  // |0...0> with every bond 1; bond_dim 0 is a ValueError.
  MPSState(std::uint64_t n_qubits, std::uint64_t bond_dim, Truncation truncation = Truncation::QR);

  std::uint64_t n_qubits() const { return n_; }
  std::uint64_t bond_dim() const { return bond_dim_; }
  Truncation truncation() const { return truncation_; }
  // The weight the cuts discarded, each cut's share of the block it split, summed bond by bond.
  // For one cut of a normalised state it is 1 - fidelity with the uncut state.
  double truncation_error() const;
  // SVD mode: the site that carries the norm (sites left of it are left-orthonormal, sites
  // right of it right-orthonormal).
  std::uint64_t centre() const { return centre_; }
  const std::vector<MpsMatrix>& tensors() const { return tensors_; }
  const std::vector<std::uint64_t>& perm() const { return perm_; }
  const std::vector<std::uint64_t>& inverse_perm() const { return inv_; }

  // In SVD mode a matrix that is not unitary first brings the centre to the site, since it
  // would spoil the orthonormality of any other site.
  void apply_1q(std::uint64_t site, const std::complex<double>* u);
  // U on physical sites a, b (the operation's order); nothing unless |a - b| = 1. Updates on
  // disjoint pairs may run at the same time in QR mode, never in SVD mode (the centre moves).
  void apply_2q(std::uint64_t a, std::uint64_t b, const Matrix4& u);
  // There and back: SWAPs bring the qubits together, U, SWAPs restore the order.
  void apply_2q_routed(std::uint64_t a, std::uint64_t b, const Matrix4& u);
  // SWAP of sites p, p+1, recorded in both permutations.
  void apply_lazy_swap(std::uint64_t p);
  // U on virtual qubits va, vb, moving the farther one next to the other and leaving it there.
  void apply_lazy_routed(std::uint64_t va, std::uint64_t vb, const Matrix4& u);

  // Right-to-left QR sweep: every site but 0 right-orthonormal, the norm on site 0, bonds cut to
  // bond_dim without a tolerance.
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
  void move_centre(std::uint64_t site);
  // One QR step of the centre: site i becomes left- (right-) orthonormal and its remainder moves
  // into site i+1 (i-1); the bond keeps at most `cap` columns.
  void shift_right(std::uint64_t i);
  void shift_left(std::uint64_t i, std::uint64_t cap);

  std::uint64_t n_, bond_dim_;
  Truncation truncation_;
  std::vector<MpsMatrix> tensors_;
  std::vector<std::uint64_t> perm_, inv_;
  std::vector<double> cut_weight_;  // per bond (its left site): updates of one layer touch
                                    // different bonds, so they can add without a race
  std::uint64_t centre_ = 0;
  bool rightward_ = true;  // the way the centre last moved; an SVD cut keeps it going
};

// The two-site QR update alone, for tests: A (left site) and B (right site) replaced. Returns
// the share of the block's weight the cut discarded.
double apply_2q_static(MpsMatrix& left, MpsMatrix& right, std::uint64_t a, std::uint64_t b,
                       const Matrix4& u, std::uint64_t cap);

}  // namespace ov_ir
