#include "common/xml/xml_dom_parser.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <iterator>
#include <memory>
#include <string_view>
#include <type_traits>

#include "common/xml/xml_encoding.h"
#include "common/xml/xml_text.h"
#include "common/xml/xml_tree_builder.h"
#include "platform/file_ops.h"
#include "platform/file_stream.h"

namespace qv::xml {
namespace {

// Narrow names go straight into the element; wide ones are converted first.
template <typename Ch>
auto element_name(std::string_view name) {
  if constexpr (std::is_same_v<Ch, char>) {
    return name;
  } else {
    return from_utf8<Ch>(name);
  }
}

// Fails a file that turns out larger than its limit (it may grow after its size was checked).
class disk_reader final : public xml_block_reader {
 public:
  disk_reader(platform::file_stream& file, std::uint64_t max_bytes) : file_(file), left_(max_bytes) {}
  bool read(char* buffer, std::size_t size, std::size_t& got, bool& at_end) override {
    got = file_.read(buffer, size);
    at_end = file_.eof();
    if (got > left_) return false;
    left_ -= got;
    return !file_.failed();
  }

 private:
  platform::file_stream& file_;
  std::uint64_t left_;
};

}  // namespace

template <typename Ch>
basic_xml_dom_parser<Ch>::~basic_xml_dom_parser() {
  reset_tree();
}

template <typename Ch>
void basic_xml_dom_parser<Ch>::reset_tree() noexcept {
  // Open elements and what they gathered belong to the stack; release the deepest first so
  // every father outlives its children's release.
  for (int d = depth_; d >= 0; --d) {
    open_element& frame = stack_[static_cast<std::size_t>(d)];
    for (cdata_type* run : frame.runs) run->release();
    for (element_type* child : frame.children) child->release();
    if (d >= 1 && frame.element) frame.element->release();
  }
  stack_.clear();
  lowest_gathering_ = static_cast<std::size_t>(-1);
  // The names live in the arena that goes now.
  names_.clear();
  for (auto& entry : recent_names_) entry = name_entry{};
  depth_ = -1;
  if (pending_run_) std::exchange(pending_run_, nullptr)->release();
  root_ended_ = false;
  handler_failed_ = false;
  if (root_) {
    root_->release();
    root_ = nullptr;
  }
  if (arena_) {
    arena_->release_builder();
    arena_ = nullptr;
  }
}

template <typename Ch>
bool basic_xml_dom_parser<Ch>::create(std::string_view encoding, std::string_view separator) {
  reset_tree();
  if (!this->create_parser(encoding, separator)) return false;
  arena_ = xml_node_arena::create();
  XML_SetElementHandler(this->parser_, &base::start_element_thunk, &base::end_element_thunk);
  XML_SetCharacterDataHandler(this->parser_, &base::character_data_thunk);
  XML_SetUnknownEncodingHandler(this->parser_, &unknown_encoding_handler, nullptr);
  return true;
}

template <typename Ch>
bool basic_xml_dom_parser<Ch>::parse(const char* data, std::ptrdiff_t length, bool is_final) {
  if (!this->parser_) return false;
  std::size_t n = 0;
  if (length < 0) {
    n = data ? std::strlen(data) : 0;
  } else {
    n = static_cast<std::size_t>(length);
  }
  if (n > 0 && !data) return false;
  return fed(this->parse_bytes(data, n, is_final));
}

template <typename Ch>
bool basic_xml_dom_parser<Ch>::fed(bool ok) {
  if (ok && !handler_failed_) {
    try {
      publish_open_elements();
      return true;
    } catch (...) {
      // Memory ran out: the document cannot be read on from here.
      XML_StopParser(this->parser_, XML_FALSE);
    }
  } else if (!handler_failed_ && XML_GetErrorCode(this->parser_) == XML_ERROR_FINISHED) {
    // Feeding a parser that has already finished changes nothing.
    return false;
  }
  // Any other outcome leaves a tree that does not stand for the document.
  reset_tree();
  return false;
}

template <typename Ch>
void basic_xml_dom_parser<Ch>::publish_open_elements() {
  if (depth_ >= 0) {
    for (std::size_t depth = lowest_gathering_; depth <= static_cast<std::size_t>(depth_); ++depth) {
      hand_over(stack_[depth]);
    }
  }
  lowest_gathering_ = static_cast<std::size_t>(-1);
}

template <typename Ch>
void basic_xml_dom_parser<Ch>::hand_over(open_element& frame) {
  // The stack's references go to the element.
  element_type* e = frame.element;
  if (std::size_t n = frame.children.size()) {
    builder::adopt_children(*e, frame.children.data(), n, arena_->allocate_list(n * sizeof(element_type*)));
    frame.children.clear();
  }
  if (std::size_t n = frame.runs.size()) {
    builder::adopt_text_runs(*e, frame.runs.data(), n, arena_->allocate_list(n * sizeof(cdata_type*)));
    frame.runs.clear();
  }
}

template <typename Ch>
bool basic_xml_dom_parser<Ch>::load_from_reader(xml_block_reader& reader, std::u16string_view path) {
  if (!create()) return false;
  // Where expat stood after the last feed: while it stands still, each feed is four times the
  // last, so re-reading a token costs less than 1.5 times its length in all.
  constexpr std::size_t max_feed = std::size_t{1} << 28;
  std::size_t feed = xml_file_block_size;
  XML_Index stood = -1;
  bool at_end = false;
  while (!at_end) {
    // Read straight into expat's buffer, which keeps the unfinished token in front.
    char* buffer = static_cast<char*>(XML_GetBuffer(this->parser_, static_cast<int>(feed)));
    if (!buffer) {
      reset_tree();
      return false;
    }
    std::size_t filled = 0;
    while (filled < feed && !at_end) {
      std::size_t got = 0;
      if (!reader.read(buffer + filled, std::min(xml_file_block_size, feed - filled), got, at_end)) {
        reset_tree();
        return false;
      }
      if (got == 0) break;
      filled += got;
    }
    if (filled > 0 &&
        !fed(XML_ParseBuffer(this->parser_, static_cast<int>(filled), XML_FALSE) == XML_STATUS_OK)) {
      return false;
    }
    const XML_Index now = XML_GetCurrentByteIndex(this->parser_);
    feed = now == stood && feed < max_feed ? feed * 4 : xml_file_block_size;
    stood = now;
  }
  // The end of the data must also be the end of the document: a truncated file is an error.
  if (!parse(nullptr, 0, true)) return false;
  if (root_) {
    auto* document = new xml_document(std::u16string(path));
    root_->set_subtree_document(document);
    document->release();
  }
  return true;
}

template <typename Ch>
bool basic_xml_dom_parser<Ch>::load_from_file(std::u16string_view path, std::uint64_t max_bytes) {
  platform::file_stream file;
  const bool too_large =
      max_bytes != xml_no_size_limit && platform::get_file_size(path).value_or(0) > max_bytes;
  if (too_large || !file.open(path, "rb")) {
    reset_tree();
    return false;
  }
  disk_reader reader(file, max_bytes);
  return load_from_reader(reader, path);
}

namespace {

// Expat's names are NUL-terminated; one pass gives the length and a hash for the name cache.
struct scanned_name {
  std::string_view text;
  std::uint64_t hash;
};
scanned_name scan_name(const char* name) {
  std::uint64_t hash = 0;
  const char* end = name;
  for (; *end; ++end) hash = hash * 31 + static_cast<unsigned char>(*end);
  return {std::string_view(name, static_cast<std::size_t>(end - name)), hash};
}

// Names are short: comparing in place beats a call to memcmp.
bool same_text(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (a[i] != b[i]) return false;
  }
  return true;
}

}  // namespace

