/*
 * Provides on Linux part of the COM runtime: length-prefixed BSTR strings on the C heap, GUID text
 * in the braced registry form, a per-thread initialisation count, and CoCreateInstance for
 * in-process servers. Creation looks up the class's InprocServer32 path in the registry, loads
 * that library once per path and keeps it for the process, then asks its DllGetClassObject for a
 * class factory that makes the object. A thread must call CoInitialize or CoInitializeEx before
 * CoCreateInstance succeeds.
 */
#include "platform/com.h"

#include <cstdlib>
#include <cstring>
#include <ctime>
#include <map>
#include <mutex>

#include "platform/error.h"
#include "platform/module.h"
#include "platform/path.h"
#include "platform/registry.h"

namespace {

// The length word sits before the text; the allocation starts there.
std::uint32_t* header_of(BSTR text) { return reinterpret_cast<std::uint32_t*>(text) - 1; }

}  // namespace

BSTR SysAllocStringLen(const char16_t* text, std::uint32_t length) {
  // The largest length allowed is 0x3FFFFFFB characters, keeping the byte count and the allocation
  // under 0x7FFFFFFF.
  if (length > (0x7FFFFFFFu - 8) / 2) return nullptr;
  auto* block =
      static_cast<std::uint32_t*>(std::malloc(sizeof(std::uint32_t) + (length + 1) * sizeof(char16_t)));
  if (!block) return nullptr;
  // The header holds bytes, not characters: "abc" stores 6, and SysStringLen halves it back to 3.
  block[0] = length * 2;
  auto* chars = reinterpret_cast<char16_t*>(block + 1);
  // Without text the string is `length` zero characters.
  if (text)
    std::memcpy(chars, text, length * sizeof(char16_t));
  else
    std::memset(chars, 0, length * sizeof(char16_t));
  // The terminator sits one past the counted length and is not part of it.
  chars[length] = 0;
  // The caller gets the text, not the block; SysFreeString steps back over the header to free it.
  return chars;
}

BSTR SysAllocString(const char16_t* text) {
  if (!text) return nullptr;
  return SysAllocStringLen(text, static_cast<std::uint32_t>(std::char_traits<char16_t>::length(text)));
}

void SysFreeString(BSTR text) {
  if (text) std::free(header_of(text));
}

std::uint32_t SysStringLen(BSTR text) { return text ? *header_of(text) / 2 : 0; }

namespace platform {
namespace {

constexpr char16_t hex_digits[] = u"0123456789ABCDEF";

int hex_value(char16_t c) {
  if (c >= u'0' && c <= u'9') return c - u'0';
  if (c >= u'a' && c <= u'f') return c - u'a' + 10;
  if (c >= u'A' && c <= u'F') return c - u'A' + 10;
  return -1;
}

void put_hex(std::u16string& out, std::uint64_t v, int digits) {
  for (int i = digits - 1; i >= 0; --i) out.push_back(hex_digits[(v >> (i * 4)) & 0xF]);
}

}  // namespace

std::u16string guid_to_string(const GUID& g) {
  std::u16string s = u"{";
  put_hex(s, g.Data1, 8);
  s += u'-';
  put_hex(s, g.Data2, 4);
  s += u'-';
  put_hex(s, g.Data3, 4);
  s += u'-';
  put_hex(s, g.Data4[0], 2);
  put_hex(s, g.Data4[1], 2);
  s += u'-';
  for (int i = 2; i < 8; ++i) put_hex(s, g.Data4[i], 2);
  s += u'}';
  return s;
}

std::optional<GUID> guid_from_string(std::u16string_view t) {
  // A 38-character form must be braced; once the braces are stripped, both forms go on as the bare
  // 36 characters.
  if (t.size() == 38) {
    if (t.front() != u'{' || t.back() != u'}') return std::nullopt;
    t = t.substr(1, 36);
  }
  if (t.size() != 36) return std::nullopt;
  std::uint8_t bytes[16];
  std::size_t n = 0;
  for (std::size_t i = 0; i < t.size();) {
    // The dashes of the 8-4-4-4-12 layout; between them every group has an even number of digits,
    // so t[i + 1] stays in range.
    if (i == 8 || i == 13 || i == 18 || i == 23) {
      if (t[i] != u'-') return std::nullopt;
      ++i;
      continue;
    }
    int hi = hex_value(t[i]), lo = hex_value(t[i + 1]);
    if (hi < 0 || lo < 0) return std::nullopt;
    bytes[n++] = static_cast<std::uint8_t>(hi * 16 + lo);
    i += 2;
  }
  GUID g{};
  // The first three fields are read as written, high digits first: "{00000001-..." gives Data1 =
  // 1.
  g.Data1 = (std::uint32_t{bytes[0]} << 24) | (std::uint32_t{bytes[1]} << 16) |
            (std::uint32_t{bytes[2]} << 8) | bytes[3];
  g.Data2 = static_cast<std::uint16_t>((bytes[4] << 8) | bytes[5]);
  g.Data3 = static_cast<std::uint16_t>((bytes[6] << 8) | bytes[7]);
  for (int i = 0; i < 8; ++i) g.Data4[i] = bytes[8 + i];
  return g;
}

bstr::bstr(std::u16string_view text)
    : value_(SysAllocStringLen(text.data(), static_cast<std::uint32_t>(text.size()))) {}

bstr& bstr::operator=(bstr&& other) noexcept {
  if (this != &other) {
    SysFreeString(value_);
    value_ = other.value_;
    other.value_ = nullptr;
  }
  return *this;
}

BSTR* bstr::out() {
  SysFreeString(value_);
  value_ = nullptr;
  return &value_;
}

BSTR bstr::release() {
  BSTR v = value_;
  value_ = nullptr;
  return v;
}

}  // namespace platform

