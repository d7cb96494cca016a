// Depth-first search over logical qubits in an order where each (but a component's first) has
// an already placed neighbour, so its candidates are the free device neighbours of that
// neighbour's place. Candidates with fewer free neighbours go first (Warnsdorff's rule), which
// walks chains along the device's edges instead of stranding its corners.
#include "ov/router/perfect_layout.h"

#include <algorithm>
#include <tuple>

#include "ov/common/interrupt.h"

namespace ov_router {
namespace {

constexpr std::uint32_t kNone = 0xFFFFFFFFu;

struct Graph {
  std::vector<std::uint32_t> begin, adj;
  std::uint32_t degree(std::uint32_t v) const { return begin[v + 1] - begin[v]; }
};

Graph logical_graph(std::uint32_t n, const std::vector<std::pair<std::uint32_t, std::uint32_t>>& e) {
  Graph g;
  g.begin.assign(n + 1, 0);
  for (const auto& [a, b] : e) ++g.begin[a + 1], ++g.begin[b + 1];
  for (std::uint32_t v = 0; v < n; ++v) g.begin[v + 1] += g.begin[v];
  g.adj.resize(g.begin[n]);
  std::vector<std::uint32_t> fill(g.begin.begin(), g.begin.end() - 1);
  for (const auto& [a, b] : e) g.adj[fill[a]++] = b, g.adj[fill[b]++] = a;
  return g;
}

// Components largest degree first; each breadth first from its highest-degree qubit, a level
// at a time, inside a level the qubits with the most placed neighbours, then the highest degree,
// then the lowest index. A qubit's parent is its first placed neighbour.
std::vector<std::uint32_t> search_order(const Graph& g, std::uint32_t n,
                                        std::vector<std::uint32_t>& parent) {
  std::vector<std::uint32_t> order, placed_nbrs(n, 0);
  std::vector<std::uint8_t> in(n, 0), queued(n, 0);
  parent.assign(n, kNone);
  for (;;) {
    std::uint32_t root = kNone;
    for (std::uint32_t v = 0; v < n; ++v) {
      if (!in[v] && g.degree(v) > 0 && (root == kNone || g.degree(v) > g.degree(root))) root = v;
    }
    if (root == kNone) return order;
    std::vector<std::uint32_t> level = {root}, next;
    queued[root] = 1;
    while (!level.empty()) {
      while (!level.empty()) {
        std::size_t pick = 0;
        for (std::size_t k = 1; k < level.size(); ++k) {
          const std::uint32_t v = level[k], w = level[pick];
          if (std::make_tuple(placed_nbrs[v], g.degree(v), kNone - v) >
              std::make_tuple(placed_nbrs[w], g.degree(w), kNone - w)) {
            pick = k;
          }
        }
        const std::uint32_t v = level[pick];
        level.erase(level.begin() + static_cast<std::ptrdiff_t>(pick));
        in[v] = 1;
        order.push_back(v);
        for (std::uint32_t k = g.begin[v]; k < g.begin[v + 1]; ++k) {
          const std::uint32_t w = g.adj[k];
          if (in[w]) continue;
          if (placed_nbrs[w]++ == 0) parent[w] = v;
          if (!queued[w]) queued[w] = 1, next.push_back(w);
        }
      }
      level.swap(next);
    }
  }
}

}  // namespace

std::optional<std::vector<std::uint32_t>> perfect_layout(
    const RoutingDevice& dev, std::uint32_t n_logical,
    const std::vector<std::pair<std::uint32_t, std::uint32_t>>& interactions,
    std::uint64_t budget) {
  if (n_logical > dev.n || interactions.size() > dev.n_edges) return std::nullopt;
  const Graph g = logical_graph(n_logical, interactions);
  for (std::uint32_t v = 0; v < n_logical; ++v) {
    if (g.degree(v) > dev.max_degree) return std::nullopt;
  }
  std::vector<std::uint32_t> parent;
  const std::vector<std::uint32_t> order = search_order(g, n_logical, parent);
  std::vector<std::uint32_t> place(n_logical, kNone);
  std::vector<std::uint8_t> used(dev.n, 0);
  auto free_nbrs = [&](std::uint32_t p) {
    std::uint32_t c = 0;
    for (std::uint32_t k = dev.nbr_begin[p]; k < dev.nbr_begin[p + 1]; ++k) c += !used[dev.nbrs[k]];
    return c;
  };
  // Candidates of every open level, stacked; level d owns [frame[d], frame[d + 1]).
  std::vector<std::uint32_t> stack, frame, next;
  auto open_level = [&](std::uint32_t v) {
    const std::size_t first = stack.size();
    if (parent[v] != kNone) {
      const std::uint32_t p = place[parent[v]];
      for (std::uint32_t k = dev.nbr_begin[p]; k < dev.nbr_begin[p + 1]; ++k) {
        if (!used[dev.nbrs[k]]) stack.push_back(dev.nbrs[k]);
      }
    } else {
      for (std::uint32_t p = 0; p < dev.n; ++p) {
        if (!used[p] && dev.degree(p) >= g.degree(v)) stack.push_back(p);
      }
    }
    std::stable_sort(stack.begin() + static_cast<std::ptrdiff_t>(first), stack.end(),
                     [&](std::uint32_t x, std::uint32_t y) { return free_nbrs(x) < free_nbrs(y); });
    frame.push_back(static_cast<std::uint32_t>(first));
    next.push_back(static_cast<std::uint32_t>(first));
  };
  auto fits = [&](std::uint32_t v, std::uint32_t p) {
    if (used[p] || dev.degree(p) < g.degree(v)) return false;
    std::uint32_t unplaced = 0;
    for (std::uint32_t k = g.begin[v]; k < g.begin[v + 1]; ++k) {
      const std::uint32_t w = g.adj[k];
      if (place[w] == kNone) {
        ++unplaced;
      } else if (dev.distance(p, place[w]) != 1) {
        return false;
      }
    }
    return unplaced <= free_nbrs(p);
  };

  std::uint64_t checks = 0;
  std::size_t depth = 0;
  if (!order.empty()) open_level(order[0]);
  while (depth < order.size()) {
    if ((++checks & 1023) == 0) ov::interrupt_point();
    if (checks > budget) return std::nullopt;
    const std::uint32_t v = order[depth];
    const std::uint32_t end = depth + 1 < frame.size() ? frame[depth + 1]
                                                       : static_cast<std::uint32_t>(stack.size());
    if (next[depth] == end) {  // exhausted: undo the level and the choice below it
      stack.resize(frame[depth]);
      frame.pop_back();
      next.pop_back();
      if (depth == 0) return std::nullopt;
      --depth;
      const std::uint32_t u = order[depth];
      used[place[u]] = 0;
      place[u] = kNone;
      continue;
    }
    const std::uint32_t p = stack[next[depth]++];
    if (!fits(v, p)) continue;
    place[v] = p;
    used[p] = 1;
    if (++depth < order.size()) open_level(order[depth]);
  }
  // Qubits without a partner take the free places in order; the device's spare qubits follow.
  std::vector<std::uint32_t> layout(dev.n, kNone);
  for (std::uint32_t v = 0; v < n_logical; ++v) layout[v] = place[v];
  std::uint32_t p = 0;
  for (std::uint32_t l = 0; l < dev.n; ++l) {
    if (layout[l] != kNone) continue;
    while (used[p]) ++p;
    layout[l] = p;
    used[p] = 1;
  }
  return layout;
}

}  // namespace ov_router
