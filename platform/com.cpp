// The connection point shared by every build (components are ours on every system).
#include "platform/com.h"

namespace platform {

// Releases every sink still connected, through clear.
connection_point::~connection_point() { clear(); }

// Answers only for IUnknown and IConnectionPoint. AddRef goes to the container, whose lifetime
// this point shares.
HRESULT connection_point::QueryInterface(REFIID riid, void** object) {
  if (!object) return E_POINTER;
  if (riid == IID_IUnknown || riid == IID_IConnectionPoint) {
    *object = static_cast<IConnectionPoint*>(this);
    AddRef();
    return S_OK;
  }
  *object = nullptr;
  return E_NOINTERFACE;
}

HRESULT connection_point::GetConnectionInterface(IID* out) {
  if (!out) return E_POINTER;
  *out = iid_;
  return S_OK;
}

HRESULT connection_point::GetConnectionPointContainer(IConnectionPointContainer** out) {
  if (!out) return E_POINTER;
  // The caller gets its own reference, taken on the container.
  container_.AddRef();
  *out = &container_;
  return S_OK;
}

// The reference that QueryInterface adds for iid_ becomes the point's reference to the sink. The
// cookie is zeroed before any check, so every failure leaves it at 0.
HRESULT connection_point::Advise(IUnknown* sink, DWORD* cookie) {
  if (!cookie) return E_POINTER;
  *cookie = 0;
  if (!sink) return E_POINTER;
  void* typed = nullptr;
  if (FAILED(sink->QueryInterface(iid_, &typed)) || !typed) return CONNECT_E_CANNOTCONNECT;
  std::lock_guard lock(mutex_);
  if (next_cookie_ == 0) {  // every cookie of this point has been given out
    // Gives back the reference just taken by QueryInterface, since the sink is not stored.
    static_cast<IUnknown*>(typed)->Release();
    return CONNECT_E_ADVISELIMIT;
  }
  *cookie = next_cookie_++;
  sinks_.emplace_back(*cookie, static_cast<IUnknown*>(typed));
  return S_OK;
}

// The lock is held only while the entry is found and removed.
HRESULT connection_point::Unadvise(DWORD cookie) {
  IUnknown* sink = nullptr;
  {
    std::lock_guard lock(mutex_);
    for (auto it = sinks_.begin(); it != sinks_.end(); ++it) {
      if (it->first == cookie) {
        sink = it->second;
        sinks_.erase(it);
        break;
      }
    }
  }
  if (!sink) return CONNECT_E_NOCONNECTION;
  sink->Release();  // outside the lock: the sink's destructor may call back into this point
  return S_OK;
}

HRESULT connection_point::EnumConnections(IEnumConnections** out) {
  if (out) *out = nullptr;
  return E_NOTIMPL;
}

std::size_t connection_point::sink_count() const {
  std::lock_guard lock(mutex_);
  return sinks_.size();
}

// The list is swapped out under the lock so that the Releases run unlocked, for the same reason as
// in Unadvise.
void connection_point::clear() {
  std::vector<std::pair<DWORD, IUnknown*>> gone;
  {
    std::lock_guard lock(mutex_);
    gone.swap(sinks_);
  }
  for (auto& entry : gone) entry.second->Release();
}

// Copies the list and AddRefs each sink under the lock, so a sink stays alive through
// for_each_sink's walk even if it is Unadvised meanwhile; for_each_sink releases each one.
std::vector<std::pair<DWORD, IUnknown*>> connection_point::snapshot() const {
  std::lock_guard lock(mutex_);
  std::vector<std::pair<DWORD, IUnknown*>> copy = sinks_;
  for (auto& entry : copy) entry.second->AddRef();
  return copy;
}

// Linear search by cookie. It lets for_each_sink skip sinks disconnected after its snapshot was
// taken.
bool connection_point::connected(DWORD cookie) const {
  std::lock_guard lock(mutex_);
  for (const auto& entry : sinks_)
    if (entry.first == cookie) return true;
  return false;
}

}  // namespace platform
