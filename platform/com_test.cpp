/*
 * Checks the COM layer end to end: HRESULT and GUID helpers, BSTR storage, per-thread
 * initialisation, loading the test component library directly or through the registry, and the
 * connection point that carries the component's events. Registry tests register classes under
 * CLSID\{clsid}\InprocServer32 with register_class inside a qv_test::test_prefix, then call
 * CoCreateInstance on a thread that has initialised COM. The ComEvents fixture loads the library,
 * makes one calculator through its factory and finds its event point. TearDown releases the point
 * and the object before CoFreeLibrary, so none of the library's objects outlive it. recording_sink
 * lives on the stack and only counts references, so tests read refs to prove that every reference
 * the point takes is given back.
 */
#include "platform/com.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <ctime>
#include <functional>
#include <memory>
#include <vector>

#include "platform/error.h"
#include "platform/module.h"
#include "platform/registry.h"
#include "platform/text.h"
#include "platform/thread.h"
#include "tests/support/test_component.h"
#include "tests/support/test_prefix.h"

namespace platform {
namespace {

TEST(Com, HresultCodesAndTests) {
  EXPECT_EQ(static_cast<std::uint32_t>(E_NOINTERFACE), 0x80004002u);
  EXPECT_EQ(static_cast<std::uint32_t>(E_INVALIDARG), 0x80070057u);
  EXPECT_EQ(static_cast<std::uint32_t>(E_OUTOFMEMORY), 0x8007000Eu);
  EXPECT_TRUE(SUCCEEDED(S_OK));
  EXPECT_TRUE(SUCCEEDED(S_FALSE));
  EXPECT_TRUE(FAILED(E_FAIL));
  // 5 is positive, so it becomes (5 & 0xFFFF) | 0x80070000 = 0x80070005; 0 takes the first branch
  // and stays S_OK.
  EXPECT_EQ(static_cast<std::uint32_t>(HRESULT_FROM_WIN32(5)), 0x80070005u);
  EXPECT_EQ(HRESULT_FROM_WIN32(0), S_OK);
}

TEST(Com, GuidTextRoundTrip) {
  const GUID setter = {0x83A323B1, 0x3B99, 0x496F, {0x91, 0xBE, 0x57, 0x86, 0xFC, 0x21, 0x34, 0x43}};
  EXPECT_EQ(guid_to_string(setter), u"{83A323B1-3B99-496F-91BE-5786FC213443}");
  EXPECT_EQ(guid_from_string(u"{83a323b1-3b99-496f-91be-5786fc213443}"), std::optional<GUID>(setter));
  EXPECT_EQ(guid_from_string(u"83A323B1-3B99-496F-91BE-5786FC213443"), std::optional<GUID>(setter));
  EXPECT_EQ(guid_to_string(IID_IUnknown), u"{00000000-0000-0000-C000-000000000046}");
  // The rejected inputs are an empty string, one digit short, a wrong separator, a non-hex digit
  // and the wrong brackets.
  const std::u16string bad[] = {
      u"", u"{83A323B1-3B99-496F-91BE-5786FC21344}", u"{83A323B1x3B99-496F-91BE-5786FC213443}",
      u"{83A323B1-3B99-496F-91BE-5786FC21344G}", u"(83A323B1-3B99-496F-91BE-5786FC213443)"};
  for (const auto& b : bad) EXPECT_EQ(guid_from_string(b), std::nullopt);
  EXPECT_FALSE(IsEqualGUID(setter, IID_IUnknown));
}

TEST(Com, BstrKeepsLengthAndEmbeddedZeros) {
  // The explicit length keeps the embedded zero: SysStringLen reports 3, and a terminator still
  // follows at index 3.
  BSTR s = SysAllocStringLen(u"a\0b", 3);
  ASSERT_NE(s, nullptr);
  EXPECT_EQ(SysStringLen(s), 3u);
  EXPECT_EQ(s[3], u'\0');
  EXPECT_EQ(std::u16string(s, 3), std::u16string(u"a\0b", 3));
  SysFreeString(s);
  // A null BSTR counts as the empty string: its length is 0, SysAllocString(nullptr) gives null,
  // and freeing null is allowed.
  EXPECT_EQ(SysStringLen(nullptr), 0u);
  EXPECT_EQ(SysAllocString(nullptr), nullptr);
  SysFreeString(nullptr);

  bstr held(u"text");
  EXPECT_EQ(held.str(), u"text");
  bstr moved(std::move(held));
  EXPECT_EQ(held.get(), nullptr);
  EXPECT_EQ(moved.str(), u"text");
  *moved.out() = SysAllocString(u"other");
  EXPECT_EQ(moved.str(), u"other");
  // release hands the string to the caller; moved no longer frees it, so raw must be freed here.
  BSTR raw = moved.release();
  EXPECT_EQ(moved.get(), nullptr);
  SysFreeString(raw);
}

// Builds a full path, because CoLoadLibrary refuses relative names.
std::u16string component_path(const char* file) {
  return utf8_to_utf16(std::string(QV_TEST_COMPONENT_DIR) + "/" + file);
}

// Registers a class the way a component's setup would: the default value of its
// InprocServer32 key is the library's full path.
void register_class(const CLSID& clsid, const std::u16string& library) {
  // The default value (empty name) of the InprocServer32 key holds the library path;
  // reg_set_string answers 0 on success.
  ASSERT_EQ(reg_set_string(reg_hive::classes_root, u"CLSID\\" + guid_to_string(clsid) + u"\\InprocServer32",
                           u"", library),
            0u);
}

// Initialises COM on the test's thread for its duration.
struct com_scope {
  // SUCCEEDED also accepts S_FALSE from an already initialised thread; each success is balanced by
  // the destructor's CoUninitialize.
  com_scope() { EXPECT_TRUE(SUCCEEDED(CoInitialize(nullptr))); }
  ~com_scope() { CoUninitialize(); }
};

// A sink of ITestEvents that records what reaches it and can run an action from inside.
class recording_sink final : public ITestEvents {
 public:
  // Answers for ITestEvents, so Advise accepts it as a sink.
  HRESULT QueryInterface(REFIID riid, void** object) override {
    if (riid == IID_IUnknown || riid == IID_ITestEvents) {
      *object = static_cast<ITestEvents*>(this);
      AddRef();
      return S_OK;
    }
    *object = nullptr;
    return E_NOINTERFACE;
  }
  ULONG AddRef() override { return ++refs; }
  // Never deletes: refs just shows how many references the point or a com_ptr holds, and tests
  // expect it back at 0.
  ULONG Release() override { return --refs; }  // lives on the test's stack
  HRESULT OnValue(std::int32_t value) override {
    seen.push_back(value);
    // The action runs after the value is recorded, so a test can act on the point from inside an
    // event.
    if (during) during();
    return S_OK;
  }

