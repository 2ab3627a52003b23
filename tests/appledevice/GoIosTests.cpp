// go-ios, a host written by others for real iPhones, against the virtual
// iPhone's iOS 17 services: its userspace tunnel through the CoreDevice
// proxy, RSD's service list and the instruments' process list through it,
// and the same straight to RSD on the device's local-network face.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <map>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <system_error>
#include <vector>

#include "ChildProcess.h"
#include "Deadlines.h"
#include "HeldPort.h"
#include "LoopbackHTTP.h"
#include "LoopbackTunnelServices.h"
#include "OutsideClients.h"
#include "RunAwaitable.h"
#include "TestSupport.h"
#include "VirtualIPhone.h"
#include "appledevice/KernelTunnel.h"
#include "protocols/xpc/RsdHandshake.h"

namespace tolvane::testing {
namespace {

using nlohmann::json;


struct GoIosRun {
    ChildProcess::End end;
    std::string out;
    std::string err;
};

// One go-ios command to its end. A command that hangs (as go-ios does on an
// RSD that leaves its opening unanswered) is ended and fails the test.
GoIosRun runGoIos(const std::vector<std::string>& arguments) {
    TempDir output;
    std::vector<std::string> argv{"ios"};
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    ChildProcess ios(goIosProgram(), argv, output.path());
    const auto end = ios.waitForEnd(waitLimit);
    if (!end) {
        ADD_FAILURE() << "go-ios " << arguments.front() << " did not finish; it said: " << ios.standardError();
        return {ChildProcess::killedBy(9), ios.standardOutput(), ios.standardError()};
    }
    return {*end, ios.standardOutput(), ios.standardError()};
}

// What a command printed on its standard output: one JSON value.
json answerOf(const GoIosRun& run) {
    EXPECT_EQ(run.end, ChildProcess::exitedWith(0)) << run.err;
    const auto parsed = json::parse(run.out, nullptr, false);
    EXPECT_FALSE(parsed.is_discarded()) << "not JSON: " << run.out << "\n" << run.err;
    return parsed;
}

std::set<std::string> listedServices(const json& listing) {
    std::set<std::string> names;
    if (listing.is_object())
        for (const auto& [name, entry] : listing.items()) names.insert(name);
    return names;
}

// The process list's entries by pid.
std::map<std::int64_t, json> processesOf(const json& list) {
    std::map<std::int64_t, json> byPid;
    if (list.is_array())
        for (const auto& process : list) byPid[process.value("Pid", std::int64_t{-1})] = process;
    return byPid;
}

bool runsProcessNamed(const json& list, const std::string& name) {
    for (const auto& [pid, process] : processesOf(list))
        if (process.value("Name", "") == name) return true;
    return false;
}

// The test app, launched on the device: its pid.
std::int64_t launchTestApp(const VirtualIPhone& phone) {
    const auto answer = phone.control("launch com.vantorel.tolvane.testapp");
    EXPECT_EQ(answer.rfind("ok ", 0), 0u) << answer;
    return answer.rfind("ok ", 0) == 0 ? std::stoll(answer.substr(3)) : -1;
}

void expectTheAppAmongTheProcesses(const json& processes, std::int64_t appPid) {
    EXPECT_TRUE(runsProcessNamed(processes, "SpringBoard")) << processes;
    const auto byPid = processesOf(processes);
    ASSERT_TRUE(byPid.count(appPid)) << processes;
    EXPECT_EQ(byPid.at(appPid).value("IsApplication", false), true) << processes;
    EXPECT_EQ(byPid.at(appPid).value("Name", ""), "tolvanetest") << processes;
}

// `ios tunnel start --userspace` for the phone, with its tunnel-information
// server on a port of the test's and its pair records in a folder of its
// own; the agent ends with the object. The agent serves its userspace
// tunnel's proxy on the port after the information port, so both are held.
class GoIosTunnel {
  public:
    explicit GoIosTunnel(const VirtualIPhone& phone) {
        for (int tries = 0; tries < 100 && !proxy_; ++tries) {
            info_ = std::make_unique<HeldPort>();
            if (info_->port() == 65535) continue;
            try {
                proxy_ = std::make_unique<HeldPort>(static_cast<std::uint16_t>(info_->port() + 1));
            } catch (const std::system_error&) {
            }
        }
        if (!proxy_) throw std::runtime_error("no two neighbouring loopback ports to be had");
        agent_ = std::make_unique<ChildProcess>(
            goIosProgram(),
            std::vector<std::string>{"ios", "tunnel", "start", "--userspace", "--udid=" + phone.udid(),
                                     "--tunnel-info-port=" + info_->text(),
                                     "--pair-record-path=" + pairRecords_.path().string()},
            output_.path());
        udid_ = phone.udid();
    }

