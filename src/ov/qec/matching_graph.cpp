// Matching graphs from a code's checks, the edge merging rule, and the saving form.
#include "ov/qec/matching_graph.h"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>

#include "ov/common/errors.h"
#include "ov/common/interrupt.h"
#include "ov/common/memory.h"
#include "ov/qec/slices.h"

namespace ov_qec {
namespace {

double weight_of(double p) { return std::log((1.0 - p) / p); }

void check_probability(double p, const char* name) {
  // The test is written negated so that NaN, which fails every comparison, is rejected along with
  // values outside [0, 1].
  if (!(p >= 0.0 && p <= 1.0))
    throw ov::ValueError(fmt::format("{} must be a probability in [0, 1], got {}", name, p));
}

}  // namespace

void GraphBuilder::add_mechanism(double p, std::span<const std::uint32_t> detectors,
                                 std::span<const std::uint32_t> observables) {
  // Skipping here means mechanism indices count only the mechanisms that can fire.
  if (p == 0.0) return;
  g_.mechanism_p_.push_back(p);
  g_.mechanism_det_.push(detectors);
  g_.mechanism_obs_.push(observables);
}

void GraphBuilder::add_edge(std::uint32_t u, std::uint32_t v, double p,
                            std::span<const std::uint32_t> observables, std::int64_t qubit) {
  if (p == 0.0) return;
  // Puts the ends in order so (7, 3) and (3, 7) become the same key. A boundary end stays in v,
  // whatever u is.
  if (v != kBoundary && v < u) std::swap(u, v);
  // Packs u into the high 32 bits and v into the low 32 bits. For example, u = 3 and v = 7 give 3
  // << 32 | 7.
  const std::uint64_t key = std::uint64_t{u} << 32 | v;
  const auto next = static_cast<std::uint32_t>(g_.edges_.size());
  // The index is inserted only for a new key. `next` is the current edge count, so it equals the
  // position of the edge pushed just below.
  const auto [it, added] = edge_index_.try_emplace(key, next);
  if (added) {
    // The weight stays 0 until finish, which computes it once the merged probability is final.
    g_.edges_.push_back(GraphEdge{u, v, p, 0.0, qubit});
    edge_obs_.emplace_back(observables.begin(), observables.end());
    return;
  }
  GraphEdge& e = g_.edges_[it->second];
  // The comparison is strict, so on a tie the earlier edge keeps its qubit and observables. It is
  // made against the probability from before the merge below.
  if (p > e.probability) {
    e.qubit = qubit;
    edge_obs_[it->second].assign(observables.begin(), observables.end());
  }
  // For example, 0.1 and 0.2 merge to 0.1 * 0.8 + 0.2 * 0.9 = 0.26. Two edges of probability 1
  // merge to 0.
  e.probability = e.probability * (1.0 - p) + p * (1.0 - e.probability);
}

void GraphBuilder::set_coordinates(std::uint32_t detector, std::span<const double> coords) {
  // Every declaration is recorded, repeats included. Which one holds is decided only in finish.
  coord_detector_.push_back(detector);
  coord_start_.push_back(coord_values_.size());
  coord_values_.insert(coord_values_.end(), coords.begin(), coords.end());
}

MatchingGraph GraphBuilder::finish(std::uint64_t n_detectors, std::uint64_t n_observables) && {
  if (n_detectors > kMaxDetectors || n_observables > kMaxDetectors)
    throw ov::ValueError("a matching graph holds fewer than 2^32 - 1 detectors and observables");
  // Edge positions are stored as uint32 in edge_index_, and kBoundary marks a boundary end, so the
  // counts must stay below it.
  if (g_.edges_.size() >= kBoundary || g_.mechanism_p_.size() >= kBoundary)
    throw ov::ValueError("a matching graph holds fewer than 2^32 - 1 edges and mechanisms");
  g_.n_detectors_ = static_cast<std::uint32_t>(n_detectors);
  g_.n_observables_ = static_cast<std::uint32_t>(n_observables);
  // Parallel mechanisms can cancel out (two of probability 1 merge to 0): such an edge never
  // fires, so it is left out like a mechanism of probability 0. Kept, its infinite weight
  // would be an edge a decoder might grow through and would set the scale of every other.
  std::uint64_t kept = 0;
  // Compacts in place. `kept` never passes `e`, so each write lands on a slot already read.
  // `edge_obs_[e]` still uses the index from before compaction.
  for (std::uint64_t e = 0; e < g_.edges_.size(); ++e) {
    if ((e & 4095) == 0) ov::interrupt_point();
    if (g_.edges_[e].probability == 0.0) continue;
    g_.edges_[kept] = g_.edges_[e];
    g_.edges_[kept].weight = weight_of(g_.edges_[kept].probability);
    g_.edge_obs_.push(edge_obs_[e]);
    ++kept;
  }
  g_.edges_.resize(kept);
  if (!coord_detector_.empty()) {
    // Each detector's first declaration, found without sorting: the declaration's number + 1.
    ov::checked_size(n_detectors + 1, 2 * sizeof(std::uint64_t), "the detector coordinates");
    // Stores declaration number + 1 so that 0 means undeclared. For example, detector 5 declared
    // at k = 2 and again at k = 7 gets first[5] = 3, and the later declaration is ignored.
    std::vector<std::uint64_t> first(n_detectors, 0);
    for (std::uint64_t k = 0; k < coord_detector_.size(); ++k) {
      if (k % 65536 == 0) ov::interrupt_point();
      if (first[coord_detector_[k]] == 0) first[coord_detector_[k]] = k + 1;
    }
    // An end sentinel, so `coord_start_[k]` bounds declaration k - 1 even when it is the last one.
    coord_start_.push_back(coord_values_.size());
    g_.coord_offset_.assign(n_detectors + 1, 0);
    for (std::uint64_t d = 0; d < n_detectors; ++d) {
      if (d % 65536 == 0) ov::interrupt_point();
      // An undeclared detector adds nothing, so its offsets d and d + 1 are equal and
      // `coordinates` returns an empty span for it.
      if (const std::uint64_t k = first[d]) {
        g_.coords_.insert(g_.coords_.end(), coord_values_.begin() + coord_start_[k - 1],
                          coord_values_.begin() + coord_start_[k]);
      }
      g_.coord_offset_[d + 1] = g_.coords_.size();
    }
  }
  return std::move(g_);
}

double heaviest_weight(const MatchingGraph& graph, std::string_view decoder) {
  const auto& edges = graph.edges();
  // Starting at 0 makes a graph without edges return 0.
  double w_max = 0.0;
  for (std::uint64_t e = 0; e < edges.size(); ++e) {
    if ((e & 4095) == 0) ov::interrupt_point();
    const double w = edges[e].weight;
    // The negated test catches negative weights, the -inf of p = 1, and NaN.
    if (!(w >= 0.0)) {
      throw ov::ValueError(
          fmt::format("edge {} has probability {} above 1/2: {} needs non-negative weights", e,
                      edges[e].probability, decoder));
    }
    w_max = std::max(w_max, w);
  }
  return w_max;
}

MatchingGraph::MatchingGraph(const MatchingGraph& o)
    : n_detectors_(o.n_detectors_), n_observables_(o.n_observables_) {
  // Breaks the build when a member is added but not copied below.
  static_assert(sizeof(MatchingGraph) == 2 * sizeof(std::uint32_t) +
                                             sizeof(std::vector<GraphEdge>) + 3 * sizeof(Lists) +
                                             3 * sizeof(std::vector<double>),
                "every member of MatchingGraph must be copied here");
  // Each compressed list is copied field by field, offsets and then items.
  auto lists = [](const Lists& from, Lists& to) {
    copy_in_slices(from.offset, to.offset);
    copy_in_slices(from.items, to.items);
  };
  copy_in_slices(o.edges_, edges_);
  lists(o.edge_obs_, edge_obs_);
  copy_in_slices(o.mechanism_p_, mechanism_p_);
  lists(o.mechanism_det_, mechanism_det_);
  lists(o.mechanism_obs_, mechanism_obs_);
  copy_in_slices(o.coord_offset_, coord_offset_);
  copy_in_slices(o.coords_, coords_);
}

std::span<const double> MatchingGraph::coordinates(std::uint32_t detector) const {
  // No declarations at all: every detector reads as having no coordinates.
  if (coord_offset_.empty()) return {};
  return {coords_.data() + coord_offset_[detector], coords_.data() + coord_offset_[detector + 1]};
}

MatchingGraph MatchingGraph::from_code(const QECCode& code, Basis basis, double p_data,
                                       double p_meas, std::uint64_t rounds) {
  check_probability(p_data, "p_data");
  check_probability(p_meas, "p_meas");
  if (rounds == 0) throw ov::ValueError("rounds must be at least 1");
  // With one round there is no pair of rounds for a measurement error to lie between.
  if (rounds == 1 && p_meas > 0.0)
    throw ov::ValueError("p_meas needs rounds >= 2: the last round is perfect");
  const BitMatrix h = code.check_matrix(basis);
  const BitMatrix logical = code.logicals(basis);
  const std::uint64_t n = h.cols, m = h.rows;
  // Dividing instead of multiplying keeps rounds * m from overflowing. For example, m = 1000
  // allows at most 4294967 rounds.
  if (m != 0 && rounds > kMaxDetectors / m)
    throw ov::ValueError(
        fmt::format("{} rounds of {} checks exceed 2^32 - 1 detectors", rounds, m));
  // Each round costs a mechanism and an edge per qubit and per check, with their lists.
  ov::checked_size(rounds, (n + m) * 96, "the matching graph");

  // The checks and logicals each qubit is in, read once from the columns.
  std::vector<std::vector<std::uint32_t>> checks_of(n), logicals_of(n);
  // Checks are visited in increasing order, so each checks_of[q] is sorted. Adding `base` keeps
  // that order, which add_mechanism requires.
  for (std::uint64_t c = 0; c < m; ++c) {
    for (std::uint64_t q = 0; q < n; ++q) {
      if (h.at(c, q)) checks_of[q].push_back(static_cast<std::uint32_t>(c));
    }
  }
  for (std::uint64_t q = 0; q < n; ++q) {
    // A mechanism on three or more detectors cannot become a single graph edge.
    if (checks_of[q].size() > 2) {
      throw ov::ValueError(
          fmt::format("qubit {} is in {} {} checks: matching needs every qubit in at most two", q,
                      checks_of[q].size(), basis == Basis::X ? "X" : "Z"));
    }
    for (std::uint64_t k = 0; k < logical.rows; ++k) {
      if (logical.at(k, q)) logicals_of[q].push_back(static_cast<std::uint32_t>(k));
    }
  }

  GraphBuilder b;
  std::vector<std::uint32_t> dets;
  // Round t owns detectors t * m through t * m + m - 1. For example, with m = 4, check 1 in round
  // 2 is detector 9.
  for (std::uint64_t t = 0; t < rounds; ++t) {
    ov::interrupt_point();
    const auto base = static_cast<std::uint32_t>(t * m);
    for (std::uint64_t q = 0; q < n; ++q) {
      dets.clear();
      for (std::uint32_t c : checks_of[q]) dets.push_back(base + c);
      // A qubit in no check still adds a mechanism that flips only observables, but it gets no
      // edge.
      b.add_mechanism(p_data, dets, logicals_of[q]);
      if (!dets.empty()) {
        // A qubit in one check is a boundary edge. Two qubits in the same checks of a round merge.
        // For example, two edges at p_data = 0.1 become 0.18 and keep the first qubit.
        b.add_edge(dets[0], dets.size() == 2 ? dets[1] : kBoundary, p_data, logicals_of[q],
                   static_cast<std::int64_t>(q));
      }
    }
  }
  // There are rounds - 1 layers of measurement errors. For example, rounds = 3 and m = 2 give the
  // pairs (0, 2), (1, 3), (2, 4) and (3, 5), each already sorted.
  for (std::uint64_t t = 0; t + 1 < rounds; ++t) {
    ov::interrupt_point();
    for (std::uint64_t c = 0; c < m; ++c) {
      const std::uint32_t pair[2] = {static_cast<std::uint32_t>(t * m + c),
                                     static_cast<std::uint32_t>((t + 1) * m + c)};
      b.add_mechanism(p_meas, pair, {});
      b.add_edge(pair[0], pair[1], p_meas, {}, -1);
    }
  }
  return std::move(b).finish(rounds * m, logical.rows);
}

// Saving form: sizes, edges (ends, probability, qubit + 1, observables), mechanisms
// (probability, detectors, observables), then the coordinates when any were declared.
void MatchingGraph::save(ov::ByteWriter& w) const {
  w.u64(n_detectors_);
  w.u64(n_observables_);
  auto list = [&](std::span<const std::uint32_t> items) {
    w.u64(items.size());
    for (auto x : items) w.u64(x);
  };
  w.u64(edges_.size());
  for (std::uint64_t e = 0; e < edges_.size(); ++e) {
    if ((e & 4095) == 0) ov::interrupt_point();
    const GraphEdge& g = edges_[e];
    w.u64(g.u);
    w.u64(g.v);
    w.f64(g.probability);
    // Shifting by one writes the unknown qubit -1 as 0, so the field stays unsigned. load
    // subtracts the 1 again.
    w.u64(static_cast<std::uint64_t>(g.qubit + 1));
    list(edge_obs_[e]);
  }
  w.u64(mechanism_p_.size());
  for (std::uint64_t m = 0; m < mechanism_p_.size(); ++m) {
    if ((m & 4095) == 0) ov::interrupt_point();
    w.f64(mechanism_p_[m]);
    list(mechanism_det_[m]);
    list(mechanism_obs_[m]);
  }
  // One flag byte, followed by each detector's count and values only when the flag is 1.
  w.u8(coord_offset_.empty() ? 0 : 1);
  if (!coord_offset_.empty()) {
    for (std::uint32_t d = 0; d < n_detectors_; ++d) {
      if ((d & 4095) == 0) ov::interrupt_point();
      const auto c = coordinates(d);
      w.u64(c.size());
      for (double x : c) w.f64(x);
    }
  }
}

MatchingGraph MatchingGraph::load(ov::ByteReader& r) {
  MatchingGraph g;
  g.n_detectors_ = static_cast<std::uint32_t>(r.u64_in(0, kMaxDetectors, "n_detectors"));
  g.n_observables_ = static_cast<std::uint32_t>(r.u64_in(0, kMaxDetectors, "n_observables"));
  auto probability = [&] {
    const double p = r.f64();
    // Zero is refused because builder graphs never hold it. The negated form also refuses NaN.
    if (!(p > 0.0 && p <= 1.0)) r.fail("a probability outside (0, 1]");
    return p;
  };
  // An index below `bound`, which may be 0 (then no index fits).
  auto index = [&](std::uint64_t bound) {
    const std::uint64_t i = r.u64();
    if (i >= bound) r.fail("an index out of range");
    return static_cast<std::uint32_t>(i);
  };
  std::vector<std::uint32_t> scratch;
  auto list = [&](Lists& into, std::uint64_t bound, bool sorted) {
    scratch.resize(r.count(1));
    for (auto& x : scratch) x = index(bound);
    // `greater_equal` stops at the first pair that is not strictly rising, so repeats fail too.
    // For example, [3, 3] fails and [2, 5] passes.
    if (sorted &&
        std::adjacent_find(scratch.begin(), scratch.end(), std::greater_equal<>()) != scratch.end())
      r.fail("detectors out of order");
    into.push(scratch);
  };
  g.edges_.resize(r.count(12));
  for (std::uint64_t i = 0; i < g.edges_.size(); ++i) {
    if ((i & 4095) == 0) ov::interrupt_point();
    GraphEdge& e = g.edges_[i];
    e.u = index(g.n_detectors_);
    e.v = static_cast<std::uint32_t>(r.u64_in(0, kBoundary, "an edge end"));
    // Matches add_edge's ordering: either the boundary, or an end above u and below the detector
    // count.
    if (e.v != kBoundary && (e.v >= g.n_detectors_ || e.v <= e.u)) r.fail("bad edge ends");
    e.probability = probability();
    // Weights are not saved. They are recomputed from the probability exactly as finish computes
    // them.
    e.weight = weight_of(e.probability);
    e.qubit = static_cast<std::int64_t>(r.u64_in(0, std::uint64_t{1} << 62, "a qubit")) - 1;
    list(g.edge_obs_, g.n_observables_, false);
  }
  g.mechanism_p_.resize(r.count(10));
  for (std::uint64_t m = 0; m < g.mechanism_p_.size(); ++m) {
    if ((m & 4095) == 0) ov::interrupt_point();
    g.mechanism_p_[m] = probability();
    list(g.mechanism_det_, g.n_detectors_, true);
    list(g.mechanism_obs_, g.n_observables_, false);
  }
  const std::uint8_t has_coords = r.u8();
  if (has_coords > 1) r.fail("bad flag");
  if (has_coords) {
    r.expect(g.n_detectors_, 1);
    g.coord_offset_.assign(std::uint64_t{g.n_detectors_} + 1, 0);
    for (std::uint32_t d = 0; d < g.n_detectors_; ++d) {
      if ((d & 4095) == 0) ov::interrupt_point();
      const std::uint64_t k = r.count(8);
      for (std::uint64_t i = 0; i < k; ++i) g.coords_.push_back(r.f64());
      // Offsets accumulate exactly as finish builds them, so `coordinates` reads the loaded graph
      // the same way.
      g.coord_offset_[d + 1] = g.coords_.size();
    }
  }
  return g;
}

}  // namespace ov_qec
