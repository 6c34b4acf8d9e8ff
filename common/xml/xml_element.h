// Elements, text runs and attribute lists of the XML document model, for narrow (UTF-8) and
// wide (UTF-16) text.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <new>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "common/xml/xml_node.h"
#include "common/xml/xml_node_list.h"
#include "common/xml/xml_text.h"

namespace qv::xml {

// Path result codes.
inline constexpr int path_ok = 0;
inline constexpr int path_invalid = 2;
inline constexpr int path_wrong_start = 3;
inline constexpr int path_no_child = 5;
inline constexpr int path_no_attribute = 6;

template <typename Ch>
class basic_xml_path;
template <typename Ch>
class basic_xml_tree_builder;

// One run of element text. Runs never change once made, so the characters live right behind
// the node, in the same allocation: a parse makes hundreds of thousands of them, and a string
// of their own would cost one more allocation for each longer run.
template <typename Ch>
class basic_xml_cdata final : public xml_node {
 public:
  using view_type = std::basic_string_view<Ch>;

  // A run on the heap.
  static basic_xml_cdata* create(view_type text);
  // A run in a parse's arena.
  static basic_xml_cdata* create(view_type text, xml_node_arena& arena);

  std::size_t size_estimate() const override { return size_; }

  view_type text() const { return view_type(chars(), size_); }

  // The longest run, in characters.
  static constexpr std::size_t max_length = (std::size_t{1} << 31) / sizeof(Ch);

 private:
  friend class basic_xml_tree_builder<Ch>;

  // Runs gathered by the parser from UTF-8 pieces (see xml_tree_builder.h).
  static basic_xml_cdata* create_from_utf8(std::string_view utf8, xml_node_arena& arena) {
    auto* run = ::new (xml_node::operator new(bytes_for(utf8.size()), arena)) basic_xml_cdata(0, utf8.size());
    run->size_ = static_cast<std::uint32_t>(store_utf8(utf8, run->chars()));
    return run;
  }
  static basic_xml_cdata* append_utf8(basic_xml_cdata* run, std::string_view utf8, xml_node_arena& arena) {
    const std::size_t old_size = run->size_;
    const std::size_t needed = old_size + utf8.size();
    if (needed > run->capacity_) {
      if (!grow_in_place(run, bytes_for(run->capacity_), bytes_for(needed))) {
        return moved_and_appended(run, utf8, arena);
      }
      run->capacity_ = static_cast<std::uint32_t>(needed);
    }
    run->size_ = static_cast<std::uint32_t>(old_size + store_utf8(utf8, run->chars() + old_size));
    return run;
  }

  basic_xml_cdata(std::size_t size, std::size_t capacity) noexcept
      : xml_node(node_cdata),
        size_(static_cast<std::uint32_t>(size)),
        capacity_(static_cast<std::uint32_t>(capacity)) {}
  static std::size_t bytes_for(std::size_t length) {
    if (length > max_length) throw std::bad_alloc();
    return sizeof(basic_xml_cdata) + length * sizeof(Ch);
  }
  static basic_xml_cdata* construct_in(void* memory, view_type text) noexcept;
  static basic_xml_cdata* moved_and_appended(basic_xml_cdata* run, std::string_view utf8,
                                             xml_node_arena& arena);
  // Writes the UTF-8 text as this type's characters at `out`; returns how many it wrote (at most
  // utf8.size()).
  static std::size_t store_utf8(std::string_view utf8, Ch* out) {
    if constexpr (std::is_same_v<Ch, char>) {
      if (!utf8.empty()) std::memcpy(out, utf8.data(), utf8.size());
      return utf8.size();
    } else {
      return widen_if_ascii(utf8, out) ? utf8.size() : store_converted_utf8(utf8, out);
    }
  }
  static std::size_t store_converted_utf8(std::string_view utf8, Ch* out);
  Ch* chars() noexcept { return reinterpret_cast<Ch*>(this + 1); }
  const Ch* chars() const noexcept { return reinterpret_cast<const Ch*>(this + 1); }

  static_assert(max_length <= UINT32_MAX);
  std::uint32_t size_;
  std::uint32_t capacity_;  // characters the memory behind the node has room for
};

// Attributes ordered by name; setting an existing name replaces its value.
template <typename Ch>
class basic_xml_attr_list {
 public:
  using string_type = std::basic_string<Ch>;
  using view_type = std::basic_string_view<Ch>;
  using value_type = std::pair<string_type, string_type>;
  using const_iterator = const value_type*;

