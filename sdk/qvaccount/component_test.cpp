// QVAccount.dll driven through its interfaces, as the account module drives it: loaded with
// CoLoadLibrary, created through its class factory, its events received by sinks advised to its
// two connection points from the test thread's message loop, its journal read back.
#include <gtest/gtest.h>

#include <cstdio>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "QVAccount.h"
#include "platform/module.h"
#include "platform/path.h"
#include "platform/registry.h"
#include "platform/settings.h"
#include "platform/text.h"
#include "sdk/qvaccount/journal.h"
#include "tests/support/pump.h"
#include "tests/support/test_prefix.h"

namespace {

using platform::com_ptr;
using qvaccount::journal_value;

// A null BSTR gives an empty view, so a sink that receives no string journals it like an empty
// one. The length comes from SysStringLen, so embedded zeros stay in the text.
std::u16string_view view(BSTR text) {
  return text ? std::u16string_view(text, SysStringLen(text)) : std::u16string_view();
}
// t and n wrap a string or a number as one journal value, so each event override below can list
// its arguments in order in one braced list.
journal_value t(BSTR text) { return view(text); }
journal_value n(std::int64_t number) { return number; }

// A sink that writes every event it receives as one line, "<name> <slot> <arguments>" (in the
// journal's notation), into a log shared by the test's sinks.
template <class Events>
class recorder : public Events {
 public:
  // The log is held by reference and shared by every sink built on it. The IID is the one event
  // interface this sink will answer in QueryInterface, besides IUnknown.
  recorder(std::vector<std::string>& log, std::string name, const IID& iid)
      : log_(log), name_(std::move(name)), iid_(iid) {}

  // The connection point asks the sink for its event interface during Advise. Any other IID fails
  // and nulls the out pointer, which is how a sink for the wrong interface gets refused.
  HRESULT QueryInterface(REFIID riid, void** object) override {
    if (riid != IID_IUnknown && riid != iid_) {
      *object = nullptr;
      return E_NOINTERFACE;
    }
    *object = static_cast<Events*>(this);
    AddRef();
    return S_OK;
  }
  // The count only tracks references and never frees, so TearDown can check that the component
  // released every reference it took.
  ULONG AddRef() override { return ++refs; }
  ULONG Release() override { return --refs; }  // lives on the test's stack

  // Each slot number is the method's position in the event interface, starting at 3. It is the
  // number raise_ takes, and it appears in the logged line after the sink's name.
  HRESULT OnNetError(std::int32_t code) override { return note(3, {n(code)}); }
  HRESULT OnLoginFinish(std::int32_t r, BSTR a, BSTR b) override { return note(4, {n(r), t(a), t(b)}); }
  HRESULT OnGetUserVipFinish(std::int32_t r, BSTR a, BSTR b) override { return note(5, {n(r), t(a), t(b)}); }
  HRESULT OnLogoutFinish(std::int32_t r, BSTR a, BSTR b) override { return note(6, {n(r), t(a), t(b)}); }
  HRESULT OnGetVerifyPicure(std::int32_t r, BSTR a) override { return note(7, {n(r), t(a)}); }
  HRESULT OnKickOut() override { return note(8, {}); }
  HRESULT OnFallLine() override { return note(9, {}); }
  HRESULT OnSessionTimeout() override { return note(10, {}); }
  HRESULT OnChannelMessage(BSTR type, BSTR data) override { return note(11, {t(type), t(data)}); }
  HRESULT OnChannelMessageACK(std::int32_t number) override { return note(12, {n(number)}); }
  HRESULT OnReportFileStatFinish(std::int32_t r, BSTR a, std::int32_t n1, std::int32_t n2, std::int32_t n3,
                                 std::int32_t n4) override {
    return note(13, {n(r), t(a), n(n1), n(n2), n(n3), n(n4)});
  }
  HRESULT OnNetworkAnomaly() override { return note(14, {}); }
  HRESULT OnChannelMessageEx(BSTR a, BSTR b, BSTR c) override { return note(15, {t(a), t(b), t(c)}); }

  ULONG refs = 0;
  std::function<void()> during_event;  // runs inside each event, after it is noted

 protected:
  // Each event is logged before during_event runs, so an action taken inside an event is never
  // missing that event from the log. Every event returns S_OK.
  HRESULT note(int slot, std::initializer_list<journal_value> args) {
    log_.push_back(qvaccount::journal_line(name_, slot, args));
    if (during_event) during_event();
    return S_OK;
  }

 private:
  std::vector<std::string>& log_;
  std::string name_;
  IID iid_;
};

// Each sink is sealed to one event interface by the IID passed to recorder, so it can be advised
// only to the connection point for that interface.
class first_sink final : public recorder<IQVUserEvents> {
 public:
  first_sink(std::vector<std::string>& log, std::string name)
      : recorder(log, std::move(name), IID_IQVUserEvents) {}
};

class second_sink final : public recorder<IQVUserEvents2> {
 public:
  second_sink(std::vector<std::string>& log, std::string name)
      : recorder(log, std::move(name), IID_IQVUserEvents2) {}
  // Slots 16 and 17 exist only on the second event interface. Raising them through interface 1 is
  // refused in TestEntryRaisesAnyEvent.
  HRESULT OnGetMobileVerifyFinish(std::int32_t r, BSTR a, BSTR b, BSTR c) override {
    return note(16, {n(r), t(a), t(b), t(c)});
  }
  HRESULT OnAuthUserResult(std::int32_t r, BSTR a) override { return note(17, {n(r), t(a)}); }
};

// The fixture file supplies the accounts, results and error texts that the component answers with.
// It is selected through the prefix setting in SetUp.
std::string fixture_file() { return qv_test::source_dir() + "/sdk/qvaccount/fixtures/accounts.json"; }
std::u16string library_path() { return platform::utf8_to_utf16(qv_test::out_dir() + "/QVAccount.dll"); }

// A BSTR argument for the duration of one call.
struct arg {
  // An arg built inside a call's argument list is a temporary that lives until the end of the full
  // expression. Its BSTR therefore stays valid for exactly the one call it is passed to.
  explicit arg(std::u16string_view text) : value(text) {}
  operator BSTR() const { return value.get(); }
  platform::bstr value;
};

class QVAccountComponent : public testing::Test {
 protected:
  void SetUp() override {
    // The setting is written before any object exists, and the component reads the fixture when an
    // instance is created. BadFixtureMakesNoObject depends on that order.
    ASSERT_TRUE(platform::set_prefix_setting("qvaccount_fixture", fixture_file()));
    // The second argument asks for the library to be freed automatically. The three exports below
    // are looked up by name, and any missing one stops the test here.
    library_ = CoLoadLibrary(library_path().c_str(), 1);
    ASSERT_TRUE(library_) << platform::last_library_error();
    get_class_object_ =
        reinterpret_cast<LPFNGETCLASSOBJECT>(platform::get_proc_address(library_, "DllGetClassObject"));
    can_unload_ = reinterpret_cast<LPFNCANUNLOADNOW>(platform::get_proc_address(library_, "DllCanUnloadNow"));
    raise_ = reinterpret_cast<QVAccountTestRaiseEvent>(
        platform::get_proc_address(library_, "QVAccountTest_RaiseEvent"));
    ASSERT_TRUE(get_class_object_ && can_unload_ && raise_);
  }

