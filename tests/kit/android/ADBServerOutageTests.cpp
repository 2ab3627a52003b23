// The adb server going away under the Android device source: while it is
// gone the source's list says so (and so do the tools that find no device),
// it starts a new one, and the Wi-Fi phones the old one had come back
// whoever connected them. First through a host-protocol server the test
// takes away, then through Debian's adb server killed under virtual phones
// it reached over TCP.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <future>
#include <mutex>
#include <thread>

#include "AdbClient.h"
#include "FakeADBHostServer.h"
#include "FakeAgentHost.h"
#include "HeldPort.h"
#include "LoggedErrors.h"
#include "ScopedManualClock.h"
#include "ScriptedADB.h"
#include "TestSupport.h"
#include "VirtualAndroidPhone.h"
#include "android/ADBAndroidSource.h"
#include "android/AndroidWiFi.h"
#include "foundation/TolvaneError.h"
#include "mcp/MCPAgent.h"
#include "foundation/UserDefaults.h"
#include "toolbase/ToolDevices.h"
#include "Deadlines.h"

namespace tolvane {

// An outage as its fields, so that a comparison that fails says which differs.
static void PrintTo(const ADBOutage& outage, std::ostream* out) {
    *out << "{server \"" << outage.server << "\", Wi-Fi [";
    for (std::size_t i = 0; i < outage.wiFi.size(); ++i) *out << (i ? ", " : "") << outage.wiFi[i];
    *out << "], " << (outage.back ? "back" : "gone") << "}";
}

}  // namespace tolvane

using namespace tolvane;
using namespace std::chrono_literals;
using tolvane::testing::callsMatching;
using tolvane::testing::TempDir;

namespace {

bool containsLine(const std::vector<std::string>& lines, const std::string& fragment) {
    return std::any_of(lines.begin(), lines.end(),
                       [&](const std::string& line) { return line.find(fragment) != std::string::npos; });
}

// A source whose server is a host-protocol server while `up`, and a port
// where nobody listens otherwise; adb's start-server does nothing, and each
// Wi-Fi "connect" waits until the test opens the gate, then succeeds.
struct OutageRig {
    OutageRig() {
        ADBAndroidSource::Environment environment;
        environment.locateSDK = [sdk = sdk] { return sdk; };
        environment.server = [this] { return up ? fake.server() : ADBServer{"127.0.0.1", nobody.port()}; };
        environment.defaults = defaults;
        environment.wifiRunner = [this](const std::vector<std::string>& arguments, const std::optional<std::string>&) {
            std::unique_lock guard(mutex);
            std::string call;
            for (const auto& word : arguments) call += (call.empty() ? "" : " ") + word;
            calls.push_back(call);
            tolvane::testing::waitOn(opened, guard, [&] { return open; }, "the connects' gate");
            return "connected to " + arguments.back();
        };
        ADBLocalNetwork network;
        network.reach = [](const std::string&, std::uint16_t) { return ADBLocalNetwork::Reach::unreachable; };
        network.restartServer = [] {};
        network.serverInUse = [] { return false; };
        environment.network = network;
        environment.serverListeners = [this](const ADBServer&) { return std::vector<std::uint64_t>{listener}; };
        source = ADBAndroidSource::create(nullptr, environment);
    }
    ~OutageRig() { openGate(); }

    void openGate() {
        {
            std::lock_guard guard(mutex);
            open = true;
        }
        opened.notify_all();
    }
    std::vector<std::string> wifiCalls() {
        std::lock_guard guard(mutex);
        auto sorted = calls;
        std::sort(sorted.begin(), sorted.end());
        return sorted;
    }

    tolvane::testing::FakeADBHostServer fake;
    tolvane::testing::HeldPort nobody;
    std::atomic<bool> up{true};
    // The socket the server listens on: another once a new server runs.
    std::atomic<std::uint64_t> listener{1};
    TempDir folder;
    AndroidSDK sdk = tolvane::testing::scriptedADB(folder, "exit 0");
    std::shared_ptr<UserDefaults> defaults = UserDefaults::inMemory();
    std::mutex mutex;
    std::condition_variable opened;
    bool open = false;
    std::vector<std::string> calls;
    std::shared_ptr<ADBAndroidSource> source;
};

}  // namespace

