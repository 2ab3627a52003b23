// The real device program, booted and shut down by the stand-in xcrun in a
// simulator home of the test's own (deeper than a socket address holds),
// spoken to over its socket.
#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <fstream>
#include <memory>
#include <sstream>
#include <thread>

#include "DeviceClient.h"
#include "platform/Shell.h"
#include "OrientationMessage.h"
#include "private/SimPlatform.h"
#include "standins/StandinFixture.h"
#include "Deadlines.h"

using namespace tolvane;
using priv::XpcValue;
using priv::wire::FrameKind;
using tolvane::testing::DeviceClient;
namespace protocol = priv::virtualdevice;
namespace fs = std::filesystem;

namespace {

// Alive and not a zombie.
bool processRuns(long pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    auto close = text.rfind(')');
    return close != std::string::npos && close + 2 < text.size() && text[close + 2] != 'Z';
}

// CPU seconds the process has used, user and system.
double processCPUSeconds(long pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::istringstream fields(text.substr(text.rfind(')') + 2));
    std::string field;
    double ticks = 0;
    // State is field 3; utime and stime are fields 14 and 15.
    for (int number = 3; number <= 15 && fields >> field; ++number)
        if (number >= 14) ticks += std::stod(field);
    return ticks / double(::sysconf(_SC_CLK_TCK));
}

std::size_t openDescriptors(long pid) {
    std::size_t count = 0;
    for ([[maybe_unused]] const auto& entry : fs::directory_iterator("/proc/" + std::to_string(pid) + "/fd")) ++count;
    return count;
}

class BootedDevice : public tolvane::testing::StandinTest {
protected:
    fs::path deepHome = home.path() / tolvane::testing::repeated("simulator-home-", 6);
    tolvane::testing::ScopedEnv deepHomeEnv{"TOLVANE_SIM_HOME", deepHome.string()};

    fs::path runtimeOf(const std::string& udid) { return deepHome / "devices" / udid / "runtime"; }
    long pidOf(const std::string& udid) {
        auto record = nlohmann::json::parse(tolvane::testing::readFile(runtimeOf(udid) / "simdevice.json"));
        return record["pid"].get<long>();
    }
    std::string deviceLog(const std::string& udid) { return tolvane::testing::readFile(runtimeOf(udid) / "device.log"); }
};

}  // namespace

