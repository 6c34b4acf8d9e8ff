// The DNS worker: resolves host names off the UI thread, hosts file first, and hands each
// answer back to the UI thread through a receiver window.
//
// Resolution of one request (ResolveNow):
//   1. the hosts file (HostsFile::LookupSystem, read at each lookup): a hit gives its address;
//   2. otherwise a name that inet_addr accepts (a dotted address) is the result unchanged;
//   3. otherwise platform::get_host_by_name: the first IPv4 address, as inet_ntoa text.
//   status starts at 403 (kDNSNotResolved) and becomes 0 (kDNSResolved) when a step gave an
//   address. The result is always text that platform::inet_addr accepts.
//
// Delivery:
//   - asynchronous (synchronous == false): DNSWorker::Resolve starts one worker thread for the
//     request (so a hung lookup holds up nobody else and never the UI thread), which resolves
//     and posts message 1690 (kDNSResultMessage) with the record as wparam to request->window,
//     a SafeWindowWrapper<DNSWorkerMsgHandler>'s window. The handler calls its callback with
//     the record on the window's thread, then deletes the record.
//   - synchronous (synchronous == true): Resolve resolves on the calling thread (it blocks: for
//     worker threads) and calls `direct`'s callback with the record before it returns.
//
// Ownership: Resolve takes the record. It lives until its answer was handed over; when the
// requester is gone first (its window destroyed before or after the post), the record is freed
// without calling anybody: by the worker when the post fails, or by the handler's window when
// it goes with answers still queued for it. A requester may therefore destroy its handler at any
// time, also while its lookup hangs; nothing reaches it afterwards.
//
// Usage on the UI thread:
//   auto* receiver = new Tovrin::ORN::SafeWindowWrapper<DNSWorkerMsgHandler>(
//       [this](DNSRequest& r) { OnResolved(r.status, r.result, r.cookie); });
//   receiver->Create();
//   auto request = std::make_unique<DNSRequest>();
//   request->host = "relay.example"; request->window = receiver->GetHwnd(); request->cookie = id;
//   DNSWorker::Resolve(std::move(request));
//   ... later, at any time: receiver->DestroyAndDelete();
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "platform/message_loop.h"

namespace Tovrin::PathnetSetup {

inline constexpr std::uint32_t kDNSResultMessage = 1690;
inline constexpr std::uint32_t kDNSResolved = 0;
inline constexpr std::uint32_t kDNSNotResolved = 403;

// The request record.
struct DNSRequest {
  std::string host;    // the name asked for (narrow)
  std::string result;  // the address text once resolved
  std::uint32_t status = kDNSNotResolved;
  platform::window_handle window = 0;  // the DNSWorkerMsgHandler window that receives 1690
  bool synchronous = false;            // deliver directly on the calling thread
  std::uintptr_t cookie = 0;           // the requester's own value, handed back untouched
};

// The receiver of answers, used inside Tovrin::ORN::SafeWindowWrapper. Lives on the UI thread.
class DNSWorkerMsgHandler {
 public:
  // Called with each answer on the window's thread (or, for a synchronous request, on the
  // requesting thread); the record is freed when it returns. The callback may destroy the
  // handler (DestroyAndDelete) from inside.
  using Callback = std::function<void(DNSRequest& request)>;

  explicit DNSWorkerMsgHandler(Callback callback) : callback_(std::move(callback)) {}
  virtual ~DNSWorkerMsgHandler() = default;

  platform::lresult WindowProc(platform::window_handle w, std::uint32_t msg, platform::wparam wp,
                               platform::lparam lp);
  // Frees the answers that were posted to this window and will never arrive.
  void OnWindowGone();

  // Hands `request` to the callback (the direct path; also used by WindowProc).
  void Deliver(DNSRequest& request);

 private:
  Callback callback_;
  platform::window_handle window_ = 0;  // remembered at wm::create for OnWindowGone
};

class DNSWorker {
 public:
  // Starts resolving `request` (see the top of this file). Returns true when the request was
  // taken on: asynchronous ones are then answered (or freed, requester gone) exactly once. False
  // when no worker thread could be started, or an asynchronous request names no window; the
  // record is freed and nothing is posted.
  static bool Resolve(std::unique_ptr<DNSRequest> request, DNSWorkerMsgHandler* direct = nullptr);

  // Resolves `request` on the calling thread (steps 1 to 3), setting result and status.
  static void ResolveNow(DNSRequest& request);

  // Records alive now: being resolved, or posted and not yet delivered or freed (tests).
  static std::size_t Outstanding();
};

}  // namespace Tovrin::PathnetSetup
