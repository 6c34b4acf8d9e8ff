#include "setup/scriptlib/async/file_handle.h"

#include <new>
#include <utility>

#include "setup/binding/script_class.h"

namespace Tovrin::ORN {

AsynFileHandle* AsynFileHandle::Create(platform::file f) {
  return new (std::nothrow) AsynFileHandle(std::move(f));
}

bool AsynFileHandle::Close() {
  std::lock_guard<std::mutex> hold(lock_);
  if (!file_.valid()) return false;
  file_.close();  // leaves the file invalid, so nothing closes it again
  return true;
}

bool AsynFileHandle::IsOpen() {
  std::lock_guard<std::mutex> hold(lock_);
  return file_.valid();
}

namespace {

namespace kit = qv::binding;

struct file_handle_names {
  static constexpr const char* class_name = kFileHandleClass;
  static void add_ref(AsynFileHandle* h) { h->AddRef(); }
  static void release(AsynFileHandle* h) { h->Release(); }
};
using handle_class = kit::script_class<AsynFileHandle, file_handle_names>;

// Close(): true when the file was open and is closed now, false when it was closed already;
// nil on anything but a file handle object.
int Close(lua_State* L) {
  return handle_class::method(L, false, [&](AsynFileHandle& h) { return kit::push_value(L, h.Close()); });
}

constexpr QVLRT_METHOD kFileHandleMethods[] = {
    {"Close", Close, 0}, {"__gc", handle_class::gc, 0}, {nullptr, nullptr, 0}};
static_assert(kit::has_method(kFileHandleMethods, "__gc"));

}  // namespace

void RegisterFileHandleClass(QVLRT_ENV env) { handle_class::register_in(env, kFileHandleMethods); }

void PushFileHandle(lua_State* L, AsynFileHandle* handle) { handle_class::push_shared(L, handle); }

}  // namespace Tovrin::ORN
