/*
 * Exercises the event-tracing layer end to end. test_provider registers like a module's provider,
 * and its callback records every request and keeps the logger handle it receives. The controller
 * enables it into a sink file, TraceEvent writes events, and read_trace_sink reads them back for
 * comparison. Each test uses its own control GUID and sink file because registrations and sessions
 * are process-wide. Forked children cover enabling through the environment, two processes sharing
 * one sink, and a write cut short by a file-size limit.
 */
#include "platform/event_trace.h"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <mutex>
#include <set>
#include <vector>

#include "platform/error.h"
#include "platform/text.h"
#include "platform/thread.h"
#include "tests/support/test_prefix.h"

namespace platform {
namespace {

// Each test uses its own control GUID: registrations and sessions are process-wide.
GUID control_guid(std::uint8_t n) {
  // Only the last byte varies, so each n gives a distinct GUID. The tests use 1 to 15 for their
  // own providers, and 0xE9 and 0xF4 for GUIDs that nothing registers.
  return GUID{0x1796E7D4, 0x7280, 0x4B12, {0x82, 0x95, 0x22, 0x09, 0xA2, 0x85, 0xBE, n}};
}
constexpr GUID class_guid = {0x6E5E5CBC, 0x8ACF, 0x4FA6, {0x98, 0xE4, 0x0C, 0x63, 0xA0, 0x75, 0x32, 0x3B}};

// A provider as a module writes one: the callback keeps the logger handle and level.
struct test_provider {
  // Records one callback invocation; logger, level and flags stay 0 except in enable requests.
  struct request {
    WMIDPREQUESTCODE code;
    TRACEHANDLE logger;
    std::uint8_t level;
    ULONG flags;
  };
  // Guards only requests: the callback runs on the thread that sent the request, while the test
  // reads the vector from its own thread.
  std::mutex mutex;
  std::vector<request> requests;
  // logger and on are atomic because worker threads read them while a re-enable on another thread
  // may store them. on tells whether the provider believes it is enabled.
  std::atomic<TRACEHANDLE> logger{0};
  std::atomic<bool> on{false};
  // The callback returns this for every request other than enable and disable. It is 87 by
  // default, and a test sets it to 0 to see that trace_control passes the answer through.
  ULONG other_answer = win_error::invalid_parameter;
  TRACEHANDLE registration = 0;
  // Holds one trace class; RegisterTraceGuidsW fills in its RegHandle.
  TRACE_GUID_REGISTRATION classes[1] = {{&class_guid, nullptr}};

  // context is the test_provider passed at registration. Level and flags are read from the logger
  // handle during the enable request itself, and every request is recorded whatever its code.
  static ULONG callback(WMIDPREQUESTCODE code, void* context, ULONG*, void* buffer) {
    auto* self = static_cast<test_provider*>(context);
    request r{code, 0, 0, 0};
    ULONG answer = 0;
    if (code == WMI_ENABLE_EVENTS) {
      r.logger = GetTraceLoggerHandle(buffer);
      r.level = GetTraceEnableLevel(r.logger);
      r.flags = GetTraceEnableFlags(r.logger);
      self->logger = r.logger;
      self->on = true;
    } else if (code == WMI_DISABLE_EVENTS) {
      self->on = false;
    } else {
      answer = self->other_answer;
    }
    // The atomics are stored before taking the lock; only the vector needs it.
    std::lock_guard lock(self->mutex);
    self->requests.push_back(r);
    return answer;
  }
  ULONG register_as(const GUID& control) {
    return RegisterTraceGuidsW(&callback, this, &control, 1, classes, nullptr, nullptr, &registration);
  }
  // Returns and clears the recorded requests, so each check sees only what arrived since the
  // previous call.
  std::vector<request> taken() {
    std::lock_guard lock(mutex);
    return std::exchange(requests, {});
  }
};

// An event with its data after the header, as the module writes its lines.
struct inline_event {
  // data follows the header directly, so a Size that covers both makes TraceEvent read the payload
  // as inline data. A payload must fit in the 256 bytes of data.
  EVENT_TRACE_HEADER header{};
  char data[256]{};

