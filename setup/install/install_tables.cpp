/*
 * Builds the install engine's four fixed tables, each a function-local static made on first call
 * and returned by reference for the rest of the process. Paths and registry text carry ${...}
 * placeholders that are filled in elsewhere, and install_variables.h supplies the install_text
 * constants used here. The remove table clears the uninstaller and two folders of an old install.
 * The copy table brings files from the work and pre-install folders into the install folder. The
 * shortcut and registry tables describe links to delete or create and values to write under three
 * registry roots.
 */
#include "setup/install/install_tables.h"

#include "setup/install/install_variables.h"

namespace qv::install {

// Old installs may hold files of any name; an entry that failed to go now is not scheduled for
// deletion at restart, since the copy step puts fresh files at the same paths.
const std::vector<RemoveEntry>& GetRemoveTable() {
  // Fields are path, exclusions, delete_later, remove_directories and is_file. The uninstaller is
  // a single file, while the two folder entries also remove their emptied directories. No entry
  // uses delete_later, as the note above explains.
  static const std::vector<RemoveEntry> table = {
      {u"${QVInstall}\\uninst.exe", {}, 0, 0, 1},
      {u"${QVInstall}\\Program", {}, 0, 1, 0},
      {u"${QVInstall}\\QVBexmere", {}, 0, 1, 0},
  };
  return table;
}

const std::vector<CopyEntry>& GetCopyTable() {
  // Every entry overwrites and no entry has exclusions. Only the SDK entry has is_file 0, so it
  // names a whole folder rather than a single file.
  static const std::vector<CopyEntry> table = {
      {u"${QVWork}\\Program\\atl90.dll", u"${QVInstall}\\Program\\atl90.dll", {}, 1, 1},
      {u"${QVWork}\\Program\\libexpat.dll", u"${QVInstall}\\Program\\libexpat.dll", {}, 1, 1},
      {u"${QVWork}\\Program\\libpng13.dll", u"${QVInstall}\\Program\\libpng13.dll", {}, 1, 1},
      {u"${QVWork}\\Program\\Microsoft.VC90.ATL.manifest",
       u"${QVInstall}\\Program\\Microsoft.VC90.ATL.manifest",
       {},
       1,
       1},
      {u"${QVWork}\\Program\\Microsoft.VC90.CRT.manifest",
       u"${QVInstall}\\Program\\Microsoft.VC90.CRT.manifest",
       {},
       1,
       1},
      {u"${QVWork}\\Program\\minizip.dll", u"${QVInstall}\\Program\\minizip.dll", {}, 1, 1},
      {u"${QVWork}\\Program\\msvcp90.dll", u"${QVInstall}\\Program\\msvcp90.dll", {}, 1, 1},
      {u"${QVWork}\\Program\\msvcr90.dll", u"${QVInstall}\\Program\\msvcr90.dll", {}, 1, 1},
      {u"${QVWork}\\Program\\msvcr120.dll", u"${QVInstall}\\Program\\msvcr120.dll", {}, 1, 1},
      {u"${QVWork}\\Program\\msvcp120.dll", u"${QVInstall}\\Program\\msvcp120.dll", {}, 1, 1},
      {u"${QVWork}\\Program\\QVFSIO.dll", u"${QVInstall}\\Program\\QVFSIO.dll", {}, 1, 1},
      {u"${QVWork}\\Program\\QVGraphic.dll", u"${QVInstall}\\Program\\QVGraphic.dll", {}, 1, 1},
      {u"${QVWork}\\Program\\QVGraphicPlus.dll", u"${QVInstall}\\Program\\QVGraphicPlus.dll", {}, 1, 1},
      {u"${QVWork}\\Program\\QVLuaRuntime.dll", u"${QVInstall}\\Program\\QVLuaRuntime.dll", {}, 1, 1},
      {u"${QVWork}\\Program\\QVUE.dll", u"${QVInstall}\\Program\\QVUE.dll", {}, 1, 1},
      {u"${QVWork}\\Program\\zlib1.dll", u"${QVInstall}\\Program\\zlib1.dll", {}, 1, 1},
      {u"${QVWork}\\Program\\nodemark.dll", u"${QVInstall}\\Program\\nodemark.dll", {}, 1, 1},
      {u"${QVWork}\\Program\\qvstat4.dll", u"${QVInstall}\\Program\\qvstat4.dll", {}, 1, 1},
      {u"${QVWork}\\Program\\mini_unzip_dll.dll", u"${QVInstall}\\Program\\mini_unzip_dll.dll", {}, 1, 1},
      {u"${QVPreInstall}\\Program\\sqlite3.dll", u"${QVInstall}\\Program\\sqlite3.dll", {}, 1, 1},
      {u"${QVPreInstall}\\Program\\QVBugHandler.dll", u"${QVInstall}\\Program\\QVBugHandler.dll", {}, 1, 1},
      {u"${QVPreInstall}\\Program\\QVBugReport.exe", u"${QVInstall}\\Program\\QVBugReport.exe", {}, 1, 1},
      {u"${QVPreInstall}\\Program\\QVBexmere.exe", u"${QVInstall}\\Program\\QVBexmere.exe", {}, 1, 1},
      {u"${QVPreInstall}\\Program\\QVBexmereLiveUD.exe",
       u"${QVInstall}\\Program\\QVBexmereLiveUD.exe",
       {},
       1,
       1},
      {u"${QVPreInstall}\\Program\\QVUserS.dll", u"${QVInstall}\\Program\\QVUserS.dll", {}, 1, 1},
      {u"${QVPreInstall}\\Program\\QVCrypto.dll", u"${QVInstall}\\Program\\QVCrypto.dll", {}, 1, 1},
      {u"${QVPreInstall}\\Program\\LuaQVAccount.dll", u"${QVInstall}\\Program\\LuaQVAccount.dll", {}, 1, 1},
      {u"${QVPreInstall}\\Program\\cacert.pem", u"${QVInstall}\\Program\\cacert.pem", {}, 1, 1},
      {u"${QVPreInstall}\\Program\\QVAccount.dll", u"${QVInstall}\\Program\\QVAccount.dll", {}, 1, 1},
      {u"${QVPreInstall}\\Program\\Hearthlink.dll", u"${QVInstall}\\Program\\Hearthlink.dll", {}, 1, 1},
      {u"${QVPreInstall}\\Program\\QVBexmere.ico", u"${QVInstall}\\Program\\QVBexmere.ico", {}, 1, 1},
      {u"${QVPreInstall}\\Program\\libeay32MD.dll", u"${QVInstall}\\Program\\libeay32MD.dll", {}, 1, 1},
      {u"${QVPreInstall}\\Program\\ssleay32MD.dll", u"${QVInstall}\\Program\\ssleay32MD.dll", {}, 1, 1},
      {u"${QVPreInstall}\\Program\\libsasl2.dll", u"${QVInstall}\\Program\\libsasl2.dll", {}, 1, 1},
      {u"${QVPreInstall}\\Program\\libetpan.dll", u"${QVInstall}\\Program\\libetpan.dll", {}, 1, 1},
      {u"${QVPreInstall}\\Program\\Fetchcore.dll", u"${QVInstall}\\Program\\Fetchcore.dll", {}, 1, 1},
      {u"${QVPreInstall}\\Program\\SDK", u"${QVInstall}\\Program\\SDK", {}, 1, 0},
      {u"${QVPreInstall}\\uninst.exe", u"${QVInstall}\\uninst.exe", {}, 1, 1},
      {u"${QVPreInstall}\\QVBexmere\\xar\\BasicControls.xar",
       u"${QVInstall}\\QVBexmere\\xar\\BasicControls.xar",
       {},
       1,
       1},
      {u"${QVPreInstall}\\QVBexmere\\xar\\QVBexmere.xar",
       u"${QVInstall}\\QVBexmere\\xar\\QVBexmere.xar",
       {},
       1,
       1},
  };
  return table;
}

namespace {
// Being a macro, this text joins the literal that follows it into one literal, which a string_view
// constant could not do inside the table's initialisers.
#define QV_MENU_FOLDER u"${SMPrograms}\\${STR_TOVRIN_SOFTWARE}\\${STR_QVBexmere}\\"
constexpr std::u16string_view kFormerDesktopLink = u"${Desktop}\\Tovrin快传.lnk";
// Ties the former desktop link's name to the shared constant, so a change to either one fails the
// build instead of leaving that link undeleted.
static_assert(std::u16string_view(install_text::kFormerProductName) == u"Tovrin快传");
}  // namespace

const std::vector<ShortcutEntry>& GetShortcutTable() {
  // Entries with delete_flag 1 have no target. Each start-menu link appears twice, first as a
  // delete entry and then as a create entry for the same path. The former desktop link is only
  // deleted, while the new desktop link is only created. All entries use icon index 0 and show
  // command 1.
  static const std::vector<ShortcutEntry> table = {
      {kFormerDesktopLink, u"", u"", u"", u"", u"", 0, 1, 1},
      {u"${Desktop}\\${STR_QVBexmere}.lnk", u"${QVInstall}\\Program\\QVBexmere.exe", u"", u"", u"", u"", 0, 1,
       0},
      {QV_MENU_FOLDER u"${STR_STARTUP_QVBexmere}.lnk", u"", u"", u"", u"", u"", 0, 1, 1},
      {QV_MENU_FOLDER u"${STR_UNINSTALL_QVBexmere}.lnk", u"", u"", u"", u"", u"", 0, 1, 1},
      {QV_MENU_FOLDER u"${STR_STARTUP_QVBexmere}.lnk", u"${QVInstall}\\Program\\QVBexmere.exe", u"", u"", u"",
       u"", 0, 1, 0},
      {QV_MENU_FOLDER u"${STR_UNINSTALL_QVBexmere}.lnk", u"${QVInstall}\\uninst.exe", u"", u"", u"", u"", 0,
       1, 0},
  };
  return table;
}
#undef QV_MENU_FOLDER

namespace {
// The roots are spelled as the full names that InstallSystem's registry calls expect.
constexpr std::u16string_view kHkcu = u"HKEY_CURRENT_USER";
constexpr std::u16string_view kHklm = u"HKEY_LOCAL_MACHINE";
constexpr std::u16string_view kHkcr = u"HKEY_CLASSES_ROOT";
constexpr std::u16string_view kProductKey = u"Software\\Ravelon Network\\QVBexmere";
constexpr std::u16string_view kUninstallKey =
    u"Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\QVBexmere";
// This spells the folder "program" in lower case while the copy table uses "Program"; both name
// the same folder because Windows file names compare without case.
constexpr std::u16string_view kExe = u"${QVInstall}\\program\\QVBexmere.exe";
}  // namespace

const std::vector<RegistryEntry>& GetRegistryTable() {
  // No entry sets skip. The two number entries carry empty text and the value 1. An empty value
  // name writes the key's default value, as the protocol key and its icon and command subkeys do.
  // The open command quotes the program path and passes the link as "%1".
  static const std::vector<RegistryEntry> table = {
      {kHkcu, kProductKey, u"Path", kExe, 0, kRegText, 0},
      {kHkcu, kProductKey, u"DisplayIcon", kExe, 0, kRegText, 0},
      {kHkcu, kProductKey, u"InstallDir", u"${QVInstall}", 0, kRegText, 0},
      {kHkcu, kProductKey, u"InstallChannel", u"${QVInstallChannel}", 0, kRegText, 0},
      {kHklm, kUninstallKey, u"DisplayName", u"TovrinBexmere", 0, kRegText, 0},
      {kHklm, kUninstallKey, u"DisplayVersion", u"${PacketVersion}", 0, kRegText, 0},
      {kHklm, kUninstallKey, u"Inno Setup: App Path", u"${QVInstall}", 0, kRegText, 0},
      {kHklm, kUninstallKey, u"UserInstdir", u"${QVInstall}", 0, kRegText, 0},
      {kHklm, kUninstallKey, u"Inno Setup: Setup Version", u"${PacketVersion}", 0, kRegText, 0},
      {kHklm, kUninstallKey, u"InstallLocation", u"${QVInstall}", 0, kRegText, 0},
      {kHklm, kUninstallKey, u"NoModify", u"", 1, kRegDword, 0},
      {kHklm, kUninstallKey, u"NoRepair", u"", 1, kRegDword, 0},
      {kHklm, kUninstallKey, u"Publisher", install_text::kPublisher, 0, kRegText, 0},
      {kHklm, kUninstallKey, u"UninstallString", u"${QVInstall}\\uninst.exe", 0, kRegText, 0},
      {kHklm, kUninstallKey, u"QuietUninstallString", u"${QVInstall}\\uninst.exe /S", 0, kRegText, 0},
      {kHklm, kUninstallKey, u"DisplayIcon", kExe, 0, kRegText, 0},
      {kHkcr, u"qvbexmere", u"", u"URL:TovrinBexmere专用链", 0, kRegText, 0},
      {kHkcr, u"qvbexmere", u"URL Protocol", kExe, 0, kRegText, 0},
      {kHkcr, u"qvbexmere\\DefaultIcon", u"", u"${QVInstall}\\program\\QVBexmere.exe, 1", 0, kRegText, 0},
      {kHkcr, u"qvbexmere\\shell\\open\\command", u"", u"\"${QVInstall}\\program\\QVBexmere.exe\" \"%1\"", 0,
       kRegText, 0},
  };
  return table;
}

}  // namespace qv::install
