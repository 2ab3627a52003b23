#pragma once
// Operations straight on an Android virtual device's (AVD's) files in the
// AVD home: the key=value reader, which emulator process holds an AVD, and
// duplicating, wiping and deleting an AVD. An AVD with id <id> is the file
// "<id>.ini" in the home and a folder (normally "<id>.avd") holding
// "config.ini".
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace tolvane {

struct AndroidEmulator;

namespace AVDFiles {

// Key=value text: lines split at any line break, key and value trimmed of
// blanks, lines without "=", with an empty key or a "#" key skipped; a later
// line for a key wins.
std::map<std::string, std::string> parseINI(std::string_view text);
// The live emulator process that holds the AVD folder (its
// "hardware-qemu.ini.lock" names it), if any.
std::optional<std::int32_t> runningPID(const std::filesystem::path& folder);
// A live process whose executable is "qemu-system…" or "emulator…" (or
// cannot be inspected).
bool isEmulatorProcess(std::int32_t pid);

// Top-level entries of an AVD folder that a copy leaves out (besides every
// "….lock" and "….lck"), and that a wipe removes.
const std::set<std::string>& skippedOnDuplicate();
const std::set<std::string>& removedOnWipe();

// The removal step a delete is given: moves one file or folder to the Trash
// or removes it for good; throws when it can't.
using Removal = std::function<void(const std::filesystem::path&)>;

// Copies the AVD under a new id and display name ("Pixel 9 (2)"); answers
// the new id. A failure after the new folder exists removes the copy.
std::string duplicate(const std::string& avd, const std::string& displayName, const std::filesystem::path& home);
// Removes the AVD's user data, cache and snapshots.
void wipeData(const std::string& avd, const std::string& displayName, const std::filesystem::path& home);
// Removes the AVD's folder, then its "<id>.ini", each with `remove`.
void deleteAVD(const std::string& avd, const std::string& displayName, const std::filesystem::path& home,
               const Removal& remove);
// The folder of an AVD that exists and that no emulator runs; throws
// "Couldn't find …'s files in …." or "… is running: shut it down first."
std::filesystem::path stoppedFolder(const std::string& avd, const std::string& displayName,
                                    const std::filesystem::path& home);

// The AVD id of a display name: ASCII letters, digits, "." and "-" kept,
// every run of anything else one "_" between kept characters.
std::string avdID(std::string_view displayName);
// The display name of a copy: "<base> (N)" for the first N from 2 whose
// name and id are free. The taken sets hold lowercased texts.
std::string copyName(std::string_view displayName, const std::set<std::string>& displayNames,
                     const std::set<std::string>& fileNames);
// Sets the keys' values in key=value text, in place where a line has the
// key, else appended in key order; always ends with one "\n".
std::string updatingINI(const std::map<std::string, std::string>& values, std::string_view text);
// Orders by display name as a file browser does (case ignored, numbers by
// value); stable.
void sortByName(std::vector<AndroidEmulator>& emulators);

// An AVD id that is safe as a file name and as a program argument: not
// empty, no "/", no control character, not "." or "..", no leading "-".
bool isSafeID(std::string_view avd);

}  // namespace AVDFiles
}  // namespace tolvane
