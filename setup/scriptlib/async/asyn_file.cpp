/*
 * Binds the asynchronous file methods of the script's global object. Each method builds one
 * BaseAsynIO subclass from its Lua arguments inside queue's lambda, and queue hands it to
 * PostAndPush. Do performs the file work and stores success and any result in the operation's own
 * fields. OnComplete later reads those fields and pushes them, with the user value and the
 * cancelled flag, to the script callback. Buffers are held through buffer_ref, and large read
 * results are released through ReleaseOffTheUIThread.
 */
#include "setup/scriptlib/async/asyn_file.h"

#include <memory>
#include <new>
#include <string>
#include <utility>
#include <vector>

#include "setup/binding/args.h"
#include "setup/binding/push.h"
#include "setup/binding/script_class.h"
#include "setup/scriptlib/async/asyn_file_ops.h"
#include "setup/scriptlib/async/asyn_op_controler.h"
#include "setup/scriptlib/async/file_handle.h"
#include "setup/scriptlib/codec/buffer.h"

namespace Tovrin::ORN {
namespace {

namespace kit = qv::binding;

// Pool thread: a failure inside the work (out of memory) is a failed operation, never an
// exception leaving the worker.
template <typename Work>
bool guarded_work(Work&& work) noexcept {
  // Catches every exception type, not only std::exception: guarded_work is noexcept, so an
  // exception escaping it would call std::terminate on the worker.
  try {
    return work();
  } catch (...) {
    return false;
  }
}

// ---- The operations

class AsynCreateFileIO final : public BaseAsynIO {
 public:
  AsynCreateFileIO(std::unique_ptr<LuaAsynIOCallBack> cb, CreateFileRequest request)
      : BaseAsynIO(std::move(cb)), request_(std::move(request)) {}
  void Do() override {
    // Adopt takes over the reference Create returns without adding one; a null handle counts as a
    // failed operation even though the file was opened.
    success = guarded_work([&] {
      platform::file f = CreateFileFor(request_);
      if (!f.valid()) return false;
      handle_ = RefPtr<AsynFileHandle>::Adopt(AsynFileHandle::Create(std::move(f)));
      return static_cast<bool>(handle_);
    });
  }
  void OnComplete() override {
    // On failure nil goes first, whatever handle_ holds; success is passed separately to
    // CallWithResult.
    CallWithResult([&](lua_State* L) { PushFileHandle(L, success ? handle_.get() : nullptr); }, success);
  }

 private:
  CreateFileRequest request_;
  RefPtr<AsynFileHandle> handle_;  // the script object takes its own reference
};

class AsynQueryFileExistsIO final : public BaseAsynIO {
 public:
  AsynQueryFileExistsIO(std::unique_ptr<LuaAsynIOCallBack> cb, std::u16string path)
      : BaseAsynIO(std::move(cb)), path_(std::move(path)) {}
  // Only exists_ reaches the callback; success is set to the same value, so a missing path also
  // ends with success false.
  void Do() override { success = exists_ = platform::path_exists(path_); }
  void OnComplete() override {
    // The lambda's return value is the count of values it pushed; the order is exists, user value,
    // cancelled.
    callback_->Call([&](lua_State* L) {
      lua_pushboolean(L, exists_);
      callback_->PushUserValue(L);
      lua_pushboolean(L, cancelled);
      return 3;
    });
  }

