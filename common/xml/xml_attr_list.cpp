// Attribute lists, kept sorted by name.
#include <algorithm>
#include <limits>
#include <memory>
#include <new>
#include <tuple>
#include <utility>

#include "common/xml/xml_element.h"
#include "platform/thread.h"

namespace qv::xml {

template <typename Ch>
std::int32_t basic_xml_attr_list<Ch>::add_ref() noexcept {
  return platform::interlocked_increment(refs_);
}

template <typename Ch>
std::int32_t basic_xml_attr_list<Ch>::release() noexcept {
  std::int32_t n = platform::interlocked_decrement(refs_);
  // Deletes when the count reaches 0; whoever gave up the last reference must not touch the list
  // afterwards.
  if (n == 0) delete this;
  return n;
}

template <typename Ch>
basic_xml_attr_list<Ch>::~basic_xml_attr_list() {
  clear();
  // Only storage the list allocated itself (owned_) is freed; storage handed to reserve is left to
  // whoever gave it.
  if (owned_) ::operator delete(items_);
}

template <typename Ch>
void basic_xml_attr_list<Ch>::clear() noexcept {
  // Destroys the elements but keeps the storage and capacity for reuse.
  std::destroy_n(items_, size_);
  size_ = 0;
}

template <typename Ch>
void basic_xml_attr_list<Ch>::move_items_to(value_type* storage, std::size_t capacity, bool owned) {
  // The new storage must hold at least size_ elements. Elements are moved into it, the moved-from
  // originals are destroyed, and then the old block is freed if the list owned it.
  std::uninitialized_move_n(items_, size_, storage);
  std::destroy_n(items_, size_);
  if (owned_) ::operator delete(items_);
  items_ = storage;
  capacity_ = static_cast<std::uint32_t>(capacity);
  owned_ = owned;
}

template <typename Ch>
void basic_xml_attr_list<Ch>::reserve(std::size_t count, void* storage) {
  if (count <= capacity_) return;
  // Keeps count * sizeof(value_type) within 32 bits, which also keeps capacity_ in range; larger
  // requests throw as a failed allocation would.
  if (count > std::numeric_limits<std::uint32_t>::max() / sizeof(value_type)) throw std::bad_alloc();
  // Caller storage is used only while the list is empty; otherwise the list takes a new heap block
  // that it owns.
  if (storage && size_ == 0) {
    move_items_to(static_cast<value_type*>(storage), count, false);
  } else {
    move_items_to(static_cast<value_type*>(::operator new(count * sizeof(value_type))), count, true);
  }
}

template <typename Ch>
const typename basic_xml_attr_list<Ch>::string_type* basic_xml_attr_list<Ch>::find(view_type name) const {
  // A binary search by name, which needs the list sorted; set_item keeps it that way.
  auto it = std::lower_bound(begin(), end(), name,
                             [](const value_type& item, view_type n) { return view_type(item.first) < n; });
  if (it != end() && view_type(it->first) == name) return &it->second;
  return nullptr;
}

template <typename Ch>
template <typename Name, typename Value>
void basic_xml_attr_list<Ch>::set_item(Name&& name, Value&& value) {
  // Documents usually list few attributes, often already in order: search from the back.
  const view_type key(name);
  std::size_t index = size_;
  // Stops at the first name below key, so index ends where key belongs. For names a, c, d and key
  // b, both d and c compare above b and a compares below, so index becomes 1. An equal name
  // replaces its value in place.
  while (index > 0) {
    const int order = view_type(items_[index - 1].first).compare(key);
    if (order < 0) break;
    if (order == 0) {
      items_[index - 1].second = std::forward<Value>(value);
      return;
    }
    --index;
  }
  // Doubles the capacity, starting at 4 from 0 or 1; a full list of 4 grows to 8.
  if (size_ == capacity_) reserve(capacity_ < 2 ? 4 : std::size_t{capacity_} * 2);
  value_type* end = items_ + size_;
  if (index == size_) {
    ::new (end) value_type(std::piecewise_construct, std::forward_as_tuple(std::forward<Name>(name)),
                           std::forward_as_tuple(std::forward<Value>(value)));
  } else {
    ::new (end) value_type(std::move(end[-1]));
    // The last element has just been moved into the raw slot past the end. The rest of [index,
    // size-1) shift up one place, and the new item is assigned into the slot freed at index.
    std::move_backward(items_ + index, end - 1, end);
    items_[index] =
        value_type(string_type(std::forward<Name>(name)), string_type(std::forward<Value>(value)));
  }
  ++size_;
}

template <typename Ch>
void basic_xml_attr_list<Ch>::set(view_type name, view_type value) {
  set_item(name, value);
}

template <typename Ch>
void basic_xml_attr_list<Ch>::set(string_type&& name, string_type&& value) {
  set_item(std::move(name), std::move(value));
}

template <typename Ch>
std::size_t basic_xml_attr_list<Ch>::size_estimate() const {
  std::size_t n = 4;
  // For one attribute id="7" the estimate is 4 + 2 + 1 + 72 = 79.
  for (const auto& [name, value] : *this) n += name.size() + value.size() + 72;
  return n;
}

template class basic_xml_attr_list<char>;
template class basic_xml_attr_list<char16_t>;

}  // namespace qv::xml
