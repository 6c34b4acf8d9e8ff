/*
 * Tests of the module log, run against real trace sessions. Each test enables the provider into a
 * sink file under a per-test prefix and writes lines. It then reads the sink back, checking every
 * event byte for byte before comparing texts. The suite registers the provider once, and each
 * test's TearDown disables it, so every test starts with logging off. The cases cover the line
 * format, the level filter, disabling and re-enabling, other control requests, a lost session, the
 * overflow limits and concurrent writers.
 */
#include "account/module_log.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <cstring>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "platform/text.h"
#include "tests/support/test_prefix.h"

namespace qv::account {
namespace {

using platform::utf8_to_utf16;

// One decoded event: the header as recorded, the local time taken from the payload, and the text
// without its terminator.
struct logged_line {
  EVENT_TRACE_HEADER header;
  SYSTEMTIME time;
  std::u16string text;
};

// The fields go from most to least significant, so comparing the tuples orders two times
// chronologically.
auto as_tuple(const SYSTEMTIME& t) {
  return std::make_tuple(t.wYear, t.wMonth, t.wDay, t.wHour, t.wMinute, t.wSecond, t.wMilliseconds);
}

template <typename T>
std::string bytes_of(const T& value) {
  // The object's in-memory bytes, so a rebuilt payload can be compared with the recorded one as
  // plain strings.
  return std::string(reinterpret_cast<const char*>(&value), sizeof(value));
}

// The lines of a sink, each checked against the module's event layout byte for byte: header
// fields, then control GUID, SYSTEMTIME, 16-bit length with terminator, UTF-16 text, terminator.
std::vector<logged_line> read_lines(const std::u16string& sink) {
  const auto contents = platform::read_trace_sink(sink);
  EXPECT_EQ(contents.error, "");
  std::vector<logged_line> lines;
  for (const auto& record : contents.records) {
    logged_line line{record.header, {}, {}};
    EXPECT_EQ(record.header.Class.Type, 21);
    EXPECT_EQ(record.header.Flags, WNODE_FLAG_TRACED_GUID);
    EXPECT_EQ(std::memcmp(&record.header.Guid, &kTraceClassGuid, sizeof(GUID)), 0);
    EXPECT_EQ(record.header.Size, sizeof(EVENT_TRACE_HEADER) + record.payload.size());
    // 34 bytes is the fixed part before the text: 16 of control GUID, 16 of SYSTEMTIME and 2 of
    // length. A shorter payload has nothing further to read.
    if (record.payload.size() < 34) {
      ADD_FAILURE() << "payload of " << record.payload.size() << " bytes";
      continue;
    }
    std::memcpy(&line.time, record.payload.data() + 16, sizeof(SYSTEMTIME));
    std::uint16_t length = 0;
    std::memcpy(&length, record.payload.data() + 32, 2);
    // The length counts bytes including the terminator: 12 bytes are 6 units, 5 of them text.
    const std::size_t units = length / 2 - 1;
    line.text.resize(units);
    std::memcpy(line.text.data(), record.payload.data() + 34, units * 2);
    // Rebuild the payload from its parts: any stray or missing byte shows.
    std::string expected = bytes_of(kTraceControlGuid) + bytes_of(line.time) +
                           bytes_of(static_cast<std::uint16_t>((units + 1) * 2)) +
                           std::string(reinterpret_cast<const char*>(line.text.data()), units * 2) +
                           std::string(2, '\0');
    EXPECT_EQ(record.payload, expected);
    const auto decoded = platform::decode_trace_text_line(record.payload);
    // The platform decoder must agree with this layout reading, so the two readers cannot drift
    // apart.
    EXPECT_TRUE(decoded && decoded->text == line.text);
    lines.push_back(line);
  }
  return lines;
}

std::vector<std::u16string> texts(const std::vector<logged_line>& lines) {
  std::vector<std::u16string> out;
  for (const auto& l : lines) out.push_back(l.text);
  return out;
}

class ModuleLogTest : public ::testing::Test {
 protected:
  // Registered once for the whole suite; each test only enables and disables sessions on that one
  // registration.
  static void SetUpTestSuite() { ASSERT_EQ(log_register(), 0u); }
  static void TearDownTestSuite() { log_unregister(); }
  // Whatever a test enabled, the provider ends it switched off, so the next test's first enable
  // starts a fresh session.
  void TearDown() override { platform::trace_disable(kTraceControlGuid); }