TEST(ADBServerOutage, WhatTheServerListedDecidesWhatIsSaidAndConnectedAgain) {
    struct Row {
        const char* what;
        std::string listed;
        std::vector<std::string> remembered;  // addresses the app connected
        bool stopped;                         // an outage is told and the server started
        std::vector<std::string> wiFi;        // connected again once it is back
    };
    const Row rows[] = {
        {"nothing listed: nothing lost", "", {}, false, {}},
        {"an emulator", "emulator-5554\tdevice product:sdk_gphone64 model:sdk transport_id:1\n", {}, true, {}},
        // adb finds an mDNS service again by itself; an offline link is
        // tried all the same; the app's own link is connected once.
        {"Wi-Fi phones",
         "127.0.0.1:5555\tdevice product:tokay model:Pixel_9 device:tokay transport_id:2\n"
         "adb-4B021FDAQ0012X-AbCdEf._adb-tls-connect._tcp\tdevice product:tokay model:Pixel_9 transport_id:3\n"
         "192.0.2.7:40001\toffline transport_id:4\n"
         "R58N12ABCDE\tdevice usb:1-2 product:a52 model:SM_A525F transport_id:5\n",
         {"127.0.0.1:5555"},
         true,
         {"127.0.0.1:5555", "192.0.2.7:40001"}},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        tolvane::testing::LoggedInfo logged;
        OutageRig rig;
        for (const auto& address : row.remembered) AndroidWiFi::remember(address, "PHONE-" + address, *rig.defaults);
        rig.fake.setList(row.listed);
        EXPECT_EQ(rig.source->list().adbStopped, std::nullopt);

        rig.up = false;
        auto gone = rig.source->list();
        const auto server = "127.0.0.1:" + rig.nobody.text();
        if (row.stopped) {
            EXPECT_EQ(gone.adbStopped, (ADBOutage{server, row.wiFi, false}));
            if (gone.adbStopped) {
                EXPECT_EQ(gone.adbStopped->sentence(),
                          "adb stopped: no adb server answers on " + server +
                              ", so its Android devices are missing from the list; Tolvane is starting it again.");
            }
        } else {
            EXPECT_EQ(gone.adbStopped, std::nullopt);
        }
        EXPECT_EQ(callsMatching(rig.folder, "start-server"), row.stopped ? 1u : 0u);
        EXPECT_EQ(containsLine(logged.lines(), "stopped (it listed"), row.stopped);

        // A new server lists nothing: the Wi-Fi phones are connected again.
        rig.fake.setList("");
        rig.up = true;
        auto back = rig.source->list();
        if (row.wiFi.empty()) {
            EXPECT_EQ(back.adbStopped, std::nullopt);
        } else {
            EXPECT_EQ(back.adbStopped, (ADBOutage{server, row.wiFi, true}));
            if (back.adbStopped) {
                EXPECT_EQ(back.adbStopped->sentence(), "adb stopped and has started again: Tolvane is connecting " +
                                                           row.wiFi[0] + ", " + row.wiFi[1] + " over Wi-Fi again.");
            }
        }
        std::vector<std::string> connects;
        for (const auto& serial : row.wiFi) connects.push_back("connect " + serial);
        if (!row.wiFi.empty()) {
            ASSERT_TRUE(tolvane::testing::waitUnless(
                [&] { return rig.wifiCalls().size() == row.wiFi.size(); },
                "a connect the outage didn't call for",
                [&] {
                    const auto calls = rig.wifiCalls();
                    return std::any_of(calls.begin(), calls.end(), [&](const std::string& call) {
                        return std::find(connects.begin(), connects.end(), call) == connects.end();
                    });
                }))
                << ::testing::PrintToString(rig.wifiCalls());
        }
        rig.openGate();
        // Connecting again, the list says so, and then says nothing.
        std::optional<ADBOutage> said;
        EXPECT_TRUE(
            tolvane::testing::waitUnless([&] { return !said; }, "the list told another outage",
                                         [&] {
                                             said = rig.source->list().adbStopped;
                                             return said && *said != ADBOutage{server, row.wiFi, true};
                                         }))
            << ::testing::PrintToString(said);
        EXPECT_EQ(rig.wifiCalls(), connects);
    }
}

