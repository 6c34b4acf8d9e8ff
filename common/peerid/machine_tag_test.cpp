/*
 * Tests for the three-character machine tag: how it is spelled in base 36, how it is derived from
 * a disk serial, and the order in which the common, legacy and module store files are consulted
 * before the code falls back to a serial or to random draws. The store tests write real files in a
 * temporary prefix and use a scripted random source, so each test can check the returned tag, the
 * number of draws and what was written back.
 */
#include "common/peerid/machine_tag.h"

#include <gtest/gtest.h>

#include <deque>

#include "platform/path.h"
#include "platform/text.h"
#include "tests/support/test_prefix.h"

namespace qv::peerid {
namespace {

// Digits run least significant first, so 37 = 1 + 1*36 spells "110". The rows show 46655 spelling
// "000" and 46666 spelling "B00" (11), so values wrap at 46655, not at 46656.
TEST(MachineTag, Base36LeastSignificantFirst) {
  const struct {
    std::uint32_t n;
    const char* tag;
  } rows[] = {{37, "110"},    {0, "000"},     {35, "Z00"},        {36, "010"},
              {46654, "YZZ"}, {46655, "000"}, {46656 + 10, "B00"}};
  for (const auto& r : rows) EXPECT_EQ(base36_tag(r.n), r.tag) << r.n;
}

TEST(MachineTag, FromSerial) {
  // Digits 0-9, letters 10-35 in either case, anything else 13; folded mod 46654, plus one.
  const struct {
    const char* serial;
    const char* tag;
  } rows[] = {
      {"WD1", "2DW"}, {"S3Z9AB12", "3OC"}, {"wd-wcc4n1234", "1Q3"}, {"CDAB34120000", "XE1"}, {"", "100"}};
  // The fold gives 0..46653 and one is then added, so a serial tag lies in 1..46654 and can never
  // spell "000". The empty serial gives 1, which spells "100".
  for (const auto& r : rows) EXPECT_EQ(tag_from_serial(r.serial), r.tag) << r.serial;
  // Lower-case and upper-case letters map to the same values, so the tag does not depend on case.
  EXPECT_EQ(tag_from_serial("wd1"), tag_from_serial("WD1"));
}

// Hands out the given numbers in order.
struct scripted_random {
  std::deque<std::uint32_t> numbers;
  int calls = 0;
  // The returned function captures this object, so the scripted_random must outlive every call.
  // Each call removes the front number and adds one to calls.
  std::function<std::uint32_t()> fn() {
    return [this] {
      ++calls;
      std::uint32_t n = numbers.front();
      numbers.pop_front();
      return n;
    };
  }
};

// Three store paths inside a fresh test prefix. Files exist only once put writes them, so a path
// that was never put stands for a missing store.
struct store_files {
  qv_test::test_prefix prefix;
  stores files;
  store_files() {
    files.common = platform::utf8_to_utf16(prefix.path("common.dat"));
    files.module = platform::utf8_to_utf16(prefix.path("module.dat"));
    files.legacy = platform::utf8_to_utf16(prefix.path("legacy.dat"));
  }
  void put(const std::u16string& file, const std::string& content) const {
    qv_test::write_file(platform::to_native_path(file), content);
  }
  std::string get(const std::u16string& file) const {
    return qv_test::read_file(platform::to_native_path(file));
  }
};

// Each row gives what the common and legacy files hold, plus the serial. Written rows are those
// where a tag had to be drawn and saved as rand in the common store. An empty common value returns
// "ZZZ" without looking further. Zeros or a value of the wrong length pass on to the legacy store,
// and a bad legacy value passes on to the serial tag.
TEST(MachineTag, FromCommonStore) {
  const struct {
    const char* name;
    const char* common;  // null: no file
    const char* legacy;
    const char* serial;
    const char* tag;
    bool written;
  } rows[] = {
      {"stored tag", "[peerid]\r\nrand=A1B\r\n", nullptr, "WD1", "A1B", false},
      {"empty value", "[peerid]\r\nrand=\r\n", "[peerid]\r\nrand=L9X\r\n", "WD1", "ZZZ", false},
      {"missing: legacy store", nullptr, "[peerid]\r\nrand=L9X\r\n", "WD1", "L9X", false},
      {"zeros: legacy store", "[PeerId]\r\nRAND=000\r\n", "[peerid]\r\nrand=L9X\r\n", "WD1", "L9X", false},
      {"too short: legacy store", "[peerid]\r\nrand=AB\r\n", "[peerid]\r\nrand=L9X\r\n", "", "L9X", false},
      {"empty legacy value: serial", nullptr, "[peerid]\r\nrand=\r\n", "WD1", "2DW", false},
      {"bad legacy value: serial", nullptr, "[peerid]\r\nrand=TOOLONG\r\n", "WD1", "2DW", false},
      {"nothing stored, no serial: random", nullptr, nullptr, "", "110", true},
      {"too long everywhere, no serial: random", "[peerid]\r\nrand=ABCD\r\n", nullptr, "", "110", true},
  };
  for (const auto& r : rows) {
    store_files s;
    if (r.common) s.put(s.files.common, r.common);
    if (r.legacy) s.put(s.files.legacy, r.legacy);
    scripted_random rnd{{0, 46655, 37}};  // two draws give "000" and are drawn again
    EXPECT_EQ(tag_from_common_store(s.files, r.serial, rnd.fn()), r.tag) << r.name;
    if (r.written) {
      // Draws 0 and 46655 both spell "000" and are rejected, so the third draw, 37, gives "110".
      EXPECT_EQ(rnd.calls, 3) << r.name;
      EXPECT_EQ(read_store(s.files.common, u"rand", u""), std::optional<std::string>(r.tag)) << r.name;
    } else {
      EXPECT_EQ(rnd.calls, 0) << r.name;
      // Without a draw, the common file is left exactly as put, or stays absent.
      EXPECT_EQ(s.get(s.files.common), r.common ? r.common : "") << r.name;
    }
    EXPECT_EQ(s.get(s.files.legacy), r.legacy ? r.legacy : "") << r.name;  // only ever read
  }
}

// The common file's folder does not exist, so the drawn tag cannot be saved and "ZZZ" is returned
// instead of the tag for 5.
TEST(MachineTag, UnwritableCommonStoreGivesZZZ) {
  store_files s;
  s.files.common = platform::utf8_to_utf16(s.prefix.path("no/such/folder/common.dat"));
  scripted_random rnd{{5}};
  EXPECT_EQ(tag_from_common_store(s.files, "", rnd.fn()), "ZZZ");
}

TEST(MachineTag, FromModuleStore) {
  const struct {
    const char* name;
    const char* module;
    const char* tag;
    bool written;
  } rows[] = {
      {"stored", "[peerid]\r\nrand=Q7Q\r\n", "Q7Q", false},
      {"empty", "[peerid]\r\nrand=\r\n", "ZZZ", false},
      {"zeros", "[peerid]\r\nrand=000\r\n", "110", true},
      {"missing", nullptr, "110", true},
  };
  // Unlike the common store, zeros in the module store go straight to random draws. 46655 spells
  // "000" and is drawn again, so two calls end on 37, which spells "110".
  for (const auto& r : rows) {
    store_files s;
    if (r.module) s.put(s.files.module, r.module);
    s.put(s.files.common, "[peerid]\r\nrand=C0M\r\n");  // never consulted
    scripted_random rnd{{46655, 37}};
    EXPECT_EQ(tag_from_module_store(s.files, rnd.fn()), r.tag) << r.name;
    if (r.written) {
      EXPECT_EQ(read_store(s.files.module, u"rand", u""), std::optional<std::string>(r.tag)) << r.name;
    }
    EXPECT_EQ(rnd.calls, r.written ? 2 : 0) << r.name;
  }
  // A module file whose folder does not exist cannot be written, which gives "ZZZ".
  store_files s;
  s.files.module = platform::utf8_to_utf16(s.prefix.path("missing/module.dat"));
  scripted_random rnd{{37}};
  EXPECT_EQ(tag_from_module_store(s.files, rnd.fn()), "ZZZ");
}

}  // namespace
}  // namespace qv::peerid
