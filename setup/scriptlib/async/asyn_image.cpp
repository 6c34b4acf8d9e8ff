/*
 * Implements the image script class: two loads that run on the controller's pool and one
 * synchronous bitmap load. Each asynchronous operation object takes its path and numbers from the
 * script arguments. Its Do runs on a worker thread and stores the native object and the success
 * flag; its OnComplete pushes that object, or nil, through the callback taken from the script's
 * arguments. The destructor gives back the operation's own native reference. Icon loads choose a
 * loader by extension and by whether the file exists, under one process-wide lock with COM
 * initialised. RegisterAsynImage publishes the method table under the object and class names.
 */
#include "setup/scriptlib/async/asyn_image.h"

#include <memory>
#include <mutex>
#include <new>
#include <string>
#include <utility>

#include "QVGraphic.h"
#include "QVUE.h"
#include "platform/com.h"
#include "platform/file_ops.h"
#include "setup/binding/args.h"
#include "setup/binding/script_class.h"
#include "setup/scriptlib/async/base_asyn_io.h"

namespace Tovrin::ORN {

namespace {

namespace kit = qv::binding;

// These context strings are passed to the runtime's error handler when a script callback fails, so
// errors are reported under these names.
constexpr char16_t kBitmapContext[] = u"LuaAsynLoadBitmapFromFileCallBack::OnLoadBitmapFromFileComplete";
constexpr char16_t kIconContext[] = u"LuaAsynLoadIconFromFile::OnLoadIconFromFile";

// Serialises the icon loads of all workers.
std::mutex g_graphics_lock;

// Only the path's ASCII capitals are folded, so `ext` must be given in lower case; "APP.EXE"
// matches ".exe", but ".EXE" as `ext` would match nothing.
bool has_extension(std::u16string_view path, std::u16string_view ext) {
  if (path.size() < ext.size()) return false;
  const std::u16string_view tail = path.substr(path.size() - ext.size());
  for (std::size_t i = 0; i < ext.size(); ++i) {
    char16_t c = tail[i];
    if (c >= u'A' && c <= u'Z') c = static_cast<char16_t>(c - u'A' + u'a');
    if (c != ext[i]) return false;
  }
  return true;
}

// A script number as the 32-bit values the graphics calls take.
std::uint32_t uint32_arg(lua_State* L, int index) {
  // lua_isnumber is also true for numeric strings, and any other value gives 0.
  return lua_isnumber(L, index) ? kit::to_wrapped<std::uint32_t>(lua_tonumber(L, index)) : 0;
}
std::int32_t int32_arg(lua_State* L, int index) {
  return lua_isnumber(L, index) ? kit::to_integer<std::int32_t>(lua_tonumber(L, index)) : 0;
}

// These callback classes only fix the error context; the derived operations pass the stack
// positions of the callback and the user value.
class LuaAsynLoadBitmapFromFileCallBack : public LuaAsynIOCallBack {
 public:
  LuaAsynLoadBitmapFromFileCallBack(lua_State* L, int callback_index, int user_index)
      : LuaAsynIOCallBack(L, callback_index, user_index, kBitmapContext) {}
};

class LuaAsynLoadIconFromFile : public LuaAsynIOCallBack {
 public:
  LuaAsynLoadIconFromFile(lua_State* L, int callback_index, int user_index)
      : LuaAsynIOCallBack(L, callback_index, user_index, kIconContext) {}
};

class AsynLoadBitmapIO final : public BaseAsynIO {
 public:
  // Stack slots 1 to 3 hold self, the path and the colour type, so the callback is in slot 4 and
  // the user value in slot 5; the icon load adds width and height, moving them to 6 and 7 minus
  // one, that is 5 and 6.
  AsynLoadBitmapIO(lua_State* L, std::u16string path, std::uint32_t color_type)
      : BaseAsynIO(std::make_unique<LuaAsynLoadBitmapFromFileCallBack>(L, 4, 5)),
        path_(std::move(path)),
        color_type_(color_type) {}
  ~AsynLoadBitmapIO() override { QV_ReleaseBitmap(bitmap_); }  // null-safe, any thread

  // This runs on a pool thread, so it uses only the copied path and colour type and no script
  // state.
  void Do() override {
    bitmap_ = QV_LoadBitmapFromFile(path_.c_str(), color_type_);
    success = bitmap_ != nullptr;
  }
  void OnComplete() override {
    // A cancelled operation reports nil and false even if the load succeeded; the bitmap is then
    // still released by the destructor.
    CallWithResult(
        [&](lua_State* L) {
          if (bitmap_ != nullptr && !cancelled) {
            QVUE_PushBitmap(L, bitmap_);  // the script object holds its own reference
          } else {
            lua_pushnil(L);
          }
        },
        success && !cancelled);
  }

 private:
  std::u16string path_;
  std::uint32_t color_type_;
  // The operation's own reference, which the destructor releases.
  QV_BITMAP bitmap_ = nullptr;
};

class AsynLoadIconIO final : public BaseAsynIO {
 public:
  AsynLoadIconIO(lua_State* L, std::u16string path, std::int32_t width, std::int32_t height)
      : BaseAsynIO(std::make_unique<LuaAsynLoadIconFromFile>(L, 5, 6)),
        path_(std::move(path)),
        width_(width),
        height_(height) {}
  ~AsynLoadIconIO() override { QVGP_ReleaseIcon(icon_); }

