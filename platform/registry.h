// The registry: five hives of keys and values, with Windows error numbers (LSTATUS) as results.
//
// Keys are paths of names separated by '\' ("Software\Ravelon Network\QVBexmere"); empty
// components are ignored, so leading, trailing and doubled separators do not matter. Key and
// value names compare without regard to ASCII letter case and keep the case they were created
// with. The empty value name is the key's default value.
//
// The hives live in one SQLite database (write-ahead log), <state folder>/registry.sqlite3.
// Every call is its own transaction (writers take the lock at once and wait up to 10 s for
// another process), so processes sharing a prefix see each other's changes and never a
// half-made key.
//
// Rights: HKEY_LOCAL_MACHINE, HKEY_CLASSES_ROOT, HKEY_USERS and HKEY_CURRENT_CONFIG are
// machine-wide; creating, writing or deleting there needs is_administrator() (system_info.h)
// and fails with 5 (access denied) otherwise. Reading is always allowed.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace platform {

enum class reg_hive { current_user, local_machine, classes_root, users, current_config };

namespace reg_type {
inline constexpr std::uint32_t none = 0;
inline constexpr std::uint32_t sz = 1;         // REG_SZ
inline constexpr std::uint32_t expand_sz = 2;  // REG_EXPAND_SZ
inline constexpr std::uint32_t binary = 3;     // REG_BINARY
inline constexpr std::uint32_t dword = 4;      // REG_DWORD
inline constexpr std::uint32_t multi_sz = 7;   // REG_MULTI_SZ
}  // namespace reg_type

// "HKEY_CURRENT_USER" and the four others. Exact comparison unless ignore_case.
std::optional<reg_hive> reg_hive_from_name(std::u16string_view name, bool ignore_case = false);
std::u16string_view reg_hive_name(reg_hive hive);
bool reg_hive_is_machine_wide(reg_hive hive);

// A stored value: its type and raw data. Strings are UTF-16LE bytes without the terminator;
// a dword is 4 bytes little-endian.
struct reg_value {
  std::uint32_t type = reg_type::none;
  std::string data;
};

// RegCreateKeyEx: creates the key and its missing parents. 0, or 5 without rights, 87 for an
// empty path.
std::uint32_t reg_create_key(reg_hive hive, std::u16string_view key);
// Whether the key exists: 0, or 2 (file not found).
std::uint32_t reg_open_key(reg_hive hive, std::u16string_view key);

// RegSetKeyValue: creates the key as needed, then sets the value.
std::uint32_t reg_set_value(reg_hive hive, std::u16string_view key, std::u16string_view name,
                            const reg_value& value);
std::uint32_t reg_set_string(reg_hive hive, std::u16string_view key, std::u16string_view name,
                             std::u16string_view data);
std::uint32_t reg_set_dword(reg_hive hive, std::u16string_view key, std::u16string_view name,
                            std::uint32_t data);

// RegQueryValueEx: 0 and the value, or 2 when the key or the value is missing.
std::uint32_t reg_get_value(reg_hive hive, std::u16string_view key, std::u16string_view name, reg_value& out);
// A string value (REG_SZ or REG_EXPAND_SZ, not expanded). max_bytes, when not 0, is the
// caller's buffer in bytes including the terminator: a longer value gives 234 (more data) and
// leaves `out` alone. A value of another type gives 1630 (unsupported type).
std::uint32_t reg_get_string(reg_hive hive, std::u16string_view key, std::u16string_view name,
                             std::u16string& out, std::size_t max_bytes = 0);
// A REG_DWORD value; 1630 for another type.
std::uint32_t reg_get_dword(reg_hive hive, std::u16string_view key, std::u16string_view name,
                            std::uint32_t& out);

// RegDeleteKeyValue: 0, 2 when the key or the value is missing, 5 without rights.
std::uint32_t reg_delete_value(reg_hive hive, std::u16string_view key, std::u16string_view name);
// RegDeleteTree + RegDeleteKey: removes the key with all its subkeys and values. 2 when the
// key is missing; 87 for the empty path (a hive cannot be deleted).
std::uint32_t reg_delete_key(reg_hive hive, std::u16string_view key);

// Names of the direct subkeys and of the values of a key, in creation order. 2 when missing.
std::uint32_t reg_enum_subkeys(reg_hive hive, std::u16string_view key, std::vector<std::u16string>& out);
std::uint32_t reg_enum_values(reg_hive hive, std::u16string_view key, std::vector<std::u16string>& out);

}  // namespace platform
