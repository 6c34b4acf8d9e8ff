// Elements and the trees they make: names, text, attributes, children held by reference, and
// trees torn down without recursion. Father links that the children lists do not show live in
// xml_father_links.cpp, handles for scripts in xml_handle_registry.cpp; the parser builds trees
// through xml_tree_builder.h.
#include "common/xml/xml_element.h"

#include <memory>
#include <utility>
#include <vector>

namespace qv::xml {

template <typename Ch>
void basic_xml_element<Ch>::join_father(basic_xml_element* father) {
  // From a constructor: when the link cannot be kept, the destructor will not run to free the
  // name.
  try {
    set_father(father);
  } catch (...) {
    delete name_;
    throw;
  }
}

template <typename Ch>
basic_xml_element<Ch>::basic_xml_element(view_type name, basic_xml_element* father)
    : xml_node(node_element), owns_name_(true), name_(new string_type(name)) {
  if (father) join_father(father);
}

template <typename Ch>
basic_xml_element<Ch>::basic_xml_element(string_type&& name, basic_xml_element* father)
    : xml_node(node_element), owns_name_(true), name_(new string_type(std::move(name))) {
  if (father) join_father(father);
}

template <typename Ch>
basic_xml_element<Ch>::basic_xml_element(shared_name name, child_being_built father)
    : xml_node(node_element), name_(name.name), father_(father.father) {}

template <typename Ch>
basic_xml_element<Ch>::basic_xml_element(string_type&& name, child_being_built father)
    : xml_node(node_element),
      owns_name_(true),
      name_(new string_type(std::move(name))),
      father_(father.father) {}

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
  if (handle_issued_) forget_handle();
  release_children();
  if (has_loose_children_.load(std::memory_order_acquire)) forget_loose_children();
  if (loosely_fathered_.load(std::memory_order_acquire)) leave_loose_father();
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
        clear_father_of_survivor(child, father);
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
  keep_father_link(c);
  children_.erase(index);
  c->release();
}

template <typename Ch>
void basic_xml_element<Ch>::remove_all_children() {
  // The links of the children that stay are kept first: when memory runs out on the way, the
  // children are all still there (a loose link to a held child does no harm).
  for (basic_xml_element* c : children_) keep_father_link(c);
  xml_node_list<basic_xml_element*> old = children_.take();
  for (basic_xml_element* c : old) c->release();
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
void basic_xml_element<Ch>::set_attribute(view_type name, view_type value) {
  ensure_attributes().set(name, value);
}

template <typename Ch>
void basic_xml_element<Ch>::remove_all_attributes() {
  if (attributes_) std::exchange(attributes_, nullptr)->release();
}

static_assert(alignof(basic_xml_element<char16_t>) <= xml_node_alignment);

template class basic_xml_element<char>;
template class basic_xml_element<char16_t>;

}  // namespace qv::xml
