// IStringSetter: how a configuration interface hands a string back to the library.
// CStringSetter writes it into a string it refers to (and does not own).
#pragma once

#include <cstdint>
#include <string>

#include "common/record/unknown.h"
#include "platform/com.h"

// {83A323B1-3B99-496F-91BE-5786FC213443}
inline constexpr IID IID_IStringSetter = {
    0x83A323B1, 0x3B99, 0x496F, {0x91, 0xBE, 0x57, 0x86, 0xFC, 0x21, 0x34, 0x43}};

struct IStringSetter : IUnknown {
  // Replaces the target with `length` bytes; length 0 clears it.
  virtual HRESULT SetString(std::uint32_t length, const char* bytes) = 0;

 protected:
  ~IStringSetter() = default;
};

namespace qv {

template <typename Counting>
class CStringSetterT : public IStringSetter, public Counting {
 public:
  // Starts with one reference, owned by the creator.
  static CStringSetterT* Create(std::string& target) { return new CStringSetterT(target); }

  HRESULT QueryInterface(REFIID riid, void** object) override {
    if (!object) return E_POINTER;
    if (IsEqualIID(riid, IID_IUnknown) || IsEqualIID(riid, IID_IStringSetter)) {
      *object = static_cast<IStringSetter*>(this);
      AddRef();
      return S_OK;
    }
    *object = nullptr;
    return E_NOINTERFACE;
  }
  ULONG AddRef() override { return this->InternalAddRef(); }
  ULONG Release() override { return this->InternalRelease(); }

  HRESULT SetString(std::uint32_t length, const char* bytes) override {
    if (length == 0) {
      target_.clear();
      return S_OK;
    }
    if (!bytes) return E_POINTER;
    target_.assign(bytes, length);
    return S_OK;
  }

 protected:
  explicit CStringSetterT(std::string& target) : target_(target) { this->InternalAddRef(); }
  ~CStringSetterT() override = default;

 private:
  std::string& target_;
};

using CStringSetter = CStringSetterT<CUnknownSingleThread>;
// For a configuration interface that may hold the setter on another thread.
using CStringSetterMT = CStringSetterT<CUnknownMultiThread>;

}  // namespace qv
