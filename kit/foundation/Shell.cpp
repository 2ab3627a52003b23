#include "foundation/Shell.h"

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
#include <memory>
#include <mutex>
#include <string_view>
#include <system_error>
#include <thread>

#include "foundation/DispatchQueue.h"
#include "foundation/Lock.h"
#include "foundation/SpawnSetup.h"
#include "foundation/Task.h"
#include "foundation/Text.h"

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

// What the caller, the reader threads, the waiter thread and the
// cancellation handler share about one child. The child is reaped only under
// `mutex` after `exited` is set, so a signal sent under `mutex` while
// `exited` is false always reaches our own child, never a reused pid.
struct Run {
    std::mutex mutex;
    std::condition_variable changed;
    pid_t pid = -1;
    bool exited = false;
    std::int32_t status = 0;
    SteadyClock::time_point exitedAt;
    int readersAtEnd = 0;
    bool cancelled = false;

    void signalIfRunning(int signal) {
        if (!exited) ::kill(pid, signal);
    }

    // On the waiter thread: blocks until the child exits, then reaps it.
    void waitForExit() {
        siginfo_t info{};
        int rc;
        do {
            rc = ::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOWAIT);
        } while (rc != 0 && errno == EINTR);
        std::lock_guard guard(mutex);
        if (rc == 0) {
            int wstatus = 0;
            pid_t reaped;
            do {
                reaped = ::waitpid(pid, &wstatus, 0);
            } while (reaped < 0 && errno == EINTR);
            if (reaped == pid && WIFEXITED(wstatus))
                status = WEXITSTATUS(wstatus);
            else if (reaped == pid && WIFSIGNALED(wstatus))
                status = WTERMSIG(wstatus);
            else
                status = info.si_status;
        } else {
            // Someone else reaped it (SIGCHLD ignored process-wide): the
            // status is lost; say so with one no child exits with.
            status = -1;
        }
        exited = true;
        exitedAt = SteadyClock::now();
        changed.notify_all();
    }

    void readerReachedEnd() {
        std::lock_guard guard(mutex);
        ++readersAtEnd;
        changed.notify_all();
    }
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
    auto launchedAt = SteadyClock::now();
    closeQuietly(out.write);
    closeQuietly(err.write);
    if (in) closeQuietly(in->read);

    auto outReader = std::make_shared<PipeReader>(std::exchange(out.read, -1), onLine);
    auto errReader = std::make_shared<PipeReader>(std::exchange(err.read, -1), onLine);

    std::thread waiter;
    try {
        waiter = std::thread([state] { state->waitForExit(); });
        for (const auto& reader : {outReader, errReader}) {
            std::thread([state, reader] {
                setCurrentThreadName("tolvane.pipe");
                reader->drain();
                state->readerReachedEnd();
            }).detach();
        }
        if (in) {
            auto bytes = std::make_shared<const std::vector<std::uint8_t>>(*input);
            std::thread([fd = in->write, bytes] { writeAllAndClose(fd, *bytes); }).detach();
            in->write = -1;  // the writer closes it
        }
    } catch (...) {
        // No thread to be had: do not leave the child behind.
        {
            std::lock_guard guard(state->mutex);
            state->signalIfRunning(SIGKILL);
        }
        if (waiter.joinable())
            waiter.join();
        else
            state->waitForExit();
        throw;
    }

    auto ladder = stopLadder(interruptFirst);
    std::size_t signalsSent = 0;
    // The next step of the ladder; never while none is due.
    auto nextSignalAt = SteadyClock::time_point::max();
    auto timeoutAt = deadlineAfter(launchedAt, timeout);
    bool timedOut = false;
    {
        std::unique_lock lock(state->mutex);
        auto stop = [&] {
            if (signalsSent > 0) return;
            state->signalIfRunning(ladder[signalsSent++]);
            nextSignalAt = SteadyClock::now() + signalGrace;
        };
        for (;;) {
            auto now = SteadyClock::now();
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
            if (now >= nextSignalAt) {
                state->signalIfRunning(ladder[signalsSent++]);
                nextSignalAt = signalsSent < ladder.size() ? now + signalGrace : SteadyClock::time_point::max();
            }
            auto wake = std::min(timeoutAt.value_or(SteadyClock::time_point::max()),
                                 nextSignalAt);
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
    outReader->stopDelivering();
    errReader->stopDelivering();

    cancellation.reset();
    if (this_task::isCancelled()) throw CancellationError();
    return output;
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

}  // namespace tolvane::Shell
