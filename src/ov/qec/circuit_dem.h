// Circuit-level noise: the detector error model of a noisy stabilizer circuit, found by
// carrying every detector and observable backwards through the Clifford circuit as the set of
// Pauli errors that flip it (per qubit, the detectors an X and a Z error there would flip).
// Each noise channel then reads its mechanisms off those sets; mechanisms that flip the same
// detectors and observables merge as independent, p = p1 (1 - p2) + p2 (1 - p1). A repeat
// block whose passes reach a steady state is folded: its later passes' mechanisms are the
// logged pass's, shifted, added without walking them.
//
// Decomposition into graph-like parts (at most two detectors per part), in two stages:
//  1. Within one channel (DEPOLARIZE1/2), every combination of its basis errors (X and Z on
//     each qubit) that is not itself a one-detector error or a two-detector error with a
//     detector no one-detector combination covers is split into such parts of the same
//     channel: first one or two of its two-detector parts, then its one-detector parts.
//  2. What still has a part of more than two detectors is split, part by part, into the
//     one- and two-detector parts of mechanisms elsewhere in the model with the same
//     observables (an exhaustive search), else into such parts plus one remnant of at most two
//     detectors. When neither exists the model is refused with a ValueError naming the part.
// Both stages follow the rules of stim's own analysis, so the models agree with what it writes
// for the same circuit once its lines are merged (it writes one per folded loop segment).
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "ov/qec/matching_graph.h"
#include "ov/qec/stim_circuit.h"

namespace ov_qec {

// A target of an error: a detector index, an observable (kObservableTarget | index), or the
// separator between two parts of a decomposed error.
inline constexpr std::uint64_t kObservableTarget = std::uint64_t{1} << 63;
inline constexpr std::uint64_t kPartSeparator = ~std::uint64_t{0};

inline bool is_observable(std::uint64_t t) {
  return t != kPartSeparator && (t & kObservableTarget);
}
inline bool is_detector(std::uint64_t t) { return !(t & kObservableTarget); }
// "D3", "L0": a target as the text names it.
std::string target_name(std::uint64_t t);
// Targets as the text lists them, parts separated by "^".
std::string list_targets(std::span<const std::uint64_t> targets);

struct CircuitErrorModel {
  std::uint64_t n_detectors = 0, n_observables = 0;
  // Error e has probability p[e] and targets targets[offset[e] .. offset[e + 1]): its parts in
  // order, each sorted, detectors before observables. Errors are in increasing order of their
  // target lists.
  std::vector<double> p;
  std::vector<std::uint64_t> offset{0};
  std::vector<std::uint64_t> targets;
  // Coordinates of detector d: coords[coord_offset[d] .. coord_offset[d + 1]); coord_offset is
  // empty when no detector declared any.
  std::vector<std::uint64_t> coord_offset;
  std::vector<double> coords;
  // Observable indices the circuit names, sorted.
  std::vector<std::uint64_t> declared_observables;

  std::uint64_t n_errors() const { return p.size(); }
  std::span<const std::uint64_t> error(std::uint64_t e) const {
    return {targets.data() + offset[e], targets.data() + offset[e + 1]};
  }

  std::span<const double> detector_coords(std::uint64_t d) const;
  std::vector<bool> mentioned_detectors() const;

  // The model as detector-error-model text: the errors, then each detector with coordinates
  // (and each detector or observable no error mentions, so that the counts survive).
  std::string text() const;
  // The same graph MatchingGraph::from_dem builds from text().
  MatchingGraph graph() const;
};

CircuitErrorModel analyze_circuit(const StimCircuit& circuit);

}  // namespace ov_qec