  // Lists come from the heap, or from a parser's arena like its nodes.
  static void* operator new(std::size_t size) { return xml_node::operator new(size); }
  static void* operator new(std::size_t size, xml_node_arena& arena) {
    return xml_node::operator new(size, arena);
  }
  static void operator delete(void* p) noexcept { xml_node::operator delete(p); }
  static void operator delete(void* p, xml_node_arena& arena) noexcept {
    xml_node::operator delete(p, arena);
  }

  basic_xml_attr_list() = default;
  basic_xml_attr_list(const basic_xml_attr_list&) = delete;
  basic_xml_attr_list& operator=(const basic_xml_attr_list&) = delete;

  std::int32_t add_ref() noexcept;
  std::int32_t release() noexcept;

  // The value of `name`, or null.
  const string_type* find(view_type name) const;
  void set(view_type name, view_type value);
  void set(string_type&& name, string_type&& value);
  void clear() noexcept;
  // Room for `count` attributes in an empty list: in `storage` when given (room for that many
  // items, owned by someone else and outliving the list: a parse's arena), else on the heap.
  void reserve(std::size_t count, void* storage = nullptr);

  std::size_t size() const { return size_; }
  bool empty() const { return size_ == 0; }
  const_iterator begin() const { return items_; }
  const_iterator end() const { return items_ + size_; }

  std::size_t size_estimate() const;

 private:
  ~basic_xml_attr_list();
  // Name and value as views or strings: the item is built in place from them.
  template <typename Name, typename Value>
  void set_item(Name&& name, Value&& value);
  void move_items_to(value_type* storage, std::size_t capacity, bool owned);

  std::atomic<std::int32_t> refs_{1};
  bool owned_ = false;  // items_ came from the heap
  std::uint32_t size_ = 0;
  std::uint32_t capacity_ = 0;
  value_type* items_ = nullptr;  // sorted by name
};

template <typename Ch>
class basic_xml_element final : public xml_node {
 public:
  using char_type = Ch;
  using string_type = std::basic_string<Ch>;
  using view_type = std::basic_string_view<Ch>;
  using cdata_type = basic_xml_cdata<Ch>;
  using attr_list_type = basic_xml_attr_list<Ch>;
  using path_type = basic_xml_path<Ch>;

  basic_xml_element() : xml_node(node_element), name_(const_cast<string_type*>(&empty_string())) {}
  // An element with a name and a father pointer (not added to the father's children).
  explicit basic_xml_element(view_type name, basic_xml_element* father = nullptr);
  basic_xml_element(string_type&& name, basic_xml_element* father);
  // Tears the subtree down without recursion, so any depth is safe.
  ~basic_xml_element() override;

  std::size_t size_estimate() const override;

  const string_type& name() const { return *name_; }
  void set_name(view_type name);
  // Always empty: nothing this model reads or writes uses it, so it takes no space.
  const string_type& reserved() const { return empty_string(); }

  // The text; when it arrived in runs they are joined on first use.
  const string_type& text() const;
  // Drops all text runs; `text` becomes the whole text.
  void set_text(view_type text);
  // Appends one text run (the text then reads as all runs joined).
  void add_text_run(view_type text);
  void add_text_run(cdata_type* run);  // takes over the caller's reference
  std::size_t text_run_count() const { return text_runs_.size(); }
  const cdata_type* text_run(std::size_t index) const {
    return index < text_runs_.size() ? text_runs_[index] : nullptr;
  }
  bool text_in_pieces() const { return text_in_pieces_; }
  bool pieces_joined() const { return pieces_joined_; }

  // The father is a plain pointer; it becomes null when the father is destroyed.
  basic_xml_element* father() const { return father_; }
  void set_father(basic_xml_element* father);

  std::size_t child_count() const { return children_.size(); }
  // Borrowed pointers (no new reference); null when out of range / not found.
  basic_xml_element* child(std::size_t index) const {
    return index < children_.size() ? children_[index] : nullptr;
  }
  basic_xml_element* first_child(view_type name) const;
  // Appends `child` with a new reference and gives its subtree this element's document. The
  // father pointer is left alone. False for null, and for a child whose subtree contains this
  // element (that would make a cycle no reference count can free).
  bool add_child(basic_xml_element* child);
  void remove_child(std::size_t index);
  void remove_all_children();

  const string_type* attribute(view_type name) const;
  void set_attribute(view_type name, view_type value);
  void remove_all_attributes();
  // Null until the first attribute is set.
  attr_list_type* attributes() const { return attributes_; }
  attr_list_type& ensure_attributes();

