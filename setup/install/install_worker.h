// The install script: the fixed sequence of steps run once on the worker thread.
#pragma once

#include <cstdint>
#include <string>

class InstallManager;

inline constexpr char16_t kClientImageName[] = u"QVBexmere.exe";

class InstallWorker {
 public:
  explicit InstallWorker(InstallManager& manager) : manager_(manager) {}
  void Run();

 private:
  bool CopyTable();  // false when a source is missing
  void Finish(bool ok);
  void Progress(std::int32_t p);

  InstallManager& manager_;
};
