// Windows event tracing (the classic, registration-based kind) under its Windows names, with a
// controller and a reader of our own.
//
// Provider side, as on Windows: RegisterTraceGuidsW registers a control GUID with a control
// callback; a controller's enable request reaches the callback with a WNODE_HEADER from which
// GetTraceLoggerHandle gives the logger handle, and GetTraceEnableLevel/GetTraceEnableFlags of
// that handle give the level and flags; a disable request follows when the controller disables
// the provider. Every other request code is answered by the callback itself. TraceEvent writes
// one event to the logger: 0, or a Windows error (6 once the logger is gone).
//
// Controller side (ours): trace_enable starts a session that writes into a sink file and
// enables the provider with a level; trace_disable ends it. When the provider is not yet
// registered in this process, the enable request waits for its registration. A process that
// cannot be reached in-process (an end-to-end test's host, a developer's run) is enabled
// through the environment: QV_TRACE holds entries "{control GUID},level,sink path" separated by
// ';', and a provider registering with a listed GUID is enabled at its registration.
//
// The callback runs on the controller's thread, synchronously, never with a lock of this layer
// held (so it may call back into it); requests to one provider are serialised. After
// UnregisterTraceGuids returns no callback of that registration runs any more (unless it is
// called from inside the callback). Everything here may be called from any thread.
//
// Sink file format (little-endian throughout; one file may hold the events of several
// processes and providers, appended under an exclusive file lock, one event at a time):
//   file header, 16 bytes:  magic "QVTRACE1" (8 bytes), format version 1 (uint32), 0 (uint32)
//   then one record per event:
//     EVENT_TRACE_HEADER, 48 bytes:
//        0 Size          uint16  48 + payload bytes (the whole record)
//        2 FieldTypeFlags uint16 as the provider set it
//        4 Class.Type    uint8   event type
//        5 Class.Level   uint8   event level
//        6 Class.Version uint16
//        8 ThreadId      uint32  the writing thread (filled in by the logger)
//       12 ProcessId     uint32  the writing process (filled in by the logger)
//       16 TimeStamp     int64   FILETIME, 100 ns since 1601-01-01 UTC (filled in by the logger
//                                unless the provider sets WNODE_FLAG_USE_TIMESTAMP)
//       24 Guid          16 bytes the event's trace class GUID (Data1, Data2, Data3 little-endian,
//                                then Data4's 8 bytes)
//       40 ClientContext uint32
//       44 Flags         uint32  as the provider set them, WNODE_FLAG_USE_MOF_PTR cleared
//     payload: Size - 48 bytes, the data after the provider's header, or the concatenated
//              MOF_FIELD data when the provider used WNODE_FLAG_USE_MOF_PTR.
// tools/qv_trace_print prints a sink's events.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/com.h"

using TRACEHANDLE = std::uint64_t;
inline constexpr TRACEHANDLE INVALID_TRACEHANDLE = ~TRACEHANDLE{0};

enum WMIDPREQUESTCODE : std::uint32_t {
  WMI_GET_ALL_DATA = 0,
  WMI_GET_SINGLE_INSTANCE = 1,
  WMI_SET_SINGLE_INSTANCE = 2,
  WMI_SET_SINGLE_ITEM = 3,
  WMI_ENABLE_EVENTS = 4,
  WMI_DISABLE_EVENTS = 5,
  WMI_ENABLE_COLLECTION = 6,
  WMI_DISABLE_COLLECTION = 7,
  WMI_REGINFO = 8,
  WMI_EXECUTE_METHOD = 9,
};

// The control callback: the request, the registration's context, and the request's buffer
// (a WNODE_HEADER for enable and disable) with its size. Its result is the request's answer.
using WMIDPREQUEST = ULONG (*)(WMIDPREQUESTCODE request, void* context, ULONG* buffer_size, void* buffer);

struct TRACE_GUID_REGISTRATION {
  const GUID* Guid;
  void* RegHandle;  // filled in by RegisterTraceGuidsW
};

struct WNODE_HEADER {
  ULONG BufferSize;
  ULONG ProviderId;
  std::uint64_t HistoricalContext;  // the logger handle of an enable request
  std::int64_t TimeStamp;
  GUID Guid;
  ULONG ClientContext;
  ULONG Flags;
};

inline constexpr ULONG WNODE_FLAG_TRACED_GUID = 0x00020000;
inline constexpr ULONG WNODE_FLAG_USE_TIMESTAMP = 0x00000200;
inline constexpr ULONG WNODE_FLAG_USE_GUID_PTR = 0x00080000;
inline constexpr ULONG WNODE_FLAG_USE_MOF_PTR = 0x00100000;

inline constexpr std::uint8_t EVENT_TRACE_TYPE_INFO = 0x00;
inline constexpr std::uint8_t TRACE_LEVEL_NONE = 0;
inline constexpr std::uint8_t TRACE_LEVEL_FATAL = 1;
inline constexpr std::uint8_t TRACE_LEVEL_ERROR = 2;
inline constexpr std::uint8_t TRACE_LEVEL_WARNING = 3;
inline constexpr std::uint8_t TRACE_LEVEL_INFORMATION = 4;
inline constexpr std::uint8_t TRACE_LEVEL_VERBOSE = 5;

