// The four state handles and simulate_to_state.
#include "ov/ir/sim/state/handles.h"

#include <fmt/format.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <limits>

#include "ov/common/eigen.h"
#include "ov/common/errors.h"
#include "ov/common/interrupt.h"
#include "ov/common/parallel.h"
#include "ov/ir/sim/adjoint/gradient.h"
#include "ov/ir/sim/density/engine.h"
#include "ov/ir/sim/mps/evolve.h"
#include "ov/ir/sim/sampling.h"
#include "ov/ir/sim/stabilizer/tableau.h"
#include "ov/ir/sim/state/gram.h"
#include "ov/ir/sim/statevector/engine.h"
#include "ov/ir/sim/statevector/measure.h"

namespace ov_ir {
namespace {

using u64 = std::uint64_t;
using Dense = Eigen::Matrix<cdouble, Eigen::Dynamic, Eigen::Dynamic>;

// keep[j] becomes bit j of a reduced index; the other qubits, ascending, are traced out.
// Repeated or out-of-range entries are refused before anything is allocated.
struct Reduction {
  // keep is stored in the caller's order, so keep[j] fixes which qubit bit j of a reduced index
  // lands on; traced is filled by reduction() in ascending order and plays the same role for a
  // traced index.
  std::vector<u64> keep, traced;
  // Scatters bit j of reduced onto qubit keep[j] and bit s of traced_index onto qubit traced[s].
  // For example, with keep {2, 0}, reduced 1 sets qubit 2 and reduced 2 sets qubit 0, so place(3,
  // 0) is 0b101.
  u64 place(u64 reduced, u64 traced_index) const {
    u64 i = 0;
    for (std::size_t j = 0; j < keep.size(); ++j) i |= ((reduced >> j) & 1) << keep[j];
    for (std::size_t s = 0; s < traced.size(); ++s) i |= ((traced_index >> s) & 1) << traced[s];
    return i;
  }
  // place(w, 0) for every reduced index w, each from a smaller one by one OR.
  std::vector<u64> kept_offsets() const {
    // There are 2^k entries for k kept qubits; with nothing kept there is a single entry, 0.
    std::vector<u64> kept(u64{1} << keep.size(), 0);
    // w & (w - 1) clears the lowest set bit of w, and countr_zero(w) names that bit. So for w = 6
    // the entry is kept[4] OR the bit of keep[1], and every entry needs only one OR on an entry
    // already filled.
    for (u64 w = 1; w < kept.size(); ++w)
      kept[w] = kept[w & (w - 1)] | u64{1} << keep[static_cast<unsigned>(std::countr_zero(w))];
    return kept;
  }
};

// Validates keep against n before any buffer is allocated: an index at or past n, or one listed
// twice, throws ValueError. An empty keep is accepted and traces out every qubit.
Reduction reduction(const std::vector<u64>& keep, u64 n) {
  std::vector<bool> seen(n, false);
  for (u64 q : keep) {
    if (q >= n) {
      throw ov::ValueError(
          fmt::format("partial_trace: qubit {} is outside the state's {} qubits", q, n));
    }
    if (seen[q]) throw ov::ValueError(fmt::format("partial_trace: qubit {} is listed twice", q));
    seen[q] = true;
  }
  // Because q ascends, traced lists the unkept qubits in increasing order, which place() and
  // kept_offsets() rely on.
  Reduction r{keep, {}};
  for (u64 q = 0; q < n; ++q) {
    if (!seen[q]) r.traced.push_back(q);
  }
  return r;
}

// rho_red = M M^dagger for the 2^k x 2^t matrix M(w, f) = psi[idx(w, f)] (gram.h).
ov::AlignedBuffer<cdouble> reduce_vector(const ov::AlignedBuffer<cdouble>& psi,
                                         const Reduction& r) {
  // The traced-qubit mask is the `traced` argument that gram_of_amplitudes enumerates. The kept
  // offsets give the rows of M.
  u64 mask = 0;
  for (u64 q : r.traced) mask |= u64{1} << q;
  const std::vector<u64> kept = r.kept_offsets();
  return gram_of_amplitudes({psi.data(), psi.size()}, kept, mask);
}

// Declared ahead so that StatevectorState::partial_trace can build a DensityState before that
// class is defined.
class DensityState;
std::unique_ptr<QuantumStateImpl> make_density(ov::AlignedBuffer<cdouble> rho, u64 n,
                                               std::string device);

// Holds the 2^n amplitudes of a pure state. Partial traces leave this type and return a
// DensityState.
class StatevectorState final : public QuantumStateImpl {
 public:
  StatevectorState(ov::AlignedBuffer<cdouble> amps, u64 n, std::string device)
      : QuantumStateImpl(std::move(device)), amps_(std::move(amps)), n_(n) {}

