// Every path the updater derives from its command line and the module's version.
#pragma once

#include <string>
#include <string_view>

namespace qv::updater {

inline constexpr std::u16string_view updater_file_name = u"QVBexmereLiveUD.exe";
inline constexpr std::u16string_view description_file_name = u"QVBexmereLiveUD.xml";

struct derived_paths {
  std::u16string work_dir;          // temp + product + "_LiveUD_" + version
  std::u16string temp_exe_path;     // work_dir\QVBexmereLiveUD.exe
  std::u16string setup_path;        // work_dir\<product>Setup.exe
  std::u16string setup_tmp_path;    // setup_path + ".tmp"
  std::u16string description_path;  // work_dir\QVBexmereLiveUD.xml
};

derived_paths derive_paths(std::u16string_view temp_path, std::u16string_view product,
                           std::u16string_view version);

// The module path with its last two components removed: the folder above the module's folder.
std::u16string install_dir_of(std::u16string_view module);

// Where the expected digest of a waiting package is kept, beside it.
std::u16string digest_path_of(std::u16string_view setup_path);

// The updater's own settings (the record of its waiting package), below the user's local
// application data folder: apart from the work directory under the temporary folder.
inline constexpr std::u16string_view settings_file_below_local_appdata =
    u"Tovrin\\QVBexmereLiveUD\\LiveUD.ini";

// The files the initial start copies into the work directory, in order.
inline constexpr std::u16string_view self_copy_files[] = {u"msvcp90.dll",
                                                          u"msvcr90.dll",
                                                          u"atl90.dll",
                                                          u"libexpat.dll",
                                                          u"libpng13.dll",
                                                          u"zlib1.dll",
                                                          u"qvstat4.dll",
                                                          u"QVFSIO.dll",
                                                          u"QVLuaRuntime.dll",
                                                          u"Microsoft.VC90.ATL.manifest",
                                                          u"Microsoft.VC90.CRT.manifest",
                                                          u"QVBexmereLiveUD.exe"};

}  // namespace qv::updater
