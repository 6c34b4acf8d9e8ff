/*
 * Tests of the peer id computation, run against a scripted machine and store files inside a test
 * prefix. The fixture supplies a machine with a vmnet adapter ahead of a real one, a disk serial
 * and a volume serial. It also supplies a constant random source and reads or writes the raw
 * record through the profile functions. The tests cover the product character, hex decoding, and
 * how a stored record is kept, repaired or replaced. They also cover the address and serial
 * fallbacks, the module-store strategy and configured filters.
 */
#include "common/peerid/peer_id.h"

#include <gtest/gtest.h>

#include "common/peerid/adapter_address.h"
#include "common/record/bencoding.h"
#include "common/record/scrambler.h"
#include "platform/profile.h"
#include "platform/text.h"
#include "tests/support/test_prefix.h"

namespace qv::peerid {
namespace {

TEST(PeerId, ProductCharacterByBitLength) {
  const struct {
    std::uint32_t flag;
    char c;
  } rows[] = {{0, '1'},    {1, '2'},    {2, '3'},    {3, '3'},        {6, '4'},
              {0x20, '8'}, {0x40, '9'}, {0x80, 'A'}, {0x800000, 'Q'}, {0xFFFFFFFFu, 'Y'}};
  // Only the highest set bit counts: 2 and 3 both have two bits and give '3', and 0x800000 has 24
  // bits, giving table[24] = 'Q'.
  for (const auto& r : rows) EXPECT_EQ(product_character(r.flag), r.c) << r.flag;
}

TEST(PeerId, HexDecoding) {
  // Both cases of hex are accepted. Invalid characters and odd lengths give empty output, which
  // looks the same as decoding empty input.
  EXPECT_EQ(decode_hex("00fFa1"), std::string("\x00\xFF\xA1", 3));
  EXPECT_EQ(decode_hex("0G"), "");
  EXPECT_EQ(decode_hex("ABC"), "");
  EXPECT_EQ(decode_hex(""), "");
}

// A machine with one real adapter, a disk serial and a volume serial; and stores in a prefix.
struct fixture {
  qv_test::test_prefix prefix;
  platform::fixed_machine machine;
  context ctx;
  // Every random draw returns this value, and 37 spells "110".
  std::uint32_t next_random = 37;

  fixture() {
    machine.adapter_list = {
        {"vmnet", "VMware Virtual Ethernet Adapter", {0x00, 0x50, 0x56, 0xC0, 0x00, 0x08}},
        {"eth0", "e1000e adapter eth0", {0x00, 0xE0, 0x4C, 0x68, 0x12, 0x34}}};
    machine.serial_text = "S1Z2";  // becomes "1S2Z"
    machine.volume = 0x1234ABCDu;
    ctx.machine = &machine;
    ctx.files.common = platform::utf8_to_utf16(prefix.path("ProgramData/pub_store.dat"));
    ctx.files.module = platform::utf8_to_utf16(prefix.path("module/pub_store.dat"));
    ctx.files.legacy = platform::utf8_to_utf16(prefix.path("system32/pub_store.dat"));
    // Writing these placeholder files creates the common and module folders so the stores can be
    // written. The legacy folder is left missing.
    qv_test::write_file(prefix.path("ProgramData/.keep"), "");
    qv_test::write_file(prefix.path("module/.keep"), "");
    ctx.filters = builtin_filters();
    // Captures this, so the fixture must outlive every computation that uses ctx.
    ctx.random = [this] { return next_random; };
  }