struct EVENT_TRACE_HEADER {
  std::uint16_t Size;  // this header and the data after it (or the MOF_FIELDs), in bytes
  std::uint16_t FieldTypeFlags;
  struct {
    std::uint8_t Type;
    std::uint8_t Level;
    std::uint16_t Version;
  } Class;
  ULONG ThreadId;
  ULONG ProcessId;
  std::int64_t TimeStamp;
  union {
    GUID Guid;
    std::uint64_t GuidPtr;  // a const GUID* with WNODE_FLAG_USE_GUID_PTR
  };
  ULONG ClientContext;
  ULONG Flags;
};
static_assert(sizeof(EVENT_TRACE_HEADER) == 48);

// With WNODE_FLAG_USE_MOF_PTR the header is followed by up to MAX_MOF_FIELDS of these (Size
// counts them) and the event's data is what they point at, in order.
struct MOF_FIELD {
  std::uint64_t DataPtr;
  ULONG Length;
  ULONG DataType;
};
inline constexpr std::size_t MAX_MOF_FIELDS = 16;

// 0, or 87 for a null callback, control GUID or handle, or trace class GUIDs missing.
ULONG RegisterTraceGuidsW(WMIDPREQUEST callback, void* context, const GUID* control_guid, ULONG guid_count,
                          TRACE_GUID_REGISTRATION* trace_guids, const char16_t* mof_image_path,
                          const char16_t* mof_resource_name, TRACEHANDLE* registration_handle);
// 0, or 6 for a handle that is not registered.
ULONG UnregisterTraceGuids(TRACEHANDLE registration_handle);
// The logger handle of an enable request's buffer; INVALID_TRACEHANDLE and last error 6 when the
// buffer carries none.
TRACEHANDLE GetTraceLoggerHandle(void* buffer);
// Level and flags of an enabled logger handle; 0 with last error 6 when the logger is gone.
std::uint8_t GetTraceEnableLevel(TRACEHANDLE logger);
ULONG GetTraceEnableFlags(TRACEHANDLE logger);
// Writes one event. 0; 6 when the logger is gone (disabled, or its session ended); 87 for a
// null event or a Size below the header's (or more than MAX_MOF_FIELDS); 1004 (invalid flags)
// without WNODE_FLAG_TRACED_GUID; 234 when the event is larger than 65535 bytes; a Windows
// error for a sink that cannot be written.
ULONG TraceEvent(TRACEHANDLE logger, EVENT_TRACE_HEADER* event);

struct SYSTEMTIME {
  std::uint16_t wYear;
  std::uint16_t wMonth;
  std::uint16_t wDayOfWeek;  // 0 = Sunday
  std::uint16_t wDay;
  std::uint16_t wHour;
  std::uint16_t wMinute;
  std::uint16_t wSecond;
  std::uint16_t wMilliseconds;
};
static_assert(sizeof(SYSTEMTIME) == 16);
// The current local time (the time zone of the process).
void GetLocalTime(SYSTEMTIME* out);

namespace platform {

// Controller. Enables every provider registered (now or later) in this process with this
// control GUID at `level` (and `flags`), writing into the sink file at `sink_path` (Windows-style
// or native; created with its header when missing, appended to otherwise). A provider already
// enabled into the same sink gets a new enable request with the new level; into another sink,
// 183 (disable it first). 0, or a Windows error when the sink cannot be opened.
ULONG trace_enable(const GUID& control_guid, std::uint8_t level, std::u16string_view sink_path,
                   ULONG flags = 0);
// Sends the disable request to the registered providers, then ends the session: its logger
// handle is gone. 0, or 4201 (instance not found) when the GUID is not enabled.
ULONG trace_disable(const GUID& control_guid);
// Ends the session without telling the provider, as when a session is lost: the provider still
// holds its logger handle and its next TraceEvent answers 6. 0 or 4201.
ULONG trace_drop_session(const GUID& control_guid);
// Sends any request to the registered provider(s) of the GUID and returns the (last) answer;
// 4201 when none is registered.
ULONG trace_control(const GUID& control_guid, WMIDPREQUESTCODE request);
// Text for QV_TRACE enabling one provider (entries may be joined with ';').
std::string trace_environment_entry(const GUID& control_guid, std::uint8_t level,
                                    std::u16string_view sink_path);

// Reader.
struct trace_record {
  EVENT_TRACE_HEADER header;  // as stored (Guid is the trace class GUID)
  std::string payload;        // the bytes after the header
};
struct trace_sink_contents {
  std::vector<trace_record> records;  // every whole record, in file order
  std::string error;                  // empty when the whole file decoded; else what stopped it
};
trace_sink_contents parse_trace_sink(std::string_view bytes);
// A missing or unreadable file gives no records and an error.
trace_sink_contents read_trace_sink(std::u16string_view sink_path);

// The text-line payload our providers write (the account module's log): the provider's control
// GUID (16 bytes), the local time as SYSTEMTIME (16 bytes), the text's length in bytes with its
// terminator (uint16), the UTF-16 text with its terminator. nullopt when the payload does not
// have exactly that layout.
struct trace_text_line {
  GUID control_guid;
  SYSTEMTIME time;
  std::u16string text;  // without the terminator
};
std::optional<trace_text_line> decode_trace_text_line(std::string_view payload);

}  // namespace platform
