// The interfaces of QVTestComponent.dll, a tiny in-process server that the COM tests load:
// one class (a calculator that raises an event to its sinks) with a connection point.
#pragma once

#include "platform/com.h"

// {5B0C5A4E-2C1D-4F4B-9E61-0A7D3C1F2E01}
constexpr CLSID CLSID_TestCalc = {
    0x5B0C5A4E, 0x2C1D, 0x4F4B, {0x9E, 0x61, 0x0A, 0x7D, 0x3C, 0x1F, 0x2E, 0x01}};
// A class the library does not offer. {5B0C5A4E-2C1D-4F4B-9E61-0A7D3C1F2E02}
constexpr CLSID CLSID_TestMissing = {
    0x5B0C5A4E, 0x2C1D, 0x4F4B, {0x9E, 0x61, 0x0A, 0x7D, 0x3C, 0x1F, 0x2E, 0x02}};
// {5B0C5A4E-2C1D-4F4B-9E61-0A7D3C1F2E10}
constexpr IID IID_ITestCalc = {0x5B0C5A4E, 0x2C1D, 0x4F4B, {0x9E, 0x61, 0x0A, 0x7D, 0x3C, 0x1F, 0x2E, 0x10}};
// {5B0C5A4E-2C1D-4F4B-9E61-0A7D3C1F2E11}
constexpr IID IID_ITestEvents = {
    0x5B0C5A4E, 0x2C1D, 0x4F4B, {0x9E, 0x61, 0x0A, 0x7D, 0x3C, 0x1F, 0x2E, 0x11}};

struct ITestCalc : IUnknown {
  virtual HRESULT Add(std::int32_t a, std::int32_t b, std::int32_t* sum) = 0;  // slot 3
  // Raises ITestEvents::OnValue(value) to every connected sink before returning.
  virtual HRESULT Fire(std::int32_t value) = 0;  // slot 4

 protected:
  ~ITestCalc() = default;
};

struct ITestEvents : IUnknown {
  virtual HRESULT OnValue(std::int32_t value) = 0;  // slot 3

 protected:
  ~ITestEvents() = default;
};

// Exported by the library for the tests: objects (and factories) alive now.
using TestComponent_LiveObjectsFunc = long (*)();