  void TearDown() override {
    // disconnect runs before the login object is released, so that Unadvise is still called on
    // live connection points. After both steps no COM object should be left.
    disconnect();
    login_.reset();
    // Every object gone: the library may be unloaded, and the sinks hold no reference.
    EXPECT_EQ(can_unload_(), S_OK);
    EXPECT_EQ(first_.refs, 0u);
    EXPECT_EQ(second_.refs, 0u);
  }

  // The factory is released when it leaves this scope. On success the only new reference is the
  // one in out, which is why can_unload_ reaches S_OK once the caller resets it.
  HRESULT create(com_ptr<IQVLogin>& out) {
    com_ptr<IClassFactory> factory;
    const HRESULT hr = get_class_object_(CLSID_QVAccount, IID_IClassFactory, factory.out_void());
    if (FAILED(hr)) return hr;
    return factory->CreateInstance(nullptr, IID_IQVLogin, out.out_void());
  }

  // Creates the login object, asks it for the other three interfaces, connects the first sink
  // to the first connection point and the second to the second, and calls Init (vas id 7).
  void start() {
    // A failed ASSERT in this void helper returns only from start, not from the test. The loop in
    // the login-type test stops at its own ASSERT.
    ASSERT_EQ(create(login_), S_OK);
    ASSERT_EQ(login_.query(IID_IQVUserIdentity, identity_), S_OK);
    ASSERT_EQ(login_.query(IID_IQVUserProfile, profile_), S_OK);
    ASSERT_EQ(login_.query(IID_IQVUserVip, vip_), S_OK);
    com_ptr<IConnectionPointContainer> container;
    ASSERT_EQ(login_.query(IID_IConnectionPointContainer, container), S_OK);
    ASSERT_EQ(container->FindConnectionPoint(IID_IQVUserEvents, point1_.out()), S_OK);
    ASSERT_EQ(container->FindConnectionPoint(IID_IQVUserEvents2, point2_.out()), S_OK);
    // Each sink is passed as the interface its connection point serves. Advise writes the cookie,
    // and disconnect later uses that cookie to Unadvise.
    ASSERT_EQ(point1_->Advise(static_cast<IQVUserEvents*>(&first_), &cookie1_), S_OK);
    ASSERT_EQ(point2_->Advise(static_cast<IQVUserEvents2*>(&second_), &cookie2_), S_OK);
    // The journal's first line comes from this Init call, as JournalHoldsEveryCallInOrder expects.
    ASSERT_EQ(login_->Init(5, arg(u"a"), arg(u"b"), arg(u"c"), 7, arg(u"C:\\update")), S_OK);
  }

  // A cookie is Unadvised only when it is nonzero, and then it is zeroed. Calling disconnect
  // again, as TearDown does after a test that already disconnected, does nothing. A test that
  // unadvises a sink itself must zero the cookie.
  void disconnect() {
    if (point1_ && cookie1_) {
      EXPECT_EQ(point1_->Unadvise(cookie1_), S_OK);
    }
    if (point2_ && cookie2_) {
      EXPECT_EQ(point2_->Unadvise(cookie2_), S_OK);
    }
    cookie1_ = cookie2_ = 0;
    point1_.reset();
    point2_.reset();
    identity_.reset();
    profile_.reset();
    vip_.reset();
  }

  // Runs the loop until `count` events have arrived, then a little longer to see that no more do.
  std::vector<std::string> events_after(std::size_t count) {
    // pump_until fails the expectation if the count is never reached. The extra 30 ms of pumping
    // lets surplus events show up in the result. std::exchange also empties events_ for the next
    // wait.
    EXPECT_TRUE(qv_test::pump_until([&] { return events_.size() >= count; })) << "only " << events_.size();
    qv_test::pump_for(30);
    return std::exchange(events_, {});
  }

  std::vector<std::string> journal() const {
    std::vector<std::string> lines;
    // Only text ended by a newline becomes a line, so trailing text with no newline is not
    // returned. Every expected journal line in this document is a complete line.
    const std::string text = qv_test::read_file(platform::to_native_path(qvaccount::journal_path()));
    std::size_t start = 0;
    for (std::size_t end; (end = text.find('\n', start)) != std::string::npos; start = end + 1)
      lines.push_back(text.substr(start, end - start));
    return lines;
  }
  std::string last_journal_line() const {
    const auto lines = journal();
    // An empty journal gives an empty string, which matches no expected line.
    return lines.empty() ? std::string() : lines.back();
  }

  void log_in_alice() {
    // Alice's login is answered by two events, login and then VIP data. The wait takes both and
    // checks only the first, so no VIP answer is left queued to reach a later wait.
    ASSERT_EQ(login_->Login(arg(u"alice"), arg(u"secret"), arg(u""), 1, 0), S_OK);
    ASSERT_EQ(events_after(2).front(), "1 4 0 \"\" \"\"");
  }

