// COM basics under their Windows names: HRESULT and its codes, GUID, IUnknown, BSTR.
// The product's interfaces derive from IUnknown with the same slot order as on Windows
// (QueryInterface, AddRef, Release, then their own operations).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

using HRESULT = std::int32_t;
using ULONG = std::uint32_t;

inline constexpr HRESULT hresult(std::uint32_t v) { return static_cast<HRESULT>(v); }

inline constexpr HRESULT S_OK = 0;
inline constexpr HRESULT S_FALSE = 1;
inline constexpr HRESULT E_NOTIMPL = hresult(0x80004001u);
inline constexpr HRESULT E_NOINTERFACE = hresult(0x80004002u);
inline constexpr HRESULT E_POINTER = hresult(0x80004003u);
inline constexpr HRESULT E_ABORT = hresult(0x80004004u);
inline constexpr HRESULT E_FAIL = hresult(0x80004005u);
inline constexpr HRESULT E_UNEXPECTED = hresult(0x8000FFFFu);
inline constexpr HRESULT E_ACCESSDENIED = hresult(0x80070005u);
inline constexpr HRESULT E_HANDLE = hresult(0x80070006u);
inline constexpr HRESULT E_OUTOFMEMORY = hresult(0x8007000Eu);
inline constexpr HRESULT E_INVALIDARG = hresult(0x80070057u);
inline constexpr HRESULT CLASS_E_NOAGGREGATION = hresult(0x80040110u);
inline constexpr HRESULT CLASS_E_CLASSNOTAVAILABLE = hresult(0x80040111u);
inline constexpr HRESULT REGDB_E_CLASSNOTREG = hresult(0x80040154u);
inline constexpr HRESULT CONNECT_E_NOCONNECTION = hresult(0x80040200u);
inline constexpr HRESULT CONNECT_E_ADVISELIMIT = hresult(0x80040201u);
inline constexpr HRESULT CONNECT_E_CANNOTCONNECT = hresult(0x80040202u);
inline constexpr HRESULT CO_E_NOTINITIALIZED = hresult(0x800401F0u);
inline constexpr HRESULT DISP_E_MEMBERNOTFOUND = hresult(0x80020003u);
inline constexpr HRESULT DISP_E_TYPEMISMATCH = hresult(0x80020005u);
inline constexpr HRESULT DISP_E_BADPARAMCOUNT = hresult(0x8002000Eu);

inline constexpr bool SUCCEEDED(HRESULT hr) { return hr >= 0; }
inline constexpr bool FAILED(HRESULT hr) { return hr < 0; }
// HRESULT_FROM_WIN32: 0 stays S_OK, a Windows error number goes into facility 7.
inline constexpr HRESULT HRESULT_FROM_WIN32(std::uint32_t err) {
  return static_cast<HRESULT>(err) <= 0 ? static_cast<HRESULT>(err)
                                        : static_cast<HRESULT>((err & 0x0000FFFFu) | 0x80070000u);
}

struct GUID {
  std::uint32_t Data1;
  std::uint16_t Data2;
  std::uint16_t Data3;
  std::uint8_t Data4[8];

  friend constexpr bool operator==(const GUID& a, const GUID& b) {
    if (a.Data1 != b.Data1 || a.Data2 != b.Data2 || a.Data3 != b.Data3) return false;
    for (int i = 0; i < 8; ++i)
      if (a.Data4[i] != b.Data4[i]) return false;
    return true;
  }
};
using IID = GUID;
using CLSID = GUID;
using REFIID = const IID&;
using REFCLSID = const CLSID&;

inline constexpr bool IsEqualGUID(const GUID& a, const GUID& b) { return a == b; }
inline constexpr bool IsEqualIID(const IID& a, const IID& b) { return a == b; }

inline constexpr IID IID_IUnknown = {
    0x00000000, 0x0000, 0x0000, {0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46}};

struct IUnknown {
  virtual HRESULT QueryInterface(REFIID riid, void** object) = 0;
  virtual ULONG AddRef() = 0;
  virtual ULONG Release() = 0;

 protected:
  ~IUnknown() = default;  // objects go away through Release, never through this type
};

// BSTR: UTF-16 text with its byte length stored just before the first character, always
// terminated. A null BSTR is the empty string.
using BSTR = char16_t*;
BSTR SysAllocString(const char16_t* text);
BSTR SysAllocStringLen(const char16_t* text, std::uint32_t length);  // text may be null: zero-filled
void SysFreeString(BSTR text);
std::uint32_t SysStringLen(BSTR text);

namespace platform {

// "{83A323B1-3B99-496F-91BE-5786FC213443}" (StringFromGUID2's form, upper case).
std::u16string guid_to_string(const GUID& guid);
// Accepts that form with or without braces, in either case; nullopt otherwise.
std::optional<GUID> guid_from_string(std::u16string_view text);

// Holds a BSTR and frees it, like CComBSTR.
class bstr {
 public:
  bstr() = default;
  explicit bstr(std::u16string_view text);
  ~bstr() { SysFreeString(value_); }
  bstr(const bstr&) = delete;
  bstr& operator=(const bstr&) = delete;
  bstr(bstr&& other) noexcept : value_(other.value_) { other.value_ = nullptr; }
  bstr& operator=(bstr&& other) noexcept;

  BSTR get() const { return value_; }
  BSTR* out();  // frees the current value; for a callee that fills it
  BSTR release();
  std::u16string str() const {
    return value_ ? std::u16string(value_, SysStringLen(value_)) : std::u16string();
  }

 private:
  BSTR value_ = nullptr;
};

}  // namespace platform
