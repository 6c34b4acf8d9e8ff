#include "setup/scriptlib/async/orn_constants.h"

#include <iterator>

#include "QVGraphic.h"
#include "platform/file_ops.h"
#include "setup/scriptlib/async/asyn_file_ops.h"

namespace Tovrin::ORN {
namespace {

constexpr lua_Number n(std::uint32_t v) { return static_cast<lua_Number>(v); }

// The members of `orn`. Values above 0x7FFFFFFF are script numbers (GENERIC_READ is
// 2147483648); the file methods take them modulo 2^32, so they arrive as the same 32 bits.
//
//   name                            value        meaning
//   GENERIC_READ                    0x80000000   AsynCreateFile access: read
//   GENERIC_WRITE                   0x40000000   AsynCreateFile access: write
//   DELETE                          0x00010000   AsynCreateFile access: delete
//   FILE_SHARE_READ                 1            share modes
//   FILE_SHARE_WRITE                2
//   FILE_SHARE_DELETE               4
//   CREATE_NEW                      1            creation dispositions
//   CREATE_ALWAYS                   2
//   OPEN_EXISTING                   3
//   OPEN_ALWAYS                     4
//   TRUNCATE_EXISTING               5
//   FILE_ATTRIBUTE_READONLY         0x00000001   a file created read-only
//   FILE_ATTRIBUTE_NORMAL           0x00000080   no attribute
//   FILE_FLAG_DELETE_ON_CLOSE       0x04000000   the file goes when its handle is closed
//   FILE_OP_CREATE_DIRECTORY        1            first callback argument of the file operations
//   FILE_OP_DELETE_DIRECTORY        2
//   FILE_OP_DELETE_FILE             3
//   FILE_OP_COPY_FILE               4
//   FILE_OP_MOVE_FILE               5
//   ASYN_RESULT_QUEUED              0            first result of an Asyn method: queued
//   ASYN_RESULT_NOT_QUEUED          50           not queued: no callback will come
//   QV_COLOR_TYPE_RGB24             24           bitmap colour types (QVGraphic.h)
//   QV_COLOR_TYPE_ARGB32            32
//
// The other FILE_ATTRIBUTE_* and FILE_FLAG_* values are accepted by AsynCreateFile and change
// nothing here, so they are not offered.
constexpr OrnConstant kConstants[] = {
    {"GENERIC_READ", n(platform::file_access::read)},
    {"GENERIC_WRITE", n(platform::file_access::write)},
    {"DELETE", n(platform::file_access::del)},
    {"FILE_SHARE_READ", n(platform::file_share::read)},
    {"FILE_SHARE_WRITE", n(platform::file_share::write)},
    {"FILE_SHARE_DELETE", n(platform::file_share::del)},
    {"CREATE_NEW", n(static_cast<std::uint32_t>(platform::file_disposition::create_new))},
    {"CREATE_ALWAYS", n(static_cast<std::uint32_t>(platform::file_disposition::create_always))},
    {"OPEN_EXISTING", n(static_cast<std::uint32_t>(platform::file_disposition::open_existing))},
    {"OPEN_ALWAYS", n(static_cast<std::uint32_t>(platform::file_disposition::open_always))},
    {"TRUNCATE_EXISTING", n(static_cast<std::uint32_t>(platform::file_disposition::truncate_existing))},
    {"FILE_ATTRIBUTE_READONLY", n(platform::file_attribute::readonly)},
    {"FILE_ATTRIBUTE_NORMAL", n(platform::file_attribute::normal)},
    {"FILE_FLAG_DELETE_ON_CLOSE", n(platform::file_flag::delete_on_close)},
    {"FILE_OP_CREATE_DIRECTORY", n(static_cast<std::uint32_t>(FileOperation::create_directory))},
    {"FILE_OP_DELETE_DIRECTORY", n(static_cast<std::uint32_t>(FileOperation::delete_directory))},
    {"FILE_OP_DELETE_FILE", n(static_cast<std::uint32_t>(FileOperation::delete_file))},
    {"FILE_OP_COPY_FILE", n(static_cast<std::uint32_t>(FileOperation::copy_file))},
    {"FILE_OP_MOVE_FILE", n(static_cast<std::uint32_t>(FileOperation::move_file))},
    {"ASYN_RESULT_QUEUED", n(kAsynQueued)},
    {"ASYN_RESULT_NOT_QUEUED", n(kAsynNotQueued)},
    {"QV_COLOR_TYPE_RGB24", n(QV_COLOR_TYPE_RGB24)},
    {"QV_COLOR_TYPE_ARGB32", n(QV_COLOR_TYPE_ARGB32)},
};

}  // namespace

std::span<const OrnConstant> OrnConstants() { return kConstants; }

void RegisterOrnConstants(lua_State* L) {
  if (L == nullptr) return;
  lua_createtable(L, 0, static_cast<int>(std::size(kConstants)));
  for (const OrnConstant& c : kConstants) {
    lua_pushnumber(L, c.value);
    lua_setfield(L, -2, c.name);
  }
  lua_setglobal(L, "orn");
}

}  // namespace Tovrin::ORN
