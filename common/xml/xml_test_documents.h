// Update descriptions that once made the model take memory and time far beyond their size, for
// tests and benchmarks: text gathered from very many pieces, one huge text or attribute, and
// entities nested to expand a thousand-fold and more.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace qv::xml::test_documents {

enum class hostile {
  many_lines,       // 1 000 000 lines of "x\n" in one text: two pieces per line
  many_entities,    // 600 000 "&amp;" in one text: a piece per entity
  long_text,        // `big` bytes of plain text in one element
  long_attribute,   // `big` bytes in one attribute value
  nested_entities,  // ten levels of entities, each ten of the one below: 10^10 bytes
};
inline constexpr hostile all_hostile[] = {hostile::many_lines, hostile::many_entities, hostile::long_text,
                                          hostile::long_attribute, hostile::nested_entities};
inline constexpr std::size_t default_big = std::size_t{64} << 20;

inline const char* name_of(hostile kind) {
  switch (kind) {
    case hostile::many_lines:
      return "many_lines";
    case hostile::many_entities:
      return "many_entities";
    case hostile::long_text:
      return "long_text";
    case hostile::long_attribute:
      return "long_attribute";
    case hostile::nested_entities:
      return "nested_entities";
  }
  return "?";
}

// An update description that offers version 2.0.0.0 to 1.x with `text` (already escaped) as the
// update_date_descripe child and `attribute` as the root's attribute of that name.
inline std::string update_description(std::string_view text, std::string_view attribute = {},
                                      std::string_view doctype = {}) {
  std::string d;
  d.reserve(text.size() + attribute.size() + doctype.size() + 400);
  d += "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n";
  d += doctype;
  d += "<update version=\"2.0.0.0\" update_type=\"1\" update_date_descripe=\"";
  d += attribute;
  d += "\">\n<update_version>1.0.0.0-1.9.9.9</update_version>\n<update_date_descripe>";
  d += text;
  d += "</update_date_descripe>\n<update_url>http://127.0.0.1/pkg.exe</update_url>\n</update>\n";
  return d;
}

// `n` bytes of plain words without line breaks.
inline std::string plain_text(std::size_t n) {
  static constexpr std::string_view words = "lorem ipsum dolor sit amet consectetur adipiscing elit ";
  std::string s;
  s.reserve(n);
  while (s.size() + words.size() <= n) s += words;
  s.append(words.substr(0, n - s.size()));
  return s;
}

inline std::string hostile_description(hostile kind, std::size_t big = default_big) {
  switch (kind) {
    case hostile::many_lines: {
      std::string text;
      text.reserve(2'000'000);
      for (int i = 0; i < 1'000'000; ++i) text += "x\n";
      return update_description(text);
    }
    case hostile::many_entities: {
      std::string text;
      text.reserve(3'000'000);
      for (int i = 0; i < 600'000; ++i) text += "&amp;";
      return update_description(text);
    }
    case hostile::long_text:
      return update_description(plain_text(big));
    case hostile::long_attribute:
      return update_description("short", plain_text(big));
    case hostile::nested_entities: {
      std::string doctype = "<!DOCTYPE update [\n  <!ENTITY e0 \"0123456789\">\n";
      for (int level = 1; level <= 9; ++level) {
        const std::string below = "&e" + std::to_string(level - 1) + ";";
        doctype += "  <!ENTITY e" + std::to_string(level) + " \"";
        for (int i = 0; i < 10; ++i) doctype += below;
        doctype += "\">\n";
      }
      doctype += "]>\n";
      return update_description("&e9;", {}, doctype);
    }
  }
  return {};
}

// What reading the description gives: the characters of the update_date_descripe text and of
// the root's attribute of that name; `parses` false when the document must fail (the nested
// entities pass expat's expansion limits).
struct hostile_result {
  bool parses;
  std::size_t text_chars;
  std::size_t attribute_chars;
};
inline hostile_result expected_result(hostile kind, std::size_t big = default_big) {
  switch (kind) {
    case hostile::many_lines:
      return {true, 2'000'000, 0};
    case hostile::many_entities:
      return {true, 600'000, 0};
    case hostile::long_text:
      return {true, big, 0};
    case hostile::long_attribute:
      return {true, 5, big};
    case hostile::nested_entities:
      return {false, 0, 0};
  }
  return {false, 0, 0};
}

}  // namespace qv::xml::test_documents