  inline_event(std::uint8_t type, std::uint8_t level, std::string_view payload) {
    // Example: a 5-byte payload gives a Size of 53. Without WNODE_FLAG_TRACED_GUID, TraceEvent
    // answers 1004.
    header.Size = static_cast<std::uint16_t>(sizeof header + payload.size());
    header.Flags = WNODE_FLAG_TRACED_GUID;
    header.Class.Type = type;
    header.Class.Level = level;
    header.Guid = class_guid;
    std::memcpy(data, payload.data(), payload.size());
  }
};

std::string sink_file(const qv_test::test_prefix& prefix, const char* name = "trace.etl") {
  return prefix.path(name);
}

// Each null or missing argument is refused with 87 before anything is registered. After those come
// a proper registration, a second unregister of the same handle, and a logger lookup on a null
// buffer.
TEST(EventTrace, RegistrationChecksItsArguments) {
  test_provider p;
  const GUID control = control_guid(1);
  TRACEHANDLE handle = 0;
  // A class entry with a null Guid counts as missing, just like a null array.
  TRACE_GUID_REGISTRATION no_guid[1] = {{nullptr, nullptr}};
  EXPECT_EQ(RegisterTraceGuidsW(nullptr, &p, &control, 1, p.classes, nullptr, nullptr, &handle), 87u);
  EXPECT_EQ(
      RegisterTraceGuidsW(&test_provider::callback, &p, nullptr, 1, p.classes, nullptr, nullptr, &handle),
      87u);
  EXPECT_EQ(
      RegisterTraceGuidsW(&test_provider::callback, &p, &control, 1, nullptr, nullptr, nullptr, &handle),
      87u);
  EXPECT_EQ(
      RegisterTraceGuidsW(&test_provider::callback, &p, &control, 1, no_guid, nullptr, nullptr, &handle),
      87u);
  EXPECT_EQ(
      RegisterTraceGuidsW(&test_provider::callback, &p, &control, 1, p.classes, nullptr, nullptr, nullptr),
      87u);
  ASSERT_EQ(p.register_as(control), 0u);
  EXPECT_NE(p.registration, 0u);
  EXPECT_NE(p.classes[0].RegHandle, nullptr);
  EXPECT_TRUE(p.taken().empty());  // nothing enabled it
  EXPECT_EQ(UnregisterTraceGuids(p.registration), 0u);
  // The first call already removed the registration, so the second answers 6.
  EXPECT_EQ(UnregisterTraceGuids(p.registration), 6u);
  EXPECT_EQ(GetTraceLoggerHandle(nullptr), INVALID_TRACEHANDLE);
  // GetTraceLoggerHandle reports the missing handle through the thread's last error as well as
  // through its result.
  EXPECT_EQ(get_last_error(), 6u);
}

TEST(EventTrace, EnableWriteDecodeDisable) {
  qv_test::test_prefix prefix;
  const GUID control = control_guid(2);
  const std::string sink = sink_file(prefix);
  test_provider p;
  ASSERT_EQ(p.register_as(control), 0u);
  // Level 4 and flags 0x10 must come back unchanged through GetTraceEnableLevel and
  // GetTraceEnableFlags inside the callback.
  ASSERT_EQ(trace_enable(control, 4, utf8_to_utf16(sink), 0x10), 0u);

  auto requests = p.taken();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].code, WMI_ENABLE_EVENTS);
  EXPECT_NE(requests[0].logger, 0u);
  EXPECT_EQ(requests[0].level, 4);
  EXPECT_EQ(requests[0].flags, 0x10u);
  const TRACEHANDLE logger = p.logger;

  // Payload bytes that need no interpretation to compare: every byte value.
  std::string payload;
  for (int i = 0; i < 200; ++i) payload.push_back(static_cast<char>(i * 7));
  inline_event e(21, 4, payload);
  e.header.ClientContext = 0x1234;
  e.header.Class.Version = 9;
  e.header.ThreadId = 0xDEAD;  // the logger fills these in
  // before is the current time in whole seconds, converted to the FILETIME unit the header
  // describes: 100 ns ticks counted from the FILETIME epoch.
  const std::int64_t before = static_cast<std::int64_t>(std::time(nullptr)) * 10000000 + 116444736000000000LL;
  ASSERT_EQ(TraceEvent(logger, &e.header), 0u);
  // A header with no payload, whose Size is exactly 48, is accepted and stored as an empty record.
  inline_event empty(7, 1, "");
  ASSERT_EQ(TraceEvent(logger, &empty.header), 0u);

  const auto contents = read_trace_sink(utf8_to_utf16(sink));
  EXPECT_EQ(contents.error, "");
  ASSERT_EQ(contents.records.size(), 2u);
  const auto& r = contents.records[0];
  EXPECT_EQ(r.header.Size, 48u + 200u);
  EXPECT_EQ(r.header.Class.Type, 21);
  EXPECT_EQ(r.header.Class.Level, 4);
  EXPECT_EQ(r.header.Class.Version, 9);
  EXPECT_EQ(r.header.ThreadId, current_thread_id());
  EXPECT_EQ(r.header.ProcessId, current_process_id());
  // The stamp may fall up to a second before `before`, since time() drops the fraction, and up to
  // a minute after it.
  EXPECT_GE(r.header.TimeStamp, before - 10000000);
  EXPECT_LE(r.header.TimeStamp, before + 60 * 10000000LL);
  EXPECT_EQ(r.header.Guid, class_guid);
  EXPECT_EQ(r.header.ClientContext, 0x1234u);
  EXPECT_EQ(r.header.Flags, WNODE_FLAG_TRACED_GUID);
  EXPECT_EQ(r.payload, payload);
  EXPECT_EQ(contents.records[1].header.Size, 48u);
  EXPECT_EQ(contents.records[1].header.Class.Type, 7);
  EXPECT_EQ(contents.records[1].payload, "");

