/*
 * Reads and writes the process's standard streams through their file descriptors, and stands in
 * for a folder dialog with a text prompt. browse_for_folder runs in one of two modes. When an
 * answers file exists in the state folder, each prompt takes one line from that file, removes it,
 * and prints nothing. Otherwise it needs both stdin and stdout to be terminals, prints its
 * prompts, and reads answers through read_std_input_line. Answers are trimmed and must be full
 * paths, or empty to accept the start folder; anything else makes the prompt repeat.
 */
#include "platform/console.h"

#include <unistd.h>

#include <cerrno>

#include "platform/file_ops.h"
#include "platform/file_stream.h"
#include "platform/internal/posix.h"
#include "platform/path.h"
#include "platform/prefix.h"
#include "platform/text.h"

namespace platform {
namespace {

// Any stream other than input and output, error included, maps to the standard error descriptor.
int fd_of(std_stream stream) {
  return stream == std_stream::input    ? STDIN_FILENO
         : stream == std_stream::output ? STDOUT_FILENO
                                        : STDERR_FILENO;
}

// Appends to out rather than replacing it, so callers pass an empty string. A read shorter than
// the 4096-byte block is taken as the end, and the result is false only if the stream reports a
// failure.
bool read_whole_file(const std::string& native, std::string& out) {
  file_stream f;
  if (!f.open(from_native_path(native), "rb")) return false;
  char block[4096];
  for (;;) {
    const std::size_t n = f.read(block, sizeof block);
    out.append(block, n);
    if (n < sizeof block) break;
  }
  return !f.failed();
}

// Takes the first line off the scripted answers; nullopt when none is left.
std::optional<std::string> take_scripted_line(const std::string& file) {
  std::string content;
  if (!read_whole_file(file, content) || content.empty()) return std::nullopt;
  // With no newline, end is npos, so the whole content is the line and nothing remains. For
  // "a\r\nb" the line is "a" (its \r is stripped) and "b" is written back.
  const std::size_t end = content.find('\n');
  std::string line = content.substr(0, end);
  if (!line.empty() && line.back() == '\r') line.pop_back();
  const std::string rest = end == std::string::npos ? std::string() : content.substr(end + 1);
  // The remaining lines are written back before the answer is returned, so each call consumes one
  // line; if that rewrite fails the answer is dropped as well.
  if (!write_file_replacing(from_native_path(file), rest)) return std::nullopt;
  return line;
}

bool is_full_path(std::u16string_view path) {
  // Besides absolute paths, a bare drive of exactly two characters such as "C:" counts as full.
  return path_is_absolute(path) || (path.size() == 2 && path[1] == u':');
}

}  // namespace

bool is_terminal(std_stream stream) { return ::isatty(fd_of(stream)) == 1; }

bool write_std_stream(std_stream stream, std::string_view text) {
  // Standard input cannot be written. The loop resends the rest of the text because write may
  // accept only part of it, and a zero or negative count ends with false.
  if (stream == std_stream::input) return false;
  const int fd = fd_of(stream);
  while (!text.empty()) {
    const ssize_t n = posix::retry_eintr([&] { return ::write(fd, text.data(), text.size()); });
    if (n <= 0) return false;
    text.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

std::optional<std::string> read_std_input_line() {
  std::string line;
  for (;;) {
    char c = 0;
    const ssize_t n = posix::retry_eintr([&] { return ::read(STDIN_FILENO, &c, 1); });
    if (n <= 0) {
      // A read error, or end of input with nothing gathered, gives nullopt; characters gathered
      // before end of input still count as a line.
      if (n < 0 || line.empty()) return std::nullopt;
      break;  // the last line without a line end
    }
    if (c == '\n') break;
    line.push_back(c);
  }
  if (!line.empty() && line.back() == '\r') line.pop_back();
  return line;
}

std::string folder_dialog_answers_file() {
  // Without a prefix root there is no answers file, so the prompt can only be interactive.
  if (!prefix_root()) return {};
  return state_folder() + "/folder_dialog_answers.txt";
}

std::optional<std::u16string> browse_for_folder(std::u16string_view title, std::u16string_view start) {
  const std::string scripted_file = folder_dialog_answers_file();
  const bool scripted = !scripted_file.empty() && path_exists(from_native_path(scripted_file));
  if (!scripted && (!is_terminal(std_stream::input) || !is_terminal(std_stream::output))) return std::nullopt;
  auto say = [&](const std::string& text) {
    if (!scripted) write_std_stream(std_stream::output, text);
  };
  const std::string default_folder = utf16_to_utf8(start);
  if (!title.empty()) say(utf16_to_utf8(title) + "\n");
  for (;;) {
    say(default_folder.empty() ? "Folder: " : "Folder [" + default_folder + "] (Enter to accept): ");
    std::optional<std::string> line = scripted ? take_scripted_line(scripted_file) : read_std_input_line();
    // The literal line <cancel> cancels only in scripted mode; interactively, only end of input or
    // a read error cancels.
    if (!line || (scripted && *line == "<cancel>")) {
      say("\n");
      return std::nullopt;
    }
    std::string answer = *line;
    const std::size_t first = answer.find_first_not_of(" \t");
    // Strips spaces and tabs at both ends: "  C:\x " has first 2 and last 5, giving substr(2, 4) =
    // "C:\x"; all-blank input becomes empty.
    answer = first == std::string::npos ? std::string()
                                        : answer.substr(first, answer.find_last_not_of(" \t") - first + 1);
    // An empty answer accepts the start folder. With no start folder the prompt repeats, and in
    // scripted mode the next line of the file is taken.
    if (answer.empty()) {
      if (!default_folder.empty()) return utf8_to_utf16(default_folder);
      continue;
    }
    const std::u16string chosen = utf8_to_utf16(answer);
    if (is_full_path(chosen)) return chosen;
    say("Please give a full folder path, such as C:\\Games.\n");
  }
}

}  // namespace platform
