/*
 * Turns the stub's arguments into stub_options. The four stub switches are taken out, and every
 * other argument is requoted by Windows command-line rules and joined with single spaces for the
 * installer library.
 */
#include "sdk/stub/command_line.h"

#include "platform/text.h"

namespace stub {
namespace {

// The value of "-Name:value" when `arg` starts with "-Name:" (name without case), surrounding
// quotes removed.
std::optional<std::u16string> switch_value(const std::u16string& arg, std::u16string_view name) {
  // Needs '-', then the name, then ':' at index name.size() + 1. For "-InstallDirX:1" that index
  // holds 'X', so the argument is no switch and is passed on.
  if (arg.size() < name.size() + 2 || arg[0] != u'-' || arg[name.size() + 1] != u':') return std::nullopt;
  if (!platform::ascii_iequals(std::u16string_view(arg).substr(1, name.size()), name)) return std::nullopt;
  std::u16string v = arg.substr(name.size() + 2);
  if (v.size() >= 2 && v.front() == u'"' && v.back() == u'"') v = v.substr(1, v.size() - 2);
  return v;
}

}  // namespace

// Backslashes are escapes only before a quote. A run of them before a quote, or before the closing
// quote, is doubled, so a"b becomes "a\"b" and an empty argument becomes "".
std::u16string quote_argument(const std::u16string& arg) {
  if (!arg.empty() && arg.find_first_of(u" \t\"") == std::u16string::npos) return arg;
  std::u16string out = u"\"";
  std::size_t backslashes = 0;
  for (char16_t c : arg) {
    if (c == u'\\') {
      ++backslashes;
      continue;
    }
    if (c == u'"') {
      out.append(backslashes * 2 + 1, u'\\');
    } else {
      out.append(backslashes, u'\\');
    }
    backslashes = 0;
    out.push_back(c);
  }
  out.append(backslashes * 2, u'\\');
  out.push_back(u'"');
  return out;
}

stub_options parse_command_line(const std::vector<std::u16string>& args) {
  stub_options o;
  for (const std::u16string& arg : args) {
    if (auto v = switch_value(arg, u"InstallDir")) {
      o.install_dir = *v;
      continue;
    }
    if (auto v = switch_value(arg, u"WorkDir")) {
      o.work_dir = *v;
      continue;
    }
    if (platform::ascii_iequals(arg, u"-KeepWorkDir")) {
      o.keep_work_dir = true;
      continue;
    }
    if (platform::ascii_iequals(arg, u"-UnpackFirst")) {
      o.unpack_first = true;
      continue;
    }
    // The silent switches are recorded but, with no continue, are still passed on to the library.
    if (platform::ascii_iequals(arg, u"/S") || arg == u"-silent") o.silent = true;
    if (!o.passed_on.empty()) o.passed_on += u' ';
    o.passed_on += quote_argument(arg);
  }
  return o;
}

}  // namespace stub
