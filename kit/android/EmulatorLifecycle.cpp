/*
 * Launches emulators, waits until they have booted and shuts them down. A process launched by
 * start is kept in a shared map under its AVD's id, where waitUntilBooted and shutdown find it,
 * until it has booted, ended or been asked to stop. Emulators launched elsewhere are recognised by
 * their discovery files, their AVD's lock and adb's device list, and an AVD counts as the same
 * only when its folder matches too. Waiting is done by polling with cancellable sleeps.
 */
#include "android/EmulatorLifecycle.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <limits>
#include <mutex>
#include <system_error>
#include <thread>
#include <utility>

#include "android/ADBServer.h"
#include "android/AVDFileOperations.h"
#include "android/AVDFiles.h"
#include "android/AndroidPackageInstalling.h"
#include "android/AndroidRepository.h"
#include "android/EmulatorEndpoint.h"
#include "android/EmulatorOrigin.h"
#include "devices/AndroidEmulator.h"
#include "foundation/Clock.h"
#include "foundation/DispatchQueue.h"
#include "foundation/Lock.h"
#include "foundation/Paths.h"
#include "foundation/Task.h"
#include "foundation/Text.h"
#include "foundation/TolvaneError.h"
#include "foundation/Waiter.h"
#include "logging/Log.h"
#include "platform/ProcessEnd.h"
#include "platform/Shell.h"
#include "foundation/ThreadStart.h"

namespace tolvane {

namespace {

using namespace std::chrono_literals;

// An emulator process this lifecycle launched. A thread of its own waits
// for it, so that it is reaped as it ends whoever still holds it: a process
// left unreaped would still answer kill(pid, 0) after it ended.
class LaunchedEmulator {
public:
    explicit LaunchedEmulator(pid_t pid) : pid_(pid) {}

    // Call it once for each launched child, as the thread collects its exit status. The thread
    // shares ownership, so the object stays valid after the lifecycle has forgotten it.
    static std::shared_ptr<LaunchedEmulator> watch(pid_t pid) {
        auto process = std::make_shared<LaunchedEmulator>(pid);
        startDetachedThreadSoon([process] {
            int status = 0;
            pid_t reaped;
            do {
                // Blocks until the child ends, and does so without the mutex, so the queries below
                // answer in the meantime. An interrupted wait is taken up again.
                reaped = ::waitpid(process->pid_, &status, 0);
            } while (reaped < 0 && errno == EINTR);
            std::lock_guard lock(process->mutex_);
            // -1 marks a wait that failed: the process counts as ended, but neither as cleanly
            // ended nor with a status to show.
            process->status_ = reaped < 0 ? -1 : status;
        });
        return process;
    }

