// Whether two operations commute, from a fixed table of rules that computes no matrices. Where
// the table is unsure it answers false.
#pragma once

#include <cstdint>
#include <span>

#include "ov/ir/circuit/op_type.h"

namespace ov_ir {

bool commutes(const OpType& a, std::span<const std::uint64_t> qa, const OpType& b,
              std::span<const std::uint64_t> qb);
bool commutes_1q_1q(OpKind x, OpKind y);
bool commutes_1q_2q(OpKind x, std::uint64_t q, OpKind y, std::uint64_t q0, std::uint64_t q1);
bool commutes_2q_2q(OpKind a, std::span<const std::uint64_t> qa, OpKind b,
                    std::span<const std::uint64_t> qb);

}  // namespace ov_ir
