// Text runs: the characters of a run live right behind its node (xml_element.h).
#include <algorithm>
#include <cstring>
#include <new>
#include <string>

#include "common/xml/xml_element.h"
#include "common/xml/xml_text.h"

namespace qv::xml {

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

static_assert(alignof(basic_xml_cdata<char16_t>) <= xml_node_alignment);

template class basic_xml_cdata<char>;
template class basic_xml_cdata<char16_t>;

}  // namespace qv::xml
