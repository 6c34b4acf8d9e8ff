// Event tracing on Linux: providers, sessions writing sink files, and the in-process controller.
#include "platform/event_trace.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <ctime>
#include <map>
#include <memory>
#include <mutex>

#include "platform/error.h"
#include "platform/internal/posix.h"
#include "platform/path.h"
#include "platform/text.h"
#include "platform/thread.h"

namespace {

using platform::posix::retry_eintr;
using platform::posix::unique_fd;

// Returned by TraceEvent when the caller did not set WNODE_FLAG_TRACED_GUID.
constexpr ULONG error_invalid_flags = 1004;
constexpr ULONG error_instance_not_found = 4201;  // ERROR_WMI_INSTANCE_NOT_FOUND
// The smallest event->Size TraceEvent accepts; the bytes past this length are the payload or its
// MOF_FIELD descriptors.
constexpr std::size_t header_size = sizeof(EVENT_TRACE_HEADER);
// The first eight bytes of every sink; open_sink refuses to append to a file that does not start
// with them.
constexpr std::string_view sink_magic = "QVTRACE1";

// Orders GUIDs by their raw bytes so they can key a std::map. The order is arbitrary but
// consistent, and equal GUIDs compare equal.
struct guid_less {
  bool operator()(const GUID& a, const GUID& b) const { return std::memcmp(&a, &b, sizeof(GUID)) < 0; }
};

// Real time in 100-nanosecond units after adding a fixed offset to the seconds. For example,
// tv_sec 0 and tv_nsec 250 give 11644473600 * 10000000 + 2.
std::int64_t filetime_now() {
  timespec ts{};
  ::clock_gettime(CLOCK_REALTIME, &ts);
  return (static_cast<std::int64_t>(ts.tv_sec) + 11644473600LL) * 10000000LL + ts.tv_nsec / 100;
}

// These writers always append least significant byte first, whatever the host order; put32(out,
// 0x01020304) appends 04 03 02 01.
void put16(std::string& out, std::uint16_t v) {
  out.push_back(static_cast<char>(v & 0xFF));
  out.push_back(static_cast<char>(v >> 8));
}
void put32(std::string& out, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
}
void put64(std::string& out, std::uint64_t v) {
  for (int i = 0; i < 8; ++i) out.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
}

// The file a session appends to. Shared by every logger writing to the same path.
struct sink {
  // Serializes writers within this process; the flock in write orders them against other processes
  // using the same file.
  std::mutex mutex;
  unique_fd fd;
  std::string native_path;

