#pragma once
// Files that other programs of the user read while this one may rewrite
// them: written whole under a temporary name and renamed into place, so a
// reader sees the old file or the new one, never part of one.
#include <filesystem>
#include <functional>
#include <string_view>

namespace tolvane {

// Makes the folder and the missing ones above it, each made here with mode
// 0700; folders that exist are left as they are. Throws std::system_error.
void makeOwnerOnlyFolders(const std::filesystem::path& folder);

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

}  // namespace tolvane
