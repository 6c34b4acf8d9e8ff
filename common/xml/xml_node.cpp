#include "common/xml/xml_node.h"

#include <cstdlib>
#include <limits>
#include <mutex>
#include <new>
#include <utility>

#include "platform/thread.h"

namespace qv::xml {
namespace {

constexpr std::size_t header_size = xml_node::header_size;
static_assert(header_size % xml_node_alignment == 0);
static_assert(alignof(std::max_align_t) % xml_node_alignment == 0);

// Arena blocks start with the next block and their own size.
struct block_header {
  void* next;
  std::size_t size;
};
constexpr std::size_t block_header_size =
    (sizeof(block_header) + alignof(std::max_align_t) - 1) & ~(alignof(std::max_align_t) - 1);
constexpr std::size_t full_block_size = 1024 * 1024;

// Full-size blocks of trees that are gone, kept for the next big parse. Big documents tend to
// be read again and again (a layout reloaded, an update description fetched every few hours).
// Without this, freeing a big tree lets the allocator hand the whole top of its heap back to
// the system, and the next tree pays for every page being mapped and cleared again: measured,
// that was a third of the time to build a 20 MB document. Keeping the last blocks freed (the
// highest ones) keeps the allocator's memory for reuse as well. Bounded, so one huge document
// does not pin much memory for ever.
class block_pool {
 public:
  static constexpr std::size_t max_blocks = 32;

  static block_pool& get() {
    static block_pool* pool = new block_pool();  // never destroyed: trees may outlive statics
    return *pool;
  }
  void* take() {
    std::lock_guard<std::mutex> guard(lock_);
    void* block = free_;
    if (block) {
      free_ = static_cast<block_header*>(block)->next;
      --count_;
    }
    return block;
  }
  bool give(void* block) {
    std::lock_guard<std::mutex> guard(lock_);
    if (count_ >= max_blocks) return false;
    static_cast<block_header*>(block)->next = free_;
    free_ = block;
    ++count_;
    return true;
  }

 private:
  std::mutex lock_;
  void* free_ = nullptr;
  std::size_t count_ = 0;
};

}  // namespace

void* xml_node::operator new(std::size_t size) {
  void* raw = std::malloc(size + header_size);
  if (!raw) throw std::bad_alloc();
  *static_cast<xml_node_arena**>(raw) = nullptr;
  return static_cast<char*>(raw) + header_size;
}

void xml_node::operator delete(void* p) noexcept {
  if (!p) return;
  void* raw = static_cast<char*>(p) - header_size;
  xml_node_arena* arena = *static_cast<xml_node_arena**>(raw);
  if (arena) {
    arena->release();
  } else {
    std::free(raw);
  }
}

void xml_node::operator delete(void* p, xml_node_arena&) noexcept { operator delete(p); }

xml_node::~xml_node() = default;

std::size_t xml_node::size_estimate() const { return 0; }

std::int32_t xml_node::add_ref() noexcept { return platform::interlocked_increment(refs_); }

std::int32_t xml_node::release() noexcept {
  std::int32_t n = platform::interlocked_decrement(refs_);
  if (n == 0) delete this;
  return n;
}

bool xml_node::drop_ref() noexcept { return platform::interlocked_decrement(refs_) == 0; }

xml_node_arena* xml_node_arena::create() { return new xml_node_arena(); }

xml_node_arena::~xml_node_arena() {
  for (cleanup* c = cleanups_; c; c = c->next) c->destroy(c->object);
  while (blocks_) {
    auto* block = static_cast<block_header*>(blocks_);
    blocks_ = block->next;
    if (block->size != full_block_size || !block_pool::get().give(block)) std::free(block);
  }
}

void* xml_node_arena::allocate_in_new_block(std::size_t size) {
  std::size_t block = next_block_;
  if (block - block_header_size < size) block = size + block_header_size;
  void* raw = block == full_block_size ? block_pool::get().take() : nullptr;
  if (!raw) raw = std::malloc(block);
  if (!raw) throw std::bad_alloc();
  *static_cast<block_header*>(raw) = block_header{blocks_, block};
  blocks_ = raw;
  cursor_ = static_cast<char*>(raw) + block_header_size;
  end_ = static_cast<char*>(raw) + block;
  if (next_block_ < full_block_size) next_block_ *= 2;
  void* p = cursor_;
  cursor_ += size;
  return p;
}

void* xml_node_arena::resize_sole_latest(void* p, std::size_t old_size, std::size_t new_size) {
  if (!blocks_) return nullptr;
  char* first = static_cast<char*>(blocks_) + block_header_size;
  if (p != first || first + aligned(old_size) != cursor_) return nullptr;
  if (new_size > std::numeric_limits<std::size_t>::max() - block_header_size - xml_node_alignment) {
    throw std::bad_alloc();
  }
  const std::size_t block = block_header_size + aligned(new_size);
  void* raw = std::realloc(blocks_, block);
  if (!raw) throw std::bad_alloc();
  static_cast<block_header*>(raw)->size = block;  // `next` moved with the block
  blocks_ = raw;
  cursor_ = static_cast<char*>(raw) + block;
  end_ = cursor_;
  return static_cast<char*>(raw) + block_header_size;
}

void xml_node_arena::add_ref() noexcept { refs_.fetch_add(1, std::memory_order_relaxed); }

void xml_node_arena::release_builder() noexcept {
  std::int64_t mine = 1 + std::exchange(reserved_refs_, 0);
  if (refs_.fetch_sub(mine, std::memory_order_acq_rel) == mine) delete this;
}

void xml_node_arena::release() noexcept {
  if (refs_.fetch_sub(1, std::memory_order_acq_rel) == 1) delete this;
}

}  // namespace qv::xml