  // One record, whole, under the file lock (other processes may append to the same file).
  ULONG write(const std::string& record) {
    std::lock_guard lock(mutex);
    if (retry_eintr([&] { return ::flock(fd.get(), LOCK_EX); }) != 0)
      return platform::win_error_from_errno(errno);
    struct stat before {};
    // The size before the write is what a failed write is truncated back to; if fstat fails,
    // nothing is truncated.
    const bool sized = ::fstat(fd.get(), &before) == 0;
    const bool ok = platform::posix::write_all(fd.get(), record);
    // errno is saved at once because ftruncate and flock below may overwrite it before it is
    // mapped.
    const int err = errno;
    // A record cut short (disk full) is taken back, so readers never meet half an event.
    if (!ok && sized) (void)retry_eintr([&] { return ::ftruncate(fd.get(), before.st_size); });
    ::flock(fd.get(), LOCK_UN);
    return ok ? 0 : platform::win_error_from_errno(err);
  }
};

// Opens (creating it whole, with its header, when missing) the sink at a native path.
ULONG open_sink(const std::string& native, std::shared_ptr<sink>& out) {
  // The header is the magic followed by two little-endian 32-bit words, 1 and 0, making 16 bytes.
  std::string header(sink_magic);
  put32(header, 1);
  put32(header, 0);
  // no_replace keeps an existing file untouched, so an EEXIST result just means the sink is
  // already there and is accepted.
  platform::posix::replace_options create_only;
  create_only.no_replace = true;
  create_only.sync = false;
  const int created = platform::posix::write_file_replacing(native, header, create_only);
  if (created == ENOENT) return platform::posix::missing_path_error(native);
  if (created != 0 && created != EEXIST) return platform::win_error_from_errno(created);
  // O_APPEND makes every write land at the current end, even after other processes have appended.
  unique_fd fd(retry_eintr([&] { return ::open(native.c_str(), O_RDWR | O_APPEND | O_CLOEXEC); }));
  if (!fd)
    return errno == ENOENT ? platform::posix::missing_path_error(native)
                           : platform::win_error_from_errno(errno);
  // Never append events to a file that is not a sink.
  char magic[8] = {};
  // pread at offset 0 does not disturb appending. A short read or a wrong magic returns
  // invalid_data, and unique_fd closes the descriptor on the way out.
  if (retry_eintr([&] { return ::pread(fd.get(), magic, sizeof magic, 0); }) !=
          static_cast<ssize_t>(sizeof magic) ||
      std::string_view(magic, sizeof magic) != sink_magic)
    return platform::win_error::invalid_data;
  auto made = std::make_shared<sink>();
  made->fd = std::move(fd);
  made->native_path = native;
  out = std::move(made);
  return 0;
}

// One per enabled control GUID. It holds the sink that TraceEvent writes to, plus the level and
// flags returned by GetTraceEnableLevel and GetTraceEnableFlags.
struct logger {
  std::shared_ptr<sink> out;
  std::uint8_t level = 0;
  ULONG flags = 0;
};

struct provider {
  TRACEHANDLE registration = 0;
  WMIDPREQUEST callback = nullptr;
  void* context = nullptr;
  GUID control{};
  // Held while the callback runs: requests to one provider never overlap, and unregistration
  // waits for a running one. Recursive, so the callback may unregister itself.
  std::recursive_mutex requests;
  bool registered = true;  // guarded by the state's mutex
};

// Ties a control GUID to its logger handle and to the native path of its sink, so enabling again
// can check whether the path is the same.
struct enablement {
  TRACEHANDLE logger = 0;
  std::string sink_path;  // native
};

struct state {
  std::mutex mutex;
  // Both kinds of handle come from this one counter, so a registration handle never equals a
  // logger handle, and 0 is never issued; 0 is therefore free to mean "no logger".
  TRACEHANDLE next_handle = 0x10000;  // registrations and loggers share the numbering
  std::map<TRACEHANDLE, std::shared_ptr<provider>> providers;
  std::map<TRACEHANDLE, logger> loggers;
  std::map<GUID, enablement, guid_less> enabled;
  // Weak pointers let a sink close once its last logger is gone, while loggers writing to the same
  // path share one sink and its mutex.
  std::map<std::string, std::weak_ptr<sink>> sinks;
};

// Never destroyed: providers may still log while the process exits.
state& g() {
  static auto* s = new state;
  return *s;
}

// Several registrations may share a control GUID, so every match is collected. The shared pointers
// let the caller run callbacks after releasing the state's mutex.
std::vector<std::shared_ptr<provider>> providers_of(state& s, const GUID& control) {
  std::vector<std::shared_ptr<provider>> found;
  for (const auto& [handle, p] : s.providers)
    if (p->control == control) found.push_back(p);
  return found;
}

// Under the state's mutex: enables `control` into the sink at `native`. 0 and the logger
// handle, or an error.
ULONG enable_locked(state& s, const GUID& control, std::uint8_t level, ULONG flags, const std::string& native,
                    TRACEHANDLE& handle) {
  // Enabling an already enabled GUID with the same path only updates level and flags and keeps its
  // handle. The same GUID with a different path fails with already_exists and changes nothing.
  if (auto it = s.enabled.find(control); it != s.enabled.end()) {
    if (it->second.sink_path != native) return platform::win_error::already_exists;
    logger& l = s.loggers[it->second.logger];
    l.level = level;
    l.flags = flags;
    handle = it->second.logger;
    return 0;
  }
  std::shared_ptr<sink> out;
  // An expired entry locks to null and the sink is opened afresh. If opening fails, the state is
  // left as it was and no handle is used up.
  if (auto it = s.sinks.find(native); it != s.sinks.end()) out = it->second.lock();
  if (!out) {
    if (const ULONG err = open_sink(native, out); err != 0) return err;
    s.sinks[native] = out;
  }
  handle = s.next_handle++;
  s.loggers[handle] = logger{std::move(out), level, flags};
  s.enabled[control] = enablement{handle, native};
  return 0;
}

// Under the state's mutex: forgets the enablement and its logger; the sink closes with its last
// logger (and any write still in flight).
void end_session_locked(state& s, std::map<GUID, enablement, guid_less>::iterator it) {
  // Erasing the logger releases its reference to the sink; a TraceEvent still holding its own copy
  // finishes writing before the sink closes.
  s.loggers.erase(it->second.logger);
  const std::string path = it->second.sink_path;
  s.enabled.erase(it);
  if (auto si = s.sinks.find(path); si != s.sinks.end() && si->second.expired()) s.sinks.erase(si);
}

ULONG send_request(const std::shared_ptr<provider>& p, WMIDPREQUESTCODE request, TRACEHANDLE logger_handle) {
  // The provider's lock is taken before the state's mutex and the state's mutex is released before
  // the callback runs. The callback may therefore call the trace functions here that lock the
  // state.
  std::lock_guard serial(p->requests);
  {
    std::lock_guard lock(g().mutex);
    // A provider unregistered while this call waited for its lock gets instance-not-found, and its
    // callback is not called.
    if (!p->registered) return error_instance_not_found;
  }
  WNODE_HEADER node{};
  node.BufferSize = sizeof node;
  // The logger handle rides in HistoricalContext, where GetTraceLoggerHandle reads it back when
  // the callback passes this header to it.
  node.HistoricalContext = logger_handle;
  node.TimeStamp = filetime_now();
  node.Guid = p->control;
  node.Flags = WNODE_FLAG_TRACED_GUID;
  ULONG size = sizeof node;
  return p->callback(request, p->context, &size, &node);
}

// The QV_TRACE entry for `control`, if any: its level and native sink path.
bool environment_enables(const GUID& control, std::uint8_t& level, std::string& native) {
  // QV_TRACE holds entries separated by ';', each "guid,level,path". Only the first two commas
  // split an entry, so a path may contain commas. Entries with fewer than two commas, a different
  // GUID, a level that is not 1 to 3 digits or above 255, or an empty path are skipped, and the
  // first matching entry wins.
  const char* value = std::getenv("QV_TRACE");
  if (!value) return false;
  std::string_view rest(value);
  while (!rest.empty()) {
    const std::size_t end = rest.find(';');
    std::string_view entry = rest.substr(0, end);
    rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
    const std::size_t c1 = entry.find(',');
    const std::size_t c2 = c1 == std::string_view::npos ? c1 : entry.find(',', c1 + 1);
    if (c2 == std::string_view::npos) continue;
    const auto guid = platform::guid_from_string(platform::utf8_to_utf16(entry.substr(0, c1)));
    const std::string_view level_text = entry.substr(c1 + 1, c2 - c1 - 1);
    const std::string_view path = entry.substr(c2 + 1);
    if (!guid || *guid != control || level_text.empty() || level_text.size() > 3 || path.empty()) continue;
    unsigned n = 0;
    bool digits = true;
    for (char ch : level_text) {
      if (ch < '0' || ch > '9') digits = false;
      // At most three digits reach here, so n stays below 1000 and cannot overflow before the 255
      // check.
      n = n * 10 + static_cast<unsigned>(ch - '0');
    }
    if (!digits || n > 255) continue;
    level = static_cast<std::uint8_t>(n);
    native = platform::to_native_path(path);
    return true;
  }
  return false;
}

}  // namespace

