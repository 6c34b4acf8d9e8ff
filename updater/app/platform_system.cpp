/*
 * Implements the updater's system interface by forwarding each operation to the platform layer and
 * reshaping the results into booleans, optionals or error codes. Processes started through
 * shell_execute are kept in a map under small integer handles, which wait_process, exit_code and
 * close_process look up. Settings go to a profile file under the local application data folder.
 * The single-instance mutex stays open for as long as the object lives.
 */
#include "updater/app/platform_system.h"

#include "common/peerid/peer_id.h"
#include "platform/error.h"
#include "platform/file_ops.h"
#include "platform/file_stream.h"
#include "platform/firewall.h"
#include "platform/path.h"
#include "platform/power.h"
#include "platform/profile.h"
#include "platform/registry.h"
#include "platform/shell.h"
#include "platform/special_folders.h"
#include "platform/thread.h"
#include "platform/version_resource.h"
#include "platform/window_directory.h"
#include "updater/paths.h"
#include "updater/version.h"

namespace qv::updater {
namespace {

constexpr std::uint32_t error_empty_argument = 20100001;
constexpr std::uint32_t statistics_product_flag = 0x800000;
constexpr std::int32_t sw_show = 5;

// Adapts a platform file to output_file. write succeeds only when every byte was written, so a
// short write counts as a failure.
class platform_file : public output_file {
 public:
  explicit platform_file(platform::file f) : file_(std::move(f)) {}
  bool write(const void* data, std::size_t size) override {
    return file_.write(data, size) == static_cast<std::int64_t>(size);
  }
  void close() override { file_.close(); }

