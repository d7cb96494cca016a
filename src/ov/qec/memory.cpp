// The memory-experiment writer: a schedule of CX layers per code, then the text, round by
// round, with the later rounds in one REPEAT block.
#include "ov/qec/memory.h"

#include <fmt/format.h>

#include <algorithm>
#include <iterator>
#include <vector>

#include "ov/common/errors.h"

namespace ov_qec {
namespace {

struct Check {
  std::uint64_t ancilla = 0;
  bool x_type = false;
  std::vector<std::uint64_t> slot_qubit;  // the data qubit met in each CX layer, or kNone
  double x = 0, y = 0;                    // coordinates
};
constexpr std::uint64_t kNone = ~std::uint64_t{0};

// The repetition code: each check meets its left qubit, then its right one.
std::vector<Check> repetition_schedule(const QECCode& code) {
  std::vector<Check> checks;
  for (const auto& s : code.stabilizers) {
    const std::uint64_t a = s.terms[0].first, b = s.terms[1].first;
    checks.push_back(Check{s.ancilla, false, {a, b}, 2.0 * a + 1.0, 0.0});
  }
  return checks;
}

// The rotated surface code on its d x d grid (qubit r * d + c). On a face with corners
// a (top left), b (top right), c (bottom left), e (bottom right), X checks go a, c, b, e and
// Z checks a, b, c, e: an error on an ancilla half-way then spreads to a pair of data qubits
// across the logical of its own type (X logicals are rows, Z logicals columns), so it costs
// no distance; on every data qubit shared by an X and a Z check both checks come in the same
// order, so each measures its stabilizer. The weight-two checks on the edges use the two
// layers of the half-face they are.
std::vector<Check> surface_schedule(const QECCode& code) {
  const std::uint64_t d = code.distance;
  std::vector<Check> checks;
  for (const auto& s : code.stabilizers) {
    std::vector<std::uint64_t> q;
    for (const auto& [qubit, pauli] : s.terms) q.push_back(qubit);
    std::sort(q.begin(), q.end());
    Check c;
    c.ancilla = s.ancilla;
    c.x_type = s.terms[0].second == kPauliX;
    c.slot_qubit.assign(4, kNone);
    const std::uint64_t row = q[0] / d, col = q[0] % d;
    if (q.size() == 4) {
      c.slot_qubit = c.x_type ? std::vector{q[0], q[2], q[1], q[3]}
                              : std::vector{q[0], q[1], q[2], q[3]};
      c.x = 2.0 * static_cast<double>(col) + 2.0;
      c.y = 2.0 * static_cast<double>(row) + 2.0;
    } else if (!c.x_type) {  // top or bottom edge: the lower or the upper half of a face
      const std::size_t first = row == 0 ? 2 : 0;
      c.slot_qubit[first] = q[0];
      c.slot_qubit[first + 1] = q[1];
      c.x = 2.0 * static_cast<double>(col) + 2.0;
      c.y = row == 0 ? 0.0 : 2.0 * static_cast<double>(d);
    } else {  // left or right edge: the right or the left half of a face
      const std::size_t first = col == 0 ? 2 : 0;
      c.slot_qubit[first] = q[0];
      c.slot_qubit[first + 1] = q[1];
      c.x = col == 0 ? 0.0 : 2.0 * static_cast<double>(d);
      c.y = 2.0 * static_cast<double>(row) + 2.0;
    }
    checks.push_back(std::move(c));
  }
  return checks;
}

void check_probability(double p, double below, const char* name) {
  if (!(p >= 0.0 && p <= 1.0))
    throw ov::ValueError(fmt::format("{} must be a probability in [0, 1], got {}", name, p));
  if (p >= below) {
    throw ov::ValueError(fmt::format("{} must be below {} (the fully mixing channel), got {}",
                                     name, below == 0.75 ? "3/4" : "15/16", p));
  }
}

class Writer {
 public:
  Writer(const QECCode& code, Basis basis, const CircuitNoise& noise,
         std::vector<Check> checks)
      : code_(code), noise_(noise), checks_(std::move(checks)), x_memory_(basis == Basis::X) {
    for (std::uint64_t q = 0; q < code.n_data; ++q) data_.push_back(q);
    for (const Check& c : checks_) {
      ancillas_.push_back(c.ancilla);
      if (c.x_type) x_ancillas_.push_back(c.ancilla);
    }
    slots_ = checks_.empty() ? 0 : checks_[0].slot_qubit.size();
  }

  std::string run(std::uint64_t rounds) {
    coordinates();
    line(x_memory_ ? "RX" : "R", data_);
    noise(x_memory_ ? "Z_ERROR" : "X_ERROR", noise_.after_reset_flip_probability, data_);
    line("R", ancillas_);
    noise("X_ERROR", noise_.after_reset_flip_probability, ancillas_);
    out_ += "TICK\n";
    round(true);
    if (rounds > 1) {
      fmt::format_to(std::back_inserter(out_), "REPEAT {} {{\n", rounds - 1);
      indent_ = "    ";
      out_ += "    TICK\n";
      round(false);
      indent_.clear();
      out_ += "}\n";
    }
    finish();
    return std::move(out_);
  }

 private:
  bool in_basis(const Check& c) const { return c.x_type == x_memory_; }