namespace {

struct com_thread_state {
  int count = 0;
  DWORD model = 0;
};
thread_local com_thread_state t_com;

// In-process servers loaded by CoCreateInstance, by registered path; kept for the whole
// process, since objects they made may be held anywhere.
std::mutex g_servers_mutex;
std::map<std::u16string, platform::module_handle>& servers() {
  // Allocated and never deleted, so the table stays usable during static destruction.
  static auto* table = new std::map<std::u16string, platform::module_handle>;
  return *table;
}

bool registered_server(const CLSID& clsid, std::u16string& path) {
  const std::u16string id = platform::guid_to_string(clsid);
  // The current user's registration is checked before the classes root.
  const std::pair<platform::reg_hive, std::u16string> places[] = {
      {platform::reg_hive::current_user, u"Software\\Classes\\CLSID\\" + id + u"\\InprocServer32"},
      {platform::reg_hive::classes_root, u"CLSID\\" + id + u"\\InprocServer32"},
  };
  for (const auto& [hive, key] : places) {
    std::u16string value;
    if (platform::reg_get_string(hive, key, u"", value) == 0 && !value.empty()) {
      path = std::move(value);
      return true;
    }
  }
  return false;
}

// The server library for a registered path, loaded on first use. Null when it cannot be loaded.
platform::module_handle server_library(const std::u16string& path) {
  {
    std::lock_guard lock(g_servers_mutex);
    if (auto it = servers().find(path); it != servers().end()) return it->second;
  }
  // Loaded outside the lock: the library's load-time code may create objects itself.
  void* library = CoLoadLibrary(path.c_str(), 1);
  if (!library) return nullptr;
  std::lock_guard lock(g_servers_mutex);
  auto [it, added] = servers().emplace(path, library);
  if (!added) CoFreeLibrary(library);  // another thread loaded it meanwhile
  return it->second;
}

}  // namespace

HRESULT CoInitializeEx(void*, DWORD coinit) {
  // Only the apartment-threaded bit is compared; a second call with the other model fails without
  // counting.
  coinit &= COINIT_APARTMENTTHREADED;  // the model; the other bits are hints
  if (t_com.count > 0) {
    if (t_com.model != coinit) return RPC_E_CHANGED_MODE;
    ++t_com.count;
    return S_FALSE;
  }
  t_com.count = 1;
  t_com.model = coinit;
  return S_OK;
}

HRESULT CoInitialize(void* reserved) { return CoInitializeEx(reserved, COINIT_APARTMENTTHREADED); }

void CoUninitialize() {
  // Extra calls at a count of zero are ignored.
  if (t_com.count > 0) --t_com.count;
}

void* CoLoadLibrary(const char16_t* path, BOOL) {
  // Relative paths are refused rather than searched for.
  if (!path || !platform::path_is_absolute(path)) {
    platform::set_last_error(platform::win_error::invalid_parameter);
    return nullptr;
  }
  return platform::load_library(path);
}

void CoFreeLibrary(void* library) {
  if (library) platform::free_library(library);
}

HRESULT CoCreateInstance(REFCLSID clsid, IUnknown* outer, DWORD clsctx, REFIID riid, void** object) {
  if (!object) return E_POINTER;
  *object = nullptr;
  if (t_com.count == 0) return CO_E_NOTINITIALIZED;
  if (!(clsctx & CLSCTX_INPROC_SERVER)) return REGDB_E_CLASSNOTREG;
  std::u16string path;
  if (!registered_server(clsid, path)) return REGDB_E_CLASSNOTREG;
  platform::module_handle library = server_library(path);
  if (!library) return HRESULT_FROM_WIN32(platform::win_error::mod_not_found);
  auto get_class_object =
      reinterpret_cast<LPFNGETCLASSOBJECT>(platform::get_proc_address(library, "DllGetClassObject"));
  if (!get_class_object) return CO_E_ERRORINDLL;
  IClassFactory* factory = nullptr;
  HRESULT hr = get_class_object(clsid, IID_IClassFactory, reinterpret_cast<void**>(&factory));
  if (FAILED(hr)) return hr;
  if (!factory) return E_UNEXPECTED;
  hr = factory->CreateInstance(outer, riid, object);
  // The factory is released whether or not CreateInstance succeeded, and a failed creation leaves
  // the out pointer null.
  factory->Release();
  if (FAILED(hr)) *object = nullptr;
  return hr;
}

__time64_t _time64(__time64_t* out) {
  const __time64_t now = static_cast<__time64_t>(std::time(nullptr));
  if (out) *out = now;
  return now;
}
