// Builds an element tree from expat's events: from a memory buffer, a file on disk, or a file in
// the virtual file system (the last one lives in the common_xml_vfs library).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "common/xml/expat_parser.h"
#include "common/xml/xml_element.h"

namespace qv::xml {

// Size of the blocks files are read in, and of what is fed to expat at once while it moves on.
inline constexpr std::size_t xml_file_block_size = 16384;
// A load_from_file without a size limit.
inline constexpr std::uint64_t xml_no_size_limit = static_cast<std::uint64_t>(-1);

// A source of bytes read block by block.
class xml_block_reader {
 public:
  virtual ~xml_block_reader() = default;
  // Fills up to `size` bytes; false on a read error. Sets `at_end` once nothing is left.
  virtual bool read(char* buffer, std::size_t size, std::size_t& got, bool& at_end) = 0;
};

template <typename Ch>
class basic_xml_dom_parser : public expat_parser<basic_xml_dom_parser<Ch>> {
  using base = expat_parser<basic_xml_dom_parser<Ch>>;
  friend base;

 public:
  using element_type = basic_xml_element<Ch>;

  basic_xml_dom_parser() = default;
  ~basic_xml_dom_parser();

  // Frees any previous parser and tree and creates a new parser (empty encoding / separator:
  // none). False when expat cannot create one.
  bool create(std::string_view encoding = {}, std::string_view separator = {});
  // Feeds bytes; length < 0 means `data` is NUL-terminated. A parse error drops the partial
  // tree (result() becomes null) and leaves the error readable. Memory running out while the
  // tree is built is a parse error too (expat's XML_ERROR_ABORTED, or XML_ERROR_NO_MEMORY).
  bool parse(const char* data, std::ptrdiff_t length, bool is_final);
  // Reads the whole file in xml_file_block_size blocks. On success the tree gets a document
  // record with the path. False (and no tree) when the file cannot be opened or read, when it
  // is larger than `max_bytes` (checked before anything is parsed, and while reading), or when
  // its content is not one complete well-formed document.
  bool load_from_file(std::u16string_view path, std::uint64_t max_bytes = xml_no_size_limit);
  // The same through QVFS_OpenFile / QVFS_ReadFile (defined in the common_xml_vfs library).
  bool load_from_virtual_file(std::u16string_view path);
  // Reads blocks of xml_file_block_size. While a token spans what was fed (a long attribute
  // value, say), expat reads it again from its start at every feed, so the reads are then fed
  // together, four times as many each time: any document parses in time linear in its size.
  bool load_from_reader(xml_block_reader& reader, std::u16string_view path);

  // The root of the last parse (borrowed), or null.
  element_type* result() const { return root_; }
  // The root with a new reference for the caller.
  xml_ref<element_type> result_ref() const { return xml_ref<element_type>(root_); }
  bool root_ended() const { return root_ended_; }

 private:
  // Expat's handlers. Each runs its part guarded: an exception (memory running out) must not
  // pass through expat, so it stops the parse instead, and the handlers do nothing after that.
  void on_start_element(const char* name, const char** atts);
  void on_end_element(const char* name);
  void on_character_data(const char* s, int len);
  void start_element(const char* name, const char** atts);
  void end_element();
  void character_data(std::string_view piece);
  template <typename Step>
  void guarded(Step&& step) noexcept;
  // After expat returned from a feed: publishes the open elements, or drops the tree on error.
  bool fed(bool ok);

  using cdata_type = basic_xml_cdata<Ch>;
  using builder = basic_xml_tree_builder<Ch>;

  // An element being read, with what it got since its lists were last filled in. Its lists are
  // filled when it ends, in one exact-size piece of the arena.
  struct open_element {
    element_type* element = nullptr;  // owned here, except the root
    std::vector<element_type*> children;
    std::vector<cdata_type*> runs;
  };

  // The element for a start tag, with its name shared with the other elements of that name.
  element_type* new_element(const char* name, element_type* father);
  void flush_pending(open_element& to);
  void hand_over(open_element& frame);
  void note_gathering(std::size_t depth) {
    if (depth < lowest_gathering_) lowest_gathering_ = depth;
  }
  void publish_open_elements();
  void reset_tree() noexcept;

  // Open elements by depth. Entries past depth_ are kept for their vectors' capacity.
  std::vector<open_element> stack_;
  // The lowest depth that has gathered children or runs since they were last handed over: a
  // parse that stops in the middle shows them by handing over from there to the current depth.
  // Every element above it was opened since, so that costs no more than the parse did.
  std::size_t lowest_gathering_ = static_cast<std::size_t>(-1);
  int depth_ = -1;
  // The names met in this parse (UTF-8 as expat gives them), each stored once in the arena.
  // Few distinct names make up a whole document; a small cache in front of the map answers
  // nearly every lookup with one comparison.
  struct name_entry {
    std::string_view utf8;
    typename element_type::string_type* name = nullptr;
  };
  std::unordered_map<std::string_view, typename element_type::string_type*> names_;
  static constexpr int recent_name_bits = 6;
  name_entry recent_names_[1 << recent_name_bits];
  element_type* root_ = nullptr;       // one reference held by the parser
  cdata_type* pending_run_ = nullptr;  // text since the last tag (one reference)
  bool root_ended_ = false;
  bool handler_failed_ = false;      // a handler could not finish: the parse is stopped
  xml_node_arena* arena_ = nullptr;  // where this parse's nodes live (one reference)
};

using xml_dom_parser = basic_xml_dom_parser<char>;
using wxml_dom_parser = basic_xml_dom_parser<char16_t>;

extern template class basic_xml_dom_parser<char>;
extern template class basic_xml_dom_parser<char16_t>;

}  // namespace qv::xml
