// The emulator half of a refresh of the Android device source: the
// installed AVDs, adb's emulators put on them, and the emulators that run
// while adb doesn't list them.
#include <algorithm>
#include <map>

#include "android/ADBAndroidSource.h"
#include "android/AVDFileOperations.h"
#include "android/AVDFiles.h"
#include "devices/DeviceRecord.h"
#include "platform/ProcessList.h"
#include "foundation/Text.h"
#include "logging/Log.h"

namespace tolvane {
namespace {

using namespace std::chrono_literals;

constexpr auto avdCacheLifetime = 10s;
constexpr double bootQuestionTimeout = 5;
constexpr auto unlistedGrace = 20s;
constexpr auto lastListedKept = 60s;

std::string underscoresAsBlanks(std::string text) {
    std::replace(text.begin(), text.end(), '_', ' ');
    return text;
}

// One "getprop" on the emulator, trimmed; none when it fails.
std::optional<std::string> emulatorProperty(const std::string& serial, const std::string& name, const AndroidSDK& sdk) {
    try {
        return text::trimmed(ADB::shell(serial, "getprop " + name, sdk, bootQuestionTimeout));
    } catch (const CancellationError&) {
        throw;
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

// Whether an emulator process still runs behind the serial: the one whose
// discovery file gives the serial's console port, else the one the lock in
// the AVD's folder names.
bool runsBehind(const ADBDevice& device, const std::string& avd, const std::vector<AndroidEmulator>& emulators,
                const std::vector<EmulatorEndpoint::Running>& running) {
    const auto console = device.consolePort();
    if (console && std::any_of(running.begin(), running.end(),
                               [&](const EmulatorEndpoint::Running& entry) { return entry.console == console; }))
        return true;
    auto installed = std::find_if(emulators.begin(), emulators.end(),
                                  [&](const AndroidEmulator& e) { return e.avdName == avd && e.folder; });
    return installed != emulators.end() && AVDFiles::runningPID(*installed->folder);
}

// The AVD id an emulator's command line names: "-avd <id>" or "@<id>".
std::optional<std::string> avdOfArguments(const std::vector<std::string>& arguments) {
    for (std::size_t i = 1; i < arguments.size(); ++i) {
        if (arguments[i] == "-avd" && i + 1 < arguments.size()) return arguments[i + 1];
        if (arguments[i].size() > 1 && arguments[i].starts_with('@')) return arguments[i].substr(1);
    }
    return std::nullopt;
}

// What an emulator's process tells of the AVD it runs, read as the emulator
// itself reads it: the id its command line names, and the AVD home its
// environment gives (none without a HOME there).
struct ProcessAVD {
    std::string id;
    std::optional<std::filesystem::path> home;
};

std::optional<ProcessAVD> processAVD(const std::string& serial, const EmulatorEndpoint::Folders& folders) {
    const auto processes = ProcessList::machine();
    const auto pid = EmulatorEndpoint::pid(serial, folders, processes);
    if (!pid) return std::nullopt;
    const auto arguments = processes.arguments(*pid);
    if (!arguments) return std::nullopt;
    auto id = avdOfArguments(*arguments);
    if (!id || !AVDFiles::isSafeID(*id)) return std::nullopt;
    ProcessAVD found{*id, std::nullopt};
    const auto variables = processes.variables(*pid).value_or(std::map<std::string, std::string>{});
    if (auto home = variables.find("HOME"); home != variables.end() && !home->second.empty()) {
        const auto never = [](const std::string&) { return false; };
        found.home = AndroidSDK::locate(variables, home->second, never, never).avdHome;
    }
    return found;
}

// The AVD described by the config.ini in the folder; none when it can't be read.
std::optional<AndroidEmulator> avdInFolder(const std::string& avd, const std::filesystem::path& folder) {
    auto config = AVDFiles::readINI(folder / "config.ini");
    if (!config) return std::nullopt;
    AndroidEmulator emulator(avd, {}, *config);
    emulator.folder = folder;
    return emulator;
}

// The files of the AVD a running emulator of another AVD home runs: the
// folder its discovery file names, else the one its console names, else
// that AVD in the home its process reads. None when none can be read.
std::optional<AndroidEmulator> runningAVDFiles(const std::string& serial, const std::string& avd,
                                               const EmulatorEndpoint::Folders& folders,
                                               const std::optional<ProcessAVD>& process, const AndroidSDK& sdk) {
    for (const auto& [values, pid] : EmulatorEndpoint::files(serial, folders)) {
        auto dir = values.find("avd.dir");
        if (dir == values.end() || dir->second.empty()) continue;
        if (auto found = avdInFolder(avd, dir->second)) return found;
    }
    try {
        if (auto path = AVDFiles::avdPath(serial, sdk))
            if (auto found = avdInFolder(avd, *path)) return found;
    } catch (const CancellationError&) {
        throw;
    } catch (const std::exception&) {
        // A console that can't be asked tells nothing; the process may.
    }
    if (process && process->id == avd && process->home)
        return AVDFiles::read(*process->home / (avd + ".ini"), *process->home);
    return std::nullopt;
}

}  // namespace

std::pair<AndroidSDK, std::vector<AndroidEmulator>> ADBAndroidSource::installedAVDs() {
    std::optional<AVDCache> cached;
    {
        std::lock_guard guard(lock);
        cached = avdCache;
    }
    const auto at = Clock::shared()->monotonic();
    if (cached && cached->sdk.adb && at - cached->read < avdCacheLifetime &&
        AVDFiles::modificationTime(cached->sdk.avdHome) == cached->folderModified)
        return {cached->sdk, cached->emulators};

    auto sdk = environment.locateSDK();
    std::vector<AndroidEmulator> emulators;
    if (sdk.adb) emulators = AVDFiles::installed(sdk.avdHome);
    auto modified = AVDFiles::modificationTime(sdk.avdHome);
    {
        std::lock_guard guard(lock);
        avdCache = AVDCache{at, sdk, modified, emulators};
    }
    return {std::move(sdk), std::move(emulators)};
}

std::optional<std::string> ADBAndroidSource::consoleAVDName(const ADBDevice& device, const std::string& key,
                                                            const AndroidSDK& sdk, std::string& why) {
    why = "no answer";
    try {
        if (auto name = AVDFiles::avdName(device.serial, sdk)) return name;
    } catch (const CancellationError&) {
        throw;
    } catch (const TolvaneError& error) {
        why = error.localizedMessage();
    } catch (const std::exception& error) {
        why = error.what();
    }
    bool first = false;
    {
        std::lock_guard guard(lock);
        first = unnamed.insert(key).second;
    }
    if (first)
        Log::info("adb: " + device.serial + " (" + device.state + "): its console didn't say which AVD it runs: " + why);
    return std::nullopt;
}

ADBAndroidSource::EmulatorMerge ADBAndroidSource::mergeEmulators(const std::vector<ADBDevice>& devices,
                                                                 std::vector<AndroidEmulator> installed,
                                                                 const AndroidSDK& sdk) {
    EmulatorMerge merge;
    EmulatorEndpoint::Folders avdFolders;
    for (const auto& emulator : installed)
        if (emulator.folder) avdFolders.push_back(*emulator.folder);
    const auto folders = environment.discoveryFolders(avdFolders);
    merge.running = EmulatorEndpoint::running(folders);
    merge.emulators = std::move(installed);
    for (auto& emulator : merge.emulators) emulator.serial.reset();

    for (const auto& device : devices) {
        if (!device.isEmulator()) continue;
        const auto key = device.connectionKey();
        merge.seen.insert(key);

        std::optional<std::string> avd;
        {
            std::lock_guard guard(lock);
            if (auto it = avdNames.find(key); it != avdNames.end()) avd = it->second;
        }
        if (!avd) {
            const auto console = device.consolePort();
            for (const auto& entry : merge.running)
                if (console && entry.console == console && entry.avd) {
                    avd = entry.avd;
                    break;
                }
            std::string why;
            if (!avd) avd = consoleAVDName(device, key, sdk, why);
            // An emulator started with another HOME answers its console only
            // with that HOME's token; its command line still names the AVD.
            if (!avd)
                if (auto process = processAVD(device.serial, folders)) avd = process->id;
            if (!avd) {
                merge.unnamed.push_back(device.serial);
                // Listed all the same, under its serial: adb has it, and an
                // agent that names it hears why it can't be used.
                AndroidEmulator unread(device.serial, device.serial, std::nullopt, std::nullopt, std::nullopt,
                                       std::nullopt, std::nullopt, std::nullopt, std::nullopt,
                                       AndroidEmulator::State::booting, std::nullopt);
                unread.unidentified = "adb lists " + device.serial + ", but its console didn't say which AVD it runs (" +
                                      why +
                                      ") and neither did its process. An emulator started by another user or with "
                                      "another HOME answers only to that HOME's console token: start it again "
                                      "from this account to use it here.";
                merge.emulators.push_back(std::move(unread));
                continue;
            }
            std::lock_guard guard(lock);
            avdNames[key] = *avd;
        }
        // adb goes on listing an emulator that has ended (killed, crashed or
        // quit) offline for a while: that is no emulator starting, but what
        // is left of one.
        if (!device.isOnline() && !runsBehind(device, *avd, merge.emulators, merge.running)) continue;
        {
            std::lock_guard guard(lock);
            lastListed[*avd] = Clock::shared()->monotonic();
        }

        auto state = AndroidEmulator::State::booting;
        bool knownBooted = false;
        {
            std::lock_guard guard(lock);
            knownBooted = booted.contains(key);
        }
        if (device.isOnline() && knownBooted) {
            state = AndroidEmulator::State::booted;
        } else if (device.isOnline() && emulatorProperty(device.serial, "sys.boot_completed", sdk) == "1") {
            state = AndroidEmulator::State::booted;
            if (auto release = emulatorProperty(device.serial, "ro.build.version.release", sdk);
                release && !release->empty()) {
                std::lock_guard guard(lock);
                booted.insert(key);
                versions[key] = *release;
            }
        }
        std::string version;
        {
            std::lock_guard guard(lock);
            if (auto it = versions.find(key); it != versions.end()) version = it->second;
        }

        auto claimed = std::find_if(merge.emulators.begin(), merge.emulators.end(),
                                    [&](const AndroidEmulator& e) { return e.avdName == *avd && !e.serial; });
        if (claimed != merge.emulators.end()) {
            claimed->serial = device.serial;
            claimed->state = state;
            if (!version.empty()) claimed->osVersion = version;
            if (state == AndroidEmulator::State::booted && claimed->folder) {
                std::optional<std::optional<std::string>> known;
                {
                    std::lock_guard guard(lock);
                    if (auto it = slowMirrors.find(key); it != slowMirrors.end()) known = it->second;
                }
                if (!known) {
                    known = AVDFiles::slowMirrorReason(EmulatorEndpoint::forSerial(device.serial, folders),
                                                       AVDFiles::runningGPUMode(*claimed->folder), claimed->gpuMode);
                    std::lock_guard guard(lock);
                    slowMirrors[key] = *known;
                }
                claimed->slowMirror = *known;
            }
            continue;
        }

        // Not installed here, or a second emulator of an AVD another one
        // already shows as.
        const bool taken = std::any_of(merge.emulators.begin(), merge.emulators.end(),
                                       [&](const AndroidEmulator& e) { return e.avdName == *avd; });
        const auto name = taken ? *avd + " (" + device.serial + ")" : *avd;
        AndroidEmulator entry(name, underscoresAsBlanks(name), std::nullopt, std::nullopt,
                              version.empty() ? std::nullopt : std::optional<std::string>(version), std::nullopt,
                              std::nullopt, std::nullopt, device.serial, state, std::nullopt);
        // What the AVD is (its hardware profile, screen, Android level) is in
        // its files: those of the installed AVD a second emulator runs too,
        // else those its discovery file or its process point to.
        std::optional<AndroidEmulator> files;
        if (taken) {
            files = *std::find_if(merge.emulators.begin(), merge.emulators.end(),
                                  [&](const AndroidEmulator& e) { return e.avdName == *avd; });
            files->folder.reset();
        } else {
            std::lock_guard guard(lock);
            if (auto it = elsewhere.find(key); it != elsewhere.end()) files = it->second;
        }
        if (!taken && !files) {
            files = runningAVDFiles(device.serial, *avd, folders, processAVD(device.serial, folders), sdk);
            std::lock_guard guard(lock);
            elsewhere[key] = files;
        }
        if (files) {
            entry.deviceName = files->deviceName;
            entry.apiLevel = files->apiLevel;
            entry.apiMinorLevel = files->apiMinorLevel;
            if (!entry.osVersion) entry.osVersion = files->osVersion;
            entry.screenWidth = files->screenWidth;
            entry.screenHeight = files->screenHeight;
            entry.density = files->density;
            entry.isWearOS = files->isWearOS;
            entry.hasRoundScreen = files->hasRoundScreen;
            entry.isAndroidTV = files->isAndroidTV;
            entry.gpuMode = files->gpuMode;
            entry.folder = files->folder;
            if (!taken && files->name != underscoresAsBlanks(*avd)) entry.name = files->name;
        }
        merge.emulators.push_back(std::move(entry));
    }
    return merge;
}

void ADBAndroidSource::markUnlisted(std::vector<AndroidEmulator>& emulators,
                                    const std::vector<EmulatorEndpoint::Running>& running, const ADBServer& server,
                                    bool serverAnswered, const std::vector<std::string>& unnamedSerials, Instant now) {
    std::set<std::string> unlisted;
    for (auto& emulator : emulators) {
        if (emulator.serial) continue;
        bool runs = false;
        std::optional<std::int64_t> console;
        auto entry = std::find_if(running.begin(), running.end(),
                                  [&](const EmulatorEndpoint::Running& r) { return r.avd == emulator.avdName; });
        if (entry != running.end()) {
            runs = true;
            console = entry->console;
        } else if (emulator.folder && AVDFiles::runningPID(*emulator.folder)) {
            runs = true;
        }
        if (!runs) continue;
        unlisted.insert(emulator.avdName);

        Instant since;
        bool recentlyListed = false;
        {
            std::lock_guard guard(lock);
            since = unlistedSince.emplace(emulator.avdName, now).first->second;
            auto listed = lastListed.find(emulator.avdName);
            recentlyListed = listed != lastListed.end() && now - listed->second < unlistedGrace;
        }
        // The grace is for an adb server that hasn't listed an emulator yet
        // (or one that just quit): with no server answering at all, adb
        // can't reach the emulator however long it has run, and that is
        // told at once.
        if (recentlyListed && serverAnswered) continue;
        emulator.state = AndroidEmulator::State::booting;
        if (serverAnswered && now - since < unlistedGrace) continue;

        const auto reason = AVDFiles::notInADBReason(server, serverAnswered, console, unnamedSerials);
        emulator.notInADB = reason;
        bool changedReason = false;
        {
            std::lock_guard guard(lock);
            auto [it, added] = notInADBLogged.try_emplace(emulator.avdName, reason);
            changedReason = added || it->second != reason;
            it->second = reason;
        }
        if (changedReason)
            Log::info("[" + DeviceRecord(emulator).logTag() + "] running, but adb doesn't list it: " + reason);
    }

    std::lock_guard guard(lock);
    std::erase_if(unlistedSince, [&](const auto& entry) { return !unlisted.contains(entry.first); });
    std::erase_if(notInADBLogged, [&](const auto& entry) { return !unlisted.contains(entry.first); });
    std::erase_if(lastListed, [&](const auto& entry) { return now - entry.second >= lastListedKept; });
}

void ADBAndroidSource::pruneEmulatorState(const std::set<std::string>& keeping) {
    auto gone = [&](const auto& entry) { return !keeping.contains(entry.first); };
    std::erase_if(avdNames, gone);
    std::erase_if(versions, gone);
    std::erase_if(slowMirrors, gone);
    std::erase_if(elsewhere, gone);
    std::erase_if(booted, [&](const std::string& key) { return !keeping.contains(key); });
    std::erase_if(unnamed, [&](const std::string& key) { return !keeping.contains(key); });
}

}  // namespace tolvane