template <typename Ch>
typename basic_xml_dom_parser<Ch>::element_type* basic_xml_dom_parser<Ch>::new_element(const char* name,
                                                                                       element_type* father) {
  const scanned_name scanned = scan_name(name);
  const std::string_view utf8 = scanned.text;
  // The top bits of a multiplicative hash spread names over the cache's slots.
  name_entry& recent = recent_names_[(scanned.hash * 0x9E3779B97F4A7C15u) >> (64 - recent_name_bits)];
  if (recent.name && same_text(recent.utf8, utf8)) {
    return builder::new_element(*arena_, recent.name, father);
  }
  auto found = names_.find(utf8);
  if (found == names_.end()) {
    auto* shared = arena_->make_shared_object<typename element_type::string_type>(element_name<Ch>(utf8));
    // Where the arena cannot share (nodes outliving it), every element keeps its own name.
    if (!shared) {
      return builder::new_element(*arena_, typename element_type::string_type(element_name<Ch>(utf8)),
                                  father);
    }
    // The key points into the arena too, so it lasts as long as the name.
    auto* key = static_cast<char*>(arena_->allocate(utf8.size()));
    std::memcpy(key, utf8.data(), utf8.size());
    found = names_.emplace(std::string_view(key, utf8.size()), shared).first;
  }
  recent = name_entry{found->first, found->second};
  return builder::new_element(*arena_, found->second, father);
}