  std::string computer() const {
    // Reads the raw record text, at most 4096 characters, straight from the profile file.
    char16_t buf[4096];
    std::uint32_t n = platform::get_private_profile_string(u"peerid", u"computer", u"", buf, 4096,
                                                           ctx.files.common.c_str());
    return platform::utf16_to_utf8(std::u16string(buf, n));
  }
  void set_computer(const std::string& hex) const {
    const std::u16string w = platform::utf8_to_utf16(hex);
    ASSERT_TRUE(
        platform::write_private_profile_string(u"peerid", u"computer", w.c_str(), ctx.files.common.c_str()));
  }
  // The stored record, unscrambled.
  bencoding::var stored() const {
    // Repeats the decoding steps of stored_record. A record that fails to decode fails the test.
    std::string bytes = decode_hex(computer());
    std::uint32_t state = record_scramble_seed, counter = 0;
    unscramble(reinterpret_cast<unsigned char*>(bytes.data()), bytes.size(), &state, &counter);
    bencoding::var v;
    EXPECT_TRUE(bencoding::decode(bytes, v)) << bytes;
    return v;
  }
};

TEST(PeerId, FreshRecordUsesTheFirstRealAdapterAndTheSerialTag) {
  fixture f;
  // The vmnet adapter comes first but the built-in filters skip it, so eth0's address is used.
  EXPECT_EQ(compute_peer_id(f.ctx), "00E04C681234" + tag_from_serial("1S2Z") + "1");
  bencoding::var rec = f.stored();
  EXPECT_EQ(rec["serial"].string(), "1S2Z");
  EXPECT_EQ(rec["mac"].string(), "00E04C681234");
  EXPECT_EQ(rec["hash"].string(), tag_from_serial("1S2Z"));
  EXPECT_EQ(f.computer(), encode_record("1S2Z", "00E04C681234", tag_from_serial("1S2Z")));
  // The record text is upper-case hex of the scrambled bencoding.
  EXPECT_EQ(f.computer().find_first_not_of("0123456789ABCDEF"), std::string::npos);
  // The same machine gives the same id again.
  EXPECT_EQ(compute_peer_id(f.ctx), "00E04C681234" + tag_from_serial("1S2Z") + "1");
}

TEST(PeerId, StoredRecordDecides) {
  // Each row stores a record first. With the same serial, the stored address is kept even though
  // no adapter has it. A changed serial with the address still present keeps the identity under
  // the new serial. If the address is gone, only the valid tag K7K survives. An address or tag of
  // the wrong length is replaced and the rest is kept, and an empty stored serial does not match.
  const struct {
    const char* name;
    std::string serial, mac, hash;  // the stored record
    std::string expected_id;
    std::string expected_serial;
  } rows[] = {
      {"same serial: kept as stored", "1S2Z", "0A0B0C0D0E0F", "K7K", "0A0B0C0D0E0FK7K1", "1S2Z"},
      {"serial changed, address present: kept with the new serial", "OLD", "00E04C681234", "K7K",
       "00E04C681234K7K1", "1S2Z"},
      {"serial changed, address gone: new address, tag kept", "OLD", "0A0B0C0D0E0F", "K7K",
       "00E04C681234K7K1", "1S2Z"},
      {"bad address length: the current address", "1S2Z", "123", "K7K", "00E04C681234K7K1", "1S2Z"},
      {"bad tag: tag from the common store", "1S2Z", "0A0B0C0D0E0F", "TOOLONG",
       "0A0B0C0D0E0F" + tag_from_serial("1S2Z") + "1", "1S2Z"},
      {"empty serials never match", "", "0A0B0C0D0E0F", "K7K", "00E04C681234K7K1", "1S2Z"},
  };
  for (const auto& r : rows) {
    fixture f;
    f.set_computer(encode_record(r.serial, r.mac, r.hash));
    EXPECT_EQ(compute_peer_id(f.ctx), r.expected_id) << r.name;
    EXPECT_EQ(f.stored()["serial"].string(), r.expected_serial) << r.name;
    // The stored address always equals the first twelve characters of the id.
    EXPECT_EQ(f.stored()["mac"].string(), r.expected_id.substr(0, 12)) << r.name;
  }
}

TEST(PeerId, UnreadableRecordsAreReplaced) {
  // Each text fails at a different step: the hex check, the even-length check, bencoding, or
  // bencoded data cut off after 10 bytes.
  const std::string unreadable[] = {
      "XYZ!",                                     // not hex
      "ABC",                                      // odd length
      "00112233",                                 // hex, but no bencoding inside
      encode_record("a", "b", "c").substr(0, 20)  // cut short
  };
  for (const auto& text : unreadable) {
    fixture f;
    f.set_computer(text);
    // An unreadable record is treated as no record and is overwritten with a fresh one.
    EXPECT_EQ(compute_peer_id(f.ctx), "00E04C681234" + tag_from_serial("1S2Z") + "1") << text;
    EXPECT_EQ(f.computer(), encode_record("1S2Z", "00E04C681234", tag_from_serial("1S2Z"))) << text;
  }
}

TEST(PeerId, Fallbacks) {
  {
    fixture f;  // no qualifying adapter: the volume text stands in for the address
    f.machine.adapter_list.pop_back();
    // Removing eth0 leaves only the vmnet adapter, which the filters reject, so the volume text
    // stands in.
    EXPECT_EQ(compute_peer_id(f.ctx).substr(0, 12), "CDAB34120000");
  }
  {
    fixture f;  // not even a volume
    f.machine.adapters_ok = false;
    f.machine.volume.reset();
    // With adapters unavailable and no volume, the fixed twelve F's are used.
    EXPECT_EQ(compute_peer_id(f.ctx).substr(0, 12), "FFFFFFFFFFFF");
  }
  {
    fixture f;  // no disk serial: the volume text is the serial
    f.machine.serial_text.reset();
    EXPECT_EQ(compute_peer_id(f.ctx), "00E04C681234" + tag_from_serial("CDAB34120000") + "1");
    // The volume text is stored as the serial too, so a later run with the same volume matches.
    EXPECT_EQ(f.stored()["serial"].string(), "CDAB34120000");
  }
  {
    fixture f;  // no serial at all: a random tag, kept in the common store
    f.machine.serial_text.reset();
    f.machine.volume.reset();
    // Neither serial source exists, so the tag is drawn: 37 spells "110" and is saved as rand.
    EXPECT_EQ(compute_peer_id(f.ctx),
              "00E04C681234"
              "110"
              "1");
    EXPECT_EQ(read_store(f.ctx.files.common, u"rand", u""), std::optional<std::string>("110"));
    f.next_random = 38;  // a later run finds the record by its address
    // 38 would spell "210", so an unchanged id shows that no new tag was drawn.
    EXPECT_EQ(compute_peer_id(f.ctx),
              "00E04C681234"
              "110"
              "1");
  }
}

TEST(PeerId, ModuleStrategyTakesTheTagFromTheModuleStore) {
  fixture f;
  f.ctx.strategy = 1;
  qv_test::write_file(f.prefix.path("module/pub_store.dat"), "[peerid]\r\nrand=M0D\r\n");
  // The module store's M0D replaces the tag in the id only.
  EXPECT_EQ(compute_peer_id(f.ctx), "00E04C681234M0D1");
  EXPECT_EQ(f.stored()["hash"].string(), tag_from_serial("1S2Z"));  // the record keeps its own
}

TEST(PeerId, ConfiguredFilterCanRejectTheAdapter) {
  fixture f;
  f.ctx.filters = {"00E04CNNNNNN"};  // the VMware address is now allowed, its description still not
  // eth0's address matches the configured pattern and is rejected, so with no adapter left the
  // volume text is used.
  EXPECT_EQ(compute_peer_id(f.ctx).substr(0, 12), "CDAB34120000");
}

}  // namespace
}  // namespace qv::peerid
