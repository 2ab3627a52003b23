#include "LeftoverHolders.h"

#include <signal.h>

#include <algorithm>
#include <charconv>
#include <limits>
#include <mutex>
#include <string>
#include <thread>

#include "CoreDeviceTools.h"
#include "ToolText.h"
#include "foundation/DispatchQueue.h"
#include "platform/Shell.h"
#include "platform/ToolPaths.h"
#include "foundation/ThreadStart.h"

namespace tolvane::bridge::coredevice {

namespace {

std::optional<std::int32_t> pidOf(std::string_view word) {
    if (word.starts_with("+")) word.remove_prefix(1);
    std::int32_t pid = 0;
    auto [end, error] = std::from_chars(word.data(), word.data() + word.size(), pid);
    if (error != std::errc() || end != word.data() + word.size()) return std::nullopt;
    return pid;
}

bool isHolderCommand(std::string_view command) {
    if (command.find("devicectl") == std::string_view::npos) return false;
    if (command.find(" notification observe ") == std::string_view::npos) return false;
    auto list = toolFields(command);
    for (std::size_t i = 0; i + 1 < list.size(); ++i)
        if (list[i] == "--name" && list[i + 1] == holderName) return true;
    return false;
}

}  // namespace

std::vector<std::int32_t> leftoverHolders(std::string_view psOutput) {
    std::vector<std::int32_t> pids;
    for (auto line : toolLines(psOutput)) {
        std::size_t at = 0;
        auto token = [&]() {
            while (at < line.size() && std::isspace(static_cast<unsigned char>(line[at]))) ++at;
            auto start = at;
            while (at < line.size() && !std::isspace(static_cast<unsigned char>(line[at]))) ++at;
            return line.substr(start, at - start);
        };
        auto pid = token();
        auto ppid = token();
        auto command = line.substr(at);
        if (ppid != "1" || !isHolderCommand(command)) continue;
        if (auto parsed = pidOf(pid)) pids.push_back(*parsed);
    }
    return pids;
}

std::vector<std::int32_t> listLeftoverHolders() {
    return listLeftoverHolders(ToolPaths::ps(), Shell::processEnvironment());
}

std::vector<std::int32_t> listLeftoverHolders(const std::string& ps,
                                              const std::map<std::string, std::string>& environment) {
    try {
        auto output = Shell::run(ps, {"-axo", "pid=,ppid=,command="}, std::nullopt,
                                 std::numeric_limits<double>::infinity(), std::vector<std::uint8_t>{}, false,
                                 environment, {});
        return leftoverHolders(output.stdoutText());
    } catch (...) {
        return {};
    }
}

void endListedHolders(const std::function<std::vector<std::int32_t>()>& list,
                      const std::function<void(std::int32_t pid, int signal)>& send,
                      const std::function<void()>& pause) {
    auto first = list();
    if (first.empty()) return;
    for (auto pid : first) send(pid, SIGINT);
    pause();
    for (auto pid : list())
        if (std::find(first.begin(), first.end(), pid) != first.end()) send(pid, SIGKILL);
}

void endLeftoverHolders() {
    static std::once_flag once;
    std::call_once(once, [] {
        try {
            // Read here and handed over: the thread outlives its caller, and
            // the process's environment may change meanwhile.
            startDetachedThreadSoon([ps = ToolPaths::ps(), environment = Shell::processEnvironment()] {
                setCurrentThreadName("tolvane-leftover-holders");
                endListedHolders([&] { return listLeftoverHolders(ps, environment); },
                                 [](std::int32_t pid, int signal) { ::kill(pid, signal); },
                                 [] { std::this_thread::sleep_for(std::chrono::seconds(2)); });
            });
        } catch (...) {
            // Without the thread the holders simply stay.
        }
    });
}

}  // namespace tolvane::bridge::coredevice
