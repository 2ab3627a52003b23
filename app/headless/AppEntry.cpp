#include "headless/AppEntry.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <charconv>
#include <cstdlib>
#include <filesystem>
#include <sstream>
#include <system_error>
#include <variant>

#include <fmt/format.h>

#include "headless/HeadlessAppDelegate.h"
#include "foundation/HostWords.h"
#include "foundation/MainQueue.h"
#include "foundation/MemoryReserve.h"
#include "foundation/OwnerOnlyFile.h"
#include "foundation/Paths.h"
#include "foundation/ThreadStart.h"
#include "foundation/UserDefaults.h"
#include "headless/HeadlessOptions.h"
#include "headless/HeadlessRelaunch.h"
#include "headless/HeadlessSpawn.h"
#include "headless/HeadlessTerminal.h"
#include "logging/Log.h"
#include "platform/BuildInfo.h"
#include "platform/InstallLayout.h"
#include "platform/LargeBlocks.h"
#include "platform/ProcessList.h"
#include "platform/UserNotifications.h"
#include "private/VirtualPlatform.h"
#include "xcode/DeveloperDirectory.h"

namespace tolvane::AppEntry {

namespace {

namespace fs = std::filesystem;

constexpr const char* entryProgramName = "Tolvane";

// Connections from browsers and agents each take a descriptor, and the
// system's usual soft limit (1024) is soon reached: the app takes all its
// hard limit allows, so that the servers' own caps, well below it, are
// what turns connections away, and the MCP server always finds room.
void takeEveryDescriptorAllowed() {
    rlimit files{};
    if (::getrlimit(RLIMIT_NOFILE, &files) != 0 || files.rlim_cur == files.rlim_max) return;
    files.rlim_cur = files.rlim_max;
    ::setrlimit(RLIMIT_NOFILE, &files);
}

std::optional<std::int32_t> entryPid(const char* key) {
    const char* value = std::getenv(key);
    return HeadlessSpawn::processID(value ? std::optional<std::string_view>(value) : std::nullopt);
}

// Port settings typed as "-key value" are refused as --port is when no
// server of ours could listen there; 0 for the MCP port lets the system
// pick one for this run.
void checkTypedPorts(const std::map<std::string, nlohmann::json>& typed) {
    for (const char* key : {"mcpPort", "liveStreamPort"}) {
        const auto found = typed.find(key);
        if (found == typed.end()) continue;
        const auto& value = found->second;
        const std::string text = value.is_string() ? value.get<std::string>() : value.dump();
        std::int64_t port = -1;
        const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), port);
        const bool whole = error == std::errc() && end == text.data() + text.size();
        const bool systemPicks = whole && port == 0 && std::string_view(key) == "mcpPort";
        if (!whole || !(HeadlessOptions::isListenablePort(port) || systemPicks))
            throw HeadlessOptions::Failure(HeadlessOptions::portRefusal("-" + std::string(key), text));
    }
}

// What the window does with its command line: the options a run without a
// window alone takes are refused, naming the one given.
void checkWindowedOptions(const std::vector<std::string>& arguments) {
    HeadlessOptions::parse(arguments);
    for (std::size_t i = 1; i < arguments.size(); ++i) {
        const std::string name = arguments[i].substr(0, arguments[i].find('='));
        if (name == "--port") {
            ++i;  // its value, checked by the parse
            continue;
        }
        for (const char* headlessOnly : {"--allow", "--json", "--verbose", "-v"})
            if (name == headlessOnly)
                throw HeadlessOptions::Failure(name + " is for a run without a window: add --headless, or leave " +
                                               name + " out.");
    }
}

}  // namespace

void takeCommandLineSettings(UserDefaults& defaults, const std::vector<std::string>& arguments,
                             std::optional<std::uint16_t> port) {
    auto typed = HeadlessRelaunch::defaults(arguments);
    checkTypedPorts(typed);
    auto overrides = defaults.arguments();
    for (auto& [key, value] : typed) overrides[key] = std::move(value);
    if (port) overrides["mcpPort"] = *port;
    defaults.setArguments(std::move(overrides));
}

void useStandInsIfNeeded() {
    const char* xcrun = std::getenv("TOLVANE_XCRUN");
    if (!xcrun || !*xcrun) {
        using namespace InstallLayout;
        // Installed, the stand-in lives in libexec, where the tools look
        // themselves; in the build tree it sits beside this program.
        if (!findProgram("xcrun", {{Binary::program, Folder::libexec}}))
            if (const auto beside = findProgram("xcrun", {{Binary::program, Folder::beside}}))
                ::setenv("TOLVANE_XCRUN", beside->c_str(), 1);
    }
    const char* home = std::getenv("TOLVANE_SIM_HOME");
    if (!home || !*home) ::setenv("TOLVANE_SIM_HOME", priv::virtualSimulatorHome().c_str(), 1);
}

