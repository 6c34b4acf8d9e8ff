/*
 * Tests that pin the updater's command-line contract: how parse_command_line picks keys and
 * values, wide_to_int's conversions, the exact text of each restart command line, and the
 * single-instance mutex name. Expected strings are compared whole, so any change in key order,
 * spacing or quoting fails a test.
 */
#include "updater/command_line.h"

#include <gtest/gtest.h>

#include "platform/text.h"

namespace qv::updater {
namespace {

// Converts UTF-8 literals, in order, into the UTF-16 argument vector that parse_command_line
// takes; the first element plays argv[0].
std::vector<std::u16string> args(std::initializer_list<const char*> list) {
  std::vector<std::u16string> out;
  for (const char* a : list) out.push_back(platform::utf8_to_utf16(a));
  return out;
}

// Numeric keys are checked both as the parsed value and as the raw text kept for passing on:
// "-Pid:42" gives pid 42 and pid_text "42".
TEST(UpdaterCommandLine, ParsesEveryKey) {
  auto cl = parse_command_line(
      args({"C:\\P\\QVBexmereLiveUD.exe", "-start:init", "-mode:auto", "-xml:http://127.0.0.1/u.xml",
            "-module:C:\\P\\Program\\QVBexmere.exe", "-product:Prod", "-name:Bexmere", "-version:9.9.9.9",
            "-Pid:42", "-download_ok:1"}));
  EXPECT_TRUE(cl.initial_start);
  EXPECT_EQ(cl.mode, u"auto");
  EXPECT_EQ(cl.xml, u"http://127.0.0.1/u.xml");
  EXPECT_EQ(cl.module, u"C:\\P\\Program\\QVBexmere.exe");
  EXPECT_EQ(cl.product, u"Prod");
  EXPECT_EQ(cl.name, u"Bexmere");
  EXPECT_EQ(cl.version, u"9.9.9.9");
  EXPECT_EQ(cl.pid, 42u);
  EXPECT_EQ(cl.pid_text, u"42");
  EXPECT_EQ(cl.download_ok, 1);
  EXPECT_EQ(cl.download_ok_text, u"1");
}

// download_ok_given is checked apart from the number because "-download_ok:0" parses to the same 0
// as an absent key but still sets download_ok_text.
struct case_row {
  std::vector<const char*> argv;
  bool initial;
  const char16_t* mode;
  int download_ok;
  bool download_ok_given;
};

TEST(UpdaterCommandLine, StartKindModeAndFlags) {
  // "-start:initial" stays false because the whole value must equal "init", not just begin with
  // it. "  -7xyz" gives -7 because wide_to_int skips the blanks and stops at 'x'. 99999999999
  // saturates to 2147483647. "-mode:" replaces the "manual" default with empty text.
  const case_row rows[] = {
      {{"x.exe", "-xml:u"}, false, u"manual", 0, false},                       // no -mode: → manual
      {{"x.exe", "-start:INIT"}, true, u"manual", 0, false},                   // compared without case
      {{"x.exe", "-start:Init", "-start:later"}, false, u"manual", 0, false},  // later overrides
      {{"x.exe", "-start:initial"}, false, u"manual", 0, false},
      {{"x.exe", "-mode:Auto"}, false, u"Auto", 0, false},  // kept as given
      {{"x.exe", "-mode:auto", "-mode:manual"}, false, u"manual", 0, false},
      {{"x.exe", "-download_ok:0"}, false, u"manual", 0, true},
      {{"x.exe", "-download_ok:  -7xyz"}, false, u"manual", -7, true},
      {{"x.exe", "-download_ok:99999999999"}, false, u"manual", 2147483647, true},
      {{"x.exe", "-mode:"}, false, u"", 0, false},  // given but empty
  };
  for (const auto& row : rows) {
    std::vector<std::u16string> a;
    for (const char* s : row.argv) a.push_back(platform::utf8_to_utf16(s));
    auto cl = parse_command_line(a);
    // Every row has "x.exe" as argv[0], so the last argument is what identifies a failing row.
    SCOPED_TRACE(row.argv.back());
    EXPECT_EQ(cl.initial_start, row.initial);
    EXPECT_EQ(cl.mode, row.mode);
    EXPECT_EQ(cl.download_ok, row.download_ok);
    EXPECT_EQ(cl.download_ok_text.has_value(), row.download_ok_given);
  }
}

TEST(UpdaterCommandLine, FirstKeyInTableOrderDecidesAndValueCountsFromArgumentStart) {
  // "-start:" is tested before "-module:", so a module path containing it is read as start kind.
  auto cl = parse_command_line(args({"-module:C:\\a-start:init"}));
  // Worked example: "-start:" is 7 characters, so the value is ":C:\a-start:init". That is not
  // "init", and because the start key decided, the module key is never used.
  EXPECT_TRUE(cl.module.empty());
  EXPECT_FALSE(cl.initial_start);
  // A key in the middle of an argument still cuts at the key's length from the first character.
  cl = parse_command_line(args({"xx-name:abcdef"}));
  // "-name:" is 6 characters, so cutting "xx-name:abcdef" after 6 leaves "e:abcdef".
  EXPECT_EQ(cl.name, u"e:abcdef");
  // Keys are case-sensitive: "-pid:" is not "-Pid:".
  cl = parse_command_line(args({"-pid:5", "-PRODUCT:x"}));
  EXPECT_EQ(cl.pid, 0u);
  EXPECT_FALSE(cl.pid_text.has_value());
  EXPECT_TRUE(cl.product.empty());
  // argv[0] is tested like any other argument.
  cl = parse_command_line(args({"-product:fromargv0"}));
  EXPECT_EQ(cl.product, u"fromargv0");
}

// -2147483647 - 1 writes the int minimum as an int expression, since 2147483648 alone does not fit
// in int. "x5" gives 0 because digits must come before any other character.
TEST(UpdaterCommandLine, WideToIntFollowsWtoi) {
  const std::pair<const char16_t*, int> rows[] = {{u"", 0},
                                                  {u"12", 12},
                                                  {u" 12", 12},
                                                  {u"+3", 3},
                                                  {u"-3", -3},
                                                  {u"4x5", 4},
                                                  {u"x5", 0},
                                                  {u"-99999999999", -2147483647 - 1},
                                                  {u"2147483647", 2147483647}};
  for (const auto& [text, value] : rows) EXPECT_EQ(wide_to_int(text), value) << platform::utf16_to_utf8(text);
}

// The module path holds a blank, so every built command line is expected to quote the whole
// "-module:..." argument, key included.
restart_values sample_values() {
  return {u"C:\\Prog Files\\Bex\\Program\\QVBexmere.exe", u"http://127.0.0.1:8080/u.xml", u"Prod", u"Bexmere",
          u"1.2.3.4"};
}

// Expected order: program, -mode:, -module:, -xml:, -product:, -name:, -version:, then
// -download_ok: only when its text was received, then -Pid: always. The program path is quoted
// only when it holds a blank.
TEST(UpdaterCommandLine, TempCopyRestartPieceByPiece) {
  const restart_values v = sample_values();
  struct row {
    const char16_t* exe;
    const char16_t* mode;
    std::optional<std::u16string> download_ok;
    std::optional<std::u16string> pid;
    const char16_t* expected;
  };
  const row rows[] = {
      {u"C:\\T\\Prod_LiveUD_1.2.3.4\\QVBexmereLiveUD.exe", u"manual", std::nullopt, u"77",
       u"C:\\T\\Prod_LiveUD_1.2.3.4\\QVBexmereLiveUD.exe -mode:manual "
       u"\"-module:C:\\Prog Files\\Bex\\Program\\QVBexmere.exe\" -xml:http://127.0.0.1:8080/u.xml "
       u"-product:Prod -name:Bexmere -version:1.2.3.4 -Pid:77"},
      {u"C:\\T\\QVBexmereLiveUD.exe", u"auto", u"0", u"5",
       u"C:\\T\\QVBexmereLiveUD.exe -mode:auto \"-module:C:\\Prog Files\\Bex\\Program\\QVBexmere.exe\" "
       u"-xml:http://127.0.0.1:8080/u.xml -product:Prod -name:Bexmere -version:1.2.3.4 -download_ok:0 "
       u"-Pid:5"},
      // No received -Pid: the copy is told 0.
      {u"C:\\T\\QVBexmereLiveUD.exe", u"auto", std::nullopt, std::nullopt,
       u"C:\\T\\QVBexmereLiveUD.exe -mode:auto \"-module:C:\\Prog Files\\Bex\\Program\\QVBexmere.exe\" "
       u"-xml:http://127.0.0.1:8080/u.xml -product:Prod -name:Bexmere -version:1.2.3.4 -Pid:0"},
      // A temporary folder with a blank is quoted.
      {u"C:\\Users\\A B\\Temp\\QVBexmereLiveUD.exe", u"manual", std::nullopt, u"1",
       u"\"C:\\Users\\A B\\Temp\\QVBexmereLiveUD.exe\" -mode:manual "
       u"\"-module:C:\\Prog Files\\Bex\\Program\\QVBexmere.exe\" -xml:http://127.0.0.1:8080/u.xml "
       u"-product:Prod -name:Bexmere -version:1.2.3.4 -Pid:1"},
  };
  for (const auto& r : rows) {
    EXPECT_EQ(temp_copy_command_line(r.exe, r.mode, v, r.download_ok, r.pid), r.expected);
  }
}

// Auto passes the path as application_name and a command line that starts with a space. Manual
// leaves application_name empty and puts the path at the head, and only manual carries
// -download_ok:, even when it is 0.
TEST(UpdaterCommandLine, RelaunchCommandsPieceByPiece) {
  const restart_values v = sample_values();
  auto a = auto_relaunch_command(u"C:\\T\\QVBexmereLiveUD.exe", true, v, 321);
  EXPECT_EQ(a.application_name, u"C:\\T\\QVBexmereLiveUD.exe");
  EXPECT_EQ(a.command_line,
            u" -start:init -mode:auto \"-module:C:\\Prog Files\\Bex\\Program\\QVBexmere.exe\" "
            u"-xml:http://127.0.0.1:8080/u.xml -product:Prod -name:Bexmere -version:1.2.3.4 -Pid:321");
  a = auto_relaunch_command(u"C:\\T\\QVBexmereLiveUD.exe", false, v, 9);
  // These are 12 characters: a space, "-mode:auto" and a space. Without initial_start the line
  // begins directly with -mode:.
  EXPECT_EQ(a.command_line.substr(0, 12), u" -mode:auto ");
  // " -Pid:9" is 7 characters; -Pid: stays last and carries current_pid.
  EXPECT_EQ(a.command_line.substr(a.command_line.size() - 7), u" -Pid:9");

  auto m = manual_relaunch_command(u"C:\\T\\QVBexmereLiveUD.exe", true, v, 3, 321);
  EXPECT_TRUE(m.application_name.empty());
  EXPECT_EQ(m.command_line,
            u"C:\\T\\QVBexmereLiveUD.exe -start:init -mode:manual "
            u"\"-module:C:\\Prog Files\\Bex\\Program\\QVBexmere.exe\" -xml:http://127.0.0.1:8080/u.xml "
            u"-product:Prod -name:Bexmere -version:1.2.3.4 -download_ok:3 -Pid:321");
  m = manual_relaunch_command(u"C:\\T\\QVBexmereLiveUD.exe", false, v, 0, 1);
  EXPECT_EQ(m.command_line.find(u"-start:"), std::u16string::npos);
  EXPECT_NE(m.command_line.find(u" -download_ok:0 -Pid:1"), std::u16string::npos);
}

// The name joins a fixed prefix, the product and the mode with underscores, so the same product in
// two modes gets two different mutexes.
TEST(UpdaterCommandLine, MutexName) {
  EXPECT_EQ(single_instance_mutex_name(u"Prod", u"manual"),
            u"{15B77401-A5DC-425d-8BC7-1D55FA1A42B9}_Prod_manual");
  EXPECT_EQ(single_instance_mutex_name(u"QVBexmere", u"auto"),
            u"{15B77401-A5DC-425d-8BC7-1D55FA1A42B9}_QVBexmere_auto");
  // What a command line without -mode: yields.
  auto cl = parse_command_line({u"x", u"-product:P"});
  EXPECT_EQ(single_instance_mutex_name(cl.product, cl.mode),
            u"{15B77401-A5DC-425d-8BC7-1D55FA1A42B9}_P_manual");
}

}  // namespace
}  // namespace qv::updater
