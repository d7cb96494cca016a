// The matcher's fixed part, made once per graph: weights as integer units small enough that no
// path sum overflows, each node's edges sorted for the searches' lazy walks, and the per-thread
// workspaces sized to the graph. The per-shot algorithm is in matcher.cpp.
#include <fmt/format.h>

#include <algorithm>
#include <cmath>

#include "ov/common/errors.h"
#include "ov/common/interrupt.h"
#include "ov/common/memory.h"
#include "ov/qec/matcher.h"
#include "ov/qec/slices.h"

namespace ov_qec {

Matcher::Matcher(const MatchingGraph& graph) : n_nodes_(graph.n_detectors()) {
  const auto& edges = graph.edges();
  const double w_max = heaviest_weight(graph, "matching");
  // Twice the longest path (every node once) must stay far below kInf.
  const std::int64_t levels = std::min<std::int64_t>(
      kMaxUnits, std::max<std::int64_t>(1, (std::int64_t{1} << 58) / (n_nodes_ + 2)));
  const double scale = w_max > 0.0 ? static_cast<double>(levels) / w_max : 0.0;
  unit_ = w_max > 0.0 ? w_max / static_cast<double>(levels) : 1.0;
  // With no weight above zero any unit serves; reweighted edges then count in whole weights.
  scale_ = w_max > 0.0 ? scale : 1.0;
  max_units_ = std::max<std::int64_t>(levels, (std::int64_t{1} << 58) / (n_nodes_ + 2));
  ov::checked_size(std::uint64_t{n_nodes_} + edges.size(), 40, "the matcher's graph");
  assign_in_slices(offset_, std::uint64_t{n_nodes_} + 1, std::uint64_t{0});
  assign_in_slices(weight_, edges.size(), std::int64_t{0});
  assign_in_slices(ends_, edges.size(), std::pair<std::uint32_t, std::uint32_t>{});
  std::int64_t total = 0;
  for (std::uint64_t i = 0; i < edges.size(); ++i) {
    if ((i & 4095) == 0) ov::interrupt_point();
    ++offset_[edges[i].u + 1];
    if (edges[i].v != kBoundary) ++offset_[edges[i].v + 1];
    weight_[i] = std::llround(edges[i].weight * scale);
    ends_[i] = {edges[i].u, edges[i].v};
    total += weight_[i];
  }
  // A search grows by at least the mean edge: most pairs are a few edges apart.
  step_ = std::max<std::int64_t>(
      1, edges.empty() ? 1 : total / static_cast<std::int64_t>(edges.size()) / 4);
  for (std::uint32_t v = 0; v < n_nodes_; ++v) {
    if ((v & 4095) == 0) ov::interrupt_point();
    offset_[v + 1] += offset_[v];
  }
  assign_in_slices(adj_, offset_[n_nodes_], Adjacent{});
  // offset_[v] is node v's fill cursor; each ends where the next list starts.
  for (std::uint64_t i = 0; i < edges.size(); ++i) {
    if ((i & 4095) == 0) ov::interrupt_point();
    const auto& e = edges[i];
    const auto edge = static_cast<std::uint32_t>(i);
    adj_[offset_[e.u]++] = Adjacent{e.v, edge, weight_[i]};
    if (e.v != kBoundary) adj_[offset_[e.v]++] = Adjacent{e.u, edge, weight_[i]};
  }
  for (std::uint32_t v = n_nodes_; v > 0; --v) {
    if ((v & 4095) == 0) ov::interrupt_point();
    offset_[v] = offset_[v - 1];
  }
  offset_[0] = 0;
  // Each list by weight, ways out last: a search follows a node's edges lazily, lightest first.
  for (std::uint32_t v = 0; v < n_nodes_; ++v) {
    if ((v & 4095) == 0) ov::interrupt_point();
    std::sort(adj_.begin() + static_cast<std::ptrdiff_t>(offset_[v]),
              adj_.begin() + static_cast<std::ptrdiff_t>(offset_[v + 1]),
              [](const Adjacent& a, const Adjacent& b) {
                const bool a_out = a.other == kBoundary, b_out = b.other == kBoundary;
                if (a_out != b_out) return b_out;
                return a.units != b.units ? a.units < b.units : a.edge < b.edge;
              });
  }
}

std::unique_ptr<Matcher::Workspace> Matcher::workspace() const {
  ov::checked_size(std::uint64_t{n_nodes_} * 2 + weight_.size() * 2, 4, "a matcher's workspace");
  auto ws = std::make_unique<Workspace>();
  assign_in_slices(ws->nodes, n_nodes_, Workspace::Node{0, 0});
  assign_in_slices(ws->erased, weight_.size(), std::uint32_t{0});
  assign_in_slices(ws->crossed, weight_.size(), std::uint32_t{0});
  return ws;
}

std::int64_t Matcher::units_of(double weight) const {
  const double units = weight * scale_;
  if (!(weight >= 0.0) || !(units <= static_cast<double>(max_units_))) {
    throw ov::ValueError(fmt::format(
        "edge weight {} is not a non-negative weight of at most {} (what this graph's matcher "
        "can add up without overflow)",
        weight, max_weight()));
  }
  return std::llround(units);
}

}  // namespace ov_qec
