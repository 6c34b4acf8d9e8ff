/*
 * Reads hosts-file text into address and name pairs and answers lookups from it. ForEachEntry
 * splits the bytes into lines; VisitLine strips a '#' comment, takes the first token as the
 * address and passes each valid name token after it to a visitor, which can stop the scan. Parse
 * keeps the first address per name in a table, while Find and LookupSystem stop at the first
 * matching line, so both give the same answer. LookupSystem locates and reads the file anew at
 * each call: the folder depends on the platform id, and "hosts" is tried before "Hosts".
 */
#include "setup/net/hosts_file.h"

#include <utility>

#include "platform/file_ops.h"
#include "platform/file_stream.h"
#include "platform/socket.h"
#include "platform/special_folders.h"
#include "platform/system_info.h"

namespace Tovrin::PathnetSetup {
namespace {

bool IsBlank(char c) { return c == ' ' || c == '\t'; }

bool IsNameByte(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
         c == '_';
}

bool IsAddressToken(std::string_view token) {
  for (char c : token) {
    const bool hex = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
    if (!hex && c != 'x' && c != 'X' && c != '.') return false;
  }
  return !token.empty() && platform::inet_addr(token) != platform::inaddr_none;
}

// A token with any other byte, such as a comma, is skipped on its own; the names after it on the
// line still count.
bool IsName(std::string_view token) {
  for (char c : token)
    if (!IsNameByte(c)) return false;
  return !token.empty();
}

// The next token of `line` from `pos` on (empty at the end).
std::string_view NextToken(std::string_view line, std::size_t& pos) {
  while (pos < line.size() && IsBlank(line[pos])) ++pos;
  const std::size_t start = pos;
  while (pos < line.size() && !IsBlank(line[pos])) ++pos;
  // Empty once only blanks remain, which ends the name loop in VisitLine.
  return line.substr(start, pos - start);
}

// Visits the line's pairs; false when the visitor asked to stop.
bool VisitLine(std::string_view line,
               const std::function<bool(std::string_view address, std::string_view name)>& visit) {
  const std::size_t hash = line.find('#');
  if (hash != std::string_view::npos) line = line.substr(0, hash);
  std::size_t pos = 0;
  const std::string_view address = NextToken(line, pos);
  // A line whose first token is not an address yields nothing.
  if (!HostsFile::IsAddressText(address)) return true;  // also the empty remainder
  for (std::string_view name = NextToken(line, pos); !name.empty(); name = NextToken(line, pos)) {
    if (IsName(name) && !visit(address, name)) return false;
  }
  return true;
}

}  // namespace

bool HostsFile::IsAddressText(std::string_view token) { return IsAddressToken(token); }

void HostsFile::ForEachEntry(
    std::string_view bytes,
    const std::function<bool(std::string_view address, std::string_view name)>& visit) {
  // Drops a leading three-byte mark so that it does not join the first address token and make it
  // fail.
  if (bytes.substr(0, 3) == "\xEF\xBB\xBF") bytes.remove_prefix(3);
  std::size_t start = 0;
  while (start < bytes.size()) {
    std::size_t end = start;
    while (end < bytes.size() && bytes[end] != '\n' && bytes[end] != '\r') ++end;
    if (!VisitLine(bytes.substr(start, end - start), visit)) return;
    // "\r\n" is one line end; a lone '\r' or '\n' is one too.
    if (end < bytes.size() && bytes[end] == '\r' && end + 1 < bytes.size() && bytes[end + 1] == '\n') ++end;
    // For "a\r\nb" the first line ends at '\r', the pair is stepped over, and the next line starts
    // at 'b'.
    start = end + 1;
  }
}

HostsFile HostsFile::Parse(std::string_view bytes) {
  HostsFile table;
  ForEachEntry(bytes, [&](std::string_view address, std::string_view name) {
    // try_emplace leaves an existing name untouched, so a later line for the same name is ignored.
    table.table_.try_emplace(std::string(name), std::string(address));  // the first line wins
    return true;
  });
  return table;
}

std::optional<std::string> HostsFile::Find(std::string_view bytes, std::string_view name) {
  std::optional<std::string> found;
  ForEachEntry(bytes, [&](std::string_view address, std::string_view entry) {
    // The comparison is exact, so the case must match.
    if (entry != name) return true;
    found.emplace(address);
    return false;
  });
  return found;
}

std::optional<std::string> HostsFile::Lookup(std::string_view name) const {
  auto it = table_.find(std::string(name));
  if (it == table_.end()) return std::nullopt;
  return it->second;
}

std::u16string HostsFile::Folder(std::u16string_view windows_directory, std::uint32_t platform_id) {
  std::u16string folder(windows_directory);
  // Example: a windows directory "C:\\WINDOWS" with a platform id other than win32_windows gives
  // "C:\\WINDOWS\\system32\\drivers\\etc\\"; the trailing separator lets callers append a file
  // name.
  folder += platform_id == platform::ver_platform::win32_windows ? u"\\" : u"\\system32\\drivers\\etc\\";
  return folder;
}

std::u16string HostsFile::SystemFolder() {
  return Folder(platform::windows_directory(), platform::os_platform_id());
}

std::optional<std::u16string> HostsFile::FindFile(std::u16string_view folder) {
  for (const char16_t* name : {u"hosts", u"Hosts"}) {
    const std::u16string pattern = std::u16string(folder) + name;
    platform::file_search search(pattern);
    // A directory with a matching name is passed over; the returned path uses the name as the
    // search reported it.
    if (search.valid() && !(search.current().attributes & platform::file_attribute::directory))
      return std::u16string(folder) + search.current().name;
  }
  return std::nullopt;
}

std::optional<std::string> HostsFile::ReadFile(std::u16string_view path) {
  platform::file_stream in;
  if (!in.open(path, "rb")) return std::nullopt;
  std::string bytes;
  char block[65536];
  for (;;) {
    const std::size_t n = in.read(block, sizeof block);
    bytes.append(block, n);
    // A read shorter than the block ends the loop, and so does the empty read at end of file after
    // full blocks.
    if (n < sizeof block) break;
  }
  // A read error discards the bytes read so far, so the caller sees no file.
  if (in.failed()) return std::nullopt;
  return bytes;
}

HostsFile HostsFile::LoadSystem() {
  const std::optional<std::u16string> path = FindFile(SystemFolder());
  if (!path) return HostsFile();
  const std::optional<std::string> bytes = ReadFile(*path);
  return bytes ? Parse(*bytes) : HostsFile();
}

// Unlike LoadSystem, builds no table: it scans the bytes and stops at the first match.
std::optional<std::string> HostsFile::LookupSystem(std::string_view name) {
  const std::optional<std::u16string> path = FindFile(SystemFolder());
  if (!path) return std::nullopt;
  const std::optional<std::string> bytes = ReadFile(*path);
  if (!bytes) return std::nullopt;
  return Find(*bytes, name);
}

}  // namespace Tovrin::PathnetSetup
