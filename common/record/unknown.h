// Reference counting for the library's small COM objects. A class derives from its interface
// and from one of these, and forwards AddRef/Release to them. When the count drops to 0 it is
// set back to 1 (so that a nested AddRef/Release pair during destruction cannot delete twice)
// and the object is destroyed through the virtual destructor.
#pragma once

#include <atomic>
#include <cstdint>

#include "platform/com.h"
#include "platform/thread.h"

namespace qv {

// A plain counter: the object is used from one thread only.
class CUnknownSingleThread {
 public:
  virtual ~CUnknownSingleThread() = default;

 protected:
  ULONG InternalAddRef() { return ++ref_; }
  ULONG InternalRelease() {
    if (--ref_ == 0) {
      ref_ = 1;
      delete this;
      return 0;
    }
    return ref_;
  }
  ULONG RefCount() const { return ref_; }

 private:
  ULONG ref_ = 0;
};

// The same with interlocked counting.
class CUnknownMultiThread {
 public:
  virtual ~CUnknownMultiThread() = default;

 protected:
  ULONG InternalAddRef() { return static_cast<ULONG>(platform::interlocked_increment(ref_)); }
  ULONG InternalRelease() {
    const std::int32_t left = platform::interlocked_decrement(ref_);
    if (left == 0) {
      ref_.store(1);
      delete this;
      return 0;
    }
    return static_cast<ULONG>(left);
  }
  ULONG RefCount() const { return static_cast<ULONG>(ref_.load()); }

 private:
  std::atomic<std::int32_t> ref_{0};
};

}  // namespace qv
