/*
 * Tests the stub's parts without running a UI. The command-line parser, the trailer search and the
 * entry-name rules are checked against tables of inputs. A fixture builds a real setup from a
 * small payload tree to test two-phase extraction and damaged and hostile archives. Further tests
 * cover the builder's refusals and its version handling, with all files kept under a
 * qv_test::test_prefix.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "platform/text.h"
#include "platform/version_resource.h"
#include "sdk/stub/archive_7z.h"
#include "sdk/stub/builder.h"
#include "sdk/stub/command_line.h"
#include "sdk/stub/payload.h"
#include "tests/support/test_prefix.h"

namespace {

std::u16string w(const std::string& s) { return platform::utf8_to_utf16(s); }

TEST(StubCommandLine, SwitchesAndWhatIsPassedOn) {
  // Each row pairs arguments with the expected options. "-Silent" is not silent because only "/S"
  // ignores case, a quoted -installdir value loses its quotes, and "x y" and a"b come back quoted
  // and escaped.
  struct row {
    std::vector<std::string> args;
    bool silent;
    const char* install_dir;  // null: none
    const char* work_dir;
    const char* passed_on;
  } rows[] = {
      {{}, false, nullptr, nullptr, ""},
      {{"/S"}, true, nullptr, nullptr, "/S"},
      {{"/s", "-mode:auto"}, true, nullptr, nullptr, "/s -mode:auto"},
      {{"-silent", "-mode:auto", "-InstallDir:C:\\Program Files\\X"},
       true,
       "C:\\Program Files\\X",
       nullptr,
       "-silent -mode:auto"},
      {{"-Silent"}, false, nullptr, nullptr, "-Silent"},
      {{"-installdir:\"D:\\a b\""}, false, "D:\\a b", nullptr, ""},
      {{"-WorkDir:/tmp/w", "x y"}, false, nullptr, "/tmp/w", "\"x y\""},
      {{"-KeepWorkDir", "a\"b"}, false, nullptr, nullptr, "\"a\\\"b\""},
      {{"-InstallDirX:1"}, false, nullptr, nullptr, "-InstallDirX:1"},
  };
  for (const row& r : rows) {
    std::vector<std::u16string> args;
    for (const auto& a : r.args) args.push_back(w(a));
    const stub::stub_options o = stub::parse_command_line(args);
    // Failure messages tell rows apart by their first argument.
    const std::string label = r.args.empty() ? "(none)" : r.args[0];
    EXPECT_EQ(o.silent, r.silent) << label;
    EXPECT_EQ(o.install_dir.has_value(), r.install_dir != nullptr) << label;
    if (r.install_dir && o.install_dir) {
      EXPECT_EQ(*o.install_dir, w(r.install_dir)) << label;
    }
    EXPECT_EQ(o.work_dir.has_value(), r.work_dir != nullptr) << label;
    if (r.work_dir && o.work_dir) {
      EXPECT_EQ(*o.work_dir, w(r.work_dir)) << label;
    }
    EXPECT_EQ(o.passed_on, w(r.passed_on)) << label;
  }
}

TEST(StubPayload, TrailerIsFoundOnlyWhereItDescribesTheArchive) {
  // A 5000-byte stub and a 3000-byte archive put the trailer at 8000, with offset 5000 and size
  // 3000. Cutting one byte leaves 8023 bytes, too few to read a trailer at 8000. A trailer after
  // 6000 bytes gives 6000 - 5000 = 1000, not the stated 3000, and a stated size of 3001 fails the
  // same check.
  qv_test::test_prefix prefix;
  const std::string stub_bytes(5000, 's');
  const std::string archive(3000, 'a');
  const std::string trailer = stub::make_trailer({stub_bytes.size(), archive.size()});
  ASSERT_EQ(trailer.size(), stub::kTrailerSize);
  const std::string whole = stub_bytes + archive + trailer;
  struct row {
    const char* name;
    std::string content;
    bool found;
  } rows[] = {
      {"setup", whole, true},
      {"setup with a block after the trailer", whole + std::string(700, 'v'), true},
      {"bare stub", stub_bytes, false},
      {"cut inside the trailer", whole.substr(0, whole.size() - 1), false},
      {"cut inside the archive", whole.substr(0, stub_bytes.size() + 1000) + trailer, false},
      {"empty", "", false},
      {"wrong size", stub_bytes + archive + stub::make_trailer({stub_bytes.size(), archive.size() + 1}),
       false},
      {"zero size", stub_bytes + stub::make_trailer({stub_bytes.size(), 0}), false},
  };
  for (const row& r : rows) {
    // Each row gets its own file, numbered by its index in the table.
    const std::string path = prefix.path(std::string("f_") + std::to_string(&r - rows));
    qv_test::write_file(path, r.content);
    auto where = stub::locate_payload(path);
    EXPECT_EQ(where.has_value(), r.found) << r.name;
    if (where && r.found) {
      EXPECT_EQ(where->offset, stub_bytes.size()) << r.name;
      EXPECT_EQ(where->size, archive.size()) << r.name;
    }
  }
  EXPECT_FALSE(stub::locate_payload(prefix.path("missing")).has_value());
}

TEST(StubPayload, EntryNamesAndPhases) {
  // Backslashes become '/' and "." components drop out, while a ".." anywhere, a leading '/', a
  // drive or an empty name is refused. The first phase is judged on the raw name, so "xar\..."
  // counts whatever its case and separator.
  struct row {
    const char* name;
    const char* safe;  // "" = refused
    bool first_phase;
  } rows[] = {
      {"QVBexmereSetupUI.dll", "QVBexmereSetupUI.dll", true},
      {"Xar/BasicControls.xar", "Xar/BasicControls.xar", true},
      {"xar\\QVBexmereSetup\\onload.lua", "xar/QVBexmereSetup/onload.lua", true},
      {"Program/QVBexmere.exe", "Program/QVBexmere.exe", false},
      {"-preInstall/Program/a.dll", "-preInstall/Program/a.dll", false},
      {"./Xar/./a", "Xar/a", true},
      {"../evil", "", false},
      {"Xar/../../evil", "", false},
      {"/etc/passwd", "", false},
      {"C:/x", "", false},
      {"", "", false},
  };
  for (const row& r : rows) {
    EXPECT_EQ(stub::safe_entry_name(r.name), r.safe) << r.name;
    EXPECT_EQ(stub::is_first_phase(r.name), r.first_phase) << r.name;
  }
}

// Builds one setup behind a 4096-byte stub, from a payload tree that mixes first-phase files (the
// two root libraries and the Xar files) with later ones, including a lowercase "program" folder.
class StubArchiveTest : public ::testing::Test {
 protected:
  void SetUp() override {
    payload_ = prefix_.path("payload");
    files_ = {
        {"QVBexmereSetupUI.dll", "library"},
        {"QVLuaRuntime.dll", "runtime"},
        {"Xar/BasicControls.xar", std::string(70000, 'b')},
        {"Xar/QVBexmereSetup/onload.lua", "ExitLoop(0)"},
        {"Program/QVBexmere.exe", std::string(300000, 'p') + "end"},
        {"-preInstall/Program/LuaQVAccount.dll", "account"},
        {"program/QVBexmereDownLoader.exe", "downloader"},
    };
    for (const auto& [name, content] : files_) qv_test::write_file(payload_ + "/" + name, content);
    qv_test::write_file(prefix_.path("stub.bin"), std::string(4096, '\x7f'));
    setup_ = prefix_.path("out/setup.exe");
    std::filesystem::create_directories(prefix_.path("out"));
    std::string error;
    // Uses the default compression level; every test in this fixture starts from this file.
    ASSERT_TRUE(stub::make_setup(prefix_.path("stub.bin"), payload_, setup_, error)) << error;
  }
  // A setup whose archive holds `names` of the payload folder in that order, opened for reading.
  std::unique_ptr<stub::payload_reader> reader_for(const std::string& stem,
                                                   const std::vector<std::string>& names) {
    // Writes the archive with write_7z directly, so the test controls the entry order and can
    // include names outside the folder. The archive sits behind 100 filler bytes, with a trailer
    // giving offset 100.
    const std::string archive = prefix_.path(stem + ".7z");
    if (!stub::write_7z(archive, payload_, names)) return nullptr;
    const std::string setup = prefix_.path(stem + ".exe");
    const std::string a = qv_test::read_file(archive);
    qv_test::write_file(setup, std::string(100, 's') + a + stub::make_trailer({100, a.size()}));
    auto where = stub::locate_payload(setup);
    if (!where) return nullptr;
    std::string error;
    auto reader = stub::payload_reader::open(setup, *where, error);
    EXPECT_TRUE(reader) << error;
    return reader;
  }
  qv_test::test_prefix prefix_;
  std::string payload_;
  std::string setup_;
  std::vector<std::pair<std::string, std::string>> files_;
};

TEST_F(StubArchiveTest, ExtractsTheUiFirstAndTheRestAfterwards) {
  const std::string bytes = qv_test::read_file(setup_);
  EXPECT_EQ(bytes.substr(0, 4096), std::string(4096, '\x7f')) << "the setup starts with the stub";
  EXPECT_TRUE(std::filesystem::status(setup_).permissions() != std::filesystem::perms::none);
  auto where = stub::locate_payload(setup_);
  ASSERT_TRUE(where.has_value());
  EXPECT_EQ(where->offset, 4096u);

  std::string error;
  auto reader = stub::payload_reader::open(setup_, *where, error);
  ASSERT_TRUE(reader) << error;
  const std::string dest = prefix_.path("work");
  // After the first phase exactly the first-phase files exist, whatever their place in the
  // archive.
  ASSERT_EQ(reader->extract_first_phase(dest, error), stub::payload_reader::status::ok) << error;
  for (const auto& [name, content] : files_) {
    const bool present = std::filesystem::exists(dest + "/" + name);
    EXPECT_EQ(present, stub::is_first_phase(name)) << name;
  }
  ASSERT_EQ(reader->extract_rest(dest, error), stub::payload_reader::status::ok) << error;
  for (const auto& [name, content] : files_)
    EXPECT_EQ(qv_test::read_file(dest + "/" + name), content) << name;
  // Seven payload files, each written once across both phases.
  EXPECT_EQ(reader->files_written(), files_.size());
  // Nothing half-written is left behind.
  for (auto& e : std::filesystem::recursive_directory_iterator(dest)) {
    EXPECT_EQ(e.path().string().find(".partial"), std::string::npos) << e.path();
  }
}

TEST_F(StubArchiveTest, DamagedArchivesAreReportedNotExtracted) {
  const std::string bytes = qv_test::read_file(setup_);
  auto where = stub::locate_payload(setup_);
  ASSERT_TRUE(where.has_value());
  const std::size_t start = where->offset, size = where->size;
  struct row {
    const char* name;
    std::string content;
  } rows[] = {
      {"archive zeroed", bytes.substr(0, start) + std::string(size, '\0') + bytes.substr(start + size)},
      {"archive header damaged",
       [&] {
         std::string s = bytes;
         // Bytes 12 to 31 of the archive are xored with a fixed mask; the other rows hit 56 bytes
         // near its end and 60 bytes starting at offset 200.
         for (std::size_t i = start + 12; i < start + 32; ++i) s[i] = static_cast<char>(s[i] ^ 0x5A);
         return s;
       }()},
      {"archive tail damaged",
       [&] {
         std::string s = bytes;
         for (std::size_t i = start + size - 60; i < start + size - 4; ++i)
           s[i] = static_cast<char>(s[i] ^ 0x5A);
         return s;
       }()},
      {"packed data damaged",
       [&] {
         std::string s = bytes;
         for (std::size_t i = start + 200; i < start + 260; ++i) s[i] = static_cast<char>(s[i] ^ 0x5A);
         return s;
       }()},
  };
  for (const row& r : rows) {
    const std::string path = prefix_.path(std::string("damaged_") + std::to_string(&r - rows));
    qv_test::write_file(path, r.content);
    std::string error;
    // `where` comes from the undamaged setup; every row keeps the trailer bytes, so it still
    // points at the archive.
    auto reader = stub::payload_reader::open(path, *where, error);
    // Refusing at open is an accepted outcome as long as an error message is given.
    if (!reader) {
      EXPECT_FALSE(error.empty()) << r.name;
      continue;
    }
    const std::string dest = prefix_.path(std::string("dest_") + std::to_string(&r - rows));
    auto first = reader->extract_first_phase(dest, error);
    // The first phase's status is kept when it already failed, so damage must show up as damaged
    // in one phase or the other, never as success or a write failure.
    auto rest = first == stub::payload_reader::status::ok ? reader->extract_rest(dest, error) : first;
    EXPECT_EQ(rest, stub::payload_reader::status::damaged) << r.name;
    EXPECT_FALSE(error.empty()) << r.name;
  }
}

TEST_F(StubArchiveTest, UnsafeNamesAreRefused) {
  qv_test::write_file(prefix_.path("evil.txt"), "evil");
  // "../evil.txt" resolves against the payload folder, so it archives the evil.txt written at the
  // prefix root.
  auto reader = reader_for("unsafe", {"QVBexmereSetupUI.dll", "../evil.txt"});
  ASSERT_TRUE(reader);
  std::string error;
  // The destination is two levels deep, so the entry's ".." would land at deep/evil.txt, inside
  // the prefix, where the test can look for it.
  const std::string dest = prefix_.path("deep/dest");
  // The first phase ends at the library, the only first-phase entry, so the refused name is met in
  // extract_rest, and the library already written remains.
  EXPECT_EQ(reader->extract_first_phase(dest, error), stub::payload_reader::status::ok);
  EXPECT_EQ(reader->extract_rest(dest, error), stub::payload_reader::status::unsafe_name);
  EXPECT_FALSE(std::filesystem::exists(prefix_.path("deep/evil.txt")));
  EXPECT_EQ(qv_test::read_file(dest + "/QVBexmereSetupUI.dll"), "library");
}

// The reader writes each file beside its target under a temporary name first; an earlier
// entry that happens to carry that name must survive.
TEST_F(StubArchiveTest, AnEntryNamedLikeATemporaryFileSurvives) {
  // Archived in this order, so "x.partial" already exists when "x" is written.
  qv_test::write_file(payload_ + "/x.partial", "first");
  qv_test::write_file(payload_ + "/x", "second");
  auto reader = reader_for("clash", {"x.partial", "x"});
  ASSERT_TRUE(reader);
  std::string error;
  const std::string dest = prefix_.path("clash");
  ASSERT_EQ(reader->extract_first_phase(dest, error), stub::payload_reader::status::ok) << error;
  ASSERT_EQ(reader->extract_rest(dest, error), stub::payload_reader::status::ok) << error;
  EXPECT_EQ(qv_test::read_file(dest + "/x.partial"), "first");
  EXPECT_EQ(qv_test::read_file(dest + "/x"), "second");
  EXPECT_EQ(reader->files_written(), 2u);
}

TEST(StubBuilder, RefusesMissingInputs) {
  qv_test::test_prefix prefix;
  qv_test::write_file(prefix.path("stub.bin"), "stub");
  std::filesystem::create_directories(prefix.path("empty"));
  qv_test::write_file(prefix.path("payload/a.dll"), "a");
  // Each of the three rows lacks one input: the stub, the payload folder, or any file inside it.
  // Every refusal leaves no out.exe behind.
  struct row {
    std::string stub, folder;
  } rows[] = {{prefix.path("nostub"), prefix.path("payload")},
              {prefix.path("stub.bin"), prefix.path("nofolder")},
              {prefix.path("stub.bin"), prefix.path("empty")}};
  for (const row& r : rows) {
    std::string error;
    EXPECT_FALSE(stub::make_setup(r.stub, r.folder, prefix.path("out.exe"), error));
    EXPECT_FALSE(error.empty());
    EXPECT_FALSE(std::filesystem::exists(prefix.path("out.exe")));
  }
}

}  // namespace

namespace {

// Random damage anywhere in the archive: extraction either fails with a message or writes only
// inside its destination; it never crashes (the sanitizer builds run this too).
TEST_F(StubArchiveTest, RandomDamageNeverEscapesOrCrashes) {
  const std::string bytes = qv_test::read_file(setup_);
  auto where = stub::locate_payload(setup_);
  ASSERT_TRUE(where.has_value());
  // A fixed seed makes the 40 rounds damage the same bytes on every run.
  std::uint32_t seed = 12345;
  auto next = [&] { return seed = seed * 1664525u + 1013904223u; };
  int failures = 0;
  for (int round = 0; round < 40; ++round) {
    std::string damaged = bytes;
    // Each round overwrites 1 to 8 bytes, all inside the archive, so the unchanged trailer still
    // locates it.
    const int flips = 1 + static_cast<int>(next() % 8);
    for (int i = 0; i < flips; ++i) {
      const std::size_t at = where->offset + next() % where->size;
      damaged[at] = static_cast<char>(next() & 0xFF);
    }
    const std::string path = prefix_.path("random.exe");
    qv_test::write_file(path, damaged);
    const std::string dest = prefix_.path("random/dest");
    // The parent is emptied and recreated each round, so the walk below sees only this round's
    // output.
    std::filesystem::remove_all(prefix_.path("random"));
    std::filesystem::create_directories(prefix_.path("random"));
    std::string error;
    auto reader = stub::payload_reader::open(path, *where, error);
    stub::payload_reader::status st = stub::payload_reader::status::damaged;
    if (reader) {
      st = reader->extract_first_phase(dest, error);
      if (st == stub::payload_reader::status::ok) st = reader->extract_rest(dest, error);
    }
    if (st != stub::payload_reader::status::ok) {
      ++failures;
      EXPECT_FALSE(error.empty()) << "round " << round;
    }
    for (auto& e : std::filesystem::recursive_directory_iterator(prefix_.path("random"))) {
      const std::string p = e.path().string();
      // Every path under the parent must start with the destination, so nothing was written beside
      // or above it.
      EXPECT_EQ(p.rfind(dest, 0), 0u) << "round " << round << ": " << p;
    }
  }
  EXPECT_GT(failures, 0) << "damage was noticed at least once";
}

}  // namespace

namespace {

// A stamped stub: the setup reports the stub's version and still finds its payload, also when
// the payload holds a stamped file of another version stored as it is.
TEST(StubBuilder, TheStubsVersionStaysLast) {
  qv_test::test_prefix prefix;
  const auto stub_version = platform::version_resource{platform::fixed_version::from_parts(3, 2, 0, 7),
                                                       platform::fixed_version::from_parts(3, 2, 0, 7)};
  const auto dll_version = platform::version_resource{platform::fixed_version::from_parts(9, 9, 9, 9),
                                                      platform::fixed_version::from_parts(9, 9, 9, 9)};
  qv_test::write_file(prefix.path("stub.bin"), std::string(3000, 's'));
  ASSERT_TRUE(platform::stamp_version_resource(w(prefix.path("stub.bin")), stub_version));
  qv_test::write_file(prefix.path("payload/QVBexmereSetupUI.dll"), std::string(500, 'l'));
  ASSERT_TRUE(platform::stamp_version_resource(w(prefix.path("payload/QVBexmereSetupUI.dll")), dll_version));
  // Level 0 stores the library's bytes, its version block included, unchanged inside the archive;
  // level 6 compresses them.
  for (int level : {0, 6}) {
    const std::string setup = prefix.path("setup_" + std::to_string(level) + ".exe");
    std::string error;
    ASSERT_TRUE(stub::make_setup(prefix.path("stub.bin"), prefix.path("payload"), setup, error, level))
        << error;
    auto version = platform::read_version_resource(w(setup));
    ASSERT_TRUE(version.has_value()) << level;
    EXPECT_EQ(*version, stub_version) << level;
    // The payload must still be found with the version block placed after the trailer.
    auto where = stub::locate_payload(setup);
    ASSERT_TRUE(where.has_value()) << level;
    auto reader = stub::payload_reader::open(setup, *where, error);
    ASSERT_TRUE(reader) << error;
    const std::string dest = prefix.path("dest_" + std::to_string(level));
    ASSERT_EQ(reader->extract_first_phase(dest, error), stub::payload_reader::status::ok) << error;
    // The stamped library comes back byte for byte.
    EXPECT_EQ(qv_test::read_file(dest + "/QVBexmereSetupUI.dll"),
              qv_test::read_file(prefix.path("payload/QVBexmereSetupUI.dll")));
  }
}

}  // namespace
