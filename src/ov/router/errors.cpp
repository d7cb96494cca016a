// The router's messages.
#include "ov/router/errors.h"

#include <fmt/format.h>
#include <fmt/ranges.h>

namespace ov_router {

// For example, a 30-qubit circuit on a 27-qubit device gives "circuit has 30 qubits but device has
// only 27".
RouterError RouterError::too_many_qubits(std::uint64_t circuit, std::uint64_t device) {
  return RouterError(
      fmt::format("Cannot route: circuit has {} qubits but device has only {}", circuit, device));
}

// The qubits are joined with ", " inside the brackets; the layout search passes an empty list,
// which gives "[]".
RouterError RouterError::stuck(const std::vector<std::uint64_t>& logical_qubits) {
  return RouterError(
      fmt::format("No valid SWAP found to make progress (stuck at gate on qubits [{}])",
                  fmt::join(logical_qubits, ", ")));
}

RouterError RouterError::unsupported(std::string_view gate, std::uint64_t n_qubits) {
  return RouterError(fmt::format(
      "Cannot route gate {} on {} qubits: only one- and two-qubit gates and barriers can be "
      "placed on a device",
      gate, n_qubits));
}

}  // namespace ov_router