// The phones a server listed before it stopped, or before the app
// restarted it, are told as being listed anew (not as gone) until the new
// server lists each, or until 10 seconds after it answers with its Wi-Fi
// phones back: a phone it never finds is then gone as any other.
TEST(ADBServerOutage, ThePhonesOfALostServerAreToldAsComingBackUntilListedOrTimeIsUp) {
    const std::string usb = "R58N12ABCDE\tdevice usb:1-2 product:a52 model:SM_A525F transport_id:5\n";
    const std::string other = "RF8T21XYZ\tdevice usb:1-3 product:a52 model:SM_A525F transport_id:6\n";
    for (const std::string way : {"stopped", "restarted by the app", "started anew between two looks"}) {
        SCOPED_TRACE(way);
        tolvane::testing::ScopedManualClock clock;
        OutageRig rig;
        rig.fake.setList(usb + other);
        auto before = rig.source->list();
        std::vector<std::string> ids;
        for (const auto& phone : before.phones) ids.push_back(phone.id);
        std::sort(ids.begin(), ids.end());
        ASSERT_EQ(ids.size(), 2u);
        EXPECT_TRUE(before.relisting.empty());

        rig.fake.setList("");
        if (way == "stopped") {
            rig.up = false;
            auto gap = rig.source->list();
            EXPECT_TRUE(gap.adbStopped);
            EXPECT_EQ(gap.relisting, ids);
            rig.up = true;
        } else if (way == "restarted by the app") {
            tolvane::testing::ScopedEnv port("ANDROID_ADB_SERVER_PORT", std::to_string(rig.fake.server().port));
            ADB::restartServer(rig.sdk);
        } else {
            // Killed and started again by someone else, with no look between.
            rig.listener = 2;
        }
        // The new server answers, listing nothing yet: no outage is left to
        // tell (no Wi-Fi phone to connect again), but the phones are coming.
        auto back = rig.source->list();
        EXPECT_EQ(back.adbStopped, std::nullopt);
        EXPECT_TRUE(back.phones.empty());
        EXPECT_EQ(back.relisting, ids);

        // It finds one; the other is awaited 10 seconds from its answer.
        rig.fake.setList(usb);
        auto found = rig.source->list();
        ASSERT_EQ(found.phones.size(), 1u);
        EXPECT_EQ(found.relisting, std::vector<std::string>{ids[0] == found.phones[0].id ? ids[1] : ids[0]});
        clock->advance(std::chrono::seconds(10));
        EXPECT_EQ(rig.source->list().relisting.size(), 1u);
        clock->advance(std::chrono::seconds(1));
        EXPECT_TRUE(rig.source->list().relisting.empty());
        // What it lists from then on is what a next loss awaits.
        rig.fake.setList(usb + other);
        EXPECT_TRUE(rig.source->list().relisting.empty());
    }
}

// Debian's adb server with two virtual phones it reached over TCP: one the
// user connected with `adb connect`, one the app connected (remembered).
// The server is killed; while none answers, the list and a tool that finds
// no device say adb stopped; the source's start is held back once so the
// gap can be seen, then starts a new server, which lists both phones again.
class ADBServerKilled : public ::testing::TestWithParam<const char*> {};

// A host whose devices are the phones of a fresh list of the source, and
// whose Android list is that list.
class SourceHost : public tolvane::testing::FakeAgentHost {
public:
    explicit SourceHost(std::shared_ptr<ADBAndroidSource> source) : source_(std::move(source)) {}
    std::vector<DeviceRecord> devices() override {
        android = source_->list();
        std::vector<DeviceRecord> listed;
        for (const auto& phone : android.phones) listed.emplace_back(phone);
        return listed;
    }

private:
    std::shared_ptr<ADBAndroidSource> source_;
};

