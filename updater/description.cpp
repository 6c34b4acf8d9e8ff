/*
 * Reads an update description XML file into update_description. The file is loaded with the DOM
 * parser under the size limit, then root attributes and child texts are pulled out, each later
 * group only when the field before it is non-empty. Missing attributes and children become empty
 * text.
 */
#include "updater/description.h"

#include "common/xml/xml_dom_parser.h"
#include "common/xml/xml_element.h"

namespace qv::updater {
namespace {

using element = qv::xml::basic_xml_element<char16_t>;

// An absent attribute and an empty one both give empty text.
std::u16string attribute_of(const element& e, std::u16string_view name) {
  const std::u16string* v = e.attribute(name);
  return v ? *v : std::u16string();
}

// Only the first direct child of that name is read; later ones with the same name are ignored.
std::u16string child_text(const element& e, std::u16string_view name) {
  const element* c = e.first_child(name);
  return c ? c->text() : std::u16string();
}

// Strips space, tab, CR and LF from both ends; all-blank text becomes empty.
std::u16string trimmed(std::u16string s) {
  auto blank = [](char16_t c) { return c == u' ' || c == u'\t' || c == u'\r' || c == u'\n'; };
  while (!s.empty() && blank(s.back())) s.pop_back();
  std::size_t i = 0;
  while (i < s.size() && blank(s[i])) ++i;
  return s.substr(i);
}

}  // namespace

std::optional<update_description> read_description(std::u16string_view path) {
  qv::xml::wxml_dom_parser parser;
  // A failed parser set-up, a failed load or a file over max_description_size each give nullopt.
  if (!parser.create() || !parser.load_from_file(path, max_description_size)) return std::nullopt;
  const element* root = parser.result();
  if (!root) return std::nullopt;
  update_description d;
  d.version = attribute_of(*root, u"version");
  d.update_type = attribute_of(*root, u"update_type");
  d.update_date = attribute_of(*root, u"update_date");
  d.update_date_descripe_attr = attribute_of(*root, u"update_date_descripe");
  if (!d.version.empty()) d.update_version = child_text(*root, u"update_version");
  if (!d.update_version.empty()) {
    d.update_date_descripe = child_text(*root, u"update_date_descripe");
    d.update_url = child_text(*root, u"update_url");
  }
  if (!d.update_url.empty()) {
    d.update_peerid_range = child_text(*root, u"update_peerid_range");
    // The element's presence alone sets update_sha256_given, so an empty or blank element counts
    // as given with an empty digest.
    if (const element* digest = root->first_child(u"update_sha256")) {
      d.update_sha256_given = true;
      d.update_sha256 = trimmed(digest->text());
    }
  }
  return d;
}

}  // namespace qv::updater
