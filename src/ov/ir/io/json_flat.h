// The JSON reader's result before it becomes records or a circuit: the lists of all entries lie
// end to end in shared arrays and texts are views into the reader's buffers, so reading costs a
// few allocations per document instead of several per entry.
#pragma once

#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "ov/ir/io/json.h"

namespace ov_ir {

// One instruction: offsets and lengths into the circuit's arrays.
struct FlatOp {
  std::string_view op_type;
  std::size_t qubits = 0, n_qubits = 0;
  std::size_t cbits = 0, n_cbits = 0;
  std::size_t params = 0, n_params = 0;
  std::size_t names = 0, n_names = 0;
  std::size_t bound = 0, n_bound = 0;
  std::size_t exprs = 0, n_exprs = 0;
  std::ptrdiff_t matrix = -1;  // index into matrices, or none
};

struct FlatCircuit {
  std::uint64_t n_qubits = 0;
  std::uint64_t n_cbits = 0;
  SerializedMetadata metadata;
  std::vector<std::string> parameters;
  std::vector<FlatOp> ops;
  std::vector<std::uint64_t> qubits;
  std::vector<std::uint64_t> cbits;
  std::vector<double> params;
  std::vector<std::string_view> names;
  std::vector<std::uint8_t> bound;
  std::vector<std::string_view> exprs;
  std::vector<std::vector<std::vector<cdouble>>> matrices;

  std::span<const std::uint64_t> qubits_of(const FlatOp& e) const {
    return {qubits.data() + e.qubits, e.n_qubits};
  }
  std::span<const std::uint64_t> cbits_of(const FlatOp& e) const {
    return {cbits.data() + e.cbits, e.n_cbits};
  }
  std::span<const double> params_of(const FlatOp& e) const {
    return {params.data() + e.params, e.n_params};
  }
  std::span<const std::string_view> names_of(const FlatOp& e) const {
    return {names.data() + e.names, e.n_names};
  }
  std::span<const std::uint8_t> bound_of(const FlatOp& e) const {
    return {bound.data() + e.bound, e.n_bound};
  }
  std::span<const std::string_view> exprs_of(const FlatOp& e) const {
    return {exprs.data() + e.exprs, e.n_exprs};
  }

  // Empty again, keeping the arrays' room for the next read.
  void clear() {
    n_qubits = n_cbits = 0;
    metadata = {};
    parameters.clear();
    ops.clear();
    qubits.clear();
    cbits.clear();
    params.clear();
    names.clear();
    bound.clear();
    exprs.clear();
    matrices.clear();
  }

  // ValueError naming the entry's index for qubits or bits outside their register, repeated
  // qubits and malformed matrices; MemoryError for a register the machine cannot hold.
  QuantumDAG to_dag() const;
  SerializedCircuit to_records() const;
  // The flat form of records, with views into them.
  static FlatCircuit view_of(const SerializedCircuit& records);
};

// Reads a document and hands its flat form to `use` while the views in it are valid.
// ValueError "<description> at line L column C" for text that does not read.
void read_json(std::string_view text, const std::function<void(const FlatCircuit&)>& use);

}  // namespace ov_ir
