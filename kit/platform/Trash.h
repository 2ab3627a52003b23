#pragma once
// The user's Trash: the freedesktop.org home trash ($XDG_DATA_HOME/Trash),
// which file managers list and restore from.
#include <filesystem>

namespace tolvane::trash {

// Moves the file or folder into the Trash under a free name and records
// where it came from and when; returns the item's place in the Trash.
// An item on another file system is copied there and then removed.
// Throws std::system_error (or filesystem_error) when it can't; the item
// then stays where it was.
std::filesystem::path moveToTrash(const std::filesystem::path& item);

// The Trash folder used: $XDG_DATA_HOME/Trash (~/.local/share/Trash).
std::filesystem::path folder();

}  // namespace tolvane::trash