  ASSERT_EQ(trace_disable(control), 0u);
  requests = p.taken();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].code, WMI_DISABLE_EVENTS);
  EXPECT_EQ(TraceEvent(logger, &e.header), 6u);  // the logger is gone
  // Cleared first, so the next check proves that GetTraceEnableLevel itself set 6.
  set_last_error(0);
  EXPECT_EQ(GetTraceEnableLevel(logger), 0);
  EXPECT_EQ(get_last_error(), 6u);
  EXPECT_EQ(trace_disable(control), 4201u);
  EXPECT_EQ(read_trace_sink(utf8_to_utf16(sink)).records.size(), 2u);  // nothing more was written
  EXPECT_EQ(UnregisterTraceGuids(p.registration), 0u);
}

// An enable for a GUID nobody has registered waits and is delivered at registration. Re-enabling
// into the same sink changes the level on the same logger, while a different sink is refused with
// 183.
TEST(EventTrace, EnabledBeforeRegistrationAndReEnabled) {
  qv_test::test_prefix prefix;
  const GUID control = control_guid(3);
  const std::u16string sink = utf8_to_utf16(sink_file(prefix));
  ASSERT_EQ(trace_enable(control, 0, sink), 0u);
  test_provider p;
  ASSERT_EQ(p.register_as(control), 0u);  // the waiting enable request arrives at registration
  auto requests = p.taken();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].code, WMI_ENABLE_EVENTS);
  EXPECT_EQ(requests[0].level, 0);

  // Same sink, another level: a new enable request for the same logger.
  ASSERT_EQ(trace_enable(control, 5, sink), 0u);
  requests = p.taken();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].level, 5);
  EXPECT_EQ(requests[0].logger, p.logger.load());
  // Another sink while enabled: refused, nothing sent.
  EXPECT_EQ(trace_enable(control, 5, utf8_to_utf16(sink_file(prefix, "other.etl"))), 183u);
  EXPECT_TRUE(p.taken().empty());

  ASSERT_EQ(trace_disable(control), 0u);
  EXPECT_EQ(UnregisterTraceGuids(p.registration), 0u);
  // Unregistered: later requests reach nobody.
  ASSERT_EQ(trace_enable(control, 4, sink), 0u);
  EXPECT_EQ(trace_control(control, WMI_GET_ALL_DATA), 4201u);
  // This returns 0 because the session from the enable above exists, even though no provider ever
  // received it.
  ASSERT_EQ(trace_disable(control), 0u);
  // Discards the disable request that reached the provider before it unregistered.
  p.taken();
  EXPECT_TRUE(p.taken().empty());
}

// The four codes get the default answer 87, and WMI_REGINFO gets 0 once other_answer changes. All
// five reach the callback, none of them enables the provider, and a GUID with no provider gives
// 4201.
TEST(EventTrace, OtherRequestsAreAnsweredByTheProvider) {
  const GUID control = control_guid(4);
  test_provider p;
  ASSERT_EQ(p.register_as(control), 0u);
  for (auto code : {WMI_GET_ALL_DATA, WMI_SET_SINGLE_ITEM, WMI_ENABLE_COLLECTION, WMI_EXECUTE_METHOD}) {
    EXPECT_EQ(trace_control(control, code), 87u) << code;
  }
  p.other_answer = 0;
  EXPECT_EQ(trace_control(control, WMI_REGINFO), 0u);
  const auto requests = p.taken();
  ASSERT_EQ(requests.size(), 5u);
  EXPECT_EQ(requests[4].code, WMI_REGINFO);
  EXPECT_FALSE(p.on);
  EXPECT_EQ(trace_control(control_guid(0xF4), WMI_GET_ALL_DATA), 4201u);
  EXPECT_EQ(UnregisterTraceGuids(p.registration), 0u);
}

// trace_drop_session ends the session without telling the provider. The provider keeps its handle
// and still believes it is enabled, but its next event answers 6.
TEST(EventTrace, LostSessionAnswersInvalidHandle) {
  qv_test::test_prefix prefix;
  const GUID control = control_guid(5);
  test_provider p;
  ASSERT_EQ(p.register_as(control), 0u);
  ASSERT_EQ(trace_enable(control, 4, utf8_to_utf16(sink_file(prefix))), 0u);
  inline_event e(21, 4, "x");
  // This write happens while the session lives, so the later 6 is caused by the drop alone.
  EXPECT_EQ(TraceEvent(p.logger, &e.header), 0u);
  p.taken();
  ASSERT_EQ(trace_drop_session(control), 0u);
  EXPECT_TRUE(p.taken().empty());  // the provider was not told
  EXPECT_TRUE(p.on);
  EXPECT_EQ(TraceEvent(p.logger, &e.header), 6u);
  EXPECT_EQ(trace_drop_session(control), 4201u);
  EXPECT_EQ(UnregisterTraceGuids(p.registration), 0u);
}

