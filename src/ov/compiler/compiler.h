// The compiler driver: a backend description (name, native gates, coupling) and the fixed pass
// sequence that turns a circuit into an equivalent one for it.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "ov/compiler/pass.h"
#include "ov/router/router.h"

namespace ov_compiler {

// A compiled circuit with the placements that read it: entry l of each layout is the physical
// qubit holding logical qubit l before the first gate (initial) and after the last (final).
struct CompiledCircuit {
  ov_ir::QuantumDAG dag;
  std::vector<std::uint64_t> initial_layout, final_layout;
  std::uint64_t swaps = 0;  // SWAPs routing inserted (before any cleanup merged them)
};

class Compiler {
 public:
  using Edge = std::pair<std::uint64_t, std::uint64_t>;

  // Routing without a caller's seed uses this one, so unseeded compilations repeat exactly.
  static constexpr std::uint64_t kDefaultRoutingSeed = 0x6f76'5f72'6f75'7465;

  // A pair naming a qubit at or past n_qubits is a ValueError here rather than a failure at
  // compile time.
  Compiler(std::string name, std::vector<std::string> native_gates, std::uint64_t n_qubits,
           std::vector<Edge> connectivity, std::uint8_t optimization_level = 1,
           std::optional<std::uint64_t> seed = std::nullopt);

  // A new circuit for the backend; the input is never changed. A CompilerError is thrown as
  // ov::RuntimeError with its display text. `approximation` (level 3 only; 0 is exact) bounds
  // the summed distance from the identity of the two-qubit gates level 3 may leave out; a
  // negative or non-finite value, or a non-zero one at another level, is a ValueError.
  ov_ir::QuantumDAG compile(const ov_ir::QuantumDAG& dag, double approximation = 0.0) const;
  // The same with its layouts (identities, as long as the circuit's qubit count, when nothing
  // is routed).
  CompiledCircuit compile_detailed(const ov_ir::QuantumDAG& dag, double approximation = 0.0) const;
  // The passes of the first list, in order (for tests and the documentation of a backend).
  std::vector<std::unique_ptr<Pass>> first_passes() const;
  std::vector<std::unique_ptr<Pass>> routed_passes() const;

  const std::string& name() const { return name_; }
  const std::vector<std::string>& native_gates() const { return native_gates_; }
  std::uint64_t n_qubits() const { return n_qubits_; }
  const std::vector<Edge>& connectivity() const { return connectivity_; }
  std::uint8_t optimization_level() const { return optimization_level_; }
  const std::optional<std::uint64_t>& seed() const { return seed_; }

  // Binary saving form: the constructor's arguments, which are the compiler's whole state. The
  // seed comes last (a flag, then the seed when set), so forms saved before it existed load.
  void save(ov::ByteWriter& w) const;
  static Compiler load(ov::ByteReader& r);

 private:
  CompiledCircuit compile_listed(const ov_ir::QuantumDAG& dag) const;  // levels 0 to 2

  std::string name_;
  std::vector<std::string> native_gates_;
  std::uint64_t n_qubits_;
  std::vector<Edge> connectivity_;
  std::uint8_t optimization_level_;
  std::optional<std::uint64_t> seed_;
  std::optional<ov_router::Router> router_;  // built once: the backend never changes
};

}  // namespace ov_compiler