  ULONG refs = 0;
  std::vector<std::int32_t> seen;
  std::function<void()> during;
};

// Something that is not a sink of ITestEvents.
class plain_unknown final : public IUnknown {
 public:
  // Answers only for IUnknown, so Advise's query for ITestEvents fails. The fixed reference counts
  // keep this stack object from ever being freed.
  HRESULT QueryInterface(REFIID riid, void** object) override {
    if (riid == IID_IUnknown) {
      *object = this;
      return S_OK;
    }
    *object = nullptr;
    return E_NOINTERFACE;
  }
  ULONG AddRef() override { return 2; }
  ULONG Release() override { return 1; }
};

TEST(Com, InterfaceIdsAndSlotOrder) {
  EXPECT_EQ(guid_to_string(IID_IClassFactory), u"{00000001-0000-0000-C000-000000000046}");
  EXPECT_EQ(guid_to_string(IID_IConnectionPointContainer), u"{B196B284-BAB4-101A-B69C-00AA00341D07}");
  EXPECT_EQ(guid_to_string(IID_IEnumConnectionPoints), u"{B196B285-BAB4-101A-B69C-00AA00341D07}");
  EXPECT_EQ(guid_to_string(IID_IConnectionPoint), u"{B196B286-BAB4-101A-B69C-00AA00341D07}");
  EXPECT_EQ(guid_to_string(IID_IEnumConnections), u"{B196B287-BAB4-101A-B69C-00AA00341D07}");

  // A caller that only knows the table layout (slot numbers) reaches the right operations.
  struct probe final : IConnectionPoint {
    // Records which slot was called, so a call through the raw table can be checked.
    int last = -1;
    HRESULT QueryInterface(REFIID, void**) override { return last = 0, S_OK; }
    ULONG AddRef() override { return last = 1, 1; }
    ULONG Release() override { return last = 2, 1; }
    HRESULT GetConnectionInterface(IID*) override { return last = 3, S_OK; }
    HRESULT GetConnectionPointContainer(IConnectionPointContainer**) override { return last = 4, S_OK; }
    HRESULT Advise(IUnknown*, DWORD*) override { return last = 5, S_OK; }
    HRESULT Unadvise(DWORD) override { return last = 6, S_OK; }
    HRESULT EnumConnections(IEnumConnections**) override { return last = 7, S_OK; }
  } p;
  using slot5 = HRESULT (*)(void*, IUnknown*, DWORD*);
  using slot6 = HRESULT (*)(void*, DWORD);
  // The object's first word is taken as its table of function pointers. Slot 5 is Advise and slot
  // 6 is Unadvise: they come after IUnknown's three and the two getters.
  void** table = *reinterpret_cast<void***>(static_cast<IConnectionPoint*>(&p));
  DWORD cookie = 0;
  reinterpret_cast<slot5>(table[5])(&p, nullptr, &cookie);
  EXPECT_EQ(p.last, 5);
  reinterpret_cast<slot6>(table[6])(&p, 1);
  EXPECT_EQ(p.last, 6);
}

TEST(Com, InitialisationIsCountedPerThread) {
  // Same model again gives S_FALSE even with an extra bit, because only the model counts. The
  // other model gives RPC_E_CHANGED_MODE, which needs no CoUninitialize.
  EXPECT_EQ(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED), S_OK);
  EXPECT_EQ(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED | COINIT_DISABLE_OLE1DDE), S_FALSE);
  EXPECT_EQ(CoInitializeEx(nullptr, COINIT_MULTITHREADED), RPC_E_CHANGED_MODE);
  // Another thread starts uninitialised and picks its own model.
  HRESULT other_first = E_FAIL, other_create = E_FAIL;
  platform::thread t([&] {
    void* object = nullptr;
    // Called before this thread initialises, showing that initialisation is per thread and not
    // shared with the main thread.
    other_create = CoCreateInstance(CLSID_TestCalc, nullptr, CLSCTX_INPROC_SERVER, IID_ITestCalc, &object);
    other_first = CoInitializeEx(nullptr, COINIT_MULTITHREADED);
    CoUninitialize();
  });
  t.join();
  EXPECT_EQ(other_create, CO_E_NOTINITIALIZED);
  EXPECT_EQ(other_first, S_OK);
  // This thread is still apartment-threaded after the other thread's run; its two successful
  // initialisations need the two CoUninitialize calls that follow.
  EXPECT_EQ(CoInitializeEx(nullptr, COINIT_MULTITHREADED | COINIT_SPEED_OVER_MEMORY), RPC_E_CHANGED_MODE);
  CoUninitialize();
  CoUninitialize();
  // Preset to a non-null value to prove that a failure writes null.
  void* object = reinterpret_cast<void*>(1);
  EXPECT_EQ(CoCreateInstance(CLSID_TestCalc, nullptr, CLSCTX_INPROC_SERVER, IID_ITestCalc, &object),
            CO_E_NOTINITIALIZED);
  EXPECT_EQ(object, nullptr);
  CoUninitialize();  // one too many: harmless
  // After the extra call the thread starts again from nothing, so the first initialisation answers
  // S_OK.
  EXPECT_EQ(CoInitialize(nullptr), S_OK);
  CoUninitialize();
}

