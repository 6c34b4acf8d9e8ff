// QVAccount.dll, the substitute account component: the class factory of CLSID_QVAccount and the
// login object, which is at once the login, identity, profile and VIP interface and the
// container of the two event connection points. Behind it the account-service double
// (service.h); every slot call goes to the journal (journal.h) first.
//
// Like an apartment-threaded component, the login object belongs to the thread that created it:
// answers are queued, posted to the object's own hidden window and raised as events from that
// thread's message loop, as a server's answer would arrive. Release it on that thread.
#include <algorithm>
#include <atomic>
#include <cstdio>
#include <deque>
#include <memory>
#include <mutex>
#include <new>
#include <set>
#include <utility>

#include "QVAccount.h"
#include "platform/debug_trace.h"
#include "platform/message_loop.h"
#include "platform/text.h"
#include "platform/thread.h"
#include "sdk/qvaccount/journal.h"
#include "sdk/qvaccount/service.h"

namespace qvaccount {
namespace {

// Returned by raise_test_event when it is called on a thread other than the one that created the
// login object.
inline constexpr HRESULT RPC_E_WRONG_THREAD = hresult(0x8001010Eu);
// Returned by make_login_object when load_fixture fails, so no object is made.
inline constexpr HRESULT ERROR_INVALID_DATA_HRESULT = hresult(0x8007000Du);  // a bad fixture
// Private messages of the hidden window: the deliver message carries an answer's serial in wparam,
// and the close message lets another thread have the window destroyed on its own thread.
inline constexpr std::uint32_t deliver_message = platform::wm::user + 1;
inline constexpr std::uint32_t close_message = platform::wm::user + 2;

// live is raised in login_object::start and lowered in the destructor; DllCanUnloadNow and the
// class factory read these counts.
platform::module_counts g_module;  // login objects and factories, server locks

// A null BSTR reads as empty text; the length comes from SysStringLen, so embedded zero characters
// are kept.
std::u16string_view text_of(BSTR text) {
  return text ? std::u16string_view(text, SysStringLen(text)) : std::u16string_view();
}
// Short forms for building the journal argument lists that enter takes.
journal_value s(BSTR text) { return text_of(text); }
journal_value n(std::int64_t number) { return number; }

// Runs a slot's body: a C++ exception (out of memory included) never crosses the interface.
template <class F>
HRESULT guarded(F body) noexcept {
  try {
    return body();
  } catch (const std::bad_alloc&) {
    return E_OUTOFMEMORY;
  } catch (...) {
    // Any other exception becomes E_FAIL, so a caller always gets an HRESULT.
    return E_FAIL;
  }
}

// On allocation failure *out is null and the slot returns E_OUTOFMEMORY.
HRESULT give_text(std::u16string_view text, BSTR* out) {
  *out = SysAllocStringLen(text.data(), static_cast<std::uint32_t>(text.size()));
  return *out ? S_OK : E_OUTOFMEMORY;
}

// A missing index yields one shared default-constructed argument, so int_argument gives 0 both for
// a missing argument and for one that is not a 32-bit number.
const event_argument& argument(const event& e, std::size_t i) {
  static const event_argument none;
  return i < e.arguments.size() ? e.arguments[i] : none;
}
std::int32_t int_argument(const event& e, std::size_t i) {
  const auto* v = std::get_if<std::int32_t>(&argument(e, i));
  return v ? *v : 0;
}

// The event's arguments as the component passes them: numbers, and BSTRs it owns for the call.
class event_call {
 public:
  // texts_ keeps the argument positions: entry i belongs to argument i whatever its type, so t(i)
  // and i(i) index the same list. A text that cannot be allocated throws bad_alloc, which deliver
  // or guarded catches.
  explicit event_call(const event& e) : event_(e) {
    for (std::size_t i = 0; i < e.arguments.size(); ++i) {
      const auto* text = std::get_if<std::u16string>(&e.arguments[i]);
      texts_.emplace_back(text ? std::u16string_view(*text) : std::u16string_view());
      if (text && !texts_.back().get()) throw std::bad_alloc();
    }
  }
  std::int32_t i(std::size_t index) const { return int_argument(event_, index); }
  // An index past the arguments gives a null BSTR to the sink.
  BSTR t(std::size_t index) const { return index < texts_.size() ? texts_[index].get() : nullptr; }

