// Greedy pairing and union-find decoders over a chain of checks.
#include "ov/qec/chain_decoders.h"

#include <fmt/format.h>

#include <algorithm>
#include <functional>
#include <tuple>

#include "ov/common/errors.h"
#include "ov/common/interrupt.h"
#include "ov/common/memory.h"
#include "ov/common/parallel.h"

namespace ov_qec {
namespace {

bool contains_sorted(const std::vector<std::uint64_t>& sorted, std::uint64_t q) {
  return std::binary_search(sorted.begin(), sorted.end(), q);
}

std::optional<std::uint64_t> first_not_in(const std::vector<std::uint64_t>& qubits,
                                          const std::vector<std::uint64_t>& other) {
  for (std::uint64_t q : qubits) {
    if (!contains_sorted(other, q)) return q;
  }
  return std::nullopt;
}

void defects_into(std::span<const std::uint8_t> syndrome, std::vector<std::uint64_t>& out) {
  out.clear();
  for (std::size_t s = 0; s < syndrome.size(); ++s) {
    if (syndrome[s] != 0) out.push_back(s);
  }
}

// Overlapping segments cancel where they meet: the qubits flipped an odd number of times,
// ascending (sorts `qubits`).
std::vector<Correction> odd_flips_ascending(std::vector<std::uint64_t>& qubits) {
  std::sort(qubits.begin(), qubits.end());
  std::vector<Correction> out;
  for (std::size_t i = 0; i < qubits.size();) {
    std::size_t j = i;
    while (j < qubits.size() && qubits[j] == qubits[i]) ++j;
    if ((j - i) % 2 == 1) out.emplace_back(qubits[i], CorrectionType::X);
    i = j;
  }
  return out;
}

}  // namespace

std::vector<std::uint64_t> defects(std::span<const std::uint8_t> syndrome) {
  std::vector<std::uint64_t> out;
  defects_into(syndrome, out);
  return out;
}

SyndromeQubitMap repetition_map(std::uint64_t n) {
  ov::checked_size(n, sizeof(std::vector<std::uint64_t>) + 2 * sizeof(std::uint64_t),
                   "the syndrome-to-qubit map");
  SyndromeQubitMap map;
  for (std::uint64_t i = 0; i + 1 < n; ++i) map.push_back({i, i + 1});
  return map;
}

CheckChain::CheckChain(const SyndromeQubitMap& map)
    : links_(map.size() + 1), present_(map.size() + 2, 0) {
  const std::size_t m = map.size();
  std::vector<std::vector<std::uint64_t>> sorted(map);
  for (auto& s : sorted) std::sort(s.begin(), s.end());
  const std::vector<std::uint64_t> none;
  // The end links take the qubit a check does not share with its only neighbour.
  if (m > 0) {
    links_[0] = first_not_in(map[0], m > 1 ? sorted[1] : none);
    const auto& last = map[m - 1];
    std::vector<std::uint64_t> reversed(last.rbegin(), last.rend());
    links_[m] = first_not_in(reversed, m > 1 ? sorted[m - 2] : none);
  }
  // Checks that share no qubit leave their link empty: such a map is not a chain there.
  for (std::size_t s = 1; s < m; ++s) {
    for (std::uint64_t q : map[s - 1]) {
      if (contains_sorted(sorted[s], q)) {
        links_[s] = q;
        break;
      }
    }
  }
  for (std::size_t s = 0; s < links_.size(); ++s)
    present_[s + 1] = present_[s] + (links_[s] ? 1 : 0);
}

void CheckChain::minimum_weight_with(const std::vector<std::uint64_t>& all,
                                     std::vector<std::uint64_t>& best,
                                     std::vector<std::uint8_t>& choice,
                                     const std::function<void(std::uint64_t)>& flip) const {
  // Fired checks past the chain's end name no qubit and cost nothing.
  std::size_t k = all.size();
  while (k > 0 && all[k - 1] >= n_checks()) --k;
  // best[i]: least flips for the first i defects; choice[i]: 1 = defect i-1 to an end, 2 = it
  // pairs with defect i-2. An optimum never needs crossing segments, and any choice here is a
  // valid correction, so the least cost is the minimum weight.
  constexpr std::uint64_t kInf = ~std::uint64_t{0};
  best.assign(k + 1, kInf);
  choice.assign(k + 1, 0);
  best[0] = 0;
  for (std::size_t i = 0; i < k; ++i) {
    const std::uint64_t end = best[i] + boundary_cost(all[i]);
    if (end < best[i + 1]) {
      best[i + 1] = end;
      choice[i + 1] = 1;
    }
    if (i + 1 < k) {
      const std::uint64_t paired = best[i] + segment_cost(all[i] + 1, all[i + 1]);
      if (paired < best[i + 2]) {
        best[i + 2] = paired;
        choice[i + 2] = 2;
      }
    }
  }
  for (std::size_t i = k; i > 0;) {
    if (choice[i] == 1) {
      boundary_with(all[i - 1], flip);
      i -= 1;
    } else {
      pair_with(all[i - 2], all[i - 1], flip);
      i -= 2;
    }
  }
}

std::vector<Correction> CheckChain::minimum_weight(const std::vector<std::uint64_t>& all) const {
  std::vector<std::uint64_t> best, qubits;
  std::vector<std::uint8_t> choice;
  minimum_weight_with(all, best, choice, [&](std::uint64_t q) { qubits.push_back(q); });
  return odd_flips_ascending(qubits);
}

std::vector<Correction> ChainDecoder::decode(std::span<const std::uint8_t> syndrome) const {
  Scratch s;
  defects_into(syndrome, s.defects);
  if (exact_) return chain_.minimum_weight(s.defects);
  std::vector<std::uint64_t> qubits;
  rule_to_list(s, qubits);
  std::vector<Correction> out;
  out.reserve(qubits.size());
  for (std::uint64_t q : qubits) out.emplace_back(q, CorrectionType::X);
  return out;
}

void ChainDecoder::decode_row(std::span<const std::uint8_t> syndrome, Scratch& s,
                              std::uint8_t* row) const {
  defects_into(syndrome, s.defects);
  if (exact_) {
    chain_.minimum_weight_with(s.defects, s.best, s.choice,
                               [row](std::uint64_t q) { row[q] ^= 1; });
  } else {
    rule_to_row(s, row);
  }
}

void ChainDecoder::decode_batch(const std::uint8_t* syndromes, std::uint64_t rows,
                                std::uint64_t width, std::uint8_t* flips) const {
  for (const auto& check : map_) {
    for (std::uint64_t q : check) {
      if (q >= n_data_) {
        throw ov::ValueError(fmt::format(
            "The syndrome map names qubit {}, outside the decoder's {} data qubits", q, n_data_));
      }
    }
  }
  constexpr std::uint64_t kRowsPerTask = 256;
  const std::uint64_t tasks = (rows + kRowsPerTask - 1) / kRowsPerTask;
  ov::parallel_for(0, static_cast<std::int64_t>(tasks), [&](std::int64_t t) {
    ov::interrupt_point();
    Scratch scratch;
    const std::uint64_t first = static_cast<std::uint64_t>(t) * kRowsPerTask;
    for (std::uint64_t r = first; r < std::min(rows, first + kRowsPerTask); ++r) {
      std::uint8_t* row = flips + r * n_data_;
      std::fill(row, row + n_data_, std::uint8_t{0});
      decode_row({syndromes + r * width, width}, scratch, row);
    }
  });
}

std::uint64_t CheckChain::boundary_cost(std::uint64_t a) const {
  const std::uint64_t m = n_checks();
  return a >= m ? 0 : std::min(a + 1, m - a);
}

MWPMDecoder MWPMDecoder::for_repetition(std::uint64_t n, bool exact) {
  return {n, repetition_map(n), exact};
}

namespace {

// Greedy pairing of the sorted defects d: pair(i, j) for the closest remaining pair, the
// leftmost on a tie, until none is left, then lone(i) for each defect left over, ascending.
// The closest remaining pair is always adjacent in the sorted list, and the first one in scan
// order is the leftmost; a heap over adjacent pairs keyed by (gap, left position) picks the
// same pairs as the quadratic scan, in O(k log k).
template <typename Pair, typename Lone>
void greedy_pairs(const std::vector<std::uint64_t>& d, ChainDecoder::Scratch& s, Pair&& pair,
                  Lone&& lone) {
  const std::size_t k = d.size();
  constexpr std::size_t kNone = ~std::size_t{0};
  s.prev.resize(k);
  s.next.resize(k);
  s.alive.assign(k, true);
  s.heap.clear();
  const auto later = std::greater<std::tuple<std::uint64_t, std::size_t, std::size_t>>();
  for (std::size_t i = 0; i < k; ++i) {
    s.prev[i] = i == 0 ? kNone : i - 1;
    s.next[i] = i + 1 == k ? kNone : i + 1;
    if (i + 1 < k) {
      s.heap.emplace_back(d[i + 1] - d[i], i, i + 1);
      std::push_heap(s.heap.begin(), s.heap.end(), later);
    }
  }
  while (!s.heap.empty()) {
    std::pop_heap(s.heap.begin(), s.heap.end(), later);
    const auto [gap, i, j] = s.heap.back();
    s.heap.pop_back();
    if (!s.alive[i] || !s.alive[j] || s.next[i] != j) continue;
    pair(i, j);
    s.alive[i] = s.alive[j] = false;
    const std::size_t p = s.prev[i], n = s.next[j];
    if (p != kNone) s.next[p] = n;
    if (n != kNone) s.prev[n] = p;
    if (p != kNone && n != kNone) {
      s.heap.emplace_back(d[n] - d[p], p, n);
      std::push_heap(s.heap.begin(), s.heap.end(), later);
    }
  }
  for (std::size_t i = 0; i < k; ++i) {
    if (s.alive[i]) lone(i);
  }
}

// cluster(first, end) for each cluster of the sorted defects d, in order: the defects first..end-1
// are one run of fired checks one apart. Defects are distinct, so only neighbours in the list
// can be one apart.
template <typename Cluster>
void for_each_cluster(const std::vector<std::uint64_t>& d, Cluster&& cluster) {
  for (std::size_t first = 0; first < d.size();) {
    std::size_t end = first + 1;
    while (end < d.size() && d[end] - d[end - 1] <= 1) ++end;
    cluster(first, end);
    first = end;
  }
}

}  // namespace

std::vector<std::pair<std::uint64_t, std::optional<std::uint64_t>>> MWPMDecoder::match(
    const std::vector<std::uint64_t>& d) const {
  std::vector<std::pair<std::uint64_t, std::optional<std::uint64_t>>> pairs;
  Scratch s;
  greedy_pairs(
      d, s, [&](std::size_t i, std::size_t j) { pairs.emplace_back(d[i], d[j]); },
      [&](std::size_t i) { pairs.emplace_back(d[i], std::nullopt); });
  return pairs;
}

template <typename Flip>
void MWPMDecoder::rule(Scratch& s, Flip flip) const {
  // Each pair flips the segment between its defects, each defect left over the segment to
  // its nearer end.
  const auto& d = s.defects;
  greedy_pairs(
      d, s, [&](std::size_t i, std::size_t j) { chain_.pair_with(d[i], d[j], flip); },
      [&](std::size_t i) { chain_.boundary_with(d[i], flip); });
}

UnionFindDecoder UnionFindDecoder::for_repetition(std::uint64_t n, bool exact) {
  return {n, repetition_map(n), exact};
}

std::vector<std::vector<std::uint64_t>> UnionFindDecoder::clusters(
    const std::vector<std::uint64_t>& d) const {
  std::vector<std::vector<std::uint64_t>> groups;
  for_each_cluster(d, [&](std::size_t first, std::size_t end) {
    groups.emplace_back(d.begin() + static_cast<std::ptrdiff_t>(first),
                        d.begin() + static_cast<std::ptrdiff_t>(end));
  });
  return groups;
}

template <typename Flip>
void UnionFindDecoder::rule(Scratch& s, Flip flip) const {
  // Consecutive pairs keep every defect's correction local; an odd cluster leaves out the end
  // that is cheaper to match to its nearer boundary (the first one on a tie).
  const auto& d = s.defects;
  for_each_cluster(d, [&](std::size_t first, std::size_t end) {
    std::size_t begin = first, stop = end;
    if ((end - first) % 2 == 1) {
      if (chain_.boundary_cost(d[first]) <= chain_.boundary_cost(d[end - 1])) {
        chain_.boundary_with(d[first], flip);
        begin = first + 1;
      } else {
        stop = end - 1;
      }
    }
    for (std::size_t i = begin; i + 1 < stop; i += 2) chain_.pair_with(d[i], d[i + 1], flip);
    if (stop < end) chain_.boundary_with(d[end - 1], flip);
  });
}

template <typename Rule>
void ChainRule<Rule>::rule_to_list(Scratch& s, std::vector<std::uint64_t>& qubits) const {
  static_cast<const Rule&>(*this).rule(s, [&qubits](std::uint64_t q) { qubits.push_back(q); });
}

template <typename Rule>
void ChainRule<Rule>::rule_to_row(Scratch& s, std::uint8_t* row) const {
  static_cast<const Rule&>(*this).rule(s, [row](std::uint64_t q) { row[q] ^= 1; });
}

template class ChainRule<MWPMDecoder>;
template class ChainRule<UnionFindDecoder>;

void ChainDecoder::save(ov::ByteWriter& w) const {
  w.u64(n_data_);
  w.u64(map_.size());
  for (const auto& checks : map_) {
    w.u64(checks.size());
    for (const auto q : checks) w.u64(q);
  }
  w.u8(exact_);
}

namespace {

template <typename D>
D load_decoder(ov::ByteReader& r) {
  const std::uint64_t n_data = r.u64();
  SyndromeQubitMap map(r.count(1));
  for (auto& checks : map) {
    checks.resize(r.count(1));
    for (auto& q : checks) q = r.u64();
  }
  const std::uint8_t exact = r.u8();
  if (exact > 1) r.fail("bad flag");
  return D(n_data, std::move(map), exact == 1);
}

}  // namespace

MWPMDecoder MWPMDecoder::load(ov::ByteReader& r) { return load_decoder<MWPMDecoder>(r); }
UnionFindDecoder UnionFindDecoder::load(ov::ByteReader& r) {
  return load_decoder<UnionFindDecoder>(r);
}

}  // namespace ov_qec
