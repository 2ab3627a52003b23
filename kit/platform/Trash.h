#pragma once
// The user's Trash, as the freedesktop.org trash specification lays it out:
// "files/" holds what was trashed, "info/<name>.trashinfo" where it came
// from and when. Items on the home folder's file system go to the home trash
// ($XDG_DATA_HOME/Trash); items on other file systems to that file system's
// ".Trash-<uid>" at its top.
#include <filesystem>

namespace tolvane::trash {

// Moves a file or a folder (with its contents) to the Trash and answers
// where it is now. Throws std::system_error when it can't; the item then
// stays where it was.
std::filesystem::path moveToTrash(const std::filesystem::path& item);

// The home trash folder: $XDG_DATA_HOME/Trash, else ~/.local/share/Trash.
std::filesystem::path homeTrash();

}  // namespace tolvane::trash
