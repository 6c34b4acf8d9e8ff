// Reference-counted nodes of the XML document model: the base of every node, the document
// record, and a small owning handle for callers that hold references.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <new>
#include <string>
#include <utility>

namespace qv::xml {

// Node kinds.
inline constexpr std::int32_t node_document = 0;
inline constexpr std::int32_t node_element = 1;
inline constexpr std::int32_t node_cdata = 3;

class xml_node_arena;

// What nodes and node lists from an arena are aligned to.
inline constexpr std::size_t xml_node_alignment = alignof(void*);

// Under AddressSanitizer every node gets its own guarded heap block, so overruns are caught.
#if defined(__SANITIZE_ADDRESS__)
#define QV_XML_NO_ARENA 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define QV_XML_NO_ARENA 1
#endif
#endif

class xml_node {
 public:
  // Every node is preceded by one word naming its arena (null: the heap).
  static constexpr std::size_t header_size = sizeof(void*);

  // Nodes come from the heap, or from an arena when a parser builds many at once; either way
  // `release` frees them correctly.
  static void* operator new(std::size_t size);
  static void* operator new(std::size_t size, xml_node_arena& arena);
  static void operator delete(void* p) noexcept;
  static void operator delete(void* p, xml_node_arena& arena) noexcept;

  explicit xml_node(std::int32_t kind) noexcept : kind_(kind), refs_(1) {}
  xml_node(const xml_node&) = delete;
  xml_node& operator=(const xml_node&) = delete;

  virtual ~xml_node();
  // Bytes the node and everything it owns occupy, for memory accounting.
  virtual std::size_t size_estimate() const;

  std::int32_t kind() const noexcept { return kind_; }
  // Interlocked, so that a tree built on one thread can be handed to another.
  std::int32_t add_ref() noexcept;
  // Deletes the node when the count reaches 0; returns the new count.
  std::int32_t release() noexcept;
  std::int32_t ref_count() const noexcept { return refs_.load(std::memory_order_relaxed); }

 protected:
  // For nodes that grow while a parse gathers them (text runs). Grows a node allocated from an
  // arena by `new_size - old_size` bytes in place, which works while it is the arena's latest
  // allocation and its block has room. False otherwise (and always for heap nodes).
  static bool grow_in_place(xml_node* node, std::size_t old_size, std::size_t new_size) noexcept;
  // Gives an arena node that is alone in the arena's latest block room for `new_size` bytes by
  // resizing the block; the node's bytes move with it (it must be one that may be moved as bytes
  // and that nothing else points to). The node at its new place, or null when it does not
  // qualify (also for heap nodes). Throws std::bad_alloc.
  static xml_node* resize_sole_in_arena(xml_node* node, std::size_t old_size, std::size_t new_size);

  // Drops one reference without deleting; true when it was the last. Lets trees be torn down
  // with a work list instead of recursion.
  bool drop_ref() noexcept;

 private:
  std::int32_t kind_;
  std::atomic<std::int32_t> refs_;
};

// Memory for the nodes of one parse, taken in large blocks. Each node allocated from it holds a
// reference; the blocks are freed when the last node is gone and the builder let go. The builder
// allocates from one thread; releases may come from any thread.
class xml_node_arena {
 public:
  // One reference for the caller.
  static xml_node_arena* create();
  xml_node_arena(const xml_node_arena&) = delete;
  xml_node_arena& operator=(const xml_node_arena&) = delete;

  void* allocate(std::size_t size) {
    size = aligned(size);
    if (static_cast<std::size_t>(end_ - cursor_) < size) return allocate_in_new_block(size);
    void* p = cursor_;
    cursor_ += size;
    return p;
  }
  // Grows the latest allocation, `p` of `old_size` bytes, to `new_size` when its block has room.
  bool grow_latest(void* p, std::size_t old_size, std::size_t new_size) noexcept {
    if (static_cast<char*>(p) + aligned(old_size) != cursor_) return false;
    if (aligned(new_size) > static_cast<std::size_t>(end_ - static_cast<char*>(p))) return false;
    cursor_ = static_cast<char*>(p) + aligned(new_size);
    return true;
  }
  // Moves the latest allocation `p` of `old_size` bytes, when it is the only one in its block,
  // into a block resized for `new_size` bytes (realloc: no copy where the system can remap, and
  // the bytes are kept); the caller's object lives on at the address returned. Null, changing
  // nothing, when `p` shares its block or is not the latest. Throws std::bad_alloc.
  void* resize_sole_latest(void* p, std::size_t old_size, std::size_t new_size);
  // One reference for a node about to be allocated (builder thread only).
  void add_node_ref() noexcept {
    if (reserved_refs_ == 0) {
      refs_.fetch_add(ref_reserve, std::memory_order_relaxed);
      reserved_refs_ = ref_reserve;
    }
    --reserved_refs_;
  }
  // The builder lets go: its own reference and the unused reserve (builder thread only).
  void release_builder() noexcept;
  // Whether nodes take references on their arena (not under AddressSanitizer, where every node
  // is a heap block of its own).
  static constexpr bool nodes_hold_references() noexcept {
#ifdef QV_XML_NO_ARENA
    return false;
#else
    return true;
#endif
  }
  // Memory for a node's list, owned by the node's arena: give it only to nodes of this arena.
  // Null where nodes do not come from arenas (lists then go to the heap).
  void* allocate_list(std::size_t size) { return nodes_hold_references() ? allocate(size) : nullptr; }
  // Constructs a T in the arena for this arena's nodes to share (element names); it is destroyed
  // with the arena. Null where nodes do not come from arenas: they could outlive it.
  template <typename T, typename... Args>
  T* make_shared_object(Args&&... args) {
    static_assert(alignof(T) <= xml_node_alignment);
    if (!nodes_hold_references()) return nullptr;
    T* object = new (allocate(sizeof(T))) T(std::forward<Args>(args)...);
    auto* entry = static_cast<cleanup*>(allocate(sizeof(cleanup)));
    *entry = cleanup{[](void* p) { static_cast<T*>(p)->~T(); }, object, cleanups_};
    cleanups_ = entry;
    return object;
  }
  void add_ref() noexcept;
  void release() noexcept;

