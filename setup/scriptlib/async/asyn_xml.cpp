#include "setup/scriptlib/async/asyn_xml.h"

#include <memory>
#include <string>
#include <utility>

#include "common/net/asyn_http_file.h"
#include "common/xml/xml_dom_parser.h"
#include "platform/file_ops.h"
#include "platform/message_loop.h"
#include "platform/special_folders.h"
#include "setup/binding/args.h"
#include "setup/binding/script_class.h"
#include "setup/scriptlib/async/asyn_op_controler.h"
#include "setup/scriptlib/async/base_asyn_io.h"
#include "setup/scriptlib/xml_element_class.h"

namespace Tovrin::ORN {

namespace {

namespace kit = qv::binding;
namespace net = qv::win32::net;

constexpr char16_t kXmlContext[] = u"LuaAsynLoadXmlCallBack::OnLoadXmlComplete";
// How often a download's message loop looks whether the controller is stopping.
constexpr std::uint32_t kStopPollMs = 100;

class LuaAsynLoadXmlCallBack : public LuaAsynIOCallBack {
 public:
  LuaAsynLoadXmlCallBack(lua_State* L, int callback_index, int user_index)
      : LuaAsynIOCallBack(L, callback_index, user_index, kXmlContext) {}
};

// The end of one download, as the HTTP file client reports it.
struct download_outcome : net::asyn_http_file_event {
  bool done = false;
  bool ready = false;
  std::uint32_t code = 0;
  std::uint32_t on_file_ready(std::uint32_t, const std::string&, const std::u16string&,
                              std::uint32_t c) override {
    done = ready = true;
    code = c;
    return 0;
  }
  std::uint32_t on_file_error(std::uint32_t, const std::string&, std::uint32_t c) override {
    done = true;
    code = c;
    return 0;
  }
};

bool controller_stopping() { return AsynOPControler::GetInstance() == nullptr; }

class AsynLoadXmlIO final : public BaseAsynIO {
 public:
  // A file to parse, or with `download` a download of `url` into `path` (empty: a temporary
  // file) first.
  AsynLoadXmlIO(lua_State* L, int callback_index, int user_index, bool download, std::string url,
                std::u16string path)
      : BaseAsynIO(std::make_unique<LuaAsynLoadXmlCallBack>(L, callback_index, user_index)),
        download_(download),
        url_(std::move(url)),
        path_(std::move(path)) {}
  // Dropped without completing (receiver gone, unload, exit): the temporary file goes too.
  ~AsynLoadXmlIO() override { DeleteTemporary(); }

  void Do() override {
    if (download_) {
      const bool reserved = path_.empty();
      if (reserved) {
        std::u16string name;
        if (platform::get_temp_file_name(platform::temp_path(), kAsynXmlTempPrefix, 0, name) == 0) return;
        path_ = name;
        temporary_ = std::move(name);
      }
      if (!DownloadXmlFile(url_, path_, reserved, controller_stopping)) return;
    }
    root_ = LoadXmlFile(path_);
    success = root_.get() != nullptr;
  }

  void OnComplete() override {
    DeleteTemporary();  // before the script runs, so it never sees the file
    CallWithResult(
        [&](lua_State* L) {
          if (root_.get() != nullptr && !cancelled) {
            PushXmlElement(L, root_.get());  // the script object takes its own reference
          } else {
            lua_pushnil(L);
          }
        },
        success && !cancelled);
  }

 private:
  void DeleteTemporary() {
    if (temporary_.empty()) return;
    platform::delete_file(temporary_);
    temporary_.clear();
  }

  bool download_;
  std::string url_;
  std::u16string path_;
  std::u16string temporary_;  // the reserved file, until it is deleted
  qv::xml::xml_ref<qv::xml::xml_element> root_;
};

struct xml_object {
  static constexpr kit::global_row rows[] = {{kAsynXmlObject, kAsynXmlClass}};
  static int wrong_self(lua_State* L) { return BaseAsynIO::PushNotQueued(L); }
};
using xml_class = kit::global_object<xml_object>;

int AsynLoadXml(lua_State* L) {
  return xml_class::method(L, BaseAsynIO::PushNotQueued, [&](xml_object&) {
    auto op = std::make_unique<AsynLoadXmlIO>(L, 3, 4, false, std::string(), kit::wide(L, 2));
    return BaseAsynIO::PostAndPush(L, op.release());
  });
}

int AsynDownloadAndLoadXml(lua_State* L) {
  return xml_class::method(L, BaseAsynIO::PushNotQueued, [&](xml_object&) {
    // A function in the local path's place: no path, the callback and the user value move up.
    const bool no_path_slot = lua_isfunction(L, 3);
    const int callback_index = no_path_slot ? 3 : 4;
    // An empty URL is queued all the same: the download refuses it and the callback hears false.
    auto op = std::make_unique<AsynLoadXmlIO>(L, callback_index, callback_index + 1, true,
                                              std::string(kit::text(L, 2)),
                                              no_path_slot ? std::u16string() : kit::wide(L, 3));
    return BaseAsynIO::PostAndPush(L, op.release());
  });
}

constexpr QVLRT_METHOD kXmlMethods[] = {
    {"AsynLoadXml", AsynLoadXml, 0},
    {"AsynDownloadAndLoadXml", AsynDownloadAndLoadXml, 0},
    {nullptr, nullptr, 0},
};

}  // namespace

qv::xml::xml_ref<qv::xml::xml_element> LoadXmlFile(std::u16string_view path) {
  qv::xml::xml_dom_parser parser;
  if (!parser.create() || !parser.load_from_file(path)) return {};
  return parser.result_ref();
}

bool DownloadXmlFile(const std::string& url, const std::u16string& path, bool reserved_temp,
                     bool (*stopping)()) {
  download_outcome outcome;
  net::asyn_http_file client(&outcome);
  client.set_conditional(!reserved_temp);
  if (!client.request_file(1, url, {}, path)) return false;
  while (!outcome.done) {
    if (stopping != nullptr && stopping()) {
      client.close();  // removes what it wrote aside
      return false;
    }
    platform::wait_for_message(kStopPollMs);
    platform::message m;
    while (!outcome.done && platform::peek_message(m, true)) {
      if (m.id != platform::wm::quit) platform::dispatch_message(m);
    }
  }
  if (!outcome.ready) return false;
  // A reservation holds nothing worth parsing: only a completed 200 filled it.
  return !reserved_temp || outcome.code == net::file_downloaded;
}

void RegisterAsynXml(QVLRT_ENV env) { xml_class::register_in(env, kXmlMethods); }

}  // namespace Tovrin::ORN
