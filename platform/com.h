// COM under its Windows names: HRESULT and its codes, GUID, IUnknown, BSTR, class factories,
// connection points, in-process servers loaded from the registry, per-thread initialisation.
// The product's interfaces derive from IUnknown with the same slot order as on Windows
// (QueryInterface, AddRef, Release, then their own operations).
//
// A component library (an in-process server) is a shared library exporting DllGetClassObject
// (and usually DllCanUnloadNow) with C linkage and default visibility; declare them with
// QV_COM_EXPORT. Components may link the platform library for connection_point and BSTRs.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <new>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

using HRESULT = std::int32_t;
using ULONG = std::uint32_t;
using DWORD = std::uint32_t;
using BOOL = std::int32_t;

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
inline constexpr HRESULT CO_E_ERRORINDLL = hresult(0x800401F9u);
inline constexpr HRESULT RPC_E_CHANGED_MODE = hresult(0x80010106u);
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

// Interface and class ids have internal linkage (plain constexpr, not inline): an inline variable
// whose address is taken becomes a unique symbol, and glibc never unloads a library that defines
// one, so CoFreeLibrary could not free a component.
constexpr IID IID_IUnknown = {0x00000000, 0x0000, 0x0000, {0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46}};

struct IUnknown {
  virtual HRESULT QueryInterface(REFIID riid, void** object) = 0;
  virtual ULONG AddRef() = 0;
  virtual ULONG Release() = 0;

 protected:
  ~IUnknown() = default;  // objects go away through Release, never through this type
};

// {00000001-0000-0000-C000-000000000046}
constexpr IID IID_IClassFactory = {
    0x00000001, 0x0000, 0x0000, {0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46}};
// {B196B284-BAB4-101A-B69C-00AA00341D07}
constexpr IID IID_IConnectionPointContainer = {
    0xB196B284, 0xBAB4, 0x101A, {0xB6, 0x9C, 0x00, 0xAA, 0x00, 0x34, 0x1D, 0x07}};
// {B196B285-BAB4-101A-B69C-00AA00341D07}
constexpr IID IID_IEnumConnectionPoints = {
    0xB196B285, 0xBAB4, 0x101A, {0xB6, 0x9C, 0x00, 0xAA, 0x00, 0x34, 0x1D, 0x07}};
// {B196B286-BAB4-101A-B69C-00AA00341D07}
constexpr IID IID_IConnectionPoint = {
    0xB196B286, 0xBAB4, 0x101A, {0xB6, 0x9C, 0x00, 0xAA, 0x00, 0x34, 0x1D, 0x07}};
// {B196B287-BAB4-101A-B69C-00AA00341D07}
constexpr IID IID_IEnumConnections = {
    0xB196B287, 0xBAB4, 0x101A, {0xB6, 0x9C, 0x00, 0xAA, 0x00, 0x34, 0x1D, 0x07}};

// Slots 3-4.
struct IClassFactory : IUnknown {
  // outer: the aggregating object, or null.
  virtual HRESULT CreateInstance(IUnknown* outer, REFIID riid, void** object) = 0;
  virtual HRESULT LockServer(BOOL lock) = 0;

 protected:
  ~IClassFactory() = default;
};

struct IConnectionPoint;
struct IConnectionPointContainer;

struct CONNECTDATA {
  IUnknown* pUnk;
  DWORD dwCookie;
};

// Slots 3-6.
struct IEnumConnections : IUnknown {
  virtual HRESULT Next(ULONG count, CONNECTDATA* out, ULONG* fetched) = 0;
  virtual HRESULT Skip(ULONG count) = 0;
  virtual HRESULT Reset() = 0;
  virtual HRESULT Clone(IEnumConnections** out) = 0;

 protected:
  ~IEnumConnections() = default;
};

// Slots 3-6.
struct IEnumConnectionPoints : IUnknown {
  virtual HRESULT Next(ULONG count, IConnectionPoint** out, ULONG* fetched) = 0;
  virtual HRESULT Skip(ULONG count) = 0;
  virtual HRESULT Reset() = 0;
  virtual HRESULT Clone(IEnumConnectionPoints** out) = 0;

 protected:
  ~IEnumConnectionPoints() = default;
};

// Slots 3-4.
struct IConnectionPointContainer : IUnknown {
  virtual HRESULT EnumConnectionPoints(IEnumConnectionPoints** out) = 0;
  // CONNECT_E_NOCONNECTION when the object raises no events of that interface.
  virtual HRESULT FindConnectionPoint(REFIID riid, IConnectionPoint** out) = 0;

 protected:
  ~IConnectionPointContainer() = default;
};

// Slots 3-7.
struct IConnectionPoint : IUnknown {
  virtual HRESULT GetConnectionInterface(IID* out) = 0;
  virtual HRESULT GetConnectionPointContainer(IConnectionPointContainer** out) = 0;
  // Connects a sink, which must answer QueryInterface for the outgoing interface
  // (CONNECT_E_CANNOTCONNECT otherwise); the cookie identifies the connection.
  virtual HRESULT Advise(IUnknown* sink, DWORD* cookie) = 0;
  // CONNECT_E_NOCONNECTION for a cookie that is not connected.
  virtual HRESULT Unadvise(DWORD cookie) = 0;
  virtual HRESULT EnumConnections(IEnumConnections** out) = 0;

