/*
 * Turns the files around Android virtual devices into records, and answers which process runs one
 * and why its mirror is slow or adb doesn't list it. Most of it rests on one key=value reader: an
 * AVD's ini file leads to its folder, whose config.ini completes the record and whose
 * hardware-qemu.ini tells the GPU mode. Process checks start from a process id, such as the one in
 * the folder's lock, and come in a lenient and a strict form that aren't interchangeable. Apart
 * from the fixed set of GPU modes nothing is kept between calls, so each answer reflects the
 * moment it was asked for.
 */
#include "android/AVDFiles.h"

#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <limits>

#include "android/ADB.h"
#include "android/ADBServer.h"
#include "android/EmulatorEndpoint.h"
#include "foundation/Paths.h"
#include "foundation/Task.h"
#include "foundation/Text.h"
#include "platform/ProcessList.h"
#include "platform/Shell.h"

namespace tolvane::AVDFiles {
namespace fs = std::filesystem;
namespace {

// The text of a file that reads as UTF-8; none otherwise.
std::optional<std::string> utf8Contents(const fs::path& file) {
    auto contents = paths::readContents(file);
    // Text that isn't UTF-8 is treated like a file that can't be read, so a config.ini in another
    // encoding keeps its AVD out of the list.
    if (!contents || !text::isValidUTF8(*contents)) return std::nullopt;
    return contents;
}

// The home without a trailing separator, so that its parent is the folder
// that holds it.
fs::path withoutTrailingSeparator(const fs::path& folder) {
    return folder.has_filename() ? folder : folder.parent_path();
}

}  // namespace

Values parseINI(std::string_view text) {
    Values values;
    for (auto line : text::nonEmptyLines(text)) {
        // The first "=" splits the line, so "a=b=c" gives the key "a" and the value "b=c".
        const auto equals = line.find('=');
        if (equals == std::string_view::npos) continue;
        auto key = text::trimmed(line.substr(0, equals));
        // Tested after trimming, so an indented "  # x=1" is skipped too.
        if (key.empty() || key.front() == '#') continue;
        values[std::move(key)] = text::trimmed(line.substr(equals + 1));
    }
    return values;
}

std::optional<Values> readINI(const fs::path& file) {
    auto contents = utf8Contents(file);
    if (!contents) return std::nullopt;
    return parseINI(*contents);
}

namespace {

bool namedLikeAnEmulator(const std::string& executable) {
    // The last path component alone decides: "/sdk/emulator/qemu-system-x86_64" matches, while
    // "/sdk/emulator/helper" doesn't, although its folder is called emulator.
    const auto name = fs::path(executable).filename().string();
    return name.starts_with("qemu-system") || name.starts_with("emulator");
}

}  // namespace

bool isEmulatorProcess(std::int32_t pid, const ProcessList& processes) {
    // kill() reads 0 and negative ids as process groups: none of them is
    // one emulator.
    if (pid <= 0) return false;
    // Signal 0 delivers nothing and merely probes. EPERM means the process exists but belongs to
    // someone else, so the check goes on; ESRCH, for an id no process has, ends it here.
    if (::kill(pid, 0) != 0 && errno != EPERM) return false;
    const auto executable = processes.executablePath(pid);
    if (!executable) return true;  // alive, but not ours to inspect
    return namedLikeAnEmulator(*executable);
}

bool isOwnEmulatorProcess(std::int32_t pid, const ProcessList& processes) {
    if (pid <= 0) return false;
    const auto process = processes.process(pid);
    // Doubt counts against the process here, the reverse of isEmulatorProcess: no information
    // about it means it isn't the user's emulator.
    if (!process || process->ended || process->uid != ::getuid()) return false;
    // Empty when the program can't be read.
    return !process->executablePath.empty() && namedLikeAnEmulator(process->executablePath);
}

bool isOwnEmulatorOnConsole(std::int32_t pid, std::int64_t console, const ProcessList& processes) {
    // Has to come before the cast to 16 bits below, which would turn 71090 into 5554 and ask about
    // a different port.
    if (console < 1 || console > std::numeric_limits<std::uint16_t>::max()) return false;
    if (!isOwnEmulatorProcess(pid, processes)) return false;
    // An emulator still opening its console listens nowhere yet; one that
    // listens is the one process that holds the console's sockets.
    const auto listeners = processes.listenersOn(static_cast<std::uint16_t>(console));
    return !listeners || listeners->empty() || processes.holdsEvery(pid, *listeners);
}

namespace {

// The process id the AVD folder's lock names, if it reads as one.
std::optional<std::int32_t> lockedPID(const fs::path& folder) {
    auto contents = utf8Contents(folder / "hardware-qemu.ini.lock");
    if (!contents) return std::nullopt;
    std::string rest = *contents;
    // Blanks and NUL bytes may be interleaved, and stripping one kind can expose the other, so
    // passes repeat until the length stays the same. "4321", a line feed and a NUL take three: the
    // first drops the NUL, the second the line feed, the third changes nothing. Starting from npos
    // makes even an empty text go through once and stop.
    for (std::size_t before = std::string::npos; before != rest.size();) {
        before = rest.size();
        rest = text::trimmed(rest);
        while (!rest.empty() && rest.front() == '\0') rest.erase(0, 1);
        while (!rest.empty() && rest.back() == '\0') rest.pop_back();
    }
    const auto number = text::decimalInteger(rest);
    // Rejects 0 and negative numbers, which kill() would read as process groups, and anything
    // above 2147483647, which the cast would change into another id.
    if (!number || *number <= 0 || *number > std::numeric_limits<std::int32_t>::max()) return std::nullopt;
    return static_cast<std::int32_t>(*number);
}

}  // namespace

std::optional<std::int32_t> runningPID(const fs::path& folder) {
    const auto pid = lockedPID(folder);
    // The lenient check: a live process whose program can't be read still counts as holding the
    // folder.
    if (!pid || !isEmulatorProcess(*pid)) return std::nullopt;
    return pid;
}

std::optional<std::int32_t> ownRunningPID(const fs::path& folder, const ProcessList& processes) {
    const auto pid = lockedPID(folder);
    if (!pid || !isOwnEmulatorProcess(*pid, processes)) return std::nullopt;
    return pid;
}

// ---- The AVD home

std::optional<fs::path> avdFolder(const std::string& id, const Values& ini, const fs::path& home) {
    std::vector<fs::path> candidates;
    if (auto path = ini.find("path"); path != ini.end() && !path->second.empty()) candidates.emplace_back(path->second);
    // The home's trailing separator has to go first. With home "/u/.android/avd/" and path.rel
    // "avd/P.avd" this gives "/u/.android/avd/P.avd"; the parent of the unstripped path would
    // still be the home and give "/u/.android/avd/avd/P.avd".
    if (auto relative = ini.find("path.rel"); relative != ini.end() && !relative->second.empty())
        candidates.push_back(withoutTrailingSeparator(home).parent_path() / relative->second);
    candidates.push_back(home / (id + ".avd"));
    for (const auto& candidate : candidates) {
        // With an error code, a candidate that can't be examined is passed over like a missing one
        // instead of throwing, and the next is tried.
        std::error_code error;
        if (fs::exists(candidate / "config.ini", error)) return candidate;
    }
    return std::nullopt;
}

std::optional<fs::path> folder(const std::string& avd, const fs::path& home) {
    return avdFolder(avd, readINI(home / (avd + ".ini")).value_or(Values{}), home);
}

bool sameFolder(const fs::path& a, const fs::path& b) {
    const auto resolved = [](const fs::path& path) {
        std::error_code error;
        auto canonical = fs::weakly_canonical(path, error);
        // Joining with "" ends both paths in a separator, so "/a/b" and "/a/b/" compare equal.
        // When links can't be resolved, the comparison falls back to the spelling of the path.
        return (error ? path.lexically_normal() : canonical.lexically_normal()) / "";
    };
    return resolved(a) == resolved(b);
}

std::optional<Clock::WallTime> modificationTime(const fs::path& path) {
    struct stat status {};
    // stat() follows links, so a linked file gives the time of its target.
    if (::stat(path.c_str(), &status) != 0) return std::nullopt;
    return Clock::WallTime(std::chrono::duration_cast<Clock::WallTime::duration>(
        std::chrono::seconds(status.st_mtim.tv_sec) + std::chrono::nanoseconds(status.st_mtim.tv_nsec)));
}

std::optional<Clock::WallTime> lastUsed(const fs::path& folder) {
    auto hardware = modificationTime(folder / "hardware-qemu.ini");
    auto user = modificationTime(folder / "emulator-user.ini");
    // Two empty optionals fall through to the return below, which then answers none.
    if (hardware && user) return std::max(*hardware, *user);
    return hardware ? hardware : user;
}

std::optional<AndroidEmulator> read(const fs::path& ini, const fs::path& home) {
    auto values = readINI(ini);
    if (!values) return std::nullopt;
    // Just the last extension goes: "Pixel.6.ini" gives the id "Pixel.6".
    const auto id = ini.stem().string();
    auto found = avdFolder(id, *values, home);
    if (!found) return std::nullopt;
    // avdFolder has seen that config.ini exists, not that it can be read, so this can still fail.
    auto config = readINI(*found / "config.ini");
    if (!config) return std::nullopt;
    AndroidEmulator emulator(id, *values, *config);
    emulator.lastUsedAt = lastUsed(*found);
    emulator.folder = *found;
    return emulator;
}

std::vector<AndroidEmulator> installed(const fs::path& home) {
    std::vector<AndroidEmulator> emulators;
    std::error_code error;
    // The error code keeps a failing listing from throwing: the loop ends and the emulators found
    // so far are returned.
    for (fs::directory_iterator it(home, error), end; !error && it != end; it.increment(error)) {
        if (it->path().extension() != ".ini") continue;
        if (auto emulator = read(it->path(), home)) emulators.push_back(std::move(*emulator));
    }
    return emulators;
}

// ---- Running emulators

const std::set<std::string>& softwareGPUModes() {
    static const std::set<std::string> modes{"lavapipe",         "swiftshader",      "swangle",        "software",
                                             "swiftshader_indirect", "swangle_indirect", "angle_indirect", "guest"};
    return modes;
}

std::optional<std::string> runningGPUMode(const fs::path& folder) {
    // The lock isn't looked at here, so a caller that wants a running emulator's mode has to know
    // that it runs.
    auto values = readINI(folder / "hardware-qemu.ini");
    if (!values) return std::nullopt;
    if (auto mode = values->find("hw.gpu.mode"); mode != values->end()) return mode->second;
    return std::nullopt;
}

namespace {

// The first line the console answers "avd <what>" with; none when it
// refuses or says nothing.
std::optional<std::string> avdConsoleLine(const std::string& serial, const char* what, const AndroidSDK& sdk) {
    constexpr double consoleTimeout = 5;
    // Throws the missing-adb error without adb and ADB::Failure for a
    // non-zero exit, the console's own words kept.
    const auto output = ADB::run({"emu", "avd", what}, serial, sdk, consoleTimeout);
    this_task::checkCancellation();
    const auto lines = output.stdoutText();
    for (auto line : text::nonEmptyLines(lines)) {
        auto trimmed = text::trimmed(line);
        // A console that refuses the command ("KO: …") names no AVD.
        if (trimmed == "KO" || trimmed.starts_with("KO:")) return std::nullopt;
        // An answer of "Pixel_6" and then "OK" gives "Pixel_6"; "OK" by itself gives none. The
        // refusal test above wants "KO" alone or "KO:", so an AVD called "KOala" still gets
        // through.
        if (!trimmed.empty() && trimmed != "OK") return trimmed;
    }
    return std::nullopt;
}

}  // namespace

std::optional<std::string> avdName(const std::string& serial, const AndroidSDK& sdk) {
    return avdConsoleLine(serial, "name", sdk);
}

std::optional<std::string> avdPath(const std::string& serial, const AndroidSDK& sdk) {
    return avdConsoleLine(serial, "path", sdk);
}

std::optional<std::string> slowMirrorReason(const std::optional<EmulatorEndpoint>& endpoint,
                                            const std::optional<std::string>& runningGPUMode,
                                            const std::optional<std::string>& gpuMode) {
    // The order of these tests decides which reason is told: a missing endpoint comes before all
    // else, and flags of the user's own silence the window and GPU reasons.
    if (!endpoint) return "its gRPC service is off";
    // Launched with flags of the user's own: whatever they chose stands.
    if (!endpoint->otherFlags.empty()) return std::nullopt;
    if (endpoint->headless) return "it runs without a window";
    // A GPU mode that was asked for by name is taken as a choice. With "auto" and a running mode
    // of "swiftshader" the software reason is told; with "swiftshader" requested, none is.
    if (gpuMode && !gpuMode->empty() && *gpuMode != "auto") return std::nullopt;
    if (!runningGPUMode) return std::nullopt;
    if (softwareGPUModes().contains(*runningGPUMode)) return "it draws in software (" + *runningGPUMode + ")";
    return std::nullopt;
}

namespace {

std::string whyNotInADB(const ADBServer& server, bool answered, std::optional<std::int64_t> console,
                        const std::vector<std::string>& unnamed) {
    const auto address = server.description();
    // From the broadest cause to the vaguest: without an answering server the other facts explain
    // nothing, and a known console port is more precise than a list of serials that didn't name
    // their AVD.
    if (!answered) return Localization::lookup(LocalizedString("no adb server answers on %@", {address}));
    if (console)
        return Localization::lookup(LocalizedString("the adb server on %@ doesn't list it (emulator-%@)",
                                                    {address, std::to_string(*console)}));
    if (!unnamed.empty()) {
        std::string serials;
        for (const auto& serial : unnamed) serials += (serials.empty() ? "" : ", ") + serial;
        return Localization::lookup(
            LocalizedString("adb lists %@, whose console didn't say which AVD it runs", {serials}));
    }
    return Localization::lookup(LocalizedString("the adb server on %@ doesn't list it", {address}));
}

}  // namespace

std::string notInADBReason(const ADBServer& server, bool answered, std::optional<std::int64_t> console,
                           const std::vector<std::string>& unnamed) {
    auto reason = whyNotInADB(server, answered, console, unnamed);
    // The environment that started the app (an agent's line, say) named
    // another server than the one adb in a shell reaches: restarting that
    // one would change nothing here.
    const auto shells = ADBServer{}.port;
    if (server.port != shells)
        reason += Localization::lookup(
            LocalizedString(", and adb in a shell uses port %@ unless ANDROID_ADB_SERVER_PORT=%@ is set there",
                            {std::to_string(shells), std::to_string(server.port)}));
    return reason;
}

}  // namespace tolvane::AVDFiles
