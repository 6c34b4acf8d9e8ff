// Private profile (INI) files as GetPrivateProfileString / GetPrivateProfileInt /
// WritePrivateProfileString treat them, on real files.
//
// Files are ANSI (the system code page), UTF-8 with a byte-order mark, or UTF-16 (LE or BE) with
// a byte-order mark; a write keeps the file's encoding, and a new file is ANSI. Section and key
// names are found without regard to ASCII case. A write changes only the line it concerns and
// keeps every other byte of the file; it goes to a temporary file that is renamed into place.
// New lines end in "\r\n". A file name without a folder lives in the Windows folder (C:\Windows).
//
// Null pointers keep their Windows meaning: a null section or key enumerates (names separated by
// '\0', list ended by a second '\0'), a null key deletes a section, a null value deletes a key.
// Failures set the thread's last error (platform/error.h): 2 for a missing file on reads, the
// errno translation on writes.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace platform {

// GetPrivateProfileStringW: copies the value (blanks around it and one pair of enclosing quotes
// removed) or the default (trailing blanks removed) into buffer, always terminated when size > 0.
// Returns the characters copied without the terminator; a value that does not fit is cut to
// size - 1 (size - 2 for enumerations).
std::uint32_t get_private_profile_string(const char16_t* section, const char16_t* key,
                                         const char16_t* default_value, char16_t* buffer, std::uint32_t size,
                                         const char16_t* file);
// GetPrivateProfileStringA: the same with texts in the ANSI code page, counted in bytes.
std::uint32_t get_private_profile_string(const char* section, const char* key, const char* default_value,
                                         char* buffer, std::uint32_t size, const char* file);

// GetPrivateProfileIntW/A: the value's leading number (optional sign, 0x / 0o / 0b prefixes),
// 0 when it starts with no digit, the default when the key is missing or its value empty.
std::uint32_t get_private_profile_int(const char16_t* section, const char16_t* key, int default_value,
                                      const char16_t* file);
std::uint32_t get_private_profile_int(const char* section, const char* key, int default_value,
                                      const char* file);

// WritePrivateProfileStringW/A: sets, adds or deletes. Creates the file (not its folder).
bool write_private_profile_string(const char16_t* section, const char16_t* key, const char16_t* value,
                                  const char16_t* file);
bool write_private_profile_string(const char* section, const char* key, const char* value, const char* file);

// Convenience for our own code: the value as a string, nullopt when the file, section or key is
// missing. No length limit.
std::optional<std::u16string> profile_value(std::u16string_view file, std::u16string_view section,
                                            std::u16string_view key);
// Writes the integer as signed decimal text.
bool write_private_profile_int(const char16_t* section, const char16_t* key, int value, const char16_t* file);

}  // namespace platform
