// The install channel named by the package's file name ("Setup_abc(1).exe" → "abc").
#pragma once

#include <string>

namespace qv::install {

inline constexpr char16_t kPublicChannel[] = u"Public";

std::u16string InstallChannelFromPackagePath(const std::u16string& package_path);

}  // namespace qv::install
