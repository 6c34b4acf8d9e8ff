// One function per row of the registration table. A row joins by calling the registration
// function of the folder that implements it (and setting `joined` in registration.cpp); until
// then its function does nothing. Keep every row's body a call, nothing more.
#include "setup/host/registration.h"

#include "setup/scriptlib/xml_registration.h"

namespace setup_host {

// qv.config.*, qv.filesystem.*, qv.pathsystem.*, qv.product.tovrin.*, qv.win32.*, qv.crypto.*
// (setup/scriptlib, setup/net, common/peerid).
void register_library_classes(QVLRT_ENV, lua_State*) {}

// Tovrin.QVBexmere.Setup.obj (setup/host).
void register_setup_object(QVLRT_ENV, lua_State*) {}

// Tovrin.PathnetSetup.ShubClient.Factory and Tovrin.PathnetSetup.ShubClient (setup/net).
void register_relay_client(QVLRT_ENV, lua_State*) {}

// Tovrin.QVStat.Obj (setup/net).
void register_statistics(QVLRT_ENV, lua_State*) {}

// The asynchronous operation controller and its hidden window (setup/scriptlib).
void create_async_controller(QVLRT_ENV, lua_State*) {}

// Tovrin.ORN.Xml.* (setup/scriptlib).
void register_xml_classes(QVLRT_ENV env, lua_State*) { Tovrin::ORN::RegisterXmlClasses(env); }

// Tovrin.ORN.Asyn.Xml (setup/scriptlib).
void register_async_xml(QVLRT_ENV, lua_State*) {}

// Tovrin.ORN.Asyn.Image (setup/scriptlib).
void register_async_image(QVLRT_ENV, lua_State*) {}

// Tovrin.ORN.Asyn.File and Tovrin.ORN.ASYN.FileHandle.Class (setup/scriptlib).
void register_async_file(QVLRT_ENV, lua_State*) {}

// The global table `orn` in the runtime's Lua state (setup/scriptlib).
void register_orn_constants(QVLRT_ENV, lua_State*) {}

}  // namespace setup_host