  // Declared first, this member is constructed before and destroyed after every other member of
  // the fixture.
  qv_test::test_prefix prefix_;
  void* library_ = nullptr;
  LPFNGETCLASSOBJECT get_class_object_ = nullptr;
  LPFNCANUNLOADNOW can_unload_ = nullptr;
  QVAccountTestRaiseEvent raise_ = nullptr;
  // events_ is declared before the sinks, so it is already constructed when first_ and second_
  // bind their log reference to it.
  std::vector<std::string> events_;
  first_sink first_{events_, "1"};
  second_sink second_{events_, "2"};
  com_ptr<IQVLogin> login_;
  com_ptr<IQVUserIdentity> identity_;
  com_ptr<IQVUserProfile> profile_;
  com_ptr<IQVUserVip> vip_;
  com_ptr<IConnectionPoint> point1_, point2_;
  DWORD cookie1_ = 0, cookie2_ = 0;
};

TEST_F(QVAccountComponent, FactoryQueryInterfaceAndConnectionPoints) {
  // Only the component's class is offered.
  com_ptr<IClassFactory> factory;
  // A CLSID that is not the component's is refused, even though this value is a real interface ID,
  // and the out pointer stays null.
  EXPECT_EQ(get_class_object_(IID_IQVLogin, IID_IClassFactory, factory.out_void()),
            CLASS_E_CLASSNOTAVAILABLE);
  EXPECT_FALSE(factory);
  ASSERT_EQ(get_class_object_(CLSID_QVAccount, IID_IClassFactory, factory.out_void()), S_OK);
  com_ptr<IUnknown> aggregated;
  // A non-null outer unknown asks for aggregation, which the factory refuses. Asking the new
  // object for IClassFactory fails with E_NOINTERFACE.
  EXPECT_EQ(factory->CreateInstance(reinterpret_cast<IUnknown*>(factory.get()), IID_IUnknown,
                                    aggregated.out_void()),
            CLASS_E_NOAGGREGATION);
  EXPECT_EQ(factory->CreateInstance(nullptr, IID_IClassFactory, aggregated.out_void()), E_NOINTERFACE);
  EXPECT_FALSE(aggregated);
  EXPECT_EQ(can_unload_(), S_FALSE);  // the factory still lives
  // A server lock keeps the library loaded after the factory goes.
  EXPECT_EQ(factory->LockServer(1), S_OK);
  factory.reset();
  EXPECT_EQ(can_unload_(), S_FALSE);
  ASSERT_EQ(get_class_object_(CLSID_QVAccount, IID_IClassFactory, factory.out_void()), S_OK);
  EXPECT_EQ(factory->LockServer(0), S_OK);
  factory.reset();
  EXPECT_EQ(can_unload_(), S_OK);

  start();
  EXPECT_EQ(can_unload_(), S_FALSE);
  // Every interface of the object has the same identity.
  com_ptr<IUnknown> a, b;
  ASSERT_EQ(identity_.query(IID_IUnknown, a), S_OK);
  ASSERT_EQ(vip_.query(IID_IUnknown, b), S_OK);
  EXPECT_EQ(a.get(), b.get());
  EXPECT_EQ(a.get(), static_cast<IUnknown*>(login_.get()));
  com_ptr<IUnknown> none;
  EXPECT_EQ(login_.query(IID_IClassFactory, none), E_NOINTERFACE);
  EXPECT_EQ(login_.query(IID_IConnectionPoint, none), E_NOINTERFACE);

  com_ptr<IConnectionPointContainer> container;
  ASSERT_EQ(profile_.query(IID_IConnectionPointContainer, container), S_OK);
  com_ptr<IConnectionPoint> point;
  // Any connection point can be looked up from any of the object's interfaces. An IID that is not
  // an event interface has no connection point.
  EXPECT_EQ(container->FindConnectionPoint(IID_IQVLogin, point.out()), CONNECT_E_NOCONNECTION);
  ASSERT_EQ(container->FindConnectionPoint(IID_IQVUserEvents2, point.out()), S_OK);
  IID iid{};
  EXPECT_EQ(point->GetConnectionInterface(&iid), S_OK);
  EXPECT_EQ(iid, IID_IQVUserEvents2);
  // A sink that lacks the interface is refused; cookies count from 1 per point.
  DWORD cookie = 0;
  // Passing first_ to the second point fails, because first_'s QueryInterface does not answer
  // IID_IQVUserEvents2. Both cookies from start() being 1 shows that each point counts its cookies
  // on its own.
  EXPECT_EQ(point->Advise(static_cast<IQVUserEvents*>(&first_), &cookie), CONNECT_E_CANNOTCONNECT);
  EXPECT_EQ(cookie1_, 1u);
  EXPECT_EQ(cookie2_, 1u);
}

TEST_F(QVAccountComponent, CreatedThroughTheRegistry) {
  // Registering the library's path as the InprocServer32 default value lets CoCreateInstance find
  // it by CLSID. A return of 0 means the value was written.
  ASSERT_EQ(
      platform::reg_set_string(platform::reg_hive::classes_root,
                               u"CLSID\\" + platform::guid_to_string(CLSID_QVAccount) + u"\\InprocServer32",
                               u"", library_path()),
      0u);
  // CoInitialize is paired with the CoUninitialize below. vip is reset before that call, so no
  // interface outlives COM on this thread.
  ASSERT_TRUE(SUCCEEDED(CoInitialize(nullptr)));
  com_ptr<IQVUserVip> vip;
  EXPECT_EQ(CoCreateInstance(CLSID_QVAccount, nullptr, CLSCTX_INPROC_SERVER, IID_IQVUserVip, vip.out_void()),
            S_OK);
  ASSERT_TRUE(vip);
  std::int32_t value = -1;
  EXPECT_EQ(vip->GetIsVip(7, &value), E_UNEXPECTED);  // nobody logged in
  vip.reset();
  CoUninitialize();
}

// Each login-type call returns at once; its answer arrives later from the message loop, through
// the first event interface (the second for SendSms and SetAuthUserState).
TEST_F(QVAccountComponent, EveryLoginTypeCallIsAnsweredByItsEvent) {
  // Each row pairs one call with the journal line it must leave at once and the events it must
  // produce later. In each expected event the first number is the sink's name, the second the
  // slot, and the rest the event's arguments.
  const struct {
    const char* name;
    std::function<HRESULT(IQVLogin&)> call;
    std::string journal;
    std::vector<std::string> events;
  } rows[] = {
      {"password",
       [](IQVLogin& l) { return l.Login(arg(u"alice"), arg(u"secret"), arg(u"x"), 1, 0); },
       "login 5 \"alice\" \"secret\" \"x\" 1 0",
       {"1 4 0 \"\" \"\"", "1 5 0 \"\" \"\""}},  // alice has VIP data for vas id 7
      {"wrong password (the fixture's result)",
       [](IQVLogin& l) { return l.Login(arg(u"alice"), arg(u"guess"), arg(u""), 0, 0); },
       "login 5 \"alice\" \"guess\" \"\" 0 0",
       {"1 4 3 \"password does not match\" \"alice?\""}},
      {"unknown user",
       [](IQVLogin& l) { return l.Login(arg(u"carol"), arg(u"x"), arg(u""), 0, 0); },
       "login 5 \"carol\" \"x\" \"\" 0 0",
       {"1 4 101 \"unknown user\" \"\""}},
      {"verify code missing",
       [](IQVLogin& l) { return l.Login(arg(u"bob"), arg(u"hunter2"), arg(u""), 0, 0); },
       "login 5 \"bob\" \"hunter2\" \"\" 0 0",
       {"1 4 103 \"verify code needed\" \"\""}},
      {"verify code given",
       [](IQVLogin& l) {
         // The verify code is set just before Login, so the journal's last line is still the
         // Login. The journal expectation checks only that line.
         EXPECT_EQ(l.SetVerifyCode(arg(u"x7k")), S_OK);
         return l.Login(arg(u"bob"), arg(u"hunter2"), arg(u""), 0, 1);
       },
       "login 5 \"bob\" \"hunter2\" \"\" 0 1",
       {"1 4 0 \"\" \"\"", "1 5 111 \"no VIP data\" \"\""}},
      {"wrong verify code",
       [](IQVLogin& l) {
         EXPECT_EQ(l.SetVerifyCode(arg(u"x7")), S_OK);
         return l.Login(arg(u"bob"), arg(u"hunter2"), arg(u""), 0, 0);
       },
       "login 5 \"bob\" \"hunter2\" \"\" 0 0",
       {"1 4 104 \"wrong verify code\" \"\""}},
      {"session (a user id beyond 2^53)",
       [](IQVLogin& l) { return l.SessionLogin(9007199254740993u, arg(u"S-alice-1"), 1, -2); },
       "login 6 9007199254740993 \"S-alice-1\" 1 -2",
       {"1 4 0 \"\" \"\"", "1 5 0 \"\" \"\""}},
      {"session of the neighbouring id",
       [](IQVLogin& l) { return l.SessionLogin(9007199254740992u, arg(u"S-alice-1"), 0, 0); },
       "login 6 9007199254740992 \"S-alice-1\" 0 0",
       {"1 4 101 \"unknown user\" \"\""}},
      {"wrong session",
       [](IQVLogin& l) { return l.SessionLogin(42, arg(u"S-alice-1"), 0, 0); },
       "login 6 42 \"S-alice-1\" 0 0",
       {"1 4 105 \"session not valid\" \"\""}},
      {"token",
       [](IQVLogin& l) { return l.TokenLogin(arg(u"alice"), arg(u"T-alice"), arg(u"c"), arg(u"d")); },
       "login 7 \"alice\" \"T-alice\" \"c\" \"d\"",
       {"1 4 0 \"\" \"\"", "1 5 0 \"\" \"\""}},
      {"wrong token",
       [](IQVLogin& l) { return l.TokenLogin(arg(u"alice"), arg(u"T-bob"), arg(u""), arg(u"")); },
       "login 7 \"alice\" \"T-bob\" \"\" \"\"",
       {"1 4 106 \"token not valid\" \"\""}},
      {"key",
       [](IQVLogin& l) { return l.KeyLogin(arg(u"K-alice")); },
       "login 8 \"K-alice\"",
       {"1 4 0 \"\" \"\"", "1 5 0 \"\" \"\""}},
      {"wrong key",
       [](IQVLogin& l) { return l.KeyLogin(arg(u"K-")); },
       "login 8 \"K-\"",
       {"1 4 107 \"key not valid\" \"\""}},
      {"jump key",
       [](IQVLogin& l) { return l.JumpKeyLogin(arg(u"J-alice")); },
       "login 22 \"J-alice\"",
       {"1 4 0 \"\" \"\"", "1 5 0 \"\" \"\""}},
      {"SMS",
       [](IQVLogin& l) {
         return l.SmsLogin(arg(u"13800000001"), arg(u"2468"), 1, arg(u"s"), 2, 3, arg(u"t"));
       },
       "login 25 \"13800000001\" \"2468\" 1 \"s\" 2 3 \"t\"",
       {"1 4 0 \"\" \"\"", "1 5 0 \"\" \"\""}},
      {"wrong SMS code",
       [](IQVLogin& l) { return l.SmsLogin(arg(u"13800000001"), arg(u"1357"), 0, arg(u""), 0, 0, arg(u"")); },
       "login 25 \"13800000001\" \"1357\" 0 \"\" 0 0 \"\"",
       {"1 4 108 \"wrong SMS code\" \"\""}},
      {"SMS sent",
       [](IQVLogin& l) { return l.SendSms(arg(u"13800000001"), arg(u"b"), arg(u"c"), 4); },
       "login 24 \"13800000001\" \"b\" \"c\" 4",
       {"2 16 0 \"13800000001\" \"\" \"\""}},
      {"SMS to an unknown number",
       [](IQVLogin& l) { return l.SendSms(arg(u"1"), arg(u""), arg(u""), 0); },
       "login 24 \"1\" \"\" \"\" 0",
       {"2 16 110 \"1\" \"unknown mobile number\" \"\""}},
      {"verify picture",
       [](IQVLogin& l) { return l.RefreshVerifyCodePicture(); },
       "login 10",
       {"1 7 1 \"http://127.0.0.1/verify.png\""}},
      {"logout without a login",
       [](IQVLogin& l) { return l.Logout(); },
       "login 11",
       {"1 6 109 \"not logged in\" \"\""}},
      {"user info without a login",
       [](IQVLogin& l) { return l.UpdateUserInfo(); },
       "login 21",
       {"1 5 109 \"not logged in\" \"\""}},
      {"authorised-user state",
       [](IQVLogin& l) { return l.SetAuthUserState(4); },
       "login 28 4",
       {"2 17 0 \"authorised\""}},
  };
  // Each row gets a new object and a new pair of advises, and both are dropped at the end of the
  // row. A row therefore never sees an earlier row's login state or queued answers.
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    start();
    ASSERT_EQ(row.call(*login_.get()), S_OK);
    // Answers are queued for the message loop, so nothing may have reached a sink while the call
    // was running.
    EXPECT_TRUE(events_.empty()) << "answered before the loop ran";
    EXPECT_EQ(last_journal_line(), row.journal);
    EXPECT_EQ(events_after(row.events.size()), row.events);
    disconnect();
    login_.reset();
  }
}

