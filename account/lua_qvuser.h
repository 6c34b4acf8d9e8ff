// The account script object Tovrin.QVUser: the one process-wide CLuaQVUserEvent, which forwards
// the script's login and account queries to the maker's account component (QVAccount.dll) and
// turns the component's events into script events.
//
// Registration (at module load): the global object Tovrin.QVUser.Factory (class
// Tovrin.QVUser.Class) whose CreateInstance pushes the one instance, and the class Tovrin.QVUser
// with kQVUserMethods. Then the component is loaded from "QVAccount.dll" in the host program's
// folder (load_component); without it the methods that call the component answer nil, IsLogIn
// answers false and the module-side methods keep their results (Init still stores the vas ids
// and runs its hook, since the module's self-update needs no component, and answers nil).
//
// Script values: strings are UTF-8 and travel to the component as BSTRs (UTF-16); numbers are
// converted to the component's 32- or 64-bit parameters by qv::binding::to_integer (truncated
// toward zero, saturated at the type's limits, NaN as 0); flags are booleans or numbers (non-zero
// is true). A string conversion that runs out of memory ends the call with E_OUTOFMEMORY: a
// method whose result is the component's HRESULT returns it, the others answer nil. Component
// failures never raise script errors: login-type methods return the HRESULT as a signed 32-bit
// integer, getters return 0, false or "" instead of their value.
//
// Events arrive from the component on the thread of the script runtime and are raised at once to
// the handlers attached under their names (in attach order, "CLuaEvent::Call"). Nothing thrown
// inside the module ever leaves a sink method or a binding.
//
// Lifetime: the instance lives until the process ends and is never destroyed: at process exit
// the Lua state and the component library may already be gone, and its handlers and interface
// pointers are exactly what would reach into them. unload_component gives everything back
// explicitly (for a host or test that ends the module before the process).
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "QVAccount.h"
#include "QVLuaRuntime.h"
#include "platform/message_loop.h"
#include "setup/events/lua_event.h"

namespace qv::account {

inline constexpr char kQVUserClass[] = "Tovrin.QVUser";
inline constexpr char kQVUserFactoryObject[] = "Tovrin.QVUser.Factory";
inline constexpr char kQVUserFactoryClass[] = "Tovrin.QVUser.Class";
inline constexpr char16_t kComponentFileName[] = u"QVAccount.dll";

// The registered method table of Tovrin.QVUser, in its order (ends with __gc and a null row).
extern const QVLRT_METHOD kQVUserMethods[];

class CLuaQVUserEvent final : public IQVUserEvents, public IQVUserEvents2 {
 public:
  // The one instance, created on first use.
  static CLuaQVUserEvent& Instance();

  // IUnknown: the instance is not reference counted (it lives as long as the process).
  HRESULT QueryInterface(REFIID riid, void** object) override;
  ULONG AddRef() override { return 2; }
  ULONG Release() override { return 1; }

  // Both event interfaces (slots 3-15 are shared; 16 and 17 come through the second only).
  HRESULT OnNetError(std::int32_t code) override;
  HRESULT OnLoginFinish(std::int32_t result, BSTR text1, BSTR text2) override;
  HRESULT OnGetUserVipFinish(std::int32_t result, BSTR text1, BSTR text2) override;
  HRESULT OnLogoutFinish(std::int32_t result, BSTR text1, BSTR text2) override;
  HRESULT OnGetVerifyPicure(std::int32_t result, BSTR text) override;
  HRESULT OnKickOut() override;
  HRESULT OnFallLine() override;
  HRESULT OnSessionTimeout() override;
  HRESULT OnChannelMessage(BSTR type, BSTR data) override;
  HRESULT OnChannelMessageACK(std::int32_t number) override;
  HRESULT OnReportFileStatFinish(std::int32_t result, BSTR text, std::int32_t number1, std::int32_t number2,
                                 std::int32_t number3, std::int32_t number4) override;
  HRESULT OnNetworkAnomaly() override;
  HRESULT OnChannelMessageEx(BSTR text1, BSTR text2, BSTR text3) override;
  HRESULT OnGetMobileVerifyFinish(std::int32_t result, BSTR text1, BSTR text2, BSTR text3) override;
  HRESULT OnAuthUserResult(std::int32_t result, BSTR text) override;

  // All four interfaces are there (the component is loaded).
  bool Loaded() const { return m_login && m_identity && m_profile && m_vip; }

  // The script handlers (replaced by an empty container when the module is unloaded).
  std::unique_ptr<Tovrin::ORN::CLuaMultiEventContainer> m_events =
      std::make_unique<Tovrin::ORN::CLuaMultiEventContainer>();
  // Connections of the sink to the login object's two connection points (cookie 0: none).
  platform::com_ptr<IConnectionPoint> m_point1, m_point2;
  DWORD m_cookie1 = 0, m_cookie2 = 0;
  // The connection-point source (the login object) and the component's other interfaces.
  platform::com_ptr<IQVLogin> m_login;
  platform::com_ptr<IQVUserIdentity> m_identity;
  platform::com_ptr<IQVUserProfile> m_profile;
  platform::com_ptr<IQVUserVip> m_vip;
  // The component library (CoLoadLibrary), null when none is loaded.
  void* m_library = nullptr;
  // The sink's hidden window on the thread that loaded the component (the script runtime's).
  platform::window_handle m_window = 0;
  // The environment the classes were registered in (handed to the Init hook).
  QVLRT_ENV m_env = nullptr;

  bool m_loggedInBySession = false;
  std::uint64_t m_sessionUserId = 0;
  bool m_vipGained = false;
  std::int32_t m_vasId = 0;
  std::int32_t m_defaultVasId = 0;
  std::int32_t m_errorCode = 0;

 private:
  CLuaQVUserEvent() = default;
  ~CLuaQVUserEvent() = default;
  // Raises `name` with the arguments push(L) pushes; nothing escapes.
  template <typename Push>
  void RaiseEvent(const char16_t* name, Push&& push) noexcept;
  // Pushes the instance as a Tovrin.QVUser object.
  static void PushSelf(lua_State* L);
};

// Registers Tovrin.QVUser and its factory into `env` (load-time code; tests call it themselves).
void register_classes(QVLRT_ENV env);

// Loads the component from QVAccount.dll in `folder` (the six steps: library, DllGetClassObject,
// factory and login object, the three other interfaces, both connections, the hook). Logs each
// step and each failure. Nothing happens when a component is already loaded.
void load_component(const std::u16string& folder);

// Gives back everything the module holds, on the thread that loaded it: the hooks' share, both
// connections, the interfaces, the library, the sink's window, and the script handlers (which
// belong to a Lua state that may go next); the session flags are cleared.
void unload_component();

// The folder of the host program's executable, with a trailing separator.
std::u16string host_program_folder();

// The allocation of BSTRs the module passes to the component (SysAllocStringLen by default).
// Tests replace it to make a conversion run out of memory; null restores the default.
using bstr_allocator = BSTR (*)(const char16_t* text, std::uint32_t length);
void set_bstr_allocator(bstr_allocator allocator);

}  // namespace qv::account