TEST(Com, FactoryOfALoadedLibraryCreatesObjects) {
  // Loads the library directly, with no registry lookup.
  void* library = CoLoadLibrary(component_path("QVTestComponent.dll").c_str(), 1);
  ASSERT_NE(library, nullptr) << last_library_error();
  auto get_class_object =
      reinterpret_cast<LPFNGETCLASSOBJECT>(get_proc_address(library, "DllGetClassObject"));
  auto can_unload = reinterpret_cast<LPFNCANUNLOADNOW>(get_proc_address(library, "DllCanUnloadNow"));
  auto live =
      reinterpret_cast<TestComponent_LiveObjectsFunc>(get_proc_address(library, "TestComponent_LiveObjects"));
  // TestComponent_LiveObjects is the test library's own export counting its live objects and
  // factories.
  ASSERT_TRUE(get_class_object && can_unload && live);

  com_ptr<IClassFactory> factory;
  ASSERT_EQ(get_class_object(CLSID_TestCalc, IID_IClassFactory, factory.out_void()), S_OK);
  void* none = reinterpret_cast<void*>(1);
  // Asking for a class the library lacks clears the out pointer, preset to non-null here.
  EXPECT_EQ(get_class_object(CLSID_TestMissing, IID_IClassFactory, &none), CLASS_E_CLASSNOTAVAILABLE);
  EXPECT_EQ(none, nullptr);

  com_ptr<ITestCalc> calc;
  ASSERT_EQ(factory->CreateInstance(nullptr, IID_ITestCalc, calc.out_void()), S_OK);
  std::int32_t sum = 0;
  EXPECT_EQ(calc->Add(40, 2, &sum), S_OK);
  EXPECT_EQ(sum, 42);
  com_ptr<IUnknown> unknown;
  // The object does not implement IClassFactory, so the holder stays empty.
  EXPECT_EQ(factory->CreateInstance(nullptr, IID_IClassFactory, unknown.out_void()), E_NOINTERFACE);
  EXPECT_FALSE(unknown);
  EXPECT_EQ(live(), 2);  // the factory and the object
  // DllCanUnloadNow answers S_FALSE while anything is live, and S_OK once both the factory and the
  // object are released.
  EXPECT_EQ(can_unload(), S_FALSE);
  factory.reset();
  calc.reset();
  EXPECT_EQ(live(), 0);
  EXPECT_EQ(can_unload(), S_OK);
  // Freed only after the counts reach zero.
  CoFreeLibrary(library);
}