TEST_F(QVAccountComponent, JournalHoldsEveryCallInOrder) {
  // The expected list below starts at Init, so the journal holds nothing from before this test's
  // start().
  start();
  log_in_alice();
  std::int32_t number = 0;
  BOOL flag = 0;
  platform::bstr text;
  std::uint64_t id = 0;
  EXPECT_EQ(identity_->GetUserID(&id), S_OK);
  EXPECT_EQ(vip_->GetIsYear(7, &flag), S_OK);
  EXPECT_EQ(vip_->Reserved19(), E_NOTIMPL);
  EXPECT_EQ(login_->LoginReserved14(), E_NOTIMPL);
  // The type holds a quote and the data a newline. The journal escapes them as \" and \n, and 1ll
  // << 40 is written in full as 1099511627776. The out pointer's value is not journaled.
  EXPECT_EQ(login_->SendChannelMessage(arg(u"t\"1"), 1, -5, 1ll << 40, arg(u""), arg(u"d\n"), 0, &number),
            S_OK);
  // Only the input argument 3 reaches the journal line "login 13 3". Output arguments are left out
  // of every journal line.
  EXPECT_EQ(login_->GetJumpKey(3, text.out()), S_OK);
  EXPECT_EQ(profile_->GetRank(&number), S_OK);
  // Each line is the interface's name and the method's slot, then its input arguments. Calls that
  // return E_NOTIMPL, such as vip 19 and login 14, are journaled all the same.
  const std::vector<std::string> expected = {
      "login 3 5 \"a\" \"b\" \"c\" 7 \"C:\\\\update\"",
      "login 5 \"alice\" \"secret\" \"\" 1 0",
      "identity 4",
      "vip 38 7",
      "vip 19",
      "login 14",
      "login 15 \"t\\\"1\" 1 -5 1099511627776 \"\" \"d\\n\" 0",
      "login 13 3",
      "profile 3",
  };
  EXPECT_EQ(journal(), expected);
}

