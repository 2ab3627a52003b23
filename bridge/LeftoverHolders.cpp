#include "LeftoverHolders.h"

#include <signal.h>

#include <algorithm>
#include <charconv>
#include <limits>
#include <mutex>
#include <string>
#include <thread>

#include "foundation/DispatchQueue.h"
#include "foundation/Shell.h"

namespace tolvane::bridge::coredevice {

namespace {

std::vector<std::string_view> words(std::string_view text) {
    std::vector<std::string_view> out;
    std::size_t at = 0;
    while (at < text.size()) {
        while (at < text.size() && std::isspace(static_cast<unsigned char>(text[at]))) ++at;
        auto start = at;
        while (at < text.size() && !std::isspace(static_cast<unsigned char>(text[at]))) ++at;
        if (at > start) out.push_back(text.substr(start, at - start));
    }
    return out;
}

std::optional<std::int32_t> pidOf(std::string_view word) {
    std::int32_t pid = 0;
    auto [end, error] = std::from_chars(word.data(), word.data() + word.size(), pid);
    if (error != std::errc() || end != word.data() + word.size()) return std::nullopt;
    return pid;
}

bool isHolderCommand(std::string_view command) {
    if (command.find("devicectl") == std::string_view::npos) return false;
    if (command.find(" notification observe ") == std::string_view::npos) return false;
    auto list = words(command);
    for (std::size_t i = 0; i + 1 < list.size(); ++i)
        if (list[i] == "--name" && list[i + 1] == "com.vantorel.tolvane.hold") return true;
    return false;
}

}  // namespace

std::vector<std::int32_t> leftoverHolders(std::string_view psOutput) {
    std::vector<std::int32_t> pids;
    std::size_t lineStart = 0;
    while (lineStart < psOutput.size()) {
        auto lineEnd = psOutput.find('\n', lineStart);
        if (lineEnd == std::string_view::npos) lineEnd = psOutput.size();
        auto line = psOutput.substr(lineStart, lineEnd - lineStart);
        lineStart = lineEnd + 1;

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
    try {
        auto output = Shell::run("/bin/ps", {"-axo", "pid=,ppid=,command="}, std::nullopt,
                                 std::numeric_limits<double>::infinity(), std::vector<std::uint8_t>{}, false,
                                 std::nullopt, {});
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
            std::thread([] {
                setCurrentThreadName("tolvane-leftover-holders");
                endListedHolders(
                    listLeftoverHolders, [](std::int32_t pid, int signal) { ::kill(pid, signal); },
                    [] { std::this_thread::sleep_for(std::chrono::seconds(2)); });
            }).detach();
        } catch (...) {
            // Without the thread the holders simply stay.
        }
    });
}

}  // namespace tolvane::bridge::coredevice
