// Loading documents through the virtual file system, so that files of a packed UI file read
// like files on disk. Kept apart from the rest of the model so that programs without the
// virtual file system do not link it.
#include <string>

#include "QVFSIO.h"
#include "common/xml/xml_dom_parser.h"

namespace qv::xml {
namespace {

class virtual_file_reader final : public xml_block_reader {
 public:
  explicit virtual_file_reader(QVFS_FILE file) : file_(file) {}
  bool read(char* buffer, std::size_t size, std::size_t& got, bool& at_end) override {
    got = 0;
    at_end = QVFS_IsEOF(file_) != 0;
    if (at_end) return true;
    const int64_t n = QVFS_ReadFile(file_, buffer, size);
    if (n < 0) return false;
    got = static_cast<std::size_t>(n);
    // A read that gives nothing ends the loop even if the end was not flagged.
    at_end = n == 0 || QVFS_IsEOF(file_) != 0;
    return true;
  }

 private:
  QVFS_FILE file_;
};

}  // namespace

template <typename Ch>
bool basic_xml_dom_parser<Ch>::load_from_virtual_file(std::u16string_view path) {
  const std::u16string p(path);
  QVFS_FILE file = QVFS_OpenFile(p.c_str(), u"rb");
  if (!file) {
    reset_tree();
    return false;
  }
  virtual_file_reader reader(file);
  const bool ok = load_from_reader(reader, path);
  QVFS_CloseFile(file);
  return ok;
}

template bool basic_xml_dom_parser<char>::load_from_virtual_file(std::u16string_view);
template bool basic_xml_dom_parser<char16_t>::load_from_virtual_file(std::u16string_view);

}  // namespace qv::xml
