/*
 * Serializes an element tree, or a single string, to escaped UTF-8 in two passes over the same
 * traversal. The emitters are templates over a sink: they run first with counting_sink for the
 * exact byte count, then, if that count is within max_xml_text_size, with writing_sink into a
 * buffer resized to it. Both sinks share one escape table for markup characters and control bytes,
 * and wide trees are converted from UTF-16 as they are escaped. emit_compact writes everything on
 * one line; emit_formatted indents with tabs and ends each line with the chosen line end.
 */
#include "common/xml/xml_writer.h"

#include <array>
#include <cstdint>
#include <cstring>
#include <vector>

#include "platform/file_stream.h"

namespace qv::xml {
namespace {

// For each ASCII byte the table holds the replacement text (null when the byte is written
// unchanged) and the number of bytes it takes in the output, 1 for unreplaced bytes. Bytes 1 to 31
// become decimal character references built in control, so 9 becomes "&#09;" and 31 "&#31;". Byte
// 0 has no replacement.
struct escape_table {
  std::array<const char*, 128> text{};
  std::array<std::uint8_t, 128> size{};
  std::array<char[6], 32> control{};

  escape_table() {
    for (int c = 0; c < 128; ++c) size[c] = 1;
    for (int c = 1; c < 32; ++c) {
      char* t = control[c];
      t[0] = '&';
      t[1] = '#';
      t[2] = static_cast<char>('0' + c / 10);
      t[3] = static_cast<char>('0' + c % 10);
      t[4] = ';';
      text[c] = t;
      size[c] = 5;
    }
    // Named entities overwrite any earlier entry, and their size is taken from the text itself, so
    // the counting pass stays in step.
    auto set = [this](char c, const char* t) {
      text[static_cast<unsigned char>(c)] = t;
      size[static_cast<unsigned char>(c)] = static_cast<std::uint8_t>(std::strlen(t));
    };
    set('"', "&quot;");
    set('&', "&amp;");
    set('\'', "&apos;");
    set('<', "&lt;");
    set('>', "&gt;");
  }
};

// Built once, on first use; the language initializes a function-local static in a thread-safe way.
const escape_table& table() {
  static const escape_table t;
  return t;
}

// First pass: exact length, saturating far above the limit.
struct counting_sink {
  std::uint64_t n = 0;
  void put(char) { ++n; }
  void put(const char*, std::size_t k) { n += k; }
  void put(std::string_view s) { n += s.size(); }
  void tabs(std::uint64_t k) { n += k; }
  void escaped(std::string_view s) {
    const auto& t = table();
    std::uint64_t k = s.size();
    for (unsigned char c : s) {
      // Each replaced byte adds its extra length. '&' has size 5, so "a&b" counts 3 + 4 = 7. Bytes
      // from 128 up are copied unchanged and add nothing.
      if (c < 128) k += t.size[c] - 1u;
    }
    n += k;
  }
  void escaped(std::u16string_view s) {
    const auto& t = table();
    for (std::size_t i = 0; i < s.size(); ++i) {
      char16_t c = s[i];
      // Counts the bytes of the UTF-8 that writing_sink produces: ASCII through the table, up to
      // U+07FF two bytes, a high surrogate followed by a low one four bytes for the pair, anything
      // else three. These branches must match writing_sink::escaped exactly, or the second pass
      // writes past or short of the buffer.
      if (c < 0x80) {
        n += t.size[c];
      } else if (c < 0x800) {
        n += 2;
      } else if (c >= 0xD800 && c <= 0xDBFF && i + 1 < s.size() && s[i + 1] >= 0xDC00 && s[i + 1] <= 0xDFFF) {
        n += 4;
        ++i;
      } else {
        n += 3;  // BMP character, or U+FFFD for a lone surrogate
      }
    }
  }
};

// Second pass: into a buffer of exactly the counted size.
struct writing_sink {
  char* p;
  void put(char c) { *p++ = c; }
  void put(const char* s, std::size_t k) {
    std::memcpy(p, s, k);
    p += k;
  }
  void put(std::string_view s) { put(s.data(), s.size()); }
  void tabs(std::uint64_t k) {
    std::memset(p, '\t', static_cast<std::size_t>(k));
    p += k;
  }
  void escaped(std::string_view s) {
    const auto& t = table();
    const char* run = s.data();
    const char* end = s.data() + s.size();
    // Unreplaced bytes are gathered into a run, which is copied with one memcpy when a replaced
    // byte or the end is reached.
    for (const char* q = run; q != end; ++q) {
      auto c = static_cast<unsigned char>(*q);
      if (c < 128 && t.text[c]) {
        put(run, static_cast<std::size_t>(q - run));
        put(t.text[c], t.size[c]);
        run = q + 1;
      }
    }
    put(run, static_cast<std::size_t>(end - run));
  }
  void escaped(std::u16string_view s) {
    const auto& t = table();
    for (std::size_t i = 0; i < s.size(); ++i) {
      std::uint32_t c = s[i];
      if (c < 0x80) {
        if (t.text[c]) {
          put(t.text[c], t.size[c]);
        } else {
          put(static_cast<char>(c));
        }
        continue;
      }
      if (c >= 0xD800 && c <= 0xDBFF && i + 1 < s.size() && s[i + 1] >= 0xDC00 && s[i + 1] <= 0xDFFF) {
        // Combines the pair into one code point: 0xD800 followed by 0xDC01 gives 0x10000 + (0 <<
        // 10) + 1 = 0x10001.
        c = 0x10000 + ((c - 0xD800) << 10) + (s[i + 1] - 0xDC00u);
        ++i;
      } else if (c >= 0xD800 && c <= 0xDFFF) {
        c = 0xFFFD;
      }
      if (c < 0x800) {
        put(static_cast<char>(0xC0 | (c >> 6)));
        put(static_cast<char>(0x80 | (c & 0x3F)));
      } else if (c < 0x10000) {
        put(static_cast<char>(0xE0 | (c >> 12)));
        put(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
        put(static_cast<char>(0x80 | (c & 0x3F)));
      } else {
        put(static_cast<char>(0xF0 | (c >> 18)));
        put(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
        put(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
        put(static_cast<char>(0x80 | (c & 0x3F)));
      }
    }
  }
};

template <typename Ch, typename Sink>
void put_attributes(const basic_xml_element<Ch>& e, Sink& s) {
  const auto* attrs = e.attributes();
  if (!attrs) return;
  // Each attribute is written as a space, the name, ='value' and a trailing space. Values use
  // single quotes, and the table escapes any ' inside them.
  for (const auto& [name, value] : *attrs) {
    s.put(' ');
    s.escaped(name);
    s.put("='", 2);
    s.escaped(value);
    s.put("' ", 2);
  }
}

template <typename Ch, typename Sink>
void put_close(const basic_xml_element<Ch>& e, Sink& s) {
  s.put("</", 2);
  s.escaped(e.name());
  s.put('>');
}

// Depth-first with an explicit stack, so that depth costs heap, never call stack.
template <typename Ch, typename Sink>
void emit_compact(const basic_xml_element<Ch>& root, Sink& s) {
  using element = basic_xml_element<Ch>;
  // Writes the opening (and for a leaf the whole element); true when children follow.
  auto open = [&s](const element& e) {
    // The compact form writes each element's text right after its opening tag, before its
    // children. A childless element without text is closed as a leaf with />.
    s.put('<');
    s.escaped(e.name());
    s.put(' ');
    put_attributes(e, s);
    const auto& text = e.text();
    if (e.child_count() == 0 && text.empty()) {
      s.put("/>", 2);
      return false;
    }
    s.put('>');
    s.escaped(text);
    if (e.child_count() == 0) {
      put_close(e, s);
      return false;
    }
    return true;
  };
  // Each entry holds an open element and the index of its next child.
  std::vector<std::pair<const element*, std::size_t>> stack;
  if (open(root)) stack.emplace_back(&root, 0);
  while (!stack.empty()) {
    const element* e = stack.back().first;
    std::size_t i = stack.back().second;
    // e and i are copies because open may push onto the stack and move its entries. For the same
    // reason, the index is advanced before the child is opened.
    if (i < e->child_count()) {
      ++stack.back().second;
      const element* c = e->child(i);
      if (open(*c)) stack.emplace_back(c, 0);
    } else {
      put_close(*e, s);
      stack.pop_back();
    }
  }
}

template <typename Ch, typename Sink>
void emit_formatted(const basic_xml_element<Ch>& root, std::uint64_t level, std::string_view eol, Sink& s) {
  using element = basic_xml_element<Ch>;
  auto open = [&s, eol](const element& e, std::uint64_t l) {
    s.tabs(l);
    s.put('<');
    s.escaped(e.name());
    put_attributes(e, s);
    // Only childless elements get their text written here, on the same line as their tags.
    if (e.child_count() == 0) {
      const auto& text = e.text();
      if (text.empty()) {
        s.put("/>", 2);
      } else {
        s.put('>');
        s.escaped(text);
        put_close(e, s);
      }
      s.put(eol);
      return false;
    }
    s.put('>');
    s.put(eol);
    return true;
  };
  struct frame {
    const element* e;
    std::size_t next;
    std::uint64_t level;
  };
  std::vector<frame> stack;
  if (open(root, level)) stack.push_back({&root, 0, level});
  while (!stack.empty()) {
    // f refers into the vector and must not be used after push_back, which may reallocate; that is
    // why next is advanced before it.
    frame& f = stack.back();
    if (f.next < f.e->child_count()) {
      const element* c = f.e->child(f.next++);
      std::uint64_t l = f.level + 1;
      if (open(*c, l)) stack.push_back({c, 0, l});
    } else {
      // Each closing tag gets its element's own indentation: the root sits at level, and each
      // child one tab deeper than its parent.
      s.tabs(f.level);
      put_close(*f.e, s);
      s.put(eol);
      stack.pop_back();
    }
  }
}

template <typename Emit>
bool run_two_passes(Emit emit, std::string& out) {
  // When the limit is exceeded, out is left empty. xml(), format_xml() and escape_xml_text then
  // return that empty string without telling the caller.
  out.clear();
  counting_sink counter;
  emit(counter);
  // The limit is checked before any memory is reserved, so an oversized tree costs one traversal
  // and no buffer.
  if (counter.n > max_xml_text_size) return false;
  out.resize(static_cast<std::size_t>(counter.n));
  // Writes straight into the string's buffer, so the second emit must produce exactly counter.n
  // bytes.
  writing_sink writer{out.data()};
  emit(writer);
  return true;
}

}  // namespace

// Any unknown name falls back to line_feed.
line_end_style line_end_style_by_name(std::string_view name) {
  if (name == "newline") return line_end_style::newline;
  if (name == "newline_return") return line_end_style::newline_return;
  if (name == "return_newline") return line_end_style::return_newline;
  return line_end_style::line_feed;
}

std::string_view line_end_text(line_end_style style) {
  switch (style) {
    case line_end_style::newline:
      return "\r";
    case line_end_style::newline_return:
      return "\n\r";
    case line_end_style::return_newline:
      return "\r\n";
    case line_end_style::line_feed:
      break;
  }
  // line_feed, and any value outside the enum, give a single line feed.
  return "\n";
}

std::string escape_xml_text(std::string_view text) {
  std::string out;
  run_two_passes([text](auto& sink) { sink.escaped(text); }, out);
  return out;
}

std::string escape_xml_text(std::u16string_view text) {
  std::string out;
  run_two_passes([text](auto& sink) { sink.escaped(text); }, out);
  return out;
}

template <typename Ch>
bool write_compact(const basic_xml_element<Ch>& element, std::string& out) {
  return run_two_passes([&element](auto& sink) { emit_compact(element, sink); }, out);
}

template <typename Ch>
bool write_formatted(const basic_xml_element<Ch>& element, int level, line_end_style style,
                     std::string& out) {
  // A negative level counts as zero tabs before the root.
  const std::uint64_t l = level < 0 ? 0 : static_cast<std::uint64_t>(level);
  const std::string_view eol = line_end_text(style);
  return run_two_passes([&element, l, eol](auto& sink) { emit_formatted(element, l, eol, sink); }, out);
}

template <typename Ch>
std::string basic_xml_element<Ch>::xml() const {
  std::string out;
  write_compact(*this, out);
  return out;
}

template <typename Ch>
std::string basic_xml_element<Ch>::format_xml(int level, std::string_view line_end_style_name) const {
  std::string out;
  write_formatted(*this, level, line_end_style_by_name(line_end_style_name), out);
  return out;
}

template <typename Ch>
bool basic_xml_element<Ch>::write_to_file(std::u16string_view path) const {
  std::string text;
  // A tree over the limit writes no file and returns false.
  if (!write_compact(*this, text)) return false;
  return platform::write_file_replacing(path, text);
}

// Explicit instantiations for both character types, so callers only need the declarations.
template bool write_compact<char>(const basic_xml_element<char>&, std::string&);
template bool write_compact<char16_t>(const basic_xml_element<char16_t>&, std::string&);
template bool write_formatted<char>(const basic_xml_element<char>&, int, line_end_style, std::string&);
template bool write_formatted<char16_t>(const basic_xml_element<char16_t>&, int, line_end_style,
                                        std::string&);
template std::string basic_xml_element<char>::xml() const;
template std::string basic_xml_element<char16_t>::xml() const;
template std::string basic_xml_element<char>::format_xml(int, std::string_view) const;
template std::string basic_xml_element<char16_t>::format_xml(int, std::string_view) const;
template bool basic_xml_element<char>::write_to_file(std::u16string_view) const;
template bool basic_xml_element<char16_t>::write_to_file(std::u16string_view) const;

}  // namespace qv::xml
