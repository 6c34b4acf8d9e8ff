// Blocks of 1 MiB and more come straight from mmap with MAP_POPULATE (the kernel commits every
// page in one call); smaller ones from the heap, where a call per block would cost more than it
// saves.
#include "platform/large_buffer.h"

#include <sys/mman.h>

#include <cstdlib>
#include <utility>

namespace platform {

namespace {
constexpr std::size_t kMappedFrom = 1u << 20;
}  // namespace

large_buffer large_buffer::allocate(std::size_t size) {
  large_buffer b;
  if (size >= kMappedFrom) {
    void* p =
        ::mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_POPULATE, -1, 0);
    if (p == MAP_FAILED) return b;
    b.data_ = static_cast<char*>(p);
    b.mapped_ = true;
  } else {
    b.data_ = static_cast<char*>(std::malloc(size == 0 ? 1 : size));
    if (b.data_ == nullptr) return b;
  }
  b.size_ = size;
  return b;
}

large_buffer::large_buffer(large_buffer&& other) noexcept
    : data_(std::exchange(other.data_, nullptr)),
      size_(std::exchange(other.size_, 0)),
      mapped_(std::exchange(other.mapped_, false)) {}

large_buffer& large_buffer::operator=(large_buffer&& other) noexcept {
  if (this != &other) {
    release();
    data_ = std::exchange(other.data_, nullptr);
    size_ = std::exchange(other.size_, 0);
    mapped_ = std::exchange(other.mapped_, false);
  }
  return *this;
}

large_buffer::~large_buffer() { release(); }

void large_buffer::release() noexcept {
  if (data_ == nullptr) return;
  if (mapped_) {
    ::munmap(data_, size_);
  } else {
    std::free(data_);
  }
  data_ = nullptr;
  size_ = 0;
  mapped_ = false;
}

}  // namespace platform
