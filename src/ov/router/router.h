// The router's facade: a device's coupling map and the fixed SABRE settings every call uses.
#pragma once

#include <optional>

#include "ov/router/sabre.h"

namespace ov_router {

class Router {
 public:
  explicit Router(CouplingMap map) : map_(std::move(map)) {}
  const CouplingMap& coupling_map() const { return map_; }
  // The map is the router's whole state: every call keys its own generator.
  void save(ov::ByteWriter& w) const { map_.save(w); }
  static Router load(ov::ByteReader& r) { return Router(CouplingMap::load(r)); }

  // Routes with placements drawn from the operating system's entropy (results can differ
  // between calls when SWAPs are needed), or from `seed` (reproducible).
  RoutedCircuit route(const ov_ir::QuantumDAG& dag,
                      std::optional<std::uint64_t> seed = std::nullopt) const;

 private:
  CouplingMap map_;
};

}  // namespace ov_router
