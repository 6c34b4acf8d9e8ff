// A large block of memory that is about to be filled in full (VirtualAlloc with MEM_COMMIT):
// not cleared by the caller, and committed in one call rather than a page at a time as it is
// first written. Reading a file of hundreds of MiB into it skips one fault per page.
#pragma once

#include <cstddef>

namespace platform {

class large_buffer {
 public:
  large_buffer() = default;
  // `size` bytes, or an empty buffer (valid() false) when the memory cannot be had. A size of
  // 0 gives a valid, empty buffer.
  static large_buffer allocate(std::size_t size);

  large_buffer(large_buffer&& other) noexcept;
  large_buffer& operator=(large_buffer&& other) noexcept;
  large_buffer(const large_buffer&) = delete;
  large_buffer& operator=(const large_buffer&) = delete;
  ~large_buffer();

  bool valid() const { return data_ != nullptr; }
  char* data() const { return data_; }
  std::size_t size() const { return size_; }

 private:
  void release() noexcept;

  char* data_ = nullptr;
  std::size_t size_ = 0;
  bool mapped_ = false;  // from the system's page allocator, not the heap
};

}  // namespace platform
