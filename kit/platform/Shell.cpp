#include "platform/Shell.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <memory>
#include <mutex>
#include <set>
#include <string_view>
#include <system_error>
#include <thread>

#include "foundation/DispatchQueue.h"
#include "foundation/Lock.h"
#include "foundation/SpawnSetup.h"
#include "foundation/Task.h"
#include "foundation/Text.h"
#include "platform/ProcessList.h"
#include "foundation/ThreadStart.h"

extern char** environ;

namespace tolvane::Shell {

std::string Output::stdoutText() const { return text::fromBytesLossy(stdout); }
std::string Output::stderrText() const { return text::fromBytesLossy(stderr); }

namespace {

using SteadyClock = std::chrono::steady_clock;

// Between the steps of stopping a child that does not go.
constexpr auto signalGrace = std::chrono::seconds(5);
// How long output is still waited for after the child exited.
constexpr auto lateOutputGrace = std::chrono::seconds(1);
constexpr std::size_t chunkSize = 65536;
// How long children still running when the app ends get before they are killed.
constexpr auto quitGrace = std::chrono::seconds(2);
// How often a stopped child's group is looked at while it outlives the child.
constexpr auto groupPoll = std::chrono::milliseconds(20);

// Writing to a child that closed its input must fail, not kill us.
void ignoreBrokenPipes() {
    static std::once_flag once;
    std::call_once(once, [] { signal(SIGPIPE, SIG_IGN); });
}

using spawn::closeQuietly;
using spawn::Pipe;
using spawn::SpawnSetup;

// Reads one captured stream to its end on a thread of its own.
class PipeReader {
public:
    PipeReader(int fd, LineHandler onLine) : fd_(fd), onLine_(std::move(onLine)) {}
    ~PipeReader() { closeQuietly(fd_); }
    PipeReader(const PipeReader&) = delete;
    PipeReader& operator=(const PipeReader&) = delete;

    void drain() {
        std::vector<std::uint8_t> chunk(chunkSize);
        for (;;) {
            ssize_t n = ::read(fd_, chunk.data(), chunk.size());
            if (n > 0) {
                lock_.around([&] { buffer_.insert(buffer_.end(), chunk.begin(), chunk.begin() + n); });
                if (onLine_) deliverLines(chunk.data(), static_cast<std::size_t>(n));
            } else if (n == 0) {
                break;
            } else if (errno != EINTR) {
                break;  // what was read stays in the output
            }
        }
        closeQuietly(fd_);
    }

    std::vector<std::uint8_t> copyOfBuffer() {
        return lock_.around([&] { return buffer_; });
    }

    // After this returns no further line is handed over. A callback under
    // way is not waited for, so that one waiting on the caller cannot hang it.
    void stopDelivering() { delivering_.store(false); }

private:
    // Complete lines of the bytes seen so far; a tail without "\n" waits for
    // the next chunk and is never delivered on its own.
    void deliverLines(const std::uint8_t* data, std::size_t size) {
        std::size_t searchFrom = pending_.size();  // what came before holds no newline
        pending_.insert(pending_.end(), data, data + size);
        std::size_t lineStart = 0;
        for (;;) {
            auto newline = std::find(pending_.begin() + static_cast<std::ptrdiff_t>(searchFrom), pending_.end(),
                                     std::uint8_t('\n'));
            if (newline == pending_.end()) break;
            std::size_t end = static_cast<std::size_t>(newline - pending_.begin());
            std::string line = text::fromBytesLossy(
                std::string_view(reinterpret_cast<const char*>(pending_.data()) + lineStart, end - lineStart));
            // Called with no lock held: the callback may take as long as it likes.
            if (delivering_.load()) onLine_(line);
            lineStart = end + 1;
            searchFrom = lineStart;
        }
        pending_.erase(pending_.begin(), pending_.begin() + static_cast<std::ptrdiff_t>(lineStart));
    }

    int fd_;
    LineHandler onLine_;
    UnfairLock lock_;
    std::vector<std::uint8_t> buffer_;   // under lock_
    std::vector<std::uint8_t> pending_;  // the reader thread's alone
    std::atomic<bool> delivering_{true};
};

// Whether a process other than `leader` is still in the process group
// `leader` heads, wherever it runs on the machine.
bool groupHasOthers(pid_t leader) { return ProcessList().groupHasOthers(leader); }

// What the caller, the reader threads, the waiter thread and the
// cancellation handler share about one child. The child heads a process
// group of its own, so that what it starts (a build tool's workers) is
// stopped with it. It is reaped only under `mutex`, and only once that group
// needs no further signal: until then the child, ended or not, keeps its
// pid, which is the group's id, so a signal sent under `mutex` while
// `reaped` is false always reaches our own group, never a reused id.
struct Run {
    std::mutex mutex;
    std::condition_variable changed;
    pid_t pid = -1;
    bool exited = false;
    bool reaped = false;
    std::int32_t status = 0;
    bool endedBySignal = false;
    SteadyClock::time_point exitedAt;
    int readersAtEnd = 0;
    bool cancelled = false;