    pid_t pid() const { return pid_; }
    bool isRunning() const {
        std::lock_guard lock(mutex_);
        return !status_;
    }
    // It ended with exit(0).
    bool exitedCleanly() const {
        std::lock_guard lock(mutex_);
        if (!status_ || *status_ < 0) return false;
        const auto end = ProcessEnd::ofWaitStatus(*status_);
        return end.exited() && end.number == 0;
    }
    // waitpid's status once it ended.
    std::optional<int> ending() const {
        std::lock_guard lock(mutex_);
        return status_ && *status_ >= 0 ? status_ : std::nullopt;
    }
    void terminate() const {
        std::lock_guard lock(mutex_);
        // Once a status is recorded no signal is sent, since the system may have given the number
        // to another process.
        if (!status_) ::kill(pid_, SIGTERM);
    }

private:
    pid_t pid_;
    mutable std::mutex mutex_;
    std::optional<int> status_;  // waitpid's status once it ended
};

// "Pixel_9" becomes "Pixel 9". This is for messages only; files, arguments and the map need the id
// itself.
std::string displayName(const std::string& avd) {
    auto name = avd;
    std::replace(name.begin(), name.end(), '_', ' ');
    return name;
}

// A file that can't be read gives an empty text, so a missing log still leads to a failure
// message.
std::string readText(const std::filesystem::path& file) {
    return text::fromBytesLossy(paths::readContents(file).value_or(std::string()));
}

// An adb that doesn't answer looks like an empty list here. Callers that must tell the two apart
// use devicesOffMainThread itself.
std::vector<ADBDevice> devicesOrNone() { return ADB::devicesOffMainThread().value_or(std::vector<ADBDevice>()); }

bool listsSerial(const std::string& serial) {
    const auto devices = devicesOrNone();
    return std::any_of(devices.begin(), devices.end(), [&](const ADBDevice& d) { return d.serial == serial; });
}

// The emulator is stopped through its console: adb -s <serial> emu kill.
void killThroughConsole(const std::string& serial, const AndroidSDK& sdk) {
    // The command's result isn't used: callers find out by polling whether the emulator really
    // went.
    ADB::run({"emu", "kill"}, serial, sdk, 15);
    this_task::checkCancellation();
}

// Up to 240 probes 0.25 s apart; true when the process is gone.
bool waitForProcessEnd(std::int32_t pid) {
    for (int check = 0; check < 240; ++check) {
        // Signal 0 delivers nothing and only asks whether the process can be signalled. 240 probes
        // of 250 ms make about a minute, and the probe after the loop covers the last sleep.
        if (::kill(pid, 0) != 0) return true;
        this_task::sleep(250ms);
    }
    return ::kill(pid, 0) != 0;
}

TolvaneError didntShutDown(const std::string& avd) {
    return TolvaneError::localized(LocalizedString("%@ didn't shut down.", {displayName(avd)}));
}

// A launch of the emulator with both outputs into the log and its standard
// input from the null device.
pid_t launch(const std::string& emulator, const std::vector<std::string>& arguments,
             const std::map<std::string, std::string>& environment, const std::filesystem::path& log) {
    // O_TRUNC gives each launch an empty log, so a failure message quotes this run and not an
    // earlier one. O_CLOEXEC keeps this descriptor out of other children, while the copies made by
    // dup2 below stay open in the emulator.
    const int logFd = ::open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (logFd < 0) throw std::system_error(errno, std::generic_category(), "Couldn't open " + log.string());
    posix_spawn_file_actions_t actions;
    posix_spawnattr_t attributes;
    posix_spawn_file_actions_init(&actions);
    posix_spawnattr_init(&attributes);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, logFd, STDOUT_FILENO);
    posix_spawn_file_actions_adddup2(&actions, logFd, STDERR_FILENO);
    // The emulator outlives this thread's blocked signals and the process's
    // ignored SIGPIPE, and the app itself: in a session of its own, a
    // Control-C at the app's terminal or the terminal closing leave it
    // running.
    sigset_t none, defaults;
    sigemptyset(&none);
    sigemptyset(&defaults);
    // A new program starts with caught signals at their defaults but inherits ignored ones as
    // ignored, hence the explicit reset.
    for (int s : {SIGPIPE, SIGTERM, SIGINT, SIGHUP, SIGCHLD}) sigaddset(&defaults, s);
    posix_spawnattr_setsigmask(&attributes, &none);
    posix_spawnattr_setsigdefault(&attributes, &defaults);
    // The mask and the default set above take effect only through these flags.
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSID);

    std::vector<std::string> argv{emulator};
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    std::vector<char*> argp;
    // The pointers lead into the strings, so they are taken once the vector is complete: growing
    // it afterwards could move the strings and leave the pointers dangling. The same holds for the
    // environment below.
    for (auto& a : argv) argp.push_back(a.data());
    argp.push_back(nullptr);
    std::vector<std::string> env;
    for (const auto& [key, value] : environment) env.push_back(key + "=" + value);
    std::vector<char*> envp;
    for (auto& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);

    pid_t pid = -1;
    // posix_spawn returns its error number instead of setting errno. It takes the path as given,
    // without a search through PATH, and the child sees just the environment passed here.
    const int error = ::posix_spawn(&pid, emulator.c_str(), &actions, &attributes, argp.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
    ::close(logFd);
    // Thrown only after the attributes, actions and log descriptor are released, so a failed
    // launch leaks none of them.
    if (error != 0) throw std::system_error(error, std::generic_category(), "Couldn't launch " + emulator);
    return pid;
}

}  // namespace

