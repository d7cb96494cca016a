// Allocation helper: size checks against /proc/meminfo and the cgroup limit.
#include "ov/common/memory.h"

#include <fmt/format.h>
#include <sys/mman.h>

#include <atomic>
#include <cstdlib>
#include <fstream>
#include <limits>
#include <new>
#include <sstream>
#include <string>

#include "ov/common/errors.h"

namespace ov {
namespace {

std::uint64_t meminfo_field(const char* key) {
  std::ifstream in("/proc/meminfo");
  std::string line;
  const std::string prefix = std::string(key) + ":";
  while (std::getline(in, line)) {
    if (line.rfind(prefix, 0) == 0) {
      std::istringstream fields(line.substr(prefix.size()));
      std::uint64_t kib = 0;
      fields >> kib;
      return kib * 1024;
    }
  }
  return 0;
}

std::uint64_t cgroup_room() {
  std::uint64_t limit = std::numeric_limits<std::uint64_t>::max();
  std::ifstream max_file("/sys/fs/cgroup/memory.max");
  std::string text;
  if (max_file >> text && text != "max") {
    std::uint64_t max = std::stoull(text);
    std::uint64_t used = 0;
    std::ifstream cur("/sys/fs/cgroup/memory.current");
    cur >> used;
    limit = max > used ? max - used : 0;
  }
  return limit;
}

// Requests up to this size are not compared with the memory the machine has left.
constexpr std::uint64_t kProbeThreshold = std::uint64_t{64} << 20;

}  // namespace

std::atomic<std::uint64_t> memory_cap{0};

std::uint64_t available_memory_bytes() {
  std::uint64_t avail = meminfo_field("MemAvailable");
  if (avail == 0) avail = std::numeric_limits<std::uint64_t>::max();
  std::uint64_t cg = cgroup_room();
  avail = avail < cg ? avail : cg;
  const std::uint64_t cap = memory_cap.load(std::memory_order_relaxed);
  return cap != 0 && cap < avail ? cap : avail;
}

void limit_available_memory(std::uint64_t bytes) noexcept {
  memory_cap.store(bytes, std::memory_order_relaxed);
}

void advise_huge_pages(const void* data, std::size_t bytes) noexcept {
  constexpr std::uintptr_t kHuge = std::uintptr_t{2} << 20;
  if (bytes < 4 * kHuge) return;
  const auto start = reinterpret_cast<std::uintptr_t>(data);
  const std::uintptr_t first = (start + kHuge - 1) & ~(kHuge - 1);
  const std::uintptr_t last = (start + bytes) & ~(kHuge - 1);
  // Advice only: a kernel that declines leaves ordinary pages, so the result is not checked.
  if (last > first) (void)madvise(reinterpret_cast<void*>(first), last - first, MADV_HUGEPAGE);
}

std::string human_bytes(long double bytes) {
  const char* units[] = {"B", "KiB", "MiB", "GiB", "TiB", "PiB", "EiB"};
  int u = 0;
  while (bytes >= 1024 && u < 6) {
    bytes /= 1024;
    ++u;
  }
  return fmt::format("{:.1f} {}", static_cast<double>(bytes), units[u]);
}

std::size_t checked_size(std::uint64_t count, std::size_t elem_size, std::string_view what) {
  const long double need = static_cast<long double>(count) * elem_size;
  // Reading /proc costs microseconds: small requests go straight to the allocator, which
  // reports failure as bad_alloc anyway.
  if (need <= static_cast<long double>(kProbeThreshold)) return static_cast<std::size_t>(need);
  const std::uint64_t avail = available_memory_bytes();
  if (need > static_cast<long double>(avail) ||
      need > static_cast<long double>(std::numeric_limits<std::size_t>::max() / 2)) {
    throw MemoryError(fmt::format("{} needs {} but only {} of memory is available", what,
                                  human_bytes(need), human_bytes(avail)));
  }
  return static_cast<std::size_t>(count) * elem_size;
}

void* aligned_alloc_checked(std::uint64_t count, std::size_t elem_size, std::string_view what) {
  std::size_t bytes = checked_size(count, elem_size, what);
  // aligned_alloc wants a multiple of the alignment.
  bytes = (bytes + kBufferAlignment - 1) / kBufferAlignment * kBufferAlignment;
  if (bytes == 0) bytes = kBufferAlignment;
  void* p = std::aligned_alloc(kBufferAlignment, bytes);
  // The check above trusts what the system reports; a process limit (ulimit -v) can still
  // refuse the request.
  if (p == nullptr) {
    throw MemoryError(fmt::format("{} needs {} but the allocator could not provide it", what,
                                  human_bytes(static_cast<long double>(bytes))));
  }
  return p;
}

void aligned_free(void* p) noexcept { std::free(p); }

}  // namespace ov
