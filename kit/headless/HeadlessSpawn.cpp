#include "headless/HeadlessSpawn.h"
#include "platform/ProcessEnd.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <system_error>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

namespace tolvane {

namespace {

// The runner's process-wide state, read and written by its signal handlers.
std::atomic<pid_t> spawnedPID{0};    // the child that runs now
std::atomic<int> pendingSignal{0};   // a termination signal that came while no child ran
std::atomic<pid_t> signallerPID{0};  // the sender of the last installed signal
std::atomic<int> watchWriteEnd{-1};  // where the install watch records signals
static_assert(std::atomic<pid_t>::is_always_lock_free && std::atomic<int>::is_always_lock_free);

bool isTermination(int s) {
    return s == SIGHUP || s == SIGINT || s == SIGTERM;
}

void onRunnerSignal(int s, siginfo_t* info, void*) {
    const int savedErrno = errno;
    if (s == HeadlessSpawn::installedSignal) {
        signallerPID.store(info ? info->si_pid : 0);
    } else if (s == SIGTERM || s == SIGHUP) {
        const pid_t child = spawnedPID.load();
        if (child > 0)
            kill(child, s);
        else
            pendingSignal.store(s);
    }
    InstallWatch::record(s);
    errno = savedErrno;
}

// The runner's signal handling, restored to what it was when this goes.
// SIGQUIT is ignored; SIGINT is only recorded (the terminal sends Ctrl-C to
// the child itself); SIGTERM and SIGHUP go on to the child; the installed
// signal notes its sender.
class RunnerSignals {
  public:
    RunnerSignals() {
        struct sigaction ignore {};
        ignore.sa_handler = SIG_IGN;
        sigemptyset(&ignore.sa_mask);
        sigaction(SIGQUIT, &ignore, &previous_[0]);

        struct sigaction handle {};
        handle.sa_sigaction = onRunnerSignal;
        handle.sa_flags = SA_SIGINFO | SA_RESTART;
        sigemptyset(&handle.sa_mask);
        for (std::size_t i = 1; i < signals_.size(); ++i) sigaction(signals_[i], &handle, &previous_[i]);
    }
    ~RunnerSignals() {
        for (std::size_t i = 0; i < signals_.size(); ++i) sigaction(signals_[i], &previous_[i], nullptr);
    }
    RunnerSignals(const RunnerSignals&) = delete;
    RunnerSignals& operator=(const RunnerSignals&) = delete;

  private:
    static constexpr std::array<int, 5> signals_{SIGQUIT, SIGINT, SIGTERM, SIGHUP,
                                                 HeadlessSpawn::installedSignal};
    std::array<struct sigaction, 5> previous_{};
};

// NUL-terminated copies of texts, ending with a null entry.
class CStrings {
  public:
    explicit CStrings(std::vector<std::string> texts) : texts_(std::move(texts)) {
        for (auto& t : texts_) pointers_.push_back(t.data());
        pointers_.push_back(nullptr);
    }
    static CStrings environment(const std::map<std::string, std::string>& env) {
        std::vector<std::string> entries;
        for (const auto& [key, value] : env) entries.push_back(key + "=" + value);
        return CStrings(std::move(entries));
    }
    // The pointers point into the texts (short ones live inside the string
    // objects), so the whole stays where it was made.
    CStrings(const CStrings&) = delete;
    CStrings& operator=(const CStrings&) = delete;
    char* const* get() { return pointers_.data(); }