// Malformed events are refused with distinct codes. MOF-pointer events then check data
// concatenation, the caller's time stamp, the GUID read through a pointer, the field limit and the
// 65535-byte limit.
TEST(EventTrace, EventShapesAndErrors) {
  qv_test::test_prefix prefix;
  const GUID control = control_guid(6);
  const std::u16string sink = utf8_to_utf16(sink_file(prefix));
  test_provider p;
  ASSERT_EQ(p.register_as(control), 0u);
  ASSERT_EQ(trace_enable(control, 4, sink), 0u);
  const TRACEHANDLE logger = p.logger;

  EXPECT_EQ(TraceEvent(logger, nullptr), 87u);
  inline_event small(1, 1, "");
  // One byte short of the 48-byte header.
  small.header.Size = 47;
  EXPECT_EQ(TraceEvent(logger, &small.header), 87u);
  inline_event no_flag(1, 1, "abc");
  no_flag.header.Flags = 0;
  EXPECT_EQ(TraceEvent(logger, &no_flag.header), 1004u);
  inline_event fine(1, 1, "");
  // A handle that no session gave out is treated like a logger that is gone.
  EXPECT_EQ(TraceEvent(logger + 1000, &fine.header), 6u);

  // MOF fields: the data they point at, concatenated; the caller's time stamp and a GUID by pointer.
  struct {
    EVENT_TRACE_HEADER header{};
    MOF_FIELD fields[MAX_MOF_FIELDS + 1]{};
  } mof;
  const std::string a = "first", b(3, '\0'), c = "last";
  const std::string* parts[] = {&a, &b, &c};
  for (int i = 0; i < 3; ++i) {
    mof.fields[i].DataPtr = reinterpret_cast<std::uintptr_t>(parts[i]->data());
    mof.fields[i].Length = static_cast<ULONG>(parts[i]->size());
  }
  // With MOF pointers, Size counts the header and the fields rather than the data. The stored
  // record's Size counts the data instead.
  mof.header.Size = sizeof(EVENT_TRACE_HEADER) + 3 * sizeof(MOF_FIELD);
  mof.header.Flags =
      WNODE_FLAG_TRACED_GUID | WNODE_FLAG_USE_MOF_PTR | WNODE_FLAG_USE_TIMESTAMP | WNODE_FLAG_USE_GUID_PTR;
  // With WNODE_FLAG_USE_TIMESTAMP the logger must keep this caller-supplied stamp instead of
  // writing its own.
  mof.header.TimeStamp = 132000000000000000LL;
  // With WNODE_FLAG_USE_GUID_PTR the GUID is read through this pointer, and the record stores the
  // GUID itself.
  mof.header.GuidPtr = reinterpret_cast<std::uintptr_t>(&class_guid);
  ASSERT_EQ(TraceEvent(logger, &mof.header), 0u);

  // Too many fields; and more data than an event holds.
  mof.header.Size = sizeof(EVENT_TRACE_HEADER) + (MAX_MOF_FIELDS + 1) * sizeof(MOF_FIELD);
  EXPECT_EQ(TraceEvent(logger, &mof.header), 87u);
  const std::string big(40000, 'x');
  mof.fields[0].DataPtr = mof.fields[1].DataPtr = reinterpret_cast<std::uintptr_t>(big.data());
  mof.fields[0].Length = mof.fields[1].Length = static_cast<ULONG>(big.size());
  mof.header.Size = sizeof(EVENT_TRACE_HEADER) + 2 * sizeof(MOF_FIELD);
  // Two 40000-byte fields make 80000 data bytes, which is over the 65535-byte record limit.
  EXPECT_EQ(TraceEvent(logger, &mof.header), 234u);
  // The largest event that fits.
  mof.fields[1].Length = 0xFFFF - 48 - 40000;
  ASSERT_EQ(TraceEvent(logger, &mof.header), 0u);

  const auto contents = read_trace_sink(sink);
  EXPECT_EQ(contents.error, "");
  // Only the two MOF events that returned 0 are stored; every refused event left nothing in the
  // sink.
  ASSERT_EQ(contents.records.size(), 2u);
  const auto& r = contents.records[0];
  EXPECT_EQ(r.payload, a + b + c);
  // The three fields give 5 + 3 + 4 data bytes, zero bytes included.
  EXPECT_EQ(r.header.Size, 48u + 12u);
  EXPECT_EQ(r.header.TimeStamp, 132000000000000000LL);
  EXPECT_EQ(r.header.Guid, class_guid);
  // USE_MOF_PTR and USE_GUID_PTR are cleared because the data and the GUID are stored inline;
  // USE_TIMESTAMP stays set.
  EXPECT_EQ(r.header.Flags, WNODE_FLAG_TRACED_GUID | WNODE_FLAG_USE_TIMESTAMP);
  EXPECT_EQ(contents.records[1].header.Size, 0xFFFFu);
  EXPECT_EQ(contents.records[1].payload.size(), 0xFFFFu - 48u);

  ASSERT_EQ(trace_disable(control), 0u);
  EXPECT_EQ(UnregisterTraceGuids(p.registration), 0u);
}

