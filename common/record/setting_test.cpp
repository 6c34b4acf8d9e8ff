/*
 * Checks that a reader holds one reference on its interface and releases it, and that it turns
 * failures into defaults. Also checks that the first process-wide install is kept. A map-backed
 * fake interface and a probe that flags its own destruction show that the string setter and both
 * reference counters set, clear, count and destroy as expected.
 */
#include "common/record/setting.h"

#include <gtest/gtest.h>

#include <map>
#include <string>

#include "common/record/string_setter.h"

namespace qv {
namespace {

// A configuration interface over a map; "fail" as a value makes the call fail.
class fake_config : public IConfigReader {
 public:
  std::map<std::string, std::string> values;  // "section/key" → value
  // Starts at 1 for the test's own ownership; Release never deletes, so a stack or static fake
  // stays valid at any count.
  int refs = 1;
  int int_calls = 0;
  int string_calls = 0;

  HRESULT QueryInterface(REFIID, void** object) override {
    *object = nullptr;
    return E_NOINTERFACE;
  }
  ULONG AddRef() override { return ++refs; }
  ULONG Release() override { return --refs; }

  HRESULT GetInt(std::uint32_t sl, const char* s, std::uint32_t kl, const char* k, int* result) override {
    ++int_calls;
    auto it = values.find(std::string(s, sl) + "/" + std::string(k, kl));
    if (it == values.end() || it->second == "fail") return E_FAIL;
    *result = std::stoi(it->second);
    return S_OK;
  }
  HRESULT GetString(std::uint32_t sl, const char* s, std::uint32_t kl, const char* k,
                    IStringSetter* setter) override {
    ++string_calls;
    auto it = values.find(std::string(s, sl) + "/" + std::string(k, kl));
    if (it == values.end() || it->second == "fail") return E_FAIL;
    // The setter answers to its own interface id and to IUnknown only.
    void* same = nullptr;
    if (FAILED(setter->QueryInterface(IID_IStringSetter, &same)) || same != setter) return E_UNEXPECTED;
    // Undoes the reference that the successful QueryInterface added.
    setter->Release();
    return setter->SetString(static_cast<std::uint32_t>(it->second.size()), it->second.data());
  }
};

TEST(Setting, NamedQueriesAndDefaults) {
  fake_config config;
  config.values = {{"env/ravelon_version", "3.2.0.1"},
                   {"env/product_flag", "64"},
                   {"env/partner_id", ""},
                   {"env/product_release_id", "fail"},
                   {"env/generate_peerid_strategy", "1"}};
  {
    setting s(&config);
    EXPECT_EQ(config.refs, 2);  // held while the reader lives
    EXPECT_EQ(s.ravelon_version(), "3.2.0.1");
    EXPECT_EQ(s.product_flag(), 64);
    EXPECT_EQ(s.product_release_id(), 0);  // a failed call gives the default
    EXPECT_EQ(s.partner_id(), "");         // an empty value is a value
    EXPECT_EQ(s.generate_peerid_strategy(), 1);
    EXPECT_EQ(s.get_int("filter_peerid", "filter_size", 7), 7);
    EXPECT_EQ(s.get_string("env", "missing", "dflt"), "dflt");
    // The value "fail" makes GetString fail as well, so the string default comes back.
    EXPECT_EQ(s.get_string("env", "product_release_id", "dflt"), "dflt");
  }
  EXPECT_EQ(config.refs, 1);  // released with the reader
  // There are four calls of each kind. The integer calls are product_flag, product_release_id,
  // generate_peerid_strategy and filter_size; the string calls are ravelon_version, partner_id,
  // missing and product_release_id.
  EXPECT_EQ(config.int_calls, 4);
  EXPECT_EQ(config.string_calls, 4);

  // A reader without a source makes no calls and answers every query with its default.
  setting none(nullptr);
  EXPECT_EQ(none.generate_peerid_strategy(), 0);
  EXPECT_EQ(none.ravelon_version(), "");
}

TEST(Setting, FirstInstallWinsAndIsKept) {
  // Expects no install earlier in the process, since the slot is never emptied.
  EXPECT_EQ(setting::instance(), nullptr);
  EXPECT_FALSE(setting::install(nullptr));
  static fake_config first, second;  // the process-wide reader holds them until the end
  first.values = {{"env/product_flag", "1"}};
  second.values = {{"env/product_flag", "2"}};
  EXPECT_TRUE(setting::install(&first));
  EXPECT_FALSE(setting::install(&second));
  ASSERT_NE(setting::instance(), nullptr);
  EXPECT_EQ(setting::instance()->product_flag(), 1);
  // The refused install took no reference on second.
  EXPECT_EQ(second.refs, 1);

  EXPECT_EQ(stat_data::instance(), nullptr);  // a separate slot
  // second now gains the reference that stat_data keeps for the rest of the process.
  EXPECT_TRUE(stat_data::install(&second));
  EXPECT_EQ(stat_data::instance()->get_int("env", "product_flag", 0), 2);
}

TEST(StringSetter, SetsClearsAndCounts) {
  std::string target = "old";
  CStringSetter* s = CStringSetter::Create(target);
  EXPECT_EQ(s->SetString(3, "new"), S_OK);
  EXPECT_EQ(target, "new");
  // Assignment is by length, so the embedded NUL byte is kept.
  EXPECT_EQ(s->SetString(3, std::string("a\0b", 3).data()), S_OK);
  EXPECT_EQ(target, std::string("a\0b", 3));
  EXPECT_EQ(s->SetString(0, nullptr), S_OK);  // length 0 clears
  EXPECT_TRUE(target.empty());
  EXPECT_EQ(s->SetString(2, nullptr), E_POINTER);

  const IID other = {0x12345678, 0, 0, {0, 0, 0, 0, 0, 0, 0, 1}};
  // A non-null start value shows that a failed QueryInterface writes null.
  void* out = reinterpret_cast<void*>(1);
  EXPECT_EQ(s->QueryInterface(other, &out), E_NOINTERFACE);
  EXPECT_EQ(out, nullptr);
  EXPECT_EQ(s->QueryInterface(IID_IUnknown, nullptr), E_POINTER);
  // Create gave one reference and this success adds a second, so the AddRef below returns 3.
  EXPECT_EQ(s->QueryInterface(IID_IUnknown, &out), S_OK);
  EXPECT_EQ(out, static_cast<IStringSetter*>(s));
  EXPECT_EQ(s->AddRef(), 3u);
  EXPECT_EQ(s->Release(), 2u);
  EXPECT_EQ(s->Release(), 1u);
  EXPECT_EQ(s->Release(), 0u);  // destroyed here; ASan reports a leak or double free otherwise
}

// A counted object that records its destruction.
template <typename Counting>
class probe : public IUnknown, public Counting {
 public:
  // The flag lives in the caller, so it stays readable after the probe deletes itself.
  explicit probe(bool& destroyed) : destroyed_(destroyed) {}
  ~probe() override { destroyed_ = true; }
  HRESULT QueryInterface(REFIID, void**) override { return E_NOINTERFACE; }
  ULONG AddRef() override { return this->InternalAddRef(); }
  ULONG Release() override { return this->InternalRelease(); }

