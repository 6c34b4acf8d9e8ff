/*
 * Builds, finds and appends the user-agent journal's lines. A line reuses qvaccount's journal_line
 * with an "agent <instance>" prefix. The file is the one the prefix setting names, or else one in
 * the state folder. A failed append is reported on standard error.
 */
#include "sdk/useragent/journal.h"

#include <cstdio>

#include "platform/file_stream.h"
#include "platform/prefix.h"
#include "platform/settings.h"
#include "platform/text.h"

namespace qvuseragent {

std::string journal_line(std::uint32_t instance, int slot, std::initializer_list<journal_value> args) {
  return qvaccount::journal_line("agent " + std::to_string(instance), slot, args);
}

std::u16string journal_path() {
  // An empty setting counts as unset and falls back to the state folder.
  if (auto named = platform::prefix_setting("qvuseragent_journal"); named && !named->empty())
    return platform::utf8_to_utf16(*named);
  return platform::utf8_to_utf16(platform::state_folder()) + u"/QVUserAgent.journal";
}

bool append_journal_line(std::string_view line) {
  const std::u16string path = journal_path();
  if (platform::append_line(path, line)) return true;
  std::fprintf(stderr, "QVUserAgent: the journal %s cannot be written\n",
               platform::utf16_to_utf8(path).c_str());
  return false;
}

}  // namespace qvuseragent