ULONG RegisterTraceGuidsW(WMIDPREQUEST callback, void* context, const GUID* control_guid, ULONG guid_count,
                          TRACE_GUID_REGISTRATION* trace_guids, const char16_t*, const char16_t*,
                          TRACEHANDLE* registration_handle) {
  // Rejects a missing callback, control GUID, or output handle, and any trace GUID array that is
  // missing or holds a null Guid, before anything is registered.
  if (!callback || !control_guid || !registration_handle || (guid_count > 0 && !trace_guids))
    return platform::win_error::invalid_parameter;
  for (ULONG i = 0; i < guid_count; ++i)
    if (!trace_guids[i].Guid) return platform::win_error::invalid_parameter;
  auto p = std::make_shared<provider>();
  p->callback = callback;
  p->context = context;
  p->control = *control_guid;
  TRACEHANDLE enabled_logger = 0;
  {
    state& s = g();
    std::lock_guard lock(s.mutex);
    p->registration = s.next_handle++;
    s.providers[p->registration] = p;
    // An enablement that already exists wins over QV_TRACE. Otherwise a matching environment entry
    // enables the GUID with flags 0, and a failure there still leaves the provider registered.
    if (auto it = s.enabled.find(p->control); it != s.enabled.end()) {
      enabled_logger = it->second.logger;
    } else {
      std::uint8_t level = 0;
      std::string native;
      TRACEHANDLE handle = 0;
      if (environment_enables(p->control, level, native) &&
          enable_locked(s, p->control, level, 0, native, handle) == 0)
        enabled_logger = handle;
    }
  }
  *registration_handle = p->registration;
  for (ULONG i = 0; i < guid_count; ++i)
    trace_guids[i].RegHandle = reinterpret_cast<void*>(static_cast<std::uintptr_t>(p->registration));
  // The enable request is sent only after the state's mutex is released, and the callback's answer
  // is ignored.
  if (enabled_logger) send_request(p, WMI_ENABLE_EVENTS, enabled_logger);
  return 0;
}

