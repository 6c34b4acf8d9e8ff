// The account-service double's own parts: reading and checking fixtures, journal lines and the
// test entry's event arguments.
#include <gtest/gtest.h>

#include <string>

#include "platform/settings.h"
#include "sdk/qvaccount/events.h"
#include "sdk/qvaccount/fixture.h"
#include "sdk/qvaccount/journal.h"
#include "tests/support/test_prefix.h"

namespace qvaccount {
namespace {

// Both the parse test and the prefix-setting test read this one sample file, so their account
// counts must agree with it.
std::string fixture_file() { return qv_test::source_dir() + "/sdk/qvaccount/fixtures/accounts.json"; }

// The text is parsed directly, without the prefix setting. The checks pin values taken from the
// sample, the built-in results of answers it leaves out, and the numeric forms the reader accepts.
TEST(QVAccountFixture, TheSampleFixtureReads) {
  std::string error;
  const auto data = parse_fixture(qv_test::read_file(fixture_file()), error);
  ASSERT_TRUE(data) << error;
  EXPECT_EQ(data->accounts.size(), 2u);
  // A reader that went through a double would round this value to 9007199254740992.
  EXPECT_EQ(data->accounts[0]["user_id"].asUInt64(), 9007199254740993u);  // beyond a double's 2^53
  EXPECT_EQ(data->texts.at("device_id"), u"DEV-0001");
  EXPECT_EQ(data->auth_user_state, 1);
  EXPECT_EQ(data->results.at("wrong_password").result, 3);
  EXPECT_EQ(data->results.at("wrong_password").text1, u"password does not match");
  // Answers the fixture leaves out keep their built-in results.
  EXPECT_EQ(data->results.at("unknown_user").result, 101);
  // The results hold every answer name, built-in values merged with the fixture's, so the count
  // equals answer_names().size() whatever the fixture lists.
  EXPECT_EQ(data->results.size(), answer_names().size());
  // Reply data given as an object is sent as compact JSON text; text is sent as it stands.
  EXPECT_EQ(data->channel_replies.at(u"dlfile_report").type, u"dlfile_response");
  EXPECT_EQ(data->channel_replies.at(u"dlfile_report").data,
            u"{\"allowScore\":1,\"dfScore\":5,\"url\":\"http://127.0.0.1/file.bin\"}");
  EXPECT_EQ(data->channel_replies.at(u"echo").data, u"not json {");
  // An HRESULT may be written as its unsigned 32-bit value.
  EXPECT_EQ(data->hresults.at("login 9"), static_cast<std::int32_t>(0x80004005u));
  // The same 32 bits are kept, so a value with the top bit set reads back as a negative int32.
  EXPECT_EQ(data->hresults.at("profile 4"), static_cast<std::int32_t>(0x80070057u));
}

// Every way a fixture can be wrong fails with the place named, never with an exception.
TEST(QVAccountFixture, BadFixturesFailWithThePlaceNamed) {
  // Each row pairs a fixture text with a part of the message it must produce. The rows cover JSON
  // syntax, the root type, unknown members, member types and ranges, vas-id keys, answer names and
  // hresults keys, with each message naming its path by dots and indices.
  const struct {
    std::string json;
    std::string error;  // a part of the message
  } rows[] = {
      {"", "not valid JSON"},
      {"{\"accounts\": [", "not valid JSON"},
      {"{} x", "not valid JSON"},                                          // text after the value
      {"{\"device_id\": \"a\", \"device_id\": \"b\"}", "not valid JSON"},  // a member twice
      {std::string(100000, '[') + std::string(100000, ']'),
       "not valid JSON"},  // the reader's depth limit throws
      {"[]", "fixture: expected an object"},
      {"{\"colour\": 1}", "colour: unknown member"},
      {"{\"device_id\": 5}", "device_id: expected a string"},
      {"{\"auth_user_state\": \"1\"}", "auth_user_state: expected a 32-bit integer"},
      {"{\"accounts\": {}}", "accounts: expected an array"},
      {"{\"accounts\": [5]}", "accounts[0]: expected an object"},
      {"{\"accounts\": [{}, {\"usr\": \"x\"}]}", "accounts[1].usr: unknown member"},
      {"{\"accounts\": [{\"user_id\": \"12\"}]}", "accounts[0].user_id: expected an unsigned 64-bit integer"},
      {"{\"accounts\": [{\"user_id\": -1}]}", "accounts[0].user_id: expected an unsigned 64-bit integer"},
      {"{\"accounts\": [{\"user_id\": 18446744073709551616}]}",
       "accounts[0].user_id: expected an unsigned 64-bit"},
      {"{\"accounts\": [{\"account\": 2147483648}]}", "accounts[0].account: expected a 32-bit integer"},
      {"{\"accounts\": [{\"account\": 1.5}]}", "accounts[0].account: expected a 32-bit integer"},
      {"{\"accounts\": [{\"user\": null}]}", "accounts[0].user: expected a string"},
      {"{\"accounts\": [{\"profile\": []}]}", "accounts[0].profile: expected an object"},
      {"{\"accounts\": [{\"profile\": {\"is_special_num\": 1}}]}",
       "accounts[0].profile.is_special_num: expected true or false"},
      {"{\"accounts\": [{\"vip\": [1]}]}", "accounts[0].vip: expected an object of vas ids"},
      {"{\"accounts\": [{\"vip\": {\"07\": {}}}]}", "accounts[0].vip.07: not a vas id"},
      {"{\"accounts\": [{\"vip\": {\"2147483648\": {}}}]}", "accounts[0].vip.2147483648: not a vas id"},
      {"{\"accounts\": [{\"vip\": {\"7\": {\"level\": \"5\"}}}]}",
       "accounts[0].vip.7.level: expected a 32-bit integer"},
      {"{\"accounts\": [{\"vip\": {\"7\": {\"levels\": 5}}}]}", "accounts[0].vip.7.levels: unknown member"},
      {"{\"results\": []}", "results: expected an object"},
      {"{\"results\": {\"nope\": {\"result\": 1}}}", "results.nope: unknown answer name"},
      {"{\"results\": {\"ok\": 1}}", "results.ok: expected an object"},
      {"{\"results\": {\"ok\": {\"text1\": \"x\"}}}", "results.ok: \"result\" is missing"},
      {"{\"results\": {\"ok\": {\"result\": 1, \"text3\": \"x\"}}}", "results.ok.text3"},
      {"{\"results\": {\"ok\": {\"result\": \"1\"}}}", "results.ok.result"},
      {"{\"channel_replies\": {\"a\": 1}}", "channel_replies.a: expected an object"},
      {"{\"channel_replies\": {\"a\": {\"type\": 1, \"data\": \"\"}}}",
       "channel_replies.a.type: expected a string"},
      {"{\"channel_replies\": {\"a\": {\"type\": \"b\"}}}",
       "channel_replies.a.data: expected a string, an object"},
      {"{\"channel_replies\": {\"a\": {\"type\": \"b\", \"data\": 5}}}", "channel_replies.a.data"},
      {"{\"channel_replies\": {\"a\": {\"type\": \"b\", \"data\": \"\", \"x\": 1}}}",
       "channel_replies.a.x: unknown member"},
      {"{\"hresults\": {\"login 29\": 1}}", "hresults.login 29: expected"},
      {"{\"hresults\": {\"login 2\": 1}}", "hresults.login 2: expected"},
      {"{\"hresults\": {\"vip 41\": 1}}", "hresults.vip 41: expected"},
      {"{\"hresults\": {\"login\": 1}}", "hresults.login: expected"},
      {"{\"hresults\": {\"login 05\": 1}}", "hresults.login 05: expected"},
      {"{\"hresults\": {\"logon 5\": 1}}", "hresults.logon 5: expected"},
      {"{\"hresults\": {\"login 5\": 4294967296}}", "hresults.login 5: expected a 32-bit HRESULT"},
      {"{\"hresults\": {\"login 5\": \"E_FAIL\"}}", "hresults.login 5: expected a 32-bit HRESULT"},
  };
  // The trace shows at most 80 characters, because one row is 200000 characters long.
  for (const auto& row : rows) {
    SCOPED_TRACE(row.json.substr(0, 80));
    std::string error;
    // A failed parse returns no fixture, and the message is searched for the expected part rather
    // than matched whole.
    EXPECT_FALSE(parse_fixture(row.json, error));
    EXPECT_NE(error.find(row.error), std::string::npos) << error;
  }
}

// load_fixture follows the prefix setting. When it is unset, the built-in fixture is returned;
// when it holds a path, that file is read; an unreadable or invalid file fails, with the file name
// placed before the message.
TEST(QVAccountFixture, ThePrefixSettingNamesTheFixture) {
  qv_test::test_prefix prefix;
  std::string error;
  // Without the setting: no accounts, every answer at its built-in value.
  auto empty = load_fixture(error);
  ASSERT_TRUE(empty) << error;
  EXPECT_EQ(empty->accounts.size(), 0u);
  EXPECT_EQ(empty->results.at("ok").result, 0);

  ASSERT_TRUE(platform::set_prefix_setting("qvaccount_fixture", fixture_file()));
  auto sample = load_fixture(error);
  ASSERT_TRUE(sample) << error;
  EXPECT_EQ(sample->accounts.size(), 2u);

  ASSERT_TRUE(platform::set_prefix_setting("qvaccount_fixture", prefix.path("missing.json")));
  EXPECT_FALSE(load_fixture(error));
  EXPECT_NE(error.find("missing.json: cannot be opened"), std::string::npos) << error;

  // A parse error inside a file is prefixed with the file's name, followed by the same path the
  // text parser gives.
  qv_test::write_file(prefix.path("bad.json"), "{\"accounts\": [{\"user_id\": true}]}");
  ASSERT_TRUE(platform::set_prefix_setting("qvaccount_fixture", prefix.path("bad.json")));
  EXPECT_FALSE(load_fixture(error));
  EXPECT_NE(error.find("bad.json: accounts[0].user_id: expected an unsigned 64-bit integer"),
            std::string::npos)
      << error;
}

// Numbers keep their full range in both signed and unsigned forms, strings are always quoted even
// when empty, and each argument follows after one space.
TEST(QVAccountJournal, LinesQuoteTextAndKeepNumbers) {
  const struct {
    std::string line;
    std::string expected;
  } rows[] = {
      {journal_line("login", 4, {}), "login 4"},
      {journal_line("login", 5, {u"alice", u"", std::int64_t{1}, std::int64_t{-2}}),
       "login 5 \"alice\" \"\" 1 -2"},
      {journal_line("login", 6, {std::uint64_t{18446744073709551615u}}), "login 6 18446744073709551615"},
      {journal_line("vip", 18, {std::int64_t{-2147483647 - 1}}), "vip 18 -2147483648"},
      // Quotes, backslashes and control characters are escaped so one call stays one line.
      {journal_line("login", 15, {u"a\"b\\c\nd\te\r\x01"}), "login 15 \"a\\\"b\\\\c\\nd\\te\\r\\u0001\""},
      {journal_line("login", 8, {u"\u00d6\u4e2d"}),
       "login 8 \"\xc3\x96\xe4\xb8\xad\""},  // UTF-8 as it stands
  };
  for (const auto& row : rows) EXPECT_EQ(row.line, row.expected);
}

// Without the setting, the journal lands in system/QVAccount.journal under the test prefix. Each
// appended line gets a line end and follows the earlier lines.
TEST(QVAccountJournal, AppendsLinesInOrderInThePrefix) {
  qv_test::test_prefix prefix;
  EXPECT_TRUE(append_journal_line("login 4"));
  EXPECT_TRUE(append_journal_line("login 3 1"));
  EXPECT_EQ(qv_test::read_file(prefix.path("system/QVAccount.journal")), "login 4\nlogin 3 1\n");
  // The setting moves it.
  ASSERT_TRUE(platform::set_prefix_setting("qvaccount_journal", prefix.path("j.txt")));
  EXPECT_TRUE(append_journal_line("vip 18 7"));
  EXPECT_EQ(qv_test::read_file(prefix.path("j.txt")), "vip 18 7\n");
  // A journal that cannot be written is reported, not silently dropped.
  ASSERT_TRUE(platform::set_prefix_setting("qvaccount_journal", prefix.path("no/such/folder/j.txt")));
  // gtest's standard-error capture collects what append_journal_line prints, so the message can be
  // checked.
  testing::internal::CaptureStderr();
  EXPECT_FALSE(append_journal_line("login 4"));
  EXPECT_NE(testing::internal::GetCapturedStderr().find("cannot be written"), std::string::npos);
}

// event_from_json takes the events interface, the slot and a JSON array, and accepts the array
// only if its values match that slot's parameters in count and type. Slot 4 takes a number and two
// strings, slot 13 takes six values, and slot 8 takes none.
TEST(QVAccountEvents, ArgumentsMustFitTheSlot) {
  std::string error;
  const auto login = event_from_json(1, 4, "[0, \"a\", \"\\u00d6\"]", error);
  ASSERT_TRUE(login) << error;
  EXPECT_EQ(*login, (event{1, 4, {0, u"a", u"\u00d6"}}));
  const auto report = event_from_json(2, 13, "[-1, \"t\", 1, 2, 3, 2147483647]", error);
  ASSERT_TRUE(report) << error;
  EXPECT_EQ(report->arguments.size(), 6u);
  ASSERT_TRUE(event_from_json(2, 17, "[1, \"ok\"]", error)) << error;
  ASSERT_TRUE(event_from_json(1, 8, "[]", error)) << error;

  // Each row breaks one rule: a slot outside the interface's range, an interface other than 1 or
  // 2, the wrong count, a string where a number belongs, a number beyond int32 or with a fraction,
  // null for a string, an object instead of an array, cut-off JSON, or nesting deep enough to
  // reach the reader's limit.
  const struct {
    int events_interface, slot;
    std::string json;
  } bad[] = {
      {1, 16, "[0, \"\", \"\", \"\"]"},  // the first interface ends at 15
      {2, 18, "[]"},
      {1, 2, "[]"},
      {3, 4, "[0, \"\", \"\"]"},
      {1, 4, "[0, \"\"]"},  // too few
      {1, 8, "[1]"},        // too many
      {1, 4, "[\"0\", \"\", \"\"]"},
      {1, 3, "[2147483648]"},  // beyond 32 bits
      {1, 3, "[1.5]"},
      {1, 11, "[\"a\", null]"},
      {1, 3, "{\"code\": 1}"},
      {1, 3, "[1"},
      {1, 3, std::string(100000, '[')},
  };
  // Every rejection must also fill error with a message.
  for (const auto& row : bad) {
    SCOPED_TRACE(row.json.substr(0, 40));
    EXPECT_FALSE(event_from_json(row.events_interface, row.slot, row.json, error));
    EXPECT_FALSE(error.empty());
  }
}

}  // namespace
}  // namespace qvaccount
