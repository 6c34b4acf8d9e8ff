/*
 * Decides whether a folder may become the install folder. CheckInstallFolder first runs the text
 * through Normalise, which settles empty, relative, network, drive-root and climbing forms without
 * touching the disk. Only a lexically usable path is then resolved through
 * InstallSystem::FinalPath and brought into the one form produced by Comparable. That form is
 * checked in turn against the drive roots, the prefix and its state folders, the Windows and
 * system folders, a set of folders refused only when hit exactly, the users folders with their
 * direct children, and, for native paths, the machine's own folders. DescribeInstallFolderVerdict
 * turns a verdict into a message.
 */
#include "setup/install/install_folder.h"

#include <vector>

#include "platform/path.h"
#include "platform/text.h"
#include "setup/install/install_system.h"

namespace qv::install {

namespace {

// Compared forms: '/' between components, ASCII lower case, no trailing separator.
std::u16string Comparable(std::u16string path) {
  // Both separators become '/', so a path in Windows form and a native path compare alike.
  for (char16_t& c : path) {
    if (c == u'\\') c = u'/';
  }
  // Only ASCII letters are folded: "C:\Windows" and "c:\windows" match, but non-ASCII letters that
  // differ in case do not.
  path = platform::ascii_lower(path);
  while (path.size() > 1 && path.back() == u'/') path.pop_back();
  // Stripping turns "C:\" into "c:", so the '/' is put back and every drive root reads "c:/"
  // whatever form it came in; "/" itself survives because of the size > 1 guard.
  if (path.size() == 2 && path[1] == u':') path.push_back(u'/');
  return path;
}

// Both arguments are in Comparable form, and strictly leaves out the folder itself. An empty
// folder (one the system did not report) matches nothing. The prefix ends on a separator, so
// "c:/windows2" is not inside "c:/windows". A folder already ending in '/' ("c:/", "/") does not
// get a second one.
bool Inside(const std::u16string& path, const std::u16string& folder, bool strictly) {
  if (folder.empty()) return false;
  if (path == folder) return !strictly;
  std::u16string prefix = folder.back() == u'/' ? folder : folder + u'/';
  return path.size() > prefix.size() && path.rfind(prefix, 0) == 0;
}

// One component below the folder: with "c:/users", the path "c:/users/bob" qualifies, but
// "c:/users/bob/apps" has a further '/' from the start offset on and does not.
bool IsDirectChild(const std::u16string& path, const std::u16string& folder) {
  if (!Inside(path, folder, true)) return false;
  // start is where the child's name begins: just past the folder's own trailing '/', or past the
  // '/' that follows it.
  std::size_t start = folder.back() == u'/' ? folder.size() : folder.size() + 1;
  return path.find(u'/', start) == std::u16string::npos;
}

// The result of the text-only pass; any verdict other than kUsable comes with an empty path.
struct Lexical {
  InstallFolderVerdict verdict = InstallFolderVerdict::kUsable;
  std::u16string path;  // normalised, '\' between components
};

// Only spaces are trimmed from both ends; tabs and other blanks stay part of the path.
Lexical Normalise(const std::u16string& input) {
  Lexical out;
  std::u16string_view p = input;
  while (!p.empty() && (p.back() == u' ')) p.remove_suffix(1);
  while (!p.empty() && (p.front() == u' ')) p.remove_prefix(1);
  if (p.empty()) return {InstallFolderVerdict::kEmpty, {}};
  std::u16string root;
  // Two leading separators mark a UNC path, which is refused before any drive letter is looked
  // for.
  if (p.size() >= 2 && platform::is_path_separator(p[0]) && platform::is_path_separator(p[1])) {
    return {InstallFolderVerdict::kNetwork, {}};
  }
  // A drive letter needs a separator right after the colon. "C:" alone is the root, and "C:x" is
  // relative to that drive's current folder. The kept root is "C:\", with the letter's case as
  // given.
  if (p.size() >= 2 && p[1] == u':' && ((p[0] >= u'a' && p[0] <= u'z') || (p[0] >= u'A' && p[0] <= u'Z'))) {
    if (p.size() == 2) return {InstallFolderVerdict::kDriveRoot, {}};
    if (!platform::is_path_separator(p[2])) return {InstallFolderVerdict::kNotAbsolute, {}};
    root = std::u16string(p.substr(0, 2)) + u"\\";
    p.remove_prefix(3);
  } else if (platform::is_path_separator(p[0])) {
    root.push_back(u'\\');
    p.remove_prefix(1);
  } else {
    return {InstallFolderVerdict::kNotAbsolute, {}};
  }
  std::vector<std::u16string_view> parts;
  std::size_t i = 0;
  // The input is split at each separator. i = j + 1 steps past the separator, or past the end once
  // the last part is taken, which ends the loop.
  while (i < p.size()) {
    std::size_t j = i;
    while (j < p.size() && !platform::is_path_separator(p[j])) ++j;
    std::u16string_view part = p.substr(i, j - i);
    i = j + 1;
    // Empty parts (doubled or trailing separators) and "." vanish, so "D:\Apps\\Q\" becomes
    // "D:\Apps\Q".
    if (part.empty() || part == u".") continue;
    // ".." drops the last kept part. In "C:\a\..\..\b", "a" is kept and then dropped, and the
    // second ".." finds no parts left and returns kClimbsAboveRoot.
    if (part == u"..") {
      if (parts.empty()) return {InstallFolderVerdict::kClimbsAboveRoot, {}};
      parts.pop_back();
      continue;
    }
    parts.push_back(part);
  }
  // If every part cancelled out, as in "C:\Apps\..", only the root is left.
  if (parts.empty()) return {InstallFolderVerdict::kDriveRoot, {}};
  out.path = root;
  for (std::size_t k = 0; k < parts.size(); ++k) {
    if (k) out.path += u'\\';
    out.path += parts[k];
  }
  return out;
}

// The machine's own folders when the install folder is a native path.
constexpr const char16_t* kNativeSystemTrees[] = {u"/bin",   u"/boot",  u"/dev",    u"/etc",  u"/lib",
                                                  u"/lib32", u"/lib64", u"/libx32", u"/proc", u"/run",
                                                  u"/sbin",  u"/sys",   u"/usr",    u"/var",  u"/snap"};
// These are refused only when the candidate equals one of them, so "/opt/qv" stays usable. The
// trees above are refused together with everything they contain.
constexpr const char16_t* kNativeSystemFolders[] = {u"/home", u"/root",  u"/tmp", u"/opt",
                                                    u"/mnt",  u"/media", u"/srv"};

}  // namespace

InstallFolderVerdict CheckInstallFolder(InstallSystem& system, const std::u16string& folder) {
  Lexical lexical = Normalise(folder);
  if (lexical.verdict != InstallFolderVerdict::kUsable) return lexical.verdict;

  // FinalPath resolves links; when it returns nothing, the path as written is used. An empty input
  // stays empty, so a folder the system does not report drops out of every comparison below.
  auto final_of = [&](const std::u16string& path) {
    if (path.empty()) return std::u16string();
    std::u16string f = system.FinalPath(path);
    return Comparable(f.empty() ? path : f);
  };
  // The candidate is judged by its resolved target, so a link to the Windows folder counts as the
  // Windows folder.
  const std::u16string candidate = final_of(lexical.path);

  // The roots the system reports are only put into Comparable form, not resolved. "/" is always
  // added, so a candidate that resolves to the machine's root is a drive root.
  const std::vector<std::u16string> roots = system.DriveRoots();
  std::vector<std::u16string> drive_roots;
  for (const auto& r : roots) drive_roots.push_back(Comparable(r));
  drive_roots.push_back(u"/");
  for (const auto& r : drive_roots) {
    if (candidate == r) return InstallFolderVerdict::kDriveRoot;
  }
  // The prefix itself, and its own state (registry hives, runtime files), are no install folders.
  const std::u16string system_root = final_of(system.SystemRootFolder());
  if (!system_root.empty() && candidate == system_root) return InstallFolderVerdict::kSystemFolder;
  for (const auto& state : system.SystemStateFolders()) {
    if (Inside(candidate, final_of(state), false)) return InstallFolderVerdict::kSystemFolder;
  }

  // The Windows folder and everything below it.
  for (int id : {platform::csidl::windows, platform::csidl::system}) {
    // This check includes the folder itself and everything below it, such as
    // "c:\windows\system32\q".
    if (Inside(candidate, final_of(system.GetCsidlFolder(id)), false))
      return InstallFolderVerdict::kSystemFolder;
  }
  // Folders that are themselves the system's (what lies below them is for programs and users).
  std::vector<std::u16string> exact = {
      final_of(system.GetCsidlFolder(platform::csidl::program_files)),
      final_of(system.GetCsidlFolder(platform::csidl::common_appdata)),
      final_of(system.GetKnownFolder(KnownFolder::ProgramData)),
      final_of(system.GetCsidlFolder(platform::csidl::desktop_directory)),
      final_of(system.GetCsidlFolder(platform::csidl::common_desktop_directory)),
      final_of(system.GetCsidlFolder(platform::csidl::common_documents)),
      final_of(system.GetKnownFolder(KnownFolder::Public))};
  // The users folder and each profile in it: the parent of the public profile, and of this user's
  // profile (the folder holding the desktop).
  std::vector<std::u16string> users;
  // The users folder is taken as the parent of the public profile.
  const std::u16string public_folder = system.GetKnownFolder(KnownFolder::Public);
  if (!public_folder.empty()) users.push_back(final_of(platform::path_folder(public_folder)));
  const std::u16string desktop = system.GetCsidlFolder(platform::csidl::desktop_directory);
  if (!desktop.empty()) {
    // The profile (the parent of the desktop) is refused exactly, and its parent is one more users
    // folder. A profile with no parent adds nothing here.
    const std::u16string profile = platform::path_folder(desktop);
    exact.push_back(final_of(profile));
    if (!platform::path_folder(profile).empty()) users.push_back(final_of(platform::path_folder(profile)));
  }
  for (const auto& e : exact) {
    if (!e.empty() && candidate == e) return InstallFolderVerdict::kSystemFolder;
  }
  for (const auto& u : users) {
    if (u.empty() || u == u"/") continue;
    if (candidate == u || IsDirectChild(candidate, u)) return InstallFolderVerdict::kSystemFolder;
  }
  // A native path: the machine's own folders.
  if (!candidate.empty() && candidate[0] == u'/') {
    for (const char16_t* t : kNativeSystemTrees) {
      if (Inside(candidate, t, false)) return InstallFolderVerdict::kSystemFolder;
    }
    for (const char16_t* f : kNativeSystemFolders) {
      if (candidate == f) return InstallFolderVerdict::kSystemFolder;
    }
    // Each home directly below /home is refused; deeper folders are not.
    if (IsDirectChild(candidate, u"/home")) return InstallFolderVerdict::kSystemFolder;
  }
  return InstallFolderVerdict::kUsable;
}

// Builds a message that names the folder in double quotes.
std::u16string DescribeInstallFolderVerdict(InstallFolderVerdict verdict, const std::u16string& folder) {
  const std::u16string quoted = u"\"" + folder + u"\"";
  switch (verdict) {
    case InstallFolderVerdict::kUsable:
      return u"The folder " + quoted + u" can be used.";
    case InstallFolderVerdict::kEmpty:
      return u"No install folder was given.";
    case InstallFolderVerdict::kNotAbsolute:
      return u"The install folder " + quoted +
             u" is not a full path (give a drive and folder, such as C:\\Tovrin).";
    case InstallFolderVerdict::kNetwork:
      return u"The install folder " + quoted + u" is on a network share.";
    case InstallFolderVerdict::kClimbsAboveRoot:
      return u"The install folder " + quoted + u" leads above the root of its drive.";
    case InstallFolderVerdict::kDriveRoot:
      return u"The install folder " + quoted + u" is the root of a drive; choose a folder on it.";
    case InstallFolderVerdict::kSystemFolder:
      return u"The install folder " + quoted +
             u" is a folder of the system or of its users; choose a folder of its own.";
  }
  // This line is reached only for a value that matches none of the enumerators.
  return u"The install folder " + quoted + u" cannot be used.";
}

}  // namespace qv::install