// Clearing registered under the state's mutex stops later requests. Taking the provider's lock
// afterwards makes this call wait for a request already running. The GUID's enablement and logger
// stay in place.
ULONG UnregisterTraceGuids(TRACEHANDLE registration_handle) {
  std::shared_ptr<provider> p;
  {
    state& s = g();
    std::lock_guard lock(s.mutex);
    auto it = s.providers.find(registration_handle);
    if (it == s.providers.end()) return platform::win_error::invalid_handle;
    p = it->second;
    p->registered = false;
    s.providers.erase(it);
  }
  std::lock_guard wait_for_running_request(p->requests);
  return 0;
}

TRACEHANDLE GetTraceLoggerHandle(void* buffer) {
  const auto* node = static_cast<const WNODE_HEADER*>(buffer);
  // A null buffer or a header carrying 0 gives INVALID_TRACEHANDLE; since 0 is never issued as a
  // logger handle, it marks a header with no logger.
  if (!node || node->HistoricalContext == 0) {
    platform::set_last_error(platform::win_error::invalid_handle);
    return INVALID_TRACEHANDLE;
  }
  return node->HistoricalContext;
}

std::uint8_t GetTraceEnableLevel(TRACEHANDLE logger_handle) {
  state& s = g();
  std::lock_guard lock(s.mutex);
  auto it = s.loggers.find(logger_handle);
  // An unknown handle returns 0 and sets invalid_handle, so only the last error tells it apart
  // from a real level of 0. GetTraceEnableFlags behaves the same way.
  if (it == s.loggers.end()) {
    platform::set_last_error(platform::win_error::invalid_handle);
    return 0;
  }
  return it->second.level;
}

ULONG GetTraceEnableFlags(TRACEHANDLE logger_handle) {
  state& s = g();
  std::lock_guard lock(s.mutex);
  auto it = s.loggers.find(logger_handle);
  if (it == s.loggers.end()) {
    platform::set_last_error(platform::win_error::invalid_handle);
    return 0;
  }
  return it->second.flags;
}

