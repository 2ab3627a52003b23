#include "native/AppleTVPairing.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/eventfd.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <thread>

#include "foundation/DispatchQueue.h"
#include "foundation/Localization.h"
#include "foundation/SpawnSetup.h"
#include "foundation/Regex.h"
#include "foundation/Text.h"
#include "logging/Log.h"
#include "platform/ProcessEnd.h"
#include "platform/ToolPaths.h"
#include "foundation/ThreadStart.h"

extern char** environ;

namespace tolvane {

namespace {

// The Xcode release whose tools pair an Apple TV.
constexpr int neededXcode = 27;
// How long the tool's last words may take to be read once it has ended.
constexpr auto lastWordsWait = std::chrono::seconds(1);

void closeIfOpen(int fd) {
    if (fd >= 0) ::close(fd);
}

// The rest of the line after its first "ERROR:", trimmed; nothing for a
// line without one.
std::optional<std::string> errorDetail(const std::string& line) {
    const auto at = line.find("ERROR:");
    if (at == std::string::npos) return std::nullopt;
    return text::trimmed(std::string_view(line).substr(at + 6));
}

}  // namespace

// The master side of the terminal, with the reader's stop signal; closed
// once neither the run nor its reader holds it.
struct AppleTVPairing::Terminal {
    int master = -1;
    int stop = -1;
    std::mutex mutex;
    std::condition_variable changed;
    bool readerEnded = false;

    Terminal(int m, int s) : master(m), stop(s) {}
    ~Terminal() {
        closeIfOpen(master);
        closeIfOpen(stop);
    }
    void stopReading() {
        const std::uint64_t one = 1;
        [[maybe_unused]] const auto written = ::write(stop, &one, sizeof one);
    }
    void readerDone() {
        std::lock_guard guard(mutex);
        readerEnded = true;
        changed.notify_all();
    }
    void waitForReader(std::chrono::milliseconds limit) {
        std::unique_lock guard(mutex);
        changed.wait_for(guard, limit, [&] { return readerEnded; });
    }
};

// The tool's process. It is signalled only until it has ended: its end is
// noted before it is reaped, so its process id can't have gone to another
// program meanwhile.
struct AppleTVPairing::Child {
    std::mutex mutex;
    pid_t pid = 0;
    bool ended = false;

