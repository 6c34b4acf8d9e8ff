/*
 * Keeps a per-thread last-error code and translates errno values into Windows and Winsock error
 * numbers, plus English message text for a fixed set of those numbers. Both translations read the
 * same errno table, searched linearly, and errno values missing from it fall back to one default
 * per family. Message text comes from a separate table built on first use. A code that has a
 * translation but no text therefore yields an empty message.
 */
#include "platform/error.h"

#include <cerrno>
#include <unordered_map>

#include "platform/text.h"

namespace platform {
namespace {
// Each thread has its own copy starting at 0, so a code must be read on the thread that set it,
// before a later call on that thread overwrites it.
thread_local std::uint32_t t_last_error = 0;

// One row per errno: the Windows number that win_error_from_errno returns and the Winsock number
// that wsa_error_from_errno returns. A wsa of 0 means the row has no Winsock counterpart.
struct errno_row {
  int err;
  std::uint32_t win;
  std::uint32_t wsa;
};

// The one table from errno to Windows and Winsock numbers.
constexpr errno_row errno_table[] = {
    {0, win_error::success, 0},
    {EPERM, win_error::access_denied, wsa_error::acces},
    {ENOENT, win_error::file_not_found, wsa_error::host_not_found},
    {EINTR, win_error::operation_aborted, wsa_error::intr},
    {EIO, win_error::read_fault, wsa_error::netdown},
    {ENXIO, win_error::file_not_found, wsa_error::hostunreach},
    {E2BIG, win_error::invalid_parameter, wsa_error::inval},
    {EBADF, win_error::invalid_handle, wsa_error::badf},
    {EAGAIN, win_error::busy, wsa_error::wouldblock},
    {ENOMEM, win_error::not_enough_memory, wsa_error::nobufs},
    {EACCES, win_error::access_denied, wsa_error::acces},
    {EFAULT, win_error::invalid_parameter, wsa_error::fault},
    {EBUSY, win_error::sharing_violation, wsa_error::wouldblock},
    {EEXIST, win_error::already_exists, wsa_error::addrinuse},
    {EXDEV, win_error::not_same_device, wsa_error::inval},
    {ENOTDIR, win_error::path_not_found, wsa_error::inval},
    {EISDIR, win_error::access_denied, wsa_error::inval},
    {EINVAL, win_error::invalid_parameter, wsa_error::inval},
    {ENFILE, win_error::too_many_open_files, wsa_error::mfile},
    {EMFILE, win_error::too_many_open_files, wsa_error::mfile},
    {ETXTBSY, win_error::sharing_violation, wsa_error::inval},
    {EFBIG, win_error::disk_full, wsa_error::msgsize},
    {ENOSPC, win_error::disk_full, wsa_error::nobufs},
    {EROFS, win_error::access_denied, wsa_error::acces},
    {EPIPE, win_error::broken_pipe, wsa_error::shutdown},
    {ENAMETOOLONG, win_error::filename_exced_range, wsa_error::inval},
    {ENOTEMPTY, win_error::dir_not_empty, wsa_error::inval},
    {ELOOP, win_error::invalid_name, wsa_error::inval},
    {ETIMEDOUT, win_error::timeout, wsa_error::timedout},
    {ECONNREFUSED, win_error::invalid_function, wsa_error::connrefused},
    {ECONNRESET, win_error::broken_pipe, wsa_error::connreset},
    {ECONNABORTED, win_error::operation_aborted, wsa_error::connaborted},
    {EINPROGRESS, win_error::io_pending, wsa_error::wouldblock},
    {EALREADY, win_error::io_pending, wsa_error::already},
    {ENOTSOCK, win_error::invalid_handle, wsa_error::notsock},
    {EDESTADDRREQ, win_error::invalid_parameter, wsa_error::destaddrreq},
    {EMSGSIZE, win_error::insufficient_buffer, wsa_error::msgsize},
    {EAFNOSUPPORT, win_error::not_supported, wsa_error::afnosupport},
    {EADDRINUSE, win_error::already_exists, wsa_error::addrinuse},
    {EADDRNOTAVAIL, win_error::invalid_parameter, wsa_error::addrnotavail},
    {ENETDOWN, win_error::invalid_function, wsa_error::netdown},
    {ENETUNREACH, win_error::invalid_function, wsa_error::netunreach},
    {ENOBUFS, win_error::not_enough_memory, wsa_error::nobufs},
    {EISCONN, win_error::invalid_function, wsa_error::isconn},
    {ENOTCONN, win_error::invalid_function, wsa_error::notconn},
    {ESHUTDOWN, win_error::broken_pipe, wsa_error::shutdown},
    {EHOSTDOWN, win_error::invalid_function, wsa_error::hostdown},
    {EHOSTUNREACH, win_error::invalid_function, wsa_error::hostunreach},
    {ECANCELED, win_error::operation_aborted, wsa_error::intr},
    {ENOTSUP, win_error::not_supported, wsa_error::inval},
    {EDQUOT, win_error::disk_full, wsa_error::nobufs},
    {ENOEXEC, win_error::bad_exe_format, wsa_error::inval},
};

// Walks the table in order and returns the first row whose errno equals err, or nullptr when err
// is not listed, which makes the callers use their fallback.
const errno_row* find_errno(int err) {
  for (const auto& row : errno_table) {
    if (row.err == err) return &row;
  }
  return nullptr;
}

// A function-local static, so the map is built once on the first call and kept for the life of the
// process. Texts are stored verbatim, and the %1 in code 193 is left unfilled.
const std::unordered_map<std::uint32_t, const char*>& message_table() {
  static const std::unordered_map<std::uint32_t, const char*> table = {
      {0, "The operation completed successfully."},
      {1, "Incorrect function."},
      {2, "The system cannot find the file specified."},
      {3, "The system cannot find the path specified."},
      {4, "The system cannot open the file."},
      {5, "Access is denied."},
      {6, "The handle is invalid."},
      {8, "Not enough memory resources are available to process this command."},
      {13, "The data is invalid."},
      {14, "Not enough memory resources are available to complete this operation."},
      {17, "The system cannot move the file to a different disk drive."},
      {18, "There are no more files."},
      {29, "The system cannot write to the specified device."},
      {30, "The system cannot read from the specified device."},
      {32, "The process cannot access the file because it is being used by another process."},
      {33, "The process cannot access the file because another process has locked a portion of the file."},
      {38, "Reached the end of the file."},
      {50, "The request is not supported."},
      {80, "The file exists."},
      {87, "The parameter is incorrect."},
      {109, "The pipe has been ended."},
      {112, "There is not enough space on the disk."},
      {122, "The data area passed to a system call is too small."},
      {123, "The filename, directory name, or volume label syntax is incorrect."},
      {126, "The specified module could not be found."},
      {127, "The specified procedure could not be found."},
      {145, "The directory is not empty."},
      {170, "The requested resource is in use."},
      {183, "Cannot create a file when that file already exists."},
      {193, "%1 is not a valid Win32 application."},
      {206, "The filename or extension is too long."},
      {234, "More data is available."},
      {258, "The wait operation timed out."},
      {259, "No more data is available."},
      {267, "The directory name is invalid."},
      {995, "The I/O operation has been aborted because of either a thread exit or an application request."},
      {996, "Overlapped I/O event is not in a signaled state."},
      {997, "Overlapped I/O operation is in progress."},
      {998, "Invalid access to memory location."},
      {1400, "Invalid window handle."},
      {1444, "Invalid thread identifier."},
      {1460, "This operation returned because the timeout period expired."},
      {1630, "Data of this type is not supported."},
      {1813, "The specified resource type cannot be found in the image file."},
      {10004, "A blocking operation was interrupted by a call to WSACancelBlockingCall."},
      {10009, "The file handle supplied is not valid."},
      {10013, "An attempt was made to access a socket in a way forbidden by its access permissions."},
      {10014,
       "The system detected an invalid pointer address in attempting to use a pointer argument in a call."},
      {10022, "An invalid argument was supplied."},
      {10024, "Too many open sockets."},
      {10035, "A non-blocking socket operation could not be completed immediately."},
      {10036, "A blocking operation is currently executing."},
      {10037,
       "An operation was attempted on a non-blocking socket that already had an operation in progress."},
      {10038, "An operation was attempted on something that is not a socket."},
      {10048, "Only one usage of each socket address (protocol/network address/port) is normally permitted."},
      {10049, "The requested address is not valid in its context."},
      {10050, "A socket operation encountered a dead network."},
      {10051, "A socket operation was attempted to an unreachable network."},
      {10053, "An established connection was aborted by the software in your host machine."},
      {10054, "An existing connection was forcibly closed by the remote host."},
      {10055,
       "An operation on a socket could not be performed because the system lacked sufficient buffer space or "
       "because a queue was full."},
      {10057,
       "A request to send or receive data was disallowed because the socket is not connected and (when "
       "sending on a datagram socket using a sendto call) no address was supplied."},
      {10060,
       "A connection attempt failed because the connected party did not properly respond after a period of "
       "time, or established connection failed because connected host has failed to respond."},
      {10061, "No connection could be made because the target machine actively refused it."},
      {10065, "A socket operation was attempted to an unreachable host."},
      {11001, "No such host is known."},
      {11002,
       "This is usually a temporary error during hostname resolution and means that the local server did not "
       "receive a response from an authoritative server."},
      {11003, "A non-recoverable error occurred during a database lookup."},
      {11004, "The requested name is valid, but no data of the requested type was found."},
  };
  // Callers get a reference to the static map, so looking up codes never copies the table.
  return table;
}
}  // namespace

// Both functions touch only the calling thread's value; nothing here resets it, so a success path
// must set 0 itself if callers are to see success.
std::uint32_t get_last_error() { return t_last_error; }
void set_last_error(std::uint32_t code) { t_last_error = code; }

// Unlisted errno values become invalid_function. For example, ENOENT gives file_not_found, EXDEV
// gives not_same_device, and EINPROGRESS gives io_pending.
std::uint32_t win_error_from_errno(int err) {
  const errno_row* row = find_errno(err);
  return row ? row->win : win_error::invalid_function;
}

std::uint32_t wsa_error_from_errno(int err) {
  const errno_row* row = find_errno(err);
  // An unlisted errno, and errno 0 (whose row has no Winsock number), both give inval. EAGAIN
  // gives wouldblock and ECONNRESET gives connreset.
  return row && row->wsa ? row->wsa : wsa_error::inval;
}

// Stores the Windows translation and also returns it, so a failing call can return the same code
// it just recorded.
std::uint32_t set_last_error_from_errno(int err) {
  std::uint32_t code = win_error_from_errno(err);
  set_last_error(code);
  return code;
}

// Unknown codes give an empty string. Known ones are converted to UTF-16 with a CRLF appended;
// code 5, for instance, gives "Access is denied." followed by \r\n.
std::u16string system_message_text(std::uint32_t code) {
  const auto& table = message_table();
  auto it = table.find(code);
  if (it == table.end()) return {};
  return utf8_to_utf16(it->second) + u"\r\n";
}

}  // namespace platform
