// One function per row of the registration table (row 1 in parts). A row or part joins by
// calling the registration function of the folder that implements it (and setting `joined` in
// registration.cpp, for the row or for each name of the part); until then its function does
// nothing. Keep every body a call, nothing more.
#include "setup/host/lua_install_app.h"
#include "setup/host/registration.h"
#include "setup/net/http_registration.h"
#include "setup/net/relay_classes.h"
#include "setup/net/stat_bridge.h"
#include "setup/scriptlib/async/asyn_file.h"
#include "setup/scriptlib/async/asyn_image.h"
#include "setup/scriptlib/async/asyn_op_controler.h"
#include "setup/scriptlib/async/asyn_xml.h"
#include "setup/scriptlib/async/orn_constants.h"
#include "setup/scriptlib/utility_registration.h"
#include "setup/scriptlib/xml_registration.h"

namespace setup_host {

// Row 1 in its parts, in their order.
void register_library_classes(QVLRT_ENV env, lua_State* L) {
  register_utilities_and_peer_id(env, L);
  register_http_classes(env, L);
  register_version_and_shell_utilities(env, L);
  register_codecs(env, L);
  register_url_utility(env, L);
}

// qv.config.config and its factory, qv.filesystem.{dir,disk,file,path}_utility,
// qv.pathsystem.path_utility, qv.product.tovrin.peerid, qv.product.tovrin.ravelon_url
// (setup/scriptlib, common/peerid).
void register_utilities_and_peer_id(QVLRT_ENV env, lua_State* L) {
  qv::scriptlib::RegisterUtilitiesAndPeerId(env, L);
}

// qv.win32.net.asyn_http, asyn_http_file, asyn_http_file_in_thread and their factories
// (setup/net).
void register_http_classes(QVLRT_ENV env, lua_State*) { RegisterHttpClasses(env); }

// qv.win32.version_utility, qv.win32.shell_utility (setup/scriptlib).
void register_version_and_shell_utilities(QVLRT_ENV env, lua_State* L) {
  qv::scriptlib::RegisterVersionAndShellUtilities(env, L);
}

// qv.crypto.aes and its factory, qv.crypto.base64, qv.crypto.md5 and its factory
// (setup/scriptlib).
void register_codecs(QVLRT_ENV env, lua_State* L) { qv::scriptlib::RegisterCodecs(env, L); }

// qv.win32.net.url_utility (setup/scriptlib).
void register_url_utility(QVLRT_ENV env, lua_State* L) { qv::scriptlib::RegisterUrlUtility(env, L); }

// Tovrin.QVBexmere.Setup.obj (setup/host).
void register_setup_object(QVLRT_ENV env, lua_State*) { RegisterSetupObject(env); }

// Tovrin.PathnetSetup.ShubClient.Factory and Tovrin.PathnetSetup.ShubClient (setup/net).
void register_relay_client(QVLRT_ENV env, lua_State*) { qv::relay::RegisterRelayClient(env); }

// Tovrin.QVStat.Obj (setup/net).
void register_statistics(QVLRT_ENV env, lua_State*) { qv::stat::RegisterStatistics(env); }

// The asynchronous operation controller and its hidden window (setup/scriptlib/async).
void create_async_controller(QVLRT_ENV, lua_State*) { Tovrin::ORN::CreateAsyncController(); }

// Tovrin.ORN.Xml.* (setup/scriptlib).
void register_xml_classes(QVLRT_ENV env, lua_State*) { Tovrin::ORN::RegisterXmlClasses(env); }

// Tovrin.ORN.Asyn.Xml (setup/scriptlib).
void register_async_xml(QVLRT_ENV env, lua_State*) { Tovrin::ORN::RegisterAsynXml(env); }

// Tovrin.ORN.Asyn.Image (setup/scriptlib).
void register_async_image(QVLRT_ENV env, lua_State*) { Tovrin::ORN::RegisterAsynImage(env); }

// Tovrin.ORN.Asyn.File and Tovrin.ORN.ASYN.FileHandle.Class (setup/scriptlib/async).
void register_async_file(QVLRT_ENV env, lua_State*) { Tovrin::ORN::RegisterAsynFile(env); }

// The global table `orn` in the runtime's Lua state (setup/scriptlib/async).
void register_orn_constants(QVLRT_ENV, lua_State* L) { Tovrin::ORN::RegisterOrnConstants(L); }

}  // namespace setup_host