TEST_F(QVAccountComponent, GettersGiveTheLoggedInUsersFixtureValues) {
  start();
  // Before a login every user getter fails.
  std::uint64_t id = 1;
  EXPECT_EQ(identity_->GetUserID(&id), E_UNEXPECTED);
  EXPECT_EQ(id, 0u);
  log_in_alice();

  // The BSTR is converted to UTF-8 for comparison. The HRESULT is checked inside the helper,
  // against S_OK unless another is given.
  const auto text_of = [](const std::function<HRESULT(BSTR*)>& get, HRESULT expected_hr = S_OK) {
    platform::bstr value;
    EXPECT_EQ(get(value.out()), expected_hr);
    return platform::utf16_to_utf8(value.str());
  };
  EXPECT_EQ(text_of([&](BSTR* o) { return identity_->GetSessionID(o); }), "S-alice-1");
  EXPECT_EQ(identity_->GetUserID(&id), S_OK);
  EXPECT_EQ(id, 9007199254740993u);
  EXPECT_EQ(identity_->GetUserNewID(&id), S_OK);
  // 4294967301 is 2^32 + 5, a value above 32 bits, so the new id is carried at full width.
  EXPECT_EQ(id, 4294967301u);
  EXPECT_EQ(text_of([&](BSTR* o) { return identity_->GetUserName(o); }), "alice");
  // The bytes C3 96 are the UTF-8 encoding of Ö, the one character outside ASCII in the nickname.
  EXPECT_EQ(text_of([&](BSTR* o) { return identity_->GetNickName(o); }), "Alice \xc3\x96");
  std::int32_t number = 0;
  EXPECT_EQ(identity_->GetAccount(&number), S_OK);
  EXPECT_EQ(number, 3);

  BOOL flag = 7;
  EXPECT_EQ(profile_->GetRank(&number), S_OK);
  EXPECT_EQ(number, 12);
  EXPECT_EQ(profile_->GetOrder(&number), E_INVALIDARG);  // the fixture's HRESULT wins over its value
  EXPECT_EQ(profile_->GetIsSubAccount(&flag), S_OK);
  EXPECT_EQ(flag, 0);
  EXPECT_EQ(profile_->GetIsSpecialNum(&flag), S_OK);
  EXPECT_EQ(flag, 1);
  EXPECT_EQ(text_of([&](BSTR* o) { return profile_->GetCity(o); }), "Hangzhou");
  EXPECT_EQ(profile_->GetTodayScore(&number), S_OK);
  EXPECT_EQ(number, 55);
  EXPECT_EQ(text_of([&](BSTR* o) { return profile_->GetImgURL(o); }), "http://127.0.0.1/alice.png");
  EXPECT_EQ(text_of([&](BSTR* o) { return profile_->GetMobileNumber(o); }), "13800000001");

  // VIP rows per vas id: 7 is full, -1 has two members, 8 has none.
  EXPECT_EQ(vip_->GetLevel(7, &number), S_OK);
  EXPECT_EQ(number, 5);
  EXPECT_EQ(vip_->GetDayGrow(7, &number), S_OK);
  EXPECT_EQ(number, 15);
  EXPECT_EQ(vip_->GetIsAutoDeduct(7, &flag), S_OK);
  EXPECT_EQ(flag, 1);
  EXPECT_EQ(vip_->GetIsRemind(7, &flag), S_OK);
  EXPECT_EQ(flag, 0);
  EXPECT_EQ(text_of([&](BSTR* o) { return vip_->GetRegisterTime(7, o); }), "2020-05-06 07:08:09");
  EXPECT_EQ(vip_->GetIsVip(-1, &number), S_OK);
  EXPECT_EQ(number, 0);
  // Vas id -1 has VIP data but no pay name, so that getter fails with E_FAIL and gives an empty
  // string.
  EXPECT_EQ(text_of([&](BSTR* o) { return vip_->GetPayName(-1, o); }, E_FAIL), "");
  // number is set to 9 first, so the zero afterwards shows that the failing call cleared it.
  number = 9;
  EXPECT_EQ(vip_->GetIsVip(8, &number), E_INVALIDARG);
  EXPECT_EQ(number, 0);
  EXPECT_EQ(vip_->Reserved3(), E_NOTIMPL);

  // Component-wide values and the jump key.
  EXPECT_EQ(text_of([&](BSTR* o) { return login_->GetDeviceID(o); }), "DEV-0001");
  EXPECT_EQ(text_of([&](BSTR* o) { return login_->GetDeviceSign(o); }), "SIGN-0001");
  EXPECT_EQ(text_of([&](BSTR* o) { return login_->GetVerifyType(o); }), "picture");
  EXPECT_EQ(text_of([&](BSTR* o) { return login_->GetCommonParamData(o); }), "{\"os\":\"linux\"}");
  EXPECT_EQ(text_of([&](BSTR* o) { return login_->GetJumpKey(0, o); }), "J-alice");
  EXPECT_EQ(text_of([&](BSTR* o) { return login_->GetJumpKey(12, o); }), "J-alice-12");
  EXPECT_EQ(login_->GetAuthUserState(&number), S_OK);
  EXPECT_EQ(number, 1);
  // A null output pointer is refused with E_POINTER, for identity getters and component getters
  // alike.
  EXPECT_EQ(identity_->GetUserID(nullptr), E_POINTER);
  EXPECT_EQ(login_->GetDeviceID(nullptr), E_POINTER);
}

