// The hosts file reader against arbitrary bytes: never a crash; every entry of the table has an
// address that inet_addr accepts and a name of the accepted bytes; the streaming lookup agrees
// with the table for every name in it and for names that are not; and the line ends do not
// matter: turning every "\r\n" and lone "\r" into "\n" gives the same table.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <map>
#include <string>
#include <string_view>

#include "platform/socket.h"
#include "setup/net/hosts_file.h"

namespace {

using Tovrin::PathnetSetup::HostsFile;

std::map<std::string, std::string> Entries(std::string_view bytes) {
  std::map<std::string, std::string> first;
  HostsFile::ForEachEntry(bytes, [&](std::string_view address, std::string_view name) {
    if (!HostsFile::IsAddressText(address) || platform::inet_addr(address) == platform::inaddr_none)
      std::abort();
    for (char c : name) {
      const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                      c == '-' || c == '.' || c == '_';
      if (!ok) std::abort();
    }
    first.try_emplace(std::string(name), std::string(address));
    return true;
  });
  return first;
}

std::string WithLfOnly(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    if (bytes[i] == '\r') {
      out += '\n';
      if (i + 1 < bytes.size() && bytes[i + 1] == '\n') ++i;
    } else {
      out += bytes[i];
    }
  }
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  const HostsFile table = HostsFile::Parse(bytes);
  const std::map<std::string, std::string> entries = Entries(bytes);
  if (entries.size() != table.size()) std::abort();
  for (const auto& [name, address] : entries) {
    if (table.Lookup(name) != address) std::abort();
    if (HostsFile::Find(bytes, name) != address) std::abort();
  }
  for (std::string_view absent : {"", "absent.example", "localhost"}) {
    if (HostsFile::Find(bytes, absent) != table.Lookup(absent)) std::abort();
  }
  if (Entries(WithLfOnly(bytes)) != entries) std::abort();
  return 0;
}