    // The child and every process of its group.
    void signalGroup(int signal) {
        if (reaped) return;
        // A child that moved itself out of its group is still reached.
        if (::kill(-pid, signal) != 0) ::kill(pid, signal);
    }

    // On the waiter thread: blocks until the child exits; it stays
    // unreaped.
    void waitForExit() {
        siginfo_t info{};
        int rc;
        do {
            rc = ::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOWAIT);
        } while (rc != 0 && errno == EINTR);
        std::lock_guard guard(mutex);
        if (rc == 0) {
            // The exit code, or the number of the signal that ended it.
            status = info.si_status;
            endedBySignal = info.si_code == CLD_KILLED || info.si_code == CLD_DUMPED;
        } else {
            // Someone else reaped it (SIGCHLD ignored process-wide): the
            // status is lost; say so with one no child exits with.
            status = -1;
            reaped = true;
        }
        exited = true;
        exitedAt = SteadyClock::now();
        changed.notify_all();
    }

    // Under `mutex`, once the child has exited.
    void reap() {
        if (reaped) return;
        pid_t gone;
        do {
            gone = ::waitpid(pid, nullptr, 0);
        } while (gone < 0 && errno == EINTR);
        reaped = true;
    }

    void readerReachedEnd() {
        std::lock_guard guard(mutex);
        ++readersAtEnd;
        changed.notify_all();
    }
};

// Every run whose child is not yet reaped, for stopping them all when the
// app ends. Never destroyed: it is used while the process exits.
struct RunningChildren {
    std::mutex mutex;
    std::condition_variable changed;
    std::set<std::shared_ptr<Run>> runs;

    static RunningChildren& shared() {
        static auto* children = new RunningChildren;
        return *children;
    }
};

class RunningChild {
public:
    explicit RunningChild(std::shared_ptr<Run> run) : run_(std::move(run)) {
        auto& children = RunningChildren::shared();
        std::lock_guard guard(children.mutex);
        children.runs.insert(run_);
    }
    ~RunningChild() {
        auto& children = RunningChildren::shared();
        std::lock_guard guard(children.mutex);
        children.runs.erase(run_);
        children.changed.notify_all();
    }
    RunningChild(const RunningChild&) = delete;
    RunningChild& operator=(const RunningChild&) = delete;

private:
    std::shared_ptr<Run> run_;
};

// The signals that stop a child, one every `signalGrace` while it still runs.
std::vector<int> stopLadder(bool interruptFirst) {
    if (interruptFirst) return {SIGINT, SIGTERM, SIGKILL};
    return {SIGTERM, SIGKILL};
}

std::optional<SteadyClock::time_point> deadlineAfter(SteadyClock::time_point start, double seconds) {
    if (!(seconds < 1e9)) return std::nullopt;  // NaN or practically forever
    if (seconds <= 0) return start;
    return start + std::chrono::duration_cast<SteadyClock::duration>(std::chrono::duration<double>(seconds));
}

// Starts the child; returns its pid or throws the system's launch error.
pid_t launch(const std::string& path, const std::vector<std::string>& arguments,
             const std::optional<std::filesystem::path>& cwd,
             const std::optional<std::map<std::string, std::string>>& environment, const Pipe* input,
             const Pipe& out, const Pipe& err, int stdoutTo, bool errorsInOutput) {
    // The path is taken as given, relative to our own folder, never searched.
    std::error_code ec;
    std::filesystem::path program = std::filesystem::absolute(path, ec);
    if (ec || path.empty()) program = path;

    SpawnSetup setup;
    if (input) posix_spawn_file_actions_adddup2(&setup.actions, input->read, STDIN_FILENO);
    posix_spawn_file_actions_adddup2(&setup.actions, stdoutTo >= 0 ? stdoutTo : out.write, STDOUT_FILENO);
    posix_spawn_file_actions_adddup2(&setup.actions, errorsInOutput ? out.write : err.write, STDERR_FILENO);
    if (cwd) posix_spawn_file_actions_addchdir_np(&setup.actions, cwd->c_str());
    setup.childDefaults();
    // A group of its own: stopping the child stops what it started.
    short flags = 0;
    posix_spawnattr_getflags(&setup.attributes, &flags);
    posix_spawnattr_setpgroup(&setup.attributes, 0);
    posix_spawnattr_setflags(&setup.attributes, static_cast<short>(flags | POSIX_SPAWN_SETPGROUP));

    std::vector<char*> argv;
    argv.reserve(arguments.size() + 2);
    argv.push_back(const_cast<char*>(path.c_str()));
    for (const auto& a : arguments) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);

