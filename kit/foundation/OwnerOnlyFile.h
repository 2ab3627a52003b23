#pragma once
// Files that other programs of the user read while this one may rewrite
// them: written whole under a temporary name and renamed into place, so a
// reader sees the old file or the new one, never part of one.
#include <cstddef>
#include <filesystem>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

#include "foundation/StoredFile.h"

namespace tolvane {

// Makes the folder and the missing ones above it, each made here with mode
// 0700; folders that exist are left as they are. Throws std::system_error.
void makeOwnerOnlyFolders(const std::filesystem::path& folder);
// The same for a folder of the app's own under `root` (its cache, say):
// then every folder from `root` down to it that an earlier version left
// open to others is closed to them as well. A folder outside `root` (one
// the user named) is only made.
void makeOwnerOnlyFolders(const std::filesystem::path& folder, const std::filesystem::path& root);
// What stands in the place of a folder of the app's own and is no folder
// of the user's alone: another user's (one they made there after moving
// the app's aside), a link, one others may change. Nothing of the user's
// goes into it; `why` says what it is, to follow the folder's path:
// "belongs to user 65534, not to this user".
struct NotTheUsersFolder : std::runtime_error {
    NotTheUsersFolder(std::filesystem::path folder, std::string why);
    std::filesystem::path folder;
    std::string why;
};

// A folder of the app's own inside one of the user's (Pictures/Tolvane):
// the user's folders above it are made where missing, writable by the user
// alone whatever the umask, and the one that holds it, when it is the
// user's, closed to changes by others (which could move the app's folder
// aside and put one of theirs in its place); this one is made for the user
// alone, and closed to others when an earlier version left it open.
// Throws NotTheUsersFolder for anything else in its place, or when the
// folder that holds it may still be changed by others; std::system_error
// (std::filesystem::filesystem_error) when it can't be made.
void makeAppsOwnFolderIn(const std::filesystem::path& folder);
// Takes the bits for others away from a folder of this user's, no link,
// that has them, so what the app keeps there is the user's alone. Anything
// else is left as it is.
void closeToOthers(const std::filesystem::path& folder);

// A folder for this user alone, in a folder that exists (a temporary
// directory others share, say): made with mode 0700, or, when something is
// already there, taken only if it is a folder, not a link, of this user's
// that nobody else may change (one an earlier version left open for others
// to read is closed to them then). Throws std::filesystem::filesystem_error
// for anything else (EEXIST for a folder someone else could have put there
// or filled).
void makeUnsharedFolder(const std::filesystem::path& folder);

// Writes bytes to file, in a folder that exists. The temporary file beside
// it is created close-on-exec with mode 0600, and given `mode` before any
// byte goes into it, so the contents are never readable by more than
// `mode` allows, not even for a moment. On failure the temporary file is
// removed, the previous file stays, and std::system_error tells which step
// failed on which path.
void writeFileReplacing(const std::filesystem::path& file, std::string_view bytes, unsigned mode = 0644);

// The same for a file that must not exist yet: the rename into place
// refuses one that does (EEXIST), which then stays as it was.
void writeNewFile(const std::filesystem::path& file, std::string_view bytes, unsigned mode = 0644);
// The same with the contents written by `fill` into the temporary file's
// descriptor, for bytes that stream in from elsewhere; what `fill` throws
// removes the temporary file and passes on.
void writeNewFileFrom(const std::filesystem::path& file, const std::function<void(int descriptor)>& fill,
                      unsigned mode = 0644);

// writeFileReplacing() with mode 0600, after making the missing folders on
// the way with mode 0700.
void writeOwnerOnlyFile(const std::filesystem::path& file, std::string_view bytes);

// The whole file, when it is a regular file of this user's with none of
// the `forbiddenMode` bits set (077: nobody else may read or change it;
// 022: nobody else may change it) and no link: a file that someone else
// wrote or could rewrite is theirs to aim us with. The checks look at the
// very file opened, which is opened without following a link or blocking
// on a FIFO, so nothing can be swapped in between; nor is more than
// `limit` bytes of it read. Otherwise nothing, with `refusal` saying why; a
// missing or unreadable file leaves it empty.
// What is wrong with a file, by its status, for the user to take it as
// their own: "it belongs to user 65534, not to this user", or "others may
// change it (mode 0666)" for any of the `forbiddenMode` bits; nothing for
// a file of this user's alone.
std::optional<std::string> notTheUsersAlone(const struct stat& st, unsigned forbiddenMode);
// "it is in a folder others may change (<folder>, mode 0777)" when a folder
// that holds the file may be changed by others than its owner (its group
// or everyone), so that anyone could have put the file there; nothing
// otherwise.
std::optional<std::string> inAFolderOthersMayChange(const std::filesystem::path& file);

std::optional<std::string> readOwnedFile(const std::filesystem::path& file, std::string& refusal,
                                         unsigned forbiddenMode = 077, std::size_t limit = StoredFile::settingsLimit);

}  // namespace tolvane