TEST_P(ADBServerKilled, ItsWiFiPhonesComeBackWithTheNewServerAndTheGapIsTold) {
    const std::string way = GetParam();
    tolvane::testing::ScopedManualClock clock;
    tolvane::testing::AdbServerProcess adb;
    tolvane::testing::VirtualAndroidPhone byUser;
    tolvane::testing::VirtualAndroidPhone byApp(tolvane::testing::VirtualAndroidPhone::Options{.model = "Pixel 8"});
    adb.connect(byUser);
    adb.connect(byApp);
    tolvane::testing::AdbClient client(adb);
    tolvane::testing::RestartedServerKiller killServer{client.sdk};
    tolvane::testing::LoggedInfo logged;

    // adb for the source: the real one, but a start-server refused while
    // the test holds it back.
    TempDir folder;
    const auto hold = folder / "hold";
    // A Wi-Fi phone's connect waits while the test holds it, so a look can
    // come while the phones are still being connected again.
    const auto holdConnects = folder / "hold-connects";
    const auto sdk = tolvane::testing::scriptedADB(
        folder, "[ \"$1\" = start-server ] && [ -f '" + hold.string() + "' ] && exit 1\n" +
                    "case \" $* \" in *\" connect \"*) while [ -f '" + holdConnects.string() +
                    "' ]; do sleep 0.05; done;; esac\nexec /usr/bin/adb \"$@\"");
    const ADBServer server{"127.0.0.1", adb.port()};
    ADBAndroidSource::Environment environment;
    environment.locateSDK = [sdk] { return sdk; };
    environment.server = [server] { return server; };
    environment.defaults = UserDefaults::inMemory();
    environment.wifiRunner = [sdk](const std::vector<std::string>& arguments, const std::optional<std::string>& serial) {
        return ADB::run(arguments, serial, sdk, 30).stdoutText();
    };
    ADBLocalNetwork network;
    network.reach = [](const std::string&, std::uint16_t) { return ADBLocalNetwork::Reach::unreachable; };
    network.restartServer = [] { ADD_FAILURE() << "no restart for a local-network block here"; };
    network.serverInUse = [] { return true; };
    environment.network = network;
    AndroidWiFi::remember(byApp.serial(), "BY-APP", *environment.defaults);
    auto source = ADBAndroidSource::create(nullptr, environment);

    auto online = [](const AndroidList& list, const std::string& serial) {
        for (const auto& phone : list.phones)
            for (const auto& link : phone.links)
                if (link.serial == serial && link.state == AndroidPhone::State::online) return true;
        return false;
    };
    auto before = source->list();
    EXPECT_TRUE(online(before, byUser.serial()));
    EXPECT_TRUE(online(before, byApp.serial()));
    EXPECT_EQ(before.adbStopped, std::nullopt);

    // The phone reads of that list are over: a client that began after the
    // kill would start a server of its own.
    ASSERT_TRUE(tolvane::testing::adbClientsEnded(30s));
    tolvane::testing::writeFile(hold, "");
    if (way == std::string("SIGKILL"))
        adb.kill();
    else
        EXPECT_EQ(adb.run({"kill-server"}).status, 0);
    // A server on its way out may still accept and then reset the
    // connection: gone is when nobody accepts.
    ASSERT_TRUE(tolvane::testing::waitUntil([&] {
        try {
            return !ADB::listDevices(server);
        } catch (const TolvaneError&) {
            return false;
        }
    })) << "the server still answers";

    // The gap: no server, the start held back.
    auto gap = source->list();
    EXPECT_TRUE(gap.phones.empty());
    ASSERT_TRUE(gap.adbStopped);
    EXPECT_EQ(gap.adbStopped->server, server.description());
    auto wiFi = gap.adbStopped->wiFi;
    std::sort(wiFi.begin(), wiFi.end());
    auto expected = std::vector<std::string>{byUser.serial(), byApp.serial()};
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(wiFi, expected);
    EXPECT_FALSE(gap.adbStopped->back);
    EXPECT_EQ(callsMatching(folder, "start-server"), 1u);

    // A tool call that names the phone meanwhile waits a few seconds for
    // the phones to be listed again.
    tolvane::testing::FakeAgentHost host;
    host.records = {tolvane::testing::bootedPhoneRecord("SIM", "iPhone 17")};
    host.android = gap;
    const auto asked = clock->monotonic();
    auto naming = Task<std::string>::spawn([&] {
        try {
            TolvaneTools::device(std::string("Pixel 9"), false, host);
        } catch (const TolvaneError& error) {
            return error.message();
        }
        return std::string("found");
    });
    while (!naming.waitFor(0ms))
        if (clock->waitForSleepers(1, 1000ms)) clock->advance(100ms);
    const auto refusal = tolvane::testing::within(naming);
    EXPECT_GE(clock->monotonic() - asked, 5s) << "the call didn't wait for the phones";
    // Its phones are awaited from the server started again: the agent is
    // told to ask again, not to look for another device.
    EXPECT_EQ(refusal, "No device matches \"Pixel 9\" yet: a device that has just come is still being identified. "
                       "Try again in a few seconds, or call list_devices. adb stopped: no adb server answers on " +
                           server.description() +
                           ", so its Android devices are missing from the list; Tolvane is starting it again. Try "
                           "again in a few seconds.");

    // Both phones are told as coming back, not as gone.
    const auto idOf = [&](const std::string& serial) {
        for (const auto& phone : before.phones)
            for (const auto& link : phone.links)
                if (link.serial == serial) return phone.id;
        return std::string();
    };
    auto ids = std::vector<std::string>{idOf(byUser.serial()), idOf(byApp.serial())};
    std::sort(ids.begin(), ids.end());
    EXPECT_EQ(gap.relisting, ids);

    // The next start, a minute on, goes through. A call meanwhile on the
    // session's phone, through a host that lists what the source lists,
    // waits for the phone rather than refusing it, and goes on with it once
    // the new server has it back.
    std::filesystem::remove(hold);
    clock->advance(61s);
    // The look that starts the server, and one more while its phones are
    // still being connected: the server it started is the source's own, no
    // second restart whose phones would be connected again.
    tolvane::testing::writeFile(holdConnects, "");
    source->list();
    ASSERT_TRUE(tolvane::testing::waitUntil([&] { return callsMatching(folder, "connect " + byUser.serial()) == 1; }))
        << "the user's phone isn't being connected again";
    source->list();
    std::filesystem::remove(holdConnects);
    SourceHost listing(source);
    auto agent = std::make_shared<MCPAgent>();
    agent->setDeviceUDID(idOf(byApp.serial()));
    std::promise<std::thread::id> caller;
    auto calling = Task<std::optional<std::string>>::spawn([&] {
        caller.set_value(std::this_thread::get_id());
        return MCPAgent::withCurrent(agent, [&] { return TolvaneTools::sessionDevice(std::nullopt, listing); });
    });
    ASSERT_TRUE(clock->waitForSleeper(caller.get_future().get(), 30000ms)) << "the call didn't wait for the phone";
    EXPECT_TRUE(tolvane::testing::waitUntil([&] { return adb.stateOf(byApp.serial()) == "device"; }))
        << "the app's phone: " << adb.stateOf(byApp.serial());
    clock->advance(100ms);
    EXPECT_EQ(tolvane::testing::within(calling), idOf(byApp.serial()));

    AndroidList after;
    EXPECT_TRUE(tolvane::testing::waitUntil([&] {
        after = source->list();
        return online(after, byUser.serial()) && online(after, byApp.serial()) && !after.adbStopped;
    })) << "user's phone " << adb.stateOf(byUser.serial()) << ", app's phone " << adb.stateOf(byApp.serial());
    // Each once: the app's remembered one isn't relinked alongside.
    EXPECT_EQ(callsMatching(folder, "connect " + byUser.serial()), 1u);
    EXPECT_EQ(callsMatching(folder, "connect " + byApp.serial()), 1u);
    const auto lines = logged.lines();
    EXPECT_TRUE(containsLine(lines, "adb: the adb server on")) << "the loss is logged";
    EXPECT_TRUE(containsLine(lines, "stopped (it listed 2 devices, 2 over Wi-Fi)"));
    EXPECT_TRUE(containsLine(lines, "adb: the adb server answers again: connecting"));
    EXPECT_TRUE(tolvane::testing::adbClientsEnded(30s));
}

INSTANTIATE_TEST_SUITE_P(Ways, ADBServerKilled, ::testing::Values("SIGKILL", "KillServer"));
