// Building the routing skeleton: along each wire, a node depends on the previous node there.
#include "ov/router/routing_graph.h"

#include <algorithm>

#include "ov/common/errors.h"

namespace ov_router {

namespace {
// Marks a wire that no node has touched yet in last_.
constexpr std::uint32_t kNone = 0xFFFFFFFFu;

// Successor lists from predecessor lists, each in increasing node order.
void successors_of(std::uint32_t n, const std::vector<std::uint32_t>& pred_begin,
                   const std::vector<std::uint32_t>& preds, std::vector<std::uint32_t>& succ_begin,
                   std::vector<std::uint32_t>& succs) {
  succ_begin.assign(n + 1, 0);
  // Counting sort: each predecessor entry adds one slot to that predecessor's successor count, and
  // the prefix sum turns the counts into offsets.
  for (const auto p : preds) ++succ_begin[p + 1];
  for (std::uint32_t i = 0; i < n; ++i) succ_begin[i + 1] += succ_begin[i];
  succs.resize(preds.size());
  std::vector<std::uint32_t> fill(succ_begin.begin(), succ_begin.end() - 1);
  // Visiting nodes i in increasing order makes every successor list increasing; a node that is a
  // predecessor on two wires appears twice.
  for (std::uint32_t i = 0; i < n; ++i) {
    for (std::uint32_t k = pred_begin[i]; k < pred_begin[i + 1]; ++k) succs[fill[preds[k]]++] = i;
  }
}

}  // namespace

RoutingGraph::RoutingGraph(std::uint32_t n_qubits, std::uint32_t n_wires)
    : n_qubits_(n_qubits),
      run_(n_wires),
      before_(n_wires),
      run_action_(n_wires),
      last_(n_wires, kNone) {}

void RoutingGraph::add_node(bool pair, std::uint32_t a, std::uint32_t b,
                            std::span<const std::uint32_t> wires,
                            std::span<const WireAction> actions) {
  const std::uint32_t i = size();
  pair_.push_back(pair ? 1 : 0);
  q0_.push_back(a);
  q1_.push_back(b);
  // One dependency per shared wire: a walk that counts them down frees a node at its last wire.
  auto depend_on = [&](const std::vector<std::uint32_t>& nodes) {
    preds_.insert(preds_.end(), nodes.begin(), nodes.end());
  };
  for (std::size_t k = 0; k < wires.size(); ++k) {
    const std::uint32_t w = wires[k];
    OV_REQUIRE(w < run_.size(), "wire {} outside the routing graph's {}", w, run_.size());
    const WireAction act = k < actions.size() ? actions[k] : WireAction::General;
    auto& run = run_[w];
    // Only a Z or X action matching the current run can join, and only while the run is nonempty
    // and shorter than kRunLimit. run_action_ starts at General, so the first node on a wire
    // always opens a run.
    if (act != WireAction::General && act == run_action_[w] && !run.empty() &&
        run.size() < kRunLimit) {
      depend_on(before_[w]);  // joins the run: after what the run follows, free within it
    } else {
      // Example on one wire with Z, Z, General: the first Z opens run {0} with no dependency, and
      // the second joins with before_ empty, so both are free. General then depends on 0 and 1 and
      // opens run {2}.
      depend_on(run);
      before_[w].swap(run);
      run.clear();
      run_action_[w] = act;
    }
    run.push_back(i);
    const std::uint32_t p = last_[w];
    // Ordered predecessors ignore runs and take just the last node per wire, searched only within
    // this node's own entries so each appears once.
    if (p != kNone && std::find(ordered_preds_.begin() + ordered_pred_begin_.back(),
                                ordered_preds_.end(), p) == ordered_preds_.end()) {
      ordered_preds_.push_back(p);
    }
    last_[w] = i;
  }
  ordered_pred_begin_.push_back(static_cast<std::uint32_t>(ordered_preds_.size()));
  pred_begin_.push_back(static_cast<std::uint32_t>(preds_.size()));
}

void RoutingGraph::add_pair(std::uint32_t a, std::uint32_t b, WireAction on_a, WireAction on_b) {
  const std::uint32_t wires[2] = {a, b};
  const WireAction actions[2] = {on_a, on_b};
  add_node(true, a, b, wires, actions);
  // add_node stored 1; the value 2 marks a pair diagonal on both wires.
  if (on_a == WireAction::Z && on_b == WireAction::Z) pair_.back() = 2;
}

void RoutingGraph::add_free(std::span<const std::uint32_t> wires) {
  add_node(false, wires.empty() ? 0 : wires[0], 0, wires, {});
}

void RoutingGraph::finish() {
  const std::uint32_t n = size();
  successors_of(n, pred_begin_, preds_, succ_begin_, succs_);
  successors_of(n, ordered_pred_begin_, ordered_preds_, ordered_succ_begin_, ordered_succs_);
  run_ = {}, before_ = {}, run_action_ = {}, last_ = {};
}

RoutingGraph RoutingGraph::reversed(SuccessorOrder order) const {
  const std::uint32_t n = size();
  RoutingGraph r(n_qubits_, 0);
  r.pair_.assign(pair_.rbegin(), pair_.rend());
  r.q0_.assign(q0_.rbegin(), q0_.rend());
  r.q1_.assign(q1_.rbegin(), q1_.rend());
  r.pred_begin_.assign(1, 0);
  r.preds_.reserve(succs_.size());
  r.ordered_preds_.reserve(ordered_succs_.size());
  for (std::uint32_t j = 0; j < n; ++j) {
    // Reversed node j is original node n−1−j, and its predecessors are that node's successors
    // renumbered. For example, the original succs {2, 2} of node 0 become preds {1, 1} of node 3.
    for (const auto s : succs(n - 1 - j)) r.preds_.push_back(n - 1 - s);
    r.pred_begin_.push_back(static_cast<std::uint32_t>(r.preds_.size()));
    for (const auto s : ordered_succs(n - 1 - j)) r.ordered_preds_.push_back(n - 1 - s);
    r.ordered_pred_begin_.push_back(static_cast<std::uint32_t>(r.ordered_preds_.size()));
  }
  r.finish();
  if (order == SuccessorOrder::Listed) {
    // The successor lists are rebuilt from the original predecessor lists in wire order, and the
    // offsets from finish still fit because each node's count is unchanged. Original preds {0, 1,
    // 0} of node 2 give reversed node 1 the successors {3, 2, 3}. Only succs_ is replaced, so
    // ordered_succs stay increasing.
    r.succs_.clear();
    for (std::uint32_t j = 0; j < n; ++j) {
      for (const auto p : preds(n - 1 - j)) r.succs_.push_back(n - 1 - p);
      r.succ_begin_[j + 1] = static_cast<std::uint32_t>(r.succs_.size());
    }
  }
  return r;
}

std::vector<std::pair<std::uint32_t, std::uint32_t>> RoutingGraph::interactions() const {
  std::vector<std::pair<std::uint32_t, std::uint32_t>> out;
  for (std::uint32_t i = 0; i < size(); ++i) {
    // Diagonal pairs (value 2) count too; min and max make (1, 0) and (0, 1) the same key for
    // unique.
    if (pair_[i]) out.emplace_back(std::min(q0_[i], q1_[i]), std::max(q0_[i], q1_[i]));
  }
  std::sort(out.begin(), out.end());
  out.erase(std::unique(out.begin(), out.end()), out.end());
  return out;
}

}  // namespace ov_router
