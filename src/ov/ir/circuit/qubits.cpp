// Qubit mappings.
#include "ov/ir/circuit/qubits.h"

#include <numeric>
#include <utility>

#include "ov/common/errors.h"

namespace ov_ir {

// Both directions start as 0..n-1, e.g. n=3 gives {0,1,2} each way.
QubitMapping QubitMapping::identity(std::uint64_t n) {
  QubitMapping m;
  m.n = n;
  m.logical_to_physical.resize(n);
  std::iota(m.logical_to_physical.begin(), m.logical_to_physical.end(), std::uint64_t{0});
  m.physical_to_logical = m.logical_to_physical;
  return m;
}

// n fills physical_to_logical as an "unset" marker, so a second logical qubit landing on the same
// physical one fails. Layout {2,0,1} gives physical_to_logical {1,2,0}.
QubitMapping QubitMapping::from_layout(std::vector<std::uint64_t> layout) {
  QubitMapping m;
  m.n = layout.size();
  m.physical_to_logical.assign(m.n, m.n);
  for (std::uint64_t l = 0; l < m.n; ++l) {
    OV_REQUIRE(layout[l] < m.n, "layout entry {} out of range for {} qubits", layout[l], m.n);
    OV_REQUIRE(m.physical_to_logical[layout[l]] == m.n, "layout is not a permutation");
    m.physical_to_logical[layout[l]] = l;
  }
  m.logical_to_physical = std::move(layout);
  return m;
}

// Both logical qubits are read before any write, so a==b leaves the mapping as it was. No range
// check is made here.
void QubitMapping::swap_physical(std::uint64_t a, std::uint64_t b) {
  const std::uint64_t la = physical_to_logical[a], lb = physical_to_logical[b];
  physical_to_logical[a] = lb;
  physical_to_logical[b] = la;
  logical_to_physical[la] = b;
  logical_to_physical[lb] = a;
}

}  // namespace ov_ir
