#include "NetstatJob.h"

#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <system_error>

#include "CoreDeviceTools.h"
#include "ToolProcess.h"
#include "foundation/Text.h"
#include "platform/Shell.h"
#include "platform/ToolPaths.h"

namespace tolvane::bridge::coredevice {

namespace {

std::atomic<std::uint32_t> runs{0};

// A folder only we can enter, in the system's temporary folder.
std::filesystem::path privateFolder() {
    std::error_code error;
    auto base = std::filesystem::temp_directory_path(error);
    if (error) base = "/tmp";
    std::string pattern = (base / "tolvane-netstat-XXXXXX").string();
    if (!::mkdtemp(pattern.data())) throw ToolFailure("its output: " + std::error_code(errno, std::system_category()).message());
    return pattern;
}

// The file as text, invalid UTF-8 replaced.
std::string readOutputFile(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) throw ToolFailure("its output: " + std::error_code(errno, std::system_category()).message());
    std::ostringstream text;
    text << in.rdbuf();
    return text::fromBytesLossy(text.str());
}

// Submits the job writing to `output`: at most 10 seconds, after which
// launchctl is left to itself (not killed); anything but a clean exit is a
// failure.
quellink::Awaitable<bool> submitted(const std::string& launchctl, const std::string& label,
                                    const std::filesystem::path& output) {
    try {
        ToolProcess::Setup submit;
        submit.program = launchctl;
        submit.arguments = {"submit", "-l", label, "-o", output.string(), "-e", "/dev/null", "--",
                            ToolPaths::netstat(), "-anvl", "-p", "tcp"};
        auto child = std::make_shared<ToolProcess>(ToolProcess::start(submit));
        auto status = co_await quellink::withTimeout(child->waitForExit(), std::chrono::seconds(10));
        if (status) co_return *status == 0;
        child->letGo();
    } catch (const std::system_error& error) {
        if (error.code() == asio::error::operation_aborted) throw;
    }
    co_return false;
}

// Whether launchd lists the job as run to its end: its exit status shown
// and its process gone. A listing that fails tells nothing of it.
quellink::Awaitable<bool> ranToEnd(const std::string& launchctl, const std::string& label) {
    try {
        std::vector<std::string> arguments{"list", label};
        const std::string listed = co_await run(launchctl, std::move(arguments));
        co_return listed.find("LastExitStatus") != std::string::npos && listed.find("\"PID\"") == std::string::npos;
    } catch (const ToolFailure&) {
        co_return false;
    }
}

}  // namespace

std::string netstatLabel(std::uint32_t run) {
    return "com.vantorel.tolvane.netstat." + std::to_string(::getpid()) + "." + std::to_string(run);
}

std::uint32_t nextNetstatRun() { return runs.fetch_add(1); }

NetstatJob::NetstatJob(std::string label, std::filesystem::path folder)
    : label_(std::move(label)), folder_(std::move(folder)), path_(folder_ / (label_ + ".txt")) {}

NetstatJob::~NetstatJob() {
    if (removed_) return;
    // Dropped part-way: the job goes now, on this thread, but launchctl is
    // given 10 seconds at most, so a stuck launchd can't hold the session.
    try {
        Shell::run(ToolPaths::launchctl(), {"remove", label_}, std::nullopt, 10.0, std::vector<std::uint8_t>{}, false,
                   std::nullopt, {});
    } catch (...) {
    }
    deleteFiles();
}

quellink::Awaitable<void> NetstatJob::remove() {
    try {
        std::vector<std::string> arguments{"remove", label_};
        co_await run(ToolPaths::launchctl(), std::move(arguments));
    } catch (const ToolFailure&) {
    }
    deleteFiles();
    removed_ = true;
}

void NetstatJob::deleteFiles() noexcept {
    std::error_code ignored;
    std::filesystem::remove(path_, ignored);
    std::filesystem::remove(folder_, ignored);
}

quellink::Awaitable<std::string> netstat() {
    const std::string label = netstatLabel(nextNetstatRun());
    NetstatJob job(label, privateFolder());
    std::string launchctl = ToolPaths::launchctl();

    const bool wasSubmitted = co_await submitted(launchctl, label, job.path());

    std::optional<std::string> result;
    std::optional<std::string> failure;
    if (!wasSubmitted) {
        failure = "launchd didn't run it";
    } else {
        auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
        bool finished = false;
        for (;;) {
            finished = co_await ranToEnd(launchctl, label);
            if (finished || std::chrono::steady_clock::now() >= deadline) break;
            co_await quellink::sleepFor(std::chrono::milliseconds(50));
        }
        if (!finished) {
            failure = "didn't finish within 5 s";
        } else {
            try {
                result = readOutputFile(job.path());
            } catch (const ToolFailure& error) {
                failure = error.what();
            }
        }
    }
    co_await job.remove();
    if (failure) throw ToolFailure(*failure);
    co_return std::move(*result);
}

}  // namespace tolvane::bridge::coredevice
