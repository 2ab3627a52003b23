#pragma once
// Names of the screenshots and movies saved on this computer.
#include <chrono>
#include <filesystem>
#include <string>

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

}  // namespace tolvane::SavedMedia
