// The emulator half of a refresh of the Android device source: the
// installed AVDs, adb's emulators put on them, and the emulators that run
// while adb doesn't list them.
#include <algorithm>

#include "android/ADBAndroidSource.h"
#include "android/AVDFiles.h"
#include "android/EmulatorOrigin.h"
#include "devices/DeviceRecord.h"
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
    return installed != emulators.end() && AVDFiles::ownRunningPID(*installed->folder);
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
// folder its origin names, else that AVD in the home its process reads.
// None when none can be read.
std::optional<AndroidEmulator> runningAVDFiles(const std::string& avd, const EmulatorOrigin& origin) {
    if (origin.folder)
        if (auto found = avdInFolder(avd, *origin.folder)) return found;
    if (origin.processAVD == avd && origin.processHome)
        return AVDFiles::read(*origin.processHome / (avd + ".ini"), *origin.processHome);
    return std::nullopt;
}

// Listed all the same, under its serial: adb has it, and an agent that names
// it hears why it can't be used.
AndroidEmulator unusableEntry(const std::string& avdName, const std::string& name, std::string why) {
    AndroidEmulator unread(avdName, name, std::nullopt, std::nullopt, std::nullopt, std::nullopt, std::nullopt,
                           std::nullopt, std::nullopt, AndroidEmulator::State::booting, std::nullopt);
    unread.unidentified = std::move(why);
    return unread;
}

// Another user's emulator, by its serial and (when known) its AVD: what it
// is and whose, and that it is left alone.
AndroidEmulator anotherUsersEntry(const std::string& avdName, const std::string& serial,
                                  const std::optional<std::string>& avd, const EmulatorOrigin& origin) {
    const auto user = origin.userName();
    return unusableEntry(avdName,
                         (avd ? underscoresAsBlanks(*avd) + " (" + serial + ", " : serial + " (") + user + "'s)",
                         "adb lists " + serial + ", an emulator of another user (" + user + ")" +
                             (avd ? " running " + *avd : std::string()) +
                             ". Tolvane lists it but doesn't mirror, drive or stop another user's emulator.");
}