    // False once the process has ended (or never started).
    bool signal(int number) {
        std::lock_guard guard(mutex);
        if (pid <= 0 || ended) return false;
        ::kill(pid, number);
        return true;
    }
};

std::string AppleTVPairing::withoutWhitespace(const std::string& code) {
    std::u32string kept;
    for (char32_t c : text::toUTF32(code))
        if (!text::isWhitespace(c)) kept.push_back(c);
    return text::fromUTF32(kept);
}

AppleTVPairing::Tool AppleTVPairing::devicectl() { return Tool{ToolPaths::xcrun(), {"devicectl"}, 180}; }

std::shared_ptr<AppleTVPairing> AppleTVPairing::make(std::string device, Tool tool) {
    return std::shared_ptr<AppleTVPairing>(new AppleTVPairing(std::move(device), std::move(tool)));
}

AppleTVPairing::AppleTVPairing(std::string device, Tool tool) : tool_(std::move(tool)), device_(std::move(device)) {}

AppleTVPairing::~AppleTVPairing() {
    // The reader stops; the tool itself is the caller's to cancel.
    if (terminal_) terminal_->stopReading();
}

void AppleTVPairing::start(Completion completion) {
    int master = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    int slave = -1;
    if (master >= 0 && ::grantpt(master) == 0 && ::unlockpt(master) == 0) {
        char name[128] = {};
        if (::ptsname_r(master, name, sizeof name) == 0) slave = ::open(name, O_RDWR | O_NOCTTY | O_CLOEXEC);
    }
    const int stop = slave >= 0 ? ::eventfd(0, EFD_CLOEXEC) : -1;
    if (stop < 0) {
        const std::string reason = std::strerror(errno);
        closeIfOpen(master);
        closeIfOpen(slave);
        if (completion)
            completion(Failed{Localization::lookup(LocalizedString("Couldn't open a terminal for devicectl (%@)", {reason}))});
        return;
    }
    // The code typed later never comes back into the transcript or the log.
    termios attributes{};
    if (::tcgetattr(slave, &attributes) == 0) {
        attributes.c_lflag &= ~static_cast<tcflag_t>(ECHO);
        ::tcsetattr(slave, TCSANOW, &attributes);
    }
    auto terminal = std::make_shared<Terminal>(master, stop);
    auto child = std::make_shared<Child>();
    {
        std::lock_guard guard(lock_);
        process_ = child;
        terminal_ = terminal;
        completion_ = std::move(completion);
    }

    std::weak_ptr<AppleTVPairing> weak = weak_from_this();
    startDetachedThreadSoon([weak, terminal] {
        char buffer[4096];
        for (;;) {
            pollfd waits[2] = {{terminal->master, POLLIN, 0}, {terminal->stop, POLLIN, 0}};
            if (::poll(waits, 2, -1) < 0) {
                if (errno == EINTR) continue;
                break;
            }
            if (waits[1].revents) break;
            const ssize_t got = ::read(terminal->master, buffer, sizeof buffer);
            if (got < 0 && errno == EINTR) continue;
            if (got <= 0) break;  // end of file: EIO once every slave side is closed
            auto run = weak.lock();
            if (!run) break;
            std::lock_guard guard(run->lock_);
            run->transcript_.append(buffer, static_cast<std::size_t>(got));
        }
        terminal->readerDone();
    });

    std::vector<std::string> words{tool_.executable};
    words.insert(words.end(), tool_.arguments.begin(), tool_.arguments.end());
    for (const char* word : {"manage", "pair", "--device"}) words.emplace_back(word);
    words.push_back(device_);
    words.emplace_back("--timeout");
    words.push_back(std::to_string(static_cast<long long>(tool_.timeout)));
    std::vector<char*> argv;
    for (auto& word : words) argv.push_back(word.data());
    argv.push_back(nullptr);

    pid_t pid = 0;
    int launched = 0;
    {
        spawn::SpawnSetup setup;
        for (int stream : {STDIN_FILENO, STDOUT_FILENO, STDERR_FILENO})
            posix_spawn_file_actions_adddup2(&setup.actions, slave, stream);
        setup.childDefaults();
        // A session of its own, and an interrupt that ends it whatever we ignore.
        short flags = 0;
        posix_spawnattr_getflags(&setup.attributes, &flags);
        posix_spawnattr_setflags(&setup.attributes, static_cast<short>(flags | POSIX_SPAWN_SETSID));
        sigset_t defaults;
        sigemptyset(&defaults);
        sigaddset(&defaults, SIGPIPE);
        sigaddset(&defaults, SIGINT);
        posix_spawnattr_setsigdefault(&setup.attributes, &defaults);
        std::lock_guard guard(child->mutex);
        launched = ::posix_spawn(&pid, tool_.executable.c_str(), &setup.actions, &setup.attributes, argv.data(), environ);
        if (launched == 0) child->pid = pid;
    }
    closeIfOpen(slave);  // so that the tool's end ends the master side
    if (launched != 0) {
        terminal->stopReading();
        finish(Failed{Localization::lookup(LocalizedString(
            "Couldn't run Xcode's devicectl (%@). Install Xcode, open it once, then try again.",
            {std::strerror(launched)}))});
        return;
    }
    Log::info("Apple TV pairing: devicectl manage pair started");

    startDetachedThreadSoon([weak, child, terminal, pid] {
        siginfo_t info{};
        while (::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOWAIT) < 0 && errno == EINTR) {
        }
        {
            std::lock_guard guard(child->mutex);
            child->ended = true;
        }
        int status = 0;
        while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
        }
        const int code = ProcessEnd::ofWaitStatus(status).terminationStatus();
        // What the tool wrote last is read before its end is judged.
        terminal->waitForReader(lastWordsWait);
        DispatchQueue::global().asyncAfter(std::chrono::milliseconds(200), [weak, code] {
            if (auto run = weak.lock()) run->processEnded(code);
        });
    });

    const auto watchdog = std::chrono::duration_cast<std::chrono::nanoseconds>(
        std::chrono::duration<double>(tool_.timeout + 10));
    DispatchQueue::global().asyncAfter(watchdog, [weak] {
        auto run = weak.lock();
        if (!run) return;
        std::shared_ptr<Child> process;
        {
            std::lock_guard guard(run->lock_);
            if (run->finished_) return;
            process = run->process_;
        }
        terminate(process);
    });
}

void AppleTVPairing::terminate(const std::shared_ptr<Child>& child) {
    if (!child || !child->signal(SIGINT)) return;
    DispatchQueue::global().asyncAfter(std::chrono::seconds(2), [child] { child->signal(SIGKILL); });
}

void AppleTVPairing::processEnded(int status) {
    std::string text;
    bool cancelled = false;
    {
        std::lock_guard guard(lock_);
        text = text::fromBytesLossy(std::string_view(transcript_));
        cancelled = cancelled_;
    }
    Log::info("Apple TV pairing: devicectl ended (" + std::to_string(status) + "): " + summary(text));
    finish(cancelled ? Outcome(Cancelled{}) : outcome(status, text));
}