  double expectation(const std::vector<PauliTerm>& terms) const override {
    require_paulis_within(terms, n_);
    return hamiltonian_expval({amps_.data(), amps_.size()}, terms);
  }
  StateCounts sample(u64 shots, u64 seed) const override {
    return sample_counts({amps_.data(), amps_.size()}, static_cast<unsigned>(n_), shots, seed);
  }
  std::vector<double> grad(const std::vector<PauliTerm>& terms, const QuantumDAG& dag,
                           const ParamValues& values) const override {
    // The gradient is computed from the DAG and the parameter values. The stored amplitudes are
    // not read.
    return adjoint_grad(dag, terms, values).gradients;
  }
  // A pure state's von Neumann entropy is 0 and its purity is 1, so both are returned without
  // computing anything.
  double entropy() const override { return 0.0; }
  double purity() const override { return 1.0; }
  // |<other|this>|^2. It throws MethodError unless other is also a StatevectorState with the same
  // qubit count.
  double fidelity(const QuantumStateImpl& other) const override {
    const auto* o = dynamic_cast<const StatevectorState*>(&other);
    if (o == nullptr) throw ov::MethodError("fidelity() requires both states to be the same type");
    if (o->n_ != n_) throw ov::MethodError("fidelity() requires same number of qubits");
    // re and im accumulate conj(a) * b term by term, written out by hand, and their squared
    // modulus is the fidelity.
    double re = 0.0, im = 0.0;
    for (u64 i = 0; i < amps_.size(); ++i) {
      const cdouble a = o->amps_[i], b = amps_[i];  // conj(phi_i) psi_i
      re += a.real() * b.real() + a.imag() * b.imag();
      im += a.real() * b.imag() - a.imag() * b.real();
    }
    return re * re + im * im;
  }
  std::vector<double> qfim(const QuantumDAG& dag, const ParamValues& values) const override {
    return quantum_fisher_information(dag, values);
  }
  ov::AlignedBuffer<cdouble> to_vec() const override {
    ov::AlignedBuffer<cdouble> out(amps_.size(), "A copy of the amplitudes");
    std::copy(amps_.data(), amps_.data() + amps_.size(), out.data());
    return out;
  }
  ov::AlignedBuffer<double> probabilities() const override {
    ov::AlignedBuffer<double> out(amps_.size(), "The probabilities");
    for (u64 i = 0; i < amps_.size(); ++i) out[i] = std::norm(amps_[i]);
    return out;
  }
  // The result has keep.size() qubits. Bit j of its index is qubit keep[j], so the order of keep
  // reorders the reduced qubits.
  std::unique_ptr<QuantumStateImpl> partial_trace(const std::vector<u64>& keep) const override {
    return make_density(reduce_vector(amps_, reduction(keep, n_)), keep.size(), device_name());
  }
  u64 n_qubits() const override { return n_; }
  std::string method_name() const override { return "statevector"; }

 private:
  ov::AlignedBuffer<cdouble> amps_;
  u64 n_;
};

// Stores rho column-major with dim = 2^n, so element (i, j) lies at i + j * dim. at() computes
// that offset as i + (j << n_).
class DensityState final : public QuantumStateImpl {
 public:
  DensityState(ov::AlignedBuffer<cdouble> rho, u64 n, std::string device)
      : QuantumStateImpl(std::move(device)), rho_(std::move(rho)), n_(n) {}