 protected:
  ~IConnectionPoint() = default;
};

// The exports of a component library.
using LPFNGETCLASSOBJECT = HRESULT (*)(REFCLSID clsid, REFIID riid, void** object);
using LPFNCANUNLOADNOW = HRESULT (*)();
#ifdef _WIN32
#define QV_COM_EXPORT extern "C" __declspec(dllexport)
#else
#define QV_COM_EXPORT extern "C" __attribute__((visibility("default")))
#endif
// A component library declares:
//   QV_COM_EXPORT HRESULT DllGetClassObject(REFCLSID clsid, REFIID riid, void** object);
//   QV_COM_EXPORT HRESULT DllCanUnloadNow();
// DllGetClassObject answers CLASS_E_CLASSNOTAVAILABLE for a class it does not offer.

// Server kinds for CoCreateInstance; only in-process servers exist here.
inline constexpr DWORD CLSCTX_INPROC_SERVER = 0x1;
inline constexpr DWORD CLSCTX_INPROC_HANDLER = 0x2;
inline constexpr DWORD CLSCTX_LOCAL_SERVER = 0x4;
inline constexpr DWORD CLSCTX_ALL = 0x17;

inline constexpr DWORD COINIT_MULTITHREADED = 0x0;
inline constexpr DWORD COINIT_APARTMENTTHREADED = 0x2;
inline constexpr DWORD COINIT_DISABLE_OLE1DDE = 0x4;
inline constexpr DWORD COINIT_SPEED_OVER_MEMORY = 0x8;

// Per-thread initialisation, counted: S_OK the first time on a thread, S_FALSE when the thread
// is already initialised in the same model (each success needs its CoUninitialize), and
// RPC_E_CHANGED_MODE, which needs none, for the other model (apartment or multithreaded; the
// other COINIT bits do not count). CoInitialize is the apartment form.
HRESULT CoInitializeEx(void* reserved, DWORD coinit);
HRESULT CoInitialize(void* reserved);
// Ends one successful initialisation of the calling thread; extra calls do nothing.
void CoUninitialize();

// Loads a component library by its full path (Windows-style or native) and keeps it loaded
// until CoFreeLibrary. Null with the last error set when it cannot be loaded: 87 for a relative
// path (no search of library folders), 126 for a missing or unloadable file. auto_free is
// accepted for the signature's sake; nothing is freed automatically.
void* CoLoadLibrary(const char16_t* path, BOOL auto_free);
void CoFreeLibrary(void* library);

// Creates an object of a registered in-process server: the class is looked up under
// HKEY_CURRENT_USER\Software\Classes\CLSID\{clsid}\InprocServer32, then
// HKEY_CLASSES_ROOT\CLSID\{clsid}\InprocServer32 (Windows' merged view), whose default value
// is the library's full path (used as stored: a REG_EXPAND_SZ is not expanded). The library is
// loaded once and kept loaded for the rest of the process; its DllGetClassObject gives the
// class factory, and the factory creates the object. The calling thread must have initialised
// COM (CO_E_NOTINITIALIZED otherwise). Results: REGDB_E_CLASSNOTREG when the class is not
// registered (or clsctx lacks CLSCTX_INPROC_SERVER); HRESULT_FROM_WIN32(126) when the library
// cannot be loaded; CO_E_ERRORINDLL when it has no DllGetClassObject; otherwise what
// DllGetClassObject (CLASS_E_CLASSNOTAVAILABLE when the library lacks the class) or
// CreateInstance answers. *object is null on failure.
HRESULT CoCreateInstance(REFCLSID clsid, IUnknown* outer, DWORD clsctx, REFIID riid, void** object);

// The C library's 64-bit time: seconds since 1970-01-01 UTC, also stored in *out when not null.
using __time64_t = std::int64_t;
__time64_t _time64(__time64_t* out);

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

// Holds an interface pointer and releases it, like CComPtr. Taking a raw pointer adds a
// reference (as an interface pointer parameter is borrowed); adopt() takes over one the caller
// owns (as an out parameter gives).
template <class T>
class com_ptr {
 public:
  com_ptr() = default;
  com_ptr(std::nullptr_t) {}
  explicit com_ptr(T* p) : p_(p) {
    if (p_) p_->AddRef();
  }
  static com_ptr adopt(T* p) {
    com_ptr r;
    r.p_ = p;
    return r;
  }
  ~com_ptr() { reset(); }
  com_ptr(const com_ptr& other) : com_ptr(other.p_) {}
  com_ptr(com_ptr&& other) noexcept : p_(std::exchange(other.p_, nullptr)) {}
  com_ptr& operator=(const com_ptr& other) {
    com_ptr(other).swap(*this);
    return *this;
  }
  com_ptr& operator=(com_ptr&& other) noexcept {
    com_ptr(std::move(other)).swap(*this);
    return *this;
  }