    std::string infoPortFlag() const { return "--tunnel-info-port=" + info_->text(); }

    // Whether the agent lists the phone's tunnel as up.
    bool up() const {
        const auto reply = loopbackRequest(info_->port(), "/tunnels");
        const auto tunnels = json::parse(reply.body, nullptr, false);
        if (!tunnels.is_array()) return false;
        for (const auto& tunnel : tunnels)
            if (tunnel.value("udid", "") == udid_ && tunnel.value("userspaceTun", false)) return true;
        return false;
    }
    std::string said() const { return agent_->standardError() + agent_->standardOutput(); }

  private:
    std::unique_ptr<HeldPort> info_;
    std::unique_ptr<HeldPort> proxy_;
    TempDir pairRecords_;
    TempDir output_;
    std::string udid_;
    std::unique_ptr<ChildProcess> agent_;
};

TEST(GoIos, ListsRsdServicesAndProcessesThroughItsUserspaceTunnel) {
    ASSERT_TRUE(std::filesystem::exists(goIosProgram())) << goIosProgram() << " is missing: scripts/setup installs it";
    if (const auto why = appledevice::KernelTunnel::unavailableReason()) GTEST_SKIP() << *why;
    VirtualIPhone phone;
    // go-ios takes the socket's path as it is, without libusbmuxd's "UNIX:".
    ScopedEnv mux("USBMUXD_SOCKET_ADDRESS", phone.socketPath());
    // A service the device leaves out of its table stays out of the list.
    ASSERT_EQ(phone.control("rsd-hide com.apple.coredevice.pasteboardservice"), "ok");
    const auto appPid = launchTestApp(phone);

    GoIosTunnel tunnel(phone);
    ASSERT_TRUE(waitUntil([&] { return tunnel.up(); }, waitLimit)) << tunnel.said();

    const auto udid = "--udid=" + phone.udid();
    const auto services = listedServices(answerOf(runGoIos({"rsd", "ls", udid, tunnel.infoPortFlag()})));
    for (const char* name : {"com.apple.mobile.lockdown.remote.trusted", "com.apple.coredevice.appservice",
                             "com.apple.instruments.dtservicehub"})
        EXPECT_TRUE(services.count(name)) << name;
    EXPECT_FALSE(services.count("com.apple.coredevice.pasteboardservice"));
    if (HasFailure()) return;  // each command would hang alike

    expectTheAppAmongTheProcesses(answerOf(runGoIos({"ps", udid, tunnel.infoPortFlag()})), appPid);
    // Asked for apps alone, it lists the app and no daemon.
    const auto apps = answerOf(runGoIos({"ps", "--apps", udid, tunnel.infoPortFlag()}));
    EXPECT_TRUE(processesOf(apps).count(appPid)) << apps;
    EXPECT_FALSE(runsProcessNamed(apps, "SpringBoard")) << apps;
}

// go-ios reaches a device's RSD at an address and port it is given, as on
// the device's face on the local network.
TEST(GoIos, ListsWhatTheLocalNetworkFacesRsdNames) {
    ASSERT_TRUE(std::filesystem::exists(goIosProgram())) << goIosProgram() << " is missing: scripts/setup installs it";
    TempDir mac;
    VirtualIPhone::Options options;
    options.network = mac.path();
    VirtualIPhone phone(options);
    ScopedEnv mux("USBMUXD_SOCKET_ADDRESS", phone.socketPath());
    const auto record = json::parse(readFile(mac / ("coredevice/" + phone.udid() + ".json")));
    const auto rsdPort = record.at("rsdPort").get<std::uint16_t>();
    const std::vector<std::string> direct{"--udid=" + phone.udid(), "--address=::1",
                                          "--rsd-port=" + std::to_string(rsdPort)};

    // The host's own client reads the same table.
    const auto ours = runAwaitable([](std::uint16_t port) -> quellink::Awaitable<quellink::rsd::RsdHandshake> {
        LoopbackProvider provider;
        co_return co_await quellink::rsd::RsdHandshake::create(co_await provider.connectToServicePort(port));
    }(rsdPort));
    std::set<std::string> expected;
    for (const auto& [name, entry] : ours.services) expected.insert(name);
    ASSERT_FALSE(expected.empty());

    auto arguments = std::vector<std::string>{"rsd", "ls"};
    arguments.insert(arguments.end(), direct.begin(), direct.end());
    const auto listing = answerOf(runGoIos(arguments));
    EXPECT_EQ(listedServices(listing), expected);
    if (HasFailure()) return;
    EXPECT_EQ(listing.value("com.apple.instruments.dtservicehub", json::object()).value("Port", 0),
              ours.services.at("com.apple.instruments.dtservicehub").port);

    const auto appPid = launchTestApp(phone);
    arguments = {"ps"};
    arguments.insert(arguments.end(), direct.begin(), direct.end());
    expectTheAppAmongTheProcesses(answerOf(runGoIos(arguments)), appPid);
}

// A phone with a face on the local network, and the flags that take go-ios
// straight to its RSD there.
struct FacedPhone {
    TempDir mac;
    VirtualIPhone phone;
    ScopedEnv mux;
    std::vector<std::string> direct;

