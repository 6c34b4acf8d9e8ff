#include "setup/net/dns_worker.h"

#include <atomic>
#include <mutex>
#include <unordered_set>
#include <utility>

#include "platform/socket.h"
#include "platform/thread.h"
#include "setup/net/hosts_file.h"

namespace Tovrin::PathnetSetup {
namespace {

// Answers posted and not yet taken by their window. A record is in the set from just before its
// post until the window takes it or, gone, frees it; the set decides who owns it.
struct Registry {
  std::mutex mutex;
  std::unordered_set<DNSRequest*> posted;
  std::atomic<std::size_t> outstanding{0};
};

Registry& registry() {
  static Registry* r = new Registry;  // worker threads may outlive statics at exit
  return *r;
}

void Free(DNSRequest* request) {
  delete request;
  registry().outstanding.fetch_sub(1);
}

struct Freer {
  void operator()(DNSRequest* request) const { Free(request); }
};
using OwnedRequest = std::unique_ptr<DNSRequest, Freer>;

void Work(DNSRequest* request) {
  DNSWorker::ResolveNow(*request);
  Registry& reg = registry();
  std::lock_guard<std::mutex> lock(reg.mutex);
  try {
    reg.posted.insert(request);
  } catch (...) {
    Free(request);
    return;
  }
  // Under the lock: the window cannot take the record before it is in the set.
  if (!platform::post_message(request->window, kDNSResultMessage, reinterpret_cast<platform::wparam>(request),
                              0)) {
    reg.posted.erase(request);
    Free(request);  // the requester is gone
  }
}

}  // namespace

platform::lresult DNSWorkerMsgHandler::WindowProc(platform::window_handle w, std::uint32_t msg,
                                                  platform::wparam wp, platform::lparam /*lp*/) {
  if (msg == platform::wm::create) {
    window_ = w;
    return 0;
  }
  if (msg != kDNSResultMessage) return 0;
  auto* request = reinterpret_cast<DNSRequest*>(wp);
  {
    // Only a record this worker posted to this window is touched: a stray 1690 is ignored.
    Registry& reg = registry();
    std::lock_guard<std::mutex> lock(reg.mutex);
    auto it = reg.posted.find(request);
    if (it == reg.posted.end() || request->window != w) return 0;
    reg.posted.erase(it);
  }
  OwnedRequest owned(request);
  Deliver(*owned);
  return 0;
}

void DNSWorkerMsgHandler::OnWindowGone() {
  Registry& reg = registry();
  std::lock_guard<std::mutex> lock(reg.mutex);
  for (auto it = reg.posted.begin(); it != reg.posted.end();) {
    if ((*it)->window == window_) {
      Free(*it);
      it = reg.posted.erase(it);
    } else {
      ++it;
    }
  }
}

void DNSWorkerMsgHandler::Deliver(DNSRequest& request) {
  if (callback_) callback_(request);
}

void DNSWorker::ResolveNow(DNSRequest& request) {
  request.status = kDNSNotResolved;
  request.result.clear();
  if (std::optional<std::string> listed = HostsFile::LookupSystem(request.host)) {
    request.result = std::move(*listed);
  } else if (HostsFile::IsAddressText(request.host)) {
    request.result = request.host;
  } else {
    std::uint32_t address = 0;
    if (!platform::get_host_by_name(request.host, address)) return;
    request.result = platform::inet_ntoa(address);
  }
  request.status = kDNSResolved;
}

bool DNSWorker::Resolve(std::unique_ptr<DNSRequest> request, DNSWorkerMsgHandler* direct) {
  if (!request) return false;
  registry().outstanding.fetch_add(1);
  OwnedRequest owned(request.release());
  if (owned->synchronous) {
    ResolveNow(*owned);
    if (direct) direct->Deliver(*owned);
    return true;
  }
  if (owned->window == 0) return false;
  DNSRequest* raw = owned.get();
  try {
    platform::thread([raw] { Work(raw); }).detach();
  } catch (...) {
    return false;  // no thread: the record is freed here
  }
  owned.release();  // the worker owns it now
  return true;
}

std::size_t DNSWorker::Outstanding() { return registry().outstanding.load(); }

}  // namespace Tovrin::PathnetSetup
