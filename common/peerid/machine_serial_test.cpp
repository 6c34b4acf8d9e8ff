/*
 * Tests serial extraction from ATA identify data and from property text. It also checks the order
 * in which disk_serial tries those sources and the volume text that current_serial falls back to.
 */
#include "common/peerid/machine_serial.h"

#include <gtest/gtest.h>

namespace qv::peerid {
namespace {

// Identify data whose serial field (words 10-19) holds `text`, each word stored low byte first
// as the drive sends it.
std::vector<std::uint8_t> identify_with(const std::string& text) {
  std::vector<std::uint8_t> data(512, 0);
  std::string field = text;
  // Short texts are padded with blanks to the 20-character field, which serial_from_identify
  // strips again.
  field.resize(20, ' ');
  for (std::size_t i = 0; i < 20; i += 2) {
    // Each character pair is stored swapped, so reading it back high byte first restores the text.
    data[20 + i] = static_cast<std::uint8_t>(field[i + 1]);
    data[20 + i + 1] = static_cast<std::uint8_t>(field[i]);
  }
  return data;
}

TEST(MachineSerial, IdentifyDataWordsHighByteFirst) {
  EXPECT_EQ(serial_from_identify(identify_with("  WD-WCC4N1234567")), "WD-WCC4N1234567");
  EXPECT_EQ(serial_from_identify(identify_with("S3Z9 NB0 K12")), "S3Z9NB0K12");  // every blank goes
  EXPECT_EQ(serial_from_identify(identify_with("")), "");
  // 39 bytes is one short of the 40 needed to reach word 19.
  EXPECT_EQ(serial_from_identify(std::vector<std::uint8_t>(39, 'A')), "");
  auto cut = identify_with("AB");
  cut[24] = 'Z';  // after a zero byte nothing counts
  // The zero lands in word 11 after a blank, so the read gives "AB " and stops there. The 'Z' in
  // word 12 is never reached.
  cut[22] = 0;
  EXPECT_EQ(serial_from_identify(cut), "AB");
}

TEST(MachineSerial, PropertyTextConversion) {
  const struct {
    const char* name;
    std::string text;
    std::string expected;
  } rows[] = {
      {"hex pairs, swapped, trimmed", "57202D4443573443314E33322034", "WD-WCC4N1234"},
      {"a blank counts as zero", "3 31", "10"},
      {"lower-case hex", "3132", "21"},
      {"not hex but printable: the text itself, swapped", "S1Z2", "1S2Z"},
      {"unprintable byte: the text itself", "0131", "1013"},
      {"odd length: the text itself", "313", "133"},
      {"not hex and unprintable", std::string("\x01ZZ"), ""},
      {"neither first nor twentieth alphanumeric", "-.-.", ""},
      {"twentieth alphanumeric", std::string(18, '-') + "A---", std::string(19, '-') + "A--"},
      {"only blanks", "    ", ""},
  };
  for (const auto& r : rows) EXPECT_EQ(serial_from_property_text(r.text), r.expected) << r.name;
}

TEST(MachineSerial, DiskSerialPrefersIdentifyThenPropertyAndFallsBackToVolume) {
  platform::fixed_machine m;
  // With nothing set, the fixed machine gives no serial from any source.
  EXPECT_EQ(disk_serial(m), "");
  EXPECT_EQ(current_serial(m), "");
  m.volume = 0x1234ABCDu;
  EXPECT_EQ(current_serial(m), "CDAB34120000");
  m.serial_text = "2031324133";  // " 12A3", swapped "1 A23", the inner blank removed
  EXPECT_EQ(disk_serial(m), "1A23");
  // Identify data holding only blanks gives an empty serial, so the property text is still used.
  m.identify = identify_with("    ");  // identify answers, but with no serial
  EXPECT_EQ(disk_serial(m), "1A23");
  m.identify = identify_with("ZX81");
  EXPECT_EQ(disk_serial(m), "ZX81");
  EXPECT_EQ(current_serial(m), "ZX81");
}

TEST(MachineSerial, VolumeText) {
  EXPECT_EQ(volume_text(0x1234ABCDu), "CDAB34120000");
  EXPECT_EQ(volume_text(0), "000000000000");
  EXPECT_EQ(volume_text(0xFFFFFFFFu), "FFFFFFFF0000");
  platform::fixed_machine m;
  EXPECT_EQ(volume_fallback(m), std::nullopt);
}

}  // namespace
}  // namespace qv::peerid
