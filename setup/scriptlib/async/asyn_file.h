// Tovrin.ORN.Asyn.File (class Tovrin.ORN.Asyn.File.Class): the scripts' asynchronous file
// operations. Each method queues one operation (BaseAsynIO) on the process's controller; its
// work (asyn_file_ops.h) runs on a pool thread and its callback on the UI thread.
//
// Every method: obj:Method(path, <own arguments>, callback, user value). The path and the other
// paths are UTF-8, converted to UTF-16. The result is two integers: 0 and the operation id, or
// 50 and 0 when the operation could not be queued (no controller, or it has stopped: no
// callback ever comes). The callback is not checked: anything but a function is kept as no
// reference and its completion is a script error under the binding's context name.
//
//   method                      own arguments              callback arguments
//   AsynCreateFile              access, share, security    handle object or nil, success, user,
//                               attributes, disposition,   cancelled
//                               flags and attributes
//   AsynQueryFileExists         -                          exists, user, cancelled
//   AsynReadFileToBuffer        -                          buffer or nil, success, user, cancelled
//   AsynWriteFileFromBuffer     buffer                     success, user, cancelled
//   AsynCreateDirectory         -                          1, success, user, cancelled
//   AsynDeleteDirectory         recursive                  2, success, user, cancelled
//   AsynDeleteFile              -                          3, success, user, cancelled
//   AsynCopyFile                destination, fail if       4, success, user, cancelled
//                               exists
//   AsynMoveFile                destination                5, success, user, cancelled
//   AsynGetSubFiles             -                          names, is-folder flags, success,
//                                                          user, cancelled
//   AsynReadBinaryDataFromFile  -                          success, data, cancelled
//   AsynWriteBinaryDataToFile   data, length               success, cancelled
// (the last two take no user value back; one given is ignored).
//
// Our rules where the operations were loose:
// - Access, share mode, disposition and flags are script numbers converted to 32 bits by
//   ScriptDword (modulo 2^32; 0x80000000 arrives as the number 2147483648). A number argument
//   that is missing or of another type is 0.
// - Security attributes: a table (its bInheritHandle is honoured as the handle's inheritance;
//   lpSecurityDescriptor is accepted and not used: files here have no security descriptors) or
//   nil; anything else raises "SECURITY_ATTRIBUTES must a table".
// - Booleans (fail if exists, recursive) follow Lua's truth: anything but nil and false.
// - Both write operations write to a temporary name beside the file and rename it into place:
//   a failed write leaves the old file as it was (mode "wb" would have truncated it first).
// - AsynWriteBinaryDataToFile with a length that is not a number, is negative or exceeds the
//   data (or with data that is no string): success = false, the file untouched. A fractional
//   length is truncated.
// - AsynWriteFileFromBuffer with anything but a buffer object: success = false, file untouched.
//   The buffer is kept alive until the write has ended; the script must not change its bytes
//   meanwhile.
// - AsynReadFileToBuffer of a file of 4 GiB or more (a buffer's length is 32-bit): success =
//   false and no buffer, never a truncated one.
// - Failed results are nil: a failed AsynGetSubFiles passes nil for both tables; an empty folder
//   passes two empty tables and true. A failed AsynReadBinaryDataFromFile passes nil data; an
//   empty file passes "" and true.
// - AsynCreateDirectory succeeds when the folder exists already (183); a file of that name (80)
//   fails. AsynQueryFileExists is true for a folder too.
// - AsynDeleteDirectory with recursive removes symbolic links below it, never their targets.
// - Closing: see AsynFileHandle (file_handle.h).
#pragma once

#include "QVLuaRuntime.h"
#include "setup/scriptlib/async/base_asyn_io.h"

namespace Tovrin::ORN {

inline constexpr char kAsynFileObject[] = "Tovrin.ORN.Asyn.File";
inline constexpr char kAsynFileClass[] = "Tovrin.ORN.Asyn.File.Class";

// The callback bindings of the file operations, each with the context name its errors are
// reported under. The five file operations share LuaAsynFileOperateCallBack;
// AsynQueryFileExists uses LuaAsynWriteFileFromBufferCallBack.
#define QV_ASYN_CALLBACK(Name, Context)                                 \
  class Name : public LuaAsynIOCallBack {                               \
   public:                                                              \
    static constexpr const char16_t* kContext = Context;                \
    Name(lua_State* L, int callback_index, int user_index)              \
        : LuaAsynIOCallBack(L, callback_index, user_index, kContext) {} \
  };
QV_ASYN_CALLBACK(LuaAsynCreateFileCallBack, u"LuaAsynCreateFileCallBack::OnCreateFileComplete")
QV_ASYN_CALLBACK(LuaAsynReadFileToBufferCallBack,
                 u"LuaAsynReadFileToBufferCallBack::OnReadFileToBufferComplete")
QV_ASYN_CALLBACK(LuaAsynWriteFileFromBufferCallBack,
                 u"LuaAsynWriteFileFromBufferCallBack::OnWriteFileFromBufferComplete")
QV_ASYN_CALLBACK(LuaAsynFileOperateCallBack, u"LuaAsynFileOperateCallBack::OnFileOperateComplete")
QV_ASYN_CALLBACK(LuaAsynGetSubFilesCallBack, u"LuaAsynGetSubFilesCallBack::OnGetSubFilesComplete")
QV_ASYN_CALLBACK(LuaAsynReadBinaryDataFromFileCallback,
                 u"LuaAsynReadBinaryDataFromFileCallback::OnReadBinaryDataFromFileComplete")
QV_ASYN_CALLBACK(LuaAsynWriteBinaryDataToFileCallback,
                 u"LuaAsynWriteBinaryDataToFileCallback::OnWriteBinaryDataToFileComplete")
#undef QV_ASYN_CALLBACK

// Registers the global object Tovrin.ORN.Asyn.File and the class
// Tovrin.ORN.ASYN.FileHandle.Class (row 9 of the registration).
void RegisterAsynFile(QVLRT_ENV env);

}  // namespace Tovrin::ORN
