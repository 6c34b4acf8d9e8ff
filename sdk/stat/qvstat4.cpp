// The statistics library: handles in a table, every record appended to the handle's storage
// file and flushed to disk before the call returns.
#include "qvstat4.h"

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <map>
#include <mutex>
#include <string>

#include "platform/path.h"
#include "platform/text.h"

namespace {

// One handle's own copy of the caller's parameters. Each text member is copied into a std::string
// at init, so the caller's pointers need not outlive QVSTAT4_InitParam. storage_native is the
// storage path converted for the platform's file calls.
struct stat_instance {
  std::string app_key, product, version, channel, server, peer_id;
  std::uint32_t send_interval_seconds = 0, max_cached_records = 0, reserved = 0;
  std::uint32_t user_id = 0;
  std::int32_t flag = 0;
  std::string local_stat, storage_native;
};

// The process-wide handle table, guarded by mutex. next starts at 1 and each successful init takes
// the next number, so handles count up from 1. A number freed by QVSTAT4_Uninit is not handed out
// again until the counter wraps.
struct state {
  std::mutex mutex;
  std::map<std::uint32_t, stat_instance> instances;
  std::uint32_t next = 1;
};

// A function-local static is built on first use, so the table is ready even when the first call
// comes from another static initializer.
state& library() {
  static state s;
  return s;
}

// Every exported entry point except QVSTAT4_CallCount increments this before checking its
// arguments. The count therefore includes failed calls and calls with null or unknown arguments.
std::atomic<std::uint32_t> calls{0};

// A null text pointer is recorded as "(null)": the real library does not accept one, and a
// test should see it rather than an empty text.
std::string text(const char* s) { return s ? std::string(s) : std::string("(null)"); }

// Copies each unit up to the terminating zero into a char16_t, then converts the result to UTF-8.
// A null pointer gives an empty text, which QVSTAT4_InitParam rejects for the storage path.
std::string wide(const qvstat4_wchar* s) {
  if (!s) return {};
  std::u16string w;
  while (*s) w.push_back(static_cast<char16_t>(*s++));
  return platform::utf16_to_utf8(w);
}

// Keeps a value from splitting a record into extra fields or lines. For example, the channel
// "Pub<tab>lic" is written as Pub\tlic with a literal backslash. A backslash is doubled so that an
// escape and a real backslash stay distinguishable.
std::string escape(const std::string& v) {
  std::string out;
  for (char c : v) {
    if (c == '\t')
      out += "\\t";
    else if (c == '\n')
      out += "\\n";
    else if (c == '\r')
      out += "\\r";
    else if (c == '\\')
      out += "\\\\";
    else
      out.push_back(c);
  }
  return out;
}

// A record is its kind word followed by these tab-led name=value pairs.
std::string field(const char* name, const std::string& value) {
  return std::string("\t") + name + "=" + escape(value);
}

// Read under the table lock, so user shows the id from the latest QVSTAT4_SetUserID.
std::string context(const stat_instance& i) {
  return field("user", std::to_string(i.user_id)) + field("product", i.product) +
         field("version", i.version) + field("channel", i.channel) + field("peer_id", i.peer_id);
}

// Opens, writes, fsyncs and closes the file for each record, so the record is on disk when the
// call returns. O_APPEND makes every write land at the current end of the file. The result is true
// only if open succeeds, the whole line is written and fsync succeeds.
bool append(const stat_instance& i, const std::string& line) {
  int fd = ::open(i.storage_native.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
  if (fd < 0) return false;
  std::string l = line + "\n";
  bool ok = ::write(fd, l.data(), l.size()) == static_cast<ssize_t>(l.size());
  // fsync sits on the left of &&, so it runs even after a short write.
  ok = ::fsync(fd) == 0 && ok;
  ::close(fd);
  return ok;
}

// Runs `f` on the handle's instance under the lock; 0 for an unknown handle.
template <class F>
int with_instance(std::uint32_t handle, F f) {
  std::lock_guard<std::mutex> lock(library().mutex);
  auto it = library().instances.find(handle);
  if (it == library().instances.end()) return 0;
  // The lock stays held while f does its file I/O, so records from all handles are written one at
  // a time.
  return f(it->second) ? 1 : 0;
}

}  // namespace

extern "C" {

// A null p is counted and otherwise ignored. The text members get empty literals rather than null.
// storage_stat stays null, so QVSTAT4_InitParam fails until the caller sets a path.
void QVSTAT4_PrepareParam(QVSTAT4_PARAM* p) {
  ++calls;
  if (!p) return;
  p->app_key = "";
  p->product = "";
  p->version = "";
  p->channel = "";
  p->server = "";
  p->peer_id = "";
  p->send_interval_seconds = 300;
  p->max_cached_records = 1000;
  p->user_id = 0;
  p->reserved = 0;
  p->flag = 0;
  p->local_stat = nullptr;
  p->storage_stat = nullptr;
}

// Returns 1 and sets *handle only after the init record is on disk. On a null argument, empty
// product, empty storage path or failed write it returns 0, leaves *handle untouched and adds no
// table entry. A null product is recorded as "(null)", which is not empty, so it passes the
// product check.
int QVSTAT4_InitParam(const QVSTAT4_PARAM* p, std::uint32_t* handle) {
  ++calls;
  if (!p || !handle) return 0;
  stat_instance i;
  i.app_key = text(p->app_key);
  i.product = text(p->product);
  i.version = text(p->version);
  i.channel = text(p->channel);
  i.server = text(p->server);
  i.peer_id = text(p->peer_id);
  i.send_interval_seconds = p->send_interval_seconds;
  i.max_cached_records = p->max_cached_records;
  i.user_id = p->user_id;
  i.reserved = p->reserved;
  i.flag = p->flag;
  i.local_stat = wide(p->local_stat);
  std::string storage = wide(p->storage_stat);
  if (i.product.empty() || storage.empty()) return 0;
  i.storage_native = platform::to_native_path(storage);
  std::string line = "init" + field("app_key", i.app_key) + field("product", i.product) +
                     field("version", i.version) + field("channel", i.channel) + field("peer_id", i.peer_id) +
                     field("flag", std::to_string(i.flag)) + field("local", i.local_stat) +
                     field("storage", storage) + field("server", i.server) +
                     field("send_interval", std::to_string(i.send_interval_seconds)) +
                     field("max_cached", std::to_string(i.max_cached_records)) +
                     field("user", std::to_string(i.user_id)) + field("reserved", std::to_string(i.reserved));
  // The record is written before the lock is taken and before a handle exists, so an unwritable
  // storage file leaves no handle behind.
  if (!append(i, line)) return 0;
  std::lock_guard<std::mutex> lock(library().mutex);
  std::uint32_t h = library().next++;
  library().instances[h] = std::move(i);
  *handle = h;
  return 1;
}

// kind and interval are only recorded, not acted on.
int QVSTAT4_StartOnlineStat(int kind, int interval, std::uint32_t handle) {
  ++calls;
  return with_instance(handle, [&](stat_instance& i) {
    return append(
        i, "online" + field("kind", std::to_string(kind)) + field("interval", std::to_string(interval)));
  });
}

// The new id is stored even if the record fails to write. The result reports only the write.
int QVSTAT4_SetUserID(std::uint32_t user_id, std::uint32_t handle) {
  ++calls;
  return with_instance(handle, [&](stat_instance& i) {
    i.user_id = user_id;
    return append(i, "user" + field("id", std::to_string(user_id)));
  });
}

int QVSTAT4_TrackClick(const char* name, std::uint32_t handle) {
  ++calls;
  return with_instance(
      handle, [&](stat_instance& i) { return append(i, "click" + field("name", text(name)) + context(i)); });
}

// Null text arguments appear as "(null)". The four integers are written in decimal.
int QVSTAT4_TrackEvent(const char* a, const char* b, const char* c, int n1, int n2, int n3, int n4,
                       const char* d, std::uint32_t handle) {
  ++calls;
  return with_instance(handle, [&](stat_instance& i) {
    return append(i, "event" + field("a", text(a)) + field("b", text(b)) + field("c", text(c)) +
                         field("n1", std::to_string(n1)) + field("n2", std::to_string(n2)) +
                         field("n3", std::to_string(n3)) + field("n4", std::to_string(n4)) +
                         field("d", text(d)) + context(i));
  });
}

// The handle is removed whether or not the uninit record is written. The result reports only
// whether the handle was known.
int QVSTAT4_Uninit(std::uint32_t handle) {
  ++calls;
  std::lock_guard<std::mutex> lock(library().mutex);
  auto it = library().instances.find(handle);
  if (it == library().instances.end()) return 0;
  append(it->second, "uninit");
  library().instances.erase(it);
  return 1;
}

// Reads the counter without adding to it.
std::uint32_t QVSTAT4_CallCount(void) { return calls.load(); }

}  // extern "C"