    FacedPhone() : phone(withNetwork(mac.path())), mux("USBMUXD_SOCKET_ADDRESS", phone.socketPath()) {
        const auto record = json::parse(readFile(mac.path() / ("coredevice/" + phone.udid() + ".json")));
        direct = {"--udid=" + phone.udid(), "--address=::1",
                  "--rsd-port=" + std::to_string(record.at("rsdPort").get<std::uint16_t>())};
    }
    static VirtualIPhone::Options withNetwork(const std::filesystem::path& folder) {
        VirtualIPhone::Options options;
        options.network = folder;
        return options;
    }
    std::vector<std::string> command(std::vector<std::string> arguments) const {
        arguments.insert(arguments.end(), direct.begin(), direct.end());
        return arguments;
    }
    GoIosRun run(std::vector<std::string> arguments) const { return runGoIos(command(std::move(arguments))); }
};

// The value a key has in the first of go-ios's log lines whose message is `message`.
json loggedValue(const std::string& log, const std::string& message, const std::string& key) {
    std::istringstream lines(log);
    for (std::string line; std::getline(lines, line);) {
        const auto entry = json::parse(line, nullptr, false);
        if (entry.is_object() && entry.value("msg", "") == message && entry.contains(key)) return entry[key];
    }
    return nullptr;
}

// go-ios's launch goes through the instruments' process control: the app
// starts with the arguments and environment given, under a pid the process
// list shows, which go-ios's kill then ends; an app that isn't installed
// isn't launched.
TEST(GoIos, LaunchStartsAnAppThatTheListShowsAndKillEnds) {
    FacedPhone faced;
    const auto launched = faced.run({"launch", "com.example.sample", "--arg=--fast", "--env=GREETING=hello"});
    ASSERT_EQ(launched.end, ChildProcess::exitedWith(0)) << launched.err;
    const auto pid = loggedValue(launched.err, "Process launched", "pid");
    ASSERT_TRUE(pid.is_number_integer()) << launched.err;
    const auto listed = processesOf(answerOf(faced.run({"ps", "--apps"})));
    ASSERT_TRUE(listed.count(pid.get<std::int64_t>())) << launched.err;
    EXPECT_EQ(listed.at(pid.get<std::int64_t>()).value("Name", ""), "sample");
    const auto launches = json::parse(faced.phone.control("launches").substr(3));
    ASSERT_FALSE(launches.empty());
    EXPECT_EQ(launches.back().value("bundle", ""), "com.example.sample");
    EXPECT_EQ(launches.back()["arguments"], json::array({"--fast"}));
    EXPECT_EQ(launches.back()["environment"].value("GREETING", ""), "hello") << launches;

    const auto killed = faced.run({"kill", "com.example.sample"});
    EXPECT_EQ(killed.end, ChildProcess::exitedWith(0)) << killed.err;
    EXPECT_FALSE(processesOf(json::parse(faced.phone.control("processes").substr(3))).count(pid.get<std::int64_t>()));
    EXPECT_FALSE(processesOf(answerOf(faced.run({"ps", "--apps"}))).count(pid.get<std::int64_t>()));

    const auto refused = faced.run({"launch", "com.example.absent"});
    EXPECT_NE(refused.end, ChildProcess::exitedWith(0)) << refused.err;
    EXPECT_FALSE(runsProcessNamed(json::parse(faced.phone.control("processes").substr(3)), "absent"));
}

// go-ios's screenshot comes through the instruments' screenshot channel:
// the screen's PNG image.
TEST(GoIos, ScreenshotSavesTheScreensImage) {
    FacedPhone faced;
    TempDir shot;
    const auto file = shot.path() / "screen.png";
    const auto taken = faced.run({"screenshot", "--output=" + file.string()});
    ASSERT_EQ(taken.end, ChildProcess::exitedWith(0)) << taken.err;
    const auto bytes = readFile(file);
    EXPECT_EQ(bytes.substr(0, 8), std::string("\x89PNG\r\n\x1a\n", 8));
    EXPECT_GT(bytes.size(), 1000u);
}

// go-ios's notifications ask for memory warnings as well as app states,
// and go on listening once the phone has taken both. Its reader takes each
// app that starts or ends as an "applicationStateNotification:" call on the
// connection's channel 0, where it hears a real phone's. (Its 1.2.0
// command prints none of them, from any device: it hands its printer only
// what its reader routes to channel -1, which its reader never does.)
TEST(GoIos, NotificationsListenOnceTheMemoryWarningsAreTakenAndHearEachApp) {
    FacedPhone faced;
    TempDir output;
    ChildProcess notifications(goIosProgram(), faced.command({"ios", "instruments", "notifications", "--trace"}),
                               output.path());
    const auto said = [&] { return notifications.standardError(); };
    ASSERT_TRUE(waitUntil(
        [&] {
            return notifications.waitForEnd(std::chrono::milliseconds(0)) ||
                   said().find("memory notifications enabled") != std::string::npos;
        },
        waitLimit))
        << said();
    EXPECT_FALSE(notifications.waitForEnd(std::chrono::milliseconds(0))) << said();
    EXPECT_EQ(said().find("failed"), std::string::npos) << said();
    EXPECT_EQ(faced.phone.control("app-states"), "ok {\"listeners\":1}");

    // What go-ios's reader took on the connection's own channel.
    const auto heard = [&] {
        std::size_t count = 0;
        std::istringstream lines(said());
        for (std::string line; std::getline(lines, line);) {
            const auto entry = json::parse(line, nullptr, false);
            if (entry.is_object() && entry.value("msg", "") == "Global Dispatcher Received" &&
                entry.value("payload", json()) == json::array({"applicationStateNotification:"}))
                ++count;
        }
        return count;
    };
    launchTestApp(faced.phone);
    const auto killed = faced.run({"kill", "com.vantorel.tolvane.testapp"});
    EXPECT_EQ(killed.end, ChildProcess::exitedWith(0)) << killed.err;
    EXPECT_TRUE(waitUntil([&] { return notifications.waitForEnd(std::chrono::milliseconds(0)) || heard() >= 2; },
                          waitLimit))
        << said();
    EXPECT_EQ(heard(), 2u) << said();
    EXPECT_FALSE(notifications.waitForEnd(std::chrono::milliseconds(0))) << said();
}

}  // namespace
}  // namespace tolvane::testing