ULONG TraceEvent(TRACEHANDLE logger_handle, EVENT_TRACE_HEADER* event) {
  if (!event || event->Size < header_size) return platform::win_error::invalid_parameter;
  if (!(event->Flags & WNODE_FLAG_TRACED_GUID)) return error_invalid_flags;
  std::shared_ptr<sink> out;
  {
    state& s = g();
    std::lock_guard lock(s.mutex);
    auto it = s.loggers.find(logger_handle);
    if (it == s.loggers.end()) return platform::win_error::invalid_handle;
    // Only the sink is copied under the mutex, and the write happens after releasing it. A session
    // ended meanwhile still completes this record.
    out = it->second.out;
  }
  GUID guid = event->Guid;
  if (event->Flags & WNODE_FLAG_USE_GUID_PTR) {
    if (!event->GuidPtr) return platform::win_error::invalid_parameter;
    std::memcpy(&guid, reinterpret_cast<const void*>(static_cast<std::uintptr_t>(event->GuidPtr)),
                sizeof guid);
  }
  // extra is the number of bytes after the header: either raw payload, or, with USE_MOF_PTR, an
  // array of MOF_FIELD descriptors.
  const std::size_t extra = event->Size - header_size;
  const auto* after = reinterpret_cast<const char*>(event) + header_size;
  std::string payload;
  if (event->Flags & WNODE_FLAG_USE_MOF_PTR) {
    // The first pass validates every descriptor and totals their lengths, and the second copies
    // the data. Nothing is copied unless every field passes.
    if (extra % sizeof(MOF_FIELD) != 0 || extra / sizeof(MOF_FIELD) > MAX_MOF_FIELDS)
      return platform::win_error::invalid_parameter;
    std::size_t total = 0;
    for (std::size_t i = 0; i < extra / sizeof(MOF_FIELD); ++i) {
      MOF_FIELD field;
      std::memcpy(&field, after + i * sizeof field, sizeof field);
      if (field.Length && !field.DataPtr) return platform::win_error::invalid_parameter;
      total += field.Length;
      // The record's size field is 16 bits, so header plus data may not exceed 0xFFFF. Two fields
      // of 10 and 20 bytes, for instance, give a size of header_size + 30.
      if (header_size + total > 0xFFFF) return platform::win_error::more_data;
    }
    payload.reserve(total);
    for (std::size_t i = 0; i < extra / sizeof(MOF_FIELD); ++i) {
      MOF_FIELD field;
      std::memcpy(&field, after + i * sizeof field, sizeof field);
      if (field.Length)
        payload.append(reinterpret_cast<const char*>(static_cast<std::uintptr_t>(field.DataPtr)),
                       field.Length);
    }
  } else {
    payload.assign(after, extra);
  }

  std::string record;
  record.reserve(header_size + payload.size());
  // The record mirrors the header with fixed widths: size, field types, class type, level,
  // version, thread, process, timestamp, GUID, client context, flags, then the payload.
  put16(record, static_cast<std::uint16_t>(header_size + payload.size()));
  put16(record, event->FieldTypeFlags);
  record.push_back(static_cast<char>(event->Class.Type));
  record.push_back(static_cast<char>(event->Class.Level));
  put16(record, event->Class.Version);
  put32(record, platform::current_thread_id());
  put32(record, platform::current_process_id());
  // The caller's timestamp is kept only when it asks with WNODE_FLAG_USE_TIMESTAMP; otherwise the
  // current time is taken.
  put64(record, static_cast<std::uint64_t>((event->Flags & WNODE_FLAG_USE_TIMESTAMP) ? event->TimeStamp
                                                                                     : filetime_now()));
  put32(record, guid.Data1);
  put16(record, guid.Data2);
  put16(record, guid.Data3);
  record.append(reinterpret_cast<const char*>(guid.Data4), 8);
  put32(record, event->ClientContext);
  // The pointer flags are cleared because the record carries copied bytes, not the caller's
  // pointers.
  put32(record, event->Flags & ~(WNODE_FLAG_USE_MOF_PTR | WNODE_FLAG_USE_GUID_PTR));
  record += payload;
  return out->write(record);
}

void GetLocalTime(SYSTEMTIME* out) {
  if (!out) return;
  timespec ts{};
  ::clock_gettime(CLOCK_REALTIME, &ts);
  std::tm local{};
  const time_t seconds = ts.tv_sec;
  ::localtime_r(&seconds, &local);
  // tm counts years from 1900 and months from 0, so 2024 and March arrive as 124 and 2.
  out->wYear = static_cast<std::uint16_t>(local.tm_year + 1900);
  out->wMonth = static_cast<std::uint16_t>(local.tm_mon + 1);
  out->wDayOfWeek = static_cast<std::uint16_t>(local.tm_wday);
  out->wDay = static_cast<std::uint16_t>(local.tm_mday);
  out->wHour = static_cast<std::uint16_t>(local.tm_hour);
  out->wMinute = static_cast<std::uint16_t>(local.tm_min);
  out->wSecond = static_cast<std::uint16_t>(local.tm_sec > 59 ? 59 : local.tm_sec);  // no leap second
  out->wMilliseconds = static_cast<std::uint16_t>(ts.tv_nsec / 1000000);
}

