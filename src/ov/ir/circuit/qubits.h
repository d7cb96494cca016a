// The placement of logical qubits on physical ones, kept in both directions.
#pragma once

#include <cstdint>
#include <vector>

namespace ov_ir {

struct QubitMapping {
  std::vector<std::uint64_t> logical_to_physical;
  std::vector<std::uint64_t> physical_to_logical;
  std::uint64_t n = 0;

  static QubitMapping identity(std::uint64_t n);
  // logical_to_physical = layout, which must be a permutation of 0 .. n-1.
  static QubitMapping from_layout(std::vector<std::uint64_t> layout);
  // Exchanges the logical qubits held by physical qubits a and b.
  void swap_physical(std::uint64_t a, std::uint64_t b);
};

}  // namespace ov_ir
