#include "account/module_log.h"

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>

#include "platform/error.h"
#include "platform/text.h"
#include "platform/thread.h"

namespace qv::account {
namespace {

struct log_state {
  // Serialises every writer and the controller's requests.
  platform::critical_section lock;
  TRACEHANDLE logger = 0;
  std::uint8_t level = 0;
  bool on = false;

  // Registration, apart from `lock`: unregistering waits for a running control callback, which
  // takes `lock`.
  std::mutex registration_lock;
  TRACEHANDLE registration = 0;
  bool registered = false;
};

// Never destroyed: a line logged from another static object's destructor at exit stays safe.
log_state& state() {
  static log_state* const s = new log_state;
  return *s;
}

ULONG control_callback(WMIDPREQUESTCODE request, void*, ULONG*, void* buffer) {
  log_state& s = state();
  std::lock_guard lock(s.lock);
  switch (request) {
    case WMI_ENABLE_EVENTS: {
      const TRACEHANDLE logger = GetTraceLoggerHandle(buffer);
      if (logger == INVALID_TRACEHANDLE) return platform::win_error::invalid_handle;
      const std::uint8_t level = GetTraceEnableLevel(logger);
      s.logger = logger;
      s.level = level == 0 ? kLogDefaultEnableLevel : level;
      s.on = true;
      return 0;
    }
    case WMI_DISABLE_EVENTS:
      s.on = false;
      s.logger = 0;
      s.level = 0;
      return 0;
    default:
      return platform::win_error::invalid_parameter;
  }
}

// vsnprintf into a string of the size it asks for: no length limit of its own.
std::string format_message(const char* format, va_list args) {
  if (!format) return {};
  va_list measure;
  va_copy(measure, args);
  const int length = std::vsnprintf(nullptr, 0, format, measure);
  va_end(measure);
  if (length < 0) return format;  // a conversion it cannot do: the format says what was meant
  std::string message(static_cast<std::size_t>(length) + 1, '\0');
  std::vsnprintf(message.data(), message.size(), format, args);
  message.resize(static_cast<std::size_t>(length));
  // "%s" of the line stops at the message's first NUL (a "%c" of 0).
  message.resize(std::strlen(message.c_str()));
  return message;
}

std::string frame(const char* function, const char* file, unsigned line) {
  return "[" + std::string(function) + " - " + file + " - " + std::to_string(line) + "] ";
}

// The UTF-16 text of the line, or of the overflow line when the line is too big for one event;
// false when even the overflow line is (only absurd function or file names get there).
bool line_text(const char* function, const char* file, unsigned line, const std::string& message,
               std::u16string* text) {
  const std::size_t narrow_total =
      std::strlen(function) + std::strlen(file) + message.size() + kLogFrameAllowance;
  if (narrow_total < kLogNarrowLimit) {
    *text = platform::utf8_to_utf16(frame(function, file, line) + message);
    if ((text->size() + 1) * sizeof(char16_t) <= kLogMaxTextBytes) return true;
    // Multi-byte text can pass the narrow limit yet not fit the event's 16-bit length.
  }
  *text = platform::utf8_to_utf16(frame(function, file, line) +
                                  "etw logger buffer is bigger than 60k so it is over flow");
  return (text->size() + 1) * sizeof(char16_t) <= kLogMaxTextBytes;
}

void write_event(log_state& s, std::uint8_t level, const std::u16string& text) {
  GUID control = kTraceControlGuid;
  SYSTEMTIME now{};
  GetLocalTime(&now);
  const std::uint16_t text_bytes = static_cast<std::uint16_t>((text.size() + 1) * sizeof(char16_t));

  struct {
    EVENT_TRACE_HEADER header;
    MOF_FIELD fields[4];
  } event{};
  static_assert(sizeof(event) == sizeof(EVENT_TRACE_HEADER) + 4 * sizeof(MOF_FIELD));
  event.header.Size = sizeof(event);
  event.header.Flags = WNODE_FLAG_TRACED_GUID | WNODE_FLAG_USE_MOF_PTR;
  event.header.Class.Type = kLogEventType;
  event.header.Class.Level = level;
  event.header.Guid = kTraceClassGuid;
  const auto field = [](const void* data, std::size_t length) {
    return MOF_FIELD{reinterpret_cast<std::uintptr_t>(data), static_cast<ULONG>(length), 0};
  };
  event.fields[0] = field(&control, sizeof(control));
  event.fields[1] = field(&now, sizeof(now));
  event.fields[2] = field(&text_bytes, sizeof(text_bytes));
  event.fields[3] = field(text.c_str(), text_bytes);

  const ULONG rc = TraceEvent(s.logger, &event.header);
  if (rc != 0) {
    std::printf("TraceEvent() event failed, %d\n", static_cast<int>(rc));
    std::fflush(stdout);
    // The session is gone: nothing more can be written until the next enable.
    if (rc == platform::win_error::invalid_handle) s.on = false;
  }
}

}  // namespace

ULONG log_register() {
  log_state& s = state();
  std::lock_guard lock(s.registration_lock);
  if (s.registered) return 0;
  GUID trace_class = kTraceClassGuid;
  TRACE_GUID_REGISTRATION classes[1] = {{&trace_class, nullptr}};
  TRACEHANDLE handle = 0;
  const ULONG rc = RegisterTraceGuidsW(&control_callback, nullptr, &kTraceControlGuid, 1, classes, nullptr,
                                       nullptr, &handle);
  if (rc != 0) return rc;
  s.registration = handle;
  s.registered = true;
  return 0;
}

void log_unregister() {
  log_state& s = state();
  {
    std::lock_guard lock(s.registration_lock);
    if (!s.registered) return;
    UnregisterTraceGuids(s.registration);
    s.registered = false;
    s.registration = 0;
  }
  std::lock_guard lock(s.lock);
  s.on = false;
  s.logger = 0;
  s.level = 0;
}

bool log_enabled(std::uint8_t level) {
  log_state& s = state();
  std::lock_guard lock(s.lock);
  return s.on && level <= s.level;
}

void log_vwrite(std::uint8_t level, const char* function, const char* file, unsigned line, const char* format,
                va_list args) {
  log_state& s = state();
  std::lock_guard lock(s.lock);
  if (!s.on || level > s.level) return;
  std::u16string text;
  if (!line_text(function ? function : "", file ? file : "", line, format_message(format, args), &text))
    return;
  write_event(s, level, text);
}

void log_write(std::uint8_t level, const char* function, const char* file, unsigned line, const char* format,
               ...) {
  va_list args;
  va_start(args, format);
  log_vwrite(level, function, file, line, format, args);
  va_end(args);
}

}  // namespace qv::account