// A failed enable leaves no session. A file without the sink header gives invalid_data and is not
// overwritten, a missing folder gives 3, and an empty path gives 87.
TEST(EventTrace, SinkOpeningFailures) {
  qv_test::test_prefix prefix;
  const GUID control = control_guid(7);
  const std::string not_a_sink = prefix.path("notes.txt");
  qv_test::write_file(not_a_sink, "some text that is not a trace sink");
  EXPECT_EQ(trace_enable(control, 4, utf8_to_utf16(not_a_sink)), win_error::invalid_data);
  EXPECT_EQ(qv_test::read_file(not_a_sink), "some text that is not a trace sink");
  EXPECT_EQ(trace_enable(control, 4, utf8_to_utf16(prefix.path("no/such/folder/t.etl"))), 3u);
  EXPECT_EQ(trace_enable(control, 4, u""), 87u);
  EXPECT_EQ(trace_disable(control), 4201u);  // none of them enabled anything
}

// The callback unregisters its own registration. That call returns 0, which becomes the request's
// answer; the next request finds nothing registered and does not call the callback again.
TEST(EventTrace, UnregisterFromInsideTheCallback) {
  qv_test::test_prefix prefix;
  const GUID control = control_guid(8);
  // These are static because WMIDPREQUEST is a plain function pointer, so the lambda cannot
  // capture anything.
  static TRACEHANDLE registration = 0;
  static int calls = 0;
  auto callback = [](WMIDPREQUESTCODE, void*, ULONG*, void*) -> ULONG {
    ++calls;
    return UnregisterTraceGuids(registration);
  };
  // With a guid_count of 0, null trace_guids are accepted, unlike the count of 1 in the argument
  // test.
  ASSERT_EQ(RegisterTraceGuidsW(callback, nullptr, &control, 0, nullptr, nullptr, nullptr, &registration),
            0u);
  EXPECT_EQ(trace_control(control, WMI_GET_ALL_DATA), 0u);
  EXPECT_EQ(trace_control(control, WMI_GET_ALL_DATA), 4201u);
  EXPECT_EQ(calls, 1);
}

// A provider whose GUID appears in QV_TRACE is enabled during its own registration, with the level
// and sink named in the entry.
TEST(EventTrace, EnvironmentEnablesAtRegistration) {
  qv_test::test_prefix prefix;
  const GUID control = control_guid(9);
  const std::u16string sink = utf8_to_utf16(sink_file(prefix));
  const std::string entry = trace_environment_entry(control, 4, sink);
  // The entry joins the GUID's string form, the level in decimal and the sink path in UTF-8 with
  // commas.
  EXPECT_EQ(entry, utf16_to_utf8(guid_to_string(control)) + ",4," + sink_file(prefix));
  // Wrong entries around it are skipped.
  const std::string value = "garbage;" + trace_environment_entry(control_guid(0xE9), 4, sink) + ";" +
                            utf16_to_utf8(guid_to_string(control)) + ",x4," + sink_file(prefix) + ";" + entry;
  ASSERT_EQ(::setenv("QV_TRACE", value.c_str(), 1), 0);
  test_provider p;
  ASSERT_EQ(p.register_as(control), 0u);
  ::unsetenv("QV_TRACE");
  // QV_TRACE was read during registration, so removing it beforehand does not undo the enable.
  const auto requests = p.taken();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].code, WMI_ENABLE_EVENTS);
  EXPECT_EQ(requests[0].level, 4);
  inline_event e(21, 4, "hello");
  ASSERT_EQ(TraceEvent(p.logger, &e.header), 0u);
  const auto contents = read_trace_sink(sink);
  ASSERT_EQ(contents.records.size(), 1u);
  EXPECT_EQ(contents.records[0].payload, "hello");
  ASSERT_EQ(trace_disable(control), 0u);
  EXPECT_EQ(UnregisterTraceGuids(p.registration), 0u);
}

