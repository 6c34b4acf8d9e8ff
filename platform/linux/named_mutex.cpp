#include "platform/named_mutex.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cstdio>
#include <string>

#include "platform/error.h"
#include "platform/internal/posix.h"
#include "platform/prefix.h"
#include "platform/text.h"

namespace platform {
namespace {

// Names keep letters, digits and a few marks; every other byte is written as %XX, so any name
// (with '\' or '/' in it) is one file name and different names stay different.
std::string file_name_for(std::u16string_view name) {
  std::string out;
  for (unsigned char c : utf16_to_utf8(name)) {
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_' ||
        c == '{' || c == '}' || c == '.') {
      out.push_back(static_cast<char>(c));
    } else {
      char buf[4];
      std::snprintf(buf, sizeof buf, "%%%02X", c);
      out += buf;
    }
  }
  if (out.size() > 200) out = out.substr(0, 180) + "%" + std::to_string(std::hash<std::string>{}(out));
  return out;
}

}  // namespace

named_mutex::~named_mutex() { close(); }

named_mutex::named_mutex(named_mutex&& other) noexcept : fd_(other.fd_), existed_(other.existed_) {
  other.fd_ = -1;
}

named_mutex& named_mutex::operator=(named_mutex&& other) noexcept {
  if (this != &other) {
    close();
    fd_ = other.fd_;
    existed_ = other.existed_;
    other.fd_ = -1;
  }
  return *this;
}

void named_mutex::close() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
}

named_mutex named_mutex::create(std::u16string_view name) {
  named_mutex m;
  if (name.empty()) {
    set_last_error(win_error::invalid_name);
    return m;
  }
  const std::string folder = runtime_folder() + "/mutex";
  make_folders(folder);
  const std::string path = folder + "/" + file_name_for(name);
  // The gate makes "test exclusive, then hold shared" one step for every creator.
  posix::exclusive_file_lock gate(path + ".gate");
  if (gate.fd() < 0) {
    set_last_error_from_errno(gate.error());
    return m;
  }
  const int fd = posix::retry_eintr([&] { return ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644); });
  if (fd < 0) {
    set_last_error_from_errno(errno);
    return m;
  }
  const bool first = ::flock(fd, LOCK_EX | LOCK_NB) == 0;
  posix::retry_eintr([&] { return ::flock(fd, LOCK_SH); });
  m.fd_ = fd;
  m.existed_ = !first;
  set_last_error(first ? win_error::success : win_error::already_exists);
  return m;
}

}  // namespace platform
