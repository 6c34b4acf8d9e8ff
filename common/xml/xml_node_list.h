// The child and text-run lists of an element: pointers in one array. A parser gives each element
// an array of exactly the right size from its arena (no allocation of its own, no slack); any
// later change moves the list to the heap, where it grows like a vector.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <new>
#include <type_traits>
#include <utility>

namespace qv::xml {

template <typename T>
class xml_node_list {
  static_assert(std::is_pointer_v<T>, "lists hold node pointers");

 public:
  xml_node_list() = default;
  xml_node_list(const xml_node_list&) = delete;
  xml_node_list& operator=(const xml_node_list&) = delete;
  ~xml_node_list() { free_owned(); }

  std::size_t size() const { return size_; }
  bool empty() const { return size_ == 0; }
  T operator[](std::size_t index) const { return data_[index]; }
  const T* begin() const { return data_; }
  const T* end() const { return data_ + size_; }

  void push_back(T item) {
    if (size_ >= capacity_) grow();
    data_[size_++] = item;
  }
  void erase(std::size_t index) {
    if (index >= size_) return;
    make_owned();
    std::memmove(data_ + index, data_ + index + 1, (size_ - index - 1) * sizeof(T));
    --size_;
  }
  // Empties the list and gives up its storage.
  void reset() {
    free_owned();
    data_ = nullptr;
    size_ = capacity_ = 0;
  }
  // Takes the items out, leaving the list empty: the caller gets a list of its own.
  xml_node_list take() {
    xml_node_list out;
    std::swap(out.data_, data_);
    std::swap(out.size_, size_);
    std::swap(out.capacity_, capacity_);
    return out;
  }
  xml_node_list(xml_node_list&& o) noexcept
      : data_(std::exchange(o.data_, nullptr)),
        size_(std::exchange(o.size_, 0)),
        capacity_(std::exchange(o.capacity_, 0)) {}

  // Appends `count` items. An empty list copies them into `storage` (see assign); otherwise, or
  // with null storage, they go to the heap. All or nothing: on std::bad_alloc the list is as it
  // was, so the caller still owns every item.
  void append(const T* items, std::size_t count, void* storage) {
    if (empty()) {
      assign(items, count, storage);
      return;
    }
    if (count == 0) return;
    const std::size_t total = std::size_t{size_} + count;
    if (total > max_size) throw std::bad_alloc();
    if (total > capacity_) reallocate(std::max(total, std::min(std::size_t{size_} * 2, max_size)));
    std::memcpy(data_ + size_, items, count * sizeof(T));
    size_ = static_cast<std::uint32_t>(total);
  }

  // Replaces the content with `count` items copied into `storage`, which someone else owns and
  // which outlives this list (a parse's arena); null storage means the heap.
  void assign(const T* items, std::size_t count, void* storage) {
    reset();
    if (count == 0) return;
    if (count > max_size) throw std::bad_alloc();
    if (storage) {
      data_ = static_cast<T*>(storage);
    } else {
      data_ = static_cast<T*>(std::malloc(count * sizeof(T)));
      if (!data_) throw std::bad_alloc();
      capacity_ = static_cast<std::uint32_t>(count);
    }
    std::memcpy(data_, items, count * sizeof(T));
    size_ = static_cast<std::uint32_t>(count);
  }

 private:
  static constexpr std::size_t max_size = std::uint32_t{1} << 31;

  // Borrowed storage has capacity 0: it is never freed here, and any growth copies it out.
  bool owned() const { return capacity_ != 0; }
  void free_owned() {
    if (owned()) std::free(data_);
  }
  void make_owned() {
    if (!owned() && size_ > 0) reallocate(size_);
  }
  void grow() {
    std::size_t wanted = size_ < 2 ? 4 : std::size_t{size_} * 2;
    if (wanted > max_size) throw std::bad_alloc();
    reallocate(wanted);
  }
  void reallocate(std::size_t capacity) {
    auto* fresh = static_cast<T*>(std::malloc(capacity * sizeof(T)));
    if (!fresh) throw std::bad_alloc();
    if (size_) std::memcpy(fresh, data_, size_ * sizeof(T));
    free_owned();
    data_ = fresh;
    capacity_ = static_cast<std::uint32_t>(capacity);
  }

  T* data_ = nullptr;
  std::uint32_t size_ = 0;
  std::uint32_t capacity_ = 0;
};

}  // namespace qv::xml