  T* get() const { return p_; }
  T* operator->() const { return p_; }
  explicit operator bool() const { return p_ != nullptr; }
  // Releases the held pointer first; for a callee that fills it.
  T** out() {
    reset();
    return &p_;
  }
  void** out_void() { return reinterpret_cast<void**>(out()); }
  // Gives up the reference without releasing it.
  T* detach() { return std::exchange(p_, nullptr); }
  void reset() {
    if (T* p = std::exchange(p_, nullptr)) p->Release();
  }
  void swap(com_ptr& other) noexcept { std::swap(p_, other.p_); }
  // QueryInterface into another holder.
  template <class U>
  HRESULT query(REFIID riid, com_ptr<U>& into) const {
    if (!p_) return E_POINTER;
    return p_->QueryInterface(riid, into.out_void());
  }

 private:
  T* p_ = nullptr;
};

// One connection point of a component, for component implementers: the sinks connected to one
// outgoing interface. It lives inside its container object and shares its lifetime: AddRef and
// Release go to the container. Cookies count from 1 and are never reused by this point.
// for_each_sink calls the sinks in the order they were connected over a snapshot, holding a
// reference to each, and skips a sink that was disconnected meanwhile: a handler may Unadvise
// itself or another sink, or Advise a new one (called from the next event on), during an event.
// The container must hold a reference to itself while it raises an event, since a sink may
// release the last outside one. Advise, Unadvise and for_each_sink may be called from any
// thread; no lock is held during a sink's call.
class connection_point final : public IConnectionPoint {
 public:
  connection_point(IConnectionPointContainer& container, const IID& iid) : container_(container), iid_(iid) {}
  ~connection_point();  // releases the sinks still connected
  connection_point(const connection_point&) = delete;
  connection_point& operator=(const connection_point&) = delete;

  HRESULT QueryInterface(REFIID riid, void** object) override;
  ULONG AddRef() override { return container_.AddRef(); }
  ULONG Release() override { return container_.Release(); }
  HRESULT GetConnectionInterface(IID* out) override;
  HRESULT GetConnectionPointContainer(IConnectionPointContainer** out) override;
  HRESULT Advise(IUnknown* sink, DWORD* cookie) override;
  HRESULT Unadvise(DWORD cookie) override;
  HRESULT EnumConnections(IEnumConnections** out) override;  // E_NOTIMPL

  const IID& iid() const { return iid_; }
  std::size_t sink_count() const;
  // Releases every sink (for the container's shutdown).
  void clear();

  // f(Sink*) for each connected sink; Sink is the outgoing interface's type.
  template <class Sink, class F>
  void for_each_sink(F f) {
    for (const auto& entry : snapshot()) {
      if (connected(entry.first)) f(static_cast<Sink*>(entry.second));
      entry.second->Release();
    }
  }

 private:
  // (cookie, sink) pairs, each sink with a reference added for the walk.
  std::vector<std::pair<DWORD, IUnknown*>> snapshot() const;
  bool connected(DWORD cookie) const;

  IConnectionPointContainer& container_;
  const IID iid_;
  mutable std::mutex mutex_;
  std::vector<std::pair<DWORD, IUnknown*>> sinks_;  // in connection order
  DWORD next_cookie_ = 1;
};

// A component library's counts for DllCanUnloadNow: its live objects and class factories, and
// the server locks its factories were given.
struct module_counts {
  std::atomic<long> live{0};
  std::atomic<long> locks{0};
  bool can_unload() const { return live == 0 && locks == 0; }
};

// A component's class factory: IUnknown, LockServer and CreateInstance's checks (no
// aggregation); `make(riid, object)` makes the object and answers for the interface asked for.
template <typename Make>
class class_factory final : public IClassFactory {
 public:
  class_factory(module_counts& counts, Make make) : counts_(counts), make_(std::move(make)) {
    ++counts_.live;
  }
  ~class_factory() { --counts_.live; }
  class_factory(const class_factory&) = delete;
  class_factory& operator=(const class_factory&) = delete;

  HRESULT QueryInterface(REFIID riid, void** object) override {
    if (!object) return E_POINTER;
    if (riid == IID_IUnknown || riid == IID_IClassFactory) {
      *object = static_cast<IClassFactory*>(this);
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
  HRESULT CreateInstance(IUnknown* outer, REFIID riid, void** object) override {
    if (!object) return E_POINTER;
    *object = nullptr;
    if (outer) return CLASS_E_NOAGGREGATION;
    return make_(riid, object);
  }
  HRESULT LockServer(BOOL lock) override {
    lock ? ++counts_.locks : --counts_.locks;
    return S_OK;
  }

 private:
  module_counts& counts_;
  Make make_;
  std::atomic<ULONG> refs_{1};
};

// DllGetClassObject's answer for a library's one class: a new class_factory, asked for `riid`.
template <typename Make>
HRESULT get_class_object(module_counts& counts, Make make, REFIID riid, void** object) {
  if (!object) return E_POINTER;
  *object = nullptr;
  auto* made = new (std::nothrow) class_factory<Make>(counts, std::move(make));
  if (!made) return E_OUTOFMEMORY;
  const HRESULT hr = made->QueryInterface(riid, object);
  made->Release();
  return hr;
}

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
