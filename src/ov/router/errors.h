// The router's one failure type, shared by the listed router and the level-3 routing core.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "ov/common/errors.h"

namespace ov_router {

// A failure to route, raised as RuntimeError with its message.
class RouterError : public ov::RuntimeError {
 public:
  static RouterError too_many_qubits(std::uint64_t circuit, std::uint64_t device);
  static RouterError stuck(const std::vector<std::uint64_t>& logical_qubits);
  // An operation on three or more qubits (other than a barrier): no SWAP can bring them together.
  static RouterError unsupported(std::string_view gate, std::uint64_t n_qubits);

 private:
  explicit RouterError(std::string m) : ov::RuntimeError(std::move(m)) {}
};

}  // namespace ov_router