  // Slots 3 to 15, the same in both event interfaces.
  template <class Sink>
  void common(Sink* sink) const {
    // Slots outside 3 to 15 raise nothing here.
    switch (event_.slot) {
      case 3:
        sink->OnNetError(i(0));
        break;
      case 4:
        sink->OnLoginFinish(i(0), t(1), t(2));
        break;
      case 5:
        sink->OnGetUserVipFinish(i(0), t(1), t(2));
        break;
      case 6:
        sink->OnLogoutFinish(i(0), t(1), t(2));
        break;
      case 7:
        sink->OnGetVerifyPicure(i(0), t(1));
        break;
      case 8:
        sink->OnKickOut();
        break;
      case 9:
        sink->OnFallLine();
        break;
      case 10:
        sink->OnSessionTimeout();
        break;
      case 11:
        sink->OnChannelMessage(t(0), t(1));
        break;
      case 12:
        sink->OnChannelMessageACK(i(0));
        break;
      case 13:
        sink->OnReportFileStatFinish(i(0), t(1), i(2), i(3), i(4), i(5));
        break;
      case 14:
        sink->OnNetworkAnomaly();
        break;
      case 15:
        sink->OnChannelMessageEx(t(0), t(1), t(2));
        break;
      default:
        break;
    }
  }
  void operator()(IQVUserEvents* sink) const { common(sink); }
  // Slots 16 and 17 exist only in the second event interface; on the first they reach common's
  // default case and nothing is raised.
  void operator()(IQVUserEvents2* sink) const {
    if (event_.slot == 16) {
      sink->OnGetMobileVerifyFinish(i(0), t(1), t(2), t(3));
    } else if (event_.slot == 17) {
      sink->OnAuthUserResult(i(0), t(1));
    } else {
      common(sink);
    }
  }