 private:
  struct cleanup {
    void (*destroy)(void*);
    void* object;
    cleanup* next;
  };
  static std::size_t aligned(std::size_t size) noexcept {
    return (size + xml_node_alignment - 1) & ~(xml_node_alignment - 1);
  }
  void* allocate_in_new_block(std::size_t size);

  static constexpr std::int64_t ref_reserve = 4096;

  xml_node_arena() = default;
  ~xml_node_arena();

  std::atomic<std::int64_t> refs_{1};
  // References the builder took in advance for nodes it has yet to allocate (one interlocked
  // add per many nodes); handed back with the builder's own reference.
  std::int64_t reserved_refs_ = 0;
  void* blocks_ = nullptr;  // singly linked through each block's first word
  cleanup* cleanups_ = nullptr;
  char* cursor_ = nullptr;
  char* end_ = nullptr;
  std::size_t next_block_ = 64 * 1024;
};

inline void* xml_node::operator new(std::size_t size, xml_node_arena& arena) {
  if constexpr (!xml_node_arena::nodes_hold_references()) return operator new(size);
  void* raw = arena.allocate(size + header_size);
  *static_cast<xml_node_arena**>(raw) = &arena;
  arena.add_node_ref();
  return static_cast<char*>(raw) + header_size;
}

inline bool xml_node::grow_in_place(xml_node* node, std::size_t old_size, std::size_t new_size) noexcept {
  void* raw = reinterpret_cast<char*>(node) - header_size;
  xml_node_arena* arena = *static_cast<xml_node_arena**>(raw);
  return arena && arena->grow_latest(raw, old_size + header_size, new_size + header_size);
}

inline xml_node* xml_node::resize_sole_in_arena(xml_node* node, std::size_t old_size, std::size_t new_size) {
  void* raw = reinterpret_cast<char*>(node) - header_size;
  xml_node_arena* arena = *static_cast<xml_node_arena**>(raw);
  void* moved =
      arena ? arena->resize_sole_latest(raw, old_size + header_size, new_size + header_size) : nullptr;
  return moved ? std::launder(reinterpret_cast<xml_node*>(static_cast<char*>(moved) + header_size)) : nullptr;
}

// The record of the file a tree was read from.
class xml_document final : public xml_node {
 public:
  xml_document() : xml_node(node_document) {}
  explicit xml_document(std::u16string path) : xml_node(node_document), path_(std::move(path)) {}

  std::size_t size_estimate() const override { return 0; }

  const std::u16string& path() const { return path_; }
  void set_path(std::u16string path) { path_ = std::move(path); }
  const std::string& encoding() const { return encoding_; }
  void set_encoding(std::string encoding) { encoding_ = std::move(encoding); }

 private:
  std::u16string path_;
  std::string encoding_ = "utf-8";
};

// Holds one reference on a node (or on anything with add_ref/release).
template <typename T>
class xml_ref {
 public:
  xml_ref() = default;
  // Takes a new reference on p.
  explicit xml_ref(T* p) noexcept : p_(p) {
    if (p_) p_->add_ref();
  }
  // Takes over a reference the caller already owns.
  static xml_ref adopt(T* p) noexcept {
    xml_ref r;
    r.p_ = p;
    return r;
  }
  xml_ref(const xml_ref& o) noexcept : xml_ref(o.p_) {}
  xml_ref(xml_ref&& o) noexcept : p_(std::exchange(o.p_, nullptr)) {}
  xml_ref& operator=(xml_ref o) noexcept {
    std::swap(p_, o.p_);
    return *this;
  }
  ~xml_ref() {
    if (p_) p_->release();
  }

  T* get() const noexcept { return p_; }
  T* operator->() const noexcept { return p_; }
  T& operator*() const noexcept { return *p_; }
  explicit operator bool() const noexcept { return p_ != nullptr; }
  // Gives the reference to the caller.
  T* detach() noexcept { return std::exchange(p_, nullptr); }
  void reset() noexcept { xml_ref().swap(*this); }
  void swap(xml_ref& o) noexcept { std::swap(p_, o.p_); }

 private:
  T* p_ = nullptr;
};

}  // namespace qv::xml
