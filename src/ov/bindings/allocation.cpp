// The module's global allocation function: the system's, except that a failure says how many
// bytes were asked for, so that the MemoryError a caller sees can name them. The module is
// loaded privately (RTLD_LOCAL), so only its own code allocates through this. Sanitizer builds
// keep the sanitizer's allocator, which must see every allocation.
#include <cstdlib>
#include <new>

#include "ov/common/memory.h"

#if !defined(__SANITIZE_ADDRESS__)

void* operator new(std::size_t size) {
  if (void* p = std::malloc(size == 0 ? 1 : size)) return p;
  throw ov::AllocationFailure(size);
}

void* operator new[](std::size_t size) { return ::operator new(size); }

#endif
