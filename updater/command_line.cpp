/*
 * Parses the updater's "-key:value" arguments into a command_line and builds the command lines it
 * uses to start itself again. Each argument is checked against the key table in order and goes to
 * the first key whose text appears anywhere in it. Numbers go through wide_to_int, which clamps to
 * int. The builders write the shared values through append_common, so every relaunch carries
 * module, xml, product, name and version in the same order.
 */
#include "updater/command_line.h"

#include <array>
#include <climits>

#include "platform/text.h"

namespace qv::updater {
namespace {

enum class key { start, mode, xml, module, product, name, version, pid, download_ok };

struct key_text {
  key id;
  std::u16string_view text;
};

// The order of this table decides which key an argument belongs to.
constexpr std::array<key_text, 9> keys{{
    {key::start, u"-start:"},
    {key::mode, u"-mode:"},
    {key::xml, u"-xml:"},
    {key::module, u"-module:"},
    {key::product, u"-product:"},
    {key::name, u"-name:"},
    {key::version, u"-version:"},
    {key::pid, u"-Pid:"},
    {key::download_ok, u"-download_ok:"},
}};

std::u16string to_decimal(long long value) { return platform::utf8_to_utf16(std::to_string(value)); }

bool has_blank(std::u16string_view s) { return s.find_first_of(u" \t") != std::u16string_view::npos; }

// Only the module value is quoted, together with its key as one argument. The other values are
// appended as they are.
void append_common(std::u16string& line, const restart_values& v) {
  line += u" \"-module:";
  line += v.module;
  line += u"\"";
  line += u" -xml:";
  line += v.xml;
  line += u" -product:";
  line += v.product;
  line += u" -name:";
  line += v.name;
  line += u" -version:";
  line += v.version;
}

}  // namespace

int wide_to_int(std::u16string_view text) {
  std::size_t i = 0;
  while (i < text.size() && (text[i] == u' ' || (text[i] >= u'\t' && text[i] <= u'\r'))) ++i;
  bool negative = false;
  if (i < text.size() && (text[i] == u'+' || text[i] == u'-')) {
    negative = text[i] == u'-';
    ++i;
  }
  long long value = 0;
  for (; i < text.size() && text[i] >= u'0' && text[i] <= u'9'; ++i) {
    value = value * 10 + (text[i] - u'0');
    // Stops accumulating once past INT_MAX + 1, so the long long never overflows; the clamps below
    // do the rest. "-2147483648" reaches exactly INT_MAX + 1 and negates to INT_MIN, while
    // "99999999999" clamps to INT_MAX.
    if (value > static_cast<long long>(INT_MAX) + 1) break;
  }
  if (negative) value = -value;
  if (value > INT_MAX) return INT_MAX;
  if (value < INT_MIN) return INT_MIN;
  return static_cast<int>(value);
}

command_line parse_command_line(const std::vector<std::u16string>& args) {
  command_line out;
  bool mode_seen = false;
  for (const std::u16string& arg : args) {
    for (const key_text& k : keys) {
      // The match is case-sensitive and can sit anywhere in the argument, yet the value is cut at
      // the key's length from the start: "/-mode:auto" gives the value ":auto".
      if (arg.find(k.text) == std::u16string::npos) continue;
      // The value starts after the key's length from the argument's first character.
      std::u16string value = arg.substr(k.text.size());
      switch (k.id) {
        case key::start:
          out.initial_start = platform::ascii_iequals(value, u"init");
          break;
        case key::mode:
          out.mode = value;
          mode_seen = true;
          break;
        case key::xml:
          out.xml = value;
          break;
        case key::module:
          out.module = value;
          break;
        case key::product:
          out.product = value;
          break;
        case key::name:
          out.name = value;
          break;
        case key::version:
          out.version = value;
          break;
        case key::pid:
          // A negative number wraps: "-1" becomes 0xFFFFFFFF.
          out.pid = static_cast<std::uint32_t>(wide_to_int(value));
          out.pid_text = value;
          break;
        case key::download_ok:
          out.download_ok = wide_to_int(value);
          out.download_ok_text = value;
          break;
      }
      // Each argument sets at most one key. A later argument with the same key overwrites the
      // earlier value.
      break;
    }
  }
  // An explicit empty "-mode:" keeps the empty mode; only a missing one defaults.
  if (!mode_seen) out.mode = u"manual";
  return out;
}

std::u16string program_on_command_line(std::u16string_view path) {
  if (!has_blank(path)) return std::u16string(path);
  std::u16string quoted = u"\"";
  quoted += path;
  quoted += u"\"";
  return quoted;
}

std::u16string temp_copy_command_line(std::u16string_view temp_exe_path, std::u16string_view mode,
                                      const restart_values& values,
                                      const std::optional<std::u16string>& download_ok_text,
                                      const std::optional<std::u16string>& pid_text) {
  std::u16string line = program_on_command_line(temp_exe_path);
  line += u" -mode:";
  line += mode;
  append_common(line, values);
  if (download_ok_text) {
    line += u" -download_ok:";
    line += *download_ok_text;
  }
  // Without a received "-Pid:" the copy gets 0, which is what it would read from nothing.
  line += u" -Pid:";
  line += pid_text && !pid_text->empty() ? *pid_text : std::u16string(u"0");
  return line;
}

process_start auto_relaunch_command(std::u16string_view updater_path, bool initial_start,
                                    const restart_values& values, std::uint32_t current_pid) {
  process_start start;
  start.application_name = std::u16string(updater_path);
  // The line starts with a space and holds no program name; the program goes in application_name
  // instead. The manual form below does the reverse.
  if (initial_start) start.command_line += u" -start:init";
  start.command_line += u" -mode:auto";
  append_common(start.command_line, values);
  start.command_line += u" -Pid:" + to_decimal(current_pid);
  return start;
}

process_start manual_relaunch_command(std::u16string_view updater_path, bool initial_start,
                                      const restart_values& values, int download_ok,
                                      std::uint32_t current_pid) {
  process_start start;
  start.command_line = program_on_command_line(updater_path);
  if (initial_start) start.command_line += u" -start:init";
  start.command_line += u" -mode:manual";
  append_common(start.command_line, values);
  // The manual relaunch always carries -download_ok; the auto one never does.
  start.command_line += u" -download_ok:" + to_decimal(download_ok);
  start.command_line += u" -Pid:" + to_decimal(current_pid);
  return start;
}

std::u16string single_instance_mutex_name(std::u16string_view product, std::u16string_view mode) {
  // Each product and mode pair gets its own name: product P in mode auto gives the fixed prefix
  // followed by "P_auto".
  std::u16string name = u"{15B77401-A5DC-425d-8BC7-1D55FA1A42B9}_";
  name += product;
  name += u"_";
  name += mode;
  return name;
}

}  // namespace qv::updater
