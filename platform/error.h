// The thread's last-error value (GetLastError / SetLastError) and the one place where Linux
// errno values become Windows and Winsock error numbers.
#pragma once

#include <cstdint>
#include <string>

namespace platform {

// Windows error numbers the product branches on.
namespace win_error {
// These are Windows' own error numbers. Several overlap in meaning (not_enough_memory and
// outofmemory, file_exists and already_exists, wait_timeout and timeout), and the errno mapping
// picks one of them: the tests expect EEXIST to give 183 and ETIMEDOUT to give 1460.
inline constexpr std::uint32_t success = 0;
inline constexpr std::uint32_t invalid_function = 1;
inline constexpr std::uint32_t file_not_found = 2;
// ENOTDIR maps here, and trace_enable answers this for a sink inside a folder that does not exist.
inline constexpr std::uint32_t path_not_found = 3;
inline constexpr std::uint32_t too_many_open_files = 4;
inline constexpr std::uint32_t access_denied = 5;
// UnregisterTraceGuids answers this for a handle that is not registered, and TraceEvent,
// GetTraceEnableLevel and GetTraceLoggerHandle answer it when there is no logger or it is gone.
inline constexpr std::uint32_t invalid_handle = 6;
inline constexpr std::uint32_t not_enough_memory = 8;
// trace_enable answers this for an existing file that does not begin with the sink header, and it
// leaves that file's contents as they were.
inline constexpr std::uint32_t invalid_data = 13;
inline constexpr std::uint32_t outofmemory = 14;
inline constexpr std::uint32_t not_same_device = 17;
inline constexpr std::uint32_t no_more_files = 18;
inline constexpr std::uint32_t write_fault = 29;
inline constexpr std::uint32_t read_fault = 30;
inline constexpr std::uint32_t sharing_violation = 32;
inline constexpr std::uint32_t lock_violation = 33;
inline constexpr std::uint32_t handle_eof = 38;
inline constexpr std::uint32_t not_supported = 50;
inline constexpr std::uint32_t file_exists = 80;
// The event-trace calls answer this for null or missing arguments and for malformed event headers.
inline constexpr std::uint32_t invalid_parameter = 87;
inline constexpr std::uint32_t broken_pipe = 109;
// ENOSPC maps here. TraceEvent answers it when the sink file cannot grow, and the part of the
// record already written is removed first.
inline constexpr std::uint32_t disk_full = 112;
inline constexpr std::uint32_t insufficient_buffer = 122;
inline constexpr std::uint32_t invalid_name = 123;
inline constexpr std::uint32_t mod_not_found = 126;
inline constexpr std::uint32_t proc_not_found = 127;
inline constexpr std::uint32_t dir_not_empty = 145;
// EAGAIN maps here on the file side, while the socket side gives wouldblock.
inline constexpr std::uint32_t busy = 170;
// EEXIST maps here. trace_enable also answers it when the provider is already enabled into a
// different sink.
inline constexpr std::uint32_t already_exists = 183;
inline constexpr std::uint32_t bad_exe_format = 193;
inline constexpr std::uint32_t filename_exced_range = 206;
// TraceEvent answers this for an event larger than 65535 bytes.
inline constexpr std::uint32_t more_data = 234;
inline constexpr std::uint32_t wait_timeout = 258;
inline constexpr std::uint32_t no_more_items = 259;
inline constexpr std::uint32_t directory = 267;
inline constexpr std::uint32_t operation_aborted = 995;
inline constexpr std::uint32_t io_incomplete = 996;
inline constexpr std::uint32_t io_pending = 997;
inline constexpr std::uint32_t noaccess = 998;
inline constexpr std::uint32_t invalid_window_handle = 1400;
inline constexpr std::uint32_t timeout = 1460;
inline constexpr std::uint32_t invalid_thread_id = 1444;
inline constexpr std::uint32_t unsupported_type = 1630;
inline constexpr std::uint32_t resource_type_not_found = 1813;
}  // namespace win_error

// Winsock error numbers.
namespace wsa_error {
// Socket calls use this separate range, and one errno can map differently in each table. ENOENT
// gives 2 for files but host_not_found for sockets; EEXIST gives 183 versus addrinuse, ENOSPC 112
// versus nobufs, and ECONNREFUSED 1 versus connrefused.
inline constexpr std::uint32_t intr = 10004;
inline constexpr std::uint32_t badf = 10009;
inline constexpr std::uint32_t acces = 10013;
inline constexpr std::uint32_t fault = 10014;
inline constexpr std::uint32_t inval = 10022;
inline constexpr std::uint32_t mfile = 10024;
inline constexpr std::uint32_t wouldblock = 10035;
inline constexpr std::uint32_t inprogress = 10036;
inline constexpr std::uint32_t already = 10037;
inline constexpr std::uint32_t notsock = 10038;
inline constexpr std::uint32_t destaddrreq = 10039;
inline constexpr std::uint32_t msgsize = 10040;
inline constexpr std::uint32_t afnosupport = 10047;
inline constexpr std::uint32_t addrinuse = 10048;
inline constexpr std::uint32_t addrnotavail = 10049;
inline constexpr std::uint32_t netdown = 10050;
inline constexpr std::uint32_t netunreach = 10051;
inline constexpr std::uint32_t connaborted = 10053;
inline constexpr std::uint32_t connreset = 10054;
inline constexpr std::uint32_t nobufs = 10055;
inline constexpr std::uint32_t isconn = 10056;
inline constexpr std::uint32_t notconn = 10057;
inline constexpr std::uint32_t shutdown = 10058;
inline constexpr std::uint32_t timedout = 10060;
inline constexpr std::uint32_t connrefused = 10061;
inline constexpr std::uint32_t hostdown = 10064;
inline constexpr std::uint32_t hostunreach = 10065;
inline constexpr std::uint32_t host_not_found = 11001;
inline constexpr std::uint32_t try_again = 11002;
inline constexpr std::uint32_t no_recovery = 11003;
inline constexpr std::uint32_t no_data = 11004;
}  // namespace wsa_error

// The value is kept per thread: a new thread starts at 0 and never sees a value another thread
// set.
std::uint32_t get_last_error();
void set_last_error(std::uint32_t code);

// errno → Windows error number (file and process calls).
std::uint32_t win_error_from_errno(int err);
// errno → Winsock error number (socket calls).
std::uint32_t wsa_error_from_errno(int err);
// Sets the last error from errno (file semantics) and returns it.
std::uint32_t set_last_error_from_errno(int err);

// FormatMessage(FORMAT_MESSAGE_FROM_SYSTEM) for the common codes: the English text followed by
// "\r\n", as Windows gives it. Empty for a code the table does not know.
std::u16string system_message_text(std::uint32_t code);

}  // namespace platform