TEST(Com, LoadLibraryNeedsAFullPathToAnExistingFile) {
  set_last_error(0);
  // A bare file name is refused without searching library folders, with error invalid_parameter.
  EXPECT_EQ(CoLoadLibrary(u"QVTestComponent.dll", 1), nullptr);
  EXPECT_EQ(get_last_error(), win_error::invalid_parameter);
  EXPECT_EQ(CoLoadLibrary(nullptr, 1), nullptr);
  // A full path to a file that does not exist fails with mod_not_found.
  EXPECT_EQ(CoLoadLibrary(component_path("Absent.dll").c_str(), 1), nullptr);
  EXPECT_EQ(get_last_error(), win_error::mod_not_found);
}

TEST(Com, CreateInstanceThroughTheRegistry) {
  qv_test::test_prefix prefix;
  com_scope com;
  // The three ids differ only in their last byte; the first is never registered.
  const CLSID unregistered = {0x5B0C5A4E, 0x2C1D, 0x4F4B, {0x9E, 0x61, 0x0A, 0x7D, 0x3C, 0x1F, 0x2E, 0x7F}};
  const CLSID not_a_server = {0x5B0C5A4E, 0x2C1D, 0x4F4B, {0x9E, 0x61, 0x0A, 0x7D, 0x3C, 0x1F, 0x2E, 0x7E}};
  const CLSID missing_file = {0x5B0C5A4E, 0x2C1D, 0x4F4B, {0x9E, 0x61, 0x0A, 0x7D, 0x3C, 0x1F, 0x2E, 0x7D}};
  register_class(CLSID_TestCalc, component_path("QVTestComponent.dll"));
  // Registered to the real library, which lacks this class: the lookup succeeds, and
  // DllGetClassObject answers CLASS_E_CLASSNOTAVAILABLE.
  register_class(CLSID_TestMissing, component_path("QVTestComponent.dll"));
  register_class(not_a_server, component_path("QVTestNoExports.dll"));
  register_class(missing_file, component_path("Absent.dll"));

  struct row {
    const char* what;
    CLSID clsid;
    DWORD clsctx;
    IID iid;
    HRESULT expected;
  };
  // CLSCTX_ALL (0x17) includes the in-process bit 0x1, while CLSCTX_LOCAL_SERVER (0x4) does not,
  // so only the latter is treated as not registered.
  const row rows[] = {
      {"registered", CLSID_TestCalc, CLSCTX_INPROC_SERVER, IID_ITestCalc, S_OK},
      {"registered, as IUnknown", CLSID_TestCalc, CLSCTX_ALL, IID_IUnknown, S_OK},
      {"registered, interface it lacks", CLSID_TestCalc, CLSCTX_INPROC_SERVER, IID_ITestEvents,
       E_NOINTERFACE},
      {"not registered", unregistered, CLSCTX_INPROC_SERVER, IID_ITestCalc, REGDB_E_CLASSNOTREG},
      {"only a local server asked", CLSID_TestCalc, CLSCTX_LOCAL_SERVER, IID_ITestCalc, REGDB_E_CLASSNOTREG},
      {"library lacks the class", CLSID_TestMissing, CLSCTX_INPROC_SERVER, IID_ITestCalc,
       CLASS_E_CLASSNOTAVAILABLE},
      {"library is no server", not_a_server, CLSCTX_INPROC_SERVER, IID_ITestCalc, CO_E_ERRORINDLL},
      {"library file missing", missing_file, CLSCTX_INPROC_SERVER, IID_ITestCalc, HRESULT_FROM_WIN32(126)},
  };
  for (const auto& r : rows) {
    // Preset to non-null so each failing row proves that the out pointer is cleared; each
    // successful row releases its object.
    void* object = reinterpret_cast<void*>(1);
    EXPECT_EQ(CoCreateInstance(r.clsid, nullptr, r.clsctx, r.iid, &object), r.expected) << r.what;
    if (SUCCEEDED(r.expected)) {
      ASSERT_NE(object, nullptr) << r.what;
      static_cast<IUnknown*>(object)->Release();
    } else {
      EXPECT_EQ(object, nullptr) << r.what;
    }
  }
  EXPECT_EQ(CoCreateInstance(CLSID_TestCalc, nullptr, CLSCTX_INPROC_SERVER, IID_ITestCalc, nullptr),
            E_POINTER);

  // The object works, and a per-user registration wins over the machine's (merged view).
  com_ptr<ITestCalc> calc;
  ASSERT_EQ(CoCreateInstance(CLSID_TestCalc, nullptr, CLSCTX_INPROC_SERVER, IID_ITestCalc, calc.out_void()),
            S_OK);
  std::int32_t sum = 0;
  EXPECT_EQ(calc->Add(-5, 3, &sum), S_OK);
  EXPECT_EQ(sum, -2);
  // The per-user key now points at a library without exports. CO_E_ERRORINDLL proves that the
  // current-user entry is read before the classes-root one.
  ASSERT_EQ(
      reg_set_string(reg_hive::current_user,
                     u"Software\\Classes\\CLSID\\" + guid_to_string(CLSID_TestCalc) + u"\\InprocServer32",
                     u"", component_path("QVTestNoExports.dll")),
      0u);
  void* object = nullptr;
  EXPECT_EQ(CoCreateInstance(CLSID_TestCalc, nullptr, CLSCTX_INPROC_SERVER, IID_ITestCalc, &object),
            CO_E_ERRORINDLL);
}