  ULONG Enable(std::uint8_t level) { return platform::trace_enable(kTraceControlGuid, level, sink_); }
  std::vector<std::u16string> Texts() { return texts(read_lines(sink_)); }

  qv_test::test_prefix prefix_;
  // The sink lives under the prefix, and prefix_ is declared first, so it is constructed before
  // sink_ uses it.
  std::u16string sink_ = utf8_to_utf16(prefix_.path("account.etl"));
};

const std::string kOverflowTail = "etw logger buffer is bigger than 60k so it is over flow";

TEST_F(ModuleLogTest, ALineCarriesFunctionFileLineAndTheWholeMessage) {
  ASSERT_EQ(Enable(4), 0u);
  SYSTEMTIME before{};
  GetLocalTime(&before);
  // Each expected line number is taken on the line just before its call, so adding lines above
  // keeps the test right.
  const unsigned line = __LINE__ + 1;
  QVA_LOG("login %s result %d", "alice", -5);
  const std::string long_message(5000, 'm');  // far beyond any fixed buffer of about 1000
  const unsigned long_line = __LINE__ + 1;
  QVA_LOG("%s", long_message.c_str());
  const unsigned utf8_line = __LINE__ + 1;
  QVA_LOG("name %s", "J\xC3\xA9r\xC3\xB4me \xE4\xB8\xAD");
  SYSTEMTIME after{};
  GetLocalTime(&after);

  const auto lines = read_lines(sink_);
  ASSERT_EQ(lines.size(), 3u);
  // __func__ inside a TEST_F body is TestBody, and the file word drops the folders of __FILE__.
  const std::string frame = "[TestBody - module_log_test.cpp - ";
  EXPECT_EQ(lines[0].text, utf8_to_utf16(frame + std::to_string(line) + "] login alice result -5"));
  EXPECT_EQ(lines[1].text, utf8_to_utf16(frame + std::to_string(long_line) + "] " + long_message));
  EXPECT_EQ(lines[2].text, u"[TestBody - module_log_test.cpp - " + utf8_to_utf16(std::to_string(utf8_line)) +
                               u"] name J\u00E9r\u00F4me \u4E2D");
  for (const auto& l : lines) {
    EXPECT_EQ(l.header.Class.Level, 4);
    // Every event's time must fall between two local clock readings taken around the three writes.
    EXPECT_LE(as_tuple(before), as_tuple(l.time));
    EXPECT_LE(as_tuple(l.time), as_tuple(after));
  }
}

TEST_F(ModuleLogTest, TheEnableLevelDecidesWhichLinesAreWritten) {
  struct row {
    std::uint8_t enable;
    std::uint8_t line_level;
    bool written;
    const char* why;
  };
  // Each row enables into a fresh sink; log_enabled and the sink's line count must both match the
  // row. An enable at 0 acts as 3, so level 3 passes and 4 does not, and a line more detailed than
  // the enable never passes.
  const row rows[] = {
      {0, 4, false, "level 0 counts as 3: the module's own lines stay out"},
      {0, 3, true, "level 0 counts as 3"},
      {0, 4, false, "checked again after the others"},
      {1, 4, false, ""},
      {3, 4, false, ""},
      {3, 3, true, ""},
      {4, 4, true, "the module's level"},
      {5, 4, true, ""},
      {4, 5, false, "more detail than enabled"},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(std::to_string(r.enable) + "/" + std::to_string(r.line_level) + " " + r.why);
    qv_test::test_prefix prefix;
    const std::u16string sink = utf8_to_utf16(prefix.path("levels.etl"));
    ASSERT_EQ(platform::trace_enable(kTraceControlGuid, r.enable, sink), 0u);
    EXPECT_EQ(log_enabled(r.line_level), r.written);
    log_write(r.line_level, "F", "f.cpp", 1, "x");
    // A line filtered out leaves the sink empty, not holding an empty event.
    EXPECT_EQ(read_lines(sink).size(), r.written ? 1u : 0u);
    ASSERT_EQ(platform::trace_disable(kTraceControlGuid), 0u);
  }
}

TEST_F(ModuleLogTest, DisableStopsTheLinesAndAnotherEnableBringsThemBack) {
  ASSERT_EQ(Enable(4), 0u);
  log_write(4, "F", "f.cpp", 1, "one");
  ASSERT_EQ(platform::trace_disable(kTraceControlGuid), 0u);
  EXPECT_FALSE(log_enabled(4));
  log_write(4, "F", "f.cpp", 2, "two");
  ASSERT_EQ(Enable(4), 0u);
  log_write(4, "F", "f.cpp", 3, "three");
  EXPECT_EQ(Texts(), (std::vector<std::u16string>{u"[F - f.cpp - 1] one", u"[F - f.cpp - 3] three"}));
}

TEST_F(ModuleLogTest, OtherControlRequestsAnswerInvalidParameterAndChangeNothing) {
  ASSERT_EQ(Enable(4), 0u);
  for (WMIDPREQUESTCODE code :
       {WMI_GET_ALL_DATA, WMI_GET_SINGLE_INSTANCE, WMI_SET_SINGLE_INSTANCE, WMI_SET_SINGLE_ITEM,
        WMI_ENABLE_COLLECTION, WMI_DISABLE_COLLECTION, WMI_REGINFO, WMI_EXECUTE_METHOD}) {
    // 87 is ERROR_INVALID_PARAMETER. After every such code the level-4 enable must still hold.
    EXPECT_EQ(platform::trace_control(kTraceControlGuid, code), 87u) << code;
  }
  EXPECT_TRUE(log_enabled(4));
  log_write(4, "F", "f.cpp", 9, "still on");
  EXPECT_EQ(Texts(), std::vector<std::u16string>{u"[F - f.cpp - 9] still on"});
}

TEST_F(ModuleLogTest, ALostSessionIsReportedOnceAndTurnsLoggingOff) {
  ASSERT_EQ(Enable(4), 0u);
  log_write(4, "F", "f.cpp", 1, "before");
  // The session is torn down behind the provider's back, so the provider still believes it is
  // enabled.
  ASSERT_EQ(platform::trace_drop_session(kTraceControlGuid), 0u);
  EXPECT_TRUE(log_enabled(4));  // the provider was not told
  ::testing::internal::CaptureStdout();
  log_write(4, "F", "f.cpp", 2, "lost");
  log_write(4, "F", "f.cpp", 3, "not even tried");
  // Only the first write after the loss tries and fails, printing error 6 once. That failure turns
  // logging off, so the next write is skipped and prints nothing.
  EXPECT_EQ(::testing::internal::GetCapturedStdout(), "TraceEvent() event failed, 6\n");
  EXPECT_FALSE(log_enabled(4));
  // Recovery needs only a new enable, with no re-registration.
  ASSERT_EQ(Enable(4), 0u);  // a new session turns it on again
  log_write(4, "F", "f.cpp", 4, "after");
  EXPECT_EQ(Texts(), (std::vector<std::u16string>{u"[F - f.cpp - 1] before", u"[F - f.cpp - 4] after"}));
}

// Lines written as log_write("F", "f.cpp", line 1, "%s", message): function + file + message + 21
// = 27 + message bytes, and the UTF-16 frame "[F - f.cpp - 1] " is 16 units.
TEST_F(ModuleLogTest, TooBigLinesBecomeTheOverflowLine) {
  const std::string cjk = "\xE4\xB8\xAD";  // one character, 3 narrow bytes, 1 UTF-16 unit
  auto repeat = [](const std::string& s, std::size_t n) {
    std::string out;
    for (std::size_t i = 0; i < n; ++i) out += s;
    return out;
  };
  struct row {
    const char* what;
    std::string message;
    bool overflow;
  };
  // 20470 CJK characters are 61410 narrow bytes but only 40940 UTF-16 bytes.
  const row rows[] = {
      {"narrow total 61439, UTF-16 fits", repeat(cjk, 20470) + "xx", false},
      {"narrow total 61440", repeat(cjk, 20470) + "xxx", true},
      {"narrow total far beyond", std::string(100000, 'n'), true},
      // 65535 - 48 (header) - 34 (GUID, time, length) = 65453 bytes for the text: 32726 units
      // with the terminator, so 32725 characters, 32709 of them message.
      {"largest UTF-16 text one event carries", std::string(32709, 'a'), false},
      {"one UTF-16 unit more", std::string(32710, 'a'), true},
      {"UTF-16 twice the 16-bit length, narrow well under 61440", std::string(40000, 'a'), true},
  };
  const std::u16string overflow_line = utf8_to_utf16("[F - f.cpp - 1] " + kOverflowTail);
  ASSERT_EQ(Enable(4), 0u);
  ::testing::internal::CaptureStdout();
  for (const auto& r : rows) log_write(4, "F", "f.cpp", 1, "%s", r.message.c_str());
  // An overflow is still written as an event, so no row may make the trace call fail and print.
  EXPECT_EQ(::testing::internal::GetCapturedStdout(), "") << "every event was accepted";
  const auto lines = Texts();
  // Each row, overflowed or not, produces exactly one line, so lines match rows one to one in
  // write order.
  ASSERT_EQ(lines.size(), std::size(rows));
  for (std::size_t i = 0; i < lines.size(); ++i) {
    SCOPED_TRACE(rows[i].what);
    if (rows[i].overflow) {
      EXPECT_EQ(lines[i], overflow_line);
    } else {
      EXPECT_EQ(lines[i], utf8_to_utf16("[F - f.cpp - 1] " + rows[i].message));
    }
  }
}

// Six threads write 150 lines each. Every line must parse whole, and each thread's lines must
// appear in the order that thread wrote them.
TEST_F(ModuleLogTest, ManyThreadsWriteWholeLinesEachInItsOrder) {
  ASSERT_EQ(Enable(4), 0u);
  constexpr int kThreads = 6;
  constexpr int kLines = 150;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([t] {
      for (int n = 0; n < kLines; ++n) log_write(4, "Worker", "w.cpp", 10, "thread %d line %d", t, n);
    });
  }
  for (auto& th : threads) th.join();
  // next[t] is the line number expected next from thread t; a gap or swap fails the check.
  std::vector<int> next(kThreads, 0);
  const auto lines = Texts();
  ASSERT_EQ(lines.size(), std::size_t(kThreads * kLines));
  for (const auto& text : lines) {
    int t = -1, n = -1;
    ASSERT_EQ(
        std::sscanf(platform::utf16_to_utf8(text).c_str(), "[Worker - w.cpp - 10] thread %d line %d", &t, &n),
        2)
        << platform::utf16_to_utf8(text);
    ASSERT_TRUE(t >= 0 && t < kThreads);
    EXPECT_EQ(n, next[t]++);
  }
}

// Writers run while the controller switches between levels 4 and 0 and sometimes disables. Level 0
// counts as 3, which turns level-4 lines off, so only whole lines with the right frame may appear.
TEST_F(ModuleLogTest, EnablingAndDisablingWhileThreadsLogLeavesOnlyWholeLines) {
  ASSERT_EQ(Enable(4), 0u);
  std::atomic<bool> stop{false};
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([t, &stop] {
      for (int n = 0; !stop; ++n) log_write(4, "Worker", "w.cpp", 20, "thread %d line %d", t, n);
    });
  }
  for (int i = 0; i < 40; ++i) {
    // Odd i enables at 4 and even i at 0; every fifth step also disables.
    EXPECT_EQ(Enable(i % 2 ? 4 : 0), 0u);
    if (i % 5 == 0) {
      EXPECT_EQ(platform::trace_disable(kTraceControlGuid), 0u);
    }
    std::this_thread::yield();
  }
  // The final enable at 4 and the "last" line guarantee at least one line, so the emptiness check
  // does not depend on timing.
  ASSERT_EQ(Enable(4), 0u);
  log_write(4, "Worker", "w.cpp", 20, "last");
  stop = true;
  for (auto& th : threads) th.join();
  const auto lines = Texts();
  ASSERT_FALSE(lines.empty());
  for (const auto& text : lines) {
    // rfind at position 0 tests the prefix only.
    EXPECT_EQ(text.rfind(u"[Worker - w.cpp - 20] ", 0), 0u) << platform::utf16_to_utf8(text);
  }
}

}  // namespace
}  // namespace qv::account
