// RefBaseT: the framework's reference-counted base. An object starts with one reference, held
// by whoever made it; Release deletes it when the last one goes. The thread model decides how
// the count changes: interlocked for objects that threads share (the thread pool, the
// operation controller), plain for objects that live on one thread.
#pragma once

#include <atomic>
#include <cstdint>
#include <utility>

#include "platform/thread.h"

namespace Tovrin::ORN {

struct MultiThreadModel {
  using Counter = std::atomic<std::int32_t>;
  static std::int32_t Increment(Counter& c) { return platform::interlocked_increment(c); }
  static std::int32_t Decrement(Counter& c) { return platform::interlocked_decrement(c); }
  static std::int32_t Read(const Counter& c) { return c.load(); }
};

struct SingleThreadModel {
  using Counter = std::int32_t;
  static std::int32_t Increment(Counter& c) { return ++c; }
  static std::int32_t Decrement(Counter& c) { return --c; }
  static std::int32_t Read(const Counter& c) { return c; }
};

template <typename ThreadModel = MultiThreadModel>
class RefBaseT {
 public:
  RefBaseT(const RefBaseT&) = delete;
  RefBaseT& operator=(const RefBaseT&) = delete;

  // Both return the count after the change.
  std::int32_t AddRef() { return ThreadModel::Increment(ref_count_); }
  std::int32_t Release() {
    const std::int32_t left = ThreadModel::Decrement(ref_count_);
    if (left == 0) delete this;
    return left;
  }
  std::int32_t RefCount() const { return ThreadModel::Read(ref_count_); }

 protected:
  RefBaseT() = default;
  virtual ~RefBaseT() = default;

 private:
  typename ThreadModel::Counter ref_count_{1};
};

// Holds one reference of a RefBaseT object (or anything with AddRef and Release).
template <typename T>
class RefPtr {
 public:
  RefPtr() = default;
  // Takes over a reference the caller holds.
  static RefPtr Adopt(T* p) {
    RefPtr r;
    r.p_ = p;
    return r;
  }
  // Takes a new reference.
  explicit RefPtr(T* p) : p_(p) {
    if (p_) p_->AddRef();
  }
  RefPtr(const RefPtr& o) : RefPtr(o.p_) {}
  RefPtr(RefPtr&& o) noexcept : p_(std::exchange(o.p_, nullptr)) {}
  RefPtr& operator=(RefPtr o) noexcept {
    std::swap(p_, o.p_);
    return *this;
  }
  ~RefPtr() { reset(); }

  void reset() {
    if (T* p = std::exchange(p_, nullptr)) p->Release();
  }
  T* get() const { return p_; }
  T* operator->() const { return p_; }
  T& operator*() const { return *p_; }
  explicit operator bool() const { return p_ != nullptr; }
  // Hands the reference to the caller.
  T* Detach() { return std::exchange(p_, nullptr); }

 private:
  T* p_ = nullptr;
};

}  // namespace Tovrin::ORN
