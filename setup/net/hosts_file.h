// HostsFile: the reader of the Windows hosts file, which the DNS worker consults before the
// resolver. A pure parser over the file's bytes, plus finding and reading the file.
//
// The format as read here:
// - A UTF-8 byte-order mark at the very start is skipped.
// - Lines end at "\r\n", "\n" or a lone "\r"; a line of any length is one line, and the last line
//   needs no line end.
// - Everything from the first '#' of a line on is a comment; a line with nothing left is skipped.
// - Tokens are separated by blanks and tabs (only those). The first token must be an IPv4
//   address that inet_addr accepts ("127.0.0.1", "127.1", "0x7f.0.0.1", octal parts); any other
//   first token makes the line ignored. "255.255.255.255" is ignored too: inet_addr cannot tell
//   it from a failure. A token with a byte other than hexadecimal digits, 'x'/'X' and '.' is no
//   address (inet_addr stops at a blank or NUL and would take the head of it).
// - Each further token is a host name, accepted only when every byte is an ASCII letter, a digit,
//   '-', '.' or '_'; a refused name does not spoil the accepted ones beside it.
// - The first line that names a host wins. Names are compared exactly (case-sensitive).
// - The address is kept as the file writes it ("127.1" stays "127.1"): it is text that inet_addr
//   accepts.
//
// Where the file is: the Windows directory followed by "\system32\drivers\etc\" on NT platforms,
// or by "\" on Windows 9x (GetVersionExW platform id 1), file name "hosts" or "Hosts". It is
// read again at each lookup (LookupSystem), so a changed file counts at once.
//
// Threads: any. Nothing here keeps state between calls.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

namespace Tovrin::PathnetSetup {

class HostsFile {
 public:
  HostsFile() = default;

  // The table of the file content `bytes`.
  static HostsFile Parse(std::string_view bytes);

  // The address text of `name` in `bytes`, stopping at the first line that names it (what
  // Parse(bytes).Lookup(name) gives, without building the table).
  static std::optional<std::string> Find(std::string_view bytes, std::string_view name);

  // Calls visit(address, name) for every accepted (address, name) pair of `bytes` in file order,
  // repeats included: the one parser behind Parse and Find. visit returns false to stop.
  static void ForEachEntry(std::string_view bytes,
                           const std::function<bool(std::string_view address, std::string_view name)>& visit);

  // Whether `token` is an address as the first token of a line must be: inet_addr accepts it,
  // it is not 255.255.255.255, and it holds only hexadecimal digits, 'x', 'X' and '.'.
  static bool IsAddressText(std::string_view token);

  // The folder of the hosts file for this Windows directory and platform id, with a trailing
  // separator.
  static std::u16string Folder(std::u16string_view windows_directory, std::uint32_t platform_id);
  // The same for this system (platform::windows_directory, platform::os_platform_id).
  static std::u16string SystemFolder();
  // The path of "hosts", else "Hosts", in `folder` (which ends with a separator); nullopt when
  // there is neither.
  static std::optional<std::u16string> FindFile(std::u16string_view folder);
  // The bytes of the file at `path` ("rb"); nullopt when it cannot be read.
  static std::optional<std::string> ReadFile(std::u16string_view path);

  // The table of this system's hosts file; empty when there is none or it cannot be read.
  static HostsFile LoadSystem();
  // Reads this system's hosts file now and looks `name` up in it.
  static std::optional<std::string> LookupSystem(std::string_view name);

  std::optional<std::string> Lookup(std::string_view name) const;
  std::size_t size() const { return table_.size(); }
  bool empty() const { return table_.empty(); }

 private:
  std::unordered_map<std::string, std::string> table_;  // name → address text
};

}  // namespace Tovrin::PathnetSetup
