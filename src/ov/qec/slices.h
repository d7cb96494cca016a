// Filling and copying large vectors a slice at a time, with an interrupt point before each
// slice: one assign or copy of hundreds of megabytes would hold off Ctrl-C for a good part of a
// second.
#pragma once

#include <algorithm>
#include <cstdint>
#include <vector>

#include "ov/common/interrupt.h"

namespace ov_qec {

// About a millisecond of memory traffic.
inline constexpr std::uint64_t kSliceBytes = std::uint64_t{1} << 20;

// v becomes n copies of x.
template <typename T>
void assign_in_slices(std::vector<T>& v, std::uint64_t n, const T& x) {
  constexpr std::uint64_t slice = std::max<std::uint64_t>(1, kSliceBytes / sizeof(T));
  v.clear();
  v.reserve(n);
  while (v.size() < n) {
    ov::interrupt_point();
    v.resize(std::min<std::uint64_t>(n, v.size() + slice), x);
  }
}

// to becomes a copy of from.
template <typename T>
void copy_in_slices(const std::vector<T>& from, std::vector<T>& to) {
  constexpr std::uint64_t slice = std::max<std::uint64_t>(1, kSliceBytes / sizeof(T));
  to.clear();
  to.reserve(from.size());
  while (to.size() < from.size()) {
    ov::interrupt_point();
    const auto first = from.begin() + static_cast<std::ptrdiff_t>(to.size());
    const auto count = std::min<std::uint64_t>(from.size() - to.size(), slice);
    to.insert(to.end(), first, first + static_cast<std::ptrdiff_t>(count));
  }
}

}  // namespace ov_qec
