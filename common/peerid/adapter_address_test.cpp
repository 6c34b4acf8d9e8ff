/*
 * Tests the adapter-address rules against fixed_machine adapter lists and a map-backed config
 * source. Table rows pin pattern and description matching and the built-in list's size and ends.
 * They also cover the choice of the first fit adapter within the first 16, the failure path of
 * adapter enumeration, and presence checks. The last test covers how filter_list reads, bounds and
 * falls back on config values.
 */
#include "common/peerid/adapter_address.h"

#include <gtest/gtest.h>

#include <map>

#include "common/record/setting.h"

namespace qv::peerid {
namespace {

// Every test adapter gets the name "eth"; only the description and the address bytes vary between
// rows.
platform::network_adapter adapter(std::vector<std::uint8_t> address, std::string description) {
  return platform::network_adapter{"eth", std::move(description), std::move(address)};
}

TEST(AdapterAddress, PatternsAndDescriptions) {
  const struct {
    const char* address;
    const char* pattern;
    bool match;
  } patterns[] = {
      {"005056C00008", "005056C0NNNN", true},   {"005056C10008", "005056C0NNNN", false},
      {"FFFFFFFFFFFF", "NNFFFFFFNNNN", true},   {"000000000000", "000000000000", true},
      {"00112233445", "00112233445N", false},                                             // not 12 characters
      {"0011223344556", "NNNNNNNNNNNN", false}, {"ab0000000000", "AB0000000000", false},  // case matters
  };
  // The address and pattern are streamed into the failure message so that a failing row can be
  // told apart.
  for (const auto& p : patterns)
    EXPECT_EQ(matches_pattern(p.address, p.pattern), p.match) << p.address << " " << p.pattern;

  const struct {
    const char* description;
    bool excluded;
  } descriptions[] = {
      {"VMware Virtual Ethernet Adapter for VMnet8", true},
      {"WAN Miniport (PPP)", true},
      {"VMare adapter", true},
      {"SLIP line", true},
      {"P.P.P link", true},
      {"Intel(R) Ethernet Connection I219-V", false},
      {"virtual lowercase", false},
      {"ppp", false},
  };
  // Matching is a case-sensitive substring search, so the lower-case rows are expected not to be
  // excluded.
  for (const auto& d : descriptions)
    EXPECT_EQ(excluded_description(d.description), d.excluded) << d.description;
}

TEST(AdapterAddress, BuiltInListNeverPassesAllZerosOrAllOnes) {
  // Checking the size and both ends pins the built-in list, so adding, dropping or reordering a
  // pattern shows up here.
  ASSERT_EQ(builtin_filters().size(), 20u);
  EXPECT_EQ(builtin_filters().front(), "000000000000");
  EXPECT_EQ(builtin_filters().back(), "FF075D0C0000");
  // Each address is caught by some built-in pattern. For example, 444553540001 is caught by
  // 44455354NNNN and 0800AB00000C by 0800NN00000N.
  for (const char* a : {"000000000000", "FFFFFFFFFFFF", "005056C00008", "444553540001", "0800AB00000C"})
    EXPECT_TRUE(matches_filter(a, builtin_filters())) << a;
  // The same bytes serve as the good adapter in the next test, so they must stay outside every
  // built-in pattern.
  EXPECT_FALSE(matches_filter("00E04C681234", builtin_filters()));
}

TEST(AdapterAddress, FirstQualifyingAdapterWins) {
  const std::vector<std::uint8_t> good = {0x00, 0xE0, 0x4C, 0x68, 0x12, 0x34};
  const struct {
    const char* name;
    std::vector<platform::network_adapter> adapters;
    std::optional<std::string> expected;
  } rows[] = {
      {"virtual description skipped",
       {adapter({0x00, 0x0C, 0x29, 0x01, 0x02, 0x03}, "VMware Virtual Ethernet Adapter"),
        adapter(good, "Intel")},
       "00E04C681234"},
      {"filtered address skipped",
       {adapter({0x00, 0x50, 0x56, 0xC0, 0x00, 0x08}, "VMnet"), adapter(good, "Intel")},
       "00E04C681234"},
      {"zeros and ones never pass",
       {adapter({0, 0, 0, 0, 0, 0}, "a"), adapter({0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}, "b")},
       std::nullopt},
      {"short address padded", {adapter({0x12, 0x34}, "serial link")}, "123400000000"},
      {"lower bytes printed upper case",
       {adapter({0xab, 0xcd, 0xef, 0x01, 0x23, 0x45}, "x")},
       "ABCDEF012345"},
      {"none", {}, std::nullopt},
  };
  // A fresh machine for each row keeps one row's adapters out of the next.
  for (const auto& r : rows) {
    platform::fixed_machine m;
    m.adapter_list = r.adapters;
    EXPECT_EQ(current_adapter_address(m, builtin_filters()), r.expected) << r.name;
  }

  // Enumeration reporting failure must win over the good adapter in the list, for both the pick
  // and the presence check.
  platform::fixed_machine failing;
  failing.adapters_ok = false;
  failing.adapter_list = {adapter(good, "Intel")};
  EXPECT_EQ(current_adapter_address(failing, builtin_filters()), std::nullopt);
  EXPECT_FALSE(address_present("00E04C681234", failing, builtin_filters()));
}

TEST(AdapterAddress, OnlyTheFirstSixteenAdaptersCount) {
  platform::fixed_machine m;
  for (int i = 0; i < 16; ++i)
    m.adapter_list.push_back(adapter({0x00, 0x50, 0x56, 0xC0, 0x00, 0x01}, "filtered"));
  // Sixteen filtered adapters fill the look-at limit, so the good adapter at position 17 is never
  // seen.
  m.adapter_list.push_back(adapter({0x00, 0xE0, 0x4C, 0x68, 0x12, 0x34}, "seventeenth"));
  EXPECT_EQ(current_adapter_address(m, builtin_filters()), std::nullopt);
  EXPECT_FALSE(address_present("00E04C681234", m, builtin_filters()));
  // Dropping one filtered adapter moves the good one to position 16, which is inside the limit.
  m.adapter_list.erase(m.adapter_list.begin());
  EXPECT_EQ(current_adapter_address(m, builtin_filters()), "00E04C681234");
  EXPECT_TRUE(address_present("00E04C681234", m, builtin_filters()));
}

TEST(AdapterAddress, PresenceIgnoresFilteredAddresses) {
  platform::fixed_machine m;
  m.adapter_list = {adapter({0x00, 0x50, 0x56, 0xC0, 0x00, 0x08}, "VMware"),
                    adapter({1, 2, 3, 4, 5, 6}, "x")};
  EXPECT_FALSE(address_present("005056C00008", m, builtin_filters()));  // on the machine, but filtered
  EXPECT_TRUE(address_present("010203040506", m, builtin_filters()));
  // Differing from a present address by one hex digit is enough to be absent.
  EXPECT_FALSE(address_present("010203040507", m, builtin_filters()));
}

// Test config backed by a map keyed "section/key"; a missing key gives E_FAIL. AddRef and Release
// return constants and never delete, since the object lives on the test's stack. QueryInterface
// hands out nothing.
class map_config : public IConfigReader {
 public:
  std::map<std::string, std::string> values;
  HRESULT QueryInterface(REFIID, void** o) override {
    *o = nullptr;
    return E_NOINTERFACE;
  }
  ULONG AddRef() override { return 2; }
  ULONG Release() override { return 1; }
  // Section and key arrive as pointer and length pairs, so the lookup key is built from those
  // lengths rather than from terminators.
  HRESULT GetInt(std::uint32_t sl, const char* s, std::uint32_t kl, const char* k, int* r) override {
    auto it = values.find(std::string(s, sl) + "/" + std::string(k, kl));
    if (it == values.end()) return E_FAIL;
    *r = std::stoi(it->second);
    return S_OK;
  }
  HRESULT GetString(std::uint32_t sl, const char* s, std::uint32_t kl, const char* k,
                    IStringSetter* out) override {
    auto it = values.find(std::string(s, sl) + "/" + std::string(k, kl));
    if (it == values.end()) return E_FAIL;
    return out->SetString(static_cast<std::uint32_t>(it->second.size()), it->second.data());
  }
};

TEST(AdapterAddress, ConfiguredFilterList) {
  map_config cfg;
  cfg.values = {{"filter_peerid/filter_size", "3"},
                {"filter_peerid/filter0", "00112233445"},  // 11 characters: dropped
                {"filter_peerid/filter1", "00E04CNNNNNN"},
                {"filter_peerid/filter2", "0011223344556"}};
  config_reader reader(&cfg);
  // filter0 has 11 characters and filter2 has 13, so only filter1 survives.
  EXPECT_EQ(filter_list(&reader), std::vector<std::string>{"00E04CNNNNNN"});

  cfg.values.erase("filter_peerid/filter1");  // nothing usable left: the built-in list applies
  EXPECT_EQ(filter_list(&reader), builtin_filters());
  // A size of two billion is clamped to max_configured_filters, so the call finishes. filter5 lies
  // inside that bound, and the other keys are missing, so they give nothing usable.
  cfg.values = {{"filter_peerid/filter_size", "2000000000"}, {"filter_peerid/filter5", "AAAAAAAAAAAA"}};
  EXPECT_EQ(filter_list(&reader), std::vector<std::string>{"AAAAAAAAAAAA"});  // bounded, and done
  EXPECT_EQ(filter_list(nullptr), builtin_filters());
}

}  // namespace
}  // namespace qv::peerid