    std::vector<std::string> envStrings;
    std::vector<char*> envp;
    if (environment) {
        for (const auto& [key, value] : *environment) envStrings.push_back(key + "=" + value);
        for (auto& s : envStrings) envp.push_back(s.data());
        envp.push_back(nullptr);
    }

    pid_t pid = -1;
    int rc = ::posix_spawn(&pid, program.c_str(), &setup.actions, &setup.attributes, argv.data(),
                           environment ? envp.data() : environ);
    if (rc != 0) throw std::system_error(rc, std::system_category());
    return pid;
}

void writeAllAndClose(int fd, const std::vector<std::uint8_t>& bytes) {
    std::size_t written = 0;
    while (written < bytes.size()) {
        ssize_t n = ::write(fd, bytes.data() + written, bytes.size() - written);
        if (n > 0) {
            written += static_cast<std::size_t>(n);
        } else if (n < 0 && errno == EINTR) {
            continue;
        } else {
            break;  // the child closed its input: the rest is dropped
        }
    }
    ::close(fd);
}

}  // namespace

Output run(const std::string& path, const std::vector<std::string>& arguments,
           const std::optional<std::filesystem::path>& cwd, double timeout,
           const std::optional<std::vector<std::uint8_t>>& input, bool interruptFirst,
           const std::optional<std::map<std::string, std::string>>& environment, LineHandler onLine,
           int stdoutTo, bool errorsInOutput) {
    ignoreBrokenPipes();
    auto state = std::make_shared<Run>();

    // Cancellation stops the child; it may run right here when the task is
    // already cancelled, and the child is then stopped as soon as it runs.
    CancellationHandler cancellation = this_task::onCancel([state] {
        std::lock_guard guard(state->mutex);
        state->cancelled = true;
        state->changed.notify_all();
    });

    Pipe out, err;
    std::optional<Pipe> in;
    if (input) in.emplace();

    state->pid = launch(path, arguments, cwd, environment, in ? &*in : nullptr, out, err, stdoutTo, errorsInOutput);
    RunningChild registered(state);
    auto launchedAt = SteadyClock::now();
    closeQuietly(out.write);
    closeQuietly(err.write);
    if (in) closeQuietly(in->read);

    auto outReader = std::make_shared<PipeReader>(std::exchange(out.read, -1), onLine);
    auto errReader = std::make_shared<PipeReader>(std::exchange(err.read, -1), onLine);

    // Each thread the system refuses for now is asked for again until it
    // runs; the loop below waits for what they tell meanwhile.
    OwnThread waiter;
    try {
        waiter = OwnThread([state] { state->waitForExit(); });
        for (const auto& reader : {outReader, errReader}) {
            startDetachedThreadSoon([state, reader] {
                setCurrentThreadName("tolvane.pipe");
                reader->drain();
                state->readerReachedEnd();
            });
        }
        if (in) {
            auto bytes = std::make_shared<const std::vector<std::uint8_t>>(*input);
            startDetachedThreadSoon([fd = in->write, bytes] { writeAllAndClose(fd, *bytes); });
            in->write = -1;  // the writer closes it
        }
    } catch (...) {
        // No memory for the work of its threads: do not leave the child
        // behind.
        {
            std::lock_guard guard(state->mutex);
            state->signalGroup(SIGKILL);
        }
        if (!waiter.join()) state->waitForExit();
        std::lock_guard guard(state->mutex);
        state->reap();
        throw;
    }

    auto ladder = stopLadder(interruptFirst);
    std::size_t signalsSent = 0;
    // The next step of the ladder; after the last one, when what still
    // lingers in the group is no longer waited for.
    auto nextSignalAt = SteadyClock::time_point::max();
    auto timeoutAt = deadlineAfter(launchedAt, timeout);
    bool timedOut = false;
    {
        std::unique_lock lock(state->mutex);
        auto nextStep = [&](SteadyClock::time_point now) {
            state->signalGroup(ladder[signalsSent++]);
            nextSignalAt = now + signalGrace;
        };
        auto stop = [&] {
            if (signalsSent == 0) nextStep(SteadyClock::now());
        };
        for (;;) {
            auto now = SteadyClock::now();
            if (state->exited && !state->reaped) {
                // Stopped, the child may go before what it started: the
                // rest of its group gets the rest of the ladder. Left alone
                // it ended of its own accord, and what it left running is
                // its own business.
                const bool lingering = signalsSent > 0 && groupHasOthers(state->pid);
                if (lingering && now >= nextSignalAt && signalsSent < ladder.size()) nextStep(now);
                if (!lingering || now >= nextSignalAt) {
                    state->reap();
                    continue;
                }
                state->changed.wait_until(lock, std::min(now + groupPoll, nextSignalAt));
                continue;
            }
            if (state->exited) {
                auto cut = state->exitedAt + lateOutputGrace;
                if (state->readersAtEnd == 2 || now >= cut) break;
                state->changed.wait_until(lock, cut);
                continue;
            }
            if (timeoutAt && now >= *timeoutAt) {
                timeoutAt.reset();
                timedOut = true;
                stop();
            }
            if (state->cancelled) stop();
            if (now >= nextSignalAt && signalsSent < ladder.size()) nextStep(now);
            auto wake = std::min(timeoutAt.value_or(SteadyClock::time_point::max()),
                                 signalsSent < ladder.size() ? nextSignalAt : SteadyClock::time_point::max());
            if (wake == SteadyClock::time_point::max())
                state->changed.wait(lock);
            else
                state->changed.wait_until(lock, wake);
        }
    }
    waiter.join();

    Output output;
    output.status = state->status;
    output.stdout = outReader->copyOfBuffer();
    output.stderr = errReader->copyOfBuffer();
    output.timedOut = timedOut;
    output.endedBySignal = state->endedBySignal;
    outReader->stopDelivering();
    errReader->stopDelivering();

    cancellation.reset();
    if (this_task::isCancelled()) throw CancellationError();
    return output;
}

