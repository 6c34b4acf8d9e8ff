// The account module's diagnostic log: lines written as event-trace events of the module's own
// provider, for a trace controller to collect (tools/qv_trace_print shows them).
//
// Call sites write through QVA_LOG(format, ...), which adds the function, the source file's name
// and the line, at the one level every call site of the module uses (4). A line is written only
// while a controller has the provider enabled at that level or above; an enable at level 0
// counts as 3, so it writes nothing.
//
// Text of a line: "[function - file - line] message". A line too big for one event (the narrow
// total reaching 61440 bytes, or UTF-16 text that would not fit the event's 16-bit length) is
// replaced by "[function - file - line] etw logger buffer is bigger than 60k so it is over flow"
// (dropped when even that would not fit: only absurdly long function or file names get there).
// Event: WNODE_FLAG_TRACED_GUID, type 21, the line's level, the trace class GUID; payload: the
// control GUID, the local time (SYSTEMTIME), the text's byte length with its terminator (16-bit),
// the UTF-16 text with its terminator (platform::decode_trace_text_line reads it).
//
// Threads: everything here may be called from any thread; one critical section serialises the
// writers and the controller's requests.
#pragma once

#include <cstdarg>
#include <cstddef>
#include <cstdint>

#include "platform/event_trace.h"

namespace qv::account {

// {1796E7D4-7280-4B12-8295-2209A285BEC4}
constexpr GUID kTraceControlGuid = {
    0x1796E7D4, 0x7280, 0x4B12, {0x82, 0x95, 0x22, 0x09, 0xA2, 0x85, 0xBE, 0xC4}};
// {6E5E5CBC-8ACF-4FA6-98E4-0C63A075323B}
constexpr GUID kTraceClassGuid = {
    0x6E5E5CBC, 0x8ACF, 0x4FA6, {0x98, 0xE4, 0x0C, 0x63, 0xA0, 0x75, 0x32, 0x3B}};

inline constexpr std::uint8_t kLogEventType = 21;
// The level of every call site of the module.
inline constexpr std::uint8_t kLogLevel = TRACE_LEVEL_INFORMATION;
// An enable request at level 0 stands for this level.
inline constexpr std::uint8_t kLogDefaultEnableLevel = TRACE_LEVEL_WARNING;
// function + file + message lengths + kLogFrameAllowance reaching this gives the overflow line.
inline constexpr std::size_t kLogNarrowLimit = 61440;
inline constexpr std::size_t kLogFrameAllowance = 21;
// The largest UTF-16 text (bytes, terminator included) one event carries: the event (48-byte
// header, 34 bytes before the text) must stay within 65535 bytes.
inline constexpr std::size_t kLogMaxTextBytes = 65535 - sizeof(EVENT_TRACE_HEADER) - 16 - 16 - 2;

// Registers the provider (at module load). 0, or RegisterTraceGuidsW's error; 0 without a second
// registration when already registered.
ULONG log_register();
// Unregisters it (module unload, tests); logging is off afterwards until the next registration.
void log_unregister();

// True when a line of `level` would be written now.
bool log_enabled(std::uint8_t level);

// Writes one line (see the top of this file). `file` is the source file's name as call sites
// pass it; the message is the printf-style format with its arguments, formatted whole.
void log_write(std::uint8_t level, const char* function, const char* file, unsigned line, const char* format,
               ...) __attribute__((format(printf, 5, 6)));
void log_vwrite(std::uint8_t level, const char* function, const char* file, unsigned line, const char* format,
                va_list args) __attribute__((format(printf, 5, 0)));

// The file's name without its folders ("lua_qvuser.cpp" of "/src/account/lua_qvuser.cpp").
constexpr const char* log_file_word(const char* path) {
  const char* word = path;
  for (const char* p = path; *p; ++p) {
    if (*p == '/' || *p == '\\') word = p + 1;
  }
  return word;
}

}  // namespace qv::account

// The call site's log line: function, file and line are filled in.
#define QVA_LOG(...)                                                                                   \
  ::qv::account::log_write(::qv::account::kLogLevel, __func__, ::qv::account::log_file_word(__FILE__), \
                           __LINE__, __VA_ARGS__)
