// Father pointers must not dangle: when an element goes, every element whose father it is
// forgets it. Most father links are shown by the children lists (a father holds each of its
// children), so an element going clears its surviving children's father pointers. The others,
// "loose" links, are kept here by father: elements given a father with set_father or the
// constructor, and children removed from their father while someone else still holds them.
// They are rare, so one lock guards them all; it also guards writes to father pointers that
// another thread may make at the same time (elements of one tree dropped on two threads).
#include <mutex>
#include <unordered_map>
#include <unordered_set>

#include "common/xml/xml_element.h"

namespace qv::xml {
namespace {

std::mutex& father_links_lock() {
  static std::mutex* lock = new std::mutex();  // never destroyed: elements may outlive statics
  return *lock;
}

template <typename Ch>
std::unordered_map<const void*, std::unordered_set<basic_xml_element<Ch>*>>& loose_links() {
  static auto* links = new std::unordered_map<const void*, std::unordered_set<basic_xml_element<Ch>*>>();
  return *links;
}

}  // namespace

template <typename Ch>
void basic_xml_element<Ch>::clear_father_of_survivor(basic_xml_element* child,
                                                     const basic_xml_element* father) noexcept {
  std::lock_guard<std::mutex> guard(father_links_lock());
  if (child->father_ == father) child->father_ = nullptr;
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

// Records `child` under `father`; throws std::bad_alloc with nothing recorded. With the lock held.
template <typename Ch>
void add_loose_link(basic_xml_element<Ch>* father, basic_xml_element<Ch>* child) {
  auto& links = loose_links<Ch>();
  auto& children = links[father];
  try {
    children.insert(child);
  } catch (...) {
    if (children.empty()) links.erase(father);
    throw;
  }
}

template <typename Ch>
void basic_xml_element<Ch>::set_father(basic_xml_element* father) {
  std::lock_guard<std::mutex> guard(father_links_lock());
  if (father == father_ && (loosely_fathered_.load(std::memory_order_relaxed) || !father)) return;
  // The new link is recorded first: when that fails, the element keeps its old father. A
  // father pointer without its link would dangle once the father goes.
  if (father) add_loose_link(father, this);
  unlink_loose_father();
  father_ = father;
  if (!father) return;
  loosely_fathered_.store(true, std::memory_order_release);
  father->has_loose_children_.store(true, std::memory_order_release);
}

template <typename Ch>
void basic_xml_element<Ch>::keep_father_link(basic_xml_element* removed_child) {
  // A child about to lose its last reference needs nothing; one that stays keeps naming this
  // element as its father, now as a loose link. Called while the child is still in the list, so
  // that a failure here leaves the tree as it was.
  if (removed_child->ref_count() <= 1) return;
  std::lock_guard<std::mutex> guard(father_links_lock());
  if (removed_child->father_ != this || removed_child->loosely_fathered_.load(std::memory_order_relaxed))
    return;
  add_loose_link(this, removed_child);
  removed_child->loosely_fathered_.store(true, std::memory_order_release);
  has_loose_children_.store(true, std::memory_order_release);
}

#define QV_XML_FATHER_LINKS(Ch)                                                                     \
  template void basic_xml_element<Ch>::clear_father_of_survivor(basic_xml_element*,                 \
                                                                const basic_xml_element*) noexcept; \
  template void basic_xml_element<Ch>::forget_loose_children() noexcept;                            \
  template void basic_xml_element<Ch>::leave_loose_father() noexcept;                               \
  template void basic_xml_element<Ch>::unlink_loose_father() noexcept;                              \
  template void basic_xml_element<Ch>::set_father(basic_xml_element*);                              \
  template void basic_xml_element<Ch>::keep_father_link(basic_xml_element*);
QV_XML_FATHER_LINKS(char)
QV_XML_FATHER_LINKS(char16_t)
#undef QV_XML_FATHER_LINKS

}  // namespace qv::xml
