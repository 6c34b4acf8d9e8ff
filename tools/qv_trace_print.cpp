// Prints the events of a trace sink (platform/event_trace.h): the text of each text-line event,
// one per line, in file order. With -v each line starts with the event's local time, process,
// thread, type and level, and events without text show their payload size.
//
//   qv_trace_print [-v] <sink file>
//
// Exit code 0 when the whole file decoded, 1 when it is damaged or unreadable (after printing
// what could be read), 2 for a wrong command line.
#include <cstdio>
#include <string>
#include <string_view>

#include "platform/event_trace.h"
#include "platform/text.h"

int main(int argc, char** argv) {
  bool verbose = false;
  const char* path = nullptr;
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    if (arg == "-v") {
      verbose = true;
    } else if (!path && !arg.empty() && arg[0] != '-') {
      path = argv[i];
    } else {
      path = nullptr;
      break;
    }
  }
  if (!path) {
    std::fprintf(stderr, "usage: qv_trace_print [-v] <sink file>\n");
    return 2;
  }
  const auto contents = platform::read_trace_sink(platform::utf8_to_utf16(path));
  for (const auto& r : contents.records) {
    const auto line = platform::decode_trace_text_line(r.payload);
    if (verbose) {
      if (line) {
        const SYSTEMTIME& t = line->time;
        std::printf("%04u-%02u-%02u %02u:%02u:%02u.%03u ", t.wYear, t.wMonth, t.wDay, t.wHour, t.wMinute,
                    t.wSecond, t.wMilliseconds);
      }
      std::printf("pid %u tid %u type %u level %u: ", r.header.ProcessId, r.header.ThreadId,
                  static_cast<unsigned>(r.header.Class.Type), static_cast<unsigned>(r.header.Class.Level));
      if (!line) std::printf("(%zu bytes without text)\n", r.payload.size());
    }
    if (line) std::printf("%s\n", platform::utf16_to_utf8(line->text).c_str());
  }
  if (!contents.error.empty()) {
    std::fprintf(stderr, "qv_trace_print: %s: %s\n", path, contents.error.c_str());
    return 1;
  }
  return 0;
}
