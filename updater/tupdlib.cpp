#include "updater/tupdlib.h"

#include <array>

#include "common/crypto/sha256.h"
#include "platform/datagram.h"
#include "platform/debug_trace.h"
#include "platform/internet.h"
#include "platform/message_loop.h"
#include "platform/path.h"
#include "platform/socket.h"
#include "platform/text.h"
#include "updater/description.h"
#include "updater/paths.h"
#include "updater/version.h"

namespace qv::updater {
namespace {

// Does nothing unless debug tracing is on, and adds a newline only to lines that lack one.
void trace(const std::vector<std::string>& lines) {
  if (!platform::debug_trace_enabled()) return;
  for (const std::string& l : lines) {
    platform::output_debug_string(!l.empty() && l.back() == '\n' ? l : l + "\n");
  }
}

// Packs the value low byte first, so 4106 (0x100A) goes out as 0A 10 00 00; a negative value is
// sent as its two's-complement bits.
bool send_progress(platform::datagram_socket& socket, std::int32_t value) {
  const auto v = static_cast<std::uint32_t>(value);
  const std::array<unsigned char, 4> le{static_cast<unsigned char>(v), static_cast<unsigned char>(v >> 8),
                                        static_cast<unsigned char>(v >> 16),
                                        static_cast<unsigned char>(v >> 24)};
  return socket.send_to(platform::inet_addr("127.0.0.1"), progress_port, le.data(), le.size());
}

// Appends the install folder in quotes: head -mode:manual with folder C:\P gives -mode:manual
// -InstallDir:"C:\P".
std::u16string install_parameters(std::u16string_view head, std::u16string_view install_dir) {
  std::u16string p(head);
  p += u" -InstallDir:\"";
  p += install_dir;
  p += u"\"";
  return p;
}

}  // namespace

bool tupdlib::init(std::u16string_view product, std::u16string_view name, std::u16string_view module,
                   std::u16string_view xml) {
  if (initialized_) return false;
  if (product.empty() || name.empty() || module.empty() || xml.empty()) return false;
  auto temp = system_.temp_path();
  if (!temp) return false;
  product_ = product;
  name_ = name;
  module_ = module;
  xml_ = xml;
  version_ = system_.file_version(module_);
  install_dir_ = install_dir_of(module_);
  initialized_ = !version_.empty();
  if (!initialized_) return false;
  derived_paths p = derive_paths(*temp, product_, version_);
  work_dir_ = p.work_dir;
  temp_exe_path_ = p.temp_exe_path;
  setup_path_ = p.setup_path;
  setup_tmp_path_ = p.setup_tmp_path;
  description_path_ = p.description_path;
  return true;
}

restart_values tupdlib::values() const { return {module_, xml_, product_, name_, version_}; }

std::u16string tupdlib::updater_in_exe_folder() {
  return platform::path_join_unlimited(platform::path_folder(system_.module_file_name()), updater_file_name);
}

// The create_directory result is not checked, so an existing work folder is no obstacle; the
// local_stat.xml copy does not affect the result.
bool tupdlib::self_copy() {
  system_.create_directory(work_dir_);
  const std::u16string from = platform::path_folder(system_.module_file_name());
  for (std::u16string_view file : self_copy_files) {
    std::uint32_t error = system_.copy_file(platform::path_join_unlimited(from, file),
                                            platform::path_join_unlimited(work_dir_, file));
    if (error == 0 || error == 32) continue;  // a file in use is left as it is
    return false;
  }
  system_.copy_file(platform::path_join_unlimited(from, u"data\\local_stat.xml"),
                    platform::path_join_unlimited(work_dir_, u"local_stat.xml"));
  return true;
}

bool tupdlib::restart_temp_copy(const command_line& received) {
  std::u16string line = temp_copy_command_line(temp_exe_path_, received.mode, values(),
                                               received.download_ok_text, received.pid_text);
  return system_.create_process(u"", line);
}

// When the start succeeds and a checked package is ready, this process exits with 0 and leaves the
// work to the started one.
bool tupdlib::auto_relaunch(bool initial_start) {
  if (!initialized_) return false;
  process_start start =
      auto_relaunch_command(updater_in_exe_folder(), initial_start, values(), system_.current_process_id());
  system_.execution_state_continuous();
  bool started = system_.create_process(start.application_name, start.command_line);
  if (started && ready_setup()) system_.exit_process(0);
  return started;
}

bool tupdlib::manual_relaunch(bool initial_start, int download_ok) {
  if (!initialized_) return false;
  process_start start = manual_relaunch_command(updater_in_exe_folder(), initial_start, values(), download_ok,
                                                system_.current_process_id());
  return system_.create_process(start.application_name, start.command_line);
}

// Any mode other than manual or auto does no work; every path ends by posting the quit message to
// the thread's loop.
void tupdlib::run() {
  if (mode_ == u"manual") {
    if (auto setup = ready_setup()) {
      run_setup_manual(*setup);
    } else {
      check_and_download(true);
    }
  } else if (mode_ == u"auto") {
    if (auto setup = ready_setup()) {
      run_setup_auto(*setup);
    } else {
      check_and_download(false);
    }
  }
  platform::post_quit_message(0);
}

void tupdlib::delete_package_files() {
  system_.delete_file(setup_tmp_path_);
  system_.delete_file(setup_path_);
  system_.delete_file(digest_path_of(setup_path_));
}

std::optional<package_record> tupdlib::load_record() {
  auto text = system_.read_setting(product_, package_record_key);
  return text ? parse_package_record(*text) : std::nullopt;
}

bool tupdlib::store_record(const package_record& record) {
  return system_.write_setting(product_, package_record_key, format_package_record(record));
}

void tupdlib::clear_record() { system_.write_setting(product_, package_record_key, std::nullopt); }

void tupdlib::drop_package() {
  system_.delete_file(setup_path_);
  system_.delete_file(digest_path_of(setup_path_));
  clear_record();
}

// The count is stored before the setup starts. A missing record yields the limit, so
// after_failed_install drops the package at the first failure.
int tupdlib::count_attempt() {
  auto record = load_record();
  if (!record) return max_install_attempts;  // ready_setup() vouched for it a moment ago
  ++record->attempts;
  store_record(*record);
  return record->attempts;
}

// Success needs exit code 0 and the module's version now equal to the package's; a missing code or
// an uncomparable version counts as failure.
bool tupdlib::install_succeeded(process_handle installer, std::u16string_view package_version) {
  auto code = system_.exit_code(installer);
  if (!code || *code != 0) return false;
  auto order = compare_versions(system_.file_version(module_), package_version);
  return order && *order == 0;
}

// Below the limit the package stays for another start and false is returned; at the limit it is
// dropped together with its record.
bool tupdlib::after_failed_install(int attempts) {
  if (attempts < max_install_attempts) return false;
  drop_package();
  return true;
}

// Raises check 0 first. In download mode leftovers must be removable, else check -1 and ok false;
// otherwise ok is true even when the description could not be fetched, leaving decide_update to
// judge it.
tupdlib::prepared tupdlib::prepare(bool download_mode) {
  prepared out;
  system_.create_directory(work_dir_);
  raise_check(0);
  if (download_mode) {
    for (const std::u16string* leftover : {&setup_tmp_path_, &setup_path_}) {
      if (system_.file_exists(*leftover) && !system_.delete_file(*leftover)) {
        raise_check(-1);
        return out;
      }
    }
    // A digest and a record belong to the package they were kept with, which is gone now.
    system_.delete_file(digest_path_of(setup_path_));
    clear_record();
  }
  out.ok = true;
  if (download(xml_, description_path_, false)) {
    if (auto d = read_description(description_path_)) out.description = std::move(*d);
  }
  description_ = out.description.update_date_descripe;
  return out;
}

void tupdlib::check_and_download(bool progress) {
  prepared p = prepare(true);
  if (!p.ok) return;
  update_decision decision = decide_update(p.description, version_, nullptr);
  trace(decision.diagnostics);
  if (!decision.allowed) {
    raise_check(-1);
    return;
  }
  new_version_ = decision.new_version;
  package_download(p.description, progress);
}

// prepare(false) keeps any downloaded package, so a ready one can still be handed over; a manual
// verdict removes only the partial download and calls auto_relaunch(true) when a package is
// present.
int tupdlib::check(const std::string& peer_id) {
  prepared p = prepare(false);
  update_decision decision = decide_update(p.description, version_, &peer_id);
  trace(decision.diagnostics);
  // A description lacking its required fields gives verdict_none and check -1, whatever else it
  // holds.
  if (!decision.required_fields) {
    check_result_ = verdict_none;
    raise_check(-1);
    return check_result_;
  }
  if (decision.allowed) new_version_ = decision.new_version;
  check_result_ = check_verdict(decision, p.description.update_type);
  if (check_result_ == verdict_manual) {
    system_.delete_file(setup_tmp_path_);
    if (system_.file_exists(setup_path_)) auto_relaunch(true);
  }
  return check_result_;
}

void tupdlib::package_download(const update_description& description, bool progress) {
  raise_check(1);
  raise_download(0);
  const std::u16string& expected = description.update_sha256;
  // A digest that is named must be valid, even when blank: that never means "not checked".
  const bool digest_named = description.update_sha256_given || !expected.empty();
  // A description that names no digest accepts any package, yet its hash is still recorded below
  // so ready_setup can check it later.
  bool ok = !digest_named || crypto::is_sha256_hex(expected);
  ok = ok && download(description.update_url, setup_tmp_path_, progress);
  std::optional<std::string> actual;
  if (ok) {
    actual = crypto::sha256_file_hex(setup_tmp_path_);
    // A package that is not the one the description names is never kept, let alone run.
    ok = actual && (expected.empty() || platform::ascii_iequals(*actual, platform::utf16_to_utf8(expected)));
  }
  // The record is kept before the package gets its name: a package without one is never run.
  ok = ok && store_record({setup_path_, platform::ascii_lower(*actual), 0});
  // Any failure removes the partial download and any package file and digest, then raises download
  // -1.
  if (!ok) {
    delete_package_files();
    raise_download(-1);
    return;
  }
  system_.move_file(setup_tmp_path_, setup_path_);
  if (!expected.empty()) {
    system_.write_small_file(digest_path_of(setup_path_),
                             platform::ascii_lower(platform::utf16_to_utf8(expected)));
  }
  system_.end_when_process_ends(pid_);
  raise_download(1);
}

bool tupdlib::download(std::u16string_view url, std::u16string_view file, bool progress) {
  // The socket is opened only when progress is wanted, and failing to open it fails the download
  // before any file is created.
  platform::datagram_socket socket;
  if (progress && !socket.open()) return false;
  std::unique_ptr<output_file> out = system_.create_file(file);
  if (!out) return false;
  bool ok = false;
  {
    auto session = platform::internet_open(download_user_agent, platform::internet_access::preconfigured);
    auto request =
        session ? platform::internet_open_url(*session, url, u"", platform::internet_flag_reload) : nullptr;
    std::uint32_t status = 0;
    // Only status 200 leads to reading; any other status, or a failed session or request, leaves
    // ok false.
    if (request && platform::http_query_info_number(*request, platform::http_query::status_code, status) &&
        status == 200) {
      if (progress) {
        std::u16string length;
        platform::http_query_info_text(*request, platform::http_query::content_length, length, 16);
        // The total comes from Content-Length, read as up to 16 characters; the tests expect 0
        // when the header is absent.
        send_progress(socket, wide_to_int(length));
      }
      std::array<char, 4096> buffer;
      for (;;) {
        buffer.fill(0);
        std::uint32_t read = 0;
        if (!platform::internet_read_file(*request, buffer.data(), buffer.size(), read)) break;
        // A successful read of zero bytes is the end of the body and the only way ok becomes true;
        // a failed read or write stops with ok false.
        if (read == 0) {
          ok = true;
          break;
        }
        if (!out->write(buffer.data(), read)) break;
        if (progress) send_progress(socket, static_cast<std::int32_t>(read));
      }
    }
  }
  // The file is closed and released before a failed download deletes it, so nothing partial is
  // left.
  out->close();
  out.reset();
  socket.close();
  if (!ok) system_.delete_file(file);
  return ok;
}

std::optional<std::u16string> tupdlib::ready_setup() {
  if (!initialized_ || !system_.file_exists(setup_path_)) return std::nullopt;
  std::u16string setup_version = system_.file_version(setup_path_);
  if (setup_version.empty()) {
    drop_package();
    return std::nullopt;
  }
  auto order = compare_versions(setup_version, version_);
  if (!order || *order <= 0) return std::nullopt;
  // Only the package this updater downloaded and checked, unchanged since, and not one that has
  // had all its attempts. The record is in the updater's settings, which a writer of the work
  // directory cannot reach; the digest file beside the package is not trusted.
  auto record = load_record();
  auto actual = crypto::sha256_file_hex(setup_path_);
  if (!record ||
      !platform::ascii_iequals(platform::utf16_to_utf8(record->path), platform::utf16_to_utf8(setup_path_)) ||
      record->attempts >= max_install_attempts || !actual ||
      !platform::ascii_iequals(*actual, record->sha256)) {
    drop_package();
    return std::nullopt;
  }
  return setup_path_;
}

process_handle tupdlib::start_program(std::u16string_view program, std::u16string_view parameters,
                                      bool want_handle) {
  if (program.empty() || parameters.empty()) return 0;
  process_handle h = system_.shell_execute(program, parameters, want_handle);
  return want_handle ? h : 0;
}

// Both hand-overs delete the package only once the install is known to have succeeded: a setup
// that failed, or was killed half-way, leaves it for the next start, up to max_install_attempts
// installs. The attempt is counted before the setup starts, so a kill of the updater counts too.
void tupdlib::run_setup_manual(std::u16string_view setup) {
  const std::u16string params = install_parameters(u"-mode:manual", install_dir_);
  const std::u16string package_version = system_.file_version(setup);
  const int attempts = count_attempt();
  // The setup is waited for before its exit code and the module version are read; a failure below
  // the limit raises no install event.
  installer_process_ = start_program(setup, params, true);
  const process_handle started = installer_process_;
  if (installer_process_) system_.wait_process(installer_process_);
  const bool installed = started && install_succeeded(started, package_version);
  if (installer_process_) system_.close_process(installer_process_);
  installer_process_ = 0;
  if (installed) {
    drop_package();
    raise_install(2);
  } else if (after_failed_install(attempts)) {
    raise_install(-1);
  }
}

void tupdlib::run_setup_auto(std::u16string_view setup) {
  const std::u16string params = install_parameters(u"-silent -mode:auto", install_dir_);
  const std::u16string package_version = system_.file_version(setup);
  const int attempts = count_attempt();
  installer_process_ = start_program(setup, params, true);
  // Install 0 is raised as soon as the start was attempted, whether or not it succeeded.
  raise_install(0);
  // Without an event sink the setup is not waited for and the client is not restarted; only its
  // handle is closed.
  if (installer_process_ && event_sink_) {
    if (system_.wait_process(installer_process_)) {
      const bool installed = install_succeeded(installer_process_, package_version);
      const bool dropped = !installed && after_failed_install(attempts);
      if (installed) {
        drop_package();
        raise_install(1);
      }
      // The setup stopped the client; it comes back whatever became of the install.
      process_handle client = start_program(module_, params, true);
      if (client) system_.close_process(client);
      if (dropped) raise_install(-1);
    } else {
      raise_install(-1);
    }
  } else if (!installer_process_) {
    after_failed_install(attempts);
    raise_install(-1);
  }
  if (installer_process_) system_.close_process(installer_process_);
  installer_process_ = 0;
}

}  // namespace qv::updater
