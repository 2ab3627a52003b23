#pragma once
// The files of Android virtual devices and of the emulators that run them:
// the one reader of key=value text (AVD files, config.ini, discovery files,
// hardware-qemu.ini, source.properties), the AVD home read into records, and
// what a running emulator's files and console say about it.
#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "devices/AndroidEmulator.h"
#include "foundation/Clock.h"
#include "platform/ProcessList.h"

namespace tolvane {

struct AndroidSDK;
struct ADBServer;
struct EmulatorEndpoint;

namespace AVDFiles {

using Values = std::map<std::string, std::string>;

// ---- Key=value text and emulator processes

// Lines "key=value", split at every line break (CR, LF, CR LF, VT, FF,
// U+0085, U+2028, U+2029); key and value are what lies before and after the
// line's first "=", trimmed of white space. Lines without "=", with an empty
// key or a key beginning with "#" are skipped; a later key wins.
Values parseINI(std::string_view text);
// A file's text parsed so; none when it can't be read.
std::optional<Values> readINI(const std::filesystem::path& file);
// The live emulator that holds the AVD folder, by the process id in its
// "hardware-qemu.ini.lock"; none when the file doesn't read as a positive
// 32-bit number or that process is no emulator.
std::optional<std::int32_t> runningPID(const std::filesystem::path& folder);
// The same lock read for what is listed as the user's: the process must be
// the user's own emulator (isOwnEmulatorProcess). A lock left by an emulator
// that ended, whose id went to a kernel thread or to anyone else's process,
// shows nothing as running and gives the AVD to no serial; runningPID stays
// for refusing to change a folder something may still hold.
std::optional<std::int32_t> ownRunningPID(const std::filesystem::path& folder,
                                          const ProcessList& processes = ProcessList::machine());
// The process is alive (or only ours to probe is refused) and its executable
// is named "qemu-system…" or "emulator…", or can't be read: what holds an AVD
// folder counts as running when whoever runs it can't be looked at.
bool isEmulatorProcess(std::int32_t pid, const ProcessList& processes = ProcessList::machine());
// The process is this user's, hasn't ended, and its executable reads as named
// "qemu-system…" or "emulator…": what a file only the user's own emulator
// writes (its discovery file) may name. A process of anyone else's, or one
// whose program can't be read (a kernel thread), took the id of an emulator
// that ended.
bool isOwnEmulatorProcess(std::int32_t pid, const ProcessList& processes = ProcessList::machine());
// The same, and no other process listens on the console port a discovery
// file names: the emulator that wrote the file holds every socket
// listening there (or none yet, while it opens them), so an own process
// named like an emulator beside another's listener there (an emulator of
// another AVD home on that port, the file's id gone to another program)
// is not the one the file tells of.
bool isOwnEmulatorOnConsole(std::int32_t pid, std::int64_t console,
                            const ProcessList& processes = ProcessList::machine());

// ---- The AVD home read into records

// The AVDs of an AVD home, in the folder's listing order: every "*.ini" file
// that leads to a folder with a readable config.ini. A home that can't be
// listed gives none.
std::vector<AndroidEmulator> installed(const std::filesystem::path& home);
// One AVD from its ini file in the AVD home, with its folder and the time it
// was last used; none when a file can't be read or no folder is found.
std::optional<AndroidEmulator> read(const std::filesystem::path& ini, const std::filesystem::path& home);
// The AVD's folder: the first of "path", the home's parent joined with
// "path.rel", and "<home>/<id>.avd" that holds a config.ini.
std::optional<std::filesystem::path> avdFolder(const std::string& id, const Values& ini,
                                               const std::filesystem::path& home);
// The folder of the AVD named `avd` in the home, by the same rule; a missing
// ini file counts as one without keys.
std::optional<std::filesystem::path> folder(const std::string& avd, const std::filesystem::path& home);
// The two paths name one folder: the same once links and "." and ".." are
// resolved (as far as the folders exist), whatever way each was written.
bool sameFolder(const std::filesystem::path& a, const std::filesystem::path& b);
// When the file or folder was last modified; none when it can't be examined.
std::optional<Clock::WallTime> modificationTime(const std::filesystem::path& path);
// The later modification time of "hardware-qemu.ini" and "emulator-user.ini"
// in the folder; none when neither exists.
std::optional<Clock::WallTime> lastUsed(const std::filesystem::path& folder);

// ---- Running emulators

// The GPU modes in which an emulator draws in software.
const std::set<std::string>& softwareGPUModes();
// "hw.gpu.mode" of the folder's "hardware-qemu.ini": the mode a running
// emulator chose.
std::optional<std::string> runningGPUMode(const std::filesystem::path& folder);
// The AVD a running emulator's console names ("adb -s <serial> emu avd
// name", 5 seconds): the first line that is neither empty nor "OK". Throws
// the missing-adb error without adb, ADB::Failure on a non-zero exit.
std::optional<std::string> avdName(const std::string& serial, const AndroidSDK& sdk);
// The same for the folder of the AVD it runs ("emu avd path").
std::optional<std::string> avdPath(const std::string& serial, const AndroidSDK& sdk);

// Why the emulator's mirror will be slow; none when it won't.
std::optional<std::string> slowMirrorReason(const std::optional<EmulatorEndpoint>& endpoint,
                                            const std::optional<std::string>& runningGPUMode,
                                            const std::optional<std::string>& gpuMode);
// Why adb doesn't list a running emulator, completing "<name> is running,
// but …" (localised); when the server isn't on adb's own port, with the
// port adb in a shell uses beside it.
std::string notInADBReason(const ADBServer& server, bool answered, std::optional<std::int64_t> console,
                           const std::vector<std::string>& unnamed);

}  // namespace AVDFiles
}  // namespace tolvane