TEST(Com, CreateInstanceFromManyThreads) {
  qv_test::test_prefix prefix;
  register_class(CLSID_TestCalc, component_path("QVTestComponent.dll"));
  std::atomic<int> good{0};
  std::vector<std::unique_ptr<platform::thread>> threads;
  // Four threads each create 20 objects under their own multithreaded initialisation.
  for (int t = 0; t < 4; ++t) {
    threads.push_back(std::make_unique<platform::thread>([&, t] {
      // A thread that cannot initialise skips its work, which would leave good below 80.
      if (FAILED(CoInitializeEx(nullptr, COINIT_MULTITHREADED))) return;
      for (int i = 0; i < 20; ++i) {
        com_ptr<ITestCalc> calc;
        std::int32_t sum = 0;
        if (CoCreateInstance(CLSID_TestCalc, nullptr, CLSCTX_INPROC_SERVER, IID_ITestCalc, calc.out_void()) ==
                S_OK &&
            calc->Add(t, i, &sum) == S_OK && sum == t + i)
          ++good;
      }
      CoUninitialize();
    }));
  }
  for (auto& t : threads) t->join();
  // 4 threads times 20 creations, each counted only if Add gave t + i.
  EXPECT_EQ(good, 80);
}

// The connection point of the test component, found through its container.
com_ptr<IConnectionPoint> events_point(const com_ptr<ITestCalc>& calc) {
  // Uses EXPECT rather than ASSERT because the function returns a value; on failure the empty
  // point is returned, and SetUp's ASSERT_TRUE catches it.
  com_ptr<IConnectionPointContainer> container;
  EXPECT_EQ(calc.query(IID_IConnectionPointContainer, container), S_OK);
  com_ptr<IConnectionPoint> point;
  if (container) {
    EXPECT_EQ(container->FindConnectionPoint(IID_ITestEvents, point.out()), S_OK);
  }
  return point;
}