TEST_F(BootedDevice, BootServesThePrivateSocketAndShutdownEndsTheProgramFirst) {
    auto udid = booted("Served");
    auto runtime = runtimeOf(udid);
    ASSERT_GT((runtime / "s").string().size(), 108u);
    EXPECT_EQ(tolvane::testing::modeOf(runtime), 0700u);
    EXPECT_TRUE(fs::exists(runtime / "ready"));
    EXPECT_EQ(listed(udid)["state"], "Booted");
    long pid = pidOf(udid);
    EXPECT_TRUE(processRuns(pid));

    DeviceClient client(runtime);
    auto hello = client.hello(protocol::deviceService);
    ASSERT_TRUE(hello);
    EXPECT_EQ(hello->kind, FrameKind::reply);
    auto state = client.ask(XpcValue::dictionary({{"request", XpcValue::string("state")}}));
    ASSERT_TRUE(state);
    EXPECT_EQ(state->value["state"], XpcValue::uint64(std::uint64_t(priv::DeviceState::booted)));

    // The log stays readable through a descriptor after the folder goes.
    int log = ::open((runtime / "device.log").c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(log, 0);
    std::atomic<bool> watching{true}, ranWhenFolderWent{false};
    tolvane::testing::EndingThread watcher([&] {
        while (watching && fs::exists(runtime)) std::this_thread::yield();
        ranWhenFolderWent = processRuns(pid);
    });
    ok({"shutdown", udid});
    watching = false;
    watcher.join();
    EXPECT_FALSE(fs::exists(runtime));
    EXPECT_FALSE(ranWhenFolderWent);
    EXPECT_FALSE(processRuns(pid));
    EXPECT_TRUE(client.closedByDevice());
    std::string words(16384, '\0');
    words.resize(std::size_t(std::max<ssize_t>(0, ::read(log, words.data(), words.size()))));
    ::close(log);
    EXPECT_NE(words.find("shutting down (signal 15)"), std::string::npos) << words;
    EXPECT_EQ(listed(udid)["state"], "Shutdown");
}

TEST_F(BootedDevice, RefusalsAndMalformedFramesEndOnlyTheirConnection) {
    auto udid = booted("Guarded");
    auto runtime = runtimeOf(udid);
    DeviceClient steady(runtime);
    ASSERT_TRUE(steady.hello(protocol::lookupService));

    DeviceClient unknown(runtime);
    auto refusal = unknown.hello("com.example.none");
    ASSERT_TRUE(refusal);
    EXPECT_EQ(refusal->kind, FrameKind::error);
    EXPECT_EQ(refusal->value["error"], XpcValue::string("noService"));
    EXPECT_TRUE(unknown.closedByDevice());

    DeviceClient garbage(runtime);
    ASSERT_TRUE(garbage.hello(protocol::hidDigitizerService));
    garbage.sendBytes({0xFF, 0xFF, 0xFF, 0x7F, 2});
    EXPECT_TRUE(garbage.closedByDevice());

    // A client killed in the middle of a frame: the only copy of its socket
    // is in a child process that dies.
    DeviceClient killed(runtime);
    ASSERT_TRUE(killed.hello(protocol::hidDigitizerService));
    pid_t child = ::fork();
    if (child == 0) {
        const std::uint8_t half[] = {100, 0, 0, 0, 2, 1, 0, 0};
        (void)!::write(killed.fd(), half, sizeof half);
        for (;;) ::pause();
    }
    killed.close();
    ::kill(child, SIGKILL);
    ::waitpid(child, nullptr, 0);

    auto port = steady.ask(XpcValue::dictionary({{"name", XpcValue::string(protocol::workspacePortName)}}));
    ASSERT_TRUE(port);
    EXPECT_NE(port->value["port"], XpcValue::uint64(0));
    EXPECT_TRUE(tolvane::testing::waitUntil([&] {
        return deviceLog(udid).find(
                   "com.apple.coredevice.feature.remote.hid.digitizer: malformed frame (a frame of 2147483647 bytes is "
                   "over the limit of 4194304)") != std::string::npos;
    })) << deviceLog(udid);
    EXPECT_NE(deviceLog(udid).find("com.example.none: no service named com.example.none is registered"), std::string::npos);
    EXPECT_TRUE(processRuns(pidOf(udid)));
}

TEST_F(BootedDevice, WorkspaceRotationMessagesAndDisplayInformation) {
    auto udid = booted("Turned");
    auto runtime = runtimeOf(udid);
    DeviceClient lookup(runtime), mach(runtime);
    ASSERT_TRUE(lookup.hello(protocol::lookupService));
    ASSERT_TRUE(mach.hello(protocol::machService));
    auto answer = lookup.ask(XpcValue::dictionary({{"name", XpcValue::string(protocol::workspacePortName)}}));
    ASSERT_TRUE(answer);
    auto port = std::uint32_t(*answer->value["port"].asUint64());
    DeviceClient watched(runtime);
    ASSERT_TRUE(watched.hello(protocol::deviceService));
    auto ports = watched.ask(XpcValue::dictionary({{"request", XpcValue::string("ioPorts")}}));
    ASSERT_TRUE(ports && ports->value["ports"].asArray() && !ports->value["ports"].asArray()->empty());
    auto display = (*ports->value["ports"].asArray())[0]["display"];
    ASSERT_TRUE(watched.ask(XpcValue::dictionary({{"request", XpcValue::string("registerScreenCallbacks")},
                                                  {"display", display},
                                                  {"uuid", XpcValue::string("turns")}})));

    struct Case {
        const char* name;
        std::vector<std::uint8_t> bytes;
        int kern;
    };
    auto shortSize = tolvane::testing::orientationMessage(port, 3);
    shortSize[4] = 24;
    const Case cases[] = {
        {"landscape left", tolvane::testing::orientationMessage(port, 3), priv::kernSuccess},
        {"unknown port", tolvane::testing::orientationMessage(port ^ 0x40, 3), priv::machSendInvalidDest},
        {"shorter than a header", std::vector<std::uint8_t>(20), priv::machSendMsgTooSmall},
        {"size field not the length", shortSize, priv::machSendMsgTooSmall},
        {"another message id", tolvane::testing::orientationMessage(port, 3, 77), priv::kernSuccess},
        {"orientation 9", tolvane::testing::orientationMessage(port, 9), priv::kernSuccess},
    };
    for (auto& c : cases) {
        auto sent = mach.ask(XpcValue::dictionary({{"bytes", XpcValue::data(c.bytes)}, {"timeoutMs", XpcValue::uint64(2000)}}));
        ASSERT_TRUE(sent) << c.name;
        EXPECT_EQ(sent->value, XpcValue::dictionary({{"kern", XpcValue::int64(c.kern)}})) << c.name;
    }
    EXPECT_TRUE(tolvane::testing::waitUntil([&] {
        auto log = deviceLog(udid);
        return log.find("PurpleWorkspacePort: a message ignored (id 77)") != std::string::npos &&
               log.find("PurpleWorkspacePort: a message ignored (orientation 9)") != std::string::npos;
    })) << deviceLog(udid);

    // Landscape left turned the interface: the properties event says so.
    std::optional<XpcValue> turned;
    for (auto event = watched.next(); event && !turned; event = watched.next())
        if (event->value["event"] == XpcValue::string("properties")) turned = event->value["properties"];
    ASSERT_TRUE(turned);
    EXPECT_EQ((*turned)["uiOrientation"], XpcValue::uint64(4));

    DeviceClient info(runtime);
    ASSERT_TRUE(info.hello(protocol::displayInfoService));
    auto reply = info.ask(XpcValue::dictionary({
        {"CoreDevice.actionIdentifier", XpcValue::string("com.apple.coredevice.action.displayinfo")},
        {"CoreDevice.deviceIdentifier", XpcValue::string(udid)},
        {"CoreDevice.invocationIdentifier", XpcValue::string("0F1E2D3C-4B5A-6978-8796-A5B4C3D2E1F0")},
        {"CoreDevice.CoreDeviceDDIProtocolVersion", XpcValue::int64(1)},
        {"CoreDevice.coreDeviceVersion",
         XpcValue::dictionary({{"components", XpcValue::array({XpcValue::uint64(651), XpcValue::uint64(13)})},
                               {"originalComponentsCount", XpcValue::int64(2)},
                               {"stringValue", XpcValue::string("651.13.5b")}})},
        {"CoreDevice.input", XpcValue::dictionary()},
    }));
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->kind, FrameKind::reply);
    EXPECT_EQ(reply->replyTo, info.lastId());
    auto& shown = reply->value["CoreDevice.output"]["displays"];
    ASSERT_TRUE(shown.asArray() && !shown.asArray()->empty()) << reply->value.description();
    EXPECT_EQ((*shown.asArray())[0]["currentOrientation"], XpcValue::string("rot270"));
}

