// The install script: the fixed sequence of steps run once on the worker thread.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

class InstallManager;
class InstallSystem;
class InstallVariables;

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

// The copy step alone: every entry of the copy table, progress after each. 0 when done, else
// the 1-based number of the entry whose source is missing (the step stops there).
std::int32_t CopyInstallTable(InstallSystem& system, InstallVariables& variables,
                              const std::function<void(std::int32_t)>& progress);
