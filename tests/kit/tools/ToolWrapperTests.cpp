/*
 * Exercises the wrapper that surrounds a tool's handler, and the store that remembers listings,
 * views and foreground apps, with a fake host and scripted engines standing in for devices. In the
 * device tests a wrapped handler first resolves its device through deviceAndEngine, which ties the
 * call to that device. The case then changes the host's records or the engine's status from inside
 * the handler, and the handler returns or throws. What leaves the wrapper is compared as exact
 * text, so a missing, doubled or reordered sentence fails a case. The store's tests instead switch
 * the current agent with MCPAgent::withCurrent and look at what each side can read back.
 */
#include <gtest/gtest.h>

#include "devices/BridgeFailureText.h"

#include <atomic>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "Deadlines.h"
#include "TestSupport.h"
#include "devices/AndroidPhone.h"
#include "devices/DeviceRecord.h"
#include "devices/SimulatorTypes.h"
#include "foundation/Task.h"
#include "foundation/TolvaneError.h"
#include "mcp/MCPAgent.h"
#include "support/FakeAgentHost.h"
#include "support/ScriptedEngine.h"
#include "toolbase/ToolDevices.h"
#include "toolbase/ToolListings.h"
#include "toolfacts/ToolFacts.h"
#include "tools/ToolWrapper.h"
#include "viewhierarchy/ViewHierarchySnapshot.h"

using namespace tolvane;
using nlohmann::json;
namespace tt = tolvane::TolvaneTools;

// Two things decide the result: the tool's own fact and the call's arguments. With empty arguments
// fill reads the screen and take_screenshot doesn't, while tap depends on what it is given: a ref
// that is a string, or a then of "changes" or "elements", makes it read.
TEST(ToolWrapper, WhichCallsReadTheScreen) {
    struct Case {
        const char* tool;
        json arguments;
        bool reads;
    };
    const Case cases[] = {
        {"fill", json::object(), true},
        {"hide_keyboard", json::object(), true},
        {"tap", {{"x", 1}, {"y", 2}}, false},
        {"tap", {{"then", "none"}}, false},
        {"tap", {{"then", "changes"}}, true},
        {"tap", {{"then", "elements"}}, true},
        {"tap", {{"ref", "e12"}}, true},
        {"tap", {{"ref", 12}}, false},      // not a text: not a reference
        {"swipe", {{"then", true}}, false},  // not a text either
        {"take_screenshot", json::object(), false},
    };
    for (const auto& c : cases) {
        // The tool name alone wouldn't identify a failing case, since tap appears several times,
        // so the arguments go into the trace too.
        SCOPED_TRACE(std::string(c.tool) + " " + c.arguments.dump());
        // Stops the test on a tool without facts, because the next line dereferences the pointer.
        ASSERT_NE(ToolFacts::of(c.tool), nullptr);
        EXPECT_EQ(tt::readsScreen(ToolFacts::of(c.tool)->readsScreen, c.arguments), c.reads);
    }
}

// With false passed to wrap, the arguments decide the flag here: then "changes" binds true and
// "none" binds false.
TEST(ToolWrapper, BindsTheFlagForExactlyTheHandlersCallAndPassesAnswersAndErrorsThrough) {
    bool seen = false;
    auto wrapped = tt::wrap(false, [&](const json& arguments) {
        seen = tt::callReadsScreen();
        // Tasks the handler starts see the call's flag too.
        auto inherited = Task<bool>::spawn([] { return tt::callReadsScreen(); }).value();
        // Compared with seen rather than with true, because this handler also runs for a call
        // whose flag is false. The task's value is taken inside the handler, while the call's flag
        // is still bound.
        EXPECT_EQ(inherited, seen);
        if (arguments.contains("fail")) throw std::runtime_error("boom");
        return std::vector<MCPContent>{MCPContent::makeText("done")};
    });
    EXPECT_EQ(wrapped({{"then", "changes"}}), std::vector<MCPContent>{MCPContent::makeText("done")});
    EXPECT_TRUE(seen);
    // The binding ends with the call: back on the test's own thread the flag reads false again.
    EXPECT_FALSE(tt::callReadsScreen());
    wrapped({{"then", "none"}});
    EXPECT_FALSE(seen);
    // Leaving through an exception must undo the binding as well. If it didn't, the next check
    // would still read true from this call.
    EXPECT_THROW(wrapped({{"then", "changes"}, {"fail", true}}), std::runtime_error);
    EXPECT_FALSE(tt::callReadsScreen());
}