void AppleTVPairing::finish(const Outcome& outcome) {
    std::shared_ptr<Terminal> terminal;
    Completion completion;
    {
        std::lock_guard guard(lock_);
        if (finished_) return;
        finished_ = true;
        terminal = std::move(terminal_);
        completion = std::move(completion_);
    }
    if (terminal) terminal->stopReading();
    terminal.reset();
    if (completion) completion(outcome);
}

void AppleTVPairing::cancel() {
    std::shared_ptr<Child> process;
    {
        std::lock_guard guard(lock_);
        if (finished_) return;
        cancelled_ = true;
        process = process_;
    }
    terminate(process);
}

void AppleTVPairing::enter(const std::string& code) {
    const std::string cleaned = withoutWhitespace(code);
    if (cleaned.empty()) return;
    std::shared_ptr<Terminal> terminal;
    {
        std::lock_guard guard(lock_);
        if (finished_) return;
        terminal = terminal_;
    }
    if (!terminal) return;
    Log::info("Apple TV pairing: sending the " + std::to_string(text::graphemeCount(cleaned)) + "-character code");
    const std::string line = cleaned + "\n";
    std::size_t sent = 0;
    while (sent < line.size()) {
        const ssize_t n = ::write(terminal->master, line.data() + sent, line.size() - sent);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return;  // the tool is gone; nothing to tell
        sent += static_cast<std::size_t>(n);
    }
}

bool AppleTVPairing::askedForCode() const {
    std::lock_guard guard(lock_);
    return text::containsCaseInsensitive(text::fromBytesLossy(std::string_view(transcript_)), "pairing PIN");
}

std::string AppleTVPairing::transcript() const {
    std::lock_guard guard(lock_);
    return text::fromBytesLossy(std::string_view(transcript_));
}

std::vector<std::string> AppleTVPairing::lines(const std::string& text) {
    std::vector<std::string> result;
    // The pieces hold no line break, so Unicode white space off their ends
    // is the horizontal kind.
    for (auto piece : text::nonEmptyLines(text))
        if (auto line = text::trimmed(piece); !line.empty()) result.push_back(std::move(line));
    return result;
}

std::string AppleTVPairing::summary(const std::string& text) {
    const auto all = lines(text);
    for (const auto& line : all)
        if (auto detail = errorDetail(line)) return "ERROR: " + *detail;
    for (const auto& line : all)
        if (line.find("Paired with device") != std::string::npos) return "paired";
    return std::to_string(all.size()) + " lines, no error line";
}

AppleTVPairing::Outcome AppleTVPairing::outcome(int status, const std::string& transcript) {
    if (status == 0) return Paired{};
    const auto all = lines(transcript);
    std::optional<std::string> detail;
    for (const auto& line : all)
        if ((detail = errorDetail(line))) break;
    if (!detail)
        for (auto line = all.rbegin(); line != all.rend(); ++line)
            if (!text::containsCaseInsensitive(*line, "pairing PIN")) {
                detail = *line;
                break;
            }
    if (!detail)
        detail = Localization::lookup(LocalizedString("devicectl ended with status %@", {std::to_string(status)}));
    // A trailing error domain and code say nothing to the user.
    static const text::Regex errorCode(R"(\s*\((com\.apple|NSPOSIX|NSCocoa)[^)]*\(0x[0-9A-Fa-f]+\)\)\s*$)");
    if (auto match = errorCode.firstMatch(*detail)) detail->erase(match->begin, match->end - match->begin);

    const std::string lower = text::lowercased(transcript);
    auto has = [&](const char* needle) { return lower.find(needle) != std::string::npos; };
    if (has("xcrun: error") || has("unable to find utility"))
        return Failed{Localization::lookup(LocalizedString(
            "Pairing an Apple TV needs Xcode. Install Xcode %@ or later, open it once, then try again.",
            {std::to_string(neededXcode)}))};
    if (has("was not found") || has("not found."))
        return Failed{Localization::lookup(
            "The Apple TV isn't waiting to be paired any more. On it, open Settings › Remotes and Devices › Remote "
            "App and Devices, leave that screen open, then try again.")};
    if (has("timed out"))
        return Failed{Localization::lookup(
            "The Apple TV didn't answer in time. Keep Settings › Remotes and Devices › Remote App and Devices open on "
            "it, then try again.")};
    if (!detail->ends_with(".")) *detail += ".";
    return Failed{*detail};
}

}  // namespace tolvane