  void coordinates() {
    const bool grid = code_.code_type == "surface";
    const std::uint64_t d = code_.distance;
    for (std::uint64_t q : data_) {
      const double x = grid ? 2.0 * static_cast<double>(q % d) + 1.0 : 2.0 * static_cast<double>(q);
      const double y = grid ? 2.0 * static_cast<double>(q / d) + 1.0 : 0.0;
      fmt::format_to(std::back_inserter(out_), "QUBIT_COORDS({}, {}) {}\n", x, y, q);
    }
    for (const Check& c : checks_)
      fmt::format_to(std::back_inserter(out_), "QUBIT_COORDS({}, {}) {}\n", c.x, c.y, c.ancilla);
  }

  void line(std::string_view name, const std::vector<std::uint64_t>& targets) {
    if (targets.empty()) return;
    out_ += indent_;
    out_ += name;
    for (std::uint64_t t : targets) fmt::format_to(std::back_inserter(out_), " {}", t);
    out_ += '\n';
  }

  void noise(std::string_view name, double p, const std::vector<std::uint64_t>& targets) {
    if (p > 0.0) line(fmt::format("{}({})", name, p), targets);
  }

  void round(bool first) {
    noise("DEPOLARIZE1", noise_.before_round_data_depolarization, data_);
    line("H", x_ancillas_);
    noise("DEPOLARIZE1", noise_.after_clifford_depolarization, x_ancillas_);
    out_ += indent_ + "TICK\n";
    std::vector<std::uint64_t> pairs;
    for (std::size_t s = 0; s < slots_; ++s) {
      pairs.clear();
      for (const Check& c : checks_) {
        const std::uint64_t q = c.slot_qubit[s];
        if (q == kNone) continue;
        pairs.push_back(c.x_type ? c.ancilla : q);
        pairs.push_back(c.x_type ? q : c.ancilla);
      }
      line("CX", pairs);
      noise("DEPOLARIZE2", noise_.after_clifford_depolarization, pairs);
      out_ += indent_ + "TICK\n";
    }
    if (!x_ancillas_.empty()) {
      line("H", x_ancillas_);
      noise("DEPOLARIZE1", noise_.after_clifford_depolarization, x_ancillas_);
      out_ += indent_ + "TICK\n";
    }
    noise("X_ERROR", noise_.before_measure_flip_probability, ancillas_);
    line("MR", ancillas_);
    noise("X_ERROR", noise_.after_reset_flip_probability, ancillas_);
    if (!first) out_ += indent_ + "SHIFT_COORDS(0, 0, 1)\n";
    const std::uint64_t a = ancillas_.size();
    for (std::uint64_t i = 0; i < a; ++i) {
      const Check& c = checks_[i];
      if (first && !in_basis(c)) continue;  // random in the first round
      fmt::format_to(std::back_inserter(out_), "{}DETECTOR({}, {}, 0) rec[-{}]", indent_, c.x,
                     c.y, a - i);
      if (!first) fmt::format_to(std::back_inserter(out_), " rec[-{}]", 2 * a - i);
      out_ += '\n';
    }
  }

  void finish() {
    noise(x_memory_ ? "Z_ERROR" : "X_ERROR", noise_.before_measure_flip_probability, data_);
    line(x_memory_ ? "MX" : "M", data_);
    const std::uint64_t n = data_.size(), a = ancillas_.size();
    for (std::uint64_t i = 0; i < a; ++i) {
      const Check& c = checks_[i];
      if (!in_basis(c)) continue;
      fmt::format_to(std::back_inserter(out_), "DETECTOR({}, {}, 1)", c.x, c.y);
      std::vector<std::uint64_t> qubits;
      for (std::uint64_t q : c.slot_qubit) {
        if (q != kNone) qubits.push_back(q);
      }
      std::sort(qubits.begin(), qubits.end());
      for (std::uint64_t q : qubits) fmt::format_to(std::back_inserter(out_), " rec[-{}]", n - q);
      fmt::format_to(std::back_inserter(out_), " rec[-{}]\n", n + a - i);
    }
    const BitMatrix logical = code_.logicals(x_memory_ ? Basis::X : Basis::Z);
    out_ += "OBSERVABLE_INCLUDE(0)";
    for (std::uint64_t q = 0; q < n; ++q) {
      if (logical.at(0, q)) fmt::format_to(std::back_inserter(out_), " rec[-{}]", n - q);
    }
    out_ += '\n';
  }

  const QECCode& code_;
  CircuitNoise noise_;
  std::vector<Check> checks_;
  bool x_memory_;
  std::vector<std::uint64_t> data_, ancillas_, x_ancillas_;
  std::size_t slots_ = 0;
  std::string indent_, out_;
};

}  // namespace

std::string memory_circuit(const QECCode& code, Basis basis, std::uint64_t rounds,
                           const CircuitNoise& noise) {
  if (rounds == 0) throw ov::ValueError("rounds must be at least 1");
  check_probability(noise.after_clifford_depolarization, 0.75, "after_clifford_depolarization");
  check_probability(noise.before_round_data_depolarization, 0.75,
                    "before_round_data_depolarization");
  check_probability(noise.before_measure_flip_probability, 2.0, "before_measure_flip_probability");
  check_probability(noise.after_reset_flip_probability, 2.0, "after_reset_flip_probability");
  std::vector<Check> checks;
  if (code.code_type == "repetition") {
    checks = repetition_schedule(code);
  } else if (code.code_type == "surface") {
    checks = surface_schedule(code);
  } else {
    throw ov::ValueError(fmt::format(
        "memory circuits are written for the repetition and surface codes, not '{}'",
        code.code_type));
  }
  return Writer(code, basis, noise, std::move(checks)).run(rounds);
}

}  // namespace ov_qec