template <typename Ch>
void basic_xml_dom_parser<Ch>::flush_pending(open_element& to) {
  if (!pending_run_) return;
  note_gathering(static_cast<std::size_t>(&to - stack_.data()));
  to.runs.push_back(pending_run_);
  pending_run_ = nullptr;
}

template <typename Ch>
template <typename Step>
void basic_xml_dom_parser<Ch>::guarded(Step&& step) noexcept {
  if (handler_failed_) return;  // expat may still report what it had already read
  try {
    step();
  } catch (...) {
    handler_failed_ = true;
    XML_StopParser(this->parser_, XML_FALSE);
  }
}

template <typename Ch>
void basic_xml_dom_parser<Ch>::on_start_element(const char* name, const char** atts) {
  guarded([&] { start_element(name, atts); });
}

template <typename Ch>
void basic_xml_dom_parser<Ch>::on_end_element(const char*) {
  guarded([&] { end_element(); });
}

template <typename Ch>
void basic_xml_dom_parser<Ch>::on_character_data(const char* s, int len) {
  if (len > 0) guarded([&] { character_data(std::string_view(s, static_cast<std::size_t>(len))); });
}

// The steps below may throw std::bad_alloc at any allocation. Each leaves every reference owned
// by exactly one place that reset_tree releases: the stack, the pending run, an element.

template <typename Ch>
void basic_xml_dom_parser<Ch>::start_element(const char* name, const char** atts) {
  const auto depth = static_cast<std::size_t>(depth_ + 1);
  if (stack_.size() <= depth) stack_.resize(depth + 1);
  element_type* e;
  if (depth == 0) {
    e = new_element(name, nullptr);
    if (root_) root_->release();
    root_ = e;
  } else {
    open_element& father = stack_[depth - 1];
    flush_pending(father);
    e = new_element(name, father.element);
  }
  stack_[depth].element = e;
  depth_ = static_cast<int>(depth);
  if (atts && atts[0]) {
    auto& list = builder::attributes(*e, *arena_);
    std::size_t n = 0;
    while (atts[2 * n]) ++n;
    list.reserve(n, arena_->allocate_list(n * sizeof(typename element_type::attr_list_type::value_type)));
    for (const char** a = atts; a[0] && a[1]; a += 2) {
      if constexpr (std::is_same_v<Ch, char>) {
        list.set(std::string_view(a[0]), std::string_view(a[1]));
      } else {
        list.set(from_utf8<Ch>(a[0]), from_utf8<Ch>(a[1]));
      }
    }
  }
}

template <typename Ch>
void basic_xml_dom_parser<Ch>::end_element() {
  if (depth_ < 0) return;
  const auto depth = static_cast<std::size_t>(depth_);
  open_element& frame = stack_[depth];
  element_type* e = frame.element;
  flush_pending(frame);
  hand_over(frame);
  if (depth == 0) {
    root_ended_ = true;
  } else {
    open_element& father = stack_[depth - 1];
    note_gathering(depth - 1);
    father.children.push_back(e);  // the stack's reference goes to the father's list
  }
  frame.element = nullptr;
  --depth_;
}

template <typename Ch>
void basic_xml_dom_parser<Ch>::character_data(std::string_view piece) {
  if (depth_ < 0) return;
  // The run goes straight into the arena; entities and buffer ends split it into pieces.
  pending_run_ = pending_run_ ? builder::append_to_run(pending_run_, piece, *arena_)
                              : builder::start_run(piece, *arena_);
}

template class basic_xml_dom_parser<char>;
template class basic_xml_dom_parser<char16_t>;

}  // namespace qv::xml
