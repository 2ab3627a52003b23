#include "ToolProcess.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>
#include <thread>

#include <asio/posix/stream_descriptor.hpp>
#include <asio/read.hpp>
#include <asio/redirect_error.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>

#include "foundation/SpawnSetup.h"
#include "foundation/ThreadStart.h"

extern char** environ;

namespace tolvane::bridge::coredevice {

namespace {

using spawn::closeQuietly;

int pidfdOf(pid_t pid) {
    return static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
}

// Reads a pipe to its end.
quellink::Awaitable<void> drain(asio::posix::stream_descriptor& pipe, std::string& text) {
    char buffer[16384];
    for (;;) {
        std::error_code error;
        std::size_t got = co_await pipe.async_read_some(asio::buffer(buffer),
                                                        asio::redirect_error(asio::use_awaitable, error));
        text.append(buffer, got);
        if (error == asio::error::eof) co_return;
        if (error) throw std::system_error(error);
    }
}

}  // namespace

struct ToolProcess::Impl {
    pid_t pid = -1;
    bool collected = false;
    int status = 0;
    int pidfd = -1;
    int in = -1;   // our end of the child's standard input
    int out = -1;  // our ends of its standard output and error
    int err = -1;

    ~Impl() {
        closeQuietly(in);
        closeQuietly(out);
        closeQuietly(err);
        closeQuietly(pidfd);
        if (pid > 0 && !collected) {
            ::kill(pid, SIGKILL);
            int ignored = 0;
            while (::waitpid(pid, &ignored, 0) < 0 && errno == EINTR) {
            }
        }
    }

    std::optional<int> poll() {
        if (collected) return status;
        int got = 0;
        pid_t rc = ::waitpid(pid, &got, WNOHANG);
        if (rc == pid) {
            collected = true;
            status = got;
            return status;
        }
        if (rc < 0 && errno == ECHILD) {
            // Someone else collected it (SIGCHLD ignored process-wide): it
            // has ended, how is not known.
            collected = true;
            status = 0;
            return status;
        }
        return std::nullopt;
    }
};

ToolProcess::ToolProcess(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
ToolProcess::ToolProcess(ToolProcess&&) noexcept = default;
ToolProcess& ToolProcess::operator=(ToolProcess&&) noexcept = default;
ToolProcess::~ToolProcess() = default;

ToolProcess ToolProcess::start(const Setup& setup) {
    std::optional<spawn::Pipe> in, out, err;
    if (setup.in == Stdio::pipe) in.emplace();
    if (setup.out == Stdio::pipe) out.emplace();
    if (setup.err == Stdio::pipe) err.emplace();

    spawn::SpawnSetup actions;
    auto stream = [&](const std::optional<spawn::Pipe>& pipe, int childEnd, int target) {
        if (pipe)
            posix_spawn_file_actions_adddup2(&actions.actions, childEnd, target);
        else
            posix_spawn_file_actions_addopen(&actions.actions, target, "/dev/null", target == 0 ? O_RDONLY : O_WRONLY,
                                             0);
    };
    stream(in, in ? in->read : -1, STDIN_FILENO);
    stream(out, out ? out->write : -1, STDOUT_FILENO);
    stream(err, err ? err->write : -1, STDERR_FILENO);
    actions.childDefaults();

    const std::string& name = setup.name.empty() ? setup.program : setup.name;
    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(name.c_str()));
    for (const auto& argument : setup.arguments) argv.push_back(const_cast<char*>(argument.c_str()));
    argv.push_back(nullptr);

    auto impl = std::make_unique<Impl>();
    int rc = ::posix_spawn(&impl->pid, setup.program.c_str(), &actions.actions, &actions.attributes, argv.data(), environ);
    if (rc != 0) {
        impl->pid = -1;
        throw std::system_error(rc, std::system_category());
    }
    impl->pidfd = pidfdOf(impl->pid);
    if (in) std::swap(impl->in, in->write);
    if (out) std::swap(impl->out, out->read);
    if (err) std::swap(impl->err, err->read);
    return ToolProcess(std::move(impl));
}

pid_t ToolProcess::pid() const noexcept { return impl_->pid; }

std::optional<int> ToolProcess::exited() { return impl_->poll(); }

quellink::Awaitable<int> ToolProcess::waitForExit() {
    if (auto status = impl_->poll()) co_return *status;
    auto executor = co_await asio::this_coro::executor;
    if (impl_->pidfd < 0) {
        // No pidfd (an old kernel): look again every 20 ms.
        for (;;) {
            co_await quellink::sleepFor(std::chrono::milliseconds(20));
            if (auto status = impl_->poll()) co_return *status;
        }
    }
    // The pidfd turns readable when the child exits; the descriptor is
    // lent to Asio for the wait and taken back after it.
    asio::posix::stream_descriptor watch(executor, impl_->pidfd);
    struct GiveBack {
        asio::posix::stream_descriptor& watch;
        ~GiveBack() { watch.release(); }
    } giveBack{watch};
    for (;;) {
        co_await watch.async_wait(asio::posix::stream_descriptor::wait_read, asio::use_awaitable);
        if (auto status = impl_->poll()) co_return *status;
    }
}

namespace {

quellink::Awaitable<void> readPipe(int fd, std::string& text) {
    if (fd < 0) co_return;
    auto executor = co_await asio::this_coro::executor;
    asio::posix::stream_descriptor pipe(executor, fd);
    struct GiveBack {
        asio::posix::stream_descriptor& pipe;
        ~GiveBack() { pipe.release(); }
    } giveBack{pipe};
    co_await drain(pipe, text);
}

}  // namespace

quellink::Awaitable<void> ToolProcess::readOutput(std::string& text) { return readPipe(impl_->out, text); }
quellink::Awaitable<void> ToolProcess::readError(std::string& text) { return readPipe(impl_->err, text); }

void ToolProcess::closeInput() noexcept { closeQuietly(impl_->in); }

void ToolProcess::letGo() noexcept {
    if (!impl_ || impl_->pid <= 0 || impl_->collected) return;
    pid_t pid = impl_->pid;
    impl_->collected = true;  // the reaper has it now
    try {
        startDetachedThreadSoon([pid] {
            int ignored = 0;
            while (::waitpid(pid, &ignored, 0) < 0 && errno == EINTR) {
            }
        });
    } catch (...) {
        // Without a thread it stays a zombie until we end.
    }
}

}  // namespace tolvane::bridge::coredevice
