// What a process-wide request reads: the installed configuration sources and the store places.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>

#include "common/peerid/adapter_address.h"
#include "common/peerid/peer_id.h"
#include "common/record/setting.h"
#include "platform/module_path.h"
#include "platform/path.h"
#include "platform/text.h"
#include "tests/support/test_prefix.h"

namespace qv::peerid {
namespace {

// A configuration reader backed by a map keyed "section/key". It offers no other interfaces, and
// AddRef and Release return fixed counts, so no reference counting governs its lifetime.
class map_config : public IConfigReader {
 public:
  std::map<std::string, std::string> values;
  HRESULT QueryInterface(REFIID, void** o) override {
    *o = nullptr;
    return E_NOINTERFACE;
  }
  ULONG AddRef() override { return 2; }
  ULONG Release() override { return 1; }
  // A missing key gives E_FAIL and leaves *r untouched. A present key is parsed with std::stoi.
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
    // The value reaches the caller only through the setter, with its explicit length.
    return out->SetString(static_cast<std::uint32_t>(it->second.size()), it->second.data());
  }
};

TEST(PeerIdContext, SourcesAndStorePlaces) {
  qv_test::test_prefix prefix;
  // Before any source is installed, the context gets strategy 0 and the built-in filters.
  context plain = default_context();
  EXPECT_EQ(plain.strategy, 0);
  EXPECT_EQ(plain.filters, builtin_filters());
  EXPECT_EQ(plain.machine, &platform::machine());

  // The common store sits under the common application data folder, its folders made.
  const std::string common = platform::to_native_path(plain.files.common);
  EXPECT_EQ(common, prefix.path("drive_c/ProgramData/Ravelon Network/DownloadLib/pub_store.dat"));
  EXPECT_TRUE(std::filesystem::is_directory(prefix.path("drive_c/ProgramData/Ravelon Network/DownloadLib")));
  // The module store is beside this program; the legacy store in the system folder.
  static const int here = 0;
  EXPECT_EQ(plain.files.module,
            platform::path_join_unlimited(platform::path_folder(platform::module_file_name_of(&here)),
                                          u"pub_store.dat"));
  EXPECT_EQ(platform::to_native_path(plain.files.legacy),
            prefix.path("drive_c/windows/system32/pub_store.dat"));

  // Static storage keeps both readers alive for the rest of the process once they are installed.
  static map_config env, stats;
  env.values = {{"env/generate_peerid_strategy", "1"}};
  stats.values = {{"filter_peerid/filter_size", "1"}, {"filter_peerid/filter0", "00E04CNNNNNN"}};
  ASSERT_TRUE(setting::install(&env));
  ASSERT_TRUE(stat_data::install(&stats));
  context configured = default_context();
  EXPECT_EQ(configured.strategy, 1);
  // A configured list replaces the built-in filters instead of adding to them.
  EXPECT_EQ(configured.filters, std::vector<std::string>{"00E04CNNNNNN"});
}

}  // namespace
}  // namespace qv::peerid