std::optional<std::string> foreignFolderMessage() {
    struct Place {
        fs::path path;
        const char* called;
        const char* variable;  // what names a folder of the user's own instead
    };
    const Place places[] = {
        {paths::tolvaneSupport(), "the data folder", "XDG_DATA_HOME"},
        {paths::appLock(), "the app's lock", "XDG_DATA_HOME"},
        {paths::tolvaneLogs(), "the state folder", "XDG_STATE_HOME"},
        {UserDefaults::standardPath().parent_path(), "the config folder", "XDG_CONFIG_HOME"},
        {paths::tolvaneCaches(), "the cache folder", "XDG_CACHE_HOME"},
    };
    for (const auto& place : places) {
        struct stat st{};
        if (::lstat(place.path.c_str(), &st) != 0) continue;
        const bool lock = place.path == paths::appLock();
        bool link = S_ISLNK(st.st_mode);
        // The config folder kept as a link of the user's to a folder of the
        // user's own (as dotfile managers fold a package) is followed, as
        // the settings file's own link is: the folder it leads to is looked
        // at in its place.
        struct stat target{};
        if (link && place.path == UserDefaults::standardPath().parent_path() && st.st_uid == ::geteuid() &&
            ::stat(place.path.c_str(), &target) == 0 && S_ISDIR(target.st_mode) && target.st_uid == ::geteuid()) {
            st = target;
            link = false;
        }
        // A folder of the user's that others may change (a 000 umask, or
        // made by hand) is closed to them before anything in it is read or
        // written; one that can't be is refused. (The lock is closed as it
        // is taken.)
        if (!link && !lock && st.st_uid == ::geteuid() && S_ISDIR(st.st_mode) && (st.st_mode & 077) != 0 &&
            ::chmod(place.path.c_str(), st.st_mode & 0700) != 0)
            return fmt::format("{}{} may be changed by others ({}, mode {:04o}) and can't be closed to them ({}): "
                               "Tolvane doesn't use it. Run chmod 700 on it, or set {} to a folder of your own, and "
                               "start again.\n",
                               messagePrefix, place.called, place.path.string(), st.st_mode & 07777,
                               std::strerror(errno), place.variable);
        // A link in the lock's place is the lock's own failure, said as it
        // is taken; a folder is looked at itself, never where a link leads
        // (but for the user's own config folder's, above).
        if (link ? lock : st.st_uid == ::geteuid()) continue;
        if (link)
            return fmt::format("{}{} is a symbolic link ({}): Tolvane doesn't use it. Remove the link, or set {} "
                               "to a folder of your own, and start again.\n",
                               messagePrefix, place.called, place.path.string(), place.variable);
        return fmt::format("{}{} belongs to another user ({}, uid {}): Tolvane doesn't use it. Remove {}, or set {} "
                           "to a folder of your own, and start again.\n",
                           messagePrefix, place.called, place.path.string(), st.st_uid,
                           lock ? "the file" : "the folder (as its owner or root)", place.variable);
    }
    return std::nullopt;
}

std::optional<RunningCopy> otherRunningCopy() {
    static int held = -1;
    if (held >= 0) return std::nullopt;
    const fs::path lock = paths::appLock();
    // Only a lock held by another copy says that one runs; a lock that can't
    // be taken at all (a link or a folder in its place, no folder for it)
    // leaves nothing to tell a second copy by, so the start ends here.
    makeOwnerOnlyFolders(lock.parent_path());
    const int fd = ::open(lock.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW | O_NOCTTY, 0600);
    if (fd < 0) throw std::system_error(errno, std::generic_category(), "open " + lock.string());
    // Only a lock of this user's keeps copies of this user's apart; one
    // others may open is closed to them, as the app makes its own.
    struct stat st{};
    if (::fstat(fd, &st) != 0 || st.st_uid != ::geteuid()) {
        ::close(fd);
        throw std::system_error(EPERM, std::generic_category(), "lock " + lock.string() + " of another user");
    }
    if ((st.st_mode & 077) != 0) ::fchmod(fd, 0600);
    int locked;
    do {
        locked = ::flock(fd, LOCK_EX | LOCK_NB);
    } while (locked != 0 && errno == EINTR);
    if (locked == 0) {
        held = fd;
        const std::string pid = std::to_string(::getpid()) + "\n";
        if (::ftruncate(fd, 0) == 0) writeText(pid, fd);
        return std::nullopt;
    }
    if (errno != EWOULDBLOCK) {
        const int error = errno;
        ::close(fd);
        throw std::system_error(error, std::generic_category(), "lock " + lock.string());
    }
    char bytes[32] = {};
    const ssize_t count = ::pread(fd, bytes, sizeof bytes - 1, 0);
    ::close(fd);
    RunningCopy copy;
    copy.pid = count > 0 ? std::atoi(bytes) : 0;
    // The runner that waits for this process, and the updated copy that
    // started it, are this run itself.
    for (const char* key : {"TOLVANE_HEADLESS_PARENT", "TOLVANE_HEADLESS_UPDATED_FROM"})
        if (auto skipped = entryPid(key); skipped && *skipped == copy.pid) return std::nullopt;
    // A copy is one of this user's: a holder that isn't (or a pid in the
    // file that names nobody) is no copy to send the user to.
    const auto processes = ProcessList::machine();
    const auto holder = processes.process(copy.pid);
    if (copy.pid <= 0 || !holder || holder->uid != ::getuid())
        throw std::system_error(EBUSY, std::generic_category(),
                                "lock " + lock.string() + " held by no copy of this user's" +
                                    (copy.pid > 0 ? " (pid " + std::to_string(copy.pid) + ")" : std::string()));
    copy.location = processes.executablePath(copy.pid);
    return copy;
}