 private:
  std::u16string path_;
  bool exists_ = false;
};

// Owns at most one reference to a BufferHandle and releases it on destruction. Copying is deleted,
// and no move is declared, so that reference can never be released twice.
struct buffer_ref {
  BufferHandle* p = nullptr;
  buffer_ref() = default;
  explicit buffer_ref(BufferHandle* adopted) : p(adopted) {}
  buffer_ref(const buffer_ref&) = delete;
  buffer_ref& operator=(const buffer_ref&) = delete;
  ~buffer_ref() {
    if (p) p->Release();
  }
};

class AsynReadFileToBufferIO final : public BaseAsynIO {
 public:
  AsynReadFileToBufferIO(std::unique_ptr<LuaAsynIOCallBack> cb, std::u16string path)
      : BaseAsynIO(std::move(cb)), path_(std::move(path)) {}
  void Do() override {
    success = guarded_work([&] {
      // ReadFileToBuffer returns a buffer with a reference the caller owns, or null; buffer_
      // releases it when the operation is destroyed, after the callback.
      buffer_.p = ReadFileToBuffer(path_);
      return buffer_.p != nullptr;
    });
  }
  void OnComplete() override {
    // A failed read pushes nil, never a partly filled buffer.
    CallWithResult([&](lua_State* L) { kit::push_buffer(L, success ? buffer_.p : nullptr); }, success);
  }

 private:
  std::u16string path_;
  buffer_ref buffer_;
};

class AsynWriteFileFromBufferIO final : public BaseAsynIO {
 public:
  // `buffer` gains a reference here (null: not a buffer, the write fails).
  AsynWriteFileFromBufferIO(std::unique_ptr<LuaAsynIOCallBack> cb, std::u16string path, BufferHandle* buffer)
      : BaseAsynIO(std::move(cb)), path_(std::move(path)) {
    // AddRef before storing, because buffer_ref releases once on destruction; the script's own
    // reference is untouched and the bytes stay alive until the write has ended.
    if (buffer) {
      buffer->AddRef();
      buffer_.p = buffer;
    }
  }
  void Do() override {
    // A null buffer short-circuits to false, so the file is never opened.
    success =
        buffer_.p != nullptr && guarded_work([&] {
          return WriteWholeFile(path_, std::string_view(reinterpret_cast<const char*>(buffer_.p->GetData()),
                                                        buffer_.p->GetLength()));
        });
  }
  void OnComplete() override {
    callback_->Call([&](lua_State* L) {
      lua_pushboolean(L, success);
      callback_->PushUserValue(L);
      lua_pushboolean(L, cancelled);
      return 3;
    });
  }

 private:
  std::u16string path_;
  buffer_ref buffer_;
};

class AsynFileOperateIO final : public BaseAsynIO {
 public:
  AsynFileOperateIO(std::unique_ptr<LuaAsynIOCallBack> cb, FileOperation kind, std::u16string path,
                    std::u16string second, bool flag)
      : BaseAsynIO(std::move(cb)),
        kind_(kind),
        path_(std::move(path)),
        second_(std::move(second)),
        flag_(flag) {}
  void Do() override {
    // flag means fail-if-exists for copy_file and recursive for delete_directory; second is empty
    // except for copy and move.
    success = guarded_work([&] { return RunFileOperation(kind_, path_, second_, flag_); });
  }
  void OnComplete() override {
    // Pushes the operation's enum value so one callback can tell the kinds apart; per the header's
    // table, AsynCreateDirectory reports 1 and AsynMoveFile 5.
    CallWithResult([&](lua_State* L) { lua_pushinteger(L, static_cast<int>(kind_)); }, success);
  }

 private:
  FileOperation kind_;
  std::u16string path_, second_;
  bool flag_;
};

class AsynGetSubFilesIO final : public BaseAsynIO {
 public:
  AsynGetSubFilesIO(std::unique_ptr<LuaAsynIOCallBack> cb, std::u16string path)
      : BaseAsynIO(std::move(cb)), path_(std::move(path)) {}
  void Do() override {
    success = guarded_work([&] { return ListSubFiles(path_, entries_); });
    // Drops a partial listing early; OnComplete reads entries_ only when success is true.
    if (!success) entries_.clear();
  }
  void OnComplete() override {
    callback_->Call([&](lua_State* L) {
      if (success) {
        // Two parallel 1-based tables: for entries a (file) and b (folder) the callback gets
        // {"a","b"} and {false,true}.
        lua_createtable(L, static_cast<int>(entries_.size()), 0);
        for (std::size_t i = 0; i < entries_.size(); ++i) {
          kit::push_wide(L, entries_[i].name);
          lua_rawseti(L, -2, static_cast<int>(i + 1));
        }
        lua_createtable(L, static_cast<int>(entries_.size()), 0);
        for (std::size_t i = 0; i < entries_.size(); ++i) {
          lua_pushboolean(L, entries_[i].is_directory);
          lua_rawseti(L, -2, static_cast<int>(i + 1));
        }
      } else {
        // Two nils keep success, user value and cancelled in the same positions, so the count
        // stays 5.
        lua_pushnil(L);
        lua_pushnil(L);
      }
      lua_pushboolean(L, success);
      callback_->PushUserValue(L);
      lua_pushboolean(L, cancelled);
      return 5;
    });
  }

