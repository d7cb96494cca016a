// Gate sequence storage, conversion, Pauli twirling and the Quantum Volume builder.
#include "ov/ir/circuit/gate_sequence.h"

#include "ov/common/errors.h"
#include "ov/common/grow.h"
#include "ov/common/interrupt.h"
#include "ov/common/memory.h"
#include "ov/ir/circuit/twirl_tables.h"

namespace ov_ir {

// The per-gate size passed to the check spreads the 8-byte qubit and parameter slots evenly over
// the gates. For example, 10 gates with 20 qubits and 10 params adds 8*30/10 = 24 bytes to
// bytes_per_gate. A gate count of 0 divides by 1 instead.
void GateSequence::reserve(std::uint64_t gates, std::uint64_t qubits, std::uint64_t params) {
  const std::uint64_t bytes_per_gate = sizeof(std::string) + 2 * sizeof(std::uint32_t);
  ov::checked_size(gates, bytes_per_gate + 8 * (qubits + params) / (gates ? gates : 1),
                   fmt::format("A gate sequence of {} gates", gates));
  names_.reserve(names_.size() + gates);
  qubit_ends_.reserve(qubit_ends_.size() + gates);
  param_ends_.reserve(param_ends_.size() + gates);
  qubits_.reserve(qubits_.size() + qubits);
  params_.reserve(params_.size() + params);
}

GateSequence GateSequence::with_capacity(std::uint64_t n_qubits, std::uint64_t n_cbits,
                                         std::uint64_t expected_gates) {
  GateSequence seq(n_qubits, n_cbits);
  // Two qubit slots and one parameter slot are reserved per expected gate.
  seq.reserve(expected_gates, 2 * expected_gates, expected_gates);
  return seq;
}

void GateSequence::push(std::string name, std::span<const std::uint64_t> qubits,
                        std::span<const double> params) {
  // End offsets are 32-bit: refuse a push that would overflow them rather than corrupt slices.
  OV_REQUIRE(qubits_.size() + qubits.size() < 0xFFFFFFFFull &&
                 params_.size() + params.size() < 0xFFFFFFFFull,
             "gate sequence offsets overflow: at most 2^32-1 qubit indices and parameters");
  // Room first, then the appends, which cannot fail: a MemoryError leaves the store as it was.
  ov::reserve_for(qubits_, qubits.size());
  ov::reserve_for(params_, params.size());
  ov::reserve_for(qubit_ends_, 1);
  ov::reserve_for(param_ends_, 1);
  ov::reserve_for(names_, 1);
  qubits_.insert(qubits_.end(), qubits.begin(), qubits.end());
  // Ends are running totals, so gate i owns qubits_[ends[i-1], ends[i]).
  qubit_ends_.push_back(static_cast<std::uint32_t>(qubits_.size()));
  params_.insert(params_.end(), params.begin(), params.end());
  param_ends_.push_back(static_cast<std::uint32_t>(params_.size()));
  names_.push_back(std::move(name));
}

void GateSequence::truncate(std::uint64_t gates) {
  names_.resize(gates);
  qubit_ends_.resize(gates);
  param_ends_.resize(gates);
  // The qubit store is cut back to the end offset of the last kept gate, or emptied when none is
  // kept.
  qubits_.resize(gates == 0 ? 0 : qubit_ends_.back());
  params_.resize(gates == 0 ? 0 : param_ends_.back());
  // Matrices keyed at removed indices go too, so a later push at the same index cannot pick up a
  // stale matrix.
  std::erase_if(unitaries_, [&](const auto& e) { return e.first >= gates; });
}

void GateSequence::extend(const std::vector<GateRecord>& records) {
  std::uint64_t nq = 0, np = 0;
  for (const auto& r : records) {
    nq += r.qubits.size();
    np += r.params.size();
  }
  // One reservation for the whole batch, so the pushes below do not reallocate one by one.
  reserve(records.size(), nq, np);
  const std::uint64_t before = size();
  try {
    for (const auto& r : records) push(r.name, r.qubits, r.params);
  } catch (...) {
    truncate(before);  // all records or none
    throw;
  }
}

void GateSequence::add_unitary(std::span<const std::uint64_t> qubits, GateMatrix matrix) {
  // The entry carries no parameters. Its matrix is keyed by the new entry's index.
  push("UNITARY", qubits, {});
  try {
    unitaries_.insert_or_assign(names_.size() - 1, std::move(matrix));
  } catch (...) {
    // If storing the matrix throws, the pushed entry is removed so no UNITARY entry is left
    // without a matrix.
    truncate(size() - 1);
    throw;
  }
}

std::span<const std::uint64_t> GateSequence::qubits(std::uint64_t i) const {
  // For example, ends {2, 4, 5} and i = 1 give start 2 and length 2.
  const std::uint32_t start = i == 0 ? 0 : qubit_ends_[i - 1];
  return {qubits_.data() + start, qubit_ends_[i] - start};
}

std::span<const double> GateSequence::params(std::uint64_t i) const {
  const std::uint32_t start = i == 0 ? 0 : param_ends_[i - 1];
  return {params_.data() + start, param_ends_[i] - start};
}

std::vector<GateRecord> GateSequence::to_gate_records() const {
  std::vector<GateRecord> out;
  out.reserve(size());
  for (std::uint64_t i = 0; i < size(); ++i) {
    auto q = qubits(i);
    auto p = params(i);
    out.push_back(GateRecord{names_[i], {q.begin(), q.end()}, {p.begin(), p.end()}});
  }
  return out;
}

QuantumDAG GateSequence::to_dag() const {
  QuantumDAG dag(n_qubits_, n_cbits_);
  std::vector<Parameter> params;
  for (std::uint64_t i = 0; i < size(); ++i) {
    // Entries with a stored matrix become unitary ops, whatever their name.
    if (auto it = unitaries_.find(i); it != unitaries_.end()) {
      dag.add_op(OpType::unitary(it->second), qubits(i));
      continue;
    }
    params.clear();
    // Each number becomes a constant Parameter. The vector is cleared and reused for every gate.
    for (double v : this->params(i)) params.push_back(Parameter::constant(v));
    dag.add_op(gate_kind_from_record_name(names_[i], params), qubits(i));
  }
  return dag;
}

GateSequence GateSequence::pauli_twirl(std::uint64_t seed) const {
  constexpr std::uint64_t kSeedMix = 25214903917ull;  // 0x5DEECE66D
  GateSequence out(n_qubits_, n_cbits_);
  out.reserve(3 * size(), qubits_.size() + 4 * size(), params_.size());
  // A zero xorshift state never changes, so the one seed that XORs to zero is replaced by 1.
  std::uint64_t s = seed == kSeedMix ? 1 : seed ^ kSeedMix;
  for (std::uint64_t i = 0; i < size(); ++i) {
    // Checks for interruption once every 4096 gates, at i = 4095, 8191 and so on.
    if ((i & 4095) == 4095) ov::interrupt_point();
    const auto q = qubits(i);
    const std::string& name = names_[i];
    // Matching is exact and case-sensitive, so "cx" is copied untouched.
    const bool cx = name == "CX" || name == "CNOT", cz = name == "CZ";
    // Copies entry i and moves its matrix, if any, to the entry's index in out.
    auto copy_entry = [&] {
      out.push(name, q, params(i));
      if (auto it = unitaries_.find(i); it != unitaries_.end()) {
        out.unitaries_.insert_or_assign(out.size() - 1, it->second);
      }
    };
    // Copied entries leave the stream alone, so rows depend only on the order of twirled gates.
    if (q.size() != 2 || !(cx || cz)) {
      copy_entry();
      continue;
    }
    // The state advances once per twirled gate, before its row is chosen.
    s ^= s << 13;
    s ^= s >> 7;
    s ^= s << 17;
    // Through a pointer: GCC 12 with sanitizers misreads a subscript of a conditional whose
    // operands are both arrays.
    const twirl::Row* table = cx ? twirl::kCxTable : twirl::kCzTable;
    // The row index is the state modulo the table length.
    const auto& row = table[s % twirl::kRows];
    twirl::sandwich(
        row,
        [&](std::uint8_t code, int which) {
          // The Pauli goes on q[which], the first or second qubit of the gate. q points into this
          // sequence, not out, so pushes into out leave it valid.
          const std::uint64_t w[1] = {q[which]};
          out.push(std::string(twirl::kPauliNames[code]), w, {});
        },
        copy_entry);
  }
  return out;
}

GateSequence GateSequence::from_qv_batch(std::uint64_t n_qubits, std::uint64_t n_cbits,
                                         std::uint64_t depth, std::span<const std::uint64_t> perms,
                                         std::span<const double> angles) {
  const std::uint64_t m = n_qubits / 2;
  // Check both arrays before building anything, in 128-bit arithmetic so that no huge depth
  // or width can wrap an index back into range.
  using u128 = unsigned __int128;
  // With zero depth or fewer than two qubits no array element is read, so both checks are skipped.
  if (depth > 0 && m > 0) {
    // Layer d reads perms[d*n_qubits .. d*n_qubits + 2m - 1]. For example, 5 qubits and depth 2
    // give m = 2 and a last index of 8.
    const u128 last_perm = u128(depth - 1) * n_qubits + 2 * (m - 1) + 1;
    OV_REQUIRE(last_perm < perms.size(), "index {} out of range for perms of length {}",
               static_cast<double>(last_perm), perms.size());
    // Each pair uses four angles per layer. For example, depth 2 and m = 2 need 16 angles.
    const u128 last_angle = u128(depth) * 4 * m - 1;
    OV_REQUIRE(last_angle < angles.size(), "index {} out of range for angles of length {}",
               static_cast<double>(last_angle), angles.size());
  }
  // Five entries are made per pair per layer.
  GateSequence seq = with_capacity(n_qubits, n_cbits, depth * m * 5);
  for (std::uint64_t d = 0; d < depth; ++d) {
    for (std::uint64_t j = 0; j < m; ++j) {
      const std::uint64_t a = perms[d * n_qubits + 2 * j], b = perms[d * n_qubits + 2 * j + 1];
      const std::uint64_t k = d * 4 * m + 4 * j;
      const std::uint64_t qa[1] = {a}, qb[1] = {b}, qab[2] = {a, b};
      // Each pair gets RY on a, RY on b, CNOT(a, b), then RY on a and b, taking angles k to k+3 in
      // that order.
      seq.push("RY", qa, angles.subspan(k, 1));
      seq.push("RY", qb, angles.subspan(k + 1, 1));
      seq.push("CNOT", qab, {});
      seq.push("RY", qa, angles.subspan(k + 2, 1));
      seq.push("RY", qb, angles.subspan(k + 3, 1));
    }
  }
  return seq;
}

}  // namespace ov_ir
