/*
 * Keeps a text record of pending install steps in the install folder and replays it later. write
 * formats the steps into a staged file, flushes it and moves it over the journal, so a reader sees
 * either the old journal or the whole new one. complete reads and parses the journal, then renames
 * each staged file onto its target or deletes a target. It flushes the touched folders and only
 * then discards the journal, and a journal that does not parse is discarded without acting on it.
 * complete_for_product chooses which install folders to replay from the program's location and a
 * registry value.
 */
#include "common/install_journal/install_journal.h"

#include "platform/error.h"
#include "platform/file_ops.h"
#include "platform/file_sync.h"
#include "platform/path.h"
#include "platform/registry.h"
#include "platform/text.h"

namespace install_journal {
namespace {

constexpr std::string_view kHeader = "QVInstallJournal 1";

std::u16string journal_path(const std::u16string& install_dir) {
  return platform::path_join_unlimited(install_dir, kJournalName);
}

// n separators give n + 1 pieces, so "a\n" splits into "a" and an empty piece, and empty text
// gives one empty piece. parse depends on this.
std::vector<std::string_view> split(std::string_view text, char sep) {
  std::vector<std::string_view> out;
  std::size_t start = 0;
  for (;;) {
    std::size_t end = text.find(sep, start);
    if (end == std::string_view::npos) {
      out.push_back(text.substr(start));
      return out;
    }
    out.push_back(text.substr(start, end - start));
    start = end + 1;
  }
}

std::optional<std::string> read_small_file(const std::u16string& path) {
  platform::file f = platform::file::open(path, platform::file_access::read, platform::file_share::read,
                                          platform::file_disposition::open_existing);
  if (!f.valid()) return std::nullopt;
  std::string text;
  char buf[4096];
  for (;;) {
    std::int64_t n = f.read(buf, sizeof buf);
    if (n < 0) return std::nullopt;
    if (n == 0) break;
    text.append(buf, static_cast<std::size_t>(n));
    // Reading stops past 16 MiB and returns nullopt, as it does on any read error.
    if (text.size() > (16u << 20)) return std::nullopt;  // no journal is this large
  }
  return text;
}

// The folder the target lies in, after links, still lies inside the install folder.
bool stays_inside(const std::u16string& root_final, const std::u16string& path) {
  std::u16string folder = platform::final_path(platform::path_folder(path));
  if (folder.empty() || root_final.empty()) return false;
  if (folder == root_final) return true;
  std::u16string prefix = root_final;
  // The separator is added so that the root "/app" does not accept "/app2", while "/app/x" still
  // matches the "/app/" prefix.
  if (prefix.back() != u'/' && prefix.back() != u'\\') prefix.push_back(u'/');
  return folder.rfind(prefix, 0) == 0;
}

}  // namespace

// Rejects empty, absolute and drive-letter paths, then walks the components. i runs up to size
// inclusive, so a trailing separator yields an empty last part. "a/b" passes, while "a//b", "a/"
// and "a/../b" fail.
bool is_safe_relative_path(std::u16string_view path) {
  if (path.empty() || platform::path_is_absolute(path)) return false;
  if (path.size() >= 2 && path[1] == u':') return false;
  std::size_t i = 0;
  while (i <= path.size()) {
    std::size_t j = i;
    while (j < path.size() && !platform::is_path_separator(path[j])) ++j;
    std::u16string_view part = path.substr(i, j - i);
    if (part.empty() || part == u"." || part == u"..") return false;
    i = j + 1;
  }
  return true;
}

// A header line, then one line per step, each ending in a newline, which parse requires.
std::string format(const std::vector<step>& steps) {
  std::string text(kHeader);
  text += '\n';
  for (const step& s : steps) {
    if (s.remove) {
      text += "D\t" + platform::utf16_to_utf8(s.target) + "\n";
    } else {
      text += "R\t" + platform::utf16_to_utf8(s.staged) + "\t" + platform::utf16_to_utf8(s.target) + "\n";
    }
  }
  return text;
}

// Any unknown line, wrong field count or unsafe path rejects the whole journal, not just that
// step.
std::optional<std::vector<step>> parse(std::string_view text) {
  std::vector<std::string_view> lines = split(text, '\n');
  if (lines.empty() || lines.front() != kHeader) return std::nullopt;
  // A complete journal ends with a line break: the last piece is empty.
  if (!lines.back().empty()) return std::nullopt;
  lines.pop_back();
  std::vector<step> steps;
  for (std::size_t i = 1; i < lines.size(); ++i) {
    std::vector<std::string_view> fields = split(lines[i], '\t');
    step s;
    if (fields.size() == 2 && fields[0] == "D") {
      s.remove = true;
      s.target = platform::utf8_to_utf16(fields[1]);
    } else if (fields.size() == 3 && fields[0] == "R") {
      s.staged = platform::utf8_to_utf16(fields[1]);
      s.target = platform::utf8_to_utf16(fields[2]);
      if (!is_safe_relative_path(s.staged)) return std::nullopt;
    } else {
      return std::nullopt;
    }
    if (!is_safe_relative_path(s.target)) return std::nullopt;
    steps.push_back(std::move(s));
  }
  return steps;
}

bool write(const std::u16string& install_dir, const std::vector<step>& steps) {
  const std::u16string path = journal_path(install_dir);
  const std::u16string temp = path + kStagedSuffix;
  const std::string text = format(steps);
  {
    platform::file f = platform::file::open(temp, platform::file_access::write, platform::file_share::none,
                                            platform::file_disposition::create_always);
    if (!f.valid()) return false;
    // A short write deletes the staged file and leaves the journal untouched.
    if (f.write(text.data(), text.size()) != static_cast<std::int64_t>(text.size())) {
      f.close();
      platform::delete_file(temp);
      return false;
    }
  }
  if (!platform::flush_file(temp) ||
      !platform::move_file(temp, path, platform::move_flags::replace_existing)) {
    // The error is saved across delete_file and restored, so the caller sees why the flush or move
    // failed.
    std::uint32_t error = platform::get_last_error();
    platform::delete_file(temp);
    platform::set_last_error(error);
    return false;
  }
  // Flushing the folder makes the rename itself durable.
  platform::flush_folder(install_dir);
  return true;
}

bool exists(const std::u16string& install_dir) { return platform::is_file(journal_path(install_dir)); }

bool discard(const std::u16string& install_dir) {
  const std::u16string path = journal_path(install_dir);
  platform::delete_file(path);
  platform::delete_file(path + kStagedSuffix);
  // Success is judged by the journal's absence, so a staged file that could not be deleted does
  // not fail it.
  if (platform::path_exists(path)) return false;
  platform::flush_folder(install_dir);
  return true;
}

completion complete(const std::u16string& install_dir) {
  // No folder or no journal means nothing to finish. A journal that exists but cannot be read
  // counts as failed and is kept.
  if (install_dir.empty() || !exists(install_dir)) return completion::none;
  std::optional<std::string> text = read_small_file(journal_path(install_dir));
  if (!text) return completion::failed;
  std::optional<std::vector<step>> steps = parse(*text);
  if (!steps) {
    // Not something this product wrote: never act on it, and never leave it to be retried.
    return discard(install_dir) ? completion::none : completion::failed;
  }
  const std::u16string root = platform::final_path(install_dir);
  bool ok = true;
  std::vector<std::u16string> folders;
  for (const step& s : *steps) {
    const std::u16string target = platform::path_join_unlimited(install_dir, s.target);
    // Targets whose resolved folder lies outside the install folder are skipped without failing
    // the run.
    if (!stays_inside(root, target)) continue;
    if (s.remove) {
      if (platform::is_file(target) || platform::is_symbolic_link(target)) platform::delete_file(target);
      continue;
    }
    const std::u16string staged = platform::path_join_unlimited(install_dir, s.staged);
    if (!stays_inside(root, staged)) continue;
    if (!platform::is_file(staged)) continue;  // renamed before the stop
    if (platform::move_file(staged, target, platform::move_flags::replace_existing)) {
      folders.push_back(platform::path_folder(target));
      continue;
    }
    std::uint32_t error = platform::get_last_error();
    // A target in use counts as done and its staged copy is deleted. Only other errors fail the
    // run and keep the journal.
    if (error == platform::win_error::sharing_violation || error == platform::win_error::lock_violation) {
      platform::delete_file(staged);  // the file in use stays, as an install leaves it
    } else {
      ok = false;
    }
  }
  // The folders of moved targets are flushed before the journal is discarded, so the record never
  // disappears before the renames are durable.
  for (const auto& f : folders) platform::flush_folder(f);
  if (!ok) return completion::failed;
  return discard(install_dir) ? completion::completed : completion::failed;
}

void complete_for_product(const std::u16string& program_file) {
  const std::u16string program_dir = platform::path_folder(program_file);
  // When the program sits in a folder named Program, compared ignoring ASCII case, the install
  // folder is that folder's parent.
  if (platform::ascii_iequals(platform::path_file_name(program_dir), u"Program")) {
    complete(platform::path_folder(program_dir));
  }
  std::u16string registered;
  // A zero result is taken as success, and an empty value is not replayed.
  if (platform::reg_get_string(platform::reg_hive::current_user, u"Software\\Ravelon Network\\QVBexmere",
                               u"InstallDir", registered) == 0 &&
      !registered.empty()) {
    complete(registered);
  }
}

}  // namespace install_journal