// Held through a shared pointer, so a copy of the lifecycle sees the same launches and the same
// cached lists. The two guarded fields have separate locks.
struct EmulatorLifecycle::State {
    PrepareSDK prepare;
    Repository repository;
    Locate locate;
    // By the AVD's id. An entry means that the launch is still being followed, not that the
    // process is alive.
    Protected<std::map<std::string, std::shared_ptr<LaunchedEmulator>>> launched;
    struct Lists {
        AndroidRepository repository;
        Clock::WallTime read;
    };
    Protected<std::optional<Lists>> lists;

    // Returns shared ownership, so the caller can go on using the process outside the lock and
    // after forget.
    std::shared_ptr<LaunchedEmulator> entry(const std::string& avd) const {
        return launched.read([&](const auto& map) -> std::shared_ptr<LaunchedEmulator> {
            auto it = map.find(avd);
            return it == map.end() ? nullptr : it->second;
        });
    }
    // Stops nothing: the emulator runs on, and its watching thread still reaps it.
    void forget(const std::string& avd) {
        launched.write([&](auto& map) { map.erase(avd); });
    }
};

// The function keeps its own share of the installer, so the installer lives as long as the state
// that holds the function.
EmulatorLifecycle::EmulatorLifecycle(std::shared_ptr<AndroidPackageInstalling> installer, Repository repository,
                                     Locate locate)
    : EmulatorLifecycle(
          [installer](const AndroidSDK& sdk, const std::function<AndroidRepository()>& lists) {
              AndroidSDK::prepareEmulatorSDK(sdk, lists, *installer);
          },
          std::move(repository), std::move(locate)) {}

EmulatorLifecycle::EmulatorLifecycle(PrepareSDK prepare, Repository repository, Locate locate)
    : state_(std::make_shared<State>()) {
    state_->prepare = std::move(prepare);
    state_->repository = std::move(repository);
    state_->locate = std::move(locate);
}

// Lists read at 10:00:00 are served up to 10:59:59 and fetched anew from 11:00:00. The fetch runs
// outside the lock, so callers arriving together may each fetch, and the last one to finish is
// kept. When a fetch throws, the cache stays as it was.
AndroidRepository EmulatorLifecycle::cachedRepository() const {
    const auto now = Clock::shared()->now();
    auto cached = state_->lists.read([&](const std::optional<State::Lists>& lists) -> std::optional<AndroidRepository> {
        if (lists && now - lists->read < std::chrono::seconds(3600)) return lists->repository;
        return std::nullopt;
    });
    if (cached) return *cached;
    auto fetched = state_->repository();
    state_->lists.set(State::Lists{fetched, Clock::shared()->now()});
    return fetched;
}

// Stays true for a process that has ended until some call forgets it; runsAsLaunched also asks
// whether it lives.
bool EmulatorLifecycle::isWatching(const std::string& avd) const { return state_->entry(avd) != nullptr; }

bool EmulatorLifecycle::runsAsLaunched(const std::string& avd) const {
    const auto process = state_->entry(avd);
    return process && process->isRunning();
}