  void Do() override {
    // Shares the same locked, COM-wrapped path as any other caller of LoadIconForPath.
    icon_ = LoadIconForPath(path_, width_, height_);
    success = icon_ != nullptr;
  }
  void OnComplete() override {
    CallWithResult(
        [&](lua_State* L) {
          if (icon_ != nullptr && !cancelled) {
            QVGP_PushIcon(L, icon_);
          } else {
            lua_pushnil(L);
          }
        },
        success && !cancelled);
  }

 private:
  std::u16string path_;
  std::int32_t width_;
  std::int32_t height_;
  QVGP_ICON icon_ = nullptr;
};

struct image_object {
  // This row binds the global object name to its class name.
  static constexpr kit::global_row rows[] = {{kAsynImageObject, kAsynImageClass}};
  // Called on anything but the object, an asynchronous method answers as one not queued.
  static int wrong_self(lua_State* L) { return BaseAsynIO::PushNotQueued(L); }
};
using image_class = kit::global_object<image_object>;

int AsynLoadBitmapFromFile(lua_State* L) {
  // op.release() hands ownership of the operation to PostAndPush, which gives the script its
  // result code and operation id.
  return image_class::method(L, BaseAsynIO::PushNotQueued, [&](image_object&) {
    auto op = std::make_unique<AsynLoadBitmapIO>(L, kit::wide(L, 2), uint32_arg(L, 3));
    return BaseAsynIO::PostAndPush(L, op.release());
  });
}

int AsynLoadIconFromFile(lua_State* L) {
  return image_class::method(L, BaseAsynIO::PushNotQueued, [&](image_object&) {
    auto op = std::make_unique<AsynLoadIconIO>(L, kit::wide(L, 2), int32_arg(L, 3), int32_arg(L, 4));
    return BaseAsynIO::PostAndPush(L, op.release());
  });
}

int LoadBitmapFromFile(lua_State* L) {
  // The load runs on the calling thread and never touches the pool or the controller, so it works
  // even when no controller exists.
  return image_class::method_or(L, kit::nil, kit::nil, [&](image_object&) {
    const std::u16string path = kit::wide(L, 2);
    QV_BITMAP bitmap = QV_LoadBitmapFromFile(path.c_str(), uint32_arg(L, 3));
    if (bitmap == nullptr) return kit::push_value(L, kit::nil);
    QVUE_PushBitmap(L, bitmap);
    // The script object holds its own reference, so the native one is given back at once.
    QV_ReleaseBitmap(bitmap);
    return 1;
  });
}

// The null row ends the table.
constexpr QVLRT_METHOD kImageMethods[] = {
    {"AsynLoadBitmapFromFile", AsynLoadBitmapFromFile, 0},
    {"AsynLoadIconFromFile", AsynLoadIconFromFile, 0},
    {"LoadBitmapFromFile", LoadBitmapFromFile, 0},
    {nullptr, nullptr, 0},
};

}  // namespace

IconLoader ChooseIconLoader(std::u16string_view path) {
  // The existence check comes after the extension check, so a missing "gone.exe" or "gone.ico"
  // goes to the extended loader.
  if (has_extension(path, u".exe") && platform::path_exists(path)) return IconLoader::module_file;
  if (has_extension(path, u".ico") && platform::path_exists(path)) return IconLoader::icon_file;
  return IconLoader::extended;
}

QVGP_ICON LoadIconForPath(std::u16string_view path, int width, int height) {
  const std::u16string p(path);
  // Initialising COM on a thread that already has it in the same mode also counts as success
  // (S_FALSE), and the matching CoUninitialize then keeps the count balanced; a mode clash fails,
  // and then nothing is uninitialised.
  const HRESULT com = CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
  QVGP_ICON icon = nullptr;
  {
    // The lock covers only the graphics calls; COM set-up and tear-down stay outside it.
    std::lock_guard<std::mutex> hold(g_graphics_lock);
    switch (ChooseIconLoader(p)) {
      case IconLoader::module_file:
        icon = QVGP_LoadIconFromModuleFile(p.c_str(), width, height);
        // A program that has no icon resource of its own still gets whatever the extended loader
        // makes of the file.
        if (icon == nullptr) icon = QVGP_LoadIconFromFileExt(p.c_str(), width, height);
        break;
      case IconLoader::icon_file:
        // An ".ico" that fails to load gives null, with no fallback.
        icon = QVGP_LoadIconFromFile(p.c_str(), width, height);
        break;
      case IconLoader::extended:
        icon = QVGP_LoadIconFromFileExt(p.c_str(), width, height);
        break;
    }
  }
  if (SUCCEEDED(com)) CoUninitialize();
  return icon;
}

// Publishes the methods under kAsynImageObject and kAsynImageClass.
void RegisterAsynImage(QVLRT_ENV env) { image_class::register_in(env, kImageMethods); }

}  // namespace Tovrin::ORN
