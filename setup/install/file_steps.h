// Removing and copying the entries of the install tables, with the retries and the tolerance
// of files held open by other programs.
#pragma once

#include <string>
#include <string_view>
#include <vector>

class InstallSystem;

inline constexpr int kCopyAttempts = 3;
inline constexpr unsigned kCopyRetryDelayMs = 500;

// Deletes a file entry, or every file below a directory entry (then the emptied directories
// with remove_directories). Failures are ignored. Names in `exclusions` are kept.
void RemoveInstallEntry(InstallSystem& system, const std::u16string& path,
                        const std::vector<std::u16string_view>& exclusions, bool delete_later,
                        bool remove_directories, bool is_file);

// Copies one file: up to three attempts 500 ms apart; a sharing or lock violation counts as
// success (the file is in use and stays as it is).
bool CopyInstallFile(InstallSystem& system, const std::u16string& source,
                     const std::u16string& target, bool overwrite);

// Copies a directory tree; without `overwrite` files whose target exists are skipped.
// False when the source is not a directory or a file could not be copied.
bool CopyInstallDirectory(InstallSystem& system, const std::u16string& source,
                          const std::u16string& target, bool overwrite);