// What an AVD is (its hardware profile, screen, Android level, GPU mode and
// folder), from its files into an entry of adb's.
void copyAVDFiles(const AndroidEmulator& files, AndroidEmulator& entry) {
    entry.deviceName = files.deviceName;
    entry.apiLevel = files.apiLevel;
    entry.apiMinorLevel = files.apiMinorLevel;
    if (!entry.osVersion) entry.osVersion = files.osVersion;
    entry.screenWidth = files.screenWidth;
    entry.screenHeight = files.screenHeight;
    entry.density = files.density;
    entry.isWearOS = files.isWearOS;
    entry.hasRoundScreen = files.hasRoundScreen;
    entry.isAndroidTV = files.isAndroidTV;
    entry.gpuMode = files.gpuMode;
    entry.folder = files.folder;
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

std::optional<std::string> ADBAndroidSource::emulatorAVD(const ADBDevice& device, const std::string& key,
                                                         const EmulatorEndpoint::Folders& folders,
                                                         const std::vector<EmulatorEndpoint::Running>& running,
                                                         const AndroidSDK& sdk, std::string& why) {
    {
        std::lock_guard guard(lock);
        if (auto it = avdNames.find(key); it != avdNames.end()) return it->second;
    }
    std::optional<std::string> avd;
    const auto console = device.consolePort();
    for (const auto& entry : running)
        if (console && entry.console == console && entry.avd) {
            avd = entry.avd;
            break;
        }
    if (!avd) avd = consoleAVDName(device, key, sdk, why);
    // An emulator started with another HOME answers its console only with
    // that HOME's token; its command line still names the AVD.
    if (!avd) avd = EmulatorOrigin::ofProcess(device.serial, folders).processAVD;
    if (avd) {
        std::lock_guard guard(lock);
        avdNames[key] = *avd;
    }
    return avd;
}

std::pair<AndroidEmulator::State, std::string> ADBAndroidSource::emulatorBootState(const ADBDevice& device,
                                                                                   const std::string& key,
                                                                                   const AndroidSDK& sdk) {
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
    std::lock_guard guard(lock);
    auto version = versions.find(key);
    return {state, version == versions.end() ? std::string() : version->second};
}

EmulatorOrigin ADBAndroidSource::emulatorOrigin(const std::string& key, const std::string& serial,
                                                const std::string& avd, const EmulatorEndpoint::Folders& folders,
                                                const AndroidSDK& sdk) {
    {
        std::lock_guard guard(lock);
        if (auto it = origins.find(key); it != origins.end()) return it->second;
    }
    auto origin = EmulatorOrigin::read(serial, avd, folders, sdk);
    // One that has only begun may not tell yet (no discovery file, its
    // console not answering): asked again at the next refresh.
    if (origin.folder) {
        std::lock_guard guard(lock);
        origins[key] = origin;
    }
    return origin;
}

void ADBAndroidSource::claimInstalled(AndroidEmulator& installed, const ADBDevice& device, const std::string& key,
                                      AndroidEmulator::State state, const std::string& version,
                                      const EmulatorEndpoint::Folders& folders) {
    installed.serial = device.serial;
    installed.state = state;
    if (!version.empty()) installed.osVersion = version;
    if (state != AndroidEmulator::State::booted || !installed.folder) return;
    std::optional<std::optional<std::string>> known;
    {
        std::lock_guard guard(lock);
        if (auto it = slowMirrors.find(key); it != slowMirrors.end()) known = it->second;
    }
    if (!known) {
        known = AVDFiles::slowMirrorReason(EmulatorEndpoint::forSerial(device.serial, folders),
                                           AVDFiles::runningGPUMode(*installed.folder), installed.gpuMode);
        std::lock_guard guard(lock);
        slowMirrors[key] = *known;
    }
    installed.slowMirror = *known;
}

AndroidEmulator ADBAndroidSource::entryOfItsOwn(const ADBDevice& device, const std::string& key,
                                                const std::string& avd, const EmulatorOrigin& origin,
                                                AndroidEmulator::State state, const std::string& version,
                                                const std::vector<AndroidEmulator>& listed) {
    // A second emulator of an AVD another entry already shows as is listed
    // by its serial too; one known to run from another folder than the
    // user's AVD of that name says so, and never takes that name. So does
    // one of another AVD home whose name the user has no AVD of: nothing of
    // the user's is that emulator's, and the bare AVD name, which would be
    // the user's own AVD's, reaches it neither.
    const auto first = std::find_if(listed.begin(), listed.end(), [&](const AndroidEmulator& e) { return e.avdName == avd; });
    const bool taken = first != listed.end();
    const auto installed = std::find_if(listed.begin(), listed.end(),
                                        [&](const AndroidEmulator& e) { return e.avdName == avd && e.folder; });
    const bool otherFolder = origin.folder && (installed == listed.end() || !origin.runsFrom(*installed->folder));
    const auto avdName = taken || otherFolder ? avd + " (" + device.serial + ")" : avd;
    const std::string otherHome = otherFolder && !taken ? " (another AVD home)" : "";
    const auto name = underscoresAsBlanks(avd) +
                      (!taken ? otherHome : " (" + device.serial + (otherFolder ? ", another AVD home)" : ")"));
    if (origin.isAnotherUsers()) return anotherUsersEntry(avdName, device.serial, avd, origin);
    AndroidEmulator entry(avdName, name, std::nullopt, std::nullopt,
                          version.empty() ? std::nullopt : std::optional<std::string>(version), std::nullopt,
                          std::nullopt, std::nullopt, device.serial, state, std::nullopt);
    // What the AVD is is in its files: those of the entry a second emulator
    // of the same folder runs too, else those its origin points to.
    std::optional<AndroidEmulator> files;
    if (taken && !otherFolder) {
        files = *first;
        files->folder.reset();
    } else {
        {
            std::lock_guard guard(lock);
            if (auto it = elsewhere.find(key); it != elsewhere.end()) files = it->second;
        }
        if (!files) {
            files = runningAVDFiles(avd, origin);
            std::lock_guard guard(lock);
            elsewhere[key] = files;
        }
    }
    if (files) {
        copyAVDFiles(*files, entry);
        if (!taken && files->name != underscoresAsBlanks(avd)) entry.name = files->name + otherHome;
    }
    return entry;
}

void ADBAndroidSource::mergeEmulator(const ADBDevice& device, const EmulatorEndpoint::Folders& folders,
                                     const AndroidSDK& sdk, EmulatorMerge& merge) {
    const auto key = device.connectionKey();
    merge.seen.insert(key);
    std::string why;
    const auto avd = emulatorAVD(device, key, folders, merge.running, sdk, why);
    if (!avd) {
        const auto origin = EmulatorOrigin::ofProcess(device.serial, folders);
        if (origin.isAnotherUsers()) {
            merge.emulators.push_back(anotherUsersEntry(device.serial, device.serial, std::nullopt, origin));
            return;
        }
        // adb lists an emulator that has ended offline for a while: with no
        // process of it and nobody on its console, nobody runs it, another
        // user neither.
        if (!device.isOnline() && !origin.pid && !origin.uid) return;
        merge.unnamed.push_back(device.serial);
        merge.emulators.push_back(unusableEntry(
            device.serial, device.serial,
            "adb lists " + device.serial + ", but its console didn't say which AVD it runs (" + why +
                ") and neither did its process. An emulator started by another user or with another HOME answers "
                "only to that HOME's console token: start it again from this account to use it here."));
        return;
    }
    // adb goes on listing an emulator that has ended (killed, crashed or
    // quit) offline for a while: that is no emulator starting, but what is
    // left of one.
    if (!device.isOnline() && !runsBehind(device, *avd, merge.emulators, merge.running)) return;

    // The installed AVD goes only to an emulator known to run from its
    // folder, whatever order adb lists them in. Another user's is asked
    // nothing.
    const auto origin = emulatorOrigin(key, device.serial, *avd, folders, sdk);
    const auto [state, version] = origin.isAnotherUsers() ? std::pair<AndroidEmulator::State, std::string>{}
                                                          : emulatorBootState(device, key, sdk);
    auto claimed = std::find_if(merge.emulators.begin(), merge.emulators.end(), [&](const AndroidEmulator& e) {
        return e.avdName == *avd && !e.serial && !e.unidentified && e.folder && !origin.isAnotherUsers() &&
               origin.runsFrom(*e.folder);
    });
    std::string listedAs = *avd;
    if (claimed != merge.emulators.end()) {
        claimInstalled(*claimed, device, key, state, version, folders);
    } else {
        merge.emulators.push_back(entryOfItsOwn(device, key, *avd, origin, state, version, merge.emulators));
        listedAs = merge.emulators.back().avdName;
    }
    std::lock_guard guard(lock);
    lastListed[listedAs] = Clock::shared()->monotonic();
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
    for (const auto& device : devices)
        if (device.isEmulator()) mergeEmulator(device, folders, sdk, merge);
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
        auto entry = std::find_if(running.begin(), running.end(), [&](const EmulatorEndpoint::Running& r) {
            return r.runs(emulator.avdName, emulator.folder);
        });
        if (entry != running.end()) {
            runs = true;
            console = entry->console;
        } else if (emulator.folder && AVDFiles::ownRunningPID(*emulator.folder)) {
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
        emulator.restartADB = AVDFiles::restartADBCommand(server, serverAnswered);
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
    std::erase_if(origins, gone);
    std::erase_if(booted, [&](const std::string& key) { return !keeping.contains(key); });
    std::erase_if(unnamed, [&](const std::string& key) { return !keeping.contains(key); });
}

}  // namespace tolvane