  cdouble at(u64 i, u64 j) const { return rho_[i + (j << n_)]; }

  double expectation(const std::vector<PauliTerm>& terms) const override {
    // Tr(rho P) = sum_i phase(i) rho[i][a(i)] for P|i> = phase(i)|a(i)>.
    require_paulis_within(terms, n_);
    const u64 dim = u64{1} << n_;
    double total = 0.0;
    for (const PauliTerm& t : terms) {
      ov::interrupt_point();
      // p.flip gives the basis state that the Pauli maps i to, p.sign gives the qubits whose bit
      // in i flips the sign, and p.n_y counts the Y factors.
      const PauliMasks p = pauli_masks(t.pauli, dim);
      auto block = [&](std::int64_t begin, std::int64_t end) {
        ov::ComplexSum s;
        for (auto i = static_cast<u64>(begin); i < static_cast<u64>(end); ++i) {
          const cdouble v = at(i, i ^ p.flip);
          const double sign = (std::popcount(i & p.sign) & 1) ? -1.0 : 1.0;
          s.re += sign * v.real();
          s.im += sign * v.imag();
        }
        return s;
      };
      const ov::ComplexSum s = ov::serial_reduce(static_cast<std::int64_t>(dim),
                                                 std::int64_t{1} << 14, ov::ComplexSum{}, block);
      static constexpr cdouble kPhase[4] = {{1, 0}, {0, 1}, {-1, 0}, {0, -1}};
      // Each Y contributes a factor i beyond its X and Z parts, so the sum is multiplied by i^n_y.
      // For example, n_y = 3 selects kPhase[3] = -i.
      const cdouble trace = kPhase[p.n_y % 4] * cdouble(s.re, s.im);
      // Only the real part of coefficient times trace is added, so an imaginary part of the result
      // is dropped.
      total += (t.coefficient * trace).real();
    }
    return total;
  }
  // Samples the diagonal from probabilities(), where negative rounding values are already clamped
  // to 0.
  StateCounts sample(u64 shots, u64 seed) const override {
    const auto p = probabilities();
    return sample_probabilities({p.data(), p.size()}, static_cast<unsigned>(n_), shots, seed);
  }
  std::vector<double> grad(const std::vector<PauliTerm>&, const QuantumDAG&,
                           const ParamValues&) const override {
    unsupported("grad");
  }
  std::vector<double> qfim(const QuantumDAG&, const ParamValues&) const override {
    unsupported("qfim");
  }
  double entropy() const override {
    // A non-finite entry returns NaN before the eigensolver sees it.
    if (!finite()) return std::numeric_limits<double>::quiet_NaN();
    const Eigen::SelfAdjointEigenSolver<Dense> eig(matrix(), Eigen::EigenvaluesOnly);
    double s = 0.0;
    for (Eigen::Index i = 0; i < eig.eigenvalues().size(); ++i) {
      const double l = eig.eigenvalues()[i];
      // Uses the natural log. Eigenvalues at or below 1e-15, including small negative rounding
      // values, contribute nothing.
      if (l > 1e-15) s -= l * std::log(l);
    }
    return s;
  }
  // Re Tr(rho rho) = sum_ij Re(rho_ij rho_ji), tile by tile so that both reads stay in cache.
  double purity() const override {
    // dim and 64 are both powers of two, so tile divides dim exactly. For n = 3, tile is 8 and
    // bands is 1; for n = 10, tile is 64 and bands is 16.
    const u64 dim = u64{1} << n_, tile = std::min<u64>(dim, kTile), bands = dim / tile;
    auto band = [&](std::int64_t begin, std::int64_t end) {
      double s = 0.0;
      for (auto b = static_cast<u64>(begin); b < static_cast<u64>(end); ++b) {
        for (u64 c = 0; c < bands; ++c) {
          for (u64 j = c * tile; j < (c + 1) * tile; ++j) {
            for (u64 i = b * tile; i < (b + 1) * tile; ++i) {
              const cdouble x = at(i, j), y = at(j, i);
              // This is the real part of x * y, that is, Re(rho_ij rho_ji).
              s += x.real() * y.real() - x.imag() * y.imag();
            }
          }
        }
      }
      return s;
    };
    // Each band of tile rows is one unit of work for the reduction, which starts from 0.0.
    return ov::parallel_reduce(static_cast<std::int64_t>(bands), 1, 0.0, band);
  }
  // Uhlmann's fidelity (Tr sqrt(sqrt(rho) sigma sqrt(rho)))^2. When either side has rank one,
  // lambda |v><v|, it is lambda <v|other|v>, which keeps every digit of a pure pair; otherwise
  // eigenvalues below a relative 1e-14 of the largest (rounding noise, which a square root would
  // lift to 1e-7) count as zero.
  double fidelity(const QuantumStateImpl& other) const override {
    const auto* o = dynamic_cast<const DensityState*>(&other);
    if (o == nullptr) {
      throw ov::MethodError(
          "fidelity() between density_matrix states requires both to be density_matrix");
    }
    if (o->n_ != n_) throw ov::MethodError("fidelity() requires same number of qubits");
    // Any non-finite entry on either side gives NaN rather than an eigen-decomposition of garbage.
    if (!finite() || !o->finite()) return std::numeric_limits<double>::quiet_NaN();
    const Dense rho = matrix(), sigma = o->matrix();
    // Identical matrices, or the same object, skip every eigen-decomposition.
    if (o == this || rho == sigma) {
      // F(rho, rho) = Tr(rho)^2: a state (trace 1 up to rounding) is exactly as close to itself
      // as fidelity can say, so rounding in the trace is not passed on.
      const double t = rho.trace().real();
      // A trace within 1e-12 of 1 reports exactly 1.0. Otherwise it reports Tr(rho)^2.
      return std::abs(t - 1.0) < 1e-12 ? 1.0 : t * t;
    }
    const Eigen::SelfAdjointEigenSolver<Dense> eig(rho);
    // Eigen sorts self-adjoint eigenvalues in ascending order, so the last entry is the largest
    // and its eigenvector is the last column.
    const Eigen::VectorXd lr = clamped(eig.eigenvalues());
    if (rank_one(lr))
      return lr(lr.size() - 1) * expectation_of(sigma, eig.eigenvectors().col(lr.size() - 1));
    const Eigen::SelfAdjointEigenSolver<Dense> eig_o(sigma);
    const Eigen::VectorXd ls = clamped(eig_o.eigenvalues());
    if (rank_one(ls))
      return ls(ls.size() - 1) * expectation_of(rho, eig_o.eigenvectors().col(ls.size() - 1));
    // sqrt(rho) is rebuilt from the clamped eigenvalues, so tiny negative eigenvalues never reach
    // cwiseSqrt.
    const Dense sqrt_rho =
        eig.eigenvectors() * lr.cwiseSqrt().asDiagonal() * eig.eigenvectors().adjoint();
    const Dense m = sqrt_rho * sigma * sqrt_rho;
    // Averaging m with its adjoint removes the rounding asymmetry that the Hermitian solver would
    // otherwise ignore.
    const Eigen::SelfAdjointEigenSolver<Dense> inner((m + m.adjoint()) * 0.5,
                                                     Eigen::EigenvaluesOnly);
    // The sum of the square roots of the eigenvalues is Tr sqrt(m).
    const double t = clamped(inner.eigenvalues()).cwiseSqrt().sum();
    return t * t;
  }
  // Row by row: a transpose of the stored columns, tile by tile.
  ov::AlignedBuffer<cdouble> to_vec() const override {
    // The output is row-major: element (i, j) is written at i * dim + j.
    const u64 dim = u64{1} << n_, tile = std::min<u64>(dim, kTile), bands = dim / tile;
    ov::AlignedBuffer<cdouble> out(dim * dim, "The density matrix");
    ov::parallel_for(0, static_cast<std::int64_t>(bands), [&](std::int64_t b) {
      for (u64 c = 0; c < bands; ++c)
        for (u64 j = c * tile; j < (c + 1) * tile; ++j)
          for (u64 i = static_cast<u64>(b) * tile; i < (static_cast<u64>(b) + 1) * tile; ++i)
            out[i * dim + j] = at(i, j);
    });
    return out;
  }
  ov::AlignedBuffer<double> probabilities() const override {
    const u64 dim = u64{1} << n_;
    ov::AlignedBuffer<double> out(dim, "The probabilities");
    // A diagonal entry that rounding pushed below zero is reported as 0.
    for (u64 i = 0; i < dim; ++i) out[i] = std::max(at(i, i).real(), 0.0);
    return out;
  }
  // Column by column in memory order: column j = (w, f) meets the rows (v, f) of its own traced
  // index f, so each output element still sums over f in increasing order.
  std::unique_ptr<QuantumStateImpl> partial_trace(const std::vector<u64>& keep) const override {
    // The reduced element (v, w) is the sum over every traced index f of rho(kept[v] | t, kept[w]
    // | t), where t = place(0, f).
    const Reduction r = reduction(keep, n_);
    const u64 k = keep.size(), dim = u64{1} << k, rest = u64{1} << r.traced.size();
    ov::AlignedBuffer<cdouble> rho(dim * dim, "The reduced density matrix");
    std::fill(rho.data(), rho.data() + rho.size(), cdouble(0.0));
    const std::vector<u64> kept = r.kept_offsets();
    for (u64 f = 0; f < rest; ++f) {
      // An interrupt check every 256 traced indices.
      if ((f & 0xFF) == 0) ov::interrupt_point();
      const u64 traced = r.place(0, f);
      for (u64 w = 0; w < dim; ++w) {
        // Shifting left by n_ multiplies the column index by dim, which gives the start of that
        // stored column.
        const cdouble* column = rho_.data() + ((kept[w] | traced) << n_);
        cdouble* out = rho.data() + w * dim;
        for (u64 v = 0; v < dim; ++v) out[v] += column[kept[v] | traced];
      }
    }
    return make_density(std::move(rho), k, device_name());
  }
  u64 n_qubits() const override { return n_; }
  std::string method_name() const override { return "density_matrix"; }

