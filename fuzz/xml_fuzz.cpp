// The XML model against arbitrary bytes: parsing never crashes; whatever parses can be queried,
// measured and written; the compact text of a tree parses back to the same text; feeding in
// two pieces builds the same tree as one piece.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "common/xml/xml_dom_parser.h"
#include "common/xml/xml_path.h"
#include "common/xml/xml_writer.h"

namespace {

template <typename Ch>
void exercise(std::string_view data, std::string_view path) {
  qv::xml::basic_xml_dom_parser<Ch> p;
  if (!p.create()) return;
  const bool ok = p.parse(data.data(), static_cast<std::ptrdiff_t>(data.size()), true);
  if (!ok) {
    if (p.result()) std::abort();  // a failed parse leaves no tree
    return;
  }
  auto* root = p.result();
  if (!root) std::abort();
  (void)root->size_estimate();
  std::basic_string<Ch> value;
  (void)root->select_first_node_value(path, value);
  qv::xml::xml_ref<qv::xml::basic_xml_element<Ch>> node;
  (void)root->select_first_node(path, node);
  std::string formatted;
  (void)qv::xml::write_formatted(*root, 1, qv::xml::line_end_style::return_newline, formatted);
  const std::string compact = root->xml();
  if (compact.empty()) return;  // refused as too large

  qv::xml::basic_xml_dom_parser<Ch> again;
  again.create();
  if (!again.parse(compact.data(), static_cast<std::ptrdiff_t>(compact.size()), true)) std::abort();
  if (again.result()->xml() != compact) std::abort();

  const std::size_t cut = data.size() / 2;
  qv::xml::basic_xml_dom_parser<Ch> pieces;
  pieces.create();
  if (!pieces.parse(data.data(), static_cast<std::ptrdiff_t>(cut), false) ||
      !pieces.parse(data.data() + cut, static_cast<std::ptrdiff_t>(data.size() - cut), true) ||
      pieces.result()->xml() != compact) {
    std::abort();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* bytes, std::size_t size) {
  std::string_view all(reinterpret_cast<const char*>(bytes), size);
  // The first line, when short, doubles as a path to resolve.
  std::string_view path;
  if (auto nl = all.find('\n'); nl != std::string_view::npos && nl < 64) path = all.substr(0, nl);
  qv::xml::xml_path parsed(path);
  (void)parsed.parsed();
  exercise<char>(all, path);
  exercise<char16_t>(all, path);
  return 0;
}