class ComEvents : public ::testing::Test {
 protected:
  void SetUp() override {
    library_ = CoLoadLibrary(component_path("QVTestComponent.dll").c_str(), 1);
    ASSERT_NE(library_, nullptr) << last_library_error();
    auto get_class_object =
        reinterpret_cast<LPFNGETCLASSOBJECT>(get_proc_address(library_, "DllGetClassObject"));
    ASSERT_NE(get_class_object, nullptr);
    com_ptr<IClassFactory> factory;
    ASSERT_EQ(get_class_object(CLSID_TestCalc, IID_IClassFactory, factory.out_void()), S_OK);
    // The object comes from the library's factory directly, not through CoCreateInstance.
    ASSERT_EQ(factory->CreateInstance(nullptr, IID_ITestCalc, calc_.out_void()), S_OK);
    point_ = events_point(calc_);
    ASSERT_TRUE(point_);
  }
  void TearDown() override {
    // The point and the object are released before the library is freed.
    point_.reset();
    calc_.reset();
    CoFreeLibrary(library_);
  }

  void* library_ = nullptr;
  com_ptr<ITestCalc> calc_;
  com_ptr<IConnectionPoint> point_;
};

TEST_F(ComEvents, ContainerAndPointDescribeEachOther) {
  com_ptr<IConnectionPointContainer> container;
  ASSERT_EQ(calc_.query(IID_IConnectionPointContainer, container), S_OK);
  com_ptr<IConnectionPoint> none;
  // An interface the object raises no events for gives CONNECT_E_NOCONNECTION and leaves the
  // holder empty.
  EXPECT_EQ(container->FindConnectionPoint(IID_ITestCalc, none.out()), CONNECT_E_NOCONNECTION);
  EXPECT_FALSE(none);
  com_ptr<IEnumConnectionPoints> points;
  EXPECT_EQ(container->EnumConnectionPoints(points.out()), E_NOTIMPL);
  IID iid{};
  EXPECT_EQ(point_->GetConnectionInterface(&iid), S_OK);
  EXPECT_EQ(iid, IID_ITestEvents);
  com_ptr<IConnectionPointContainer> back;
  EXPECT_EQ(point_->GetConnectionPointContainer(back.out()), S_OK);
  // The point leads back to the same container object the calculator gave.
  EXPECT_EQ(back.get(), container.get());
  com_ptr<IEnumConnections> connections;
  EXPECT_EQ(point_->EnumConnections(connections.out()), E_NOTIMPL);
  com_ptr<IConnectionPoint> again;
  // Querying the point for IConnectionPoint gives the same pointer.
  EXPECT_EQ(point_.query(IID_IConnectionPoint, again), S_OK);
  EXPECT_EQ(again.get(), point_.get());
}