namespace platform {

ULONG trace_enable(const GUID& control_guid, std::uint8_t level, std::u16string_view sink_path, ULONG flags) {
  // An empty path is refused. Otherwise the GUID is enabled under the mutex, and every provider
  // registered for it is then told without the mutex held; their answers do not change the result.
  if (sink_path.empty()) return win_error::invalid_parameter;
  const std::string native = to_native_path(sink_path);
  TRACEHANDLE handle = 0;
  std::vector<std::shared_ptr<provider>> targets;
  {
    state& s = g();
    std::lock_guard lock(s.mutex);
    if (const ULONG err = enable_locked(s, control_guid, level, flags, native, handle); err != 0) return err;
    targets = providers_of(s, control_guid);
  }
  for (const auto& p : targets) send_request(p, WMI_ENABLE_EVENTS, handle);
  return 0;
}

ULONG trace_disable(const GUID& control_guid) {
  TRACEHANDLE handle = 0;
  std::vector<std::shared_ptr<provider>> targets;
  {
    state& s = g();
    std::lock_guard lock(s.mutex);
    auto it = s.enabled.find(control_guid);
    if (it == s.enabled.end()) return error_instance_not_found;
    handle = it->second.logger;
    targets = providers_of(s, control_guid);
  }
  for (const auto& p : targets) send_request(p, WMI_DISABLE_EVENTS, handle);
  state& s = g();
  std::lock_guard lock(s.mutex);
  // Gone unless a request above re-enabled it with another session meanwhile.
  if (auto it = s.enabled.find(control_guid); it != s.enabled.end() && it->second.logger == handle)
    end_session_locked(s, it);
  return 0;
}

// Ends the session like trace_disable does, but sends no disable request, so providers are not
// told.
ULONG trace_drop_session(const GUID& control_guid) {
  state& s = g();
  std::lock_guard lock(s.mutex);
  auto it = s.enabled.find(control_guid);
  if (it == s.enabled.end()) return error_instance_not_found;
  end_session_locked(s, it);
  return 0;
}

ULONG trace_control(const GUID& control_guid, WMIDPREQUESTCODE request) {
  std::vector<std::shared_ptr<provider>> targets;
  TRACEHANDLE handle = 0;
  {
    state& s = g();
    std::lock_guard lock(s.mutex);
    targets = providers_of(s, control_guid);
    if (auto it = s.enabled.find(control_guid); it != s.enabled.end()) handle = it->second.logger;
  }
  // Returns the answer of the last provider asked, or instance-not-found when none is registered.
  // When the GUID is not enabled, the request carries logger handle 0.
  ULONG answer = error_instance_not_found;
  for (const auto& p : targets) answer = send_request(p, request, handle);
  return answer;
}

// Builds one entry in the "guid,level,path" form that environment_enables parses; joining several
// entries with ';' is left to the caller.
std::string trace_environment_entry(const GUID& control_guid, std::uint8_t level,
                                    std::u16string_view sink_path) {
  return utf16_to_utf8(guid_to_string(control_guid)) + "," + std::to_string(level) + "," +
         utf16_to_utf8(sink_path);
}

trace_sink_contents read_trace_sink(std::u16string_view sink_path) {
  const std::string native = to_native_path(sink_path);
  // An open or read failure returns empty contents with a message naming the path and the errno
  // text. Otherwise the whole file is read in 64 KiB chunks and handed to parse_trace_sink.
  unique_fd fd(retry_eintr([&] { return ::open(native.c_str(), O_RDONLY | O_CLOEXEC); }));
  if (!fd) return {{}, "cannot open " + native + ": " + std::strerror(errno)};
  std::string bytes;
  char buffer[65536];
  for (;;) {
    const ssize_t n = retry_eintr([&] { return ::read(fd.get(), buffer, sizeof buffer); });
    if (n < 0) return {{}, "cannot read " + native + ": " + std::strerror(errno)};
    if (n == 0) break;
    bytes.append(buffer, static_cast<std::size_t>(n));
  }
  return parse_trace_sink(bytes);
}

}  // namespace platform
