#include "setup/scriptlib/async/asyn_file_ops.h"

#include <algorithm>
#include <cstring>
#include <exception>
#include <limits>
#include <memory>
#include <new>
#include <optional>

#include "platform/error.h"
#include "platform/file_stream.h"
#include "setup/binding/args.h"
#include "setup/scriptlib/codec/buffer.h"

namespace Tovrin::ORN {

std::uint32_t ScriptDword(std::optional<lua_Number> n) {
  return n ? qv::binding::to_wrapped<std::uint32_t>(*n) : 0;
}

platform::file CreateFileFor(const CreateFileRequest& r) {
  return platform::file::open(r.path, r.access, r.share, r.disposition, r.flags_and_attributes,
                              r.inherit_handle);
}

namespace {

// What _wfopen(path, L"rb") asks for.
platform::file open_for_reading(std::u16string_view path) {
  return platform::file::open(path, platform::file_access::read,
                              platform::file_share::read | platform::file_share::write,
                              platform::file_disposition::open_existing);
}

// Reads exactly `size` bytes, then expects the end of the file: false when the file was shorter
// or longer than that (it changed while it was read) or a read failed.
bool read_exactly(platform::file& f, std::uint8_t* out, std::uint64_t size) {
  constexpr std::size_t kBlock = 1u << 20;
  std::uint64_t done = 0;
  while (done < size) {
    const std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(kBlock, size - done));
    const std::int64_t n = f.read(out + done, want);
    if (n <= 0) return false;
    done += static_cast<std::uint64_t>(n);
  }
  std::uint8_t probe;
  return f.read(&probe, 1) == 0;
}

}  // namespace

BufferHandle* ReadFileToBuffer(std::u16string_view path,
                               std::optional<std::uint64_t> (*size_of)(const platform::file&)) {
  platform::file f = open_for_reading(path);
  if (!f.valid()) return nullptr;
  const std::optional<std::uint64_t> size = size_of ? size_of(f) : f.size();
  if (!size || *size > kMaxBufferFile) return nullptr;
  BufferHandle* buffer = BufferHandle::Create(static_cast<std::uint32_t>(*size));
  if (buffer == nullptr) return nullptr;
  if (!read_exactly(f, buffer->GetData(), *size)) {
    buffer->Release();
    return nullptr;
  }
  return buffer;
}

bool WriteWholeFile(std::u16string_view path, std::string_view data) {
  return platform::write_file_replacing(path, data);
}

bool ReadWholeFile(std::u16string_view path, FileBytes& out) {
  out = FileBytes{};
  try {
    platform::file f = open_for_reading(path);
    if (!f.valid()) return false;
    // Read straight into the result, sized for the file as it is now: a block buffer between
    // them would cost one more pass over every byte. A file that grows while it is read is
    // followed to its end, one that shrinks gives what it still had.
    const std::optional<std::uint64_t> size = f.size();
    if (size && *size > std::numeric_limits<std::size_t>::max() / 2) return false;
    platform::large_buffer data =
        platform::large_buffer::allocate(size ? static_cast<std::size_t>(*size) : 0);
    if (!data.valid()) return false;
    constexpr std::size_t kMaxRead = 1u << 30;
    std::size_t have = 0;
    for (;;) {
      std::int64_t n = 0;
      if (have < data.size()) {
        n = f.read(data.data() + have, std::min(data.size() - have, kMaxRead));
      } else {
        // Full: a small probe for the end (or more data) rather than growing the whole buffer.
        char probe[16 * 1024];
        n = f.read(probe, sizeof probe);
        if (n > 0) {
          const auto got = static_cast<std::size_t>(n);
          if (data.size() > std::numeric_limits<std::size_t>::max() / 2 - got) return false;
          platform::large_buffer bigger = platform::large_buffer::allocate(data.size() * 2 + got);
          if (!bigger.valid()) return false;
          std::memcpy(bigger.data(), data.data(), have);
          std::memcpy(bigger.data() + have, probe, got);
          data = std::move(bigger);
        }
      }
      if (n < 0) return false;
      if (n == 0) {
        out.data = std::move(data);
        out.size = have;
        return true;
      }
      have += static_cast<std::size_t>(n);
    }
  } catch (const std::exception&) {
    out = FileBytes{};
    return false;
  }
}

bool RunFileOperation(FileOperation kind, std::u16string_view path, std::u16string_view second, bool flag) {
  switch (kind) {
    case FileOperation::create_directory: {
      // The shell's call answers 183 for a folder that exists already: that is what was asked
      // for. 80 (a file of that name) and every other error are failures.
      const std::uint32_t rc = platform::create_directory_tree(path);
      return rc == 0 || rc == platform::win_error::already_exists;
    }
    case FileOperation::delete_directory:
      return flag ? platform::remove_directory_tree(path) : platform::remove_directory(path);
    case FileOperation::delete_file:
      return platform::delete_file(path);
    case FileOperation::copy_file:
      return platform::copy_file(path, second, flag);
    case FileOperation::move_file:
      return platform::move_file(path, second);
  }
  return false;
}

bool ListSubFiles(std::u16string_view path, std::vector<SubFile>& out) {
  out.clear();
  if (path.empty()) return false;
  std::u16string pattern(path);
  if (pattern.back() != u'\\' && pattern.back() != u'/') pattern += u'\\';
  pattern += u"*.*";
  platform::file_search search(pattern);
  if (!search.valid()) {
    // No entry matched at all: an empty folder when the folder is there.
    return platform::get_last_error() == platform::win_error::file_not_found && platform::is_directory(path);
  }
  do {
    const platform::find_data& d = search.current();
    if (d.name == u"." || d.name == u"..") continue;
    out.push_back({d.name, (d.attributes & platform::file_attribute::directory) != 0});
  } while (search.next());
  return true;
}

}  // namespace Tovrin::ORN