 private:
  // Builds an Eigen matrix from a map over rho_, which copies the data.
  Dense matrix() const {
    const auto dim = static_cast<Eigen::Index>(u64{1} << n_);
    return Eigen::Map<const Dense>(rho_.data(), dim, dim);  // column-major, as stored
  }
  bool finite() const {
    for (u64 i = 0; i < rho_.size(); ++i)
      if (!std::isfinite(rho_[i].real()) || !std::isfinite(rho_[i].imag())) return false;
    return true;
  }
  static Eigen::VectorXd clamped(const Eigen::VectorXd& ascending) {
    // The floor is relative to the largest eigenvalue. The max with 0 makes the floor 0 when even
    // the largest is negative; for a largest of 0.9 the floor is 9e-15.
    const double floor = 1e-14 * std::max(0.0, ascending(ascending.size() - 1));
    return ascending.unaryExpr([floor](double l) { return l > floor ? l : 0.0; });
  }
  static bool rank_one(const Eigen::VectorXd& ascending) {
    // After clamping, rank one means a single eigenvalue, or a second-largest eigenvalue of
    // exactly 0.
    return ascending.size() == 1 || ascending(ascending.size() - 2) == 0.0;
  }
  static double expectation_of(const Dense& m, const Eigen::VectorXcd& v) {
    return (v.adjoint() * m * v)(0, 0).real();
  }
  // Tiles of the transposing passes: 64 x 64 entries (64 KiB) of each side stay in cache.
  static constexpr u64 kTile = 64;
  ov::AlignedBuffer<cdouble> rho_;
  u64 n_;
};

std::unique_ptr<QuantumStateImpl> make_density(ov::AlignedBuffer<cdouble> rho, u64 n,
                                               std::string device) {
  return std::make_unique<DensityState>(std::move(rho), n, std::move(device));
}

// The MPS handle answers in circuit-qubit order: the lazy-routing permutation is applied to
// Pauli strings, samples and amplitudes, so every method gives one answer for one circuit. A
// truncated MPS has a norm below 1; its expectation values are divided by it, as its samples
// are by the walk.
class MpsHandle final : public QuantumStateImpl {
 public:
  MpsHandle(MPSState state, std::string device)
      : QuantumStateImpl(std::move(device)), state_(std::move(state)) {}

