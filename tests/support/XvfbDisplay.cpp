/*
 * Starts an X server as a child process, takes the display number it reports, and points this
 * process's environment at it until the object goes. The tools started afterwards (xdotool,
 * import, xrandr) are handed no display name here, so they depend on that environment being set
 * first. The window waits poll xdotool until a window shows, and the id they return is what
 * geometry() takes. artifactPath() needs no display: it builds a folder from the running test's
 * name and the process id.
 */
#include "XvfbDisplay.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>
#include <sstream>
#include <stdexcept>

#include "platform/Shell.h"

namespace tolvane::testing {

namespace {

// A program named without a folder, found on PATH as a shell would.
std::string xvfbProgram(const std::string& name) { return Shell::programOnPath(name).value_or(name); }

}  // namespace

XvfbDisplay::XvfbDisplay(const std::filesystem::path& folder, const std::string& screen, bool resizable)
    : folder_(folder) {
    std::filesystem::create_directories(folder_);
    // The server picks a free display number and writes it to standard
    // output once it accepts connections, so no number is ever assumed
    // free. Xvnc is told to listen for no viewer at all (no port of its own).
    if (resizable) {
        // The last "x" parts the size from the depth, which Xvnc takes as two arguments:
        // "1600x1000x24" gives "1600x1000" and "24". Xvfb takes the same string whole.
        const auto depth = screen.rfind('x');
        server_ = std::make_unique<ChildProcess>(
            "/usr/bin/Xvnc",
            std::vector<std::string>{"Xvnc", "-displayfd", "1", "-geometry", screen.substr(0, depth), "-depth",
                                     screen.substr(depth + 1), "-rfbport", "-1", "-SecurityTypes", "None",
                                     "-nolisten", "tcp", "-noreset"},
            folder_);
    } else {
        // With -noreset the server doesn't start afresh when its last client disconnects, as it
        // otherwise could after each short xdotool call.
        server_ = std::make_unique<ChildProcess>(
            "/usr/bin/Xvfb",
            std::vector<std::string>{"Xvfb", "-displayfd", "1", "-screen", "0", screen, "-nolisten", "tcp",
                                     "-noreset"},
            folder_);
    }
    // Waits for the line's end, not just for some output: "9" could be the first half of "99\n".
    const bool ready = waitUntil(
        [&] {
            const auto out = server_->standardOutput();
            return out.find('\n') != std::string::npos;
        },
        std::chrono::seconds(60));
    // Thrown before the environment is touched, so a failed start leaves DISPLAY as it was.
    if (!ready) throw std::runtime_error("Xvfb didn't start: " + server_->standardError());
    auto out = server_->standardOutput();
    out.erase(out.find('\n'));
    name_ = ":" + out;
    display_ = std::make_unique<ScopedEnv>("DISPLAY", name_);
    // A toolkit that finds a Wayland session may open its windows there, out of xdotool's sight;
    // "xcb" is Qt's X11 platform.
    noWayland_ = std::make_unique<ScopedEnv>("WAYLAND_DISPLAY", nullptr);
    platform_ = std::make_unique<ScopedEnv>("QT_QPA_PLATFORM", "xcb");
}

// Members go in reverse order of declaration, so the environment settings end before the server
// does.
XvfbDisplay::~XvfbDisplay() = default;

std::string XvfbDisplay::run(const std::vector<std::string>& command) const {
    if (command.empty()) throw std::invalid_argument("no command");
    const std::vector<std::string> arguments(command.begin() + 1, command.end());
    auto output = Shell::run(xvfbProgram(command.front()), arguments, std::nullopt, 60, std::nullopt, false, std::nullopt, nullptr);
    if (output.status != 0)
        throw std::runtime_error(command.front() + " failed (" + std::to_string(output.status) +
                                 "): " + output.stderrText());
    return output.stdoutText();
}

std::optional<std::string> XvfbDisplay::waitForWindow(const std::string& title,
                                                      std::chrono::milliseconds timeout) const {
    // Anchored at both ends, so "Tolvane" doesn't match a window titled "Tolvane Settings".
    return waitForWindowMatching("^" + title + "$", timeout);
}

std::optional<std::string> XvfbDisplay::waitForWindowMatching(const std::string& pattern,
                                                              std::chrono::milliseconds timeout) const {
    std::optional<std::string> found;
    waitUntil(
        [&] {
            auto output = Shell::run(xvfbProgram("xdotool"), {"search", "--onlyvisible", "--name", pattern},
                                     std::nullopt, 30, std::nullopt, false, std::nullopt, nullptr);
            // A failed search means no such window yet, so it is tried again; run() would throw
            // here instead.
            if (output.status != 0) return false;
            std::istringstream lines(output.stdoutText());
            std::string line;
            if (std::getline(lines, line) && !line.empty()) found = line;
            return found.has_value();
        },
        timeout);
    // Still empty when the time ran out.
    return found;
}

XvfbDisplay::Geometry XvfbDisplay::geometry(const std::string& window) const {
    Geometry geometry;
    std::istringstream lines(run({"xdotool", "getwindowgeometry", "--shell", window}));
    std::string line;
    while (std::getline(lines, line)) {
        // "WIDTH=800" splits into the key "WIDTH" and the value 800. Keys not named below are
        // passed over, and a field whose key never comes stays 0.
        const auto equals = line.find('=');
        if (equals == std::string::npos) continue;
        const auto key = line.substr(0, equals);
        const int value = std::atoi(line.c_str() + equals + 1);
        if (key == "X") geometry.x = value;
        if (key == "Y") geometry.y = value;
        if (key == "WIDTH") geometry.width = value;
        if (key == "HEIGHT") geometry.height = value;
    }
    return geometry;
}

void XvfbDisplay::screenshot(const std::filesystem::path& file) const {
    std::filesystem::create_directories(file.parent_path());
    // import picks the picture format by the file name's extension.
    run({"import", "-window", "root", file.string()});
}

void XvfbDisplay::resize(const std::string& mode) const { run({"xrandr", "-s", mode}); }

std::filesystem::path artifactPath(const std::string& name) {
    std::filesystem::path root;
    // A variable set to an empty string counts as unset.
    if (const char* named = std::getenv("TOLVANE_TEST_ARTIFACTS"); named && *named)
        root = named;
    else
        root = binPath("Tolvane").parent_path().parent_path() / "test-artifacts";
    std::string test = "unknown";
    // Outside a running test there is no test info, and the folder is "unknown".
    if (const auto* info = ::testing::UnitTest::GetInstance()->current_test_info())
        test = std::string(info->test_suite_name()) + "." + info->name();
    // A folder of this process's own: two runs of one test at once (two
    // suites of one build, a rerun during the suite) would otherwise read
    // each other's half-written pictures. Those of runs that have ended go
    // as this one starts, so the folder holds the latest.
    const auto folder = root / test / std::to_string(::getpid());
    // Old runs are cleared only while this process has no folder yet, so later calls in the same
    // test skip it.
    if (!std::filesystem::exists(folder)) {
        std::error_code error;
        // On a test's first run the folder doesn't exist: the iterator reports that through
        // `error`, and the loop is skipped.
        for (std::filesystem::directory_iterator it(root / test, error), end; !error && it != end; it.increment(error)) {
            // Only names made wholly of digits are taken for process ids: "4711" goes once
            // /proc/4711 is gone, while a folder named "notes" stays.
            const auto run = it->path().filename().string();
            if (!run.empty() && run.find_first_not_of("0123456789") == std::string::npos &&
                !std::filesystem::exists("/proc/" + run))
                std::filesystem::remove_all(it->path(), error);
        }
    }
    std::filesystem::create_directories(folder);
    return folder / name;
}

}  // namespace tolvane::testing
