// The stand-in xcrun: answers `xcrun simctl ...`, `xcrun devicectl ...`,
// `xcrun xcodebuild ...` and `xcrun lldb --batch ...`
// in the real tools' output shapes, over simulators kept in a folder (see
// SimulatorHome.h), so that the framework runs here exactly as it would run
// Xcode's tools.
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <filesystem>
#include <iostream>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fmt/format.h>

#include "Commands.h"
#include "DeviceCtlAnswers.h"
#include "Faults.h"
#include "SimulatorClang.h"
#include "SimulatorHome.h"
#include "ToolExit.h"
#include "platform/InstallLayout.h"

using namespace tolvane::standin;

namespace {

// Command lines carry what agents pass (URLs with secrets in them, texts to
// type): the log is the user's alone, and once it passes 1 MiB it starts
// again, keeping the one before as invocations.log.1.
void logInvocation(const SimulatorHome& home, const std::vector<std::string>& arguments) {
    constexpr std::uintmax_t longest = 1 << 20;
    const auto path = home.root() / "invocations.log";
    std::error_code ignored;
    if (std::filesystem::file_size(path, ignored) > longest && !ignored) {
        std::filesystem::permissions(path, std::filesystem::perms::owner_read | std::filesystem::perms::owner_write,
                                     ignored);
        std::filesystem::rename(path, home.root() / "invocations.log.1", ignored);
    }
    const int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0) return;
    ::fchmod(fd, 0600);  // one an older copy made readable
    const auto line = json(arguments).dump() + "\n";
    for (std::size_t written = 0; written < line.size();) {
        const auto n = ::write(fd, line.data() + written, line.size() - written);
        if (n <= 0 && errno != EINTR) break;
        if (n > 0) written += static_cast<std::size_t>(n);
    }
    ::close(fd);
}

// Applies a fault rule: prints its texts, then fails, hangs, or lets the
// command run.
void applyFault(SimulatorHome& home, const json& rule, const std::vector<std::string>& arguments) {
    auto text = [&](const char* key) {
        return rule.contains(key) && rule[key].is_string() ? rule[key].get<std::string>() : std::string();
    };
    std::cout << text("stdout") << std::flush;
    std::cerr << text("stderr") << std::flush;
    if (rule.value("hang", false)) {
        home.unlock();
        for (;;) ::pause();
    }
    if (rule.contains("holdUntil") && rule["holdUntil"].is_string()) {
        const std::filesystem::path released = rule["holdUntil"].get<std::string>();
        home.unlock();
        std::error_code ignored;
        while (!std::filesystem::exists(released, ignored))
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        home.lock();
    }
    if (rule.contains("devicectlError") && rule["devicectlError"].is_object()) {
        const auto& error = rule["devicectlError"];
        throw devicectlFailure(std::vector<std::string>(arguments.begin() + 1, arguments.end()),
                               error.value("code", 1), error.value("message", std::string("devicectl failed")));
    }
    if (rule.contains("status") && rule["status"].is_number_integer()) throw ToolExit{rule["status"].get<int>(), "", ""};
}

// `xcrun --find <tool>`: the path of the tool, which is this program by
// another name, installed beside it.
int findTool(const std::string& tool) {
    const auto self = tolvane::InstallLayout::programPath();
    const auto beside = self.value_or(std::filesystem::path()).parent_path() / tool;
    if (self && tool == "devicectl" && ::access(beside.c_str(), X_OK) == 0) {
        std::cout << beside.string() << "\n" << std::flush;
        return 0;
    }
    std::cerr << fmt::format("xcrun: error: unable to find utility \"{}\", not a developer tool or in PATH\n", tool);
    return 72;
}

}  // namespace

int main(int argc, char** argv) {
    std::signal(SIGPIPE, SIG_IGN);
    std::vector<std::string> arguments(argv + 1, argv + argc);
    // Run by the name of one of its tools (the devicectl beside it, which
    // `xcrun --find devicectl` names), it is that tool.
    if (std::filesystem::path(argv[0]).filename() == "devicectl") arguments.insert(arguments.begin(), "devicectl");
    if (arguments.size() == 2 && (arguments[0] == "--find" || arguments[0] == "-f")) return findTool(arguments[1]);
    auto home = SimulatorHome::fromEnvironment();
    try {
        home.lock();
        logInvocation(home, arguments);
        if (auto rule = takeFault(home, arguments)) applyFault(home, *rule, arguments);
        if (arguments.empty()) throw usageError("Usage: xcrun [options] <tool name> ... arguments ...");
        std::vector<std::string> words(arguments.begin() + 1, arguments.end());
        if (arguments[0] != "--sdk") shutDownEndedDevices(home);
        if (arguments[0] == "simctl") {
            runSimctl(home, words);
        } else if (arguments[0] == "devicectl") {
            runDevicectl(home, words);
        } else if (arguments[0] == "xcodebuild") {
            runXcodebuild(home, words);
        } else if (arguments[0] == "lldb") {
            runLldb(home, words);
        } else if (arguments[0] == "--sdk") {
            home.unlock();  // a compiler touches no simulator
            simulatorClang(arguments);
        } else {
            throw ToolExit{72, "",
                           fmt::format("xcrun: error: unable to find utility \"{}\", not a developer tool or in PATH\n",
                                       arguments[0])};
        }
        std::cout << std::flush;
        return 0;
    } catch (const ToolExit& exit) {
        std::cout << exit.out << std::flush;
        std::cerr << exit.err << std::flush;
        return exit.status;
    } catch (const std::exception& error) {
        std::cout << std::flush;
        std::cerr << "xcrun: error: " << error.what() << "\n";
        return 1;
    }
}
