/*
 * Works out which AVD folder an emulator runs and which user it belongs to. ofProcess gathers what
 * the process table tells, and read builds on that, trying three sources for the folder in turn
 * and stopping at the first that answers. A fact that can't be learned leaves its field empty, and
 * the questions at the end treat an empty field as "not known".
 */
#include "android/EmulatorOrigin.h"

#include <unistd.h>

#include <map>

#include "android/ADB.h"
#include "android/ADBDevice.h"
#include "android/AVDFileOperations.h"
#include "android/AVDFiles.h"
#include "foundation/Task.h"
#include "platform/ProcessList.h"
#include "platform/UserAccount.h"

namespace tolvane {
namespace {

// The AVD id an emulator's command line names: "-avd <id>" or "@<id>".
std::optional<std::string> avdOfArguments(const std::vector<std::string>& arguments) {
    // Index 0 is the program itself. The first match wins, a trailing "-avd" without a value is
    // passed over and a bare "@" names nothing.
    for (std::size_t i = 1; i < arguments.size(); ++i) {
        if (arguments[i] == "-avd" && i + 1 < arguments.size()) return arguments[i + 1];
        if (arguments[i].size() > 1 && arguments[i].starts_with('@')) return arguments[i].substr(1);
    }
    return std::nullopt;
}

// The folder the console names, when it names one: an emulator of another
// HOME answers only to that HOME's console token.
std::optional<std::filesystem::path> consoleFolder(const std::string& serial, const AndroidSDK& sdk) {
    try {
        // A relative path counts as no answer, because here it would resolve against this
        // process's working directory.
        if (auto path = AVDFiles::avdPath(serial, sdk); path && std::filesystem::path(*path).is_absolute())
            return std::filesystem::path(*path);
    } catch (const CancellationError&) {
        // A cancelled caller stops here instead of moving on to the next source.
        throw;
    } catch (const std::exception&) {
        // A console that can't be asked tells nothing; the process may.
    }
    return std::nullopt;
}

}  // namespace

EmulatorOrigin EmulatorOrigin::ofProcess(const std::string& serial, const EmulatorEndpoint::Folders& folders) {
    EmulatorOrigin origin;
    const auto processes = ProcessList::machine();
    origin.pid = EmulatorEndpoint::pid(serial, folders, processes);
    if (!origin.pid) {
        // Another user's process is neither found nor read; its console's
        // listener still says whose it is.
        ADBDevice device;
        device.serial = serial;
        // The range is checked before the cast to 16 bits: 71091 would otherwise wrap to 5555 and
        // report the user of an unrelated listener.
        if (const auto console = device.consolePort(); console && *console > 0 && *console <= 65535)
            origin.uid = processes.listenerUser(static_cast<std::uint16_t>(*console));
        return origin;
    }
    if (auto process = processes.process(*origin.pid)) origin.uid = process->uid;
    // An id that fails the check is dropped, so it can't match in read, where a match leads to a
    // folder path.
    if (const auto arguments = processes.arguments(*origin.pid))
        if (auto id = avdOfArguments(*arguments); id && AVDFiles::isSafeID(*id)) origin.processAVD = id;
    const auto variables = processes.variables(*origin.pid).value_or(std::map<std::string, std::string>{});
    // The lookup runs on the emulator's own variables and HOME, not on this process's.
    if (auto home = variables.find("HOME"); home != variables.end() && !home->second.empty()) {
        const auto never = [](const std::string&) { return false; };
        origin.processHome = AndroidSDK::locate(variables, home->second, never, never).avdHome;
    }
    return origin;
}

EmulatorOrigin EmulatorOrigin::read(const std::string& serial, const std::string& avd,
                                    const EmulatorEndpoint::Folders& folders, const AndroidSDK& sdk) {
    auto origin = ofProcess(serial, folders);
    for (const auto& [values, pid] : EmulatorEndpoint::files(serial, folders)) {
        auto dir = values.find("avd.dir");
        if (!pid || dir == values.end() || dir->second.empty()) continue;
        origin.folder = std::filesystem::path(dir->second);
        return origin;
    }
    // When the console gives nothing, folder stays empty and the last source may still fill it.
    if ((origin.folder = consoleFolder(serial, sdk))) return origin;
    // An empty processAVD never equals avd, so a process that named no AVD leaves folder empty.
    if (origin.processAVD == avd && origin.processHome) origin.folder = AVDFiles::folder(avd, *origin.processHome);
    return origin;
}

// A folder that was found decides alone, even against the lock. Otherwise the pid must be known
// first, since two empty optionals compare equal.
bool EmulatorOrigin::runsFrom(const std::filesystem::path& avdFolder) const {
    if (folder) return AVDFiles::sameFolder(*folder, avdFolder);
    return pid && AVDFiles::runningPID(avdFolder) == pid;
}

// False also when the user is unknown, so false doesn't prove the emulator is this user's own.
bool EmulatorOrigin::isAnotherUsers() const { return uid && *uid != ::getuid(); }

std::string EmulatorOrigin::userName() const {
    if (!uid) return "?";
    const auto account = UserAccount::of(static_cast<uid_t>(*uid));
    return account.userName.empty() ? std::to_string(*uid) : account.userName;
}

}  // namespace tolvane