// Another process enabled through the environment and this one enabled in-process append to the
// same sink at the same time; every record arrives whole.
TEST(EventTrace, TwoProcessesShareASink) {
  // The child, enabled through QV_TRACE, and the parent, enabled with trace_enable, each write 300
  // events into one sink at the same time. The file must then decode without error, with each
  // process's records whole and in their own order.
  qv_test::test_prefix prefix;
  const GUID mine = control_guid(10), child_control = control_guid(11);
  const std::u16string sink = utf8_to_utf16(sink_file(prefix));
  constexpr int per_process = 300;
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    ::setenv("QV_TRACE", trace_environment_entry(child_control, 4, sink).c_str(), 1);
    test_provider p;
    // on is already true here because the environment enabled the provider during registration.
    // Each _exit code names the step that failed, and _exit keeps the child from running the exit
    // handlers it copied from the parent.
    if (p.register_as(child_control) != 0 || !p.on) ::_exit(10);
    for (int i = 0; i < per_process; ++i) {
      inline_event e(21, 4, "child " + std::to_string(i));
      if (TraceEvent(p.logger, &e.header) != 0) ::_exit(11);
    }
    ::_exit(0);
  }
  test_provider p;
  ASSERT_EQ(p.register_as(mine), 0u);
  ASSERT_EQ(trace_enable(mine, 4, sink), 0u);
  for (int i = 0; i < per_process; ++i) {
    inline_event e(21, 4, "parent " + std::to_string(i));
    ASSERT_EQ(TraceEvent(p.logger, &e.header), 0u);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  const auto contents = read_trace_sink(sink);
  EXPECT_EQ(contents.error, "");
  ASSERT_EQ(contents.records.size(), 2u * per_process);
  int next_parent = 0, next_child = 0;
  for (const auto& r : contents.records) {
    // The logger fills in the writer's process id, which tells whose record this is.
    const bool from_child = r.header.ProcessId == static_cast<ULONG>(child);
    int& next = from_child ? next_child : next_parent;
    EXPECT_EQ(r.payload, (from_child ? "child " : "parent ") + std::to_string(next));
    ++next;
  }
  EXPECT_EQ(next_child, per_process);
  ASSERT_EQ(trace_disable(mine), 0u);
  EXPECT_EQ(UnregisterTraceGuids(p.registration), 0u);
}

// A full disk stops a record part-way: the part is taken back, so the sink stays readable and
// later events follow whole records. (A file size limit stands in for the full disk, in a
// child process so that the limit ends with it.)
TEST(EventTrace, RecordCutShortIsTakenBack) {
  // A file-size limit in a child makes the second write fail part-way. The sink must then hold the
  // first and third records whole, which shows the partial record was removed.
  qv_test::test_prefix prefix;
  const GUID control = control_guid(15);
  const std::u16string sink = utf8_to_utf16(sink_file(prefix));
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    test_provider p;
    if (p.register_as(control) != 0 || trace_enable(control, 4, sink) != 0) ::_exit(10);
    inline_event first(21, 4, "whole");
    if (TraceEvent(p.logger, &first.header) != 0) ::_exit(11);
    ::signal(SIGXFSZ, SIG_IGN);
    // The limit is 16 header bytes, plus the first record (48 + 5 = 53), plus 100 spare bytes. The
    // 248-byte record does not fit; the 53-byte one after it does, once the partial part is
    // removed.
    const rlimit limit{16 + 53 + 100, 16 + 53 + 100};  // room for 100 of the next 248 bytes
    if (::setrlimit(RLIMIT_FSIZE, &limit) != 0) ::_exit(12);
    inline_event cut(21, 4, std::string(200, 'c'));
    if (TraceEvent(p.logger, &cut.header) != win_error::disk_full) ::_exit(13);
    inline_event small(21, 4, "after");  // fits in the room left
    if (TraceEvent(p.logger, &small.header) != 0) ::_exit(14);
    ::_exit(0);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  ASSERT_EQ(WEXITSTATUS(status), 0);
  const auto contents = read_trace_sink(sink);
  EXPECT_EQ(contents.error, "");
  ASSERT_EQ(contents.records.size(), 2u);
  EXPECT_EQ(contents.records[0].payload, "whole");
  EXPECT_EQ(contents.records[1].payload, "after");
}

// Eight threads write 400 events each while the controller re-enables 50 times with changing
// levels. A second round then writes while the provider is being disabled.
TEST(EventTrace, ManyThreadsLogWhileTheControllerWorks) {
  qv_test::test_prefix prefix;
  const GUID control = control_guid(12);
  const std::u16string sink = utf8_to_utf16(sink_file(prefix));
  test_provider p;
  ASSERT_EQ(p.register_as(control), 0u);
  ASSERT_EQ(trace_enable(control, 4, sink), 0u);
  constexpr int threads = 8, per_thread = 400;
  std::atomic<int> written{0}, unexpected{0};
  std::vector<std::unique_ptr<platform::thread>> workers;
  for (int t = 0; t < threads; ++t) {
    workers.push_back(std::make_unique<platform::thread>([&, t] {
      for (int i = 0; i < per_thread; ++i) {
        inline_event e(21, 4, std::to_string(t) + ":" + std::to_string(i));
        const ULONG r = TraceEvent(p.logger, &e.header);
        if (r == 0) {
          ++written;
        } else {
          ++unexpected;
        }
        (void)GetTraceEnableLevel(p.logger);
      }
    }));
  }
  // The controller changes the level meanwhile; the logger stays the same.
  for (int i = 0; i < 50; ++i)
    EXPECT_EQ(trace_enable(control, static_cast<std::uint8_t>(1 + i % 5), sink), 0u);
  for (auto& w : workers) w->join();
  EXPECT_EQ(unexpected, 0);
  EXPECT_EQ(written, threads * per_thread);

  const auto contents = read_trace_sink(sink);
  EXPECT_EQ(contents.error, "");
  // All 8 × 400 = 3200 first-round events were written, with no record lost or broken.
  ASSERT_EQ(contents.records.size(), static_cast<std::size_t>(threads * per_thread));
  std::vector<int> next(threads, 0);
  for (const auto& r : contents.records) {
    const auto colon = r.payload.find(':');
    ASSERT_NE(colon, std::string::npos);
    const int t = std::stoi(r.payload.substr(0, colon));
    ASSERT_GE(t, 0);
    ASSERT_LT(t, threads);
    EXPECT_EQ(r.payload.substr(colon + 1), std::to_string(next[t]));  // each thread's events in order
    ++next[t];
  }

  // Disable while threads log: each event is written whole or answered 6, nothing else.
  std::atomic<int> gone{0};
  workers.clear();
  for (int t = 0; t < threads; ++t) {
    workers.push_back(std::make_unique<platform::thread>([&, t] {
      for (int i = 0; i < per_thread; ++i) {
        inline_event e(21, 4, "late " + std::to_string(t));
        const ULONG r = TraceEvent(p.logger, &e.header);
        if (r == 6) {
          ++gone;
        } else if (r != 0) {
          ++unexpected;
        }
      }
    }));
  }
  // Runs while the second round writes, so some events land before the logger goes and the rest
  // answer 6.
  EXPECT_EQ(trace_disable(control), 0u);
  for (auto& w : workers) w->join();
  EXPECT_EQ(unexpected, 0);
  const auto after = read_trace_sink(sink);
  EXPECT_EQ(after.error, "");
  // The 3200 first-round records, plus the late records written, plus the late events answered 6,
  // must add up to 6400.
  EXPECT_EQ(after.records.size() + static_cast<std::size_t>(gone),
            static_cast<std::size_t>(2 * threads * per_thread));
  EXPECT_EQ(UnregisterTraceGuids(p.registration), 0u);
}