  double expectation(const std::vector<PauliTerm>& terms) const override {
    const u64 n = state_.n_qubits();
    require_paulis_within(terms, n);
    // The expectation with an empty site list is used as the squared norm. The !(x > 0) test also
    // rejects NaN.
    const double norm_sq = state_.pauli_expval({}).real();
    if (!std::isfinite(norm_sq) || !(norm_sq > 0.0)) {
      throw ov::ValueError(fmt::format(
          "Cannot take an expectation value of an MPS whose squared norm is {} (the bond cap cut "
          "the whole state away)",
          norm_sq));
    }
    double total = 0.0;
    std::vector<std::uint8_t> sites(n, 0);
    for (const PauliTerm& t : terms) {
      ov::interrupt_point();
      std::fill(sites.begin(), sites.end(), 0);
      // Circuit qubit v is read from site perm()[v]. Letters past n are ignored, and sites that no
      // letter covers stay 0.
      for (u64 v = 0; v < std::min<u64>(n, t.pauli.size()); ++v) sites[state_.perm()[v]] = t.pauli[v];
      total += (t.coefficient * state_.pauli_expval(sites)).real();
    }
    // Dividing once by the squared norm normalises a truncated state's expectation value.
    return total / norm_sq;
  }
  StateCounts sample(u64 shots, u64 seed) const override {
    // The walk has no site to draw at; every shot is the one empty outcome, as elsewhere.
    if (state_.n_qubits() == 0) return shots == 0 ? StateCounts{} : StateCounts{{"", shots}};
    return state_.sample_in_circuit_order(shots, seed);
  }
  ov::AlignedBuffer<cdouble> to_vec() const override {
    const auto sites = state_.to_statevector();
    const u64 n = state_.n_qubits();
    ov::AlignedBuffer<cdouble> out(sites.size(), "The statevector");
    // Bit v of the circuit index x is bit perm()[v] of the site index y, so amplitudes come out in
    // circuit-qubit order.
    for (u64 y = 0; y < sites.size(); ++y) {
      u64 x = 0;
      for (u64 v = 0; v < n; ++v) x |= ((y >> state_.perm()[v]) & 1) << v;
      out[x] = sites[y];
    }
    return out;
  }
  u64 n_qubits() const override { return state_.n_qubits(); }
  std::string method_name() const override { return "mps"; }
  // Forwarded unchanged from the MPS state.
  double truncation_error() const override { return state_.truncation_error(); }

