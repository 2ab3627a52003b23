#pragma once
// A child process of the bridge's CoreDevice side, awaited on the caller's
// runtime: started with posix_spawn (every descriptor of ours closed in
// it), its exit watched through a pidfd, its pipes read and written as Asio
// descriptors. Dropping it kills the child (SIGKILL) and reaps it, unless
// it was let go, when a reaper thread waits for it instead.
#include <sys/types.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "protocols/quellink/Async.h"

namespace tolvane::bridge::coredevice {

class ToolProcess {
public:
    enum class Stdio { null, pipe };
    struct Setup {
        std::string program;                 // run as given
        std::vector<std::string> arguments;  // after the program's name
        std::string name;                    // argv[0]; the program when empty
        Stdio in = Stdio::null;
        Stdio out = Stdio::null;
        Stdio err = Stdio::null;
    };

    // Throws std::system_error when the program can't be started.
    static ToolProcess start(const Setup& setup);

    ToolProcess(ToolProcess&&) noexcept;
    ToolProcess& operator=(ToolProcess&&) noexcept;
    ~ToolProcess();

    pid_t pid() const noexcept;
    // The wait status once the child has exited; nothing while it runs.
    // Collects the exit (the child is then no longer killed when dropped).
    std::optional<int> exited();
    // Waits for the child's exit and yields its wait status; cancellable.
    quellink::Awaitable<int> waitForExit();
    // Reads standard output (or error) to its end into `text`, which keeps
    // what came when the read is cancelled part-way. Throws
    // std::system_error when reading fails.
    quellink::Awaitable<void> readOutput(std::string& text);
    quellink::Awaitable<void> readError(std::string& text);
    // Closes our end of the child's standard input.
    void closeInput() noexcept;
    // Neither killed nor waited for here: a reaper thread collects it.
    void letGo() noexcept;

private:
    struct Impl;
    explicit ToolProcess(std::unique_ptr<Impl> impl);
    std::unique_ptr<Impl> impl_;
};

}  // namespace tolvane::bridge::coredevice
