// The stabilizer tableau (the 2004 method of Aaronson and Gottesman): n destabilizer and n
// stabilizer generators of an n-qubit Clifford state, bit-packed in 64-bit words, updated in
// O(n) per gate; measurement sampling and Pauli expectation values.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

namespace ov_ir {

inline constexpr std::uint64_t kMaxTableauQubits = 1024;

// Where qubit 0 goes in a sampled bit string: first (the tableau's own order) or last (the
// order of the statevector and every state handle).
enum class KeyOrder { QubitZeroFirst, QubitZeroLast };

class StabilizerTableau {
 public:
  // The all-zero state; more than kMaxTableauQubits is the internal failure
  // "Tableau supports n ≤ 1024".
  explicit StabilizerTableau(std::uint64_t n);

  std::uint64_t n() const { return n_; }
  std::uint64_t words() const { return w_; }

  // Primitive updates over all 2n rows.
  void h(std::uint64_t a);
  void s(std::uint64_t a);
  void x_gate(std::uint64_t a);
  void y_gate(std::uint64_t a);
  void z_gate(std::uint64_t a);
  void cnot(std::uint64_t a, std::uint64_t b);
  void cy(std::uint64_t a, std::uint64_t b);
  void swap(std::uint64_t a, std::uint64_t b);

  // A Clifford gate by its upper-case name. Every check runs before any change: ValueError
  // "Unsupported gate: {}" for an unknown name, ValueError for a qubit at or past n or a
  // two-qubit gate naming one qubit twice, the internal failure for a qubit list too short.
  void apply_gate(std::string_view name, std::span<const std::uint64_t> qubits);
  static StabilizerTableau from_gate_list(
      std::uint64_t n,
      const std::vector<std::pair<std::string, std::vector<std::uint64_t>>>& gates);

  // Counts of `shots` measurements of every qubit. Shot s draws from the generator seeded with
  // base + s; without a seed the base comes from the thread's entropy-keyed generator. Memory
  // follows the number of distinct outcomes, not shots. The tableau is not changed.
  std::unordered_map<std::string, std::uint64_t> sample(
      std::uint64_t shots, std::optional<std::uint64_t> seed,
      KeyOrder order = KeyOrder::QubitZeroFirst) const;
  // The plain procedure the sampler replaces: a clone per shot, measured qubit by qubit. Kept as
  // the reference the fast sampler is compared with.
  std::unordered_map<std::string, std::uint64_t> sample_by_cloning(
      std::uint64_t shots, std::uint64_t base, KeyOrder order = KeyOrder::QubitZeroFirst) const;

  // <psi|P|psi> for P given by the low bits of px and pz (X odd px, Z odd pz, Y both): 1, -1 or
  // 0. Lengths other than n are the internal failure.
  double pauli_expval(std::span<const std::uint8_t> px, std::span<const std::uint8_t> pz) const;

  // Row-major bits: x and z of 2n*n bytes (entry i*n + j is bit j of row i), r of 2n.
  struct Raw {
    std::vector<std::uint8_t> x, z, r;
  };
  Raw to_raw() const;

  bool operator==(const StabilizerTableau&) const = default;

 private:
  std::uint64_t* xrow(std::uint64_t i) { return x_.data() + i * w_; }
  std::uint64_t* zrow(std::uint64_t i) { return z_.data() + i * w_; }
  const std::uint64_t* xrow(std::uint64_t i) const { return x_.data() + i * w_; }
  const std::uint64_t* zrow(std::uint64_t i) const { return z_.data() + i * w_; }
  // Multiplies row k into row h (the rowsum of the 2004 paper); returns the sign bit it adds
  // besides r[k] (1 when the phase sum is 2 or 3 modulo 4).
  void rowsum(std::uint64_t h, std::uint64_t k);
  // Measures qubit a on this tableau (changed); `draw` gives the random bit when needed.
  template <typename Draw>
  bool measure(std::uint64_t a, Draw&& draw);

  std::uint64_t n_, w_;
  std::vector<std::uint64_t> x_, z_;
  std::vector<std::uint8_t> r_;

  friend class AffineMeasurement;
};

// The phase contribution (0..3, exponent of i) of multiplying row (x1, z1) into (x2, z2) over
// `words` words, the spare bits past `n` ignored.
unsigned rowsum_phase(const std::uint64_t* x1, const std::uint64_t* z1, const std::uint64_t* x2,
                      const std::uint64_t* z2, std::uint64_t words, std::uint64_t n);

}  // namespace ov_ir
