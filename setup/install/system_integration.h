// Install steps and script operations that reach the shell, the registry and the file system
// outside the copied files. Every failure here is ignored: the install goes on.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

namespace qv::install {

class InstallSystem;
class CPathHelper;
class InstallVariables;
struct RegistryEntry;

inline constexpr char16_t kProductRegistryKey[] = u"Software\\Ravelon Network\\QVBexmere";
inline constexpr char16_t kRunRegistryKey[] = u"Software\\Microsoft\\Windows\\CurrentVersion\\Run";
inline constexpr char16_t kFirewallDisplayName[] = u"TovrinBexmere";

// Gives the group "Everyone" full access to the directory, inherited below it.
void GrantInstallDirectoryAccess(InstallSystem& system, const std::u16string& directory);

// Program-menu folders, the shortcut table, "DesktopLink" and the desktop change notice.
// `progress` gets 8500 + i*1000/6 after every entry that was not skipped.
void CreateInstallShortcuts(InstallSystem& system, InstallVariables& variables, bool desktop,
                            const std::function<void(std::int32_t)>& progress);

// Starts program\RavelonFW.exe (when there) hidden and waits until it ends.
void RegisterWithFirewall(InstallSystem& system, const std::u16string& install_dir);

// The path of Profiles\config.ini under the install directory.
std::u16string ConfigFilePath(const std::u16string& install_dir);
// Writes "FinishTime" and "InstallChannel" to config.ini; a channel stored earlier survives a
// package of the "Public" channel.
void WriteInstallConfig(InstallSystem& system, const std::u16string& install_dir,
                        const std::u16string& channel);

// Writes one registry value; key and data must already be expanded.
bool ApplyRegistryEntry(InstallSystem& system, const RegistryEntry& entry, const std::u16string& key,
                        const std::u16string& data);

void SetAutoRun(InstallSystem& system, const std::u16string& install_dir, bool on);
void SetQuickLunch(InstallSystem& system, CPathHelper& paths, bool on);

// Pins a shortcut through the shell's verb list of the item. 0 pinned; 1 the worker could not
// start; 2 no answer within `limit_ms`; 3 system too old; 4 no file or no such verb.
inline constexpr std::uint32_t kPinWaitLimitMs = 30000;
int PinThroughVerbList(InstallSystem& system, const std::u16string& link,
                       std::uint32_t limit_ms = kPinWaitLimitMs);

void OpenURL(InstallSystem& system, CPathHelper& paths, const std::u16string& url);
void RunProgram(InstallSystem& system, const std::u16string& install_dir);
void RunDownLoad(InstallSystem& system, const std::u16string& work_dir, const std::u16string& arguments);
void WriteValueToConfig(InstallSystem& system, const std::u16string& install_dir,
                        const std::u16string& section, const std::u16string& key,
                        const std::u16string& value);

}  // namespace qv::install
