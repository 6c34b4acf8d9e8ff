// Named mutexes across processes (CreateMutexW, not initially owned): the first creator of a
// name gets it fresh; every later create of the same name, in this or any other process of the
// machine, gets last error 183 (already exists) for as long as some handle to it is open. A
// handle goes away with its object or with its process, even one that is killed.
//
// Realised as lock files in the runtime folder: each handle holds a shared flock on
// "<runtime>/mutex/<name>"; a create that can take the exclusive lock is the first.
#pragma once

#include <string_view>

namespace platform {

class named_mutex {
 public:
  named_mutex() = default;
  ~named_mutex();
  named_mutex(named_mutex&& other) noexcept;
  named_mutex& operator=(named_mutex&& other) noexcept;
  named_mutex(const named_mutex&) = delete;
  named_mutex& operator=(const named_mutex&) = delete;

  // A handle, valid() false on failure. Last error: 0 when this created the mutex, 183 when it
  // existed already; 123 for an empty name.
  static named_mutex create(std::u16string_view name);
  bool valid() const { return fd_ >= 0; }
  bool already_existed() const { return existed_; }
  void close();

 private:
  int fd_ = -1;
  bool existed_ = false;
};

}  // namespace platform
