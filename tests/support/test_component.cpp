// QVTestComponent.dll: the least in-process server that exercises the COM layer the way the
// account component will: a class factory, an object with a connection point, and the exports.
// Built a second time as QVTestNoExports.dll without them (a library that is not a server).
#include "tests/support/test_component.h"

#include <atomic>
#include <new>

namespace {

platform::module_counts g_module;

class calc final : public ITestCalc, public IConnectionPointContainer {
 public:
  calc() { ++g_module.live; }
  ~calc() { --g_module.live; }

  HRESULT QueryInterface(REFIID riid, void** object) override {
    if (!object) return E_POINTER;
    if (riid == IID_IUnknown || riid == IID_ITestCalc) {
      *object = static_cast<ITestCalc*>(this);
    } else if (riid == IID_IConnectionPointContainer) {
      *object = static_cast<IConnectionPointContainer*>(this);
    } else {
      *object = nullptr;
      return E_NOINTERFACE;
    }
    AddRef();
    return S_OK;
  }
  ULONG AddRef() override { return ++refs_; }
  ULONG Release() override {
    const ULONG left = --refs_;
    if (left == 0) delete this;
    return left;
  }

  HRESULT Add(std::int32_t a, std::int32_t b, std::int32_t* sum) override {
    if (!sum) return E_POINTER;
    *sum = static_cast<std::int32_t>(static_cast<std::uint32_t>(a) + static_cast<std::uint32_t>(b));
    return S_OK;
  }
  HRESULT Fire(std::int32_t value) override {
    AddRef();  // a sink may drop the last outside reference during the event
    events_.for_each_sink<ITestEvents>([value](ITestEvents* sink) { sink->OnValue(value); });
    Release();
    return S_OK;
  }

  HRESULT EnumConnectionPoints(IEnumConnectionPoints** out) override {
    if (out) *out = nullptr;
    return E_NOTIMPL;
  }
  HRESULT FindConnectionPoint(REFIID riid, IConnectionPoint** out) override {
    if (!out) return E_POINTER;
    *out = nullptr;
    if (riid != IID_ITestEvents) return CONNECT_E_NOCONNECTION;
    events_.AddRef();
    *out = &events_;
    return S_OK;
  }

 private:
  std::atomic<ULONG> refs_{1};
  platform::connection_point events_{*this, IID_ITestEvents};
};

[[maybe_unused]] HRESULT make_calc(REFIID riid, void** object) {
  auto* made = new (std::nothrow) calc;
  if (!made) return E_OUTOFMEMORY;
  const HRESULT hr = made->QueryInterface(riid, object);
  made->Release();
  return hr;
}

}  // namespace

#ifndef QV_TEST_COMPONENT_NO_EXPORTS
QV_COM_EXPORT HRESULT DllGetClassObject(REFCLSID clsid, REFIID riid, void** object) {
  if (!object) return E_POINTER;
  *object = nullptr;
  if (clsid != CLSID_TestCalc) return CLASS_E_CLASSNOTAVAILABLE;
  return platform::get_class_object(g_module, &make_calc, riid, object);
}

QV_COM_EXPORT HRESULT DllCanUnloadNow() { return g_module.can_unload() ? S_OK : S_FALSE; }

QV_COM_EXPORT long TestComponent_LiveObjects() { return g_module.live; }
#else
QV_COM_EXPORT long TestComponent_LiveObjects() { return g_module.live; }
#endif
