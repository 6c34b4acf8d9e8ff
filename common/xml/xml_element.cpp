#include "common/xml/xml_element.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <memory>
#include <mutex>
#include <new>
#include <tuple>
#include <type_traits>
#include <unordered_map>
#include <unordered_set>

#include "common/xml/xml_text.h"
#include "platform/thread.h"

namespace qv::xml {

// ---- text run ------------------------------------------------------------------------------

template <typename Ch>
basic_xml_cdata<Ch>* basic_xml_cdata<Ch>::construct_in(void* memory, view_type text) noexcept {
  auto* run = ::new (memory) basic_xml_cdata(text.size(), text.size());
  if (!text.empty()) std::memcpy(run->chars(), text.data(), text.size() * sizeof(Ch));
  return run;
}

template <typename Ch>
basic_xml_cdata<Ch>* basic_xml_cdata<Ch>::create(view_type text) {
  return construct_in(xml_node::operator new(bytes_for(text.size())), text);
}

template <typename Ch>
basic_xml_cdata<Ch>* basic_xml_cdata<Ch>::create(view_type text, xml_node_arena& arena) {
  return construct_in(xml_node::operator new(bytes_for(text.size()), arena), text);
}

template <typename Ch>
std::size_t basic_xml_cdata<Ch>::store_converted_utf8(std::string_view utf8, Ch* out) {
  // Never longer than the UTF-8: each UTF-16 unit takes at least one byte of it.
  std::basic_string<Ch> converted = from_utf8<Ch>(utf8);
  const std::size_t n = std::min(converted.size(), utf8.size());
  std::memcpy(out, converted.data(), n * sizeof(Ch));
  return n;
}

template <typename Ch>
basic_xml_cdata<Ch>* basic_xml_cdata<Ch>::moved_and_appended(basic_xml_cdata* run, std::string_view utf8,
                                                              xml_node_arena& arena) {
  const std::size_t old_size = run->size_;
  const std::size_t needed = old_size + utf8.size();
  bytes_for(needed);  // refuses a run beyond max_length before anything changes
  // Room for twice the text: each move then at least doubles the room, so all the moves of one
  // run copy fewer characters than it ends up with.
  const std::size_t room = std::max(needed, std::min(2 * old_size, max_length));
  // Alone in its block (it already moved once), the run moves with its block: no copy where the
  // system can remap the pages. The run is plain bytes and nothing but the caller points to it.
  if (xml_node* moved = resize_sole_in_arena(run, bytes_for(run->capacity_), bytes_for(room))) {
    run = static_cast<basic_xml_cdata*>(moved);
  } else {
    auto* longer = ::new (xml_node::operator new(bytes_for(room), arena)) basic_xml_cdata(old_size, room);
    std::memcpy(longer->chars(), run->chars(), old_size * sizeof(Ch));
    run->release();
    run = longer;
  }
  run->capacity_ = static_cast<std::uint32_t>(room);
  run->size_ = static_cast<std::uint32_t>(old_size + store_utf8(utf8, run->chars() + old_size));
  return run;
}

// ---- attribute list -------------------------------------------------------------------------

template <typename Ch>
std::int32_t basic_xml_attr_list<Ch>::add_ref() noexcept {
  return platform::interlocked_increment(refs_);
}

template <typename Ch>
std::int32_t basic_xml_attr_list<Ch>::release() noexcept {
  std::int32_t n = platform::interlocked_decrement(refs_);
  if (n == 0) delete this;
  return n;
}

template <typename Ch>
basic_xml_attr_list<Ch>::~basic_xml_attr_list() {
  clear();
  if (owned_) ::operator delete(items_);
}

template <typename Ch>
void basic_xml_attr_list<Ch>::clear() noexcept {
  std::destroy_n(items_, size_);
  size_ = 0;
}

template <typename Ch>
void basic_xml_attr_list<Ch>::move_items_to(value_type* storage, std::size_t capacity, bool owned) {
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
  if (count > std::numeric_limits<std::uint32_t>::max() / sizeof(value_type)) throw std::bad_alloc();
  if (storage && size_ == 0) {
    move_items_to(static_cast<value_type*>(storage), count, false);
  } else {
    move_items_to(static_cast<value_type*>(::operator new(count * sizeof(value_type))), count, true);
  }
}

template <typename Ch>
const typename basic_xml_attr_list<Ch>::string_type* basic_xml_attr_list<Ch>::find(view_type name) const {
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
  while (index > 0) {
    const int order = view_type(items_[index - 1].first).compare(key);
    if (order < 0) break;
    if (order == 0) {
      items_[index - 1].second = std::forward<Value>(value);
      return;
    }
    --index;
  }
  if (size_ == capacity_) reserve(capacity_ < 2 ? 4 : std::size_t{capacity_} * 2);
  value_type* end = items_ + size_;
  if (index == size_) {
    ::new (end) value_type(std::piecewise_construct, std::forward_as_tuple(std::forward<Name>(name)),
                           std::forward_as_tuple(std::forward<Value>(value)));
  } else {
    ::new (end) value_type(std::move(end[-1]));
    std::move_backward(items_ + index, end - 1, end);
    items_[index] = value_type(string_type(std::forward<Name>(name)), string_type(std::forward<Value>(value)));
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
  for (const auto& [name, value] : *this) n += name.size() + value.size() + 72;
  return n;
}

// ---- element --------------------------------------------------------------------------------

namespace {

// Father pointers must not dangle: when an element goes, every element whose father it is
// forgets it. Most father links are shown by the children lists (a father holds each of its
// children), so an element going clears its surviving children's father pointers. The others,
// "loose" links, are kept here by father: elements given a father with set_father or the
// constructor, and children removed from their father while someone else still holds them.
// They are rare, so one lock guards them all; it also guards writes to father pointers that
// another thread may make at the same time (elements of one tree dropped on two threads).
std::mutex& father_links_lock() {
  static std::mutex* lock = new std::mutex();  // never destroyed: elements may outlive statics
  return *lock;
}

template <typename Ch>
std::unordered_map<const void*, std::unordered_set<basic_xml_element<Ch>*>>& loose_links() {
  static auto* links = new std::unordered_map<const void*, std::unordered_set<basic_xml_element<Ch>*>>();
  return *links;
}

// Elements whose handle has been given out, per character type.
template <typename Ch>
struct handle_registry {
  std::mutex lock;
  std::unordered_set<const void*> live;
  static handle_registry& get() {
    static handle_registry* r = new handle_registry();  // never destroyed: elements may outlive statics
    return *r;
  }
};

}  // namespace

template <typename Ch>
const void* basic_xml_element<Ch>::handle() const {
  if (!handle_issued_) {
    auto& r = handle_registry<Ch>::get();
    std::lock_guard<std::mutex> guard(r.lock);
    r.live.insert(this);
    handle_issued_ = true;
  }
  return this;
}

template <typename Ch>
basic_xml_element<Ch>* basic_xml_element<Ch>::from_handle(const void* handle) {
  if (!handle) return nullptr;
  auto& r = handle_registry<Ch>::get();
  std::lock_guard<std::mutex> guard(r.lock);
  if (r.live.count(handle) == 0) return nullptr;
  return static_cast<basic_xml_element*>(const_cast<void*>(handle));
}

template <typename Ch>
basic_xml_element<Ch>::basic_xml_element(view_type name, basic_xml_element* father)
    : xml_node(node_element), owns_name_(true), name_(new string_type(name)) {
  if (father) set_father(father);
}

template <typename Ch>
basic_xml_element<Ch>::basic_xml_element(string_type&& name, basic_xml_element* father)
    : xml_node(node_element), owns_name_(true), name_(new string_type(std::move(name))) {
  if (father) set_father(father);
}

template <typename Ch>
basic_xml_element<Ch>::basic_xml_element(shared_name name, child_being_built father)
    : xml_node(node_element), name_(name.name), father_(father.father) {}

template <typename Ch>
basic_xml_element<Ch>::basic_xml_element(string_type&& name, child_being_built father)
    : xml_node(node_element), owns_name_(true), name_(new string_type(std::move(name))), father_(father.father) {}

template <typename Ch>
void basic_xml_element<Ch>::set_name(view_type name) {
  if (owns_name_) {
    name_->assign(name.data(), name.size());
  } else {
    name_ = new string_type(name);
    owns_name_ = true;
  }
}

template <typename Ch>
basic_xml_element<Ch>::~basic_xml_element() {
  if (handle_issued_) {
    auto& r = handle_registry<Ch>::get();
    std::lock_guard<std::mutex> guard(r.lock);
    r.live.erase(this);
  }
  release_children();
  forget_loose_children();
  leave_loose_father();
  release_text_runs();
  if (attributes_) attributes_->release();
  if (document_) document_->release();
  if (owns_name_) delete name_;
}

template <typename Ch>
void basic_xml_element<Ch>::release_children() noexcept {
  if (children_.empty()) return;
  // Children whose last reference goes away are deleted after their own children, walking the
  // tree with a stack of our own rather than recursing, so any depth is safe. Deleting the
  // deepest first means each element is visited once. A child someone else still holds stays,
  // without its father.
  struct visit {
    basic_xml_element* element;
    std::size_t next_child;
  };
  std::vector<visit> stack{{this, 0}};
  while (!stack.empty()) {
    visit& top = stack.back();
    if (top.next_child < top.element->children_.size()) {
      basic_xml_element* father = top.element;
      basic_xml_element* child = father->children_[top.next_child++];
      if (child->drop_ref()) {
        stack.push_back({child, 0});
      } else {
        std::lock_guard<std::mutex> guard(father_links_lock());
        if (child->father_ == father) child->father_ = nullptr;
      }
      continue;
    }
    basic_xml_element* done = top.element;
    stack.pop_back();
    done->children_.reset();
    if (done != this) delete done;
  }
}

template <typename Ch>
void basic_xml_element<Ch>::forget_loose_children() noexcept {
  if (!has_loose_children_.load(std::memory_order_acquire)) return;
  std::lock_guard<std::mutex> guard(father_links_lock());
  auto& links = loose_links<Ch>();
  auto found = links.find(this);
  if (found != links.end()) {
    for (basic_xml_element* child : found->second) {
      child->father_ = nullptr;
      child->loosely_fathered_.store(false, std::memory_order_relaxed);
    }
    links.erase(found);
  }
  has_loose_children_.store(false, std::memory_order_relaxed);
}

template <typename Ch>
void basic_xml_element<Ch>::leave_loose_father() noexcept {
  if (!loosely_fathered_.load(std::memory_order_acquire)) return;
  std::lock_guard<std::mutex> guard(father_links_lock());
  unlink_loose_father();
}

template <typename Ch>
void basic_xml_element<Ch>::unlink_loose_father() noexcept {
  if (!loosely_fathered_.load(std::memory_order_relaxed)) return;
  auto& links = loose_links<Ch>();
  auto found = links.find(father_);
  if (found != links.end()) {
    found->second.erase(this);
    if (found->second.empty()) {
      links.erase(found);
      father_->has_loose_children_.store(false, std::memory_order_relaxed);
    }
  }
  loosely_fathered_.store(false, std::memory_order_relaxed);
}

template <typename Ch>
void basic_xml_element<Ch>::set_father(basic_xml_element* father) {
  std::lock_guard<std::mutex> guard(father_links_lock());
  if (father == father_ && (loosely_fathered_.load(std::memory_order_relaxed) || !father)) return;
  unlink_loose_father();
  father_ = father;
  if (!father) return;
  loose_links<Ch>()[father].insert(this);
  loosely_fathered_.store(true, std::memory_order_release);
  father->has_loose_children_.store(true, std::memory_order_release);
}

template <typename Ch>
void basic_xml_element<Ch>::keep_father_link(basic_xml_element* removed_child) {
  // A child about to lose its last reference needs nothing; one that stays keeps naming this
  // element as its father, now as a loose link.
  if (removed_child->ref_count() <= 1) return;
  std::lock_guard<std::mutex> guard(father_links_lock());
  if (removed_child->father_ != this || removed_child->loosely_fathered_.load(std::memory_order_relaxed)) return;
  loose_links<Ch>()[this].insert(removed_child);
  removed_child->loosely_fathered_.store(true, std::memory_order_release);
  has_loose_children_.store(true, std::memory_order_release);
}

template <typename Ch>
std::size_t basic_xml_element<Ch>::size_estimate() const {
  std::size_t total = 0;
  std::vector<const basic_xml_element*> work{this};
  while (!work.empty()) {
    const basic_xml_element* e = work.back();
    work.pop_back();
    total += e->reserved().size() + e->name_->size() + e->text_or_empty().size() + 4;
    if (e->attributes_) total += e->attributes_->size_estimate();
    for (const cdata_type* run : e->text_runs_) total += run->size_estimate();
    work.insert(work.end(), e->children_.begin(), e->children_.end());
  }
  return total;
}

template <typename Ch>
const typename basic_xml_element<Ch>::string_type& basic_xml_element<Ch>::text() const {
  if (text_in_pieces_ && !pieces_joined_) {
    std::size_t n = 0;
    for (const cdata_type* run : text_runs_) n += run->text().size();
    string_type& joined = text_storage();
    joined.clear();
    joined.reserve(n);
    for (const cdata_type* run : text_runs_) joined += run->text();
    pieces_joined_ = true;
  }
  return text_or_empty();
}

template <typename Ch>
void basic_xml_element<Ch>::release_text_runs() noexcept {
  for (cdata_type* run : text_runs_) run->release();
  text_runs_.reset();
}

template <typename Ch>
void basic_xml_element<Ch>::set_text(view_type text) {
  release_text_runs();
  if (!text.empty() || text_) text_storage().assign(text.data(), text.size());
  text_in_pieces_ = false;
  pieces_joined_ = false;
}

template <typename Ch>
void basic_xml_element<Ch>::add_text_run(view_type text) {
  add_text_run(cdata_type::create(text));
}

template <typename Ch>
void basic_xml_element<Ch>::add_text_run(cdata_type* run) {
  text_runs_.push_back(run);
  text_in_pieces_ = true;
  pieces_joined_ = false;
}

template <typename Ch>
void basic_xml_element<Ch>::adopt_text_runs(cdata_type* const* runs, std::size_t count, void* storage) {
  if (count == 0) return;
  text_runs_.append(runs, count, storage);
  text_in_pieces_ = true;
  pieces_joined_ = false;
}

template <typename Ch>
void basic_xml_element<Ch>::adopt_children(basic_xml_element* const* children, std::size_t count, void* storage) {
  children_.append(children, count, storage);
}

template <typename Ch>
basic_xml_element<Ch>* basic_xml_element<Ch>::first_child(view_type name) const {
  for (basic_xml_element* c : children_) {
    if (view_type(*c->name_) == name) return c;
  }
  return nullptr;
}

template <typename Ch>
bool basic_xml_element<Ch>::add_child(basic_xml_element* child) {
  if (!child) return false;
  std::vector<basic_xml_element*> work{child};
  while (!work.empty()) {
    basic_xml_element* e = work.back();
    work.pop_back();
    if (e == this) return false;
    work.insert(work.end(), e->children_.begin(), e->children_.end());
  }
  child->add_ref();
  children_.push_back(child);
  child->set_subtree_document(document_);
  return true;
}

template <typename Ch>
void basic_xml_element<Ch>::set_document(xml_document* document) {
  if (document == document_) return;
  if (document) document->add_ref();
  if (document_) document_->release();
  document_ = document;
}

template <typename Ch>
void basic_xml_element<Ch>::set_subtree_document(xml_document* document) {
  std::vector<basic_xml_element*> work{this};
  while (!work.empty()) {
    basic_xml_element* e = work.back();
    work.pop_back();
    e->set_document(document);
    work.insert(work.end(), e->children_.begin(), e->children_.end());
  }
}

template <typename Ch>
void basic_xml_element<Ch>::remove_child(std::size_t index) {
  if (index >= children_.size()) return;
  basic_xml_element* c = children_[index];
  children_.erase(index);
  keep_father_link(c);
  c->release();
}

template <typename Ch>
void basic_xml_element<Ch>::remove_all_children() {
  xml_node_list<basic_xml_element*> old = children_.take();
  for (basic_xml_element* c : old) {
    keep_father_link(c);
    c->release();
  }
}

template <typename Ch>
const typename basic_xml_element<Ch>::string_type* basic_xml_element<Ch>::attribute(view_type name) const {
  return attributes_ ? attributes_->find(name) : nullptr;
}

template <typename Ch>
typename basic_xml_element<Ch>::attr_list_type& basic_xml_element<Ch>::ensure_attributes() {
  if (!attributes_) attributes_ = new attr_list_type();
  return *attributes_;
}

template <typename Ch>
typename basic_xml_element<Ch>::attr_list_type& basic_xml_element<Ch>::ensure_attributes(xml_node_arena& arena) {
  if (!attributes_) attributes_ = new (arena) attr_list_type();
  return *attributes_;
}

template <typename Ch>
void basic_xml_element<Ch>::set_attribute(view_type name, view_type value) {
  ensure_attributes().set(name, value);
}

template <typename Ch>
void basic_xml_element<Ch>::remove_all_attributes() {
  if (attributes_) std::exchange(attributes_, nullptr)->release();
}

static_assert(alignof(basic_xml_element<char16_t>) <= xml_node_alignment);
static_assert(alignof(basic_xml_cdata<char16_t>) <= xml_node_alignment);

template class basic_xml_cdata<char>;
template class basic_xml_cdata<char16_t>;
template class basic_xml_attr_list<char>;
template class basic_xml_attr_list<char16_t>;
template class basic_xml_element<char>;
template class basic_xml_element<char16_t>;

}  // namespace qv::xml
