/*
 * Queues script operations on the process's AsynOPControler and gives it three entry points that
 * each receive the operation as a void pointer. DoOnWorker runs the blocking work, CompleteOnUI
 * records cancellation, reports and deletes, and DropAnywhere frees an operation whose result will
 * never reach the script.
 */
#include "setup/scriptlib/async/base_asyn_io.h"

#include "setup/scriptlib/async/asyn_op_controler.h"

namespace Tovrin::ORN {

BaseAsynIO::~BaseAsynIO() = default;

std::pair<int, std::uint32_t> BaseAsynIO::Post(BaseAsynIO* operation) {
  if (operation == nullptr) return {kNotQueued, 0};
  AsynOPControler* controller = AsynOPControler::GetInstance();
  const std::uint32_t id =
      controller ? controller->post(operation, DoOnWorker, CompleteOnUI, DropAnywhere) : 0;
  // An id of 0 means either no controller or a refused post; in both cases the operation was never
  // handed over and is still owned here.
  if (id == 0) {
    delete operation;  // on the script thread: its references are released normally
    return {kNotQueued, 0};
  }
  return {kQueued, id};
}

int BaseAsynIO::PostAndPush(lua_State* L, BaseAsynIO* operation) {
  const auto [code, id] = Post(operation);
  lua_pushinteger(L, code);
  lua_pushnumber(L, static_cast<lua_Number>(id));
  return 2;
}

int BaseAsynIO::PushNotQueued(lua_State* L) {
  lua_pushinteger(L, kNotQueued);
  lua_pushinteger(L, 0);
  return 2;
}

void BaseAsynIO::DoOnWorker(void* argument) { static_cast<BaseAsynIO*>(argument)->Do(); }

void BaseAsynIO::CompleteOnUI(void* argument, bool was_cancelled) {
  auto* op = static_cast<BaseAsynIO*>(argument);
  // Set before OnComplete so the callback's cancelled argument carries what the controller
  // reported.
  op->cancelled = was_cancelled;
  op->OnComplete();
  delete op;
}

void BaseAsynIO::DropAnywhere(void* argument) {
  auto* op = static_cast<BaseAsynIO*>(argument);
  // Abandon first, so the listener's references are forgotten without the state being touched from
  // whichever thread drops the operation.
  if (op->callback_) op->callback_->Abandon();
  delete op;
}

}  // namespace Tovrin::ORN
