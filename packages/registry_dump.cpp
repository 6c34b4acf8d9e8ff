// qv_registry_dump [HIVE\KEY] — prints every value below a key (default: all hives) of the
// registry of $QV_PREFIX, one "HIVE\key  name = data" line each, as the demo shows them.
#include <cstdio>
#include <string>
#include <vector>

#include "platform/registry.h"
#include "platform/text.h"

namespace {

// Turns a value's raw bytes into printable text. A four-byte dword is read little-endian, so the
// bytes 01 02 00 00 print as "dword:513". sz and expand_sz data are read as little-endian UTF-16
// pairs. Anything else, including a dword whose size is not 4, prints only its type number and
// byte count.
std::string describe(const platform::reg_value& v) {
  if (v.type == platform::reg_type::dword && v.data.size() == 4) {
    auto b = [&](int i) { return static_cast<std::uint32_t>(static_cast<unsigned char>(v.data[i])); };
    return "dword:" + std::to_string(b(0) | b(1) << 8 | b(2) << 16 | b(3) << 24);
  }
  if (v.type == platform::reg_type::sz || v.type == platform::reg_type::expand_sz) {
    // The division drops an odd trailing byte. Any stored terminating zero becomes part of text
    // and is passed to the conversion.
    std::u16string text(v.data.size() / 2, u'\0');
    for (std::size_t i = 0; i < text.size(); ++i) {
      text[i] = static_cast<char16_t>(static_cast<unsigned char>(v.data[2 * i]) |
                                      static_cast<unsigned char>(v.data[2 * i + 1]) << 8);
    }
    return "\"" + platform::utf16_to_utf8(text) + "\"";
  }
  return "(type " + std::to_string(v.type) + ", " + std::to_string(v.data.size()) + " bytes)";
}

// Prints the key's own values first, then recurses depth first into each subkey. The empty key
// stands for the hive's root, so its children get no leading backslash.
void dump(platform::reg_hive hive, const std::u16string& key) {
  std::vector<std::u16string> names;
  // A key whose values cannot be listed still has its subkeys walked, and a value that cannot be
  // read is skipped without a message.
  if (platform::reg_enum_values(hive, key, names) == 0) {
    for (const auto& name : names) {
      platform::reg_value v;
      if (platform::reg_get_value(hive, key, name, v) != 0) continue;
      // An empty value name is the key's default value and prints as "(default)".
      std::printf("%s\\%s  %s = %s\n", platform::utf16_to_utf8(platform::reg_hive_name(hive)).c_str(),
                  platform::utf16_to_utf8(key).c_str(),
                  name.empty() ? "(default)" : platform::utf16_to_utf8(name).c_str(), describe(v).c_str());
    }
  }
  std::vector<std::u16string> subkeys;
  // A failed subkey listing ends only this branch; its siblings are still walked by the caller's
  // loop.
  if (platform::reg_enum_subkeys(hive, key, subkeys) != 0) return;
  for (const auto& sub : subkeys) dump(hive, key.empty() ? sub : key + u"\\" + sub);
}

}  // namespace

// With no argument, each of the five hives is dumped from its root. Otherwise the text before the
// first backslash names the hive and the rest is the key: "X\a\b" gives hive "X" and key "a\b".
// With no backslash, substr(0, npos) takes the whole argument as the hive name and the root is
// dumped.
int main(int argc, char** argv) {
  const platform::reg_hive all[] = {platform::reg_hive::current_user, platform::reg_hive::local_machine,
                                    platform::reg_hive::classes_root, platform::reg_hive::users,
                                    platform::reg_hive::current_config};
  if (argc < 2) {
    for (auto hive : all) dump(hive, u"");
    return 0;
  }
  std::u16string path = platform::utf8_to_utf16(argv[1]);
  std::size_t slash = path.find(u'\\');
  auto hive = platform::reg_hive_from_name(path.substr(0, slash), true);
  // An unrecognised hive name exits with status 2 and prints nothing to stdout.
  if (!hive) {
    std::fprintf(stderr, "qv_registry_dump: unknown hive in %s\n", argv[1]);
    return 2;
  }
  dump(*hive, slash == std::u16string::npos ? u"" : path.substr(slash + 1));
  return 0;
}
