// Access lists of files and folders (GetNamedSecurityInfoW / SetEntriesInAclW /
// SetNamedSecurityInfoW), as far as the product uses them: give a trustee full access to a
// folder, inherited by everything below it.
//
// "Everyone" is realised with POSIX permissions: the folder and everything below get read and
// write for owner, group and others (execute where the owner has it, and on folders), folders
// get the set-group-id bit, and folders get a default access list of rwx for owner, group and
// others where the file system keeps access lists, so that files made later inherit it
// regardless of the creating process's umask.
#pragma once

#include <cstdint>
#include <string_view>

namespace platform {

// 0 on success; 2/3 when the path does not exist (nothing is changed), 1332 (no mapping) for
// a trustee other than "Everyone" (compared without case), or the first failure's error.
std::uint32_t grant_full_access(std::u16string_view path, std::u16string_view trustee);

}  // namespace platform
