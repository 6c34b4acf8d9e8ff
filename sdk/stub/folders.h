// Where the stub unpacks and installs by default.
#pragma once

#include <string>

namespace stub {

inline constexpr char16_t kProductFolder[] = u"Tovrin\\QVBexmere";
inline constexpr char16_t kInstallerLibrary[] = u"QVBexmereSetupUI.dll";

// The user's temporary folder and the program files folder, Windows-style, no trailing separator.
std::u16string temp_folder();
std::u16string program_files_folder();

// The default install folder: the program files folder + the product folder.
std::u16string default_install_folder();

// A new, empty folder under the temporary folder (Windows-style path); empty on failure.
std::u16string make_fresh_work_folder();

}  // namespace stub
