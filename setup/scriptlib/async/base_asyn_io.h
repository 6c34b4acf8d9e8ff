// BaseAsynIO: an asynchronous operation of a script. Its Do runs on a pool thread; its
// OnComplete runs on the UI thread and calls the script callback through its binding. Posted
// through the process's AsynOPControler; the operation deletes itself once it completed, was
// cancelled or was dropped.
//
// Virtual operations, in this order: the destructor, Do, OnComplete.
#pragma once

#include <cstdint>
#include <memory>
#include <utility>

#include "setup/scriptlib/async/lua_listener.h"

namespace Tovrin::ORN {

// The common base of the operations' callback bindings: a listener with the context name its
// errors are reported under (e.g. u"LuaAsynCreateFileCallBack::OnCreateFileComplete").
class LuaAsynIOCallBack : public BaseLuaListener {
 public:
  LuaAsynIOCallBack(lua_State* L, int callback_index, int user_index, const char16_t* context)
      : BaseLuaListener(L, callback_index, user_index), context_(context) {}
  const char16_t* context() const { return context_; }
  template <typename PushArgs>
  int Call(PushArgs&& push_args) {
    return CallScript(context_, std::forward<PushArgs>(push_args));
  }

 private:
  const char16_t* context_;
};

class BaseAsynIO {
 public:
  virtual ~BaseAsynIO();
  // The blocking work (pool thread). Sets success and the operation's results.
  virtual void Do() = 0;
  // The result to the script (UI thread): the callback with the operation's arguments, the
  // last one being `cancelled`.
  virtual void OnComplete() = 0;

  // Queues the operation on the process's controller, which then owns it. Returns the two
  // integers the script methods answer: 0 and the operation id, or 50 and 0 when it could not
  // be queued (no controller, or it stopped); the operation is then deleted and never calls
  // back.
  static std::pair<int, std::uint32_t> Post(BaseAsynIO* operation);
  // What every asynchronous script method answers: Post's two integers pushed, or 50 and 0
  // (a wrong self, an argument that made no operation).
  static int PostAndPush(lua_State* L, BaseAsynIO* operation);
  static int PushNotQueued(lua_State* L);

  static constexpr int kQueued = 0;
  static constexpr int kNotQueued = 50;

 protected:
  // Calls the script callback with the shape most operations have: (the result `push_result`
  // pushes, ok, the user value, cancelled).
  template <typename PushResult>
  void CallWithResult(PushResult&& push_result, bool ok) {
    callback_->Call([&](lua_State* L) {
      push_result(L);
      lua_pushboolean(L, ok);
      callback_->PushUserValue(L);
      lua_pushboolean(L, cancelled);
      return 4;
    });
  }

  explicit BaseAsynIO(std::unique_ptr<LuaAsynIOCallBack> callback) : callback_(std::move(callback)) {}

  std::unique_ptr<LuaAsynIOCallBack> callback_;
  bool success = false;
  bool cancelled = false;

 private:
  static void DoOnWorker(void* argument);
  static void CompleteOnUI(void* argument, bool was_cancelled);
  static void DropAnywhere(void* argument);
};

}  // namespace Tovrin::ORN
