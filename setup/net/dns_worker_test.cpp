/*
 * Drives DNSWorker end to end through a real receiver window that the fixture creates and that is
 * pumped on the test thread. FakeResolver replaces the platform name lookup, so results are fixed
 * and the names that reach the resolver can be checked, while WriteHosts puts a hosts file in the
 * system folder to test that step. The tests cover hosts precedence, dotted addresses, delivery as
 * message 1690 on the window's thread, the synchronous path, a hung lookup, requesters that vanish
 * before or after the post, and refused requests. TearDown checks that every record was delivered
 * or freed.
 */
#include "setup/net/dns_worker.h"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <string>
#include <vector>

#include "platform/error.h"
#include "platform/file_ops.h"
#include "platform/file_stream.h"
#include "platform/overlapped_socket.h"
#include "platform/socket.h"
#include "platform/thread.h"
#include "setup/net/hosts_file.h"
#include "setup/scriptlib/async/safe_window.h"
#include "tests/support/loopback_listener.h"
#include "tests/support/pump.h"
#include "tests/support/test_prefix.h"

namespace Tovrin::PathnetSetup {
namespace {

// One delivered answer as the callback saw it; thread is the id of the thread the callback ran on,
// which the tests compare with the window's thread or a worker's.
struct answer {
  std::string host;
  std::string result;
  std::uint32_t status = 0;
  std::uintptr_t cookie = 0;
  std::uint32_t thread = 0;
};

// A receiver that also notes what reached its window, to see the message and its parameter.
class SpyHandler : public DNSWorkerMsgHandler {
 public:
  // The callback copies the record's fields, since the record is freed once the callback returns.
  explicit SpyHandler(std::vector<answer>* answers)
      : DNSWorkerMsgHandler([answers](DNSRequest& r) {
          answers->push_back({r.host, r.result, r.status, r.cookie, platform::current_thread_id()});
        }) {}
  platform::lresult WindowProc(platform::window_handle w, std::uint32_t msg, platform::wparam wp,
                               platform::lparam lp) {
    // Recorded before the base handler decides, so messages also counts 1690s that the handler
    // ignores as not its own.
    if (msg == kDNSResultMessage) messages.push_back(wp);
    return DNSWorkerMsgHandler::WindowProc(w, msg, wp, lp);
  }
  std::vector<platform::wparam> messages;
};
using Receiver = ORN::SafeWindowWrapper<SpyHandler>;

// The lookup seam for a test: answers from a table, counts the names asked, and can hold every
// lookup until released. Restores the system resolver when it goes.
class FakeResolver {
 public:
  // The installed lookup runs on worker threads, so every field is touched only under mutex_.
  FakeResolver() {
    platform::set_host_lookup([this](std::string_view name, std::uint32_t& out) {
      std::unique_lock<std::mutex> lock(mutex_);
      asked_.emplace_back(name);
      // waiting_ counts the lookups currently inside this function, held or not, for
      // WaitForWaiting.
      ++waiting_;
      changed_.notify_all();
      // With hold_ set, each lookup blocks here until Release, which stands in for a hung name
      // server.
      changed_.wait(lock, [&] { return !hold_; });
      --waiting_;
      if (name == "known.example") {
        out = platform::inet_addr("127.0.0.7");
        return true;
      }
      // Every other name fails, so the worker leaves status at 403 and result empty.
      platform::set_last_error(platform::wsa_error::host_not_found);
      return false;
    });
  }
  ~FakeResolver() {
    // Release comes first so that lookups still held can finish before the seam is reset.
    Release();
    platform::set_host_lookup(nullptr);
  }
  void Hold() {
    std::lock_guard<std::mutex> lock(mutex_);
    hold_ = true;
  }
  void Release() {
    std::lock_guard<std::mutex> lock(mutex_);
    hold_ = false;
    changed_.notify_all();
  }
  // Gives up after ten seconds and returns false, so a test waiting for n blocked lookups fails
  // instead of hanging.
  bool WaitForWaiting(int n) {
    std::unique_lock<std::mutex> lock(mutex_);
    return changed_.wait_for(lock, std::chrono::seconds(10), [&] { return waiting_ >= n; });
  }
  std::vector<std::string> Asked() {
    std::lock_guard<std::mutex> lock(mutex_);
    return asked_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<std::string> asked_;
  bool hold_ = false;
  int waiting_ = 0;
};

class DNSWorkerTest : public ::testing::Test {
 protected:
  // Each test gets a fresh window; its handle goes into every request that Ask makes.
  void SetUp() override {
    receiver_ = new Receiver(&answers_);
    ASSERT_TRUE(receiver_->Create());
  }
  void TearDown() override {
    // Skipped when a test destroyed the receiver itself and set receiver_ to null.
    if (receiver_) receiver_->DestroyAndDelete();
    // Every record ends: delivered or freed.
    EXPECT_TRUE(qv_test::pump_until([] { return DNSWorker::Outstanding() == 0; }));
  }

