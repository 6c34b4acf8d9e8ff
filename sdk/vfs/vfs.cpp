// The mount table and the QVFS_ file calls.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "QVFSIO.h"
#include "platform/path.h"
#include "platform/text.h"
#include "sdk/vfs/xar_archive.h"

struct qvfs_file {
  std::shared_ptr<const std::string> data;  // an archive entry
  std::size_t pos = 0;
  std::FILE* disk = nullptr;  // a file on disk
  bool eof = false;
};

namespace vfs {
namespace {

struct mount {
  std::string archive_native;
  std::shared_ptr<const xar_archive> archive;  // loaded at the first read
};

struct state {
  std::mutex mutex;
  bool initialised = false;
  std::map<std::string, mount> mounts;  // by folder key
};

state& vfs_state() {
  static state s;
  return s;
}

// The key a path is compared by: absolute native path, normalised, in ASCII lower case.
std::string path_key(std::u16string_view path) {
  std::filesystem::path p(platform::to_native_path(path));
  std::error_code ec;
  p = std::filesystem::absolute(p, ec).lexically_normal();
  std::string s = p.string();
  while (s.size() > 1 && s.back() == '/') s.pop_back();
  return platform::ascii_lower(s);
}

// "xar@file://<path>$" → <path>
std::optional<std::u16string> parse_source(std::u16string_view source) {
  constexpr std::u16string_view prefix = u"xar@file://";
  if (source.size() <= prefix.size() + 1 || source.substr(0, prefix.size()) != prefix ||
      source.back() != u'$') {
    return std::nullopt;
  }
  return std::u16string(source.substr(prefix.size(), source.size() - prefix.size() - 1));
}

// For a path under a mount: the mount's archive (loaded on demand; null when it cannot be read)
// and the path relative to the mount folder. nullopt when no mount holds the path.
struct mounted_path {
  std::shared_ptr<const xar_archive> archive;
  std::string relative;
};
std::optional<mounted_path> find_mount(std::u16string_view path) {
  const std::string key = path_key(path);
  state& s = vfs_state();
  std::lock_guard<std::mutex> lock(s.mutex);
  // The longest mount folder that is the path or one of its parents.
  for (auto it = s.mounts.rbegin(); it != s.mounts.rend(); ++it) {
    const std::string& folder = it->first;
    if (key.size() < folder.size() || key.compare(0, folder.size(), folder) != 0) continue;
    if (key.size() != folder.size() && key[folder.size()] != '/') continue;
    mounted_path result;
    result.relative = key.size() == folder.size() ? std::string() : key.substr(folder.size() + 1);
    if (!it->second.archive) {
      if (auto loaded = xar_archive::load(it->second.archive_native)) {
        it->second.archive = std::make_shared<const xar_archive>(std::move(*loaded));
      }
    }
    result.archive = it->second.archive;
    return result;
  }
  return std::nullopt;
}

bool read_mode(std::u16string_view mode) { return mode == u"r" || mode == u"rb"; }

}  // namespace
}  // namespace vfs

extern "C" {

int QVFS_Init(void) {
  vfs::state& s = vfs::vfs_state();
  std::lock_guard<std::mutex> lock(s.mutex);
  s.initialised = true;
  return 0;
}

int QVFS_Uninit(void) {
  vfs::state& s = vfs::vfs_state();
  std::lock_guard<std::mutex> lock(s.mutex);
  s.mounts.clear();
  s.initialised = false;
  return 0;
}

int QVFS_MountDir(const char16_t* dir, const char16_t* source, uintptr_t, uintptr_t) {
  if (!dir || !*dir || !source) return -1;
  std::optional<std::u16string> archive = vfs::parse_source(source);
  if (!archive) return -1;
  const std::string key = vfs::path_key(dir);
  vfs::mount m;
  m.archive_native = platform::to_native_path(*archive);
  vfs::state& s = vfs::vfs_state();
  std::lock_guard<std::mutex> lock(s.mutex);
  if (!s.initialised) return -1;
  s.mounts[key] = std::move(m);
  return 0;
}

QVFS_FILE QVFS_OpenFile(const char16_t* path, const char16_t* mode) {
  if (!path || !*path || !mode || !vfs::read_mode(mode)) return nullptr;
  if (auto mounted = vfs::find_mount(path)) {
    if (!mounted->archive) return nullptr;
    auto data = mounted->archive->find(mounted->relative);
    if (!data) return nullptr;
    auto* f = new qvfs_file;
    f->data = std::move(data);
    f->eof = f->data->empty();
    return f;
  }
  const std::string native = platform::to_native_path(std::u16string_view(path));
  std::error_code ec;
  if (!std::filesystem::is_regular_file(native, ec)) return nullptr;
  std::FILE* disk = std::fopen(native.c_str(), "rb");
  if (!disk) return nullptr;
  auto* f = new qvfs_file;
  f->disk = disk;
  return f;
}

int64_t QVFS_ReadFile(QVFS_FILE file, void* buffer, size_t size) {
  if (!file || (!buffer && size)) return -1;
  if (file->data) {
    const std::string& d = *file->data;
    std::size_t n = std::min(size, d.size() - file->pos);
    if (n) std::memcpy(buffer, d.data() + file->pos, n);
    file->pos += n;
    if (file->pos >= d.size()) file->eof = true;
    return static_cast<int64_t>(n);
  }
  std::size_t n = std::fread(buffer, 1, size, file->disk);
  if (n < size) {
    if (std::ferror(file->disk)) return n ? static_cast<int64_t>(n) : -1;
    file->eof = true;
  } else {
    // Whether the end was reached exactly: look one byte ahead.
    int c = std::fgetc(file->disk);
    if (c == EOF) {
      file->eof = true;
    } else {
      std::ungetc(c, file->disk);
    }
  }
  return static_cast<int64_t>(n);
}

int QVFS_IsEOF(QVFS_FILE file) {
  if (!file) return 1;
  if (!file->data && !file->eof) {
    // A disk file opened empty, or not read yet: look one byte ahead.
    int c = std::fgetc(file->disk);
    if (c == EOF) {
      file->eof = true;
    } else {
      std::ungetc(c, file->disk);
    }
  }
  return file->eof ? 1 : 0;
}

int QVFS_CloseFile(QVFS_FILE file) {
  if (!file) return -1;
  if (file->disk) std::fclose(file->disk);
  delete file;
  return 0;
}

int QVFS_FileExists(const char16_t* path) {
  QVFS_FILE f = QVFS_OpenFile(path, u"rb");
  if (!f) return 0;
  QVFS_CloseFile(f);
  return 1;
}

}  // extern "C"
