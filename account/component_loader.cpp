// Loading and unloading the account component (QVAccount.dll) for the one CLuaQVUserEvent.
#include <new>
#include <string>

#include "account/account_hooks.h"
#include "account/lua_qvuser.h"
#include "account/module_log.h"
#include "platform/file_ops.h"
#include "platform/module.h"
#include "platform/path.h"
#include "platform/process.h"
#include "platform/text.h"

namespace qv::account {

namespace {

std::string narrow(std::u16string_view text) { return platform::utf16_to_utf8(text); }

// Releases what steps 3-5 gave and frees the library (a failed load leaves nothing behind).
void give_back(CLuaQVUserEvent& user) {
  user.m_point1.reset();
  user.m_point2.reset();
  user.m_cookie1 = user.m_cookie2 = 0;
  user.m_vip.reset();
  user.m_profile.reset();
  user.m_identity.reset();
  user.m_login.reset();
  if (user.m_library) {
    CoFreeLibrary(user.m_library);
    user.m_library = nullptr;
  }
}

// Step 5 for one event interface: the login object's connection point and the sink's cookie.
bool connect(CLuaQVUserEvent& user, IConnectionPointContainer* container, const IID& iid,
             platform::com_ptr<IConnectionPoint>& point, DWORD& cookie, const char* which) {
  HRESULT hr = container->FindConnectionPoint(iid, point.out());
  if (FAILED(hr)) {
    QVA_LOG("no connection point for the %s event interface: 0x%08X", which, static_cast<unsigned>(hr));
    return false;
  }
  hr = point->Advise(static_cast<IQVUserEvents*>(&user), &cookie);
  if (FAILED(hr)) {
    point.reset();
    cookie = 0;
    QVA_LOG("connecting to the %s event interface failed: 0x%08X", which, static_cast<unsigned>(hr));
    return false;
  }
  QVA_LOG("connected to the %s event interface, cookie %u", which, static_cast<unsigned>(cookie));
  return true;
}

void load(CLuaQVUserEvent& user, const std::u16string& folder) {
  // 1. The file beside the host program.
  const std::u16string path = platform::path_join_unlimited(folder, kComponentFileName);
  if (!platform::path_exists(path)) {
    QVA_LOG("account component %s is missing", narrow(path).c_str());
    return;
  }
  // 2. The library and its class-object entry.
  void* library = CoLoadLibrary(path.c_str(), 1);
  if (library == nullptr) {
    QVA_LOG("loading %s failed: %s", narrow(path).c_str(), platform::last_library_error().c_str());
    return;
  }
  user.m_library = library;
  QVA_LOG("loaded %s", narrow(path).c_str());
  auto get_class_object =
      reinterpret_cast<LPFNGETCLASSOBJECT>(platform::get_proc_address(library, "DllGetClassObject"));
  if (get_class_object == nullptr) {
    QVA_LOG("%s has no DllGetClassObject", narrow(path).c_str());
    give_back(user);
    return;
  }
  // 3. The class factory, and the login object through it.
  platform::com_ptr<IClassFactory> factory;
  HRESULT hr = get_class_object(CLSID_QVAccount, IID_IClassFactory, factory.out_void());
  if (FAILED(hr) || !factory) {
    QVA_LOG("no class factory for the account component: 0x%08X", static_cast<unsigned>(hr));
    factory.reset();
    give_back(user);
    return;
  }
  hr = factory->CreateInstance(nullptr, IID_IQVLogin, user.m_login.out_void());
  factory.reset();
  if (FAILED(hr) || !user.m_login) {
    QVA_LOG("creating the login object failed: 0x%08X", static_cast<unsigned>(hr));
    give_back(user);
    return;
  }
  QVA_LOG("created the login object");
  // 4. The identity, profile and VIP interfaces: all three, or no component.
  const HRESULT identity = user.m_login.query(IID_IQVUserIdentity, user.m_identity);
  const HRESULT profile = user.m_login.query(IID_IQVUserProfile, user.m_profile);
  const HRESULT vip = user.m_login.query(IID_IQVUserVip, user.m_vip);
  if (FAILED(identity) || FAILED(profile) || FAILED(vip) || !user.Loaded()) {
    QVA_LOG("the login object lacks an interface: identity 0x%08X, profile 0x%08X, vip 0x%08X",
            static_cast<unsigned>(identity), static_cast<unsigned>(profile), static_cast<unsigned>(vip));
    give_back(user);
    return;
  }
  QVA_LOG("got the identity, profile and vip interfaces");
  // 5. The sink, first to the first event interface, then to the second. Without a connection
  // the methods still work; only that interface's events do not arrive.
  platform::com_ptr<IConnectionPointContainer> container;
  hr = user.m_login.query(IID_IConnectionPointContainer, container);
  if (FAILED(hr)) {
    QVA_LOG("the login object has no connection points: 0x%08X", static_cast<unsigned>(hr));
  } else {
    connect(user, container.get(), IID_IQVUserEvents, user.m_point1, user.m_cookie1, "first");
    connect(user, container.get(), IID_IQVUserEvents2, user.m_point2, user.m_cookie2, "second");
  }
  // The sink's window lives on this thread, where the component raises its events.
  user.m_window = platform::create_window([](platform::window_handle, std::uint32_t, platform::wparam,
                                             platform::lparam) -> platform::lresult { return 0; },
                                          {u"Tovrin.QVUser.EventWindow", u""});
  // 6. The companions get the four interfaces.
  hooks::on_component_loaded(user.m_login.get(), user.m_identity.get(), user.m_profile.get(),
                             user.m_vip.get());
  QVA_LOG("account component ready");
}

}  // namespace

std::u16string host_program_folder() {
  return platform::path_add_trailing_separator(platform::path_folder(platform::module_file_name()));
}

void load_component(const std::u16string& folder) {
  CLuaQVUserEvent* user = nullptr;
  try {
    user = &CLuaQVUserEvent::Instance();
    if (user->m_library != nullptr) return;
    load(*user, folder);
  } catch (const std::exception& e) {
    QVA_LOG("loading the account component failed: %s", e.what());
    if (user) {
      if (user->m_point1 && user->m_cookie1) user->m_point1->Unadvise(user->m_cookie1);
      if (user->m_point2 && user->m_cookie2) user->m_point2->Unadvise(user->m_cookie2);
      give_back(*user);
    }
  }
}

void unload_component() {
  CLuaQVUserEvent& user = CLuaQVUserEvent::Instance();
  try {
    hooks::on_unload();
  } catch (...) {
  }
  if (user.m_point1 && user.m_cookie1) user.m_point1->Unadvise(user.m_cookie1);
  if (user.m_point2 && user.m_cookie2) user.m_point2->Unadvise(user.m_cookie2);
  give_back(user);
  if (user.m_window) {
    platform::destroy_window(user.m_window);
    user.m_window = 0;
  }
  try {
    user.m_events = std::make_unique<Tovrin::ORN::CLuaMultiEventContainer>();
  } catch (const std::bad_alloc&) {
  }
  user.m_loggedInBySession = false;
  user.m_sessionUserId = 0;
  user.m_vipGained = false;
  QVA_LOG("account component unloaded");
}

}  // namespace qv::account