// With no descriptor left for a client, the device closes the connections it
// can't serve and waits before it tries again, rather than spinning on the
// socket that stays readable; once descriptors free, it serves again.
TEST_F(BootedDevice, OutOfDescriptorsItClosesWhatItCantServeAndServesAgainOnceSomeFree) {
    auto udid = booted("Crowded");
    const auto runtime = runtimeOf(udid);
    const long pid = pidOf(udid);
    rlimit original{};
    ASSERT_EQ(::prlimit(pid_t(pid), RLIMIT_NOFILE, nullptr, &original), 0);
    rlimit few = original;
    few.rlim_cur = openDescriptors(pid) + 4;
    ASSERT_EQ(::prlimit(pid_t(pid), RLIMIT_NOFILE, &few, nullptr), 0);

    // Clients take the descriptors left until one is closed unserved.
    std::vector<std::unique_ptr<DeviceClient>> held;
    for (;;) {
        auto client = std::make_unique<DeviceClient>(runtime);
        if (!client->hello(protocol::lookupService)) {
            ASSERT_TRUE(client->closedByDevice());
            break;
        }
        held.push_back(std::move(client));
        ASSERT_LT(held.size(), 16u) << "the limit didn't hold";
    }

    // While it is out of descriptors, every newcomer is closed, and the
    // device idles rather than using a core.
    const auto started = std::chrono::steady_clock::now();
    const double cpuBefore = processCPUSeconds(pid);
    std::size_t refused = 0;
    while (refused < 5 || std::chrono::steady_clock::now() - started < std::chrono::seconds(1)) {
        DeviceClient client(runtime);
        ASSERT_FALSE(client.hello(protocol::lookupService));
        ASSERT_TRUE(client.closedByDevice());
        ++refused;
    }
    const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    EXPECT_LT(processCPUSeconds(pid) - cpuBefore, wall / 4) << refused << " refused in " << wall << " s";

    held.clear();
    EXPECT_TRUE(tolvane::testing::waitUntil(
        [&] { return DeviceClient(runtime).hello(protocol::lookupService).has_value(); }, std::chrono::seconds(60)));
    ASSERT_EQ(::prlimit(pid_t(pid), RLIMIT_NOFILE, &original, nullptr), 0);
}

