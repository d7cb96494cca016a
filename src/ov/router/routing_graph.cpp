// Building the routing skeleton: along each wire, a node depends on the previous node there.
#include "ov/router/routing_graph.h"

#include <algorithm>

#include "ov/common/errors.h"

namespace ov_router {

namespace {
constexpr std::uint32_t kNone = 0xFFFFFFFFu;
}

RoutingGraph::RoutingGraph(std::uint32_t n_qubits, std::uint32_t n_wires)
    : n_qubits_(n_qubits), last_(n_wires, kNone) {}

void RoutingGraph::add_node(bool pair, std::uint32_t a, std::uint32_t b,
                            std::span<const std::uint32_t> wires) {
  const std::uint32_t i = size();
  pair_.push_back(pair ? 1 : 0);
  q0_.push_back(a);
  q1_.push_back(b);
  const std::size_t first = preds_.size();
  for (const auto w : wires) {
    OV_REQUIRE(w < last_.size(), "wire {} outside the routing graph's {}", w, last_.size());
    const std::uint32_t p = last_[w];
    // Two wires from the same predecessor are one dependency.
    if (p != kNone && std::find(preds_.begin() + first, preds_.end(), p) == preds_.end()) {
      preds_.push_back(p);
    }
    last_[w] = i;
  }
  pred_begin_.push_back(static_cast<std::uint32_t>(preds_.size()));
}

void RoutingGraph::add_pair(std::uint32_t a, std::uint32_t b) {
  const std::uint32_t wires[2] = {a, b};
  add_node(true, a, b, wires);
}

void RoutingGraph::add_free(std::span<const std::uint32_t> wires) {
  add_node(false, wires.empty() ? 0 : wires[0], 0, wires);
}

void RoutingGraph::finish() {
  const std::uint32_t n = size();
  succ_begin_.assign(n + 1, 0);
  for (const auto p : preds_) ++succ_begin_[p + 1];
  for (std::uint32_t i = 0; i < n; ++i) succ_begin_[i + 1] += succ_begin_[i];
  succs_.resize(preds_.size());
  std::vector<std::uint32_t> fill(succ_begin_.begin(), succ_begin_.end() - 1);
  for (std::uint32_t i = 0; i < n; ++i) {
    for (const auto p : preds(i)) succs_[fill[p]++] = i;
  }
  last_ = {};
}

RoutingGraph RoutingGraph::reversed() const {
  const std::uint32_t n = size();
  RoutingGraph r(n_qubits_, 0);
  r.pair_.assign(pair_.rbegin(), pair_.rend());
  r.q0_.assign(q0_.rbegin(), q0_.rend());
  r.q1_.assign(q1_.rbegin(), q1_.rend());
  r.pred_begin_.assign(1, 0);
  r.preds_.reserve(succs_.size());
  for (std::uint32_t j = 0; j < n; ++j) {
    for (const auto s : succs(n - 1 - j)) r.preds_.push_back(n - 1 - s);
    r.pred_begin_.push_back(static_cast<std::uint32_t>(r.preds_.size()));
  }
  r.finish();
  return r;
}

std::vector<std::pair<std::uint32_t, std::uint32_t>> RoutingGraph::interactions() const {
  std::vector<std::pair<std::uint32_t, std::uint32_t>> out;
  for (std::uint32_t i = 0; i < size(); ++i) {
    if (pair_[i]) out.emplace_back(std::min(q0_[i], q1_[i]), std::max(q0_[i], q1_[i]));
  }
  std::sort(out.begin(), out.end());
  out.erase(std::unique(out.begin(), out.end()), out.end());
  return out;
}

}  // namespace ov_router