  private:
    std::vector<std::string> texts_;
    std::vector<char*> pointers_;
};

class SpawnAttributes {
  public:
    SpawnAttributes() {
        posix_spawnattr_init(&attr_);
        // The child starts with default handling of these whatever the runner
        // does with them. It stays in the terminal's process group and gets
        // the terminal's interrupt and quit keys directly.
        sigset_t defaults;
        sigemptyset(&defaults);
        for (int s : {SIGINT, SIGQUIT, SIGTERM, SIGHUP, HeadlessSpawn::installedSignal})
            sigaddset(&defaults, s);
        posix_spawnattr_setsigdefault(&attr_, &defaults);
        posix_spawnattr_setflags(&attr_, POSIX_SPAWN_SETSIGDEF);
        // It gets the terminal's standard streams and nothing else of ours.
        posix_spawn_file_actions_init(&actions_);
        posix_spawn_file_actions_addclosefrom_np(&actions_, 3);
    }
    ~SpawnAttributes() {
        posix_spawnattr_destroy(&attr_);
        posix_spawn_file_actions_destroy(&actions_);
    }
    SpawnAttributes(const SpawnAttributes&) = delete;
    SpawnAttributes& operator=(const SpawnAttributes&) = delete;
    const posix_spawnattr_t* get() const { return &attr_; }
    const posix_spawn_file_actions_t* actions() const { return &actions_; }

