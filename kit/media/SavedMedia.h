#pragma once
// Names of the screenshots and movies saved on this computer.
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace tolvane::SavedMedia {

// "<device name> <date>", the date as "yyyy-MM-dd 'at' HH.mm.ss" in local
// time with Western digits.
std::string name(const std::string& deviceName, std::chrono::system_clock::time_point date);

// The name with every "/" and ":" made "-", so that it is one file name, and
// without the characters a device's name could hide or reorder text with
// in a file manager or a sentence (text::withoutHiddenCharacters: overrides,
// invisible marks, control characters, line breaks).
std::string fileName(std::string name);

// A file in `folder` that doesn't exist yet (a dangling link counts as
// existing): the name made one file name, with `extension` (without its
// point), else with " 2", " 3", … before the extension.
std::filesystem::path uniqueURL(const std::filesystem::path& folder, const std::string& name,
                                const std::string& extension);

// A new file beside `target` holding `bytes`, created with the mode a new
// file gets (the umask applies), its name starting with "." so that file
// browsers don't show it while it's there. What the file system refuses is
// thrown as a std::system_error naming the folder; nothing is left then.
std::filesystem::path writeBeside(const std::filesystem::path& target, const std::vector<std::uint8_t>& bytes);

// Moves a file written beside `target` into place without replacing
// anything there, a link included: false when the name is taken. The
// written file is gone unless it was placed; a refusal other than a taken
// name is thrown as a std::system_error naming the folder.
bool placeWithoutReplacing(const std::filesystem::path& written, const std::filesystem::path& target);

// A new file in `folder`, named as uniqueURL names one, holding `bytes`
// whole from the moment it has its name, so that whoever watches the folder
// (a file browser's thumbnails, a script) never reads it half written; a
// name another writer takes meanwhile is left to it and the next free one
// tried. Nothing when no name stayed free; refusals as writeBeside's.
std::optional<std::filesystem::path> saveNew(const std::filesystem::path& folder, const std::string& name,
                                             const std::string& extension, const std::vector<std::uint8_t>& bytes);

}  // namespace tolvane::SavedMedia