// True means that a new process was launched and outlived the first seconds, not that it has
// booted: waitUntilBooted tells that. False means that the AVD was already running and adb lists
// it. Everything else is thrown.
bool EmulatorLifecycle::start(const std::string& avd) {
    const auto sdk = state_->locate();
    if (!sdk.adb) throw TolvaneError(AndroidSDK::missingMessage());
    if (!sdk.emulator)
        throw TolvaneError::localized(LocalizedString(
            "The Android Emulator isn't installed. Tolvane installs it with a new emulator (the + button › New "
            "Emulator…), or add it in Android Studio's SDK Manager."));
    // The name becomes the emulator's argument and the log's file name: one
    // that could leave its folder, or read as an option, names no AVD.
    if (!AVDFiles::isSafeID(avd))
        throw TolvaneError::localized(
            LocalizedString("Couldn't find %@'s files in %@.", {displayName(avd), sdk.avdHome.string()}));

    // Only a missing answer starts the server. An empty device list is an answer, so a server runs
    // already.
    if (!ADB::devicesOffMainThread()) {
        try {
            Shell::run(*sdk.adb, {"start-server"}, std::nullopt, 30, std::nullopt, false, std::nullopt, nullptr);
        } catch (const CancellationError&) {
            throw;
        } catch (const std::exception&) {
            // The start goes on: the emulator registers once a server runs.
        }
    }

    if (isRunning(avd, sdk.avdHome)) {
        // Gives an emulator that runs already 40 looks 250 ms apart, about 10 seconds, to show up
        // in adb. When it ends meanwhile, the start goes on to a launch of its own.
        for (int check = 0; check < 40; ++check) {
            if (runningSerial(avd, sdk)) return false;
            if (!isRunning(avd, sdk.avdHome)) break;
            this_task::sleep(250ms);
        }
        // Asked again because the loop ends in two ways: the time ran out, or the emulator went
        // away.
        if (isRunning(avd, sdk.avdHome)) {
            const auto reason = notListedReason(avd, sdk.avdHome);
            Log::info("emulator: " + avd + " runs already and adb doesn't list it: " + reason);
            throw TolvaneError(AndroidEmulator::notInADBMessage(displayName(avd), reason).localized);
        }
    }

    if (!AndroidSDK::hasPlatformTools(sdk.installRoot) || !AndroidSDK::hasPlatforms(sdk.installRoot))
        state_->prepare(sdk, [*this] { return cachedRepository(); });

    const auto log = logURL(avd);
    // Stays unset when the AVD isn't among the installed ones; launchArguments then picks the
    // host's GPU.
    std::optional<std::string> gpuMode;
    for (const auto& emulator : AVDFiles::installed(sdk.avdHome))
        if (emulator.avdName == avd) {
            gpuMode = emulator.gpuMode;
            break;
        }
    const auto pid = launch(*sdk.emulator, launchArguments(avd, gpuMode),
                            launchEnvironment(*sdk.emulator, Shell::processEnvironment()), log);
    // Follows the launch directly: the sleeps below can throw on cancellation, and the child must
    // have its reaper by then.
    auto process = LaunchedEmulator::watch(pid);
    state_->launched.write([&](auto& map) { map[avd] = process; });

    for (int checks = 0;;) {
        this_task::sleep(200ms);
        if (!process->isRunning()) break;
        // 30 checks 200 ms apart: a process that survives about 6 seconds counts as started. An
        // earlier end leaves the loop and is judged below.
        if (++checks >= 30) return true;
    }
    state_->forget(avd);
    // An exit with 0 while adb lists the AVD means that it runs in another process, so this counts
    // as already running and not as a failure.
    if (process->exitedCleanly() && runningSerial(avd, sdk)) return false;
    throw TolvaneError(failureMessage(avd, readText(log), process->ending()));
}

// Returns the adb serial once Android reports that it has booted. It also works for an emulator
// that wasn't launched here: with no entry in the map, only adb and the discovery files are looked
// at.
std::string EmulatorLifecycle::waitUntilBooted(const std::string& avd, double timeout) {
    const auto sdk = state_->locate();
    const auto clock = Clock::shared();
    // NaN waits not at all; a limit beyond a billion seconds is as good as none.
    const double seconds = std::isnan(timeout) ? 0.0 : std::clamp(timeout, 0.0, 1e9);
    const auto deadline = deadlineAfter(
        clock->monotonic(), std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::duration<double>(seconds)));
    // Once found the serial is kept, and the costlier search through runningSerial isn't repeated.
    std::optional<std::string> serial;
    // When the AVD was first seen running without being listed, so the 20 seconds below count from
    // then and not from the start of the wait.
    std::optional<Clock::Instant> unlistedSince;
    while (clock->monotonic() < deadline) {
        this_task::checkCancellation();
        // Looked at first in each round, so that an emulator that died is reported with its own
        // log instead of running into the timeout.
        if (auto process = state_->entry(avd); process && !process->isRunning()) {
            state_->forget(avd);
            if (process->exitedCleanly())
                throw TolvaneError::localized(
                    LocalizedString("%@ shut down before it finished starting.", {displayName(avd)}));
            throw TolvaneError(failureMessage(avd, readText(logURL(avd)), process->ending()));
        }
        if (!serial) serial = runningSerial(avd, sdk);
        if (serial) {
            try {
                // The shell's answer ends in a line break, hence the trimming. Android sets this
                // property to 1 when it has finished booting; until then the answer is empty and
                // the loop goes on.
                if (text::trimmed(ADB::shell(*serial, "getprop sys.boot_completed", sdk, 5)) == "1") {
                    // From here on the emulator is no longer followed: its later end isn't a
                    // failed start.
                    state_->forget(avd);
                    return *serial;
                }
            } catch (const CancellationError&) {
                throw;
            } catch (const std::exception&) {
                // Not booted yet.
            }
        } else if (isRunning(avd, sdk.avdHome)) {
            if (!unlistedSince) unlistedSince = clock->monotonic();
            if (clock->monotonic() - *unlistedSince >= 20s) {
                state_->forget(avd);
                const auto reason = notListedReason(avd, sdk.avdHome);
                throw TolvaneError(AndroidEmulator::notInADBMessage(displayName(avd), reason).localized);
            }
        }
        this_task::sleep(500ms);
    }
    // The caller passes whole seconds; a limit too large for a 64-bit whole
    // number is shown as the largest one.
    const double whole = std::trunc(timeout);
    // Converting a double that lies outside the 64-bit range is undefined, so the bounds are
    // tested before the cast. A limit of 90.7 is shown as 90.
    const auto shown = !(whole < 9.2e18) ? std::numeric_limits<std::int64_t>::max()
                         : whole <= -9.2e18 ? std::numeric_limits<std::int64_t>::min()
                                            : static_cast<std::int64_t>(whole);
    // The launch isn't forgotten on a timeout, so a further call can go on waiting for the same
    // process and still notice its end.
    throw TolvaneError::localized(LocalizedString("%@ didn't finish starting within %@ seconds.",
                                                  {displayName(avd), std::to_string(shown)}));
}

