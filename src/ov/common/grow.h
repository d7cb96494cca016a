// Room for what an append will add, so that the appends themselves cannot fail: objects that
// must stay unchanged when memory runs out reserve first, then commit. Growth is geometric, so
// reserving before every append keeps appends amortised constant time.
#pragma once

#include <cstddef>
#include <vector>

namespace ov {

template <typename T>
void reserve_for(std::vector<T>& v, std::size_t extra) {
  const std::size_t need = v.size() + extra;
  if (need <= v.capacity()) return;
  v.reserve(need > 2 * v.capacity() ? need : 2 * v.capacity());
}

}  // namespace ov