void stopEveryChild() {
    auto& children = RunningChildren::shared();
    std::vector<std::shared_ptr<Run>> runs;
    {
        std::lock_guard guard(children.mutex);
        runs.assign(children.runs.begin(), children.runs.end());
    }
    // Each run stops its own as a cancelled one does, and reaps it.
    for (const auto& run : runs) {
        std::lock_guard guard(run->mutex);
        run->cancelled = true;
        run->changed.notify_all();
    }
    std::unique_lock lock(children.mutex);
    children.changed.wait_for(lock, quitGrace, [&] {
        return std::none_of(runs.begin(), runs.end(), [&](const auto& run) { return children.runs.contains(run); });
    });
    for (const auto& run : runs) {
        if (!children.runs.contains(run)) continue;
        std::lock_guard guard(run->mutex);
        run->signalGroup(SIGKILL);
    }
}

std::map<std::string, std::string> processEnvironment() {
    std::map<std::string, std::string> environment;
    for (char** entry = environ; entry && *entry; ++entry) {
        const std::string_view text(*entry);
        const auto equals = text.find('=');
        if (equals != std::string_view::npos)
            environment.emplace(std::string(text.substr(0, equals)), std::string(text.substr(equals + 1)));
    }
    return environment;
}

std::optional<std::string> programOnPath(std::string_view name, std::optional<std::string_view> path) {
    if (name.empty() || name.find('/') != std::string_view::npos) return std::nullopt;
    std::string_view folders;
    if (path) {
        folders = *path;
    } else {
        const char* variable = std::getenv("PATH");
        folders = variable ? variable : "";
    }
    while (!folders.empty()) {
        const auto colon = folders.find(':');
        const auto folder = folders.substr(0, colon);
        folders = colon == std::string_view::npos ? std::string_view{} : folders.substr(colon + 1);
        if (folder.empty()) continue;
        std::string candidate(folder);
        candidate += '/';
        candidate += name;
        if (::access(candidate.c_str(), X_OK) == 0) return candidate;
    }
    return std::nullopt;
}

std::string signalName(int signal) {
    const char* abbreviation = ::sigabbrev_np(signal);
    return abbreviation ? std::string("SIG") + abbreviation : "signal " + std::to_string(signal);
}

}  // namespace tolvane::Shell
