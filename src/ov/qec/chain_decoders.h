// Syndrome decoders for a one-dimensional chain of checks: a greedy pairing decoder and a
// union-find cluster decoder. Both emit X corrections on data qubits named by the check map.
#pragma once

#include <algorithm>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <tuple>
#include <utility>
#include <vector>

#include "ov/common/bytes.h"

namespace ov_qec {

enum class CorrectionType : std::uint8_t { X = 0, Z = 1, Y = 2 };

using Correction = std::pair<std::uint64_t, CorrectionType>;
using SyndromeQubitMap = std::vector<std::vector<std::uint64_t>>;

// Indices of the fired checks, ascending.
std::vector<std::uint64_t> defects(std::span<const std::uint8_t> syndrome);

// The chain of checks seen as a path: link 0 joins the left end to check 0, link s joins
// check s-1 to check s, link m joins check m-1 to the right end (m checks). Each link names
// the data qubit whose flip toggles exactly the checks it joins; flipping the links of a
// segment therefore fires exactly the segment's ends. With the repetition map link s is qubit s.
class CheckChain {
 public:
  explicit CheckChain(const SyndromeQubitMap& map);
  std::uint64_t n_checks() const { return links_.size() - 1; }
  // Corrections pairing two fired checks a < b (checks past the chain's end are clipped).
  void pair(std::uint64_t a, std::uint64_t b, std::vector<Correction>& out) const {
    pair_with(a, b, [&out](std::uint64_t q) { out.emplace_back(q, CorrectionType::X); });
  }
  // Corrections matching one fired check to the nearer end of the chain (ties to the left).
  void to_boundary(std::uint64_t a, std::vector<Correction>& out) const {
    boundary_with(a, [&out](std::uint64_t q) { out.emplace_back(q, CorrectionType::X); });
  }
  // Cost in flips of matching a to its nearer end.
  std::uint64_t boundary_cost(std::uint64_t a) const;
  // Flips of the links first..last (those that name a qubit): the segment's cost.
  std::uint64_t segment_cost(std::uint64_t first, std::uint64_t last) const {
    return present_[last + 1] - present_[first];
  }
  // A minimum-weight correction for the fired checks (dynamic programming over the defects,
  // each paired with its neighbour or matched to an end), as the qubits flipped an odd number
  // of times, ascending.
  std::vector<Correction> minimum_weight(const std::vector<std::uint64_t>& defects) const;

  // The same segments handed to flip(qubit) one link at a time.
  template <typename Flip>
  void pair_with(std::uint64_t a, std::uint64_t b, Flip&& flip) const {
    const std::uint64_t last = std::min(b, n_checks());
    if (a < n_checks()) flip_links_with(a + 1, last, flip);
  }
  template <typename Flip>
  void boundary_with(std::uint64_t a, Flip&& flip) const {
    const std::uint64_t m = n_checks();
    if (a >= m) return;  // names no data qubit
    if (a + 1 <= m - a) {
      flip_links_with(0, a, flip);
    } else {
      flip_links_with(a + 1, m, flip);
    }
  }
  // The minimum-weight segments for `defects` (ascending), with caller-owned work arrays.
  void minimum_weight_with(const std::vector<std::uint64_t>& defects,
                           std::vector<std::uint64_t>& best, std::vector<std::uint8_t>& choice,
                           const std::function<void(std::uint64_t)>& flip) const;

 private:
  template <typename Flip>
  void flip_links_with(std::uint64_t first, std::uint64_t last, Flip& flip) const {
    for (std::uint64_t s = first; s <= last; ++s) {
      if (links_[s]) flip(*links_[s]);
    }
  }
  std::vector<std::optional<std::uint64_t>> links_;  // m + 1 links
  std::vector<std::uint64_t> present_;               // prefix counts of links naming a qubit
};

class Decoder {
 public:
  virtual ~Decoder() = default;
  virtual std::vector<Correction> decode(std::span<const std::uint8_t> syndrome) const = 0;
};

// What both chain decoders hold: the check map, the data-qubit count and the chain built once.
// With `exact`, either decoder returns a minimum-weight correction on the chain instead of its
// own rule (what minimum-weight perfect matching gives on a repetition code).
class ChainDecoder : public Decoder {
 public:
  ChainDecoder(std::uint64_t n_data, SyndromeQubitMap map, bool exact = false)
      : map_(std::move(map)), n_data_(n_data), chain_(map_), exact_(exact) {}
  const SyndromeQubitMap& syndrome_qubit_map() const { return map_; }
  std::uint64_t n_data() const { return n_data_; }
  bool exact() const { return exact_; }
  // Binary saving form: the constructor's arguments.
  void save(ov::ByteWriter& w) const;