// Eight calls overlap, half with the flag true and half with it false. A flag kept in one shared
// variable would be overwritten by a neighbouring call and show up as a mismatch.
TEST(ToolWrapper, ConcurrentCallsEachSeeTheirOwnFlag) {
    std::atomic<int> wrong = 0;
    auto wrapped = tt::wrap(false, [&](const json& arguments) {
        // The const operator[] of the JSON library needs the key to exist, so each call made
        // through this handler has to pass then.
        const bool expected = arguments["then"] == "changes";
        for (int i = 0; i < 200; ++i) {
            if (tt::callReadsScreen() != expected) ++wrong;
            // Giving up the processor between reads makes it likelier that the calls interleave
            // instead of running one after the other.
            std::this_thread::yield();
        }
        return std::vector<MCPContent>{};
    });
    std::vector<Task<>> calls;
    for (int i = 0; i < 8; ++i) {
        // The index is captured by value because the loop changes it while tasks run. Odd indexes
        // ask for "changes" and even ones for "none".
        calls.push_back(Task<>::spawn([&, i] { wrapped({{"then", i % 2 ? "changes" : "none"}}); }));
    }
    // The tasks hold references to wrapped and wrong, and the count means something only once they
    // have finished, so they are waited for before it is read.
    for (auto& call : calls) tolvane::testing::waitReady(call);
    EXPECT_EQ(wrong, 0);
}

// Listings are told apart by their number of nodes.
std::optional<std::size_t> nodes(const std::optional<AccessibilityTree>& listing) {
    // No listing stays distinct from a listing with zero nodes: the first gives nullopt, the
    // second 0.
    if (!listing) return std::nullopt;
    return listing->nodes.size();
}

// The two listings differ in size, 2 nodes for the agent's and 5 for the one stored outside any
// agent, so a count shows which of them came back.
TEST(ToolListings, AgentsSeeOnlyTheirOwnListingsAndViews) {
    tt::Listings listings;
    AccessibilityTree mine;
    mine.nodes.resize(2);
    AccessibilityTree shared;
    shared.nodes.resize(5);
    auto agent = std::make_shared<MCPAgent>();
    auto other = std::make_shared<MCPAgent>();

    // Stored while no agent is current, so it goes to the server-wide slot for U1.
    listings.rememberListing(shared, "U1");
    MCPAgent::withCurrent(agent, [&] {
        EXPECT_EQ(nodes(listings.lastListing("U1")), std::nullopt);  // never the server-wide one
        listings.rememberListing(mine, "U1");
        EXPECT_EQ(nodes(listings.lastListing("U1")), 2u);
        // Listings are kept per device too: what the agent stored for U1 doesn't answer for U2.
        EXPECT_EQ(nodes(listings.lastListing("U2")), std::nullopt);
    });
    MCPAgent::withCurrent(other, [&] { EXPECT_EQ(nodes(listings.lastListing("U1")), std::nullopt); });
    // Outside the agent the 5-node listing is still there, so the agent's later write for the same
    // device didn't replace it.
    EXPECT_EQ(nodes(listings.lastListing("U1")), 5u);
    // The agent's listing can also be read from the agent object itself, without making it
    // current.
    EXPECT_EQ(nodes(agent->listing("U1")), 2u);

    ViewHierarchySnapshot snapshot;
    snapshot.nodes.resize(2);
    snapshot.nodes[0].className = "UIWindow";
    snapshot.nodes[1].className = "UILabel";
    // An empty image is enough for hasPictures to count it, which gives the store something to
    // drop.
    for (auto& node : snapshot.nodes) node.image = std::make_shared<const ViewImage>();
    MCPAgent::withCurrent(agent, [&] { listings.rememberView(snapshot, "U1"); });
    // The view was remembered under the agent, so a lookup without one finds nothing.
    EXPECT_EQ(listings.lastView("U1"), nullptr);
    auto kept = MCPAgent::withCurrent(agent, [&] { return listings.lastView("U1"); });
    ASSERT_NE(kept, nullptr);
    // The remembered view loses its images but keeps its nodes and their class names, as the
    // checks below show.
    EXPECT_FALSE(kept->hasPictures());
    ASSERT_EQ(kept->nodes.size(), 2u);
    EXPECT_EQ(kept->nodes[1].className, "UILabel");
    EXPECT_TRUE(snapshot.hasPictures());  // the caller's own copy keeps them
}