 private:
  // A reference, so the event must outlive this object; raise builds it on the stack for a single
  // raise.
  const event& event_;
  std::vector<platform::bstr> texts_;
};

class login_object;

// The live login objects, so that the test entry can tell one of ours from any other pointer.
struct registry {
  // The mutex guards objects because the test entry may be called from any thread, while objects
  // are added and removed on their own threads.
  std::mutex mutex;
  // Keys are identity() pointers, not login_object addresses.
  std::set<const void*> objects;
};
registry& live_objects() {
  static registry r;
  return r;
}

// What the hidden window reaches: the object, until it goes away.
struct window_link {
  // Shared between the object and the window procedure. The destructor stores null here, so a
  // deliver message that arrives after the object is gone finds no object.
  std::atomic<login_object*> object{nullptr};
};

class login_object final : public IQVLogin,
                           public IQVUserIdentity,
                           public IQVUserProfile,
                           public IQVUserVip,
                           public IConnectionPointContainer {
 public:
  // refs_ starts at 1: the creator owns the first reference.
  explicit login_object(fixture data) : service_(std::move(data)) {}

  // Creates the hidden window on the calling thread; false when it cannot.
  bool start() {
    // The thread that calls start becomes the object's thread; the window, and with it every
    // queued answer, is served from that thread's message loop.
    thread_ = platform::current_thread_id();
    link_ = std::make_shared<window_link>();
    link_->object = this;
    // The procedure holds its own copy of the link, so the link stays valid as long as the window
    // exists, even after the object is deleted.
    std::shared_ptr<window_link> link = link_;
    window_ = platform::create_window(
        [link](platform::window_handle window, std::uint32_t msg, platform::wparam wp,
               platform::lparam) -> platform::lresult {
          if (msg == deliver_message) {
            if (login_object* object = link->object.load()) object->deliver(wp);
          } else if (msg == close_message) {
            platform::destroy_window(window);
          }
          return 0;
        },
        {u"QVAccountEvents", u""});
    // On failure counted_ stays false, so the destructor neither touches the registry nor lowers
    // the live count.
    if (!window_) return false;
    const std::lock_guard<std::mutex> lock(live_objects().mutex);
    // The object is registered and counted only once its window exists.
    live_objects().objects.insert(identity());
    ++g_module.live;
    counted_ = true;
    return true;
  }

  ~login_object() {
    if (counted_) {
      const std::lock_guard<std::mutex> lock(live_objects().mutex);
      live_objects().objects.erase(identity());
      --g_module.live;
    }
    // The link is cleared before the window goes, so a deliver message still waiting in the queue
    // cannot reach the dying object.
    if (link_) link_->object = nullptr;
    if (window_) {
      // The window belongs to the creating thread: from another one it is asked to go.
      if (platform::current_thread_id() == thread_) {
        platform::destroy_window(window_);
      } else {
        // The window procedure then destroys the window on its own thread when the close message
        // arrives.
        platform::post_message(window_, close_message, 0, 0);
      }
    }
    events1_.clear();
    events2_.clear();
  }

  // The same pointer that QueryInterface hands out for IUnknown and IQVLogin, so the registry
  // recognises exactly what a caller holds for either IID. A pointer to another interface of the
  // same object is not found.
  const void* identity() const { return static_cast<const IUnknown*>(static_cast<const IQVLogin*>(this)); }
  std::uint32_t thread() const { return thread_; }

  // IUnknown
  HRESULT QueryInterface(REFIID riid, void** object) override {
    // Each interface returned is AddRef'd once, as COM requires; an unknown IID nulls *object and
    // returns E_NOINTERFACE.
    if (!object) return E_POINTER;
    if (riid == IID_IUnknown || riid == IID_IQVLogin) {
      *object = static_cast<IQVLogin*>(this);
    } else if (riid == IID_IQVUserIdentity) {
      *object = static_cast<IQVUserIdentity*>(this);
    } else if (riid == IID_IQVUserProfile) {
      *object = static_cast<IQVUserProfile*>(this);
    } else if (riid == IID_IQVUserVip) {
      *object = static_cast<IQVUserVip*>(this);
    } else if (riid == IID_IConnectionPointContainer) {
      *object = static_cast<IConnectionPointContainer*>(this);
    } else {
      *object = nullptr;
      return E_NOINTERFACE;
    }
    AddRef();
    return S_OK;
  }
  // The count is atomic, but the object still belongs to its thread; Release deletes it at zero
  // and returns the count that is left.
  ULONG AddRef() override { return ++refs_; }
  ULONG Release() override {
    const ULONG left = --refs_;
    if (left == 0) delete this;
    return left;
  }

  // IConnectionPointContainer
  HRESULT EnumConnectionPoints(IEnumConnectionPoints** out) override {
    // Enumeration is not offered; a non-null out pointer is still set to null.
    if (out) *out = nullptr;
    return E_NOTIMPL;
  }
  HRESULT FindConnectionPoint(REFIID riid, IConnectionPoint** out) override {
    if (!out) return E_POINTER;
    *out = nullptr;
    // events1_ serves IQVUserEvents and events2_ serves IQVUserEvents2; any other IID gives
    // CONNECT_E_NOCONNECTION. The point is AddRef'd for the reference handed out.
    platform::connection_point* point = riid == IID_IQVUserEvents    ? &events1_
                                        : riid == IID_IQVUserEvents2 ? &events2_
                                                                     : nullptr;
    if (!point) return CONNECT_E_NOCONNECTION;
    point->AddRef();
    *out = point;
    return S_OK;
  }

  // IQVLogin
  HRESULT Init(std::int32_t business_id, BSTR text1, BSTR text2, BSTR text3, std::int32_t vas_id,
               BSTR directory) override {
    return guarded([&] {
      // Every argument is journaled, but only the business id and the vas id reach the service.
      if (auto hr =
              enter("login", 3, {n(business_id), s(text1), s(text2), s(text3), n(vas_id), s(directory)}))
        return *hr;
      return service_.init(business_id, vas_id);
    });
  }
  HRESULT UnInit() override {
    return guarded([&] {
      if (auto hr = enter("login", 4, {})) return *hr;
      queue_.clear();  // nothing arrives after the session ends
      service_.uninit();
      return S_OK;
    });
  }
  // user and password reach the service; text3 and both flags are only journaled. Answers the
  // service makes are queued and arrive later as events.
  HRESULT Login(BSTR user, BSTR password, BSTR text3, BOOL flag1, BOOL flag2) override {
    return answered(
        "login", 5, {s(user), s(password), s(text3), n(flag1), n(flag2)},
        [&](std::vector<answer>& a) { return service_.login(text_of(user), text_of(password), a); });
  }
  HRESULT SessionLogin(std::uint64_t user_id, BSTR session_id, std::int32_t number1,
                       std::int32_t number2) override {
    return answered(
        "login", 6, {user_id, s(session_id), n(number1), n(number2)},
        [&](std::vector<answer>& a) { return service_.session_login(user_id, text_of(session_id), a); });
  }
  HRESULT TokenLogin(BSTR text1, BSTR text2, BSTR text3, BSTR text4) override {
    return answered("login", 7, {s(text1), s(text2), s(text3), s(text4)}, [&](std::vector<answer>& a) {
      return service_.token_login(text_of(text1), text_of(text2), a);
    });
  }
  HRESULT KeyLogin(BSTR key) override {
    return answered("login", 8, {s(key)},
                    [&](std::vector<answer>& a) { return service_.key_login(text_of(key), a); });
  }
  // The number is only journaled; the key goes to the same service call as KeyLogin.
  HRESULT KeyLoginEx(std::int32_t number, BSTR key) override {
    return answered("login", 9, {n(number), s(key)},
                    [&](std::vector<answer>& a) { return service_.key_login(text_of(key), a); });
  }
  HRESULT RefreshVerifyCodePicture() override {
    return answered("login", 10, {},
                    [&](std::vector<answer>& a) { return service_.refresh_verify_picture(a); });
  }
  HRESULT Logout() override {
    return answered("login", 11, {}, [&](std::vector<answer>& a) { return service_.logout(a); });
  }
  HRESULT CancelLogin() override {
    return guarded([&] {
      if (auto hr = enter("login", 12, {})) return *hr;
      // Only queued answers marked login_answer are removed. Their messages still arrive, but
      // deliver no longer finds them. For example, two queued answers with one login answer leave
      // one, 1 < 2, so S_OK; with none removed the result is S_FALSE.
      const auto before = queue_.size();
      std::erase_if(queue_, [](const auto& queued) { return queued.second.login_answer; });
      return queue_.size() < before ? S_OK : S_FALSE;
    });
  }
  HRESULT GetJumpKey(std::int32_t number, BSTR* jump_key) override {
    return guarded([&] {
      if (auto hr = enter("login", 13, {n(number)})) return *hr;
      // The journal line is written before the null check, so a call with a null out pointer still
      // appears in the journal.
      if (!jump_key) return E_POINTER;
      *jump_key = nullptr;
      std::u16string key;
      if (const HRESULT hr = service_.jump_key(number, key); FAILED(hr)) return hr;
      return give_text(key, jump_key);
    });
  }
  // Reserved slots are journaled and always answer E_NOTIMPL, whatever the fixture holds.
  HRESULT LoginReserved14() override { return reserved("login", 14); }
  HRESULT SendChannelMessage(BSTR type, BOOL flag1, std::int64_t number1, std::int64_t number2, BSTR text2,
                             BSTR data, BOOL flag2, std::int32_t* result) override {
    return guarded([&] {
      if (auto hr =
              enter("login", 15, {s(type), n(flag1), n(number1), n(number2), s(text2), s(data), n(flag2)}))
        return *hr;
      if (!result) return E_POINTER;
      std::vector<answer> answers;
      // The flags, numbers, text2 and data are only journaled. The service gets false and an empty
      // second text, writes *result and may make answers, which are queued whatever hr it returns.
      const HRESULT hr = service_.send_channel_message(text_of(type), false, {}, *result, answers);
      queue(std::move(answers));
      return hr;
    });
  }
  HRESULT SetVerifyCode(BSTR verify_code) override {
    return guarded([&] {
      if (auto hr = enter("login", 16, {s(verify_code)})) return *hr;
      // After any fixture override, the result is always S_OK.
      service_.set_verify_code(text_of(verify_code));
      return S_OK;
    });
  }
  HRESULT GetVerifyType(BSTR* verify_type) override { return text_slot(17, "verify_type", verify_type); }
  HRESULT GetDeviceID(BSTR* device_id) override { return text_slot(18, "device_id", device_id); }
  HRESULT GetDeviceSign(BSTR* device_sign) override { return text_slot(19, "device_sign", device_sign); }
  HRESULT SetVasID(BSTR vas_id) override {
    return guarded([&] {
      if (auto hr = enter("login", 20, {s(vas_id)})) return *hr;
      // The service's result for the vas id is the call's result.
      return service_.set_vas_id(text_of(vas_id));
    });
  }
  HRESULT UpdateUserInfo() override {
    return answered("login", 21, {}, [&](std::vector<answer>& a) { return service_.update_user_info(a); });
  }
  HRESULT JumpKeyLogin(BSTR jump_key) override {
    return answered("login", 22, {s(jump_key)},
                    [&](std::vector<answer>& a) { return service_.jump_key_login(text_of(jump_key), a); });
  }
  HRESULT SendChannelMessageEx(BSTR text1, BSTR text2, BOOL flag, std::int64_t number1, std::int64_t number2,
                               BSTR text3, std::int32_t* result) override {
    return guarded([&] {
      if (auto hr = enter("login", 23, {s(text1), s(text2), n(flag), n(number1), n(number2), s(text3)}))
        return *hr;
      if (!result) return E_POINTER;
      std::vector<answer> answers;
      // The extended form passes true and its second text, where SendChannelMessage passes false
      // and empty text.
      const HRESULT hr =
          service_.send_channel_message(text_of(text1), true, text_of(text2), *result, answers);
      queue(std::move(answers));
      return hr;
    });
  }
  HRESULT SendSms(BSTR mobile, BSTR text2, BSTR text3, std::int32_t number) override {
    return answered("login", 24, {s(mobile), s(text2), s(text3), n(number)},
                    [&](std::vector<answer>& a) { return service_.send_sms(text_of(mobile), a); });
  }
  HRESULT SmsLogin(BSTR mobile, BSTR sms_code, std::int32_t number1, BSTR text3, std::int32_t number2,
                   std::int32_t number3, BSTR text4) override {
    return answered(
        "login", 25, {s(mobile), s(sms_code), n(number1), s(text3), n(number2), n(number3), s(text4)},
        [&](std::vector<answer>& a) { return service_.sms_login(text_of(mobile), text_of(sms_code), a); });
  }
  HRESULT GetCommonParamData(BSTR* data) override { return text_slot(26, "common_param_data", data); }
  HRESULT GetAuthUserState(std::int32_t* state) override {
    return guarded([&] {
      if (auto hr = enter("login", 27, {})) return *hr;
      if (!state) return E_POINTER;
      *state = service_.auth_user_state();
      return S_OK;
    });
  }
  HRESULT SetAuthUserState(std::int32_t state) override {
    return answered("login", 28, {n(state)},
                    [&](std::vector<answer>& a) { return service_.set_auth_user_state(state, a); });
  }

  // IQVUserIdentity
  HRESULT GetSessionID(BSTR* out) override { return member("identity", 3, "", 0, "session_id", out); }
  // Identity members live in the fixture's top section (an empty section name, vas 0) and are
  // journaled with no arguments.
  HRESULT GetUserID(std::uint64_t* out) override { return member("identity", 4, "", 0, "user_id", out); }
  HRESULT GetUserName(BSTR* out) override { return member("identity", 5, "", 0, "user_name", out); }
  HRESULT GetUserNewID(std::uint64_t* out) override { return member("identity", 6, "", 0, "new_id", out); }
  HRESULT GetNickName(BSTR* out) override { return member("identity", 7, "", 0, "nick_name", out); }
  HRESULT GetAccount(std::int32_t* out) override { return member("identity", 8, "", 0, "account", out); }

  // IQVUserProfile
  HRESULT GetRank(std::int32_t* out) override { return member("profile", 3, "profile", 0, "rank", out); }
  HRESULT GetOrder(std::int32_t* out) override { return member("profile", 4, "profile", 0, "order", out); }
  HRESULT GetIsSubAccount(BOOL* out) override {
    return flag("profile", 5, "profile", 0, "is_sub_account", out);
  }
  HRESULT GetCountry(BSTR* out) override { return member("profile", 6, "profile", 0, "country", out); }
  HRESULT GetProvince(BSTR* out) override { return member("profile", 7, "profile", 0, "province", out); }
  HRESULT GetCity(BSTR* out) override { return member("profile", 8, "profile", 0, "city", out); }
  HRESULT GetBirthday(BSTR* out) override { return member("profile", 9, "profile", 0, "birthday", out); }
  HRESULT GetSex(BSTR* out) override { return member("profile", 10, "profile", 0, "sex", out); }
  HRESULT GetIsSpecialNum(BOOL* out) override {
    return flag("profile", 11, "profile", 0, "is_special_num", out);
  }
  HRESULT GetRole(std::int32_t* out) override { return member("profile", 12, "profile", 0, "role", out); }
  HRESULT GetTodayScore(std::int32_t* out) override {
    return member("profile", 13, "profile", 0, "today_score", out);
  }
  HRESULT GetPersonalSign(BSTR* out) override {
    return member("profile", 14, "profile", 0, "personal_sign", out);
  }
  HRESULT GetImgURL(BSTR* out) override { return member("profile", 15, "profile", 0, "img_url", out); }
  HRESULT GetMobileNumber(BSTR* out) override {
    return member("profile", 16, "profile", 0, "mobile_number", out);
  }

  // IQVUserVip
  HRESULT Reserved3() override { return reserved("vip", 3); }
  HRESULT Reserved4() override { return reserved("vip", 4); }
  HRESULT Reserved5() override { return reserved("vip", 5); }
  HRESULT Reserved6() override { return reserved("vip", 6); }
  HRESULT Reserved7() override { return reserved("vip", 7); }
  HRESULT Reserved8() override { return reserved("vip", 8); }
  HRESULT Reserved9() override { return reserved("vip", 9); }
  HRESULT Reserved10() override { return reserved("vip", 10); }
  HRESULT Reserved11() override { return reserved("vip", 11); }
  HRESULT Reserved12() override { return reserved("vip", 12); }
  HRESULT Reserved13() override { return reserved("vip", 13); }
  HRESULT Reserved14() override { return reserved("vip", 14); }
  HRESULT Reserved15() override { return reserved("vip", 15); }
  HRESULT Reserved16() override { return reserved("vip", 16); }
  HRESULT Reserved17() override { return reserved("vip", 17); }
  // VIP getters take the vas argument, journal it and look the member up under that vas in the vip
  // section.
  HRESULT GetIsVip(std::int32_t vas, std::int32_t* out) override {
    return member("vip", 18, "vip", vas, "is_vip", out);
  }
  HRESULT Reserved19() override { return reserved("vip", 19); }
  HRESULT GetLevel(std::int32_t vas, std::int32_t* out) override {
    return member("vip", 20, "vip", vas, "level", out);
  }
  HRESULT Reserved21() override { return reserved("vip", 21); }
  HRESULT GetExpireDate(std::int32_t vas, BSTR* out) override {
    return member("vip", 22, "vip", vas, "expire_date", out);
  }
  HRESULT Reserved23() override { return reserved("vip", 23); }
  HRESULT GetVipType(std::int32_t vas, std::int32_t* out) override {
    return member("vip", 24, "vip", vas, "vip_type", out);
  }
  HRESULT Reserved25() override { return reserved("vip", 25); }
  HRESULT GetPayID(std::int32_t vas, std::int32_t* out) override {
    return member("vip", 26, "vip", vas, "pay_id", out);
  }
  HRESULT Reserved27() override { return reserved("vip", 27); }
  HRESULT GetPayName(std::int32_t vas, BSTR* out) override {
    return member("vip", 28, "vip", vas, "pay_name", out);
  }
  HRESULT Reserved29() override { return reserved("vip", 29); }
  HRESULT GetGrow(std::int32_t vas, std::int32_t* out) override {
    return member("vip", 30, "vip", vas, "grow", out);
  }
  HRESULT Reserved31() override { return reserved("vip", 31); }
  HRESULT GetDayGrow(std::int32_t vas, std::int32_t* out) override {
    return member("vip", 32, "vip", vas, "day_grow", out);
  }
  HRESULT Reserved33() override { return reserved("vip", 33); }
  HRESULT GetIsAutoDeduct(std::int32_t vas, BOOL* out) override {
    return flag("vip", 34, "vip", vas, "is_auto_deduct", out);
  }
  HRESULT Reserved35() override { return reserved("vip", 35); }
  HRESULT GetIsRemind(std::int32_t vas, BOOL* out) override {
    return flag("vip", 36, "vip", vas, "is_remind", out);
  }
  HRESULT Reserved37() override { return reserved("vip", 37); }
  HRESULT GetIsYear(std::int32_t vas, BOOL* out) override {
    return flag("vip", 38, "vip", vas, "is_year", out);
  }
  HRESULT Reserved39() override { return reserved("vip", 39); }
  HRESULT GetRegisterTime(std::int32_t vas, BSTR* out) override {
    return member("vip", 40, "vip", vas, "register_time", out);
  }

  // Raises `e` now on every sink of its connection point (the test entry).
  HRESULT raise_now(const event& e) {
    // Raises at once on this thread, without the queue or service_.deliver; a bad_alloc while the
    // event is built becomes E_OUTOFMEMORY.
    return guarded([&] {
      raise(e);
      return S_OK;
    });
  }

 private:
  // Journals the call; the fixture's HRESULT for the slot, when it has one, ends the call.
  std::optional<HRESULT> enter(std::string_view interface_name, int slot,
                               std::initializer_list<journal_value> args) {
    // The journal line is written before the override is looked up, so calls ended by a fixture
    // HRESULT are journaled too.
    append_journal_line(journal_line(interface_name, slot, args));
    return service_.hresult_override(interface_name, slot);
  }

  template <class F>
  HRESULT answered(std::string_view interface_name, int slot, std::initializer_list<journal_value> args,
                   F work) {
    // Shared by every slot whose result arrives later: the service fills the answers vector, and
    // the HRESULT it returns is the call's immediate result.
    return guarded([&] {
      if (auto hr = enter(interface_name, slot, args)) return *hr;
      std::vector<answer> answers;
      const HRESULT hr = work(answers);
      queue(std::move(answers));
      return hr;
    });
  }

  HRESULT reserved(std::string_view interface_name, int slot) {
    return guarded([&] {
      enter(interface_name, slot, {});
      return E_NOTIMPL;
    });
  }

  // Text getters of the login interface; on failure the out BSTR stays null.
  HRESULT text_slot(int slot, const char* name, BSTR* out) {
    return guarded([&] {
      if (auto hr = enter("login", slot, {})) return *hr;
      if (!out) return E_POINTER;
      *out = nullptr;
      std::u16string text;
      if (const HRESULT hr = service_.text(name, text); FAILED(hr)) return hr;
      return give_text(text, out);
    });
  }

  template <class T>
  HRESULT member(std::string_view interface_name, int slot, std::string_view section, std::int32_t vas,
                 const char* name, T* out) {
    // *out is reset before the lookup, so a failed lookup leaves 0 or a null BSTR. BSTR members
    // are converted from the fixture's UTF-8 text, 64-bit ids use asUInt64, and every other type
    // is read with asInt.
    return guarded([&] {
      if (auto hr =
              section == "vip" ? enter(interface_name, slot, {n(vas)}) : enter(interface_name, slot, {}))
        return *hr;
      if (!out) return E_POINTER;
      *out = T{};
      const Json::Value* value = nullptr;
      if (const HRESULT hr = service_.user_member(section, vas, name, value); FAILED(hr)) return hr;
      // The fixture's types were checked when it was read; these accessors cannot throw.
      if constexpr (std::is_same_v<T, BSTR>) {
        return give_text(platform::utf8_to_utf16(value->asString()), out);
      } else if constexpr (std::is_same_v<T, std::uint64_t>) {
        *out = value->asUInt64();
      } else {
        *out = value->asInt();
      }
      return S_OK;
    });
  }

  HRESULT flag(std::string_view interface_name, int slot, std::string_view section, std::int32_t vas,
               const char* name, BOOL* out) {
    // A true member gives 1 and a false one 0, never another value.
    return guarded([&] {
      if (auto hr =
              section == "vip" ? enter(interface_name, slot, {n(vas)}) : enter(interface_name, slot, {}))
        return *hr;
      if (!out) return E_POINTER;
      *out = 0;
      const Json::Value* value = nullptr;
      if (const HRESULT hr = service_.user_member(section, vas, name, value); FAILED(hr)) return hr;
      *out = value->asBool() ? 1 : 0;
      return S_OK;
    });
  }

  // Answers arrive later, each as one posted message, in the order they were made.
  void queue(std::vector<answer> answers) {
    for (answer& a : answers) {
      // Serials start at 1 and only grow. An entry is found by its serial, not by its position, so
      // answers removed by CancelLogin or UnInit leave the later messages matched to the right
      // entries.
      const std::uint64_t serial = next_serial_++;
      queue_.emplace_back(serial, std::move(a));
      platform::post_message(window_, deliver_message, static_cast<platform::wparam>(serial), 0);
    }
  }

  void deliver(platform::wparam serial) {
    // Each posted serial is looked for once; a serial with no entry means its answer was removed,
    // and the message is dropped.
    const auto found =
        std::find_if(queue_.begin(), queue_.end(), [&](const auto& q) { return q.first == serial; });
    if (found == queue_.end()) return;  // cancelled, or the session ended
    // The answer is moved out and erased before any sink runs, because a sink may call UnInit or
    // CancelLogin, which change queue_ and would invalidate found.
    const answer delivered = std::move(found->second);
    queue_.erase(found);
    // The service takes the answer before the sinks are told of it.
    service_.deliver(delivered);
    // deliver runs from the window procedure with no HRESULT to return, so an allocation failure
    // while the event's texts are built is only reported on standard error.
    try {
      raise(delivered.what);
    } catch (const std::bad_alloc&) {
      std::fputs("QVAccount: out of memory while raising an event\n", stderr);
    }
  }

  void raise(const event& e) {
    const event_call call(e);
    AddRef();  // a sink may release the last outside reference during the event
    // Interface 1 raises on IQVUserEvents sinks; any other value raises on IQVUserEvents2 sinks.
    if (e.events_interface == 1) {
      events1_.for_each_sink<IQVUserEvents>([&](IQVUserEvents* sink) { call(sink); });
    } else {
      events2_.for_each_sink<IQVUserEvents2>([&](IQVUserEvents2* sink) { call(sink); });
    }
    Release();
  }

  std::atomic<ULONG> refs_{1};
  // The account-service double, built from the fixture; every slot's data and answers come from
  // it.
  account_service service_;
  // Both connection points are given the object itself as their container.
  platform::connection_point events1_{*this, IID_IQVUserEvents};
  platform::connection_point events2_{*this, IID_IQVUserEvents2};
  std::shared_ptr<window_link> link_;
  platform::window_handle window_ = 0;
  std::uint32_t thread_ = 0;
  // Answers waiting for delivery, each with its serial, in the order they were queued.
  std::deque<std::pair<std::uint64_t, answer>> queue_;
  std::uint64_t next_serial_ = 1;
  // True only once start has registered the object and raised the live count.
  bool counted_ = false;
};

// Makes the login object for the class factory.
HRESULT make_login_object(REFIID riid, void** object) {
  // The new object holds one reference; QueryInterface adds the caller's and the creation
  // reference is then released. If QueryInterface fails, that Release drops the count to 0 and
  // deletes the object; if start fails, Release deletes it at once.
  return guarded([&] {
    std::string error;
    std::optional<fixture> data = load_fixture(error);
    if (!data) {
      // A bad fixture is a test's mistake: say where, and make no object.
      const std::string line = "QVAccount: " + error + "\n";
      std::fputs(line.c_str(), stderr);
      platform::output_debug_string(line);
      return ERROR_INVALID_DATA_HRESULT;
    }
    auto* made = new login_object(std::move(*data));
    if (!made->start()) {
      made->Release();
      return E_FAIL;
    }
    const HRESULT hr = made->QueryInterface(riid, object);
    made->Release();
    return hr;
  });
}

}  // namespace

HRESULT raise_test_event(IUnknown* login, std::int32_t events, std::int32_t slot,
                         const char* arguments_json) {
  return guarded([&] {
    // Both pointers are required; a null one gives E_INVALIDARG before any lookup.
    if (!login || !arguments_json) return E_INVALIDARG;
    login_object* object = nullptr;
    {
      const std::lock_guard<std::mutex> lock(live_objects().mutex);
      // The lock is held while the pointer is checked and converted, so an object being destroyed
      // on another thread cannot leave the registry between the check and the cast; the pointer
      // must be the one identity() gives.
      if (!live_objects().objects.count(login)) return E_INVALIDARG;
      object = static_cast<login_object*>(static_cast<IQVLogin*>(login));
    }
    // Events are raised only on the object's own thread, as its window-delivered answers are.
    if (object->thread() != platform::current_thread_id()) return RPC_E_WRONG_THREAD;
    std::string error;
    // The JSON arguments are turned into an event for the given interface and slot; a parse
    // failure is reported on standard error and nothing is raised.
    const std::optional<event> e = event_from_json(events, slot, arguments_json, error);
    if (!e) {
      std::fprintf(stderr, "QVAccount: test event not raised: %s\n", error.c_str());
      return E_INVALIDARG;
    }
    return object->raise_now(*e);
  });
}

}  // namespace qvaccount

QV_COM_EXPORT HRESULT DllGetClassObject(REFCLSID clsid, REFIID riid, void** object) {
  // *object is nulled before any check, so every failure leaves it null.
  if (!object) return E_POINTER;
  *object = nullptr;
  // Only CLSID_QVAccount is served; every login object the factory makes comes from
  // make_login_object.
  if (clsid != CLSID_QVAccount) return CLASS_E_CLASSNOTAVAILABLE;
  return platform::get_class_object(qvaccount::g_module, &qvaccount::make_login_object, riid, object);
}

// S_OK only when the module counts allow unloading, otherwise S_FALSE.
QV_COM_EXPORT HRESULT DllCanUnloadNow() { return qvaccount::g_module.can_unload() ? S_OK : S_FALSE; }

QV_COM_EXPORT HRESULT QVAccountTest_RaiseEvent(IUnknown* login, std::int32_t events, std::int32_t slot,
                                               const char* arguments_json) {
  // The exported test entry; the object's thread and the registry check apply as in
  // raise_test_event.
  return qvaccount::raise_test_event(login, events, slot, arguments_json);
}
