#include "platform/window_directory.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <filesystem>

#include "platform/error.h"
#include "platform/internal/posix.h"
#include "platform/internal/record_file.h"
#include "platform/prefix.h"
#include "platform/text.h"
#include "platform/thread.h"

namespace platform {
namespace {

std::string folder() {
  std::string f = runtime_folder() + "/windows";
  make_folders(f);
  return f;
}

// A window's entry: one record, its class name and title.
std::vector<detail::record> entry(std::u16string_view class_name, std::u16string_view title) {
  return {{std::u16string(class_name), std::u16string(title)}};
}

std::atomic<unsigned> counter{0};

}  // namespace

published_window::published_window(window_handle window, std::u16string_view class_name,
                                   std::u16string_view title)
    : window_(window) {
  base_ = folder() + "/" + std::to_string(current_process_id()) + "." + std::to_string(counter++);
  const std::string fifo = base_ + ".fifo";
  ::unlink(fifo.c_str());
  if (::mkfifo(fifo.c_str(), 0600) != 0) return;
  // Read and write, so the channel never reports the end when a requester closes it.
  fd_ = ::open(fifo.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
  if (fd_ < 0) return;
  const window_handle target = window_;
  const int fd = fd_;
  watch_ = watch_io(fd_, io_event::read, [target, fd](std::uint32_t) {
    char buf[64];
    bool requested = false;
    while (::read(fd, buf, sizeof buf) > 0) requested = true;
    if (requested) post_message(target, wm::close, 0, 0);
  });
  // A requester reads the entry whole or not at all. When it cannot be written the window is
  // simply not published (it cannot be closed from outside), as when the channel fails above.
  detail::write_record_file(base_ + ".window", entry(class_name, title));
}

published_window::~published_window() {
  if (watch_) unwatch_io(watch_);
  if (!base_.empty()) {
    ::unlink((base_ + ".window").c_str());
    ::unlink((base_ + ".fifo").c_str());
  }
  if (fd_ >= 0) ::close(fd_);
}

bool post_close_to_window(std::u16string_view class_name, std::u16string_view title) {
  const auto wanted = entry(class_name, title);
  std::error_code ec;
  for (const auto& e : std::filesystem::directory_iterator(folder(), ec)) {
    const std::string path = e.path().string();
    if (e.path().extension() != ".window") continue;
    if (detail::read_record_file(path) != wanted) continue;
    const std::string fifo = path.substr(0, path.size() - 7) + ".fifo";
    int fd = ::open(fifo.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
      // Its owner is gone without taking the entry away.
      if (errno == ENXIO || errno == ENOENT) {
        ::unlink(path.c_str());
        ::unlink(fifo.c_str());
      }
      continue;
    }
    const char request = 'c';
    bool sent = ::write(fd, &request, 1) == 1;
    ::close(fd);
    if (sent) return true;
  }
  set_last_error(win_error::invalid_window_handle);
  return false;
}

}  // namespace platform