TEST_F(QVAccountComponent, LogoutCancelAndUnInit) {
  start();
  log_in_alice();
  ASSERT_EQ(login_->Logout(), S_OK);
  std::uint64_t id = 0;
  // Logout changes nothing until its answer is delivered. Only after the loop runs does the
  // identity getter fail.
  EXPECT_EQ(identity_->GetUserID(&id), S_OK);  // still logged in until the answer arrives
  EXPECT_EQ(events_after(1), std::vector<std::string>{"1 6 0 \"\" \"\""});
  EXPECT_EQ(identity_->GetUserID(&id), E_UNEXPECTED);

  // A cancelled login never answers and never logs the user in.
  ASSERT_EQ(login_->Login(arg(u"alice"), arg(u"secret"), arg(u""), 0, 0), S_OK);
  EXPECT_EQ(login_->CancelLogin(), S_OK);
  // The second CancelLogin shows that the first one removed the pending login.
  EXPECT_EQ(login_->CancelLogin(), S_FALSE);  // nothing left to cancel
  qv_test::pump_for(50);
  EXPECT_TRUE(events_.empty());
  EXPECT_EQ(identity_->GetUserID(&id), E_UNEXPECTED);
  // Cancelling leaves other answers alone.
  ASSERT_EQ(login_->RefreshVerifyCodePicture(), S_OK);
  // A picture request and a login are both queued, and only the login is cancelled. The wait for
  // one event then shows that the picture answer alone survives.
  ASSERT_EQ(login_->KeyLogin(arg(u"K-alice")), S_OK);
  EXPECT_EQ(login_->CancelLogin(), S_OK);
  EXPECT_EQ(events_after(1), std::vector<std::string>{"1 7 1 \"http://127.0.0.1/verify.png\""});

  // After UnInit nothing queued arrives, and UnInit is the last call.
  ASSERT_EQ(login_->KeyLogin(arg(u"K-alice")), S_OK);
  // The KeyLogin's answer is still queued when UnInit runs, so the empty log after pumping shows
  // that UnInit discards queued answers.
  ASSERT_EQ(login_->UnInit(), S_OK);
  qv_test::pump_for(50);
  EXPECT_TRUE(events_.empty());
  EXPECT_EQ(last_journal_line(), "login 4");
}

TEST_F(QVAccountComponent, FixtureHresultEndsTheCall) {
  start();
  // "login 9" is E_FAIL in the fixture: returned at once, as a negative number, and no answer.
  EXPECT_EQ(login_->KeyLoginEx(1, arg(u"K-alice")), static_cast<HRESULT>(0x80004005u));
  // The second call checks that the same result is a failure code, whose sign bit is set.
  EXPECT_LT(login_->KeyLoginEx(1, arg(u"K-alice")), 0);
  // The failed call is still journaled, and it is journaled before its result is returned.
  EXPECT_EQ(last_journal_line(), "login 9 1 \"K-alice\"");
  qv_test::pump_for(50);
  EXPECT_TRUE(events_.empty());
}