 private:
  platform::file file_;
};

}  // namespace

bool platform_system::file_exists(std::u16string_view path) { return platform::is_file(path); }
bool platform_system::delete_file(std::u16string_view path) { return platform::delete_file(path); }
bool platform_system::move_file(std::u16string_view s, std::u16string_view t) {
  return platform::move_file(s, t);
}

std::uint32_t platform_system::copy_file(std::u16string_view s, std::u16string_view t) {
  if (platform::copy_file(s, t, false)) return 0;
  std::uint32_t e = platform::get_last_error();
  // A failure that left the last error at 0 returns invalid_function instead, which keeps 0
  // meaning success.
  return e ? e : platform::win_error::invalid_function;
}

bool platform_system::create_directory(std::u16string_view path) { return platform::create_directory(path); }

std::unique_ptr<output_file> platform_system::create_file(std::u16string_view path) {
  // Opens with create_always and no sharing: an existing file is replaced, and no one else can
  // open it while it is written. Returns nullptr when it cannot be opened.
  platform::file f = platform::file::open(path, platform::file_access::write, platform::file_share::none,
                                          platform::file_disposition::create_always);
  if (!f.valid()) return nullptr;
  return std::make_unique<platform_file>(std::move(f));
}

std::optional<std::string> platform_system::read_small_file(std::u16string_view path) {
  platform::file_stream in;
  if (!in.open(path, "rb")) return std::nullopt;
  std::string out;
  char buf[4096];
  // Reads 4 KiB chunks until end of file, a failure, or at least 1 MiB. The limit is checked
  // before each read, so up to 1 MiB plus 4095 bytes can come back, and a longer file is returned
  // cut at that point.
  while (!in.eof() && !in.failed() && out.size() < (1u << 20)) {
    std::size_t n = in.read(buf, sizeof buf);
    out.append(buf, n);
    // A zero-byte read ends the loop even when neither end of file nor failure is flagged.
    if (n == 0) break;
  }
  if (in.failed()) return std::nullopt;
  return out;
}

bool platform_system::write_small_file(std::u16string_view path, std::string_view content) {
  return platform::write_file_replacing(path, content);
}

// The updater's own settings: beside the user's other application data, never in the work
// directory under the temporary folder that holds the package.
static std::u16string settings_file() {
  return platform::path_join_unlimited(platform::special_folder(platform::csidl::local_appdata),
                                       settings_file_below_local_appdata);
}

std::optional<std::u16string> platform_system::read_setting(std::u16string_view section,
                                                            std::u16string_view key) {
  return platform::profile_value(settings_file(), section, key);
}

bool platform_system::write_setting(std::u16string_view section, std::u16string_view key,
                                    std::optional<std::u16string_view> value) {
  const std::u16string file = settings_file();
  // Removing a key from a settings file that doesn't exist has nothing to do, so it succeeds
  // without creating the folder or the file.
  if (!value && !platform::is_file(file)) return true;
  platform::create_directory_tree(platform::path_folder(file));
  const std::u16string s(section), k(key);
  const std::u16string v = value ? std::u16string(*value) : std::u16string();
  // With no value, a null string is passed, which is the profile API's way of removing the key.
  return platform::write_private_profile_string(s.c_str(), k.c_str(), value ? v.c_str() : nullptr,
                                                file.c_str());
}

std::optional<std::u16string> platform_system::temp_path() {
  std::u16string t = platform::temp_path();
  if (t.empty()) return std::nullopt;
  return t;
}

std::u16string platform_system::file_version(std::u16string_view path) {
  // An empty path sets its own last error. A file without a version block also returns empty.
  if (path.empty()) {
    platform::set_last_error(error_empty_argument);
    return {};
  }
  auto v = platform::read_version_resource(path);
  if (!v) return {};
  return format_file_version(v->file.ms, v->file.ls);
}

std::u16string platform_system::module_file_name() { return platform::module_file_name(); }
std::uint32_t platform_system::current_process_id() { return platform::current_process_id(); }

std::u16string platform_system::install_channel() {
  std::u16string value;
  // Any nonzero result, such as a missing value, yields an empty string, so callers see a missing
  // value and an empty one alike.
  if (platform::reg_get_string(platform::reg_hive::current_user, u"Software\\Ravelon Network\\QVBexmere",
                               u"InstallChannel", value) != 0) {
    return {};
  }
  return value;
}

std::string platform_system::statistics_peer_id() {
  char buffer[qv::peerid::peer_id_length];
  // length goes in as the buffer size and comes back as the id's length. Any result other than
  // result_ok gives an empty string.
  int length = qv::peerid::peer_id_length;
  if (qv::peerid::get_peer_id_for_product(buffer, &length, statistics_product_flag) != qv::peerid::result_ok)
    return {};
  return std::string(buffer, static_cast<std::size_t>(length));
}

bool platform_system::create_process(std::u16string_view application, std::u16string_view command_line) {
  return platform::create_process(application, command_line, u"").valid();
}

process_handle platform_system::shell_execute(std::u16string_view file, std::u16string_view parameters,
                                              bool want_handle) {
  platform::shell_execute_result r = platform::shell_execute(u"", file, parameters, u"", sw_show);
  // Returns 0 to mean no handle: the start failed, no handle was wanted, or no process object came
  // back. Handles start at 1 and only grow.
  if (!r.ok() || !want_handle || !r.started.valid()) return 0;
  process_handle h = next_handle_++;
  processes_[h] = r.started;
  return h;
}

bool platform_system::wait_process(process_handle process) {
  auto it = processes_.find(process);
  if (it == processes_.end()) return false;
  // False for an unknown handle, or for any wait result other than object_0.
  return it->second.wait(platform::wait_infinite) == platform::wait_result::object_0;
}

std::optional<std::uint32_t> platform_system::exit_code(process_handle process) {
  auto it = processes_.find(process);
  std::uint32_t code = 0;
  // nullopt for an unknown handle, a failed query, or a process still running. A process that
  // really exits with the still_active code also reads as running.
  if (it == processes_.end() || !it->second.exit_code(code) || code == platform::still_active)
    return std::nullopt;
  return code;
}

void platform_system::close_process(process_handle process) { processes_.erase(process); }

void platform_system::terminate_other_updaters() {
  // Only the updaters of this prefix: another prefix is another machine.
  platform::terminate_processes_by_image_name(updater_file_name, 0, platform::current_process_id());
}

void platform_system::end_when_process_ends(std::uint32_t pid) {
  // Pid 0 is ignored. Otherwise a thread waits on that process and then ends this process with
  // exit code 0.
  if (pid == 0) return;
  // Lives until the process ends; the process never ends by returning past it.
  new platform::thread([pid] {
    platform::process p = platform::open_process(pid);
    p.wait(platform::wait_infinite);
    platform::terminate_current_process(0);
  });
}

bool platform_system::create_single_instance_mutex(std::u16string_view name) {
  mutex_ = platform::named_mutex::create(name);
  // True only when this call created the mutex. Keeping it in mutex_ holds it open, so a second
  // instance sees already_existed.
  return mutex_.valid() && !mutex_.already_existed();
}

void platform_system::close_window(std::u16string_view class_name, std::u16string_view title) {
  platform::post_close_to_window(class_name, title);
}

void platform_system::execution_state_continuous() {
  platform::set_thread_execution_state(platform::execution_state::continuous);
}

void platform_system::firewall_authorize(std::u16string_view path, std::u16string_view name) {
  auto authorised = platform::firewall_is_authorized(path);
  // Adds the rule only when the query worked and reported the program as not authorised. An
  // unknown state leaves the firewall untouched.
  if (authorised && !*authorised)
    platform::firewall_add_authorized_application({std::u16string(path), std::u16string(name), true});
}

void platform_system::firewall_release() {}

void platform_system::exit_process(int exit_code) {
  // The int is reinterpreted as unsigned, e.g. -1 becomes 0xFFFFFFFF.
  platform::terminate_current_process(static_cast<std::uint32_t>(exit_code));
}

}  // namespace qv::updater
