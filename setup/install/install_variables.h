// The ${...} variables of the install tables and their two expansion passes.
#pragma once

#include <cstdint>
#include <mutex>
#include <string>

namespace qv::install {

class CRavelonPath;

class InstallVariables {
 public:
  explicit InstallVariables(CRavelonPath& paths) : paths_(paths) {}

  // The process-wide instance, over CRavelonPath::GetInstance().
  static InstallVariables& GetInstance();

  // 1 = current user, 2 = all users.
  void SetMode(std::int32_t mode) { mode_ = mode; }
  std::int32_t GetMode() const { return mode_; }
  // The install worker sets the versions when it starts, while the UI thread may read them (the
  // statistics bridge does): both go through a lock, and the getters return copies.
  void SetVersions(const std::u16string& old_version, const std::u16string& package_version);
  std::u16string GetOldVersion() const;
  std::u16string GetPackageVersion() const;
  void SetInstallChannel(const std::u16string& channel) { channel_ = channel; }
  const std::u16string& GetInstallChannel() const { return channel_; }

  // Path variables (directories, folders, versions, channel).
  void ExpandPaths(std::u16string& text);
  // The four ${STR_...} display texts.
  void ExpandTexts(std::u16string& text) const;
  // Both passes, paths first: what every install step uses.
  void Expand(std::u16string& text);
  std::u16string Expanded(std::u16string text);

  CRavelonPath& Paths() { return paths_; }

 private:
  CRavelonPath& paths_;
  std::int32_t mode_ = 1;
  mutable std::mutex versions_mutex_;
  std::u16string old_version_;
  std::u16string package_version_;
  std::u16string channel_;
};

// Display texts of the product.
namespace install_text {
inline constexpr char16_t kProductName[] = u"TovrinBexmere";
inline constexpr char16_t kStartProduct[] = u"启动TovrinBexmere";
inline constexpr char16_t kUninstallProduct[] = u"卸载TovrinBexmere";
inline constexpr char16_t kMakerSoftware[] = u"Tovrin软件";
// The name the product was shown under before; old shortcuts carry it.
inline constexpr char16_t kFormerProductName[] = u"Tovrin快传";
inline constexpr char16_t kPublisher[] = u"Tovrin Co., Ltd.";
}  // namespace install_text

// Replaces every occurrence of `name` in `text` (case-sensitive).
void ReplaceAll(std::u16string& text, std::u16string_view name, std::u16string_view value);

}  // namespace qv::install
