/*
 * Checks how a phone is reached over Wi-Fi: a cabled phone's move, the return to a remembered
 * address, the store of those addresses, and the probe and turn queue of ADBLocalNetwork. Scripted
 * tests pass connect a ScriptedRunner in place of adb, a network() with a fixed reach answer, and
 * for moves recordedWait, which notes each pause instead of sleeping. One test runs the move
 * against a real adb server and a virtual phone. The pauses land in waits, which the tests share,
 * so a test that checks them clears it first.
 */
#include <gtest/gtest.h>

#include <deque>

#include "AdbClient.h"
#include "FakeADBHostServer.h"
#include "HeldPort.h"
#include "LoggedErrors.h"
#include "Refusal.h"
#include "TestSupport.h"
#include "VirtualAndroidPhone.h"
#include "android/ADB.h"
#include "android/ADBLocalNetwork.h"
#include "android/AndroidWiFi.h"
#include "foundation/Task.h"
#include "foundation/UserDefaults.h"
#include "Deadlines.h"

using namespace tolvane;
using namespace std::chrono_literals;
using Outcome = AndroidWiFi::Outcome;

namespace {

// The adb commands a Wi-Fi move runs, answered from a script: each command
// (its arguments joined by blanks) takes the next of its answers, the last
// one repeating; an answer "!" fails the command.
struct ScriptedRunner {
    // Keyed by the command without its serial. A command with no entry gives empty output and
    // counts as a success, which is how tcpip and disconnect pass without being scripted.
    std::map<std::string, std::deque<std::string>> answers;
    std::vector<std::string> calls;

    // The returned function keeps a pointer to this object, so the script must outlive it and stay
    // where it is.
    ADBRunner runner() {
        return [this](const std::vector<std::string>& arguments, const std::optional<std::string>& serial) {
            std::string command;
            for (const auto& a : arguments) command += (command.empty() ? "" : " ") + a;
            calls.push_back((serial ? *serial + ": " : "") + command);
            auto& queue = answers[command];
            if (queue.empty()) return std::string();
            // Copied, not referenced: pop_front would destroy the string before it is returned.
            auto answer = queue.front();
            if (queue.size() > 1) queue.pop_front();
            if (answer == "!") throw TolvaneError("adb: failed");
            return answer;
        };
    }
    // Compares only the end of each entry, so "devices" is counted both alone and as "SER:
    // devices".
    int count(const std::string& command) const {
        return static_cast<int>(std::count_if(calls.begin(), calls.end(), [&](const std::string& c) {
            return c.ends_with(command);
        }));
    }
};

// The reach answer is the same for every address and port. With restarts given, each restart adds
// one to the caller's counter, which must outlive the result; without it a restart does nothing.
ADBLocalNetwork network(ADBLocalNetwork::Reach reach, bool inUse = false, int* restarts = nullptr) {
    ADBLocalNetwork n;
    n.reach = [reach](const std::string&, std::uint16_t) { return reach; };
    n.serverInUse = [inUse] { return inUse; };
    n.restartServer = [restarts] {
        if (restarts) ++*restarts;
    };
    return n;
}

std::vector<double> waits;
const AndroidWiFi::Wait recordedWait = [](double seconds) { waits.push_back(seconds); };


const std::string routes = "192.168.1.0/24 dev wlan0 proto kernel scope link src 192.168.1.37\n";

}  // namespace

TEST(AndroidWiFiMove, ACabledPhoneMovesToWiFi) {
    waits.clear();
    ScriptedRunner adb;
    adb.answers["shell ip route"] = {routes};
    // A blank port means the phone isn't listening yet, so the move must run tcpip 5555 first and
    // allow for refusals until the phone listens.
    adb.answers["shell getprop service.adb.tcp.port"] = {"\n"};
    adb.answers["connect 192.168.1.37:5555"] = {"failed to connect to 192.168.1.37:5555: Connection refused",
                                                "connected to 192.168.1.37:5555"};
    // A successful connect isn't enough: the first listing still says offline, so the move has to
    // ask again until it reads device.
    adb.answers["devices"] = {"List of devices attached\n192.168.1.37:5555\toffline\n",
                              "List of devices attached\n192.168.1.37:5555\tdevice\n"};
    auto outcome = AndroidWiFi::connect("SER", {"10.0.0.9:5555"}, adb.runner(),
                                        network(ADBLocalNetwork::Reach::unreachable), recordedWait);
    EXPECT_EQ(outcome, (Outcome{Outcome::Kind::connected, "192.168.1.37:5555"}));
    EXPECT_EQ(adb.count("tcpip 5555"), 1);
    EXPECT_EQ(adb.count("disconnect 10.0.0.9:5555"), 1);
    EXPECT_EQ(adb.count("connect 192.168.1.37:5555"), 2);
    // 1 second after tcpip, 0.5 after the refused connect, 0.25 after the offline listing.
    EXPECT_EQ(waits, (std::vector<double>{1, 0.5, 0.25}));
}