TEST_F(QVAccountComponent, DownloadFileReportIsAnsweredWithTheFixturesResponse) {
  start();
  std::int32_t sequence = 0;
  // The timestamp is passed as a 64-bit value. dlFileSize 5000000000 is above 2^32, and both reach
  // the journal unchanged.
  const std::int64_t now = 1786000000;
  ASSERT_EQ(login_->SendChannelMessage(arg(u"dlfile_report"), 0, now, 0, arg(u""),
                                       arg(u"{\"cid\":\"c\",\"dlFileSize\":5000000000}"), 1, &sequence),
            S_OK);
  // The out value is the message's sequence number. It starts at 1 and is shared by
  // SendChannelMessage and SendChannelMessageEx, which is why it reaches 2 and then 3 below.
  EXPECT_EQ(sequence, 1);
  EXPECT_EQ(last_journal_line(),
            "login 15 \"dlfile_report\" 0 1786000000 0 \"\" "
            "\"{\\\"cid\\\":\\\"c\\\",\\\"dlFileSize\\\":5000000000}\" 1");
  // Each message is first acknowledged with its sequence number in slot 12. A type with a reply in
  // the fixture then gets that reply as a channel message in slot 11.
  EXPECT_EQ(events_after(2),
            (std::vector<std::string>{
                "1 12 1",
                "1 11 \"dlfile_response\" "
                "\"{\\\"allowScore\\\":1,\\\"dfScore\\\":5,\\\"url\\\":\\\"http://127.0.0.1/file.bin\\\"}\"",
            }));
  // A type without a reply is only acknowledged; numbers go on.
  ASSERT_EQ(login_->SendChannelMessage(arg(u"other"), 0, 0, 0, arg(u""), arg(u""), 0, &sequence), S_OK);
  EXPECT_EQ(sequence, 2);
  EXPECT_EQ(events_after(1), std::vector<std::string>{"1 12 2"});
  // The extended form replies through OnChannelMessageEx with the second string passed along.
  ASSERT_EQ(login_->SendChannelMessageEx(arg(u"echo"), arg(u"s2"), 1, 5, 6, arg(u"s3"), &sequence), S_OK);
  EXPECT_EQ(sequence, 3);
  EXPECT_EQ(last_journal_line(), "login 23 \"echo\" \"s2\" 1 5 6 \"s3\"");
  // The reply text "not json {" is passed through as it is, so the reply data is not parsed as
  // JSON.
  EXPECT_EQ(events_after(2),
            (std::vector<std::string>{"1 12 3", "1 15 \"echo_reply\" \"not json {\" \"s2\""}));
  // A null sequence pointer is refused with E_POINTER.
  EXPECT_EQ(login_->SendChannelMessage(arg(u"x"), 0, 0, 0, arg(u""), arg(u""), 0, nullptr), E_POINTER);
}

// The test entry raises any event of either interface at once, with the arguments given.
TEST_F(QVAccountComponent, TestEntryRaisesAnyEvent) {
  start();
  // arguments is a JSON array that must match the slot's parameters in count and type. -2147483648
  // and 2147483647 test the limits of a 32-bit argument.
  const struct {
    int slot;
    const char* arguments;
    const char* line;  // without the interface number
  } rows[] = {
      {3, "[-7]", "3 -7"},
      {4, "[0, \"t1\", \"t2\"]", "4 0 \"t1\" \"t2\""},
      {5, "[-2147483648, \"\", \"\u00d6\"]", "5 -2147483648 \"\" \"\xc3\x96\""},
      {6, "[1, \"a\", \"b\"]", "6 1 \"a\" \"b\""},
      {7, "[1, \"pic\"]", "7 1 \"pic\""},
      {8, "[]", "8"},
      {9, "[]", "9"},
      {10, "[]", "10"},
      {11, "[\"dlfile_response\", \"[1]\"]", "11 \"dlfile_response\" \"[1]\""},
      {12, "[2147483647]", "12 2147483647"},
      {13, "[0, \"r\", 1, -2, 3, 4]", "13 0 \"r\" 1 -2 3 4"},
      {14, "[]", "14"},
      {15, "[\"a\", \"b\", \"c\"]", "15 \"a\" \"b\" \"c\""},
  };
  // Slots 3 to 15 exist on both interfaces. Since each sink is named after its interface, the
  // expected line's first number is the interface number.
  for (const int events : {1, 2}) {
    for (const auto& row : rows) {
      SCOPED_TRACE(row.line);
      EXPECT_EQ(raise_(login_.get(), events, row.slot, row.arguments), S_OK);
      // The event is delivered inside raise_, before it returns, unlike login answers, which wait
      // for the message loop.
      EXPECT_EQ(events_, std::vector<std::string>{std::to_string(events) + " " + row.line});  // at once
      events_.clear();
    }
  }
  EXPECT_EQ(raise_(login_.get(), 2, 16, "[0, \"m\", \"x\", \"y\"]"), S_OK);
  EXPECT_EQ(raise_(login_.get(), 2, 17, "[5, \"why\"]"), S_OK);
  EXPECT_EQ(events_, (std::vector<std::string>{"2 16 0 \"m\" \"x\" \"y\"", "2 17 5 \"why\""}));
  events_.clear();

  // Wrong calls raise nothing.
  testing::internal::CaptureStderr();
  // The calls below are refused, in order, for a slot only the second interface has, a slot beyond
  // 17, too few arguments, a string where a number is expected, broken JSON, and null arguments.
  EXPECT_EQ(raise_(login_.get(), 1, 16, "[0, \"\", \"\", \"\"]"), E_INVALIDARG);
  EXPECT_EQ(raise_(login_.get(), 2, 18, "[]"), E_INVALIDARG);
  EXPECT_EQ(raise_(login_.get(), 1, 4, "[0, \"\"]"), E_INVALIDARG);
  EXPECT_EQ(raise_(login_.get(), 1, 3, "[\"1\"]"), E_INVALIDARG);
  EXPECT_EQ(raise_(login_.get(), 1, 3, "[1"), E_INVALIDARG);
  EXPECT_EQ(raise_(login_.get(), 1, 3, nullptr), E_INVALIDARG);
  EXPECT_NE(testing::internal::GetCapturedStderr().find("test event not raised"), std::string::npos);
  first_sink stranger(events_, "x");
  // An object that is not the component is refused, even when it is a valid COM object.
  EXPECT_EQ(raise_(static_cast<IQVUserEvents*>(&stranger), 1, 3, "[1]"), E_INVALIDARG);
  EXPECT_EQ(raise_(nullptr, 1, 3, "[1]"), E_INVALIDARG);
  // Only from the thread that created the object.
  HRESULT elsewhere = S_OK;
  // The call is made and joined on a new thread, and must fail with this HRESULT while raising
  // nothing.
  std::thread([&] { elsewhere = raise_(login_.get(), 1, 3, "[1]"); }).join();
  EXPECT_EQ(elsewhere, static_cast<HRESULT>(0x8001010Eu));
  EXPECT_TRUE(events_.empty());
}

