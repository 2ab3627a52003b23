/*
 * Starts programs in sessions of their own with fork and exec, and later finds, checks and stops
 * them through /proc. startApp records the start time that processStartTime reads; isAlive
 * compares it again, and stopApp relies on that answer before it signals and while it waits.
 * Nothing is kept here between calls: the caller's AppProcess is the whole record.
 */
#include "AppProcesses.h"
#include "foundation/Paths.h"
#include "platform/InstallLayout.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <sstream>
#include <system_error>
#include <thread>

#ifndef CLOSE_RANGE_CLOEXEC
// For system headers that lack the name; the value is the kernel's own flag.
#define CLOSE_RANGE_CLOEXEC (1U << 2)
#endif

namespace tolvane::standin {

namespace fs = std::filesystem;

std::optional<unsigned long long> processStartTime(long pid) {
    if (pid <= 0) return std::nullopt;
    // A process that is gone leaves the text empty, which the missing parenthesis below turns into
    // nothing.
    const std::string text = paths::readContents("/proc/" + std::to_string(pid) + "/stat").value_or("");
    // The command name, in parentheses, may hold anything: read after its end.
    auto close = text.rfind(')');
    if (close == std::string::npos) return std::nullopt;
    std::istringstream fields(text.substr(close + 2));
    std::string state;
    fields >> state;
    // A zombie keeps its stat entry until its parent reaps it; counted as alive, it would keep
    // stopApp waiting.
    if (state == "Z" || state == "X") return std::nullopt;
    // Field 22 is the start time; the state was field 3.
    std::string field;
    // Nineteen reads, fields 4 to 22, each overwriting the last, so the start time is what
    // remains.
    for (int i = 4; i <= 22; ++i) {
        if (!(fields >> field)) return std::nullopt;
    }
    return std::strtoull(field.c_str(), nullptr, 10);
}

bool isAlive(const AppProcess& process) {
    auto started = processStartTime(process.pid);
    return started && *started == process.started;
}

AppProcess startApp(const fs::path& executable, const std::vector<std::string>& arguments,
                    const std::map<std::string, std::string>& environment, const fs::path& workingDirectory,
                    const std::optional<fs::path>& stdoutFile, const std::optional<fs::path>& stderrFile,
                    unsigned outputMode) {
    std::vector<std::string> argvStrings{executable.string()};
    argvStrings.insert(argvStrings.end(), arguments.begin(), arguments.end());
    std::vector<char*> argv;
    for (auto& a : argvStrings) argv.push_back(a.data());
    argv.push_back(nullptr);
    // The marks added below give way to an entry of the same name in `environment`, so no name is
    // listed twice.
    std::vector<std::string> envStrings;
    for (const auto& [name, value] : environment) envStrings.push_back(name + "=" + value);
    // A test's mark goes with everything started on its behalf, so the test's
    // warden ends these detached processes with the test, and so does the
    // scope that keeps their look at the machine's processes to the test's.
    for (const char* carried : {testLifelineVariable, processScopeVariable})
        if (const char* value = std::getenv(carried); value && !environment.contains(carried))
            envStrings.push_back(std::string(carried) + "=" + value);
    // Pointers are taken only once envStrings is complete: a later push_back could move the
    // strings and leave them dangling.
    std::vector<char*> envp;
    for (auto& e : envStrings) envp.push_back(e.data());
    envp.push_back(nullptr);
    auto outPath = stdoutFile.value_or("/dev/null").string();
    auto errPath = stderrFile.value_or("/dev/null").string();

    // The child tells through this pipe why it could not start; a pipe closed
    // by a successful exec says it did.
    int report[2];
    if (::pipe2(report, O_CLOEXEC) != 0) throw std::system_error(errno, std::generic_category(), "pipe");
    // Whatever needs memory is built before this point. In the child of a threaded process another
    // thread's lock on the allocator may stay held for good, so the child keeps to plain system
    // calls.
    pid_t pid = ::fork();
    if (pid < 0) {
        int error = errno;
        ::close(report[0]);
        ::close(report[1]);
        throw std::system_error(error, std::generic_category(), "fork");
    }
    if (pid == 0) {
        ::setsid();
        int in = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
        const auto mode = static_cast<mode_t>(outputMode);
        int out = ::open(outPath.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, mode);
        int err = ::open(errPath.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, mode);
        // The copies dup2 makes don't carry close-on-exec, so they outlive the exec while the
        // originals close. The chdir comes last: relative output paths are taken from the caller's
        // folder, a relative executable from the new one.
        if (in < 0 || out < 0 || err < 0 || ::dup2(in, 0) < 0 || ::dup2(out, 1) < 0 || ::dup2(err, 2) < 0 ||
            ::chdir(workingDirectory.c_str()) != 0) {
            int error = errno;
            (void)!::write(report[1], &error, sizeof error);
            ::_exit(127);
        }
        ::syscall(SYS_close_range, 3U, ~0U, CLOSE_RANGE_CLOEXEC);
        ::signal(SIGPIPE, SIG_DFL);
        ::execve(argv[0], argv.data(), envp.data());
        // Reached only when execve failed. The close_range call marks descriptors instead of
        // closing them, so the pipe is still open to carry the reason.
        int error = errno;
        (void)!::write(report[1], &error, sizeof error);
        ::_exit(127);
    }
    ::close(report[1]);
    // The parent has closed its own write end first; otherwise the read would never see the end of
    // the pipe after a successful exec.
    int error = 0;
    ssize_t n;
    do {
        n = ::read(report[0], &error, sizeof error);
    } while (n < 0 && errno == EINTR);
    ::close(report[0]);
    if (n > 0) throw std::system_error(error, std::generic_category(), "can't start " + executable.string());
    // If the program has ended already, `started` stays 0 and isAlive answers false.
    AppProcess process{pid, 0};
    if (auto started = processStartTime(pid)) process.started = *started;
    return process;
}

void stopApp(const AppProcess& process) {
    if (!isAlive(process)) return;
    ::kill(static_cast<pid_t>(process.pid), SIGTERM);
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (isAlive(process)) {
        // The deadline moves on after SIGKILL, so the signal is repeated every 5 s; the loop ends
        // only when the process is gone.
        if (std::chrono::steady_clock::now() > deadline) {
            ::kill(static_cast<pid_t>(process.pid), SIGKILL);
            deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
}

// An empty variable counts as unset. When the program's own path isn't known, the result is the
// bare file name, relative to the current folder.
fs::path stubAppProgram() {
    if (const char* chosen = std::getenv("TOLVANE_SIM_APP"); chosen && *chosen) return chosen;
    return InstallLayout::programPath().value_or(fs::path()).parent_path() / "tolvane-sim-app";
}

}  // namespace tolvane::standin