TEST(AndroidWiFiMove, AddressesPortsAndRefusals) {
    {
        waits.clear();
        ScriptedRunner adb;
        // This source address belongs to the mobile data interface, not to Wi-Fi, so the move must
        // pass it over and ask wlan0 itself.
        adb.answers["shell ip route"] = {"10.0.0.0/8 dev rmnet_data0 src 10.1.2.3"};
        adb.answers["shell ip -4 addr show wlan0"] = {"3: wlan0: <UP>\n    inet 192.168.7.8/24 brd 192.168.7.255\n"};
        adb.answers["shell getprop service.adb.tcp.port"] = {"5555\n"};
        adb.answers["connect 192.168.7.8:5555"] = {"already connected to 192.168.7.8:5555"};
        // The phone is reached but hasn't allowed this computer yet, so the result is an outcome
        // to wait on and not a failure.
        adb.answers["devices"] = {"192.168.7.8:5555\tunauthorized\n"};
        auto outcome =
            AndroidWiFi::connect("SER", {}, adb.runner(), network(ADBLocalNetwork::Reach::unreachable), recordedWait);
        EXPECT_EQ(outcome, (Outcome{Outcome::Kind::waitingForApproval, "192.168.7.8:5555"}));
        EXPECT_EQ(adb.count("tcpip 5555"), 0);  // already listening: no tcpip, no pause
        EXPECT_EQ(waits, std::vector<double>{});
    }
    {
        ScriptedRunner adb;
        adb.answers["shell ip route"] = {"!"};
        adb.answers["shell ip -4 addr show wlan0"] = {"!"};
        EXPECT_EQ(tolvane::testing::plainFailure([&] {
                      AndroidWiFi::connect("SER", {}, adb.runner(), network(ADBLocalNetwork::Reach::unreachable), recordedWait);
                  }),
                  "The phone isn't on Wi-Fi: join the same Wi-Fi network as this computer, then try again.");
        // Just the two address questions: without an address the move never reads the port or runs
        // tcpip.
        EXPECT_EQ(adb.calls.size(), 2u);
    }
    {
        // Without tcpip, a refusal fails at once; with it, after 20 tries.
        ScriptedRunner adb;
        adb.answers["shell ip route"] = {routes};
        adb.answers["shell getprop service.adb.tcp.port"] = {"5555"};
        adb.answers["connect 192.168.1.37:5555"] = {"failed to connect to 192.168.1.37:5555: Connection refused"};
        auto text = tolvane::testing::plainFailure([&] {
            AndroidWiFi::connect("SER", {}, adb.runner(), network(ADBLocalNetwork::Reach::unreachable), recordedWait);
        });
        EXPECT_TRUE(text.starts_with("Couldn't reach the phone over Wi-Fi (failed to connect")) << text;
        EXPECT_EQ(adb.count("connect 192.168.1.37:5555"), 1);
        // -1 counts as not listening, like a blank, so tcpip runs and refusals are now worth
        // retrying.
        adb.answers["shell getprop service.adb.tcp.port"] = {"-1"};
        adb.calls.clear();
        tolvane::testing::plainFailure([&] {
            AndroidWiFi::connect("SER", {}, adb.runner(), network(ADBLocalNetwork::Reach::unreachable), recordedWait);
        });
        EXPECT_EQ(adb.count("connect 192.168.1.37:5555"), 20);
    }
    {
        ScriptedRunner adb;
        adb.answers["shell ip route"] = {routes};
        adb.answers["connect 192.168.1.37:5555"] = {"failed to authenticate to 192.168.1.37:5555"};
        auto outcome =
            AndroidWiFi::connect("SER", {}, adb.runner(), network(ADBLocalNetwork::Reach::unreachable), recordedWait);
        EXPECT_EQ(outcome, (Outcome{Outcome::Kind::waitingForApproval, "192.168.1.37:5555"}));
        EXPECT_EQ(adb.count("devices"), 0);
    }
}

