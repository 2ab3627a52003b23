#include "VirtualAndroidPhone.h"

#include <signal.h>

#include <sstream>
#include <stdexcept>

#include <gtest/gtest.h>

#include "foundation/Shell.h"

namespace tolvane::testing {

namespace {

const char* adbProgram() { return "/usr/bin/adb"; }

}  // namespace

VirtualAndroidPhone::VirtualAndroidPhone() : VirtualAndroidPhone(Options{}) {}

VirtualAndroidPhone::VirtualAndroidPhone(Options options)
    : phoneHome_(options.home.empty() ? home_ / "phone" : options.home) {
    std::vector<std::string> args{"tolvane-androiddevice", "--listen", "127.0.0.1:0", "--home", phoneHome_.string()};
    if (!options.model.empty()) args.insert(args.end(), {"--model", options.model});
    if (!options.serial.empty()) args.insert(args.end(), {"--serial", options.serial});
    if (options.unauthorized) args.push_back("--unauthorized");
    if (options.offline) args.push_back("--offline");
    if (options.oldUiAutomator) args.push_back("--old-uiautomator");
    process_ = std::make_unique<ChildProcess>(binPath("tolvane-androiddevice"), args, output_.path());
    // It tells its port once it accepts connections.
    const bool ready = waitUntil(
        [&] {
            const auto out = process_->standardOutput();
            const auto at = out.find("ready ");
            const auto end = out.find('\n', at);
            if (at == std::string::npos || end == std::string::npos) return false;
            address_ = out.substr(at + 6, end - at - 6);
            return true;
        },
        std::chrono::seconds(30));
    if (!ready) throw std::runtime_error("the virtual phone did not start: " + process_->standardError());
    port_ = std::uint16_t(std::stoi(address_.substr(address_.rfind(':') + 1)));
}

VirtualAndroidPhone::~VirtualAndroidPhone() { end(); }

void VirtualAndroidPhone::end() {
    if (!process_) return;
    process_->signal(SIGTERM);
    process_->waitForEnd(std::chrono::seconds(30));
}

AdbServerProcess::AdbServerProcess() {
    // The server keeps its keys under $HOME/.android: the test's own home.
    {
        ScopedEnv home("HOME", home_.path().string());
        server_ = std::make_unique<ChildProcess>(
            adbProgram(), std::vector<std::string>{"adb", "-P", port_.text(), "nodaemon", "server"}, output_.path());
    }
    const bool up = waitUntil([&] { return run({"devices"}, 10).status == 0; }, std::chrono::seconds(30));
    if (!up) {
        ADD_FAILURE() << "the adb server did not answer: " << server_->standardError();
        throw std::runtime_error("no adb server");
    }
}

AdbServerProcess::~AdbServerProcess() {
    server_->signal(SIGTERM);
    server_->waitForEnd(std::chrono::seconds(30));
    // An adb command still running (a removal after a mirror stopped, a
    // restore after an engine stopped) must not start a server of its own
    // here that outlives the test.
    port_.turnAwayConnections();
}

AdbRun AdbServerProcess::run(const std::vector<std::string>& arguments, double timeout, const std::string& input) const {
    std::vector<std::string> args{"-P", port_.text()};
    args.insert(args.end(), arguments.begin(), arguments.end());
    auto env = Shell::processEnvironment();
    env["HOME"] = home_.path().string();
    env.erase("ADB_SERVER_SOCKET");
    env.erase("ANDROID_ADB_SERVER_ADDRESS");
    env["ANDROID_ADB_SERVER_PORT"] = port_.text();
    const auto output = Shell::run(adbProgram(), args, std::nullopt, timeout, std::vector<std::uint8_t>(input.begin(), input.end()), false,
                                   env, nullptr);
    // Output as the bytes that came: screencap and pulls are binary.
    return {output.status, std::string(output.stdout.begin(), output.stdout.end()), output.stderrText()};
}

std::string AdbServerProcess::stateOf(const std::string& serial) const {
    const auto listed = run({"devices"}, 10);
    std::istringstream lines(listed.out);
    for (std::string line; std::getline(lines, line);) {
        std::istringstream words(line);
        std::string first, state;
        words >> first >> state;
        if (first == serial) return state;
    }
    return {};
}

void AdbServerProcess::connect(const VirtualAndroidPhone& phone, const std::string& state) const {
    // adb connect waits some seconds for a phone that does not answer; the
    // server keeps the connection all the same.
    const auto connected = run({"connect", phone.serial()}, state == "device" ? 30 : 3);
    if (state == "device") ASSERT_EQ(connected.status, 0) << connected.err;
    ASSERT_TRUE(waitUntil([&] { return stateOf(phone.serial()) == state; }, std::chrono::seconds(30)))
        << "adb lists " << phone.serial() << " as '" << stateOf(phone.serial()) << "'";
}

}  // namespace tolvane::testing
