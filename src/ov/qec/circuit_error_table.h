// The table in which a circuit's error analysis merges mechanisms with the same targets.
#pragma once

#include <algorithm>
#include <cstdint>
#include <span>
#include <vector>

#include "ov/common/errors.h"

namespace ov_qec {

// Distinct target lists with their merged probabilities, in an open-addressing table over an
// arena of targets.
class ErrorTable {
 public:
  using View = std::span<const std::uint64_t>;

  ErrorTable() { slots_.assign(1024, 0); }

  void add(double p, View key) {
    if (key.empty() || p == 0.0) return;
    double& old = p_[find_or_insert(key)];
    old = old * (1.0 - p) + (1.0 - old) * p;
  }

  std::uint64_t size() const { return p_.size(); }
  View key(std::uint64_t i) const {
    return {data_.data() + offset_[i], data_.data() + offset_[i + 1]};
  }
  double& p(std::uint64_t i) { return p_[i]; }

 private:
  static std::uint64_t hash(View key) {
    std::uint64_t h = 0x9E3779B97F4A7C15ull ^ key.size();
    for (std::uint64_t t : key) {
      h ^= t;
      h *= 0xBF58476D1CE4E5B9ull;
      h ^= h >> 31;
    }
    return h;
  }

  // A slot holds index + 1 in its high half and the key's hash in its low half, so that
  // probing compares keys only when their hashes agree.
  std::uint64_t find_or_insert(View key) {
    const std::uint64_t h = hash(key);
    const auto tag = static_cast<std::uint32_t>(h);
    const std::uint64_t mask = slots_.size() - 1;
    for (std::uint64_t s = (h >> 32) & mask;; s = (s + 1) & mask) {
      const std::uint64_t at = slots_[s];
      if (at == 0) break;
      if (static_cast<std::uint32_t>(at) != tag) continue;
      const std::uint64_t index = (at >> 32) - 1;
      const View k = this->key(index);
      if (k.size() == key.size() && std::equal(k.begin(), k.end(), key.begin())) return index;
    }
    if (p_.size() >= 0xFFFFFFFEu)
      throw ov::ValueError("the circuit has more than 2^32 - 2 distinct error mechanisms");
    const std::uint64_t index = p_.size();
    data_.insert(data_.end(), key.begin(), key.end());
    offset_.push_back(data_.size());
    p_.push_back(0.0);
    hashes_.push_back(h);
    if (2 * p_.size() > slots_.size()) {
      grow();
    } else {
      place(index);
    }
    return index;
  }

  void place(std::uint64_t index) {
    const std::uint64_t mask = slots_.size() - 1, h = hashes_[index];
    std::uint64_t s = (h >> 32) & mask;
    while (slots_[s] != 0) s = (s + 1) & mask;
    slots_[s] = (index + 1) << 32 | static_cast<std::uint32_t>(h);
  }

  void grow() {
    slots_.assign(slots_.size() * 2, 0);
    for (std::uint64_t i = 0; i < p_.size(); ++i) place(i);
  }

  std::vector<std::uint64_t> data_;
  std::vector<std::uint64_t> offset_{0};
  std::vector<double> p_;
  std::vector<std::uint64_t> hashes_, slots_;
};

}  // namespace ov_qec