  private:
    posix_spawnattr_t attr_;
    posix_spawn_file_actions_t actions_;
};

// Waits for the child that runs now; its exit code, or 128 plus the signal
// that ended it.
std::int32_t waitForChild(pid_t child) {
    spawnedPID.store(child);
    if (const int s = pendingSignal.load(); s != 0) kill(child, s);
    int status = 0;
    pid_t reaped;
    do {
        reaped = waitpid(child, &status, 0);
    } while (reaped < 0 && errno == EINTR);
    spawnedPID.store(0);
    if (reaped < 0) return 128 + SIGKILL;  // cannot happen for our own child
    return ProcessEnd::ofWaitStatus(status).shellCode();
}

void writeAll(int fd, const std::string& text) {
    std::size_t done = 0;
    while (done < text.size()) {
        const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return;
        done += static_cast<std::size_t>(n);
    }
}

// A descriptor that becomes readable when the process ends. Called through
// syscall: glibc 2.36 declares pidfd_open without C linkage for C++.
int openProcess(pid_t pid) {
    return static_cast<int>(syscall(SYS_pidfd_open, pid, 0));
}

int millisecondsLeft(std::chrono::steady_clock::time_point deadline) {
    const auto left =
        std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    return static_cast<int>(std::clamp<std::int64_t>(left.count(), 0, INT32_MAX));
}

}  // namespace

std::optional<std::int32_t> HeadlessSpawn::processID(std::optional<std::string_view> text) {
    if (!text || text->empty()) return std::nullopt;
    std::size_t i = ((*text)[0] == '+' || (*text)[0] == '-') ? 1 : 0;
    if (i == text->size() || text->size() - i > 10) return std::nullopt;
    std::int64_t number = 0;
    for (; i < text->size(); ++i) {
        const char digit = (*text)[i];
        if (digit < '0' || digit > '9') return std::nullopt;
        number = number * 10 + (digit - '0');
    }
    if ((*text)[0] == '-') number = -number;
    if (number < INT32_MIN || number > INT32_MAX) return std::nullopt;
    return static_cast<std::int32_t>(number);
}

std::optional<std::int32_t> HeadlessSpawn::run(const std::string& path,
                                               const std::vector<std::string>& arguments,
                                               const std::map<std::string, std::string>& environment,
                                               std::chrono::milliseconds wait) {
    SpawnAttributes attributes;
    CStrings argv(arguments);

    InstallWatch watch;
    spawnedPID.store(0);
    pendingSignal.store(0);
    signallerPID.store(0);
    RunnerSignals signals;

    pid_t child = 0;
    {
        auto envp = CStrings::environment(environment);
        if (posix_spawn(&child, path.c_str(), attributes.actions(), attributes.get(), argv.get(), envp.get()) != 0)
            return std::nullopt;
    }
    std::int32_t status = waitForChild(child);

    while (status == updateExit) {
        const auto outcome = watch.waitForInstall(wait);
        if (outcome.kind == InstallWatch::Outcome::Kind::signal) return 128 + outcome.signal;

        auto childEnvironment = environment;
        if (outcome.kind == InstallWatch::Outcome::Kind::installed) {
            const pid_t signaller = signallerPID.load();
            if (signaller > 0) {
                if (const auto s = watch.waitForExit(signaller, std::chrono::seconds(10))) return 128 + *s;
                childEnvironment[std::string(updatedFromKey)] = std::to_string(signaller);
            }
        } else {
            signallerPID.store(0);
        }
        pendingSignal.store(0);
        watch.drain();

        auto envp = CStrings::environment(childEnvironment);
        if (const int error =
                posix_spawn(&child, path.c_str(), attributes.actions(), attributes.get(), argv.get(), envp.get());
            error != 0) {
            writeAll(STDERR_FILENO, "Error: couldn't start " + path +
                                        " again after its update: " + std::strerror(error) + "\n");
            return respawnFailedExit;
        }
        status = waitForChild(child);
    }
    return status;
}

InstallWatch::InstallWatch() {
    int ends[2];
    if (pipe2(ends, O_CLOEXEC | O_NONBLOCK) != 0)
        throw std::system_error(errno, std::generic_category(), "pipe2");
    readEnd_ = ends[0];
    writeEnd_ = ends[1];
    watchWriteEnd.store(writeEnd_);
}

InstallWatch::~InstallWatch() {
    watchWriteEnd.store(-1);
    close(writeEnd_);
    close(readEnd_);
}

void InstallWatch::record(int signal) {
    const int fd = watchWriteEnd.load();
    if (fd < 0) return;
    const auto byte = static_cast<unsigned char>(signal);
    [[maybe_unused]] const ssize_t written = ::write(fd, &byte, 1);  // a full pipe drops the record
}

std::vector<int> InstallWatch::drain() {
    std::vector<int> signals;
    unsigned char bytes[8];
    for (;;) {
        const ssize_t n = ::read(readEnd_, bytes, sizeof bytes);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return signals;
        signals.insert(signals.end(), bytes, bytes + n);
    }
}

InstallWatch::Outcome InstallWatch::waitForInstall(std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    const auto recorded = drain();
    for (int s : recorded)
        if (isTermination(s)) return Outcome::ofSignal(s);
    for (int s : recorded)
        if (s == HeadlessSpawn::installedSignal) return Outcome::installed();

    for (;;) {
        pollfd fd{readEnd_, POLLIN, 0};
        const int ready = poll(&fd, 1, millisecondsLeft(deadline));
        if (ready < 0 && errno == EINTR) continue;
        if (ready <= 0) return Outcome::timedOut();
        unsigned char byte;
        const ssize_t n = ::read(readEnd_, &byte, 1);
        if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
        if (n <= 0) return Outcome::timedOut();
        return byte == HeadlessSpawn::installedSignal ? Outcome::installed() : Outcome::ofSignal(byte);
    }
}

std::optional<int> InstallWatch::waitForExit(std::int32_t pid, std::chrono::milliseconds timeout) {
    const int process = openProcess(pid);
    if (process < 0) return std::nullopt;  // already gone
    struct Close {
        int fd;
        ~Close() { close(fd); }
    } closeProcess{process};

    const auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        pollfd fds[2] = {{process, POLLIN, 0}, {readEnd_, POLLIN, 0}};
        const int ready = poll(fds, 2, millisecondsLeft(deadline));
        if (ready < 0 && errno == EINTR) continue;
        if (ready <= 0 || (fds[0].revents & (POLLIN | POLLHUP | POLLERR))) return std::nullopt;
        unsigned char byte;
        const ssize_t n = ::read(readEnd_, &byte, 1);
        if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
        if (n <= 0) return std::nullopt;
        if (isTermination(byte)) return byte;
        // Another installed signal is passed over.
    }
}

}  // namespace tolvane