  // Replaces the file that the worker reads at each lookup, so a test's entries take effect at
  // once.
  void WriteHosts(const std::string& bytes) {
    const std::u16string folder = HostsFile::SystemFolder();
    const std::uint32_t rc = platform::create_directory_tree(folder);
    // create_directory_tree must return 0 or 183; any other code fails the test.
    ASSERT_TRUE(rc == 0 || rc == 183);
    ASSERT_TRUE(platform::write_file_replacing(folder + u"hosts", bytes));
  }

  bool Ask(const std::string& host, std::uintptr_t cookie = 0) {
    auto request = std::make_unique<DNSRequest>();
    request->host = host;
    request->window = receiver_->GetHwnd();
    request->cookie = cookie;
    return DNSWorker::Resolve(std::move(request));
  }
  // Pumps this thread's messages until one more answer arrives; gives a default answer when none
  // came, with the failure already reported.
  answer AskAndWait(const std::string& host) {
    const std::size_t before = answers_.size();
    EXPECT_TRUE(Ask(host));
    EXPECT_TRUE(qv_test::pump_until([&] { return answers_.size() > before; }));
    return answers_.empty() ? answer{} : answers_.back();
  }

  qv_test::test_prefix prefix_;
  std::vector<answer> answers_;
  Receiver* receiver_ = nullptr;
};

TEST_F(DNSWorkerTest, HostsEntryWinsOverTheResolver) {
  FakeResolver resolver;
  WriteHosts("# relay for tests\r\n127.0.0.2 known.example relay.test\r\n");
  const answer a = AskAndWait("known.example");
  EXPECT_EQ(a.status, kDNSResolved);
  EXPECT_EQ(a.result, "127.0.0.2");  // the resolver would give 127.0.0.7
  EXPECT_EQ(AskAndWait("relay.test").result, "127.0.0.2");
  EXPECT_TRUE(resolver.Asked().empty());
  // Names are exact: another case goes on to the resolver.
  EXPECT_EQ(AskAndWait("Relay.Test").status, kDNSNotResolved);
  // The hosts scan compares names exactly and misses, and the fake resolver fails for this name,
  // giving 403.
  EXPECT_EQ(resolver.Asked(), std::vector<std::string>{"Relay.Test"});
}

TEST_F(DNSWorkerTest, AHostsEntryReachesAServerListeningOnlyAtItsAddress) {
  FakeResolver resolver;  // would say 127.0.0.7, where nothing listens
  qv_test::loopback_listener server("127.0.0.2");
  ASSERT_TRUE(server.valid());
  WriteHosts("127.0.0.2 known.example\n");
  const answer a = AskAndWait("known.example");
  ASSERT_EQ(a.status, kDNSResolved);
  // Connect as the relay transport does: bound overlapped socket, ConnectEx, the port's packet.
  platform::completion_port port = platform::completion_port::create();
  const platform::socket_handle s = platform::overlapped_tcp_socket();
  // ConnectEx needs a bound socket, so the socket is bound to any address on port 0 first; the
  // completion key is 1.
  ASSERT_EQ(platform::bind(s, platform::inaddr_any, 0), 0);
  ASSERT_TRUE(port.associate_socket(s, 1));
  platform::connect_ex_function connect_ex = nullptr;
  std::uint32_t n = 0;
  ASSERT_EQ(platform::wsa_ioctl(s, platform::sio_get_extension_function_pointer, &platform::wsaid_connectex,
                                sizeof(GUID), &connect_ex, sizeof connect_ex, &n),
            0);
  platform::overlapped ov;
  EXPECT_FALSE(connect_ex(s, platform::inet_addr(a.result), server.port(), nullptr, 0, nullptr, &ov));
  EXPECT_TRUE(server.accept(10000).valid());
  platform::completion_packet p;
  EXPECT_TRUE(port.wait(10000, p));
  EXPECT_EQ(p.ov, &ov);
  EXPECT_EQ(p.error, 0u);
  platform::close_socket(s);
  port.close();
  EXPECT_TRUE(resolver.Asked().empty());
}

TEST_F(DNSWorkerTest, DottedAddressIsTakenUnchanged) {
  FakeResolver resolver;
  // "127.1" is a short form that inet_addr accepts; the result keeps the text as written.
  for (const char* dotted : {"127.0.0.1", "10.1.2.3", "127.1"}) {
    const answer a = AskAndWait(dotted);
    EXPECT_EQ(a.status, kDNSResolved) << dotted;
    EXPECT_EQ(a.result, dotted);
  }
  EXPECT_TRUE(resolver.Asked().empty());
}

// No FakeResolver here, so the system's own hosts file or resolver answers.
TEST_F(DNSWorkerTest, LocalhostThroughTheRealLookup) {
  const answer a = AskAndWait("localhost");
  EXPECT_EQ(a.status, kDNSResolved);
  EXPECT_EQ(a.result, "127.0.0.1");
}

TEST_F(DNSWorkerTest, ResolverAnswersAsDottedTextAndUnresolvableGives403) {
  FakeResolver resolver;
  answer a = AskAndWait("known.example");
  EXPECT_EQ(a.status, kDNSResolved);
  EXPECT_EQ(a.result, "127.0.0.7");
  a = AskAndWait("no.such.host.invalid");
  EXPECT_EQ(a.status, kDNSNotResolved);
  // ResolveNow clears result before trying, so a failed lookup never carries text over.
  EXPECT_EQ(a.result, "");
  // An empty name fails every step, giving 403.
  a = AskAndWait("");
  EXPECT_EQ(a.status, kDNSNotResolved);
}

TEST_F(DNSWorkerTest, AnswersComeAsMessage1690WithTheRecordOnTheWindowsThread) {
  FakeResolver resolver;
  ASSERT_TRUE(Ask("known.example", 77));
  ASSERT_TRUE(qv_test::pump_until([&] { return !answers_.empty(); }));
  ASSERT_EQ(receiver_->messages.size(), 1u);
  // The wparam is the record's pointer, so it is never zero.
  EXPECT_NE(receiver_->messages[0], 0u);  // the record itself
  EXPECT_EQ(answers_[0].cookie, 77u);
  EXPECT_EQ(answers_[0].host, "known.example");
  // The callback ran on the thread that pumps the window, which is the test thread.
  EXPECT_EQ(answers_[0].thread, platform::current_thread_id());
  // A stray 1690 names no record of the worker: ignored, nothing dereferenced.
  DNSRequest forged;
  forged.window = receiver_->GetHwnd();
  // The forged record names this window but was never put in the worker's registry, so WindowProc
  // drops it without calling back.
  ASSERT_TRUE(receiver_->PostMessage(kDNSResultMessage, reinterpret_cast<platform::wparam>(&forged), 0));
  ASSERT_TRUE(receiver_->PostMessage(kDNSResultMessage, 0x1234, 0));
  qv_test::pump_for(50);
  EXPECT_EQ(answers_.size(), 1u);
  // All three 1690s reached the window, yet only the real one produced an answer.
  EXPECT_EQ(receiver_->messages.size(), 3u);
}

TEST_F(DNSWorkerTest, SynchronousRequestIsDeliveredDirectlyOnTheCallingThread) {
  FakeResolver resolver;
  std::vector<answer> direct_answers;
  // This handler never gets a window; the synchronous path calls its Deliver directly.
  SpyHandler direct(&direct_answers);
  auto request = std::make_unique<DNSRequest>();
  request->host = "known.example";
  request->synchronous = true;
  ASSERT_TRUE(DNSWorker::Resolve(std::move(request), &direct));
  ASSERT_EQ(direct_answers.size(), 1u);  // before Resolve returned
  EXPECT_EQ(direct_answers[0].result, "127.0.0.7");
  EXPECT_EQ(direct_answers[0].thread, platform::current_thread_id());
  // From a worker thread: delivered on that thread, no window involved.
  std::uint32_t worker_id = 0;
  platform::thread worker([&] {
    worker_id = platform::current_thread_id();
    auto r = std::make_unique<DNSRequest>();
    r->host = "unknown.example";
    r->synchronous = true;
    // unknown.example fails in the fake resolver; the answer still reaches direct, this time on
    // the worker thread.
    DNSWorker::Resolve(std::move(r), &direct);
  });
  worker.join();
  ASSERT_EQ(direct_answers.size(), 2u);
  EXPECT_EQ(direct_answers[1].status, kDNSNotResolved);
  EXPECT_EQ(direct_answers[1].thread, worker_id);
  // Neither synchronous request posted anything to the fixture's window.
  EXPECT_TRUE(answers_.empty());
  EXPECT_TRUE(receiver_->messages.empty());
}

TEST_F(DNSWorkerTest, AHungLookupHoldsUpNeitherTheUiThreadNorOtherRequests) {
  FakeResolver resolver;
  WriteHosts("127.0.0.2 listed\n");
  resolver.Hold();
  // slow.example blocks in the held resolver on its own worker thread.
  ASSERT_TRUE(Ask("slow.example", 1));
  ASSERT_TRUE(resolver.WaitForWaiting(1));
  // Another name is answered while the first still hangs.
  ASSERT_TRUE(Ask("listed", 2));
  // "listed" is answered from the hosts file, so it never reaches the held resolver and its answer
  // arrives first.
  ASSERT_TRUE(qv_test::pump_until([&] { return !answers_.empty(); }));
  EXPECT_EQ(answers_[0].cookie, 2u);
  // Only the hung record is still alive; the delivered one was freed after its callback.
  EXPECT_EQ(DNSWorker::Outstanding(), 1u);
  resolver.Release();
  ASSERT_TRUE(qv_test::pump_until([&] { return answers_.size() == 2; }));
  EXPECT_EQ(answers_[1].cookie, 1u);
  // slow.example is unknown to the fake resolver, so the late answer is 403.
  EXPECT_EQ(answers_[1].status, kDNSNotResolved);
}

TEST_F(DNSWorkerTest, RequesterGoneBeforeTheAnswerIsNeverCalled) {
  FakeResolver resolver;
  resolver.Hold();
  ASSERT_TRUE(Ask("known.example"));
  ASSERT_TRUE(resolver.WaitForWaiting(1));
  // The window goes while the worker is still blocked, so the worker's later post fails.
  receiver_->DestroyAndDelete();
  receiver_ = nullptr;
  resolver.Release();
  // The worker finds the window gone and frees the record.
  ASSERT_TRUE(qv_test::pump_until([] { return DNSWorker::Outstanding() == 0; }));
  EXPECT_TRUE(answers_.empty());
}

TEST_F(DNSWorkerTest, RequesterGoneWithTheAnswerAlreadyQueuedIsNeverCalled) {
  // A dotted address needs no resolver, so the answer is posted quickly.
  ASSERT_TRUE(Ask("127.0.0.1"));
  // Wait, without dispatching, until the answer sits in this thread's queue.
  platform::message m;
  // Polls for up to about ten seconds without dispatching.
  for (int i = 0; i < 1000 && !platform::peek_message(m, false); ++i) platform::sleep_ms(10);
  ASSERT_EQ(m.id, kDNSResultMessage);
  // The record is posted but not yet taken, so it still counts as outstanding.
  EXPECT_EQ(DNSWorker::Outstanding(), 1u);
  receiver_->DestroyAndDelete();  // the window frees what was posted to it
  receiver_ = nullptr;
  // OnWindowGone freed the queued record while the window was destroyed, before any pumping.
  EXPECT_EQ(DNSWorker::Outstanding(), 0u);
  qv_test::pump_for(50);
  EXPECT_TRUE(answers_.empty());
}

TEST_F(DNSWorkerTest, RequestsWithoutAWindowAreRefused) {
  auto request = std::make_unique<DNSRequest>();
  request->host = "localhost";
  // An asynchronous request with no window is refused and freed.
  EXPECT_FALSE(DNSWorker::Resolve(std::move(request)));
  // A null request is refused before the outstanding count is raised.
  EXPECT_FALSE(DNSWorker::Resolve(nullptr));
  EXPECT_EQ(DNSWorker::Outstanding(), 0u);
}

}  // namespace
}  // namespace Tovrin::PathnetSetup
