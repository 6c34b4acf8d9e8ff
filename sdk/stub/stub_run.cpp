/*
 * Starts the setup from its own file. A file that carries a payload gets a locked work folder
 * under the temporary folder, receives the entries the UI needs, and loads the installer library
 * from there and starts its UI, while a second thread unpacks the rest and reports the result to
 * the library. A bare stub given -WorkDir instead loads the library from that folder or from
 * beside the stub, and reports everything as already unpacked. Both ways end in the library's
 * message loop, whose quit code becomes the exit code; failures before the loop map to the
 * exit_code values.
 */
#include "sdk/stub/stub_run.h"

#include <filesystem>

#include "QVSetupUI.h"
#include "platform/message_loop.h"
#include "platform/module.h"
#include "platform/path.h"
#include "platform/prefix.h"
#include "platform/text.h"
#include "platform/thread.h"
#include "sdk/stub/archive_7z.h"
#include "sdk/stub/command_line.h"
#include "sdk/stub/folders.h"
#include "sdk/stub/payload.h"

namespace stub {
// The library ends the loop with its own constant when the UI packages fail, and run_stub returns
// that code unchanged, so the two values must agree.
static_assert(exit_code::no_ui == QVSETUP_EXIT_NO_UI);

namespace {

struct installer_library {
  platform::module_handle module = nullptr;
  QVSETUP_RUNS runs = nullptr;
  QVSETUP_SET7ZRESULT set_7z_result = nullptr;
  QVSETUP_RELEASEUI release_ui = nullptr;
};

bool load_installer(const std::u16string& path, installer_library& lib, std::ostream& err) {
  lib.module = platform::load_library(path);
  if (!lib.module) {
    err << "QVBexmereSetup: cannot load the installer library " << platform::utf16_to_utf8(path) << ": "
        << platform::last_library_error() << "\n";
    return false;
  }
  lib.runs = reinterpret_cast<QVSETUP_RUNS>(platform::get_proc_address(lib.module, QVSETUP_RUNS_NAME));
  lib.set_7z_result =
      reinterpret_cast<QVSETUP_SET7ZRESULT>(platform::get_proc_address(lib.module, QVSETUP_SET7ZRESULT_NAME));
  lib.release_ui =
      reinterpret_cast<QVSETUP_RELEASEUI>(platform::get_proc_address(lib.module, QVSETUP_RELEASEUI_NAME));
  // All three entry points are required, because run_ui and the extraction thread call them
  // without checking.
  if (!lib.runs || !lib.set_7z_result || !lib.release_ui) {
    err << "QVBexmereSetup: " << platform::utf16_to_utf8(path) << " is not an installer library\n";
    return false;
  }
  return true;
}

bool file_exists(const std::u16string& path) {
  std::error_code ec;
  return std::filesystem::is_regular_file(platform::to_native_path(path), ec);
}

// The loop runs until the scripts end it. The library stays loaded until the process ends:
// objects it created (windows, timers, the install worker) live that long.
int run_ui(installer_library& lib, const std::u16string& work, const std::u16string& install,
           const std::u16string& package, const stub_options& options, platform::thread* extraction) {
  lib.runs(work.c_str(), install.c_str(), package.c_str(), options.passed_on.c_str());
  const int code = platform::run_message_loop();
  // The join comes before release_ui, so the extraction thread's call into the library has
  // finished before the UI is released and before the caller removes the work folder.
  if (extraction) extraction->join();
  lib.release_ui();
  return code;
}

int run_unpacked(const std::string& self, const stub_options& options, std::ostream& err) {
  const std::u16string work = *options.work_dir;
  std::u16string library = platform::path_join_unlimited(work, kInstallerLibrary);
  if (!file_exists(library)) {
    library = platform::path_join_unlimited(
        platform::from_native_path(std::filesystem::path(self).parent_path().string()), kInstallerLibrary);
  }
  installer_library lib;
  if (!load_installer(library, lib, err)) return exit_code::no_library;
  // Everything is unpacked already.
  lib.set_7z_result(0);
  return run_ui(lib, work, options.install_dir.value_or(default_install_folder()),
                platform::from_native_path(self), options, nullptr);
}

// The user's message for a failed extraction: a full disk is not a damaged setup.
void report_extraction_failure(payload_reader::status s, const std::string& error, std::ostream& err) {
  if (s == payload_reader::status::disk_full) {
    err << "QVBexmereSetup: not enough disk space in " << platform::utf16_to_utf8(temp_folder())
        << " to unpack the setup (" << error << "). Please free some space and run the setup again.\n";
  } else {
    err << "QVBexmereSetup: this setup file is damaged (" << error << "). Please download it again.\n";
  }
}

int run_payload(const std::string& self, const payload_location& where, const stub_options& options,
                std::ostream& err) {
  std::string error;
  // The archive is opened before any folder is touched, so a damaged setup exits without cleaning
  // or creating anything under the temporary folder.
  std::unique_ptr<payload_reader> reader = payload_reader::open(self, where, error);
  if (!reader) {
    report_extraction_failure(payload_reader::status::damaged, error, err);
    return exit_code::no_package;
  }
  // What killed setups left behind; the folders of running ones are locked and stay.
  remove_abandoned_work_folders();
  std::optional<work_folder> folder = make_fresh_work_folder();
  if (!folder) {
    err << "QVBexmereSetup: cannot create a work folder under " << platform::utf16_to_utf8(temp_folder())
        << "\n";
    return exit_code::no_work_folder;
  }
  const std::u16string work = folder->path;
  const std::string work_native = platform::to_native_path(work);
  auto remove_work = [&] {
    if (!options.keep_work_dir) platform::remove_tree(work_native);
  };

  // Only the entries up to the last first-phase one are written here; extract_rest on the other
  // thread continues with the remaining entries.
  payload_reader::status s = reader->extract_first_phase(work_native, error);
  if (s != payload_reader::status::ok) {
    report_extraction_failure(s, error, err);
    remove_work();
    // Only a full disk gets its own exit code; every other extraction failure ends as no_package.
    return s == payload_reader::status::disk_full ? exit_code::no_disk_space : exit_code::no_package;
  }
  installer_library lib;
  const std::u16string library = platform::path_join_unlimited(work, kInstallerLibrary);
  if (!file_exists(library)) {
    err << "QVBexmereSetup: the package holds no installer library.\n";
    remove_work();
    return exit_code::no_library;
  }
  if (!load_installer(library, lib, err)) {
    remove_work();
    return exit_code::no_library;
  }

  // The rest is unpacked while the UI runs; the library learns the result from this thread.
  QVSETUP_SET7ZRESULT set_result = lib.set_7z_result;
  // A raw pointer is enough: `reader` lives until this function returns, and run_ui joins the
  // thread before then.
  auto* shared_reader = reader.get();
  platform::thread extraction([shared_reader, work_native, set_result, &err] {
    std::string e;
    const payload_reader::status st = shared_reader->extract_rest(work_native, e);
    if (st != payload_reader::status::ok) report_extraction_failure(st, e, err);
    // Maps to the library's codes: 0 on success, kExtractionWriteFailed (2) for a write failure or
    // a full disk, and kExtractionDamaged (1) for damage or an unsafe name.
    set_result(st == payload_reader::status::ok ? 0
               : st == payload_reader::status::write_failed || st == payload_reader::status::disk_full
                   ? kExtractionWriteFailed
                   : kExtractionDamaged);
  });
  // With -UnpackFirst the UI starts only after the extraction thread has reported and ended.
  if (options.unpack_first) extraction.wait(platform::thread::infinite);
  const int code = run_ui(lib, work, options.install_dir.value_or(default_install_folder()),
                          platform::from_native_path(self), options, &extraction);
  // Runs while `folder` still holds the in-use lock, which is released only when `folder` goes out
  // of scope after this, so a cleaner in another setup cannot take the folder midway.
  remove_work();
  return code;
}

}  // namespace

int run_stub(const std::string& self_native_path, const std::vector<std::u16string>& args,
             std::ostream& err) {
  const stub_options options = parse_command_line(args);
  // A payload takes precedence over -WorkDir, so that switch is honoured only by a bare stub.
  if (std::optional<payload_location> where = locate_payload(self_native_path)) {
    return run_payload(self_native_path, *where, options, err);
  }
  if (options.work_dir) return run_unpacked(self_native_path, options, err);
  err << "QVBexmereSetup: this setup file carries no package: it is incomplete or damaged. "
         "Please download it again.\n";
  return exit_code::no_package;
}

}  // namespace stub