TEST(ToolListings, KnownForegroundNeedsTheSameProcessAndName) {
    tt::Listings listings;
    // The stored app is springBoard although the name is "Notes", so a hit proves that the
    // remembered value comes back and not one worked out from the name.
    listings.rememberForeground(40, "Notes", "U1", tt::ForegroundApp::springBoard());
    EXPECT_EQ(listings.knownForeground(40, "Notes", "U1"), tt::ForegroundApp::springBoard());
    // From here each lookup changes one part of the key: the name, then the process, then the
    // device. One difference is enough for a miss.
    EXPECT_EQ(listings.knownForeground(40, "Maps", "U1"), std::nullopt);
    EXPECT_EQ(listings.knownForeground(41, "Notes", "U1"), std::nullopt);
    EXPECT_EQ(listings.knownForeground(40, "Notes", "U2"), std::nullopt);
    // Shared by every agent.
    EXPECT_EQ(MCPAgent::withCurrent(std::make_shared<MCPAgent>(),
                                    [&] { return listings.knownForeground(40, "Notes", "U1"); }),
              tt::ForegroundApp::springBoard());
}

namespace {

// An engine whose status the test moves on.
class StatusEngine : public tolvane::testing::ScriptedEngine {
  public:
    using ScriptedEngine::ScriptedEngine;
    // Starts as streaming, so a case that leaves it alone has a working engine. Assigning it
    // inside the handler makes the engine fail during the call; assigning it before the call makes
    // the failure an old one.
    EngineStatus now{EngineStatus::Phase::streaming, "Live", true, "", ""};
    EngineStatus status() const override { return now; }
};

// The message matters to the tests: it is the reason that appears after "isn't ready: " in the
// refusal.
EngineStatus failedWith(const std::string& message) {
    return {EngineStatus::Phase::failed, message, false, "", ""};
}

// The record and its simulator info get the same udid and name, so it makes no difference which of
// the two is consulted.
DeviceRecord bootedSimulator() {
    DeviceRecord record("SIM-1", "Census Phone");
    SimulatorInfo info;
    info.udid = record.udid;
    info.name = record.name;
    info.state = SimulatorState::booted;
    record.simulator = info;
    return record;
}

// The phone has a single link, online. Clearing the links or setting this one offline therefore
// leaves the phone with no usable connection.
DeviceRecord androidPhone() {
    AndroidPhone phone;
    phone.id = "PIXEL-1";
    phone.deviceName = "Pixel";
    phone.links = {AndroidPhone::Link{true, std::string("PX1"), AndroidPhone::State::online}};
    return DeviceRecord(phone);
}

// The USB device ID marks this iPhone as attached; a case unplugs it by resetting the field.
DeviceRecord usbIPhone() {
    DeviceRecord record("0000-IPHONE", "Bench iPhone");
    record.usbDeviceID = 7;
    return record;
}

DeviceRecord bootedEmulator() {
    return DeviceRecord(tolvane::testing::testEmulator("Pixel_9", "Pixel 9", AndroidEmulator::State::booted));
}

}  // namespace

