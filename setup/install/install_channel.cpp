#include "setup/install/install_channel.h"

#include "platform/path.h"

namespace qv::install {

std::u16string InstallChannelFromPackagePath(const std::u16string& package_path) {
  std::u16string channel = kPublicChannel;
  std::u16string name = platform::path_file_name(package_path);
  // Text up to the first "_", then text up to the next "." (both parts must be non-empty).
  std::size_t underscore = name.find(u'_');
  if (underscore == std::u16string::npos || underscore == 0) return channel;
  std::size_t start = underscore + 1;
  std::size_t dot = name.find(u'.', start);
  std::u16string part = name.substr(start, dot == std::u16string::npos ? std::u16string::npos : dot - start);
  if (part.empty()) return channel;
  std::size_t paren = part.find(u'(', 1);
  if (paren != std::u16string::npos) part.resize(paren);
  if (!part.empty()) channel = part;
  return channel;
}

}  // namespace qv::install