 private:
  std::u16string path_;
  std::vector<SubFile> entries_;
};

// Hands a file's bytes to a pool thread to be given back: releasing hundreds of MiB takes tens
// of milliseconds the UI thread should not wait. Small ones, or without a controller, go here.
void ReleaseOffTheUIThread(FileBytes bytes) {
  // 1u << 20 is 1,048,576 bytes; a smaller block is freed on this thread when bytes goes out of
  // scope at the return.
  constexpr std::size_t kWorthAThread = 1u << 20;
  AsynOPControler* controller = AsynOPControler::GetInstance();
  if (bytes.size < kWorthAThread || controller == nullptr) return;
  // nothrow: if the holder cannot be allocated, the bytes are simply released here.
  auto* held = new (std::nothrow) FileBytes(std::move(bytes));
  if (held == nullptr) return;
  // The worker gives back the block; the holder goes on the UI thread or wherever it is dropped
  // (exactly one of the two happens).
  const std::uint32_t id = controller->post(
      held, [](void* a) { static_cast<FileBytes*>(a)->data = platform::large_buffer(); },
      [](void* a, bool) { delete static_cast<FileBytes*>(a); },
      [](void* a) { delete static_cast<FileBytes*>(a); });
  // A zero id is taken to mean nothing was posted, so the holder and its bytes are freed here.
  // Otherwise the worker's lambda swaps in an empty large_buffer, freeing the block on the pool
  // thread.
  if (id == 0) delete held;
}

class AsynReadBinaryDataFromFileIO final : public BaseAsynIO {
 public:
  AsynReadBinaryDataFromFileIO(std::unique_ptr<LuaAsynIOCallBack> cb, std::u16string path)
      : BaseAsynIO(std::move(cb)), path_(std::move(path)) {}
  void Do() override {
    success = guarded_work([&] { return ReadWholeFile(path_, data_); });
  }
  void OnComplete() override {
    callback_->Call([&](lua_State* L) {
      lua_pushboolean(L, success);
      if (success) {
        // Pushed before data_ is moved away below; an empty file succeeds and pushes "".
        kit::push_bytes(L, data_.view());
      } else {
        lua_pushnil(L);
      }
      lua_pushboolean(L, cancelled);
      return 3;
    });
    // Runs after the callback has returned; from here data_ is empty.
    ReleaseOffTheUIThread(std::move(data_));
  }

 private:
  std::u16string path_;
  FileBytes data_;
};

class AsynWriteBinaryDataToFileIO final : public BaseAsynIO {
 public:
  // `data` empty with `valid` false: the arguments were refused; the write fails.
  AsynWriteBinaryDataToFileIO(std::unique_ptr<LuaAsynIOCallBack> cb, std::u16string path, std::string data,
                              bool valid)
      : BaseAsynIO(std::move(cb)), path_(std::move(path)), data_(std::move(data)), valid_(valid) {}
  void Do() override {
    // An invalid argument set short-circuits to false, so the file is left as it was.
    success = valid_ && guarded_work([&] { return WriteWholeFile(path_, data_); });
  }
  void OnComplete() override {
    callback_->Call([&](lua_State* L) {
      lua_pushboolean(L, success);
      lua_pushboolean(L, cancelled);
      return 2;
    });
  }