// Takes one of three ways: through the console when a serial is given, by SIGTERM for a launch
// that is still being followed, else through the console port named in the AVD's discovery file.
void EmulatorLifecycle::shutdown(const std::string& avd, const std::optional<std::string>& serial) {
    if (serial) {
        // Forgotten before the kill, so that a waitUntilBooted that looks afterwards finds no
        // ended process to report as a failed start.
        state_->forget(avd);
        const auto sdk = state_->locate();
        // Must be read before the kill: the discovery file and the console's listener that tell
        // the process can vanish along with the emulator.
        const auto pid = EmulatorEndpoint::pid(*serial, EmulatorEndpoint::discoveryFolders(sdk.avdHome));
        killThroughConsole(*serial, sdk);
        // Up to 120 looks 250 ms apart, 30 seconds for adb to drop the device. The wait for the
        // process, when it is known, comes on top.
        for (int list = 0; list < 120 && listsSerial(*serial); ++list) this_task::sleep(250ms);
        if (pid && !waitForProcessEnd(*pid)) throw didntShutDown(avd);
        // The list has the last word, and the only one when no process was found above.
        if (listsSerial(*serial)) throw didntShutDown(avd);
        return;
    }

    if (auto process = state_->entry(avd); process && process->isRunning()) {
        state_->forget(avd);
        process->terminate();
        // 60 looks 250 ms apart, 15 seconds at most. The watching thread sets the status that ends
        // the loop earlier.
        for (int check = 0; check < 60 && process->isRunning(); ++check) this_task::sleep(250ms);
        return;
    }
    const auto sdk = state_->locate();
    const auto running = EmulatorEndpoint::running(EmulatorEndpoint::discoveryFolders(sdk.avdHome));
    const auto folder = AVDFiles::folder(avd, sdk.avdHome);
    const auto entry = std::find_if(running.begin(), running.end(),
                                    [&](const EmulatorEndpoint::Running& r) { return r.runs(avd, folder); });
    // Without a console port there is no serial to send the kill to.
    if (entry == running.end() || !entry->console)
        throw TolvaneError::localized(
            LocalizedString("adb doesn't list %@ yet: try again once it shows as starting.", {displayName(avd)}));
    // Builds the serial from the port, 5554 giving "emulator-5554", since the caller had none to
    // pass.
    killThroughConsole("emulator-" + std::to_string(*entry->console), sdk);
    if (!waitForProcessEnd(entry->pid)) throw didntShutDown(avd);
}

void EmulatorLifecycle::restartADB() {
    const auto sdk = state_->locate();
    if (!sdk.adb) throw TolvaneError(AndroidSDK::missingMessage());
    ADB::restartServer(sdk);
}

