// The test home takes every place the programs read from the environment
// into itself, whatever the runner's environment held: each variable set to
// a place of the runner's before the home is made is cleared or names a
// place inside the home while it stands, and is the runner's again after.
// Every variable the product's sources read by name is one the home owns or
// one it leaves on purpose, so a new one is decided here.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "AppTestHome.h"
#include "ChildProcess.h"
#include "LoopbackListener.h"
#include "TestSupport.h"

namespace tolvane::testing {
namespace {

namespace fs = std::filesystem;

// Variables that name a folder, a file, a socket, a server or a program:
// one the runner set would be shared by every run of the app at once.
const std::vector<std::string> placeVariables = {
    "HOME", "XDG_DATA_HOME", "XDG_CONFIG_HOME", "XDG_STATE_HOME", "XDG_CACHE_HOME", "XDG_RUNTIME_DIR", "TMPDIR",
    "XDG_VIDEOS_DIR", "XDG_PICTURES_DIR", "XDG_DESKTOP_DIR", "DBUS_SESSION_BUS_ADDRESS",
    // The app's own folders and files, and the copies of it that a run ties to.
    "TOLVANE_CLI_DIR", "TOLVANE_MCP_ENDPOINT_FILE", "TOLVANE_RP_DIR", "TOLVANE_BUILDS_DIR", "TOLVANE_APP",
    "TOLVANE_CLI_PATH", "TOLVANE_HEADLESS_PARENT", "TOLVANE_HEADLESS_UPDATED_FROM", "TOLVANE_LINK_LIMIT",
    // The simulators' stand-ins and the developer tools.
    "TOLVANE_SIM_HOME", "TOLVANE_SIM_LAUNCHD_ROOT", "TOLVANE_MAC_STATE", "TOLVANE_SIM_APP", "TOLVANE_XCRUN",
    "TOLVANE_LAUNCHCTL", "TOLVANE_NETSTAT", "TOLVANE_PS", "TOLVANE_LOG", "TOLVANE_DEVELOPER_ROOT", "DEVELOPER_DIR",
    "TOLVANE_DEVELOPER_DISK_IMAGES",
    // The Android SDK, its AVDs and the adb server; the usbmuxd socket.
    "ANDROID_HOME", "ANDROID_SDK_ROOT", "ANDROID_USER_HOME", "ANDROID_AVD_HOME", "ADB_SERVER_SOCKET",
    "ANDROID_ADB_SERVER_ADDRESS", "ANDROID_ADB_SERVER_PORT", "USBMUXD_SOCKET_ADDRESS",
    // The servers the app downloads from and signs with.
    "TOLVANE_ANDROID_REPOSITORY", "TOLVANE_SIGNING_SERVER",
};

// Variables the programs read that name no place, left as the runner has
// them: the programs' search path and user, the language and desktop, the
// display (each test area sets its own), choices of a test or a fixture,
// and the variables a program sets for the children it starts.
const std::set<std::string, std::less<>> keptVariables = {
    "PATH", "USER", "LANG", "LC_ALL", "LC_MESSAGES", "TOLVANE_LANGUAGE", "XDG_CURRENT_DESKTOP", "DISPLAY",
    "WAYLAND_DISPLAY", "QT_QPA_PLATFORM", "TOLVANE_HEADLESS", "TOLVANE_TEST_LIFELINE", "TOLVANE_PROCESS_SCOPE", "TOLVANE_CODEC",
    "TOLVANE_RTCP", "TOLVANE_TUNNEL", "TOLVANE_EMULATOR_PORTS", "SIMULATOR_UDID", "TOLVANE_SIM_UDID",
    "TOLVANE_SIM_RUNTIME", "TOLVANE_SIM_XCRUN",
};

std::optional<std::string> variable(const std::string& name) {
    const char* value = std::getenv(name.c_str());
    return value ? std::optional<std::string>(value) : std::nullopt;
}

TEST(AppTestHome, TakesEveryPlaceTheRunnerSetIntoItself) {
    // The runner's places are real folders: the home makes its own in TMPDIR.
    TempDir runner;
    auto runners = [&](const std::string& name) { return (runner / name).string(); };
    std::vector<std::unique_ptr<ScopedEnv>> runnerEnvironment;
    for (const auto& name : placeVariables) {
        fs::create_directories(runners(name));
        runnerEnvironment.push_back(std::make_unique<ScopedEnv>(name, runners(name)));
    }
    {
        AppTestHome home;
        const std::string inside = home.dir.path().string() + "/";
        for (const auto& name : placeVariables) {
            const auto value = variable(name);
            // A server port names no place: the home's turns every client away.
            if (name == "ANDROID_ADB_SERVER_PORT") {
                EXPECT_EQ(value, AppTestHome::turnedAwayPort());
                continue;
            }
            EXPECT_TRUE(!value || value->find(inside) != std::string::npos)
                << name << " is " << *value << ", not cleared or a place in the home " << inside;
        }
    }
    for (const auto& name : placeVariables) EXPECT_EQ(variable(name), runners(name)) << name;
}

// Nor does a run in the home reach this computer's device services: adb's
// server port turns every client away (unset, a client would reach the
// computer's server on 5037, or start one there), and usbmuxd's socket is a
// place in the home where nothing listens (unset: the computer's usbmuxd).
TEST(AppTestHome, LeadsToNoDeviceServiceOfThisComputer) {
    AppTestHome home;
    const auto port = variable("ANDROID_ADB_SERVER_PORT");
    ASSERT_TRUE(port) << "a client would reach adb's server on 5037";
    EXPECT_NE(*port, "5037");
    EXPECT_TRUE(loopbackPortTurnsAway(static_cast<std::uint16_t>(std::stoi(*port)))) << *port;
    const auto usbmuxd = variable("USBMUXD_SOCKET_ADDRESS");
    ASSERT_TRUE(usbmuxd) << "a client would reach the computer's usbmuxd";
    EXPECT_TRUE(usbmuxd->starts_with(home.dir.path().string() + "/")) << *usbmuxd;
    EXPECT_FALSE(fs::exists(*usbmuxd)) << *usbmuxd;
}

// The names that the sources of the programs read with getenv or Qt's
// readers, spelled out where they are read.
std::set<std::string> variablesReadByName() {
    static constexpr std::string_view readers[] = {"getenv(\"", "qEnvironmentVariable(\"", "qgetenv(\"",
                                                   "qEnvironmentVariableIsSet(\"", "qEnvironmentVariableIsEmpty(\""};
    std::set<std::string> names;
    for (const char* folder : {"kit", "app", "cli", "stdio-bridge", "standins", "ocr", "protocols", "bridge"}) {
        for (const auto& entry : fs::recursive_directory_iterator(sourcePath(folder))) {
            const auto extension = entry.path().extension();
            if (!entry.is_regular_file() || (extension != ".cpp" && extension != ".h" && extension != ".c")) continue;
            std::ifstream in(entry.path());
            std::stringstream text;
            text << in.rdbuf();
            const std::string source = text.str();
            for (auto reader : readers) {
                for (auto at = source.find(reader); at != std::string::npos; at = source.find(reader, at + 1)) {
                    const auto start = at + reader.size();
                    const auto end = source.find('"', start);
                    if (end != std::string::npos) names.insert(source.substr(start, end - start));
                }
            }
        }
    }
    return names;
}

TEST(AppTestHome, KnowsEveryVariableTheProgramsReadByName) {
    const auto read = variablesReadByName();
    ASSERT_TRUE(read.contains("TOLVANE_CLI_DIR")) << "the sources were not read from " << sourcePath("kit");
    const std::set<std::string> places(placeVariables.begin(), placeVariables.end());
    for (const auto& name : read)
        EXPECT_TRUE(places.contains(name) || keptVariables.contains(name))
            << name << " is read by the programs: a place the test home must own (placeVariables) or one it "
                       "leaves to the runner (keptVariables)";
}

// Nor does a program the suite runs in the test environment (a test
// program, a benchmark's brief run, a fuzz replay: in-test-environment
// enters the same one) reach a place the runner's environment named: the
// runner may be the user's shell, whose places are the user's own. Only the
// temporary folder stays the runner's: the test's folders there are listed
// and go with it.
TEST(TestEnvironment, KeepsNoPlaceTheRunnerNamed) {
    TempDir runner, output;
    std::vector<std::unique_ptr<ScopedEnv>> runnerEnvironment;
    for (const auto& name : placeVariables) {
        if (name == "TMPDIR") continue;
        fs::create_directories(runner / name);
        runnerEnvironment.push_back(std::make_unique<ScopedEnv>(name, (runner / name).string()));
    }
    ChildProcess program(binPath("in-test-environment"), {"in-test-environment", "/usr/bin/env"}, output.path());
    ASSERT_EQ(program.waitForEnd(std::chrono::seconds(30)), ChildProcess::exitedWith(0)) << program.standardError();
    std::map<std::string, std::string> seen;
    std::istringstream lines(program.standardOutput());
    for (std::string line; std::getline(lines, line);)
        if (const auto equals = line.find('='); equals != std::string::npos)
            seen[line.substr(0, equals)] = line.substr(equals + 1);
    ASSERT_TRUE(seen.contains("HOME")) << program.standardOutput();
    const auto own = fs::path(seen["HOME"]).parent_path().string() + "/";
    for (const auto& name : placeVariables) {
        if (name == "TMPDIR") continue;
        const auto value = seen.find(name);
        EXPECT_TRUE(value == seen.end() || (value->second.find(own) != std::string::npos &&
                                            value->second.find(runner.path().string()) == std::string::npos) ||
                    (name == "ANDROID_ADB_SERVER_PORT" && value->second != runner / name))
            << name << " is " << value->second << ", not cleared or a place in the program's own " << own;
    }
}

}  // namespace
}  // namespace tolvane::testing
