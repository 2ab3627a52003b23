#include "VirtualAndroidPhone.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <sstream>
#include <stdexcept>

#include <gtest/gtest.h>

#include "platform/ProcessList.h"
#include "platform/Shell.h"

namespace tolvane::testing {

namespace {

const char* adbProgram() { return "/usr/bin/adb"; }

// Whether something listens on the loopback port: a bare connection, which
// unlike an adb client starts no server where it finds none.
bool listens(std::uint16_t port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return false;
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(port);
    const bool connected = ::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
    ::close(fd);
    return connected;
}

// The adb clients this process started that still run (servers aside).
int adbClientsRunning() {
    int running = 0;
    for (const auto& process : ProcessList::machine().all().value_or(std::vector<ProcessInfo>{})) {
        // One that has ended and waits to be reaped counts as ended.
        if (process.parentPid != ::getpid() || !ProcessList::machine().start(process.pid)) continue;
        const auto arguments = ProcessList::machine().arguments(process.pid).value_or(std::vector<std::string>{});
        if (arguments.empty() || std::filesystem::path(arguments[0]).filename() != "adb") continue;
        if (std::find(arguments.begin(), arguments.end(), "server") == arguments.end()) ++running;
    }
    return running;
}

// A client still running as the test process ends would find its server
// gone and the port no longer turned away, and start a server of its own
// that outlives the tests: the process waits for them first.
class AdbClientsEndFirst : public ::testing::Environment {
    void TearDown() override { adbClientsEnded(std::chrono::seconds(30)); }
};
[[maybe_unused]] const auto* const adbClientsEndFirst = ::testing::AddGlobalTestEnvironment(new AdbClientsEndFirst);

}  // namespace

bool adbClientsEnded(std::chrono::milliseconds timeout) {
    return waitUntil([] { return adbClientsRunning() == 0; }, timeout);
}

std::string forwardsLeftAfter(const AdbServerProcess& adb, std::chrono::milliseconds timeout) {
    auto forwards = [&] { return adb.run({"forward", "--list"}, 10).out; };
    auto none = [](const std::string& listed) { return listed.find_first_not_of(" \n") == std::string::npos; };
    if (!waitUntil([&] { return none(forwards()); }, timeout)) return forwards();
    // A phone that went away took its forwards with it: its mirror's
    // removal may still be on its way.
    if (!adbClientsEnded(timeout)) return "(an adb command still runs)";
    return "";
}

VirtualAndroidPhone::VirtualAndroidPhone() : VirtualAndroidPhone(Options{}) {}

VirtualAndroidPhone::VirtualAndroidPhone(Options options)
    : phoneHome_(options.home.empty() ? home_ / "phone" : options.home) {
    std::vector<std::string> args{"tolvane-androiddevice", "--listen", "127.0.0.1:" + std::to_string(options.port),
                                  "--home", phoneHome_.string()};
    if (!options.model.empty()) args.insert(args.end(), {"--model", options.model});
    if (!options.serial.empty()) args.insert(args.end(), {"--serial", options.serial});
    if (options.unauthorized) args.push_back("--unauthorized");
    if (options.offline) args.push_back("--offline");
    if (options.oldUiAutomator) args.push_back("--old-uiautomator");
    // It tells its address once it accepts connections.
    address_ = start("tolvane-androiddevice", args, "the virtual phone");
    port_ = std::uint16_t(std::stoi(address_.substr(address_.rfind(':') + 1)));
}

AdbServerProcess::AdbServerProcess() {
    // The server keeps its keys under $HOME/.android: the test's own home.
    {
        ScopedEnv home("HOME", home_.path().string());
        server_ = std::make_unique<ChildProcess>(
            adbProgram(), std::vector<std::string>{"adb", "-P", port_.text(), "nodaemon", "server"}, output_.path());
    }
    // A client asked before the server listens would start a server of its
    // own on the port, which outlives the test.
    const bool up = waitUntil([&] { return listens(port_.port()) && run({"devices"}, 10).status == 0; },
                              std::chrono::seconds(30));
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

void AdbServerProcess::kill() {
    server_->signal(SIGKILL);
    EXPECT_TRUE(server_->waitForEnd(std::chrono::seconds(30)).has_value()) << "the adb server outlived SIGKILL";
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
    if (state == "device") { ASSERT_EQ(connected.status, 0) << connected.err; }
    ASSERT_TRUE(waitUntil([&] { return stateOf(phone.serial()) == state; }, std::chrono::seconds(30)))
        << "adb lists " << phone.serial() << " as '" << stateOf(phone.serial()) << "'";
}

}  // namespace tolvane::testing