// Damage at each stage stops the parse with an error, while the whole records before the damage
// are still returned.
TEST(EventTrace, SinkParserRejectsDamage) {
  // Magic, version 1 and four zero bytes make a valid sink with no records.
  std::string good = std::string("QVTRACE1") + std::string("\x01\0\0\0\0\0\0\0", 8);
  std::string record(48, '\0');
  // Only the low byte of the little-endian Size is set; the rest of the header stays zero.
  record[0] = 50;  // Size 50: two payload bytes
  record += "ok";
  struct row {
    const char* what;
    std::string bytes;
    std::size_t records;
    bool clean;
  };
  // "truncated header" leaves 20 of the 48 header bytes, "truncated payload" stops one byte short
  // of Size 50, and "size below header" claims a Size of 16.
  const row rows[] = {
      {"empty file", "", 0, false},
      {"wrong magic", "QVTRACE2" + good.substr(8), 0, false},
      {"unknown version", std::string("QVTRACE1") + std::string("\x02\0\0\0\0\0\0\0", 8), 0, false},
      {"header only", good, 0, true},
      {"one record", good + record, 1, true},
      {"truncated header", good + record + record.substr(0, 20), 1, false},
      {"truncated payload", good + record + record.substr(0, 49), 1, false},
      {"size below header", good + std::string("\x10\0", 2) + record.substr(2), 0, false},
  };
  for (const auto& r : rows) {
    const auto contents = parse_trace_sink(r.bytes);
    EXPECT_EQ(contents.records.size(), r.records) << r.what;
    EXPECT_EQ(contents.error.empty(), r.clean) << r.what << ": " << contents.error;
  }
  EXPECT_EQ(parse_trace_sink(good + record).records[0].payload, "ok");
  EXPECT_FALSE(read_trace_sink(u"/nonexistent/sink.etl").error.empty());
}

// A text-line payload: GUID, SYSTEMTIME, byte length with the terminator (changed by
// length_delta), UTF-16 text with (or without) its terminator.
std::string text_payload(const GUID& control, std::u16string_view text, int length_delta = 0,
                         bool terminator = true) {
  // Builds the layout that decode_trace_text_line expects. Data1 goes out as two little-endian
  // halves, matching how the reader puts it together.
  std::string p;
  auto put16 = [&](std::uint16_t v) {
    p.push_back(static_cast<char>(v & 0xFF));
    p.push_back(static_cast<char>(v >> 8));
  };
  put16(static_cast<std::uint16_t>(control.Data1 & 0xFFFF));
  put16(static_cast<std::uint16_t>(control.Data1 >> 16));
  put16(control.Data2);
  put16(control.Data3);
  p.append(reinterpret_cast<const char*>(control.Data4), 8);
  // The eight SYSTEMTIME fields in declaration order; the print tool's verbose line is checked
  // against them.
  for (std::uint16_t v : {2026, 12, 0, 13, 14, 5, 9, 123}) put16(v);
  // Example: "abc" with no delta gives (3 + 1) × 2 = 8.
  put16(static_cast<std::uint16_t>((text.size() + 1) * 2 + length_delta));
  for (char16_t c : text) put16(c);
  if (terminator) put16(0);
  return p;
}