 private:
  bool& destroyed_;
};

template <typename Counting>
void check_counting() {
  bool destroyed = false;
  auto* p = new probe<Counting>(destroyed);
  // Both counters start at 0, so the first AddRef returns 1 and the second Release deletes the
  // probe.
  EXPECT_EQ(p->AddRef(), 1u);
  EXPECT_EQ(p->AddRef(), 2u);
  EXPECT_EQ(p->Release(), 1u);
  EXPECT_FALSE(destroyed);
  EXPECT_EQ(p->Release(), 0u);
  EXPECT_TRUE(destroyed);
}

TEST(Unknown, SingleAndMultiThreadCounting) {
  check_counting<CUnknownSingleThread>();
  check_counting<CUnknownMultiThread>();
}

TEST(Unknown, MultiThreadCountingSurvivesConcurrentUse) {
  bool destroyed = false;
  auto* p = new probe<CUnknownMultiThread>(destroyed);
  // The test's own reference keeps the count at 1 or more while four threads each run 10000
  // AddRef/Release pairs, so none of them destroys the probe.
  p->AddRef();
  std::vector<platform::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([p] {
      for (int i = 0; i < 10000; ++i) {
        p->AddRef();
        p->Release();
      }
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_FALSE(destroyed);
  // Only this Release, which drops the test's reference, reaches 0 and deletes.
  EXPECT_EQ(p->Release(), 0u);
  EXPECT_TRUE(destroyed);
}

}  // namespace
}  // namespace qv
