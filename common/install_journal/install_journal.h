// The install journal: the renames (staged file → its place) and removals an install still
// owes, kept in the install folder while the setup puts its files into place. A setup killed
// in the middle of the renames leaves it behind, and the next setup of the product, or the
// updater's next start, carries it out, so the folder ends up wholly the new version.
//
// The file "QVInstall.journal" is text in UTF-8: the line "QVInstallJournal 1", then one line
// per step, "R\t<staged>\t<target>" or "D\t<path>", every path relative to the install folder
// with '\' between components. It is written to a temporary name, synced and renamed into
// place, so it is either complete or absent.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace install_journal {

inline constexpr char16_t kJournalName[] = u"QVInstall.journal";
// Files being installed are written beside their target with this ending.
inline constexpr char16_t kStagedSuffix[] = u".qvinstall-new";

struct step {
  bool remove = false;
  std::u16string staged;  // a rename's source; empty for a removal
  std::u16string target;  // relative to the install folder
};

// The file's text, and back. nullopt for a text that is not a journal or names a path that is
// absolute, has a drive, is empty, or has "." or ".." components.
std::string format(const std::vector<step>& steps);
std::optional<std::vector<step>> parse(std::string_view text);
// A path fit for a journal (relative, no drive, no "." or ".." components, not empty).
bool is_safe_relative_path(std::u16string_view path);

// Writes the journal of `install_dir` (temporary name, sync, rename, sync of the folder).
bool write(const std::u16string& install_dir, const std::vector<step>& steps);
bool exists(const std::u16string& install_dir);
// Deletes the journal; true when there is none afterwards.
bool discard(const std::u16string& install_dir);

enum class completion {
  none,       // no journal (one that this product did not write is deleted unread)
  completed,  // every step carried out, journal deleted
  failed,     // a step could not be carried out, or the journal cannot be read (journal kept)
};
// Carries out the journal of `install_dir`: a rename whose staged file is still there is done
// (replacing the target; a target held open counts as done and the staged file is dropped, as
// an install treats a file in use), one whose staged file is gone was done before; a removal
// deletes its file if it is still there. Paths leading outside the folder (through a link) are
// skipped. Then the journal is deleted.
completion complete(const std::u16string& install_dir);

// For the updater: completes the journal of the install folder holding `program_file` (when it
// lies in "<install>\Program") and of the folder the product's registration names.
void complete_for_product(const std::u16string& program_file);

}  // namespace install_journal
