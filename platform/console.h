// The process's standard streams, and the folder question that stands in for the system's
// folder browser on a machine without a display.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace platform {

enum class std_stream { input, output, error };

// True when the stream is connected to a terminal.
bool is_terminal(std_stream stream);

// Writes the text as it stands to the stream (not to standard input); false on failure.
bool write_std_stream(std_stream stream, std::string_view text);

// One line from standard input without its line end (a trailing "\r" dropped as well);
// nullopt at the end of input or on a read error. Reads byte by byte, so nothing after the
// line is taken from the stream.
std::optional<std::string> read_std_input_line();

// The folder browser (SHBrowseForFolder) without a display: a question on the terminal. `start`
// is the folder it offers (an existing one, or empty for none). The answer is the chosen folder,
// nullopt when cancelled. It shows `title` and asks for a folder with `start` as the default:
// an empty answer takes the default (asks again when there is none), only a full path (drive or
// root) is taken, anything else asks again, and the end of input cancels. Without a terminal on
// standard input and output it answers "cancelled" at once.
// Scripted answers (tests): when the prefix's state folder (<prefix>/system) holds the file
// folder_dialog_answers.txt, its lines are taken off the file one per question instead, as if
// typed; the line "<cancel>" or no line left cancels.
std::optional<std::u16string> browse_for_folder(std::u16string_view title, std::u16string_view start);

// The file of scripted folder-browser answers of the current prefix; empty without a prefix.
std::string folder_dialog_answers_file();

}  // namespace platform
