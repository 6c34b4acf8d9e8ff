// How the DOM parser builds a tree. A tree being parsed needs what no other user of elements
// should reach for: elements in the parse's arena whose father will hold them once they end
// (so the father link needs no bookkeeping), names shared by the elements of one parse,
// children and text runs handed over in one exact-size list, attribute lists and text runs in
// the arena. The element and text-run classes keep these private and open them to this class
// only; only the parser includes this header.
#pragma once

#include <cstddef>
#include <string_view>
#include <utility>

#include "common/xml/xml_element.h"

namespace qv::xml {

template <typename Ch>
class basic_xml_tree_builder {
 public:
  using element_type = basic_xml_element<Ch>;
  using string_type = typename element_type::string_type;
  using cdata_type = basic_xml_cdata<Ch>;
  using attr_list_type = basic_xml_attr_list<Ch>;

  // An element of the tree being built, in the arena, as a future child of `father` (null for
  // the root). Its name lives in the arena and is shared with the other elements of the parse.
  static element_type* new_element(xml_node_arena& arena, string_type* shared_name, element_type* father) {
    return new (arena) element_type(typename element_type::shared_name{shared_name},
                                    typename element_type::child_being_built{father});
  }
  // The same with a name of its own (where the arena cannot share one).
  static element_type* new_element(xml_node_arena& arena, string_type&& own_name, element_type* father) {
    return new (arena) element_type(std::move(own_name), typename element_type::child_being_built{father});
  }

  // Appends children whose references the caller hands over (no checks), copying the list
  // into `storage` (see xml_node_list::assign) when the element has none yet.
  static void adopt_children(element_type& e, element_type* const* children, std::size_t count,
                             void* storage) {
    e.children_.append(children, count, storage);
  }
  // Appends text runs whose references the caller hands over, the same way.
  static void adopt_text_runs(element_type& e, cdata_type* const* runs, std::size_t count, void* storage) {
    if (count == 0) return;
    e.text_runs_.append(runs, count, storage);
    e.text_in_pieces_ = true;
    e.pieces_joined_ = false;
  }
  // The element's attribute list, made in the arena when it has none.
  static attr_list_type& attributes(element_type& e, xml_node_arena& arena) {
    if (!e.attributes_) e.attributes_ = new (arena) attr_list_type();
    return *e.attributes_;
  }

  // A text run in the arena from the UTF-8 the parser gives (converted for wide runs), and more
  // text for it. Text arriving in pieces is added in place while the run has room or is the
  // arena's latest allocation; otherwise the run moves (the result; `run` is then released) to
  // room for twice its text, so that a run of n characters gathered from any number of pieces
  // costs O(n) time and memory. Throws std::bad_alloc beyond cdata_type::max_length.
  static cdata_type* start_run(std::string_view utf8, xml_node_arena& arena) {
    return cdata_type::create_from_utf8(utf8, arena);
  }
  static cdata_type* append_to_run(cdata_type* run, std::string_view utf8, xml_node_arena& arena) {
    return cdata_type::append_utf8(run, utf8, arena);
  }
};

}  // namespace qv::xml
