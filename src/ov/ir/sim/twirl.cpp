// Flat-list Pauli twirling: one uniform row draw per twirled gate from the ChaCha stream, in
// input order.
#include "ov/ir/sim/twirl.h"

#include "ov/common/interrupt.h"
#include "ov/common/memory.h"
#include "ov/ir/circuit/twirl_tables.h"
#include "ov/ir/sim/rng.h"

namespace ov_ir {
namespace {

// The table for a record name (compared upper-cased), or null.
const twirl::Row* table_for(const std::string& name) {
  // Only ASCII a–z are upper-cased, so "cx", "Cx" and "CX" all find the same table.
  const std::string upper = [&] {
    std::string u = name;
    for (auto& c : u) {
      if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    }
    return u;
  }();
  // Any other name yields null, and the record is then copied through unchanged.
  if (upper == "CX" || upper == "CNOT") return twirl::kCxTable;
  if (upper == "CZ") return twirl::kCzTable;
  return nullptr;
}

template <typename Record, typename MakePauli>
std::vector<Record> twirl_records(const std::vector<Record>& gates, std::uint64_t seed,
                                  MakePauli make_pauli) {
  ChaChaRng rng(seed);
  std::vector<Record> out;
  const std::uint64_t n = gates.size();
  // The reserved size n + n/2 is checked before reserve is called.
  ov::checked_size(n + n / 2, sizeof(Record), "A twirled gate list");
  out.reserve(n + n / 2);
  std::uint64_t count = 0;
  for (const Record& r : gates) {
    // An interrupt point comes once every 4096 records.
    if ((++count & 4095) == 0) ov::interrupt_point();
    // Only two-qubit records consult a table. A three-qubit "CX" is passed through and draws
    // nothing, so the stream advances once per twirled gate, in input order.
    const twirl::Row* table = r.qubits.size() == 2 ? table_for(r.name) : nullptr;
    if (!table) {
      out.push_back(r);
      continue;
    }
    const auto& row = table[rng.uniform(twirl::kRows)];
    // The first callback emits a one-qubit Pauli record on the record's qubit at index which. The
    // second emits the original gate in the place the sandwich chooses.
    twirl::sandwich(
        row,
        [&](std::uint8_t code, int which) {
          out.push_back(make_pauli(std::string(twirl::kPauliNames[code]), r.qubits[which]));
        },
        [&] { out.push_back(r); });
  }
  return out;
}

}  // namespace

std::vector<GatePair> pauli_twirl_gate_list(const std::vector<GatePair>& gates,
                                            std::uint64_t seed) {
  return twirl_records(gates, seed, [](std::string name, std::uint64_t q) {
    return GatePair{std::move(name), {q}};
  });
}

std::vector<GateRecord> pauli_twirl_gate_records(const std::vector<GateRecord>& gates,
                                                 std::uint64_t seed) {
  // Pauli records get no parameters.
  return twirl_records(gates, seed, [](std::string name, std::uint64_t q) {
    return GateRecord{std::move(name), {q}, {}};
  });
}

}  // namespace ov_ir