  xml_document* document() const { return document_; }
  // Gives this element alone the document (new reference).
  void set_document(xml_document* document);
  // Gives this element and its whole subtree the document.
  void set_subtree_document(xml_document* document);

  // An opaque handle for script code, and the way back: from_handle gives the element only while
  // it lives (null for anything else), so a stale or forged handle can do no harm.
  const void* handle() const;
  static basic_xml_element* from_handle(const void* handle);

  // Path queries (codes path_ok ... path_no_attribute).
  int select_first_node(std::string_view path, xml_ref<basic_xml_element>& out) const;
  int select_first_node(const path_type& path, xml_ref<basic_xml_element>& out) const;
  int select_first_node_value(std::string_view path, string_type& out) const;
  int select_first_node_value(const path_type& path, string_type& out) const;

  // Writers; see xml_writer.h. Output is UTF-8 in both variants.
  std::string xml() const;
  // Empty when the text would exceed max_xml_text_size.
  std::string format_xml(int level, std::string_view line_end_style = {}) const;
  bool write_to_file(std::u16string_view path) const;

 private:
  // The parser builds trees through basic_xml_tree_builder (xml_tree_builder.h), which alone
  // reaches the constructors and lists below that skip the checks of the public ones.
  friend class basic_xml_tree_builder<Ch>;
  // An element of the tree being built whose father will hold it as a child once it ends (so
  // the father link needs no bookkeeping). Its name is shared by the elements of one parse and
  // lives in the parse's arena, like the element itself, or is its own.
  struct shared_name {
    string_type* name;
  };
  struct child_being_built {
    basic_xml_element* father;
  };
  basic_xml_element(shared_name name, child_being_built father);
  basic_xml_element(string_type&& name, child_being_built father);

  // Tree ownership (xml_element.cpp).
  void join_father(basic_xml_element* father);
  void release_children() noexcept;
  void release_text_runs() noexcept;
  // Father links the children lists do not show (xml_father_links.cpp). The first three take
  // the links' lock; the destructor calls the first two only when the flags say there is work.
  void forget_loose_children() noexcept;
  void leave_loose_father() noexcept;
  void keep_father_link(basic_xml_element* removed_child);
  // A child that outlives `father` dropping it forgets its father (under the lock).
  static void clear_father_of_survivor(basic_xml_element* child, const basic_xml_element* father) noexcept;
  // With the father links' lock held.
  void unlink_loose_father() noexcept;
  // The handle registry (xml_handle_registry.cpp): an element whose handle was given out
  // leaves it when it goes.
  void forget_handle() const noexcept;

  static const string_type& empty_string() {
    static const string_type empty;
    return empty;
  }

  const string_type& text_or_empty() const { return text_ ? *text_ : empty_string(); }
  string_type& text_storage() const {
    if (!text_) text_ = std::make_unique<string_type>();
    return *text_;
  }

  bool text_in_pieces_ = false;
  mutable bool pieces_joined_ = false;
  mutable bool handle_issued_ = false;
  bool owns_name_ = false;
  // This element's father link is among the loose ones / some loose links name this element as
  // father. Changed under the father links' lock; read without it first, to skip the lock.
  std::atomic<bool> loosely_fathered_{false};
  std::atomic<bool> has_loose_children_{false};
  // The element's own name, or one shared with the other elements of its parse.
  string_type* name_;
  // The text set, or the runs joined; allocated on first use, since most elements of a parsed
  // document never need it.
  mutable std::unique_ptr<string_type> text_;
  xml_node_list<cdata_type*> text_runs_;
  attr_list_type* attributes_ = nullptr;
  basic_xml_element* father_ = nullptr;
  xml_node_list<basic_xml_element*> children_;
  xml_document* document_ = nullptr;
};

using xml_element = basic_xml_element<char>;
using wxml_element = basic_xml_element<char16_t>;
using xml_cdata = basic_xml_cdata<char>;
using wxml_cdata = basic_xml_cdata<char16_t>;
using xml_attr_list = basic_xml_attr_list<char>;
using wxml_attr_list = basic_xml_attr_list<char16_t>;

extern template class basic_xml_cdata<char>;
extern template class basic_xml_cdata<char16_t>;
extern template class basic_xml_attr_list<char>;
extern template class basic_xml_attr_list<char16_t>;
extern template class basic_xml_element<char>;
extern template class basic_xml_element<char16_t>;

}  // namespace qv::xml
