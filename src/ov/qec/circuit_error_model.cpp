// A circuit's error model as detector-error-model text and as a matching graph; both forms
// declare the same detectors in the same order, so reading the text gives the same graph.
#include <fmt/format.h>

#include <charconv>

#include "ov/common/errors.h"
#include "ov/common/interrupt.h"
#include "ov/qec/circuit_dem.h"
#include "ov/qec/text_parsing.h"

namespace ov_qec {
namespace {

using View = std::span<const std::uint64_t>;

// Shortest round-trip forms, appended without a format string: the text of a large model is
// tens of megabytes.
void append_number(std::string& out, double x) {
  char buf[40];
  const auto r = std::to_chars(buf, buf + sizeof buf, x);
  out.append(buf, r.ptr);
}
void append_index(std::string& out, char prefix, std::uint64_t i) {
  char buf[24];
  buf[0] = prefix;
  const auto r = std::to_chars(buf + 1, buf + sizeof buf, i);
  out.append(buf, r.ptr);
}

}  // namespace

std::string target_name(std::uint64_t t) {
  return is_detector(t) ? fmt::format("D{}", t) : fmt::format("L{}", t & ~kObservableTarget);
}

std::string list_targets(View v) {
  std::string s;
  for (std::uint64_t t : v) {
    if (!s.empty()) s += ' ';
    s += t == kPartSeparator ? std::string("^") : target_name(t);
  }
  return s;
}

std::vector<bool> CircuitErrorModel::mentioned_detectors() const {
  std::vector<bool> seen(n_detectors, false);
  for (std::uint64_t t : targets) {
    if (is_detector(t)) seen[t] = true;
  }
  return seen;
}

std::span<const double> CircuitErrorModel::detector_coords(std::uint64_t d) const {
  if (coord_offset.empty()) return {};
  return {coords.data() + coord_offset[d], coords.data() + coord_offset[d + 1]};
}

std::string CircuitErrorModel::text() const {
  std::string out;
  // About seven characters per target and twenty per line.
  out.reserve(targets.size() * 7 + (p.size() + n_detectors) * 20);
  std::vector<bool> seen_det = mentioned_detectors();
  std::vector<std::uint64_t> seen_obs;
  for (std::uint64_t e = 0; e < n_errors(); ++e) {
    if ((e & 4095) == 0) ov::interrupt_point();
    out += "error(";
    append_number(out, p[e]);
    out += ')';
    for (std::uint64_t t : error(e)) {
      out += ' ';
      if (t == kPartSeparator) {
        out += '^';
      } else if (is_detector(t)) {
        append_index(out, 'D', t);
      } else {
        seen_obs.push_back(t & ~kObservableTarget);
        append_index(out, 'L', t & ~kObservableTarget);
      }
    }
    out += '\n';
  }
  for (std::uint64_t d = 0; d < n_detectors; ++d) {
    if ((d & 4095) == 0) ov::interrupt_point();
    const auto c = detector_coords(d);
    if (c.empty() && seen_det[d]) continue;
    out += "detector";
    if (!c.empty()) {
      out += '(';
      for (std::size_t k = 0; k < c.size(); ++k) {
        if (k > 0) out += ", ";
        append_number(out, c[k]);
      }
      out += ')';
    }
    out += ' ';
    append_index(out, 'D', d);
    out += '\n';
  }
  // Observables the circuit names that no error flips, as stim lists them.
  std::sort(seen_obs.begin(), seen_obs.end());
  for (std::uint64_t o : declared_observables) {
    if (!std::binary_search(seen_obs.begin(), seen_obs.end(), o)) {
      out += "logical_observable ";
      append_index(out, 'L', o);
      out += '\n';
    }
  }
  return out;
}

MatchingGraph CircuitErrorModel::graph() const {
  GraphBuilder b;
  std::vector<std::uint32_t> det, obs, all_det, all_obs;
  for (std::uint64_t e = 0; e < n_errors(); ++e) {
    if ((e & 4095) == 0) ov::interrupt_point();
    const View t = error(e);
    all_det.clear();
    all_obs.clear();
    std::size_t start = 0;
    for (std::size_t k = 0; k <= t.size(); ++k) {
      if (k < t.size() && t[k] != kPartSeparator) continue;
      det.clear();
      obs.clear();
      for (std::size_t j = start; j < k; ++j) {
        if (is_detector(t[j])) {
          det.push_back(static_cast<std::uint32_t>(t[j]));
        } else {
          obs.push_back(static_cast<std::uint32_t>(t[j] & ~kObservableTarget));
        }
      }
      if (det.size() > 2) {
        throw ov::ValueError(fmt::format("an error part flips {} detectors ({})", det.size(),
                                         list_targets(t.subspan(start, k - start))));
      }
      if (!det.empty()) b.add_edge(det[0], det.size() == 2 ? det[1] : kBoundary, p[e], obs, -1);
      all_det.insert(all_det.end(), det.begin(), det.end());
      all_obs.insert(all_obs.end(), obs.begin(), obs.end());
      start = k + 1;
    }
    // Parts add modulo 2 into the mechanism the sampler draws.
    cancel_pairs(all_det);
    cancel_pairs(all_obs);
    b.add_mechanism(p[e], all_det, all_obs);
  }
  // The declarations text() writes, in its order, so both forms give the same graph.
  const std::vector<bool> seen = mentioned_detectors();
  for (std::uint64_t d = 0; d < n_detectors; ++d) {
    const auto c = detector_coords(d);
    if (!c.empty() || !seen[d]) b.set_coordinates(static_cast<std::uint32_t>(d), c);
  }
  return std::move(b).finish(n_detectors, n_observables);
}

MatchingGraph MatchingGraph::from_circuit(std::string_view text) {
  return analyze_circuit(StimCircuit::parse(text)).graph();
}

}  // namespace ov_qec