TEST_F(BootedDevice, ADeviceWhoseFolderWentEndsByItself) {
    auto udid = booted("Abandoned");
    long pid = pidOf(udid);
    fs::remove_all(runtimeOf(udid));
    EXPECT_TRUE(tolvane::testing::waitUntil([&] { return !processRuns(pid); }));
    // With its program gone it is shut down, as a simulator that crashed.
    EXPECT_EQ(listed(udid)["state"], "Shutdown");

    // Booted again, it serves anew.
    ok({"boot", udid});
    DeviceClient client(runtimeOf(udid));
    EXPECT_TRUE(client.hello(protocol::lookupService));
}

TEST_F(BootedDevice, ABootWhoseDeviceDoesntServeFailsAndLeavesItShutDown) {
    // xcrun copied into a folder of its own (with the app program its shell
    // runs), beside a device program of the test's choosing.
    tolvane::testing::TempDir tools;
    fs::copy_file(xcrunPath(), tools / "xcrun");
    fs::copy_file(tolvane::testing::binPath("tolvane-sim-app"), tools / "tolvane-sim-app");
    auto bootWith = [&](const std::optional<std::string>& deviceScript) {
        fs::remove(tools / "tolvane-simdevice");
        if (deviceScript) {
            tolvane::testing::writeFile(tools / "tolvane-simdevice", "#!/bin/sh\n" + *deviceScript);
            fs::permissions(tools / "tolvane-simdevice", fs::perms::owner_all);
        }
        auto udid = create("Failing");
        auto started = std::chrono::steady_clock::now();
        auto run = Shell::run((tools / "xcrun").string(), {"simctl", "boot", udid}, std::nullopt, 30, std::nullopt,
                               false, std::nullopt, nullptr);
        auto took = std::chrono::steady_clock::now() - started;
        return std::tuple(udid, run.status, run.stderrText(), took);
    };
    struct Case {
        const char* name;
        std::optional<std::string> script;
        const char* says;
        bool waitsItOut;
    };
    const Case cases[] = {
        {"no program", std::nullopt, "Unable to boot device because its virtual device didn't start (can't start ", false},
        {"ends at once", "echo 'no screens today' >&2; exit 3\n",
         "Unable to boot device because its virtual device didn't start (no screens today)", false},
        {"never serves", "echo $$ > \"$(dirname \"$0\")/never.pid\"; exec sleep 60\n",
         "Unable to boot device because its virtual device didn't start", true},
    };
    for (auto& c : cases) {
        auto [udid, status, err, took] = bootWith(c.script);
        EXPECT_NE(status, 0) << c.name;
        EXPECT_NE(err.find(c.says), std::string::npos) << c.name << ": " << err;
        EXPECT_EQ(listed(udid)["state"], "Shutdown") << c.name;
        EXPECT_FALSE(fs::exists(runtimeOf(udid))) << c.name;
        EXPECT_EQ(took >= std::chrono::seconds(5), c.waitsItOut) << c.name;
    }
    // The one that never served was stopped.
    auto pid = std::stol(tolvane::testing::readFile(tools / "never.pid"));
    EXPECT_FALSE(processRuns(pid));
}