  // The data qubits to flip in X, in the order the rule flips them; qubits under overlapping
  // segments come more than once. With `exact`, each flipped qubit once, ascending.
  std::vector<Correction> decode(std::span<const std::uint8_t> syndrome) const final;

  // decode of every row of a rows x width syndrome array, applied as X flips to a rows x n_data
  // array (zeroed first), rows in parallel. A map naming a qubit at or past n_data is a
  // ValueError before any row is decoded.
  void decode_batch(const std::uint8_t* syndromes, std::uint64_t rows, std::uint64_t width,
                    std::uint8_t* flips) const;

  // Work arrays one thread reuses from row to row, so a batch allocates nothing per syndrome.
  struct Scratch {
    std::vector<std::uint64_t> defects, best;
    std::vector<std::uint8_t> choice;
    std::vector<std::size_t> prev, next;
    std::vector<bool> alive;
    std::vector<std::tuple<std::uint64_t, std::size_t, std::size_t>> heap;
  };
  // decode of one syndrome applied as X flips to `row` (not cleared here).
  void decode_row(std::span<const std::uint8_t> syndrome, Scratch& scratch,
                  std::uint8_t* row) const;

 protected:
  // The decoder's own rule (ChainRule below fills both from one definition) for
  // scratch.defects: its flips appended to a list, or toggled in a row.
  virtual void rule_to_list(Scratch& scratch, std::vector<std::uint64_t>& qubits) const = 0;
  virtual void rule_to_row(Scratch& scratch, std::uint8_t* row) const = 0;

  SyndromeQubitMap map_;
  std::uint64_t n_data_;
  CheckChain chain_;
  bool exact_;
};

// A chain decoder whose rule is Rule's one member template rule(scratch, flip): the qubits its
// segments flip for scratch.defects, in order and with repeats, handed to flip(qubit). Both
// output forms are compiled from it, so they cannot drift apart and the batch row is toggled
// directly, with no list between.
template <typename Rule>
class ChainRule : public ChainDecoder {
 public:
  using ChainDecoder::ChainDecoder;

 protected:
  void rule_to_list(Scratch& s, std::vector<std::uint64_t>& qubits) const final;
  void rule_to_row(Scratch& s, std::uint8_t* row) const final;
};

// Greedy pairing by index distance; not a full minimum-weight perfect matching.
class MWPMDecoder : public ChainRule<MWPMDecoder> {
 public:
  using ChainRule::ChainRule;
  static MWPMDecoder for_repetition(std::uint64_t n, bool exact = false);
  static MWPMDecoder load(ov::ByteReader& r);
  // The recorded pairs in order; a lone defect matched to the boundary has no partner.
  std::vector<std::pair<std::uint64_t, std::optional<std::uint64_t>>> match(
      const std::vector<std::uint64_t>& defects) const;

 private:
  friend class ChainRule<MWPMDecoder>;
  template <typename Flip>
  void rule(Scratch& scratch, Flip flip) const;
};

// Clusters of adjacent fired checks: on a chain, the clusters union-find grows and merges are
// exactly the runs of fired checks one apart, so one scan finds them.
class UnionFindDecoder : public ChainRule<UnionFindDecoder> {
 public:
  using ChainRule::ChainRule;
  static UnionFindDecoder for_repetition(std::uint64_t n, bool exact = false);
  static UnionFindDecoder load(ov::ByteReader& r);
  // Clusters ordered by their first defect, each ascending.
  std::vector<std::vector<std::uint64_t>> clusters(const std::vector<std::uint64_t>& defects) const;

 private:
  friend class ChainRule<UnionFindDecoder>;
  template <typename Flip>
  void rule(Scratch& scratch, Flip flip) const;
};

// Both rules are compiled with their forms in chain_decoders.cpp.
extern template class ChainRule<MWPMDecoder>;
extern template class ChainRule<UnionFindDecoder>;

SyndromeQubitMap repetition_map(std::uint64_t n);

}  // namespace ov_qec