// The thread that asks again for every thread the system refuses: without
// it nothing the app serves would start once the limit is lifted, so the
// run ends, saying what is short.
bool threadsCanBeAskedFor() {
    if (startAlarmThread()) return true;
    writeText(
        std::string(messagePrefix) +
            "the system makes no thread for Tolvane: a limit on tasks (processes and threads: ulimit -u, "
            "the pids.max of its control group, TasksMax of its session) or on address space (ulimit -v) is "
            "reached. Raise it, or end what holds the tasks, and start Tolvane again.\n",
        2);
    return false;
}

std::string alreadyRunningMessage(const RunningCopy& copy, bool windowed) {
    const std::string pid = std::to_string(copy.pid);
    const std::string where = copy.location ? *copy.location + ", pid " + pid : "pid " + pid;
    return std::string(messagePrefix) + "another copy is already running (" + where +
           "). Agents and tolvane-cli can use it as it is; to run it " +
           (windowed ? "with its window" : "headless") + ", quit it first (tolvane-cli app quit).\n";
}

std::string lockFailureMessage(const std::system_error& error) {
    return std::string(messagePrefix) + "can't take the lock that keeps a second copy of Tolvane out (" + error.what() +
           "). Remove what stands there if nothing else should, and start again.\n";
}

int launchHeadless(std::vector<std::string> arguments) {
    std::ostringstream out, err;
    const auto parsed = HeadlessOptions::forLaunch(arguments, out, err);
    writeText(out.str(), 1);
    writeText(err.str(), 2);
    if (const int* status = std::get_if<int>(&parsed)) return *status;
    auto options = std::get<HeadlessOptions>(parsed);

    for (int ignored : {SIGPIPE, SIGTTIN, SIGTTOU}) ::signal(ignored, SIG_IGN);

    try {
        if (const auto other = otherRunningCopy()) {
            writeText(alreadyRunningMessage(*other), 2);
            return 69;
        }
    } catch (const std::system_error& error) {
        writeText(lockFailureMessage(error), 2);
        return 69;
    }

    auto defaults = UserDefaults::standard();
    try {
        takeCommandLineSettings(*defaults, arguments, options.port);
    } catch (const HeadlessOptions::Failure& failure) {
        writeText(messagePrefix + failure.description() + "\n", 2);
        return HeadlessOptions::badOptionExit;
    }

    // The termination signals are taken by the delegate's watcher alone:
    // blocked here, before any thread starts, so every thread inherits that.
    sigset_t watched;
    sigemptyset(&watched);
    for (int signal : {SIGINT, SIGTERM, SIGHUP}) sigaddset(&watched, signal);
    ::pthread_sigmask(SIG_BLOCK, &watched, nullptr);
    if (!threadsCanBeAskedFor()) return 71;

    options.help = false;
    HeadlessAppDelegate::Services services;
    services.defaults = defaults;
    services.notifications = UserNotifications::session([](const std::string& why) { Log::info(why); });
    auto delegate = std::make_shared<HeadlessAppDelegate>(
        options, std::vector<std::string>(arguments.begin() + (arguments.empty() ? 0 : 1), arguments.end()),
        std::move(services));
    delegate->watchSignals();
    const int terminal = HeadlessTerminalInput::openControllingTerminal(0);
    MainQueue::post([delegate, terminal] {
        try {
            delegate->didFinishLaunching(terminal);
        } catch (const HeadlessOptions::Failure& failure) {
            writeText(messagePrefix + failure.description() + "\n", 2);
            Log::flush();
            ::_exit(HeadlessOptions::badOptionExit);
        }
        delegate->watchParent();
    });
    MainQueue::run();
    return delegate->exitStatus();
}