// A device that goes away while a call drives it (its simulator shut down,
// its emulator stopped, the phone's adb link offline or gone, the iPhone
// unplugged and so gone from the list, its engine failed) turns the call's
// answer, a failure that doesn't say so, or a cancellation nobody asked for
// into a refusal that tells what happened and what to do; a device that
// stays, or whose engine had failed before the call, leaves the answer as it
// is.
TEST(ToolWrapper, ACallOnADeviceThatWentMeanwhileIsRefusedSayingWhatHappened) {
    // Expected refusals are put together as the device's name, the reason, this tail and then the
    // advice, in that order.
    const std::string after =
        " while this call acted on it, so what the call did there may not have happened.";
    const std::string reconnect =
        " Ask the user to connect it to this computer (with a cable, or on the same Wi-Fi), then try again.";
    auto startAgain = [](const std::string& name) {
        return " Call start_simulator (simulator=\"" + name + "\") to start it again, then try again.";
    };
    using Listed = std::vector<DeviceRecord>;
    // In each case meanwhile runs after the handler has resolved its device and before ends, so
    // the change falls in the middle of the call.
    struct Case {
        const char* what;
        DeviceRecord record;
        std::function<void(Listed&, StatusEngine&)> meanwhile;
        std::function<std::vector<MCPContent>()> ends;  // the handler's last step
        // It can also be "cancelled", when the cancellation should come out as it is, or the
        // handler's own failure text, when that should pass unchanged.
        std::string answer;                             // "done", or the refusal
    };
    auto done = [] { return std::vector<MCPContent>{MCPContent::makeText("done")}; };
    // This text doesn't say that the device went. It is replaced if the simulator has shut down,
    // and passes through word for word if the simulator stays.
    auto failsPlainly = []() -> std::vector<MCPContent> {
        throw TolvaneError(std::string("simctl failed: Unable to lookup in current state: Shutdown"));
    };
    // The engine's own words for its link's end, and a refusal that says
    // the device isn't ready.
    auto failsInTheEnginesWords = []() -> std::vector<MCPContent> {
        throw TolvaneError(std::string("Census Phone: The connection to the simulator closed"),
                           ToolErrorCode::deviceNotReady);
    };
    // Has the same error code as the failure above, yet is expected unchanged even when the
    // simulator has shut down. The code alone therefore doesn't decide whether a failure is
    // replaced; this text already reads as a refusal naming the device and its state.
    auto failsAsNotReady = []() -> std::vector<MCPContent> {
        throw TolvaneError(std::string("Census Phone isn't ready: Booting"), ToolErrorCode::deviceNotReady);
    };
    // The bridge's words for an iPhone it no longer reaches, before or after
    // the list has seen it go.
    auto failsAsNotConnected = []() -> std::vector<MCPContent> {
        throw BridgeFailureText::errorForAgents("Bench iPhone", "device is not connected");
    };
    // The wait of a session that ended with its device.
    auto endsCancelled = []() -> std::vector<MCPContent> { throw CancellationError(); };
    // Needs a record at the front that has simulator info, so it is paired with bootedSimulator.
    auto shutDown = [](Listed& r, StatusEngine&) { r.front().simulator->state = SimulatorState::shutdown; };
    // Empties the whole list, so the device can't be looked up any more and the refusal has to
    // name it from what the call learned earlier.
    auto unplugged = [](Listed& r, StatusEngine&) { r.clear(); };
    auto stays = [](Listed&, StatusEngine&) {};
    const std::string simulatorGone = "Census Phone isn't ready: The simulator shut down" + after + startAgain("Census Phone");
    // One text serves the iPhone whether its USB ID is reset, its record is gone, its wait is
    // cancelled or the bridge reports it first.
    const std::string iPhoneGone = "Bench iPhone isn't ready: device is not connected" + after + reconnect;
    const Case cases[] = {
        {"simulator shut down", bootedSimulator(), shutDown, done, simulatorGone},
        {"simulator gone from the list", bootedSimulator(), unplugged, done, simulatorGone},
        {"emulator stopped", bootedEmulator(),
         [](Listed& r, StatusEngine&) {
             r.front().emulator->state = AndroidEmulator::State::shutdown;
             r.front().emulator->serial.reset();
         },
         done, "Pixel 9 isn't ready: The emulator stopped running" + after + startAgain("Pixel 9")},
        {"adb link gone", androidPhone(), [](Listed& r, StatusEngine&) { r.front().androidPhone->links.clear(); },
         done, "Pixel isn't ready: device is not connected" + after + reconnect},
        {"adb link offline", androidPhone(),
         [](Listed& r, StatusEngine&) { r.front().androidPhone->links.front().state = AndroidPhone::State::offline; },
         done, "Pixel isn't ready: device is not connected" + after + reconnect},
        {"iPhone unplugged", usbIPhone(), [](Listed& r, StatusEngine&) { r.front().usbDeviceID.reset(); }, done,
         iPhoneGone},
        {"iPhone unplugged and gone from the list", usbIPhone(), unplugged, done, iPhoneGone},
        {"iPhone gone, its session's wait cut short", usbIPhone(), unplugged, endsCancelled, iPhoneGone},
        {"engine failed", bootedSimulator(),
         [](Listed&, StatusEngine& e) { e.now = failedWith("The connection to the simulator closed"); },
         done,
         "Census Phone isn't ready: The connection to the simulator closed" + after +
             " Call list_devices to see its state: if it shut down, call start_simulator (simulator=\"Census Phone\") "
             "to start it again; if it still runs, Tolvane connects to it again, so try again in about 10 seconds."},
        // The platform told first: the simulator itself is gone.
        {"engine failed as the simulator shut down", bootedSimulator(),
         [](Listed&, StatusEngine& e) { e.now = failedWith("The simulator shut down"); }, done, simulatorGone},
        {"plain failure once gone", bootedSimulator(), shutDown, failsPlainly, simulatorGone},
        {"the engine's not-ready failure once gone", bootedSimulator(), shutDown, failsInTheEnginesWords,
         simulatorGone},
        {"not-ready refusal once gone", bootedSimulator(), shutDown, failsAsNotReady,
         "Census Phone isn't ready: Booting"},
        {"the bridge's not-connected refusal, the list not caught up", usbIPhone(), stays, failsAsNotConnected,
         iPhoneGone},
        {"the bridge's not-connected refusal once gone", usbIPhone(), unplugged, failsAsNotConnected, iPhoneGone},
        {"plain failure, device there", bootedSimulator(), stays, failsPlainly,
         "simctl failed: Unable to lookup in current state: Shutdown"},
        {"cancelled, device there", usbIPhone(), stays, endsCancelled, "cancelled"},
        {"stays", usbIPhone(), stays, done, "done"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        auto host = std::make_shared<tolvane::testing::FakeAgentHost>();
        auto engine = std::make_shared<StatusEngine>(c.record);
        // The host gets a copy, so meanwhile changes the host's list and leaves the case's own
        // record as it was.
        host->records = {c.record};
        // The handler names no device, so the selected one is what deviceAndEngine resolves.
        host->selected = c.record.udid.text();
        host->engines[c.record.udid.text()] = engine;
        auto wrapped = tt::wrap(false, [&](const json&) {
            // Must come before meanwhile: the device has to be present when the call takes it up,
            // or there would be no device that went away during the call.
            tt::deviceAndEngine(std::nullopt, *host);
            c.meanwhile(host->records, *engine);
            return c.ends();
        });
        std::string answer;
        try {
            answer = wrapped(json::object()).at(0).text;
        } catch (const CancellationError&) {
            answer = "cancelled";
        } catch (const TolvaneError& error) {
            answer = error.message();
            // The code is checked just for answers in the refusal's form. The plain simctl failure
            // is expected to pass through and isn't held to deviceNotReady.
            if (c.answer.find(" isn't ready: ") != std::string::npos) {
                EXPECT_EQ(error.code(), ToolErrorCode::deviceNotReady);
            }
        }
        EXPECT_EQ(answer, c.answer);
    }

    // A call its caller cancelled stays cancelled, though the device went.
    {
        auto host = std::make_shared<tolvane::testing::FakeAgentHost>();
        auto engine = std::make_shared<StatusEngine>(usbIPhone());
        host->records = {usbIPhone()};
        host->selected = host->records.front().udid.text();
        host->engines[host->records.front().udid.text()] = engine;
        std::atomic<bool> noted{false};
        auto call = Task<std::string>::spawn([&] {
            auto wrapped = tt::wrap(false, [&](const json&) -> std::vector<MCPContent> {
                tt::deviceAndEngine(std::nullopt, *host);
                // Set after the device is resolved, so the test doesn't empty the records before
                // the call has taken the device up.
                noted = true;
                while (!this_task::isCancelled()) std::this_thread::yield();
                // The same exception as in the case of the wait cut short, but here the task
                // itself was cancelled, which is why the outcome differs: "cancelled" instead of a
                // refusal.
                throw CancellationError();
            });
            try {
                wrapped(json::object());
            } catch (const CancellationError&) {
                return std::string("cancelled");
            } catch (const TolvaneError& error) {
                return error.message();
            }
            return std::string("answered");
        });
        ASSERT_TRUE(tolvane::testing::waitUntil([&] { return noted.load(); }));
        // The records go first and the cancel follows. The handler spins until it is cancelled, so
        // the device is already gone when the handler ends.
        host->records.clear();
        call.cancel();
        EXPECT_EQ(tolvane::testing::within(call), "cancelled");
    }

    // An engine that had failed before the call is no news of it.
    auto host = std::make_shared<tolvane::testing::FakeAgentHost>();
    auto engine = std::make_shared<StatusEngine>(bootedSimulator());
    // The same message set inside the handler gives a refusal in the "engine failed" case. Here it
    // is set before the call, so nothing changed during the call and "done" stands.
    engine->now = failedWith("The connection to the simulator closed");
    host->records = {bootedSimulator()};
    host->selected = host->records.front().udid.text();
    host->engines[host->records.front().udid.text()] = engine;
    auto wrapped = tt::wrap(false, [&](const json&) {
        tt::deviceAndEngine(std::nullopt, *host);
        return done();
    });
    EXPECT_EQ(wrapped(json::object()).at(0).text, "done");
}

// A call that starts a named simulator that was shut down says so, in its
// answer or its refusal, once however often its body resolved the device and
// whether or not its own text says it already; a running one gets the plain
// answer, and so does an emulator that runs while adb doesn't list it (its
// server started anew).
TEST(ToolWrapper, ACallThatStartedAShutDownDeviceSaysSo) {
    // Appended after the handler's text with a space, as in "Spare shows Home. Spare was shut
    // down, so Tolvane started it first."
    const std::string started = "Spare was shut down, so Tolvane started it first.";
    struct Case {
        const char* what;
        SimulatorState state;
        std::function<std::vector<MCPContent>()> ends;
        std::string answer;
        // When set, the simulator record is replaced as a whole and state has no effect. Shutdown
        // expects the added sentence; booting counts as running and expects the plain answer.
        std::optional<AndroidEmulator::State> emulator = std::nullopt;  // an emulator's record instead
    };
    auto texts = [](std::vector<std::string> lines) {
        std::vector<MCPContent> contents;
        for (auto& line : lines) contents.push_back(MCPContent::makeText(std::move(line)));
        return contents;
    };
    const Case cases[] = {
        {"read", SimulatorState::shutdown, [&] { return texts({"Spare shows Home."}); }, "Spare shows Home. " + started},
        {"read, running", SimulatorState::booted, [&] { return texts({"Spare shows Home."}); }, "Spare shows Home."},
        {"said already", SimulatorState::shutdown, [&] { return texts({"Pressed Home. " + started}); },
         "Pressed Home. " + started},
        {"picture only", SimulatorState::shutdown,
         [] { return std::vector<MCPContent>{MCPContent::makeImage({1, 2, 3}, "image/png")}; }, started},
        {"refused", SimulatorState::shutdown,
         []() -> std::vector<MCPContent> {
             // A refusal reports the start as well: its own text comes first, then the added
             // sentence, so the agent learns of the start even though the call did nothing else.
             throw TolvaneError::refusal(ToolErrorCode::invalidArguments, "Give text.");
         },
         "Nothing was sent: Give text. " + started},
        {"emulator shut down", SimulatorState::shutdown, [&] { return texts({"Spare shows Home."}); },
         "Spare shows Home. " + started, AndroidEmulator::State::shutdown},
        {"emulator running, adb not listing it", SimulatorState::shutdown,
         [&] { return texts({"Spare shows Home."}); }, "Spare shows Home.", AndroidEmulator::State::booting},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        auto host = std::make_shared<tolvane::testing::FakeAgentHost>();
        auto spare = bootedSimulator();
        // Both names change together, since the handler asks for the device by the name "Spare".
        spare.name = spare.simulator->name = "Spare";
        spare.simulator->state = c.state;
        if (c.emulator)
            spare = DeviceRecord(AndroidEmulator("Spare", std::string("Spare"), std::nullopt, 35, std::nullopt,
                                                 std::nullopt, std::nullopt, std::nullopt, std::nullopt, *c.emulator,
                                                 std::nullopt));
        host->records = {spare};
        // Registered after the possible switch to an emulator, because the key and the engine both
        // come from the final record.
        host->engines[spare.udid.text()] = std::make_shared<StatusEngine>(spare);
        auto wrapped = tt::wrap(false, [&](const json&) {
            // Resolved twice on purpose: the sentence must still appear once, and the exact
            // comparison below would catch a second copy.
            tt::deviceAndEngine(std::string("Spare"), *host);
            tt::deviceAndEngine(std::string("Spare"), *host);
            return c.ends();
        });
        std::string answer;
        try {
            const auto contents = wrapped(json::object());
            // The last content is the one to look at. An answer with text has the sentence joined
            // to that text, while one with just a picture has no text to extend and gets the
            // sentence as a content of its own at the end.
            answer = contents.back().text;
        } catch (const TolvaneError& error) {
            answer = error.message();
            // Adding the sentence to a refusal must leave its error code as the handler set it.
            EXPECT_EQ(error.code(), ToolErrorCode::invalidArguments);
        }
        EXPECT_EQ(answer, c.answer);
    }
}