TEST_F(QVAccountComponent, SinksInAdviseOrderAndUnadvisedSinksHearNothing) {
  start();
  first_sink other(events_, "1b");
  DWORD cookie = 0;
  // A second sink on the first point receives cookie 2, and it hears events after first_, in
  // advise order.
  ASSERT_EQ(point1_->Advise(static_cast<IQVUserEvents*>(&other), &cookie), S_OK);
  EXPECT_EQ(cookie, 2u);
  ASSERT_EQ(login_->Logout(), S_OK);
  EXPECT_EQ(events_after(2),
            (std::vector<std::string>{"1 6 109 \"not logged in\" \"\"", "1b 6 109 \"not logged in\" \"\""}));
  // The first sink leaves during an event: the second still hears that one, the first no more.
  first_.during_event = [&] {
    // cookie1_ is zeroed so that TearDown's disconnect does not Unadvise this connection a second
    // time. during_event is cleared so the handler runs only once.
    EXPECT_EQ(point1_->Unadvise(cookie1_), S_OK);
    cookie1_ = 0;
    first_.during_event = {};
  };
  // Event 9 reaches first_ before it unadvises, and "1b" still hears it. Event 10 reaches only
  // "1b".
  ASSERT_EQ(raise_(login_.get(), 1, 9, "[]"), S_OK);
  ASSERT_EQ(raise_(login_.get(), 1, 10, "[]"), S_OK);
  EXPECT_EQ(events_, (std::vector<std::string>{"1 9", "1b 9", "1b 10"}));
  EXPECT_EQ(point1_->Unadvise(cookie), S_OK);
  // Once Unadvised, a cookie is no longer known to the point, and a second Unadvise fails.
  EXPECT_EQ(point1_->Unadvise(cookie), CONNECT_E_NOCONNECTION);
  // other lives on this test's stack, so the point must hold no reference to it when the test
  // returns.
  EXPECT_EQ(other.refs, 0u);
}

// A sink may drop the last reference to the component from inside an event.
TEST_F(QVAccountComponent, SinkReleasesTheComponentDuringAnEvent) {
  start();
  ASSERT_EQ(login_->Login(arg(u"alice"), arg(u"secret"), arg(u""), 0, 0), S_OK);
  // The handler clears itself before disconnecting and dropping login_, the last reference. That
  // can destroy the component while it is still raising this event.
  first_.during_event = [&] {
    first_.during_event = {};
    disconnect();
    login_.reset();
  };
  qv_test::pump_for(100);
  // Only the login answer arrives. The VIP answer that would follow for alice is dropped with the
  // component.
  EXPECT_EQ(events_, std::vector<std::string>{"1 4 0 \"\" \"\""});
  EXPECT_FALSE(login_);
}

// Releasing the component with answers still queued drops them with its window.
TEST_F(QVAccountComponent, ReleasedWithAnswersQueued) {
  start();
  ASSERT_EQ(login_->Login(arg(u"alice"), arg(u"secret"), arg(u""), 0, 0), S_OK);
  disconnect();
  // Both the sinks and the component go before the loop runs, so the queued login answer has no
  // one to reach.
  login_.reset();
  qv_test::pump_for(50);
  EXPECT_TRUE(events_.empty());
}

TEST(QVAccountComponentFixture, BadFixtureMakesNoObject) {
  // This test uses no fixture class, so it takes its own prefix and loads the library itself,
  // without the default fixture setting.
  qv_test::test_prefix prefix;
  void* library = CoLoadLibrary(library_path().c_str(), 1);
  ASSERT_TRUE(library);
  const auto get_class_object =
      reinterpret_cast<LPFNGETCLASSOBJECT>(platform::get_proc_address(library, "DllGetClassObject"));
  ASSERT_TRUE(get_class_object);
  const struct {
    const char* content;  // null: no file
    const char* message;
  } rows[] = {
      {"{\"accounts\": [{\"user\": \"a\", \"user_id\": \"12\"}]}",
       "fixture.json: accounts[0].user_id: expected an unsigned 64-bit integer"},
      {"{\"accounts\": [", "fixture.json: not valid JSON"},
      {nullptr, "fixture.json: cannot be opened"},
  };
  // Each row writes its own fixture file, or none at all, and a new object creation must then fail
  // with the file's error.
  for (const auto& row : rows) {
    SCOPED_TRACE(row.message);
    const std::string file = prefix.path("fixture.json");
    // Removing the previous row's file first means the row with null content really has no file.
    std::remove(file.c_str());
    if (row.content) qv_test::write_file(file, row.content);
    ASSERT_TRUE(platform::set_prefix_setting("qvaccount_fixture", file));
    com_ptr<IClassFactory> factory;
    // A bad fixture does not stop the factory from being handed out. The failure shows only at
    // CreateInstance, where the fixture is read.
    ASSERT_EQ(get_class_object(CLSID_QVAccount, IID_IClassFactory, factory.out_void()), S_OK);
    com_ptr<IQVLogin> login;
    testing::internal::CaptureStderr();
    EXPECT_EQ(factory->CreateInstance(nullptr, IID_IQVLogin, login.out_void()),
              static_cast<HRESULT>(0x8007000Du));
    // The message names the file and, for a bad value, the JSON path to the field that is wrong.
    // user_id given as a string is refused, because an unsigned 64-bit number is expected.
    EXPECT_NE(testing::internal::GetCapturedStderr().find(row.message), std::string::npos);
    EXPECT_FALSE(login);
  }
}

}  // namespace