std::string versionLine() {
    const auto info = BuildInfo::current();
    return std::string("Tolvane ") + (info.version.empty() ? "?" : info.version) + " (" +
           (info.buildNumber.empty() ? "?" : info.buildNumber) + ")\n";
}

std::string windowedUsage(const std::string& executable) {
    const std::string quoted = "\"" + executable + "\"";
    return "Tolvane mirrors and controls simulators, Android devices and real Apple devices, and lets coding\n"
           "agents drive them over MCP.\n"
           "\n"
           "Usage: " + quoted + " [--port <port>] [-<setting> <value>]\n"
           "       " + quoted + " --headless [options]\n"
           "\n"
           "Tolvane opens its window on this session's display. Its MCP server, which agents use, is off there\n"
           "until you turn it on in " TOLVANE_MCP_SETTINGS_PATH " (it stays as you leave it). With --headless it\n"
           "runs in this terminal instead and serves agents at once: " + quoted + " --headless --help tells more.\n"
           "\n"
           "Options:\n"
           "  --port <port>       The MCP server's port for this run (default: the saved mcpPort, 47823).\n"
           "  -<setting> <value>  A setting of defaults.json for this run only (-liveStream YES).\n"
           "  --headless          Run without the window.\n"
           "  --help, -h          This help.\n"
           "  --version           The version.\n";
}

int main(std::vector<std::string> arguments, const WindowedRun& windowed) {
    // Asked at a terminal: answered before anything starts or is read.
    for (std::size_t i = 1; i < arguments.size(); ++i)
        if (arguments[i] == "--version") {
            writeText(versionLine(), 1);
            return 0;
        }
    if (!HeadlessOptions::isRequested(arguments)) {
        try {
            if (HeadlessOptions::parse(arguments).help) {
                writeText(windowedUsage(arguments.empty() ? entryProgramName : arguments.front()), 1);
                return 0;
            }
        } catch (const HeadlessOptions::Failure&) {
            // Said below, as the window refuses any line it can't take.
        }
    }
    // Large request bodies go back to the system once answered, rather than
    // leave the app at the size of its busiest moment.
    keepLargeBlocksApart();
    // An allocation that finds no room ends its call, not the app.
    keepMemoryReserve();
    takeEveryDescriptorAllowed();
    DeveloperDirectory::useInstalledXcodeIfNeeded();
    useStandInsIfNeeded();
    // Before the settings are read or written, and before any lock.
    if (const auto refused = foreignFolderMessage()) {
        writeText(*refused, 2);
        return 69;
    }
    auto defaults = UserDefaults::standard();
    if (HeadlessOptions::isRequested(arguments)) {
        HeadlessRelaunch::clear(*defaults);
        return launchHeadless(std::move(arguments));
    }
    if (auto record = HeadlessRelaunch::take(*defaults)) {
        const auto action = record->action(Clock::shared()->now(), HeadlessRelaunch::isRunning);
        if (action) {
            switch (action->kind) {
                case HeadlessRelaunch::Action::Kind::signalWaiter:
                    Log::info("headless: updated; the process in the terminal (pid " + std::to_string(action->pid) +
                              ") starts it again");
                    ::kill(action->pid, HeadlessSpawn::installedSignal);
                    Log::flush();
                    return 0;
                case HeadlessRelaunch::Action::Kind::runHeadless: {
                    auto overrides = defaults->arguments();
                    for (auto& [key, value] : HeadlessRelaunch::defaults(action->arguments))
                        overrides[key] = std::move(value);
                    defaults->setArguments(std::move(overrides));
                    std::vector<std::string> relaunch{arguments.empty() ? entryProgramName : arguments.front()};
                    relaunch.insert(relaunch.end(), action->arguments.begin(), action->arguments.end());
                    return launchHeadless(std::move(relaunch));
                }
                case HeadlessRelaunch::Action::Kind::stayQuit:
                    Log::info("headless: updated; nothing starts here");
                    Log::flush();
                    return 0;
            }
        }
    }
    // The window takes the settings of its command line as a run without
    // one does.
    try {
        checkWindowedOptions(arguments);
        takeCommandLineSettings(*defaults, arguments, HeadlessOptions::parse(arguments).port);
    } catch (const HeadlessOptions::Failure& failure) {
        writeText(messagePrefix + failure.description() + "\n", 2);
        return HeadlessOptions::badOptionExit;
    }
    if (!threadsCanBeAskedFor()) return 71;
    return windowed(std::move(arguments));
}

}  // namespace tolvane::AppEntry
