/*
 * Replaces the malloc family and operator new and delete with versions that bump an atomic counter
 * while a switch is on, then forward to glibc. operator new takes its memory from malloc, so one
 * call raises both counters and stopping subtracts one from the other. A measurement starts the
 * count, runs the work, then stops it.
 */
#include "alloc_counter.h"

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <new>

// The malloc family is interposed by forwarding to glibc's own entry points; sanitizer builds
// bring their own allocator, so there only operator new is counted.
#if defined(__SANITIZE_ADDRESS__)
#define PAVONAR_COUNT_MALLOC 0
#else
#define PAVONAR_COUNT_MALLOC 1
#endif

namespace {

std::atomic<bool> counting{false};
std::atomic<uint64_t> news{0};
std::atomic<uint64_t> mallocs{0};

inline void count(std::atomic<uint64_t>& counter) {
  // Relaxed order is enough, as the counters are plain totals that guard no other data.
  if (counting.load(std::memory_order_relaxed)) counter.fetch_add(1, std::memory_order_relaxed);
}

}  // namespace

#if PAVONAR_COUNT_MALLOC
extern "C" {
void* __libc_malloc(size_t);
void* __libc_calloc(size_t, size_t);
void* __libc_realloc(void*, size_t);
void* __libc_memalign(size_t, size_t);
void __libc_free(void*);

void* malloc(size_t size) {
  count(mallocs);
  return __libc_malloc(size);
}
void* calloc(size_t n, size_t size) {
  count(mallocs);
  return __libc_calloc(n, size);
}
void* realloc(void* p, size_t size) {
  count(mallocs);
  return __libc_realloc(p, size);
}
void* memalign(size_t alignment, size_t size) {
  count(mallocs);
  return __libc_memalign(alignment, size);
}
void* aligned_alloc(size_t alignment, size_t size) {
  count(mallocs);
  return __libc_memalign(alignment, size);
}
int posix_memalign(void** out, size_t alignment, size_t size) {
  count(mallocs);
  void* p = __libc_memalign(alignment, size);
  if (!p) return ENOMEM;
  *out = p;
  return 0;
}
void free(void* p) { __libc_free(p); }
}
#endif

void* operator new(std::size_t size) {
  count(news);
  // malloc(0) may return null, which would look like a failure, so an empty request asks for one
  // byte.
  if (void* p = std::malloc(size ? size : 1)) return p;
  throw std::bad_alloc();
}
void* operator new[](std::size_t size) { return operator new(size); }
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }

namespace pavonar::bench {

void start_counting_allocations() {
  news = 0;
  mallocs = 0;
  // Set last, so that the resets above cannot wipe out an allocation already counted for this run.
  counting = true;
}

// With 5 operator new calls and 2 direct mallocs, mallocs holds 7 and the result is {5, 2}. The
// second figure has a meaning only where allocation_counting_available() is true.
AllocationCounts stop_counting_allocations() {
  counting = false;
  // Every operator new went through one malloc.
  return {news.load(), mallocs.load() - news.load()};
}

bool allocation_counting_available() { return PAVONAR_COUNT_MALLOC != 0; }

}  // namespace pavonar::bench