// Answers without adb, so it also sees an emulator that adb doesn't list.
bool EmulatorLifecycle::isRunning(const std::string& avd, const std::filesystem::path& avdHome) {
    // One of another AVD home, or another user's, runs some other AVD of
    // that name.
    const auto folder = AVDFiles::folder(avd, avdHome);
    for (const auto& running : EmulatorEndpoint::running(EmulatorEndpoint::discoveryFolder()))
        if (running.runs(avd, folder)) return true;
    // Only this process's discovery folder was searched above; the AVD's lock also shows an
    // emulator that writes its file elsewhere.
    return folder && AVDFiles::runningPID(*folder).has_value();
}

// The serial under which adb lists this AVD's emulator. It is empty both when none runs and when
// one runs that adb doesn't list, which is why callers ask isRunning as well.
std::optional<std::string> EmulatorLifecycle::runningSerial(const std::string& avd, const AndroidSDK& sdk) {
    const auto folders = EmulatorEndpoint::discoveryFolders(sdk.avdHome);
    const auto running = EmulatorEndpoint::running(folders);
    const auto folder = AVDFiles::folder(avd, sdk.avdHome);
    // The AVD's own emulator: an emulator of that name from another folder
    // is someone else's.
    const auto fromItsFolder = [&](const std::string& serial) {
        // When the AVD's folder can't be told, no device matches and no serial is returned. The
        // name is compared before this is called, so the origin is read only for devices with the
        // right name.
        return folder && EmulatorOrigin::read(serial, avd, folders, sdk).runsFrom(*folder);
    };
    for (const auto& device : devicesOrNone()) {
        if (!device.serial.starts_with("emulator-")) continue;
        const auto port = device.consolePort();
        // Joins adb's list and the discovery files by console port. Files without an id are passed
        // over, since they can't settle which AVD it is.
        const auto named = std::find_if(running.begin(), running.end(), [&](const EmulatorEndpoint::Running& r) {
            return r.console == port && r.avd.has_value();
        });
        if (named != running.end()) {
            if (*named->avd == avd && fromItsFolder(device.serial)) return device.serial;
            // The file has already told which AVD this device runs, so its console needn't be
            // asked.
            continue;
        }
        try {
            // No discovery file names this device's AVD, so the name is asked for through the
            // serial. A failure skips this device, and the search goes on with the next.
            if (AVDFiles::avdName(device.serial, sdk) == avd && fromItsFolder(device.serial)) return device.serial;
        } catch (const CancellationError&) {
            throw;
        } catch (const std::exception&) {
            // A console that doesn't answer names no AVD.
        }
    }
    return std::nullopt;
}

// Gathers what can explain the absence: whether adb answered at all, and the console port from the
// AVD's discovery file, which stays empty when no file matches.
std::string EmulatorLifecycle::notListedReason(const std::string& avd, const std::filesystem::path& avdHome) {
    const auto devices = ADB::devicesOffMainThread();
    std::optional<std::int64_t> console;
    const auto folder = AVDFiles::folder(avd, avdHome);
    for (const auto& running : EmulatorEndpoint::running(EmulatorEndpoint::discoveryFolders(avdHome)))
        if (running.runs(avd, folder)) {
            console = running.console;
            break;
        }
    return AVDFiles::notInADBReason(ADBServer::current(), devices.has_value(), console, {});
}

std::filesystem::path EmulatorLifecycle::logURL(const std::string& avd) {
    auto folder = paths::caches() / "Tolvane" / "Emulators";
    std::error_code ignored;
    // An error here isn't lost: opening the log in launch then fails and throws with the path.
    std::filesystem::create_directories(folder, ignored);
    // The id becomes part of the file name, "Pixel_9" giving "Pixel_9.log"; start therefore checks
    // the id before it comes here.
    return folder / (avd + ".log");
}