TEST_F(ComEvents, AdviseAndUnadviseCookies) {
  recording_sink a, b;
  plain_unknown not_a_sink;
  DWORD cookie_a = 0, cookie_b = 0, cookie_x = 77;
  ASSERT_EQ(point_->Advise(&a, &cookie_a), S_OK);
  ASSERT_EQ(point_->Advise(&b, &cookie_b), S_OK);
  // Cookies start at 1 and rise by one with each connection.
  EXPECT_EQ(cookie_a, 1u);
  EXPECT_EQ(cookie_b, 2u);
  EXPECT_EQ(a.refs, 1u);  // the point holds each sink once
  // The query for ITestEvents fails, and the cookie preset to 77 is zeroed.
  EXPECT_EQ(point_->Advise(&not_a_sink, &cookie_x), CONNECT_E_CANNOTCONNECT);
  EXPECT_EQ(cookie_x, 0u);
  EXPECT_EQ(point_->Advise(nullptr, &cookie_x), E_POINTER);
  EXPECT_EQ(point_->Advise(&a, nullptr), E_POINTER);

  EXPECT_EQ(point_->Unadvise(cookie_a), S_OK);
  // Unadvise gives back the point's only reference to a.
  EXPECT_EQ(a.refs, 0u);
  EXPECT_EQ(point_->Unadvise(cookie_a), CONNECT_E_NOCONNECTION);
  // Cookie 0 is never issued, and 99 was never given out.
  EXPECT_EQ(point_->Unadvise(0), CONNECT_E_NOCONNECTION);
  EXPECT_EQ(point_->Unadvise(99), CONNECT_E_NOCONNECTION);
  // Cookies are not reused after a disconnection.
  DWORD cookie_a2 = 0;
  ASSERT_EQ(point_->Advise(&a, &cookie_a2), S_OK);
  // The next cookie is 3, not the freed 1.
  EXPECT_EQ(cookie_a2, 3u);
  EXPECT_EQ(point_->Unadvise(cookie_b), S_OK);
  EXPECT_EQ(point_->Unadvise(cookie_a2), S_OK);
  EXPECT_EQ(a.refs + b.refs, 0u);
}

TEST_F(ComEvents, EventsReachEverySinkInOrder) {
  std::vector<char> order;
  recording_sink a, b;
  a.during = [&] { order.push_back('a'); };
  b.during = [&] { order.push_back('b'); };
  DWORD ca = 0, cb = 0;
  ASSERT_EQ(point_->Advise(&a, &ca), S_OK);
  ASSERT_EQ(point_->Advise(&b, &cb), S_OK);
  // Each Fire reaches both sinks in connection order, as order records a, b, a, b.
  EXPECT_EQ(calc_->Fire(7), S_OK);
  EXPECT_EQ(calc_->Fire(-1), S_OK);
  EXPECT_EQ(a.seen, (std::vector<std::int32_t>{7, -1}));
  EXPECT_EQ(b.seen, (std::vector<std::int32_t>{7, -1}));
  EXPECT_EQ(order, (std::vector<char>{'a', 'b', 'a', 'b'}));
  EXPECT_EQ(a.refs, 1u);  // the walk's references are given back
  EXPECT_EQ(point_->Unadvise(ca), S_OK);
  // After its Unadvise, a hears nothing more.
  EXPECT_EQ(calc_->Fire(3), S_OK);
  EXPECT_EQ(a.seen.size(), 2u);
  EXPECT_EQ(b.seen, (std::vector<std::int32_t>{7, -1, 3}));
  EXPECT_EQ(point_->Unadvise(cb), S_OK);
}

TEST_F(ComEvents, SinksRemovedOrAddedDuringAnEvent) {
  recording_sink a, b, c, late;
  DWORD ca = 0, cb = 0, cc = 0, cl = 0;
  ASSERT_EQ(point_->Advise(&a, &ca), S_OK);
  ASSERT_EQ(point_->Advise(&b, &cb), S_OK);
  ASSERT_EQ(point_->Advise(&c, &cc), S_OK);
  // a removes itself and the sink after it, and connects a new one: b is not called any more,
  // c still is, the new sink hears only later events.
  bool once = false;
  a.during = [&] {
    if (std::exchange(once, true)) return;
    EXPECT_EQ(point_->Unadvise(ca), S_OK);
    EXPECT_EQ(point_->Unadvise(cb), S_OK);
    EXPECT_EQ(point_->Advise(&late, &cl), S_OK);
  };
  // The snapshot is [a, b, c]. a runs, disconnects a and b and connects late; b is skipped because
  // it is no longer connected, c is called, and late is not in this snapshot.
  EXPECT_EQ(calc_->Fire(1), S_OK);
  EXPECT_EQ(a.seen, (std::vector<std::int32_t>{1}));
  EXPECT_TRUE(b.seen.empty());
  EXPECT_EQ(c.seen, (std::vector<std::int32_t>{1}));
  EXPECT_TRUE(late.seen.empty());
  // a's and b's references drop to 0 once the walk releases the snapshot's references.
  EXPECT_EQ(a.refs + b.refs, 0u);
  EXPECT_EQ(calc_->Fire(2), S_OK);
  EXPECT_EQ(a.seen.size(), 1u);
  EXPECT_EQ(c.seen, (std::vector<std::int32_t>{1, 2}));
  // late, connected during the first event, is called from the second one on.
  EXPECT_EQ(late.seen, (std::vector<std::int32_t>{2}));
  EXPECT_EQ(point_->Unadvise(cc), S_OK);
  EXPECT_EQ(point_->Unadvise(cl), S_OK);
}

