// C++ allocation that a test can make fail, to show what code does when std::bad_alloc comes.
// Including this header REPLACES the program's global operator new and delete: include it in
// exactly one file of a test program, and only in programs that need it. The replacements pass
// through to malloc and free, so the sanitizers still see every allocation; the script runtime
// allocates with realloc and is not affected.
//
//   {
//     qv_test::failing_allocations failing;   // from here on, every operator new throws
//     ...
//   }                                         // and here allocation works again
#pragma once

#include <atomic>
#include <cstdlib>
#include <new>

namespace qv_test {

namespace failing_allocator_detail {
// The calling thread's allocations left before they fail; negative: never. Per thread, so that
// other threads (a test server's, a worker's) keep allocating.
inline thread_local int allocations_left = -1;
// Blocks allocated and not yet freed.
inline std::atomic<long> outstanding{0};

inline void* allocate(std::size_t size) noexcept {
  if (allocations_left == 0) return nullptr;
  if (allocations_left > 0) --allocations_left;
  void* p = std::malloc(size ? size : 1);
  if (p) ++outstanding;
  return p;
}
// Out of line, so that the compiler, seeing operator new's memory go to free, does not take it
// for a mismatched pair.
[[gnu::noinline]] inline void deallocate(void* p) noexcept {
  if (p) --outstanding;
  std::free(p);
}
}  // namespace failing_allocator_detail

// Blocks allocated through operator new and not yet deleted: what a piece of code leaves behind
// is the difference across it.
inline long outstanding_allocations() { return failing_allocator_detail::outstanding.load(); }

// While one lives, the calling thread's allocations after the first `allowed` fail; a negative
// `allowed` means none fails.
class failing_allocations {
 public:
  explicit failing_allocations(int allowed = 0) : before_(failing_allocator_detail::allocations_left) {
    failing_allocator_detail::allocations_left = allowed;
  }
  ~failing_allocations() { failing_allocator_detail::allocations_left = before_; }
  failing_allocations(const failing_allocations&) = delete;
  failing_allocations& operator=(const failing_allocations&) = delete;

 private:
  int before_;
};

}  // namespace qv_test

// Every plain form, so that each allocation and its release meet in malloc and free.
void* operator new(std::size_t size) {
  if (void* p = qv_test::failing_allocator_detail::allocate(size)) return p;
  throw std::bad_alloc();
}
void* operator new[](std::size_t size) {
  if (void* p = qv_test::failing_allocator_detail::allocate(size)) return p;
  throw std::bad_alloc();
}
void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
  return qv_test::failing_allocator_detail::allocate(size);
}
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept {
  return qv_test::failing_allocator_detail::allocate(size);
}
void operator delete(void* p) noexcept { qv_test::failing_allocator_detail::deallocate(p); }
void operator delete[](void* p) noexcept { qv_test::failing_allocator_detail::deallocate(p); }
void operator delete(void* p, std::size_t) noexcept { qv_test::failing_allocator_detail::deallocate(p); }
void operator delete[](void* p, std::size_t) noexcept { qv_test::failing_allocator_detail::deallocate(p); }
void operator delete(void* p, const std::nothrow_t&) noexcept {
  qv_test::failing_allocator_detail::deallocate(p);
}
void operator delete[](void* p, const std::nothrow_t&) noexcept {
  qv_test::failing_allocator_detail::deallocate(p);
}