 private:
  MPSState state_;
};

class StabilizerHandle final : public QuantumStateImpl {
 public:
  StabilizerHandle(StabilizerTableau t, std::string device)
      : QuantumStateImpl(std::move(device)), tableau_(std::move(t)) {}

  double expectation(const std::vector<PauliTerm>& terms) const override {
    const u64 n = tableau_.n();
    require_paulis_within(terms, n);
    double total = 0.0;
    std::vector<std::uint8_t> px(n), pz(n);
    for (const PauliTerm& t : terms) {
      ov::interrupt_point();
      std::fill(px.begin(), px.end(), 0);
      std::fill(pz.begin(), pz.end(), 0);
      for (u64 q = 0; q < std::min<u64>(n, t.pauli.size()); ++q) {
        const std::uint8_t c = t.pauli[q];
        // Letter codes 1, 2 and 3 are X, Y and Z: X sets only px, Y sets both, Z sets only pz, and
        // any other value is identity.
        px[q] = c == 1 || c == 2;
        pz[q] = c == 2 || c == 3;
      }
      // Only the real part of the coefficient is used, because the tableau's value is 1, -1 or 0.
      total += t.coefficient.real() * tableau_.pauli_expval(px, pz);
    }
    return total;
  }
  StateCounts sample(u64 shots, u64 seed) const override {
    // QubitZeroLast makes the keys match the statevector handle's bit order.
    return tableau_.sample(shots, seed, KeyOrder::QubitZeroLast);
  }
  ov::AlignedBuffer<cdouble> to_vec() const override {
    // Always throws, whatever the qubit count.
    throw ov::MethodError("to_vec() not supported for stabilizer method (exponential memory)");
  }
  u64 n_qubits() const override { return tableau_.n(); }
  std::string method_name() const override { return "stabilizer"; }

