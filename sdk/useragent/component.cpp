// QVUserAgent.dll, the stand-in user-agent component: an in-process server of CLSID_QVUserAgent
// that registers itself under HKEY_CLASSES_ROOT (DllRegisterServer) and keeps, process-wide and
// per business id, what its callers give it: the user's data by key, the VIP flag, whether the
// id was initialised. Every slot call is appended to the journal (sdk/useragent/journal.h) with
// the number of the object that took it, so tests see each re-creation of the agent.
#include <atomic>
#include <cstdint>
#include <map>
#include <mutex>
#include <new>
#include <string>
#include <vector>

#include "QVUserAgent.h"
#include "platform/module_path.h"
#include "platform/registry.h"
#include "sdk/useragent/journal.h"

namespace qvuseragent {
namespace {

platform::module_counts g_module;  // agent objects and factories, server locks
std::atomic<std::uint32_t> g_next_instance{1};

// What one business id holds.
struct business {
  std::map<std::u16string, std::u16string> info;
  bool vip = false;
};

// The data of every agent object of the process, as the real component keeps it in a shared
// store: a re-created agent still answers for the ids initialised before.
struct store {
  std::mutex mutex;
  std::map<std::int32_t, business> ids;
};
store& shared_store() {
  static store s;
  return s;
}

std::u16string_view text_of(BSTR text) {
  return text ? std::u16string_view(text, SysStringLen(text)) : std::u16string_view();
}

HRESULT give_text(const std::u16string& text, BSTR* out) {
  *out = SysAllocStringLen(text.data(), static_cast<std::uint32_t>(text.size()));
  return *out ? S_OK : E_OUTOFMEMORY;
}

template <class F>
HRESULT guarded(F body) noexcept {
  try {
    return body();
  } catch (const std::bad_alloc&) {
    return E_OUTOFMEMORY;
  } catch (...) {
    return E_FAIL;
  }
}

class agent_object final : public IQVUserAgent {
 public:
  agent_object() : instance_(g_next_instance++) { ++g_module.live; }
  ~agent_object() { --g_module.live; }

  HRESULT QueryInterface(REFIID riid, void** object) override {
    if (!object) return E_POINTER;
    if (riid == IID_IUnknown || riid == IID_IQVUserAgent) {
      *object = static_cast<IQVUserAgent*>(this);
      AddRef();
      return S_OK;
    }
    *object = nullptr;
    return E_NOINTERFACE;
  }
  ULONG AddRef() override { return ++refs_; }
  ULONG Release() override {
    const ULONG left = --refs_;
    if (left == 0) delete this;
    return left;
  }

  HRESULT Reserved3() override { return reserved(3); }
  HRESULT Reserved4() override { return reserved(4); }
  HRESULT Reserved5() override { return reserved(5); }
  HRESULT Reserved6() override { return reserved(6); }
  HRESULT Reserved7() override { return reserved(7); }
  HRESULT Reserved8() override { return reserved(8); }
  HRESULT Reserved9() override { return reserved(9); }
  HRESULT Reserved10() override { return reserved(10); }
  HRESULT Reserved11() override { return reserved(11); }
  HRESULT Reserved12() override { return reserved(12); }
  HRESULT Reserved13() override { return reserved(13); }
  HRESULT Reserved14() override { return reserved(14); }
  HRESULT Reserved15() override { return reserved(15); }
  HRESULT Reserved16() override { return reserved(16); }
  HRESULT Reserved17() override { return reserved(17); }

  HRESULT InitUserAgent(std::int32_t business_id) override {
    return guarded([&] {
      note(18, {n(business_id)});
      store& s = shared_store();
      const std::lock_guard<std::mutex> lock(s.mutex);
      business& b = s.ids[business_id];
      b.info = pending_.info;
      b.vip = pending_.vip;
      return S_OK;
    });
  }
  HRESULT InitEnumBussinessid() override {
    return guarded([&] {
      note(19, {});
      store& s = shared_store();
      const std::lock_guard<std::mutex> lock(s.mutex);
      enumeration_.clear();
      for (const auto& entry : s.ids) enumeration_.push_back(entry.first);
      position_ = 0;
      return S_OK;
    });
  }
  HRESULT GetBussinessid(std::int32_t* business_id) override {
    return guarded([&] {
      note(20, {});
      if (!business_id) return E_POINTER;
      *business_id = 0;
      if (position_ >= enumeration_.size()) return S_FALSE;
      *business_id = enumeration_[position_];
      return S_OK;
    });
  }
  HRESULT MoveNextBussiness() override {
    return guarded([&] {
      note(21, {});
      if (position_ >= enumeration_.size()) return S_FALSE;
      ++position_;
      return position_ < enumeration_.size() ? S_OK : S_FALSE;
    });
  }
  HRESULT Reserved22() override { return reserved(22); }
  HRESULT Reserved23() override { return reserved(23); }
  HRESULT SetUserInfo(BSTR key, BSTR value) override {
    return guarded([&] {
      note(24, {text_of(key), text_of(value)});
      if (text_of(key).empty()) return E_INVALIDARG;
      pending_.info[std::u16string(text_of(key))] = std::u16string(text_of(value));
      return S_OK;
    });
  }
  HRESULT Reserved25() override { return reserved(25); }
  HRESULT Reserved26() override { return reserved(26); }
  HRESULT Reserved27() override { return reserved(27); }
  HRESULT UnInitUserAgent(std::int32_t business_id) override {
    return guarded([&] {
      note(28, {n(business_id)});
      store& s = shared_store();
      const std::lock_guard<std::mutex> lock(s.mutex);
      return s.ids.erase(business_id) ? S_OK : S_FALSE;
    });
  }
  HRESULT GetUserIdByBId(std::int32_t business_id, std::int32_t type, BSTR* user_id) override {
    return guarded([&] {
      note(29, {n(business_id), n(type)});
      if (type != 0 && type != 1) return fail_out(E_INVALIDARG, user_id);
      return lookup(business_id, type == 0 ? u"UserNo" : u"UserNewNumberName", user_id);
    });
  }
  HRESULT Reserved30() override { return reserved(30); }
  HRESULT Reserved31() override { return reserved(31); }
  HRESULT Reserved32() override { return reserved(32); }
  HRESULT GetSessionIdByBId(std::int32_t business_id, std::int32_t type, BSTR* session_id) override {
    return guarded([&] {
      note(33, {n(business_id), n(type)});
      if (type != 0) return fail_out(E_INVALIDARG, session_id);
      return lookup(business_id, u"Sessionid", session_id);
    });
  }
  HRESULT Reserved34() override { return reserved(34); }
  HRESULT Reserved35() override { return reserved(35); }
  HRESULT SetIsVip(BOOL is_vip) override {
    return guarded([&] {
      note(36, {n(is_vip)});
      pending_.vip = is_vip != 0;
      return S_OK;
    });
  }