TEST_F(ComEvents, ObjectReleasedDuringItsOwnEventStaysValidToTheEnd) {
  auto live = reinterpret_cast<TestComponent_LiveObjectsFunc>(
      get_proc_address(library_, "TestComponent_LiveObjects"));
  ASSERT_NE(live, nullptr);
  recording_sink a, b;
  DWORD ca = 0, cb = 0;
  ASSERT_EQ(point_->Advise(&a, &ca), S_OK);
  ASSERT_EQ(point_->Advise(&b, &cb), S_OK);
  // A raw pointer is kept because calc_ is reset inside the event.
  ITestCalc* raw = calc_.get();
  // Drops the test's last references during the event; the object must stay usable until Fire
  // returns, since it holds a reference to itself while it raises the event.
  a.during = [&] {
    point_.reset();
    calc_.reset();  // the test's last reference: only the event's own keeps the object
  };
  // Only the object is live; SetUp's factory was already released.
  EXPECT_EQ(live(), 1);
  EXPECT_EQ(raw->Fire(5), S_OK);
  EXPECT_EQ(b.seen, (std::vector<std::int32_t>{5}));
  EXPECT_EQ(live(), 0);  // gone after the event, and with it the sinks' references
  EXPECT_EQ(a.refs + b.refs, 0u);
}

TEST(Com, ComPtrCountsReferences) {
  recording_sink s;
  {
    // A raw pointer taken this way gets an AddRef.
    com_ptr<ITestEvents> a(&s);
    EXPECT_EQ(s.refs, 1u);
    com_ptr<ITestEvents> b = a;
    EXPECT_EQ(s.refs, 2u);
    com_ptr<ITestEvents> c = std::move(b);
    EXPECT_FALSE(b);
    EXPECT_EQ(s.refs, 2u);
    // The copy adds a reference (3) and the swapped-out old value is released (2).
    c = a;  // same object
    EXPECT_EQ(s.refs, 2u);
    com_ptr<IUnknown> u;
    EXPECT_EQ(a.query(IID_IUnknown, u), S_OK);
    EXPECT_EQ(s.refs, 3u);
    // out_void resets u before the call, so the earlier IUnknown reference is released even though
    // the query fails: 3 drops to 2.
    EXPECT_EQ(a.query(IID_ITestCalc, u), E_NOINTERFACE);  // the old one is released first
    EXPECT_EQ(s.refs, 2u);
    // detach gives up the reference without releasing it, and adopt takes it over without an
    // AddRef, so the count stays 2.
    ITestEvents* raw = a.detach();
    EXPECT_FALSE(a);
    auto adopted = com_ptr<ITestEvents>::adopt(raw);
    EXPECT_EQ(s.refs, 2u);
    com_ptr<IUnknown> empty;
    // An empty holder answers E_POINTER without making any call.
    EXPECT_EQ(empty.query(IID_IUnknown, u), E_POINTER);
  }
  // Every holder is destroyed, and each reference taken was released.
  EXPECT_EQ(s.refs, 0u);
}

TEST(Com, Time64IsTheCurrentTime) {
  __time64_t stored = 0;
  const __time64_t before = static_cast<__time64_t>(std::time(nullptr));
  // _time64 both returns the time and stores it in stored; it must fall within 5 seconds of
  // std::time.
  const __time64_t now = _time64(&stored);
  EXPECT_EQ(now, stored);
  EXPECT_GE(now, before);
  EXPECT_LE(now, before + 5);
  EXPECT_GT(now, 1700000000);  // after 2023: seconds, not milliseconds or a 32-bit wrap
  EXPECT_LT(now, 100000000000);
  EXPECT_GE(_time64(nullptr), now);
}

}  // namespace
}  // namespace platform