 private:
  StabilizerTableau tableau_;
};

}  // namespace

// Every default in the base class below routes here, so an unsupported call throws MethodError
// naming both the operation and the method.
void QuantumStateImpl::unsupported(const char* operation) const {
  throw ov::MethodError(fmt::format("{}() not supported for {} method", operation, method_name()));
}

std::vector<double> QuantumStateImpl::grad(const std::vector<PauliTerm>&, const QuantumDAG&,
                                           const ParamValues&) const {
  unsupported("grad");
}
double QuantumStateImpl::entropy() const { unsupported("entropy"); }
double QuantumStateImpl::purity() const { unsupported("purity"); }
double QuantumStateImpl::fidelity(const QuantumStateImpl&) const { unsupported("fidelity"); }
std::vector<double> QuantumStateImpl::qfim(const QuantumDAG&, const ParamValues&) const {
  unsupported("qfim");
}
ov::AlignedBuffer<cdouble> QuantumStateImpl::to_vec() const { unsupported("to_vec"); }
ov::AlignedBuffer<double> QuantumStateImpl::probabilities() const { unsupported("probabilities"); }
std::unique_ptr<QuantumStateImpl> QuantumStateImpl::partial_trace(const std::vector<u64>&) const {
  unsupported("partial_trace");
}

std::unique_ptr<QuantumStateImpl> statevector_state(ov::AlignedBuffer<cdouble> amps, u64 n,
                                                    std::string device) {
  return std::make_unique<StatevectorState>(std::move(amps), n, std::move(device));
}

std::unique_ptr<QuantumStateImpl> simulate_to_state(const QuantumDAG& dag,
                                                    const std::string& method,
                                                    const std::string& device, u64 bond_dim,
                                                    Truncation truncation) {
  const u64 n = dag.n_qubits();
  if (method == "statevector") {
    // Only statevector refuses the gpu device. The other methods pass the device string along
    // untouched.
    if (device == "gpu")
      throw ov::RuntimeError("GPU support not compiled. Rebuild with --features gpu");
    return statevector_state(simulate(dag), n, device);
  }
  if (method == "density_matrix") return make_density(simulate_dm(dag), n, device);
  if (method == "mps") {
    MPSState state = evolve_mps(dag, bond_dim, truncation);
    // The MPS is right-canonicalised before it is wrapped in the handle.
    state.canonicalize_right();
    return std::make_unique<MpsHandle>(std::move(state), device);
  }
  if (method == "stabilizer") {
    std::vector<std::pair<std::string, std::vector<u64>>> gates;
    for (auto& r : dag.to_gate_records()) {
      std::string name = r.name;
      // Upper-cases ASCII letters only, because apply_gate matches upper-case names.
      for (char& c : name) {
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
      }
      // RESET, BARRIER and MEASURE records are skipped, so the tableau holds only the unitary
      // Clifford gates. Any other unknown name throws from from_gate_list.
      if (name == "RESET" || name == "BARRIER" || name == "MEASURE") continue;
      gates.emplace_back(std::move(name), std::move(r.qubits));
    }
    return std::make_unique<StabilizerHandle>(StabilizerTableau::from_gate_list(n, gates), device);
  }
  // An unrecognised method throws ValueError listing the four accepted names.
  throw ov::ValueError(fmt::format(
      "Unknown method '{}'. Use 'statevector', 'density_matrix', 'mps', or 'stabilizer'.", method));
}

}  // namespace ov_ir
