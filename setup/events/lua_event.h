// Script event containers: handlers attached by event name with integer cookies, called in
// attach order through the runtime's protected call. The setup object and the account module
// raise their script events through these.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <type_traits>
#include <vector>

#include "setup/binding/callback.h"

namespace Tovrin::ORN {

inline constexpr std::int32_t kEventOk = 0;                                         // S_OK
inline constexpr std::int32_t kEventFail = static_cast<std::int32_t>(0x80004005u);  // E_FAIL

// One script handler: a function kept by the binding kit's callback holder (so it is released
// only on the script thread).
class CLuaEvent {
 public:
  CLuaEvent() = default;
  CLuaEvent(const CLuaEvent&) = delete;
  CLuaEvent& operator=(const CLuaEvent&) = delete;

  // Keeps the value at `index` when it is a function; false (and nothing kept) otherwise.
  bool Bind(lua_State* L, int index);
  // Drops the registry reference; the handler is never called again.
  void Release() { handler_.reset(); }
  bool IsBound() const { return handler_.bound(); }
  lua_State* State() const { return handler_.state(); }

  // Calls the handler with one integer argument through QVLRT_LuaCall ("CLuaEvent::Call");
  // restores the stack top. False when the handler failed or is released.
  bool Call(std::int64_t value) const;
  // The same with the arguments push_args(L) pushes (it returns their count). It runs inside the
  // protected call, so it must own nothing with a destructor (a Lua error may unwind it).
  template <typename PushArgs>
  requires std::is_invocable_r_v<int, PushArgs&, lua_State*>
  bool Call(PushArgs&& push_args) const { return handler_.call(u"CLuaEvent::Call", push_args) == 0; }

 private:
  qv::binding::script_callback handler_;
};

template <typename T>
class IEventEnum {
 public:
  virtual void Destroy() = 0;
  virtual void Reset() = 0;
  // 0 and the next handler; non-zero and null at the end.
  virtual std::int32_t Next(T** out) = 0;

 protected:
  virtual ~IEventEnum() = default;
};

// The handlers of one event name, as (cookie, handler) pairs in attach order.
template <typename T>
class CEventContainer : public IEventEnum<T> {
 public:
  void Destroy() override { delete this; }
  void Reset() override { position_ = 0; }
  std::int32_t Next(T** out) override {
    if (position_ >= handlers_.size()) {
      *out = nullptr;
      return 1;
    }
    *out = handlers_[position_++].second.get();
    return 0;
  }
  // Gives the container itself, reset to its first handler.
  virtual std::int32_t GetEnumerator(IEventEnum<T>** out) {
    Reset();
    *out = this;
    return kEventOk;
  }
  virtual std::int32_t Reserved() { return 0; }

  // The cookie is the counter after incrementing: the first handler of every name gets 1.
  std::int32_t Add(std::shared_ptr<T> handler) {
    handlers_.emplace_back(++counter_, std::move(handler));
    return counter_;
  }
  std::int32_t Remove(std::int32_t cookie, std::shared_ptr<T>* removed) {
    for (auto it = handlers_.begin(); it != handlers_.end(); ++it) {
      if (it->first == cookie) {
        if (std::size_t(it - handlers_.begin()) < position_) --position_;
        if (removed) *removed = std::move(it->second);
        handlers_.erase(it);
        return kEventOk;
      }
    }
    return kEventFail;
  }
  // A copy of the handlers that stays valid while handlers attach or detach.
  std::vector<std::shared_ptr<T>> Snapshot() const {
    std::vector<std::shared_ptr<T>> copy;
    copy.reserve(handlers_.size());
    for (const auto& h : handlers_) copy.push_back(h.second);
    return copy;
  }
  std::size_t Count() const { return handlers_.size(); }

 private:
  std::vector<std::pair<std::int32_t, std::shared_ptr<T>>> handlers_;
  std::int32_t counter_ = 0;
  std::size_t position_ = 0;
};

// Event name → the container of its handlers.
template <typename T>
class CMultiEventContainer {
 public:
  virtual ~CMultiEventContainer() = default;
  virtual void Destroy() { delete this; }
  // E_FAIL when nobody ever attached to the name.
  virtual std::int32_t GetEnumerator(const std::u16string& name, IEventEnum<T>** out) {
    auto it = containers_.find(name);
    if (it == containers_.end()) {
      *out = nullptr;
      return kEventFail;
    }
    return it->second->GetEnumerator(out);
  }
  virtual std::int32_t Reserved() { return 0; }

 protected:
  CEventContainer<T>* Find(const std::u16string& name) {
    auto it = containers_.find(name);
    return it == containers_.end() ? nullptr : it->second.get();
  }
  CEventContainer<T>& FindOrCreate(const std::u16string& name) {
    auto& slot = containers_[name];
    if (!slot) slot = std::make_unique<CEventContainer<T>>();
    return *slot;
  }

 private:
  std::map<std::u16string, std::unique_ptr<CEventContainer<T>>> containers_;
};

class CLuaMultiEventContainer : public CMultiEventContainer<CLuaEvent> {
 public:
  // Attaches the function at `index`; false (and *cookie = 0) when it is not a function.
  bool Attach(const std::u16string& name, lua_State* L, int index, std::int32_t* cookie);
  // Removes and releases the handler; an unknown name or cookie does nothing.
  void Detach(const std::u16string& name, std::int32_t cookie);
  // Calls every handler of the name in attach order with one integer argument. Handlers
  // attached during the call are not called this time; handlers detached during it are
  // skipped. A failing handler does not stop the others. Nothing happens for an unknown name.
  void Raise(const std::u16string& name, std::int64_t value);
  // The same with any arguments: push_args(L) pushes them onto the handler's state and returns
  // their count, once for every handler (see CLuaEvent::Call for what it may own).
  template <typename PushArgs>
  requires std::is_invocable_r_v<int, PushArgs&, lua_State*>
  void Raise(const std::u16string& name, PushArgs&& push_args) {
    for (const auto& handler : HandlersOf(name)) {
      if (handler->IsBound()) handler->Call(push_args);
    }
  }

 private:
  // A copy of the name's handlers in attach order (empty for an unknown name): a handler may
  // attach or detach handlers of this very event while the copy is walked.
  std::vector<std::shared_ptr<CLuaEvent>> HandlersOf(const std::u16string& name);
};

}  // namespace Tovrin::ORN
