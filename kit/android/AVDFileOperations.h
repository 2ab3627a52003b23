#pragma once
// Duplicating, wiping and deleting an Android virtual device (AVD) straight
// on its files in the AVD home. Every operation first checks that the AVD's
// files exist and that no emulator runs it.
#include <filesystem>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace tolvane {

struct AndroidEmulator;

namespace AVDFiles {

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
// Removes the AVD's folder, then its "<id>.ini", each with `remove`; one
// found there afterwards is removed once more, and one still there then
// fails the deletion.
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

// The last path component of an AVD home ("avd"), a trailing separator aside.
std::string homeName(const std::filesystem::path& home);

// An AVD id that is safe as a file name in the AVD home and as a program
// argument: not empty, no "/", no control character, not "." or "..", not
// beginning with "-".
bool isSafeID(std::string_view avd);

}  // namespace AVDFiles
}  // namespace tolvane