// Tries the explanations from the most to the least telling: the known hang, the last line with
// FATAL or ERROR, an end by a signal, the last line that isn't blank, and at last a plain sentence
// without a reason.
std::string EmulatorLifecycle::failureMessage(const std::string& avd, const std::string& log,
                                              std::optional<int> ending) {
    const auto name = displayName(avd);
    if (log.find("detected a hanging thread 'QEMU2 main loop'") != std::string::npos)
        return Localization::lookup(LocalizedString(
            "The emulator %@ hung while starting. Android 12L and older images do this on newer Macs: create one "
            "with Android 13 or newer.",
            {name}));
    std::optional<std::string> chosen;
    std::optional<std::string> lastNonEmpty;
    const auto lines = text::nonEmptyLines(log);
    // Runs backwards, so the latest error line wins. The first line met that isn't blank is
    // remembered in case there is no error line.
    for (auto it = lines.rbegin(); it != lines.rend(); ++it) {
        const auto line = text::trimmedSpacesAndTabs(*it);
        if (line.empty()) continue;
        if (!lastNonEmpty) lastNonEmpty = std::string(line);
        if (line.find("FATAL") != std::string_view::npos || line.find("ERROR") != std::string_view::npos) {
            chosen = std::string(line);
            break;
        }
    }
    // Ended by a signal with no error of its own, it was stopped from
    // outside: its last words are whatever it was doing then, not why.
    if (const auto end = ending ? ProcessEnd::ofWaitStatus(*ending) : ProcessEnd{}; !chosen && end.signalled()) {
        const auto signal = end.signalName();
        return Localization::lookup(LocalizedString(
            "The emulator %@ stopped while starting: it was ended by a signal (%@), from outside Tolvane. Call "
            "start_simulator (simulator=\"%@\") to start it again.",
            {name, signal, name}));
    }
    // Reached only when no signal ended it: the last line may then well be the reason.
    if (!chosen) chosen = lastNonEmpty;
    if (!chosen) return Localization::lookup(LocalizedString("The emulator %@ couldn't start.", {name}));
    // After the colon: the emulator's own error line (English).
    return Localization::lookup(LocalizedString("The emulator %@ couldn't start: %@", {name, errorLine(*chosen)}));
}

// "ERROR   | Not enough space" loses "ERROR", then "|", and leaves "Not enough space"; "FATAL: no
// image" leaves "no image". Each prefix is taken off once at most, in this order.
std::string EmulatorLifecycle::errorLine(std::string_view line) {
    for (std::string_view prefix : {"FATAL", "ERROR", "|", ":"}) {
        // Trimmed in every round, because a blank left behind by one prefix would hide the next.
        line = text::trimmedSpacesAndTabs(line);
        if (line.starts_with(prefix)) line.remove_prefix(prefix.size());
    }
    return std::string(text::trimmedSpacesAndTabs(line));
}

std::vector<std::string> EmulatorLifecycle::launchArguments(const std::string& avd,
                                                            const std::optional<std::string>& gpuMode) {
    std::vector<std::string> arguments{"-avd", avd, "-qt-hide-window"};
    // Only an AVD that leaves the choice open gets "-gpu host"; a mode set in its configuration
    // isn't overridden. EmulatorEndpoint::otherFlagsIn leaves out all the arguments built here, so
    // a launch from here shows no other flags.
    if (!gpuMode || gpuMode->empty() || *gpuMode == "auto") {
        arguments.emplace_back("-gpu");
        arguments.emplace_back("host");
    }
    // With this flag on the command line, EmulatorEndpoint::fromValues insists on a token in the
    // discovery file.
    arguments.emplace_back("-grpc-use-token");
    return arguments;
}

std::map<std::string, std::string> EmulatorLifecycle::launchEnvironment(const std::string& emulator,
                                                                        std::map<std::string, std::string> base) {
    // Two levels up from the program: /opt/sdk/emulator/emulator gives /opt/sdk. Both variables
    // replace what the base environment held, so the emulator uses the SDK it belongs to.
    const auto root = std::filesystem::path(emulator).parent_path().parent_path().string();
    base["ANDROID_SDK_ROOT"] = root;
    base["ANDROID_HOME"] = root;
    return base;
}

// Runs the query on a queue while the calling thread waits for the answer. Nothing returned means
// that the query failed, whereas an empty list means that adb answered and knows no device.
std::optional<std::vector<ADBDevice>> ADB::devicesOffMainThread() {
    const auto server = ADBServer::current();
    Waiter<std::optional<std::vector<ADBDevice>>> answer;
    DispatchQueue::global().async([server, answer] {
        try {
            answer.resolve(ADB::listDevices(server));
        } catch (...) {
            // Every exception has to end in an answer here, or the waiting caller would never get
            // one.
            answer.resolve(std::nullopt);
        }
    });
    return answer.waitThroughCancellation();
}

}  // namespace tolvane