TEST(AndroidWiFiMove, NoRouteAsksTheLocalNetworkChecker) {
    ScriptedRunner adb;
    adb.answers["shell ip route"] = {routes};
    adb.answers["shell getprop service.adb.tcp.port"] = {"5555"};
    adb.answers["connect 192.168.1.37:5555"] = {"failed to connect to 192.168.1.37:5555: No route to host",
                                                "failed to connect to 192.168.1.37:5555: No route to host",
                                                "connected to 192.168.1.37:5555"};
    adb.answers["devices"] = {"192.168.1.37:5555\tdevice\n"};
    EXPECT_EQ(tolvane::testing::plainFailure([&] {
                  // adb's "No route to host" doesn't say why; the probe's denied answer is what
                  // turns it into the denied text.
                  AndroidWiFi::connect("SER", {}, adb.runner(), network(ADBLocalNetwork::Reach::denied), recordedWait);
              }),
              ADBLocalNetwork::deniedText());

    adb.answers["connect 192.168.1.37:5555"] = {"failed to connect to 192.168.1.37:5555: No route to host",
                                                "failed to connect to 192.168.1.37:5555: No route to host",
                                                "connected to 192.168.1.37:5555"};
    int restarts = 0;
    tolvane::testing::LoggedInfo logged;
    // The probe reaches the phone while adb's server finds no route, so the server is what needs a
    // restart. Two failed answers still lead to one restart only.
    auto outcome =
        AndroidWiFi::connect("SER", {}, adb.runner(), network(ADBLocalNetwork::Reach::reached, true, &restarts), recordedWait);
    EXPECT_EQ(outcome.kind, Outcome::Kind::connected);
    EXPECT_EQ(restarts, 1);  // the user asked: restarted though another phone is online
    EXPECT_EQ(logged.lines(), (std::vector<std::string>{"adb: its server has no route to a phone this computer "
                                                        "reaches: restarting it"}));
}

TEST(AndroidWiFiReconnect, ARememberedAddressComesBackOrSaysWhy) {
    ScriptedRunner adb;
    adb.answers["connect 192.168.1.37:5555"] = {"connected to 192.168.1.37:5555"};
    AndroidWiFi::connect("192.168.1.37:5555", adb.runner(), network(ADBLocalNetwork::Reach::unreachable));

    adb.answers["connect 192.168.1.37:5555"] = {"failed to connect to '192.168.1.37:5555': Connection refused"};
    EXPECT_NE(tolvane::testing::plainFailure([&] {
                  AndroidWiFi::connect("192.168.1.37:5555", adb.runner(), network(ADBLocalNetwork::Reach::unreachable));
              }).find("Connection refused"),
              std::string::npos);

    adb.answers["connect 192.168.1.37:5555"] = {"failed to connect to 192.168.1.37:5555: No route to host"};
    int restarts = 0;
    // Unlike the move above, a reconnect must not restart a server that is in use: it throws
    // RestartPostponed and leaves the counter at 0.
    EXPECT_THROW(AndroidWiFi::connect("192.168.1.37:5555", adb.runner(),
                                      network(ADBLocalNetwork::Reach::reached, true, &restarts)),
                 ADBLocalNetwork::RestartPostponed);
    EXPECT_EQ(restarts, 0);
    // With the server free the restart goes ahead, but the script still answers "No route to
    // host", so the blocked text is given. The counter shows one restart, not a loop.
    EXPECT_EQ(tolvane::testing::plainFailure([&] {
                  AndroidWiFi::connect("192.168.1.37:5555", adb.runner(),
                                       network(ADBLocalNetwork::Reach::reached, false, &restarts));
              }),
              ADBLocalNetwork::blockedText());
    EXPECT_EQ(restarts, 1);
}

// A phone that listens on its Wi-Fi address after adb tcpip is reached
// there: the move finds the address in the phone's routes and the port it
// listens on, connects through Debian's adb server, and the phone answers
// on its new serial.
TEST(AndroidWiFiMove, AVirtualPhoneIsReachedOnItsAddressThroughTheRealAdb) {
    tolvane::testing::AdbServerProcess server;
    tolvane::testing::VirtualAndroidPhone phone;
    server.connect(phone);
    tolvane::testing::AdbClient client(server);
    const ADBRunner run = [&](const std::vector<std::string>& arguments, const std::optional<std::string>& serial) {
        return ADB::run(arguments, serial, client.sdk, 30).stdoutText();
    };
    // A port chosen at run time, so the test passes only if the move reads it from the phone and
    // doesn't assume 5555.
    tolvane::testing::HeldPort port;
    run({"tcpip", port.text()}, phone.serial());
    waits.clear();
    const auto outcome =
        AndroidWiFi::connect(phone.serial(), {}, run, network(ADBLocalNetwork::Reach::reached), recordedWait);
    const std::string wifi = "127.0.0.1:" + port.text();
    EXPECT_EQ(outcome, (Outcome{Outcome::Kind::connected, wifi}));
    EXPECT_EQ(server.stateOf(wifi), "device");
    // The same ro.serialno over both connections shows that the Wi-Fi address leads to this very
    // phone.
    EXPECT_EQ(run({"shell", "getprop ro.serialno"}, wifi), run({"shell", "getprop ro.serialno"}, phone.serial()));
}

