/*
 * Starts nginx as a child process on a free loopback port for tests, and stops it again. The
 * constructor writes a configuration into a fresh temporary folder, spawns nginx and polls the
 * port until it answers. The child's pid is kept only once the port answers. Every path nginx
 * writes to is inside that folder, so the destructor can stop the child and remove the folder with
 * all it holds.
 */
#include "tests/support/test_web_server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <sstream>

#include "platform/prefix.h"
#include "platform/thread.h"
#include "tests/support/socket_sync.h"

extern char** environ;

namespace platform {
namespace {

// True once something listens on the loopback port. Each probe uses a new socket, which is closed
// before returning.
bool accepts_connections(std::uint16_t port) {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  sockaddr_in sa{};
  sa.sin_family = AF_INET;
  sa.sin_port = htons(port);
  sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa) == 0;
  ::close(fd);
  return ok;
}

// Tries two usual install paths that are executable; otherwise it returns the bare name.
std::string nginx_binary() {
  for (const char* p : {"/usr/sbin/nginx", "/usr/bin/nginx"}) {
    if (::access(p, X_OK) == 0) return p;
  }
  return "nginx";
}

}  // namespace

test_web_server::test_web_server(std::string document_root, std::string extra_locations) {
  const char* tmp = std::getenv("TMPDIR");
  std::string templ = std::string(tmp && *tmp ? tmp : "/tmp") + "/qv-nginx-XXXXXX";
  // When no temporary folder can be made, folder_ stays empty and pid_ stays -1, so running() is
  // false and the destructor removes nothing.
  if (!::mkdtemp(templ.data())) return;
  folder_ = templ;
  // Up to five ports are tried. If the chosen port is taken by the time nginx binds, nginx ends
  // and the next attempt picks another port.
  for (int attempt = 0; attempt < 5 && pid_ < 0; ++attempt) {
    port_ = free_loopback_port();
    std::ofstream conf(folder_ + "/nginx.conf", std::ios::trunc);
    conf << "daemon off;\nmaster_process off;\nworker_processes 1;\n"
         << "pid " << folder_ << "/nginx.pid;\n"
         << "error_log " << folder_ << "/error.log warn;\n"
         << "events { worker_connections 256; }\n"
         << "http {\n"
         << "  access_log " << folder_ << "/access.log;\n"
         << "  client_body_temp_path " << folder_ << "/body;\n"
         << "  proxy_temp_path " << folder_ << "/proxy;\n"
         << "  fastcgi_temp_path " << folder_ << "/fastcgi;\n"
         << "  uwsgi_temp_path " << folder_ << "/uwsgi;\n"
         << "  scgi_temp_path " << folder_ << "/scgi;\n"
         << "  default_type application/octet-stream;\n"
         << "  sendfile on;\n"
         << "  server {\n"
         << "    listen 127.0.0.1:" << port_ << ";\n"
         << "    root " << document_root << ";\n"
         << "    " << extra_locations << "\n"
         << "  }\n"
         << "}\n";
    conf.close();
    std::string conf_path = folder_ + "/nginx.conf";
    std::string prefix_arg = folder_ + "/";
    const char* argv[] = {"nginx", "-p", prefix_arg.c_str(), "-c", conf_path.c_str(), nullptr};
    pid_t pid = -1;
    std::string bin = nginx_binary();
    if (::posix_spawn(&pid, bin.c_str(), nullptr, nullptr, const_cast<char* const*>(argv), environ) != 0) {
      return;
    }
    // Polls up to 500 times at 10 ms each, about 5 seconds, before giving up on this port.
    for (int i = 0; i < 500; ++i) {
      if (accepts_connections(port_)) {
        pid_ = pid;
        break;
      }
      int status = 0;
      if (::waitpid(pid, &status, WNOHANG) == pid) break;  // ended: port taken, try another
      sleep_ms(10);
    }
    // A child that never answered is killed and reaped, so no stray server or zombie remains.
    if (pid_ < 0) {
      ::kill(pid, SIGKILL);
      ::waitpid(pid, nullptr, 0);
    }
  }
}

test_web_server::~test_web_server() {
  // Sends SIGTERM and then waits, so the server has ended before its folder is removed.
  if (pid_ > 0) {
    ::kill(pid_, SIGTERM);
    int status = 0;
    ::waitpid(pid_, &status, 0);
  }
  if (!folder_.empty()) remove_tree(folder_);
}

std::string test_web_server::url(const std::string& path) const {
  return "http://127.0.0.1:" + std::to_string(port_) + path;
}

std::string test_web_server::error_log() const {
  std::ifstream in(folder_ + "/error.log");
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

}  // namespace platform
