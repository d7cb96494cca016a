// The commutation table.
#include "ov/ir/circuit/commutation.h"

#include <algorithm>

namespace ov_ir {
namespace {

// Kinds the table treats as Z-axis actions, all commuting with one another. Id is listed here, so
// it commutes with these kinds but not, under `commutes_1q_1q`, with X- or Y-axis kinds.
bool z_type(OpKind k) {
  switch (k) {
    case OpKind::Z:
    case OpKind::S:
    case OpKind::Sdg:
    case OpKind::T:
    case OpKind::Tdg:
    case OpKind::Id:
    case OpKind::Rz:
    case OpKind::R1:
    case OpKind::P:
      return true;
    default:
      return false;
  }
}
bool x_type(OpKind k) {
  return k == OpKind::X || k == OpKind::SX || k == OpKind::SXdg || k == OpKind::Rx;
}
bool y_type(OpKind k) { return k == OpKind::Y || k == OpKind::Ry; }

// Measurement, reset, barrier and boundary kinds never commute with anything they share a qubit
// with.
bool never_commutes(OpKind k) {
  return k == OpKind::Measure || k == OpKind::MeasureAll || k == OpKind::Input ||
         k == OpKind::Output || k == OpKind::Barrier || k == OpKind::Reset;
}

// Kinds whose value is not fixed by the kind alone: equal kinds need equal operations.
bool carries_payload(OpKind k) {
  return k == OpKind::U || k == OpKind::Unitary || k == OpKind::Custom;
}

}  // namespace

// Two one-qubit kinds on the same qubit commute only when they fall in the same axis class. For
// example, S with Rz gives true, but X with Rz gives false.
bool commutes_1q_1q(OpKind x, OpKind y) {
  return (z_type(x) && z_type(y)) || (x_type(x) && x_type(y)) || (y_type(x) && y_type(y));
}

// A one-qubit kind on `q` against a two-qubit kind on (q0, q1). For CNOT, Z-axis kinds pass on the
// first qubit and X-axis kinds or Id on the second. CZ and Rzz take Z-axis kinds on either qubit.
// Any other two-qubit kind gives false.
bool commutes_1q_2q(OpKind x, std::uint64_t q, OpKind y, std::uint64_t q0, std::uint64_t q1) {
  if (q != q0 && q != q1) return true;
  const bool on_first = q == q0;
  switch (y) {
    case OpKind::CNOT:
      return on_first ? z_type(x) : (x_type(x) || x == OpKind::Id);
    case OpKind::CZ:
    case OpKind::Rzz:
      return z_type(x);
    case OpKind::Rxx:
      return x_type(x) || x == OpKind::Id;
    case OpKind::Ryy:
      return y_type(x) || x == OpKind::Id;
    default:
      return false;
  }
}

bool commutes_2q_2q(OpKind a, std::span<const std::uint64_t> qa, OpKind b,
                    std::span<const std::uint64_t> qb) {
  // CZ, Rzz and CP are diagonal, so any two of them commute on the same ordered qubit list.
  auto diagonal = [](OpKind k) { return k == OpKind::CZ || k == OpKind::Rzz || k == OpKind::CP; };
  if (diagonal(a) && diagonal(b) && std::equal(qa.begin(), qa.end(), qb.begin(), qb.end())) {
    return true;
  }
  // CZ is symmetric, so the unordered pair is compared: (0,1) and (1,0) both become (0,1). Pairs
  // sharing only one qubit fall through to false.
  if (a == OpKind::CZ && b == OpKind::CZ) {
    return std::minmax(qa[0], qa[1]) == std::minmax(qb[0], qb[1]);
  }
  return false;
}

bool commutes(const OpType& a, std::span<const std::uint64_t> qa, const OpType& b,
              std::span<const std::uint64_t> qb) {
  // An operation listing no qubits commutes with everything.
  if (qa.empty()) return true;
  const bool share = std::any_of(qa.begin(), qa.end(), [&](std::uint64_t q) {
    return std::find(qb.begin(), qb.end(), q) != qb.end();
  });
  // Operations on disjoint qubits always commute.
  if (!share) return true;
  const OpKind ka = a.kind(), kb = b.kind();
  if (never_commutes(ka) || never_commutes(kb)) return false;
  // An operation whose qubit count differs from its kind's arity is opaque: the rules below
  // assume the kind's own action.
  if ((!carries_payload(ka) && qa.size() != kind_arity(ka)) ||
      (!carries_payload(kb) && qb.size() != kind_arity(kb))) {
    return false;
  }
  // Identical qubit lists and kinds: plain kinds commute with themselves, while U, Unitary and
  // Custom also need equal OpTypes, for example the same three U angles.
  if (std::equal(qa.begin(), qa.end(), qb.begin(), qb.end()) && ka == kb) {
    // Two U gates (or unitaries, or custom operations) of the same kind are different
    // operations unless they are equal.
    return !carries_payload(ka) || a == b;
  }
  // Dispatch is by qubit count. In the two-then-one case the arguments are swapped so the
  // one-qubit operation comes first.
  if (qa.size() == 1 && qb.size() == 2) return commutes_1q_2q(ka, qa[0], kb, qb[0], qb[1]);
  if (qa.size() == 1 && qb.size() == 1) return commutes_1q_1q(ka, kb);
  if (qa.size() == 2 && qb.size() == 1) return commutes_1q_2q(kb, qb[0], ka, qa[0], qa[1]);
  if (qa.size() == 2 && qb.size() == 2) return commutes_2q_2q(ka, qa, kb, qb);
  // Operations on three or more qubits that share a qubit are never called commuting.
  return false;
}

}  // namespace ov_ir