TEST(AndroidWiFiAddresses, RememberAndForget) {
    auto defaults = UserDefaults::inMemory();
    EXPECT_TRUE(AndroidWiFi::rememberedAddresses(*defaults).empty());
    // Forgetting an unknown phone must not write an empty map, so the key stays absent.
    AndroidWiFi::forget("nobody", *defaults);
    EXPECT_FALSE(defaults->contains("androidWiFiAddresses"));
    AndroidWiFi::remember("192.168.1.37:5555", "PHONE", *defaults);
    AndroidWiFi::remember("192.168.1.38:5555", "OTHER", *defaults);
    AndroidWiFi::forget("OTHER", *defaults);
    EXPECT_EQ(AndroidWiFi::rememberedAddresses(*defaults),
              (std::map<std::string, std::string>{{"PHONE", "192.168.1.37:5555"}}));
    // 5 isn't an address: a stored value of the wrong type reads as nothing remembered and doesn't
    // throw.
    defaults->set("androidWiFiAddresses", nlohmann::json{{"PHONE", 5}});
    EXPECT_TRUE(AndroidWiFi::rememberedAddresses(*defaults).empty());
}

TEST(ADBLocalNetwork, ProbesOnLoopbackOnly) {
    std::uint16_t port = 0;
    int listener = tolvane::testing::listenOnLoopback(port);
    EXPECT_EQ(ADBLocalNetwork::probe("127.0.0.1", port, 3), ADBLocalNetwork::Reach::reached);
    ::close(listener);
    tolvane::testing::HeldPort closed;  // refused: the address answered
    const auto start = std::chrono::steady_clock::now();
    // The limit of 60 seconds is twice the time checked below, so an answer given only at the
    // limit would fail.
    EXPECT_EQ(ADBLocalNetwork::probe("127.0.0.1", closed.port(), 60), ADBLocalNetwork::Reach::reached);
    EXPECT_LT(std::chrono::steady_clock::now() - start, 30s);  // at once, not at the time-out
    // A name is never looked up, and is told only at the time-out.
    const auto late = std::chrono::steady_clock::now();
    EXPECT_EQ(ADBLocalNetwork::probe("localhost", closed.port(), 0.5), ADBLocalNetwork::Reach::unreachable);
    EXPECT_GE(std::chrono::steady_clock::now() - late, 450ms);
}

TEST(ADBLocalNetwork, TurnsRunOneAtATimeInOrder) {
    ADBLocalNetwork::Turns turns;
    std::mutex mutex;
    std::vector<std::string> events;
    auto note = [&](const std::string& e) {
        std::lock_guard guard(mutex);
        events.push_back(e);
    };
    std::atomic<bool> release{false};
    auto first = Task<void>::spawn([&] {
        try {
            // The return type is spelled out because a body that only throws would be deduced as
            // void.
            turns.run([&]() -> std::string {
                note("first starts");
                while (!release) std::this_thread::yield();
                note("first ends");
                // A failed turn must hand its error to its own caller and still let the next turn
                // run.
                throw TolvaneError("first failed");
            });
        } catch (const TolvaneError&) {
        }
    });
    // Without this wait the second task might take its turn first, and the order checked below
    // would be left to the scheduler.
    ASSERT_TRUE(tolvane::testing::waitUntil([&] {
        std::lock_guard guard(mutex);
        return !events.empty();
    }));
    auto second = Task<std::string>::spawn([&] {
        return turns.run([&] {
            note("second runs");
            return std::string("ok");
        });
    });
    release = true;
    EXPECT_EQ(tolvane::testing::within(second), "ok");
    // Once both tasks are done nothing writes events any more, so it is read without the lock.
    tolvane::testing::waitReady(first);
    EXPECT_EQ(events, (std::vector<std::string>{"first starts", "first ends", "second runs"}));
}