TEST(EventTrace, TextLinePayload) {
  const GUID control = control_guid(13);
  auto build = [&](std::u16string_view text, int length_delta, bool terminator) {
    return text_payload(control, text, length_delta, terminator);
  };
  const auto line = decode_trace_text_line(build(u"[f - file - 12] é 中", 0, true));
  ASSERT_TRUE(line);
  EXPECT_EQ(line->control_guid, control);
  EXPECT_EQ(line->time.wYear, 2026);
  EXPECT_EQ(line->time.wDay, 13);
  EXPECT_EQ(line->time.wMilliseconds, 123);
  EXPECT_EQ(line->text, u"[f - file - 12] é 中");
  // Empty text has length 2, the terminator alone, which makes the shortest accepted payload at 36
  // bytes.
  EXPECT_TRUE(decode_trace_text_line(build(u"", 0, true)));
  EXPECT_FALSE(decode_trace_text_line(build(u"abc", 2, true)));    // length beyond the data
  EXPECT_FALSE(decode_trace_text_line(build(u"abc", -2, true)));   // data beyond the length
  EXPECT_FALSE(decode_trace_text_line(build(u"abc", 1, true)));    // odd length
  EXPECT_FALSE(decode_trace_text_line(build(u"abc", -2, false)));  // no terminator
  EXPECT_FALSE(decode_trace_text_line("short"));
}

// The print tool prints the text of each text-line payload and leaves out other payloads unless
// run verbose. It exits 1 for a damaged sink and 2 without arguments.
TEST(EventTrace, PrintToolShowsTheTextLines) {
  qv_test::test_prefix prefix;
  const GUID control = control_guid(14);
  const std::string sink = sink_file(prefix);
  test_provider p;
  ASSERT_EQ(p.register_as(control), 0u);
  ASSERT_EQ(trace_enable(control, 4, utf8_to_utf16(sink)), 0u);
  // The middle payload is not a text line. The plain output leaves it out, and the verbose output
  // reports its 8 bytes.
  for (const auto& payload : {text_payload(control, u"[Load - QVUser - 12] first"), std::string("not text"),
                              text_payload(control, u"[Load - QVUser - 13] 中文")}) {
    // Header and payload go in one buffer because TraceEvent reads inline data right after the
    // header.
    std::vector<char> storage(sizeof(EVENT_TRACE_HEADER) + payload.size());
    inline_event e(21, 4, "");
    e.header.Size = static_cast<std::uint16_t>(storage.size());
    std::memcpy(storage.data(), &e.header, sizeof e.header);
    std::memcpy(storage.data() + sizeof e.header, payload.data(), payload.size());
    ASSERT_EQ(TraceEvent(p.logger, reinterpret_cast<EVENT_TRACE_HEADER*>(storage.data())), 0u);
  }
  ASSERT_EQ(trace_disable(control), 0u);
  EXPECT_EQ(UnregisterTraceGuids(p.registration), 0u);

  auto run = [](const std::string& arguments, int& status) {
    std::string out;
    FILE* f = ::popen((std::string(QV_TOOL_DIR) + "/qv_trace_print " + arguments).c_str(), "r");
    if (!f) return out;
    char buffer[4096];
    for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, f)) > 0;) out.append(buffer, n);
    status = ::pclose(f);
    return out;
  };
  int status = -1;
  EXPECT_EQ(run(sink, status), "[Load - QVUser - 12] first\n[Load - QVUser - 13] 中文\n");
  EXPECT_EQ(status, 0);
  const std::string verbose = run("-v " + sink, status);
  EXPECT_NE(verbose.find("2026-12-13 14:05:09.123 pid " + std::to_string(current_process_id())),
            std::string::npos)
      << verbose;
  EXPECT_NE(verbose.find("type 21 level 4: (8 bytes without text)\n"), std::string::npos) << verbose;
  // A damaged sink: what could be read, then exit code 1.
  const std::string whole = qv_test::read_file(sink);
  // Cutting the last 3 bytes truncates the final record, so only the first line can still be
  // printed.
  qv_test::write_file(sink, whole.substr(0, whole.size() - 3));
  EXPECT_EQ(run(sink + " 2>/dev/null", status), "[Load - QVUser - 12] first\n");
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 1);
  run("2>/dev/null", status);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 2);
}

// Checks only ranges, since the actual time is not known. A null pointer must be accepted without
// a crash.
TEST(EventTrace, LocalTimeIsPlausible) {
  SYSTEMTIME t{};
  GetLocalTime(&t);
  EXPECT_GE(t.wYear, 2024);
  EXPECT_GE(t.wMonth, 1);
  EXPECT_LE(t.wMonth, 12);
  EXPECT_GE(t.wDay, 1);
  EXPECT_LE(t.wDay, 31);
  EXPECT_LE(t.wDayOfWeek, 6);
  EXPECT_LE(t.wHour, 23);
  EXPECT_LE(t.wMinute, 59);
  EXPECT_LE(t.wSecond, 59);
  EXPECT_LE(t.wMilliseconds, 999);
  GetLocalTime(nullptr);
}

}  // namespace
}  // namespace platform
