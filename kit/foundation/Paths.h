#pragma once
// Where the platform's folders are on Linux (XDG base directories).
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

namespace tolvane::paths {

std::filesystem::path home();                // $HOME, else the password database
std::filesystem::path applicationSupport();  // $XDG_DATA_HOME or ~/.local/share
std::filesystem::path logs();                // $XDG_STATE_HOME or ~/.local/state
std::filesystem::path caches();              // $XDG_CACHE_HOME or ~/.cache
std::filesystem::path config();              // $XDG_CONFIG_HOME or ~/.config
std::filesystem::path movies();              // $XDG_VIDEOS_DIR or ~/Videos
std::filesystem::path pictures();            // $XDG_PICTURES_DIR or ~/Pictures
std::filesystem::path desktop();             // $XDG_DESKTOP_DIR or ~/Desktop
std::filesystem::path temporary();           // $TMPDIR or /tmp

// The app's own folders: each of the above + "Tolvane".
std::filesystem::path tolvaneSupport();
std::filesystem::path tolvaneLogs();
std::filesystem::path tolvaneCaches();

// Where the windows' screenshots go: the desktop folder when there is one,
// else the pictures folder when there is one, else the home folder.
std::filesystem::path screenshots();
// Where screen recordings go: movies() + "Tolvane".
std::filesystem::path recordings();

// A path as the user reads it: the home folder as "~" ("~/Videos/Tolvane").
std::string shown(const std::filesystem::path& path);

// The lock a running app holds (flock, exclusive) so that one copy at a time
// uses these folders; the holder's pid is written in it.
std::filesystem::path appLock();

// The file's bytes from `offset` on, at most `limit` of them (the whole
// file unless told); nullopt when it can't be opened or read. Opened
// close-on-exec, like every file of ours.
std::optional<std::string> readContents(const std::filesystem::path& path, std::uint64_t offset = 0,
                                        std::size_t limit = static_cast<std::size_t>(-1));

}  // namespace tolvane::paths