 private:
  std::u16string path_;
  std::string data_;
  bool valid_;
};

// ---- The script object

struct asyn_file_object {
  // Binds the global object's name to its class name for registration.
  static constexpr kit::global_row rows[] = {{kAsynFileObject, kAsynFileClass}};
  // Not called on the object: not queued.
  static int wrong_self(lua_State* L) { return BaseAsynIO::PushNotQueued(L); }
};
using file_object = kit::global_object<asyn_file_object>;

// Queues the operation `make()` returns (it owns nothing yet on failure) and pushes the two
// integers.
template <typename Make>
int queue(lua_State* L, Make&& make) {
  // make() runs only when the call's self is the file object; otherwise PushNotQueued answers and
  // no argument is read. release() hands the operation to PostAndPush.
  return file_object::method(L, BaseAsynIO::PushNotQueued,
                             [&](asyn_file_object&) { return BaseAsynIO::PostAndPush(L, make().release()); });
}

template <typename Callback>
std::unique_ptr<LuaAsynIOCallBack> callback_at(lua_State* L, int callback_index, int user_index) {
  // A user_index of 0 is passed by the two operations whose callbacks take no user value.
  return std::make_unique<Callback>(L, callback_index, user_index);
}

// AsynCreateFile(path, access, share, security attributes, disposition, flags, callback, user)
int AsynCreateFile(lua_State* L) {
  // The only argument whose type is a script error; raised before anything is made.
  if (!lua_isnoneornil(L, 5) && !lua_istable(L, 5)) {
    lua_pushstring(L, "SECURITY_ATTRIBUTES must a table");
    lua_error(L);
  }
  bool inherit = false;
  if (lua_istable(L, 5)) {
    // Only bInheritHandle is read from the table; its other fields have no effect on the request.
    lua_getfield(L, 5, "bInheritHandle");
    inherit = lua_toboolean(L, -1) != 0;
    lua_pop(L, 1);
  }
  return queue(L, [&] {
    CreateFileRequest r;
    r.path = kit::wide(L, 2);
    r.access = ScriptDword(kit::opt_number(L, 3));
    r.share = ScriptDword(kit::opt_number(L, 4));
    r.disposition = ScriptDword(kit::opt_number(L, 6));
    r.flags_and_attributes = ScriptDword(kit::opt_number(L, 7));
    r.inherit_handle = inherit;
    // Argument 5, the security attributes, reaches the request only as inherit; the callback is
    // argument 8 and the user value 9.
    return std::make_unique<AsynCreateFileIO>(callback_at<LuaAsynCreateFileCallBack>(L, 8, 9), std::move(r));
  });
}

// AsynQueryFileExists(path, callback, user): its binding is the buffer write's.
int AsynQueryFileExists(lua_State* L) {
  return queue(L, [&] {
    return std::make_unique<AsynQueryFileExistsIO>(callback_at<LuaAsynWriteFileFromBufferCallBack>(L, 3, 4),
                                                   kit::wide(L, 2));
  });
}

int AsynReadFileToBuffer(lua_State* L) {
  return queue(L, [&] {
    return std::make_unique<AsynReadFileToBufferIO>(callback_at<LuaAsynReadFileToBufferCallBack>(L, 3, 4),
                                                    kit::wide(L, 2));
  });
}

int AsynWriteFileFromBuffer(lua_State* L) {
  return queue(L, [&] {
    return std::make_unique<AsynWriteFileFromBufferIO>(
        callback_at<LuaAsynWriteFileFromBufferCallBack>(L, 4, 5), kit::wide(L, 2), kit::to_buffer(L, 3));
  });
}

// The five file operations: the path, the destination (copy, move), the flag (copy: fail if
// exists; delete directory: recursive), then the callback and the user value.
template <FileOperation Kind>
int file_operation(lua_State* L) {
  return queue(L, [&] {
    std::u16string second;
    bool flag = false;
    // The argument index advances past each optional argument. copy_file takes destination 3, flag
    // 4, callback 5, user 6. move_file takes destination 3, callback 4, user 5. delete_directory
    // takes flag 3, callback 4, user 5. The other two take callback 3, user 4.
    int next = 3;
    if constexpr (Kind == FileOperation::copy_file || Kind == FileOperation::move_file)
      second = kit::wide(L, next++);
    if constexpr (Kind == FileOperation::copy_file || Kind == FileOperation::delete_directory)
      flag = kit::truth(L, next++);
    return std::make_unique<AsynFileOperateIO>(callback_at<LuaAsynFileOperateCallBack>(L, next, next + 1),
                                               Kind, kit::wide(L, 2), std::move(second), flag);
  });
}

int AsynGetSubFiles(lua_State* L) {
  return queue(L, [&] {
    return std::make_unique<AsynGetSubFilesIO>(callback_at<LuaAsynGetSubFilesCallBack>(L, 3, 4),
                                               kit::wide(L, 2));
  });
}

// AsynReadBinaryDataFromFile(path, callback): the callback gets no user value.
int AsynReadBinaryDataFromFile(lua_State* L) {
  return queue(L, [&] {
    return std::make_unique<AsynReadBinaryDataFromFileIO>(
        callback_at<LuaAsynReadBinaryDataFromFileCallback>(L, 3, 0), kit::wide(L, 2));
  });
}

// AsynWriteBinaryDataToFile(path, data, length, callback): `length` bytes of `data`, never more
// than the data holds.
int AsynWriteBinaryDataToFile(lua_State* L) {
  return queue(L, [&] {
    const std::optional<std::string_view> data =
        lua_type(L, 3) == LUA_TSTRING ? kit::opt_text(L, 3) : std::nullopt;
    const std::optional<lua_Number> length = kit::opt_number(L, 4);
    // With 5 bytes of data, a length of 3.7 is valid and 6 is not; a NaN length fails both
    // comparisons and is refused.
    const bool valid = data && length && *length >= 0 && *length <= static_cast<lua_Number>(data->size());
    std::string bytes;
    // The cast truncates, so 3.7 writes the first 3 bytes.
    if (valid) bytes.assign(data->data(), static_cast<std::size_t>(*length));
    return std::make_unique<AsynWriteBinaryDataToFileIO>(
        callback_at<LuaAsynWriteBinaryDataToFileCallback>(L, 5, 0), kit::wide(L, 2), std::move(bytes), valid);
  });
}

// The all-null row ends the table for registration.
constexpr QVLRT_METHOD kAsynFileMethods[] = {
    {"AsynCreateFile", AsynCreateFile, 0},
    {"AsynQueryFileExists", AsynQueryFileExists, 0},
    {"AsynReadFileToBuffer", AsynReadFileToBuffer, 0},
    {"AsynWriteFileFromBuffer", AsynWriteFileFromBuffer, 0},
    {"AsynCreateDirectory", file_operation<FileOperation::create_directory>, 0},
    {"AsynDeleteFile", file_operation<FileOperation::delete_file>, 0},
    {"AsynCopyFile", file_operation<FileOperation::copy_file>, 0},
    {"AsynMoveFile", file_operation<FileOperation::move_file>, 0},
    {"AsynDeleteDirectory", file_operation<FileOperation::delete_directory>, 0},
    {"AsynGetSubFiles", AsynGetSubFiles, 0},
    {"AsynReadBinaryDataFromFile", AsynReadBinaryDataFromFile, 0},
    {"AsynWriteBinaryDataToFile", AsynWriteBinaryDataToFile, 0},
    {nullptr, nullptr, 0},
};

}  // namespace

void RegisterAsynFile(QVLRT_ENV env) {
  // Registers the global object first, then the handle class whose objects AsynCreateFile returns.
  file_object::register_in(env, kAsynFileMethods);
  RegisterFileHandleClass(env);
}

}  // namespace Tovrin::ORN