 private:
  static journal_value n(std::int64_t number) { return number; }

  void note(int slot, std::initializer_list<journal_value> args) {
    append_journal_line(journal_line(instance_, slot, args));
  }

  HRESULT reserved(int slot) {
    return guarded([&] {
      note(slot, {});
      return E_NOTIMPL;
    });
  }

  static HRESULT fail_out(HRESULT hr, BSTR* out) {
    if (!out) return E_POINTER;
    *out = nullptr;
    return hr;
  }

  // The value under `key` of an initialised business id; E_FAIL for an id or key it lacks.
  static HRESULT lookup(std::int32_t business_id, const char16_t* key, BSTR* out) {
    if (!out) return E_POINTER;
    *out = nullptr;
    std::u16string value;
    {
      store& s = shared_store();
      const std::lock_guard<std::mutex> lock(s.mutex);
      const auto found = s.ids.find(business_id);
      if (found == s.ids.end()) return E_FAIL;
      const auto item = found->second.info.find(key);
      if (item == found->second.info.end()) return E_FAIL;
      value = item->second;
    }
    return give_text(value, out);
  }

  const std::uint32_t instance_;
  std::atomic<ULONG> refs_{1};
  business pending_;  // given by slots 24 and 36, taken by slot 18
  std::vector<std::int32_t> enumeration_;
  std::size_t position_ = 0;
};

HRESULT make_agent(REFIID riid, void** object) {
  return guarded([&] {
    auto* made = new agent_object();
    const HRESULT hr = made->QueryInterface(riid, object);
    made->Release();
    return hr;
  });
}

constexpr char16_t kClassesKeyPrefix[] = u"CLSID\\";

std::u16string server_key() {
  return kClassesKeyPrefix + platform::guid_to_string(CLSID_QVUserAgent) + u"\\InprocServer32";
}

// A registry result as the HRESULT DllRegisterServer gives.
HRESULT registry_result(std::uint32_t error) { return HRESULT_FROM_WIN32(error); }

}  // namespace
}  // namespace qvuseragent

QV_COM_EXPORT HRESULT DllGetClassObject(REFCLSID clsid, REFIID riid, void** object) {
  if (!object) return E_POINTER;
  *object = nullptr;
  if (clsid != CLSID_QVUserAgent) return CLASS_E_CLASSNOTAVAILABLE;
  return platform::get_class_object(qvuseragent::g_module, &qvuseragent::make_agent, riid, object);
}

QV_COM_EXPORT HRESULT DllCanUnloadNow() { return qvuseragent::g_module.can_unload() ? S_OK : S_FALSE; }

// Writes HKEY_CLASSES_ROOT\CLSID\{class}\InprocServer32: this library's full path as the default
// value and the apartment threading model. Needs the administrator's rights, as on Windows.
QV_COM_EXPORT HRESULT DllRegisterServer() {
  return qvuseragent::guarded([] {
    const std::u16string self =
        platform::module_file_name_of(reinterpret_cast<const void*>(&DllRegisterServer));
    if (self.empty()) return E_UNEXPECTED;
    const std::u16string key = qvuseragent::server_key();
    const auto hive = platform::reg_hive::classes_root;
    if (const std::uint32_t error = platform::reg_set_string(hive, key, u"", self))
      return qvuseragent::registry_result(error);
    return qvuseragent::registry_result(platform::reg_set_string(hive, key, u"ThreadingModel", u"Apartment"));
  });
}

// Removes HKEY_CLASSES_ROOT\CLSID\{class} with everything below it; S_OK when it was not there.
QV_COM_EXPORT HRESULT DllUnregisterServer() {
  return qvuseragent::guarded([] {
    const std::u16string key = qvuseragent::kClassesKeyPrefix + platform::guid_to_string(CLSID_QVUserAgent);
    const std::uint32_t error = platform::reg_delete_key(platform::reg_hive::classes_root, key);
    return error == 2 ? S_OK : qvuseragent::registry_result(error);
  });
}
