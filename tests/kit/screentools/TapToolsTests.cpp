// tap, double_tap, long_press and draw through their handlers, on a host
// with a running engine that records what reached the device.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "devices/DeviceName.h"
#include "devices/DeviceRecord.h"
#include "devices/SimulatorTypes.h"
#include "foundation/Task.h"
#include "foundation/TolvaneError.h"
#include "kit/accessibility/TreeFixtures.h"
#include "mcp/MCPAgent.h"
#include "mcp/MCPCall.h"
#include "screentools/DrawStrokes.h"
#include "screentools/ScreenHandlers.h"
#include "support/FakeAgentHost.h"
#include "support/LoggedErrors.h"
#include "support/ScopedManualClock.h"
#include "support/ScriptedEngine.h"
#include "support/TestSupport.h"
#include "toolbase/ToolHandlers.h"
#include "toolbase/ToolListings.h"
#include "toolbase/ToolRows.h"

using namespace tolvane;
using namespace std::chrono_literals;
using nlohmann::json;
namespace tt = tolvane::TolvaneTools;
namespace tst = tolvane::testing;

namespace {

// What reached the device, one line per engine call, points as the
// engine got them.
class TouchRecordingEngine : public tst::ScriptedEngine {
public:
    using ScriptedEngine::ScriptedEngine;
    // Settles, presses, touches and swipes share this one list, so a test that compares it whole
    // checks their order as well as their content.
    std::vector<std::string> calls;
    // Holds the points of swipes that succeeded, since a swipe that throws does so before it is
    // added. Its size is therefore also the number of strokes drawn so far.
    std::vector<std::vector<NormalizedPoint>> strokes;
    // Runs parallel to strokes: entry i is the duration of stroke i.
    std::vector<double> strokeDurations;
    // The size in points that coordinates are divided by. At 390×844 the point (120, 300) becomes
    // 120/390 = 0.308 and 300/844 = 0.355. Tests change it to move the edges of the screen.
    Size size{390, 844};
    // With this default a press falls through to an ordinary touch, unless a test sets another
    // answer.
    AccessibilityPress pressAnswer = AccessibilityPress::notPressed;
    // Applies to tap, doubleTap and longPress, which go through gesture(). swipe doesn't look at
    // it and fails by failAfterStrokes instead.
    std::optional<std::string> failure;  // every gesture throws this
    int failAfterStrokes = -1;           // swipes that succeed before the failure; -1: all do

    // Three decimals keep rounding noise of the division out of the comparisons: 350/390 is
    // written 0.897 and 110/844 is written 0.130.
    static std::string at(NormalizedPoint p) { return fmt::format("{:.3f},{:.3f}", p.x, p.y); }
    // Records the call before it throws, so a failed gesture still shows in calls. swipe does it
    // the other way round.
    void gesture(std::string call) {
        calls.push_back(std::move(call));
        if (failure) throw TolvaneError(*failure);
    }

    Size screenSize() override { return size; }
    void settle() override { calls.push_back("settle"); }
    void tap(NormalizedPoint p) override { gesture("tap " + at(p)); }
    void doubleTap(NormalizedPoint p) override { gesture("doubleTap " + at(p)); }
    // The duration is written in its shortest form, so 1.0 reads "1" and 2.5 reads "2.5" in the
    // expected lines.
    void longPress(NormalizedPoint p, double duration) override {
        gesture("longPress " + at(p) + " for " + fmt::format("{}", duration));
    }
    // The check comes before anything is recorded. With failAfterStrokes at 1 the first swipe
    // finds 0 strokes and passes, and the second finds 1 and throws. Since a refused swipe adds
    // nothing, later ones would throw too.
    void swipe(const std::vector<NormalizedPoint>& points, double duration, double holdAtEnd) override {
        if (failAfterStrokes >= 0 && static_cast<int>(strokes.size()) == failAfterStrokes) {
            throw TolvaneError("Input isn't ready on the phone yet");
        }
        // The duration is written in full and not rounded, so a 100 point stroke at 600 points a
        // second reads 0.16666666666666666.
        calls.push_back(fmt::format("swipe {} points in {} s, hold {}", points.size(), duration, holdAtEnd));
        strokes.push_back(points);
        strokeDurations.push_back(duration);
    }
    // Notes only the type of the node, which is enough to tell the elements of shopTree apart.
    // Overriding this one overload would hide others of the same name in the base class, hence the
    // using declaration after it.
    AccessibilityPress press(const AccessibilityTree::Node& node, const AccessibilityTree&) override {
        calls.push_back("press " + node.type);
        return pressAnswer;
    }
    using ScriptedEngine::press;
};

DeviceRecord tapSimulator() { return tst::bootedPhoneRecord("SIM-1", "Test Phone"); }

// Builds the record of a physical device. The device class is what the tests vary: "iPhone" for
// the accessibility press and "AppleTV" for the refusal to draw.
DeviceRecord tapDevice(std::string udid, std::string name, std::string deviceClass) {
    DeviceRecord record(std::move(udid), std::move(name));
    record.deviceClass = std::move(deviceClass);
    record.osVersion = "27.0";
    record.usbDeviceID = 3;
    return record;
}

// An app with a button and a switch too small for a wide touch.
const char* const shopTree = R"([
    {"y":"Application","l":"Shop","f":[0,0,390,844],"o":"app"},
    {"y":"Button","l":"OK","f":[30,20,60,44],"o":"ok","p":0,"d":1},
    {"y":"Switch","f":[340,100,20,20],"o":"switch","p":0,"d":1}
])";

// The parts of a TolvaneError that the tests compare, copied out so they outlive the catch block.
// code and inputSent stay empty when the error doesn't carry them, which differs from an inputSent
// of false.
struct CallError {
    std::string message;
    std::optional<ToolErrorCode> code;
    std::optional<bool> inputSent;
};

// Holds one agent, one listings store and one host for a whole test. Tests that loop over cases
// call useDevice in each round to get a fresh engine. A test that replaces host must also set
// context.host, because the handlers get the host through the context.
class TapToolsTest : public ::testing::Test {
protected:
    // Makes `record` the host's one device, selected, with a recording engine.
    void useDevice(const DeviceRecord& record) {
        // Records, selection and engines are replaced and not added to, so anything a test adds to
        // the host has to come after this call. The acted list is cleared because the same host
        // may have served an earlier case. The listings are left as they are.
        device = record;
        host->records = {record};
        host->selected = record.udid.text();
        host->acted.clear();
        engine = std::make_shared<TouchRecordingEngine>(record);
        host->engines = {{record.udid.text(), engine}};
    }

    // Runs body with the fixture's agent and a new MCPCall as the current ones. The agent stays
    // the same from call to call, so a listing remembered in one call can be used by a handler run
    // in a later one. The decltype(auto) return passes the result on with its exact type.
    template <class F>
    decltype(auto) inCall(F&& body) {
        auto call = std::make_shared<MCPCall>(std::nullopt, false);
        return MCPAgent::withCurrent(agent, [&]() -> decltype(auto) { return MCPCall::withCurrent(call, body); });
    }

    // Errors of the handler pass straight through. answer() lets them end the test, while
    // failure() turns them into a value.
    std::vector<MCPContent> run(tt::ContextHandler handler, const json& arguments) {
        return inCall([&] { return handler(arguments, context); });
    }

    // The answer's first text.
    std::string answer(tt::ContextHandler handler, const json& arguments) {
        // An answer without content becomes an empty string, so the comparison in the test fails
        // instead of front() being called on an empty vector.
        const auto contents = run(handler, arguments);
        return contents.empty() ? "" : contents.front().text;
    }

    // Gives nullopt when the handler succeeds, so callers assert that there is a value before they
    // look into it. Only TolvaneError is caught here.
    std::optional<CallError> failure(tt::ContextHandler handler, const json& arguments) {
        try {
            run(handler, arguments);
        } catch (const TolvaneError& e) {
            return CallError{e.message(), e.code(), e.inputSent()};
        }
        return std::nullopt;
    }

    // Call it after useDevice, which replaces both the device and the engine used here. The nodes
    // are remembered as the agent's listing and also served as the live screen, so a ref from the
    // listing finds its element again. Refs count from 1: in shopTree e2 is the button and e3 the
    // switch.
    void list(std::string_view nodes) {
        inCall([&] { listings->rememberListing(tst::treeFromJSON(nodes), device.udid.text()); });
        // The text is copied into the lambda because the engine may ask for the tree after the
        // caller's string_view has gone.
        engine->tree = [nodes = std::string(nodes)] { return tst::treeFromJSON(nodes); };
    }

    std::shared_ptr<tst::FakeAgentHost> host = std::make_shared<tst::FakeAgentHost>();
    std::shared_ptr<tt::Listings> listings = std::make_shared<tt::Listings>();
    // Built from host and listings, so it has to be declared after them: members are initialised
    // in the order of their declaration.
    tt::ToolContext context{host, listings, {}};
    std::shared_ptr<MCPAgent> agent = std::make_shared<MCPAgent>();
    DeviceRecord device;
    // Null until useDevice runs, so a test or case without a device must not touch it.
    std::shared_ptr<TouchRecordingEngine> engine;
};

// The end of the log line for a touch at (120, 300): the point, the screen it was measured on, and
// the fractions sent, 120/390 and 300/844 to three decimals.
const std::string pointTraceText = "120,300 of the mirror's 390×844 pt (interface 0°) → 0.308,0.355";

TEST_F(TapToolsTest, PointTouchesSayWhatTheyDidAndLogWhere) {
    struct Case {
        const char* tool;
        tt::ContextHandler handler;
        json arguments;
        std::string gesture;
        std::string answer;
        std::string logged;  // the log line up to the trace
    };
    // A count of 1 changes nothing, alone or beside hold, while 2 turns the tap into a double tap.
    // A hold of 2 reaches the engine as "2" but is logged as "2.0s". Without a duration long_press
    // holds for 1 second, and a duration of 0 is passed on as 0 and not replaced by that default.
    const std::vector<Case> cases = {
        {"tap", tt::tap, {{"x", 120}, {"y", 300}}, "tap 0.308,0.355", "Tapped (120, 300).", "MCP tap: "},
        {"tap", tt::tap, {{"x", 120}, {"y", 300}, {"count", 1}}, "tap 0.308,0.355", "Tapped (120, 300).",
         "MCP tap: "},
        {"tap", tt::tap, {{"x", 120}, {"y", 300}, {"count", 2}}, "doubleTap 0.308,0.355",
         "Double tapped (120, 300).", "MCP tap ×2: "},
        {"tap", tt::tap, {{"x", 120}, {"y", 300}, {"hold", 1.5}}, "longPress 0.308,0.355 for 1.5",
         "Long pressed (120, 300).", "MCP tap hold 1.5s: "},
        {"tap", tt::tap, {{"x", 120}, {"y", 300}, {"count", 1}, {"hold", 2}}, "longPress 0.308,0.355 for 2",
         "Long pressed (120, 300).", "MCP tap hold 2.0s: "},
        {"double_tap", tt::doubleTap, {{"x", 120}, {"y", 300}}, "doubleTap 0.308,0.355",
         "Double tapped (120, 300).", "MCP double_tap: "},
        {"long_press", tt::longPress, {{"x", 120}, {"y", 300}}, "longPress 0.308,0.355 for 1",
         "Long pressed (120, 300).", "MCP long_press: "},
        {"long_press", tt::longPress, {{"x", 120}, {"y", 300}, {"duration", 0}}, "longPress 0.308,0.355 for 0",
         "Long pressed (120, 300).", "MCP long_press: "},
        {"long_press", tt::longPress, {{"x", 120}, {"y", 300}, {"duration", 2.5}},
         "longPress 0.308,0.355 for 2.5", "Long pressed (120, 300).", "MCP long_press: "},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.tool) + " " + c.arguments.dump());
        useDevice(tapSimulator());
        // Created before the handler runs, so that the line the handler logs is among those
        // compared below.
        tst::LoggedInfo logged;
        EXPECT_EQ(answer(c.handler, c.arguments), c.answer);
        // The screen settles before the touch lands.
        EXPECT_EQ(engine->calls, (std::vector<std::string>{"settle", c.gesture}));
        // The host is told once which device was acted on, by its UDID and not by its name.
        EXPECT_EQ(host->acted, std::vector<std::string>{"SIM-1"});
        EXPECT_EQ(logged.lines(),
                  std::vector<std::string>{"[" + device.logTag() + "] " + c.logged + pointTraceText});
    }
}

// A host that starts a named simulator that is shut down, as the app's
// resolution does, and counts the starts.
struct StartingHost : tst::FakeAgentHost {
    // Starts from 0 in each case, since each builds a host of its own.
    int starts = 0;
    DeviceRecord resolveDevice(const std::optional<std::string>& nameOrUDID) override {
        for (auto& record : records) {
            // Skips a record when no device was named, when the name isn't this record's, when it
            // is no simulator, or when it already runs. The record is looked up in a list of its
            // own, so a match can only mean this one. The simulator check must stay ahead of the
            // line that changes its state.
            if (!nameOrUDID || !DeviceName::device(*nameOrUDID, {record}) || !record.simulator ||
                record.isConnected())
                continue;
            // Changes the record in the host's own list, so the lookup by the base class below
            // already sees a running simulator. A second resolution in the same call finds it
            // connected and doesn't count another start.
            record.simulator->state = SimulatorState::booted;
            ++starts;
        }
        return FakeAgentHost::resolveDevice(nameOrUDID);
    }
};

// The touch tools say when their call started the device first; a device
// that was running already gets the plain answer.
TEST_F(TapToolsTest, ATouchThatStartedTheSimulatorSaysSo) {
    struct Case {
        const char* name;
        tt::ContextHandler handler;
        SimulatorState state;
        std::string answer;
    };
    // Begins with a space because it is appended to the finished sentence of the touch: "Tapped
    // (10, 10). Spare was shut down, …".
    const std::string started = " Spare was shut down, so Tolvane started it first.";
    const Case cases[] = {
        {"tap, shut down", tt::tap, SimulatorState::shutdown, "Tapped (10, 10)." + started},
        {"double_tap, shut down", tt::doubleTap, SimulatorState::shutdown, "Double tapped (10, 10)." + started},
        {"long_press, shut down", tt::longPress, SimulatorState::shutdown, "Long pressed (10, 10)." + started},
        {"tap, running", tt::tap, SimulatorState::booted, "Tapped (10, 10)."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Kept under its own type as well, because host points to the base class and couldn't
        // reach starts.
        auto starting = std::make_shared<StartingHost>();
        host = starting;
        context.host = host;
        useDevice(tapSimulator());
        const auto spare = tst::phoneSimulatorRecord("SIM-SPARE", "Spare", c.state);
        // Added after useDevice, which would otherwise overwrite it. SIM-1 stays the selected
        // device, so the touch reaches Spare only through the device argument.
        host->records.push_back(spare);
        host->engines[spare.udid.text()] = std::make_shared<TouchRecordingEngine>(spare);
        EXPECT_EQ(answer(c.handler, {{"device", "Spare"}, {"x", 10}, {"y", 10}}), c.answer);
        EXPECT_EQ(starting->starts, c.state == SimulatorState::shutdown ? 1 : 0);
    }
}

// A refused call must leave no trace: no engine call, not even a settle, no device marked as acted
// on, and no log line.
TEST_F(TapToolsTest, RefusedCallsSendNothing) {
    struct Case {
        const char* name;
        tt::ContextHandler handler;
        json arguments;
        bool withDevice;
        std::string message;
        std::optional<ToolErrorCode> code;
    };
    const std::string badRef = "ref must look like e12 (from list_elements)";
    const std::string neither = "Give ref (from list_elements) or both x and y";
    // Cases without a device run against an empty host, so getting the argument error shows that
    // it came before any device lookup. A malformed ref is refused even when x and y are given
    // too. Count with hold and a missing listing are tested with a device in place.
    const std::vector<Case> cases = {
        // Target arguments are checked before the device is looked up.
        {"tap bad ref", tt::tap, {{"ref", "12"}}, false, badRef, ToolErrorCode::invalidArguments},
        {"double_tap bad ref", tt::doubleTap, {{"ref", "e1234567"}}, false, badRef, ToolErrorCode::invalidArguments},
        {"long_press bad ref", tt::longPress, {{"ref", "x1"}, {"x", 1}, {"y", 2}}, false, badRef,
         ToolErrorCode::invalidArguments},
        {"tap only x", tt::tap, {{"x", 1}}, false, neither, ToolErrorCode::invalidArguments},
        {"double_tap only x", tt::doubleTap, {{"x", 1}}, false, neither, ToolErrorCode::invalidArguments},
        {"long_press nothing", tt::longPress, json::object(), false, neither, ToolErrorCode::invalidArguments},
        {"count and hold", tt::tap, {{"x", 1}, {"y", 2}, {"count", 2}, {"hold", 1}}, true,
         "Give count or hold, not both", ToolErrorCode::invalidArguments},
        {"no listing", tt::tap, {{"ref", "e2"}}, true,
         "Nothing was sent: no element list for Test Phone yet: call list_elements, then use its refs.",
         ToolErrorCode::noListing},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A device set by an earlier case would otherwise still be there for a case that is meant
        // to have none.
        host = std::make_shared<tst::FakeAgentHost>();
        context.host = host;
        if (c.withDevice) useDevice(tapSimulator());
        tst::LoggedInfo logged;
        const auto error = failure(c.handler, c.arguments);
        ASSERT_TRUE(error.has_value());
        EXPECT_EQ(error->message, c.message);
        EXPECT_EQ(error->code, c.code);
        // Compares an optional with false, so an error that says nothing about input would fail
        // here. The refusal has to state that none was sent.
        EXPECT_EQ(error->inputSent, false);
        // Without a device there may be no engine at all, as in the first cases, where the pointer
        // is still null.
        if (c.withDevice) {
            EXPECT_TRUE(engine->calls.empty());
        }
        EXPECT_TRUE(host->acted.empty());
        EXPECT_TRUE(logged.lines().empty());
    }
}

// The switch is 20×20 points and the button 60×44, and only the switch is small enough for a
// press. Even there it takes a plain single tap by ref: a count of 2, a hold, the other tools and
// a bare point all go out as touches.
TEST_F(TapToolsTest, OnARealIPhoneOnlyASingleTapMayBecomeAnAccessibilityPress) {
    const std::string small = "Tolvane's touches on a real iPhone or iPad are about 5 screens wide and can miss a "
                              "control this small";
    struct Case {
        const char* name;
        tt::ContextHandler handler;
        json arguments;
        AccessibilityPress press;
        std::vector<std::string> calls;
        std::string answer;
    };
    // The three press answers lead to three outcomes. A confirmed press ends the call, an
    // unconfirmed one also sends no touch since it may have worked, and one that didn't happen is
    // followed by a touch at the centre of the switch: (350, 110), or 0.897,0.130. The ref E3 is
    // accepted and answered as e3.
    const std::vector<Case> cases = {
        {"pressed", tt::tap, {{"ref", "e3"}}, AccessibilityPress::pressed, {"settle", "press Switch"},
         "Pressed e3 Switch at (350, 110) through accessibility, not a touch: " + small + "."},
        {"unconfirmed", tt::tap, {{"ref", "E3"}}, AccessibilityPress::unconfirmed, {"settle", "press Switch"},
         "Pressed e3 Switch at (350, 110) through accessibility, not a touch (" + small +
             "), but the device didn't confirm it in time. No touch followed, since the press may still have "
             "worked: check the screen before tapping again."},
        {"not pressed", tt::tap, {{"ref", "e3"}}, AccessibilityPress::notPressed,
         {"settle", "press Switch", "tap 0.897,0.130"}, "Tapped e3 Switch at (350, 110)."},
        {"big enough", tt::tap, {{"ref", "e2"}}, AccessibilityPress::pressed, {"settle", "tap 0.154,0.050"},
         "Tapped e2 Button \"OK\" at (60, 42)."},
        {"tap twice", tt::tap, {{"ref", "e3"}, {"count", 2}}, AccessibilityPress::pressed,
         {"settle", "doubleTap 0.897,0.130"}, "Double tapped e3 Switch at (350, 110)."},
        {"tap and hold", tt::tap, {{"ref", "e3"}, {"hold", 0.5}}, AccessibilityPress::pressed,
         {"settle", "longPress 0.897,0.130 for 0.5"}, "Long pressed e3 Switch at (350, 110)."},
        {"double_tap", tt::doubleTap, {{"ref", "e3"}}, AccessibilityPress::pressed,
         {"settle", "doubleTap 0.897,0.130"}, "Double tapped e3 Switch at (350, 110)."},
        {"long_press", tt::longPress, {{"ref", "e3"}}, AccessibilityPress::pressed,
         {"settle", "longPress 0.897,0.130 for 1"}, "Long pressed e3 Switch at (350, 110)."},
        {"point", tt::tap, {{"x", 350}, {"y", 110}}, AccessibilityPress::pressed, {"settle", "tap 0.897,0.130"},
         "Tapped (350, 110)."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        useDevice(tapDevice("PHONE-1", "Desk iPhone", "iPhone"));
        list(shopTree);
        // The cases that expect a touch straight away still set pressed here, so a press made by
        // mistake would show up in the calls and change the answer.
        engine->pressAnswer = c.press;
        tst::LoggedInfo logged;
        EXPECT_EQ(answer(c.handler, c.arguments), c.answer);
        EXPECT_EQ(engine->calls, c.calls);
        // One entry in each case, also when a press that didn't happen is followed by a touch.
        EXPECT_EQ(host->acted, std::vector<std::string>{"PHONE-1"});
        const auto lines = logged.lines();
        // Only the case whose press answers notPressed goes on to a touch after trying one, so it
        // alone logs the fallback line.
        const bool fellBack = c.press == AccessibilityPress::notPressed;
        // Counts this exact line and doesn't compare the whole log, which may hold other lines
        // such as the trace of the touch.
        EXPECT_EQ(std::count(lines.begin(), lines.end(),
                             "[" + device.logTag() + "] the accessibility press didn't happen: touching instead"),
                  fellBack ? 1 : 0);
    }
}

// The engine's error arrives as it was thrown, with no added prefix and no code. The device isn't
// marked as acted on, yet the log line for the attempt is still there.
TEST_F(TapToolsTest, AFailedGestureEndsTheCallUnchangedAfterItsLogLine) {
    // Two of the calls ask for the screen afterwards with then. If the failure didn't end them,
    // they would go on to read the screen and leave a listing behind.
    const std::vector<std::pair<tt::ContextHandler, json>> calls = {
        {tt::tap, {{"x", 120}, {"y", 300}}},
        {tt::tap, {{"x", 120}, {"y", 300}, {"count", 2}, {"then", "elements"}}},
        {tt::doubleTap, {{"x", 120}, {"y", 300}}},
        {tt::longPress, {{"x", 120}, {"y", 300}, {"then", "changes"}}},
    };
    for (const auto& [handler, arguments] : calls) {
        SCOPED_TRACE(arguments.dump());
        useDevice(tapSimulator());
        // Set after useDevice, since that makes a new engine without a failure.
        engine->failure = "Input isn't ready on Test Phone yet";
        tst::LoggedInfo logged;
        const auto error = failure(handler, arguments);
        ASSERT_TRUE(error.has_value());
        EXPECT_EQ(error->message, "Input isn't ready on Test Phone yet");
        EXPECT_EQ(error->code, std::nullopt);
        EXPECT_TRUE(host->acted.empty());
        EXPECT_EQ(logged.lines().size(), 1u);
        // No screen was read after it.
        EXPECT_FALSE(inCall([&] { return listings->lastListing(device.udid.text()); }).has_value());
    }
}

// All three touch tools take then. "none" gives the answer alone, while "elements" adds a second
// content with the new list of elements.
TEST_F(TapToolsTest, TheScreenAfterFollowsTheAnswerWhenAskedFor) {
    for (auto handler : {tt::tap, tt::doubleTap, tt::longPress}) {
        useDevice(tapSimulator());
        engine->tree = [] { return tst::treeFromJSON(shopTree); };
        const auto quiet = run(handler, {{"x", 120}, {"y", 300}, {"then", "none"}});
        EXPECT_EQ(quiet.size(), 1u);

        const auto contents = run(handler, {{"x", 120}, {"y", 300}, {"then", "elements"}});
        // Asserted and not just expected, because the lines below index both contents.
        ASSERT_EQ(contents.size(), 2u);
        // Checks only the end of the sentence, since each tool starts it with a verb of its own.
        EXPECT_TRUE(contents[0].text.ends_with("(120, 300)."));
        EXPECT_NE(contents[1].text.find("Button \"OK\""), std::string::npos) << contents[1].text;
        // Its refs are the agent's to use next.
        EXPECT_TRUE(inCall([&] { return listings->lastListing(device.udid.text()); }).has_value());
    }
}

// ---- draw

TEST(DrawStrokes, PathsBecomeStrokesOfTwoOrMorePoints) {
    struct Case {
        const char* name;
        json arguments;
        std::vector<std::vector<Point>> strokes;
    };
    // Points lie 2 apart, so 10 points of line give 6 of them. The view box is scaled evenly by
    // the smaller ratio and centred in its frame: 10×10 into 20×40 is doubled to 20×20, which
    // leaves 10 above, so y is 10. The spacing holds after scaling, which is why the path of
    // length 2 gives points at 0, 2 and 4.
    const std::vector<Case> cases = {
        {"a touch in place", {{"path", "M 10 10 L 10 10"}}, {{{10, 10}, {10, 10}}}},
        {"lone movetos left out",
         {{"path", "M 0 0 L 10 0 M 50 50 M 0 5 h 4"}},
         {{{0, 0}, {2, 0}, {4, 0}, {6, 0}, {8, 0}, {10, 0}}, {{0, 5}, {2, 5}, {4, 5}}}},
        {"into a frame",
         {{"path", "M 0 0 L 4 0"}, {"view_box", {0, 0, 100, 100}}, {"frame", {0, 100, 200, 100}}},
         {{{50, 100}, {52, 100}, {54, 100}}}},
        {"scaled into a frame",
         {{"path", "M 0 0 L 2 0"}, {"view_box", {0, 0, 10, 10}}, {"frame", {0, 0, 20, 40}}},
         {{{0, 10}, {2, 10}, {4, 10}}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(tt::drawStrokes(tt::DrawPathArguments::read(c.arguments)), c.strokes);
    }
}

// These refusals carry no code, unlike those for the target arguments of the touch tools, which
// are marked invalidArguments.
TEST(DrawStrokes, RefusesWhatCannotBeDrawn) {
    const std::string missing = "Missing required argument: path (SVG path data, e.g. \"M 100 300 L 200 300\")";
    const std::string together = "view_box and frame go together: the path's box, and where on screen it's drawn";
    const std::string nothing = "The path has nothing to draw: follow M x y with lines or curves";
    // A blank path and one that isn't a string count as missing. A path made only of movetos
    // parses but leaves nothing to draw. view_box and frame are refused whichever of the two is
    // absent.
    const std::vector<std::pair<json, std::string>> cases = {
        {json::object(), missing},
        {{{"path", " \n\t"}}, missing},
        {{{"path", 12}}, missing},
        {{{"path", "L 1 2"}}, "The path must start with M (a moveto)"},
        {{{"path", "M 10 10"}}, nothing},
        {{{"path", "M 10 10 M 20 20"}}, nothing},
        {{{"path", "M 0 0 L 10 0"}, {"frame", {0, 0, 10, 10}}}, together},
        {{{"path", "M 0 0 L 10 0"}, {"view_box", {0, 0, 10, 10}}}, together},
        {{{"path", "M 0 0 L 10 0"}, {"view_box", {0, 0, 10}}, {"frame", {0, 0, 10, 10}}},
         "view_box is 4 numbers: x, y, width, height"},
        {{{"path", "M 0 0 L 10 0"}, {"view_box", {0, 0, 10, 10}}, {"frame", {0, 0, 0, 10}}},
         "frame's width and height must be more than 0"},
    };
    for (const auto& [arguments, message] : cases) {
        SCOPED_TRACE(arguments.dump());
        // Reading the arguments and making the strokes both stand inside the try, since either may
        // be the one that refuses.
        try {
            tt::drawStrokes(tt::DrawPathArguments::read(arguments));
            ADD_FAILURE() << "drawn";
        } catch (const TolvaneError& e) {
            EXPECT_EQ(e.message(), message);
            EXPECT_EQ(e.code(), std::nullopt);
        }
    }
}

// Its clock stands still unless a test moves it, so the seconds in the answers are exact: pauses
// count, and the swipes of the recording engine take no time.
class DrawToolTest : public TapToolsTest {
protected:
    // Runs draw on a task of its own, moving the manual clock on whenever
    // it pauses between strokes.
    std::vector<MCPContent> drawWithPauses(const json& arguments, bool cancelAtFirstPause = false) {
        // draw blocks while it pauses, and the clock it waits on moves only when this helper
        // advances it, so the two need separate threads of control. inCall runs inside the task so
        // that the agent and the call are current where draw runs.
        auto task = Task<std::vector<MCPContent>>::spawn([this, arguments] {
            return inCall([&] { return tt::draw(arguments, context); });
        });
        // Goes round until the task has ended. The limit of 20 s turns a draw that never finishes
        // into a failed expectation.
        const bool ended = tst::waitUntil(
            [&] {
                // Time moves only while something sleeps on the clock. Advancing it earlier would
                // add to the seconds draw reports without ending any pause.
                if (clock->sleepers() > 0) {
                    if (cancelAtFirstPause) task.cancel();
                    else clock->advance(60ms);
                }
                // Gives the task a moment of real time to go on, and tells the loop whether it has
                // ended.
                return task.waitFor(1ms);
            },
            20s);
        EXPECT_TRUE(ended);
        // Hands back the contents, or throws what ended the task, which is how the tests for
        // failure and cancelling see their errors.
        return task.value();
    }

    tst::ScopedManualClock clock;
};

TEST_F(DrawToolTest, EachSubpathIsOneStrokeWithPausesBetween) {
    useDevice(tapSimulator());
    // Three subpaths make three strokes with two pauses between them, and none before the first or
    // after the last. 2 × 60 ms is 0.12 s, reported as 0.1 s.
    const auto contents = drawWithPauses({{"path", "M 10 10 h 100 M 10 50 h 100 M 10 90 h 100"}});
    ASSERT_EQ(contents.size(), 1u);
    // Two pauses of 60 ms on the manual clock; the swipes take none of it.
    EXPECT_EQ(contents[0].text, "Drew 3 strokes, 300 points long, in 0.1 s.");
    ASSERT_EQ(engine->strokes.size(), 3u);
    for (std::size_t i = 0; i < 3; ++i) {
        // 100 points of line with a point every 2 give 50 steps and so 51 points.
        EXPECT_EQ(engine->strokes[i].size(), 51u);
        EXPECT_NEAR(engine->strokes[i].front().x, 10.0 / 390, 1e-9);
        EXPECT_NEAR(engine->strokes[i].back().x, 110.0 / 390, 1e-9);
        EXPECT_NEAR(engine->strokes[i].front().y, (10.0 + 40 * static_cast<double>(i)) / 844, 1e-9);
        // The default speed is 600 points a second, and each stroke is 100 points long.
        EXPECT_DOUBLE_EQ(engine->strokeDurations[i], 100.0 / 600);
    }
    EXPECT_EQ(engine->calls.back(), "swipe 51 points in 0.16666666666666666 s, hold 0");
    // The host is told once for each stroke and not once for the whole drawing.
    EXPECT_EQ(host->acted.size(), 3u);
}

// The cases look at the limits around a drawing: how far past the edge is still accepted, the
// shortest stroke and the longest total time. Those that are refused must not reach the engine.
TEST_F(DrawToolTest, SpeedAndTheScreenEdgeDecideWhatIsDrawn) {
    struct Case {
        const char* name;
        json arguments;
        Size screen;
        std::string answer;  // empty: refused with `refusal`
        std::string refusal;
        std::vector<double> durations;
    };
    // 390.5 on a screen 390 wide is accepted and 390.6 is not. In messages the offending point is
    // rounded, so -2.5 becomes -3, while the screen size is cut to whole points: 390.9×844.2 reads
    // 390×844. Durations are length over speed but at least 0.05 s. 40000 points take 40000/600 =
    // 67 s, over the limit of 60, while at speed 5000 they take 8 s.
    const std::vector<Case> cases = {
        {"half a point over the edge lands on it", {{"path", "M 0 0 L 390.5 0"}}, {390, 844},
         "Drew 1 stroke, 391 points long, in 0.0 s.", "", {390.5 / 600}},
        {"beyond the tolerance", {{"path", "M 0 0 L 390.6 0"}}, {390, 844}, "",
         "The path leaves the screen (390×844 points) at (391, 0): nothing was drawn.", {}},
        {"above the top, halves away from zero", {{"path", "M 10 -2.5 L 10 10"}}, {390.9, 844.2}, "",
         "The path leaves the screen (390×844 points) at (10, -3): nothing was drawn.", {}},
        {"a short stroke lasts a moment", {{"path", "M 10 10 L 10 10"}}, {390, 844},
         "Drew 1 stroke, 0 points long, in 0.0 s.", "", {0.05}},
        {"3000 points at the default speed", {{"path", "M 0 0 h 3000"}}, {4000, 1000},
         "Drew 1 stroke, 3000 points long, in 0.0 s.", "", {5}},
        {"40000 points at the default speed", {{"path", "M 0 0 h 40000"}}, {50000, 1000}, "",
         "Drawing that takes 67 s at 600 points a second, more than 60 s: raise speed, or draw it in several calls.",
         {}},
        {"40000 points faster", {{"path", "M 0 0 h 40000"}, {"speed", 5000}}, {50000, 1000},
         "Drew 1 stroke, 40000 points long, in 0.0 s.", "", {8}},
        // Too far out for any integer type, yet written whole.
        {"far off the screen", {{"path", "M 1 0 L 1 0"}, {"view_box", {0, 0, 1, 1}}, {"frame", {0, 0, 1e20, 1e20}}},
         {390, 844}, "", "The path leaves the screen (390×844 points) at (100000000000000000000, 0): nothing was drawn.",
         {}},
        {"no screen size", {{"path", "M 0 0 h 10"}}, {0, 844}, "", "Screen size unknown", {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        useDevice(tapSimulator());
        // Comes after useDevice, whose new engine starts at 390×844.
        engine->size = c.screen;
        if (c.answer.empty()) {
            const auto error = failure(tt::draw, c.arguments);
            ASSERT_TRUE(error.has_value());
            EXPECT_EQ(error->message, c.refusal);
            // Holds for settle too, so each refusal comes before draw touches the device in any
            // way.
            EXPECT_TRUE(engine->calls.empty());
            EXPECT_TRUE(host->acted.empty());
            continue;
        }
        EXPECT_EQ(answer(tt::draw, c.arguments), c.answer);
        EXPECT_EQ(engine->strokeDurations, c.durations);
        // Half a point past the edge would be 390.5/390, a little more than 1, so this fails if
        // such a point is sent on without being moved to the edge.
        for (const auto& stroke : engine->strokes) {
            for (const auto& point : stroke) {
                EXPECT_GE(point.x, 0);
                EXPECT_LE(point.x, 1);
            }
        }
    }
}

TEST_F(DrawToolTest, DevicesAreAskedForOnlyAfterThePathIsRead) {
    // No device at all: the path's own error comes first.
    const auto pathError = failure(tt::draw, {{"path", "M 1 2 X"}, {"device", "Nowhere"}});
    ASSERT_TRUE(pathError.has_value());
    EXPECT_EQ(pathError->message, "“X” isn't an SVG path command (M L H V C S Q T A Z)");

    // Here the path is fine and the kind of device is what gets refused. The error names the keys
    // to use instead and states that no input was sent.
    useDevice(tapDevice("TV-1", "Living Room", "AppleTV"));
    const auto tv = failure(tt::draw, {{"path", "M 0 0 h 10"}});
    ASSERT_TRUE(tv.has_value());
    EXPECT_EQ(tv->message,
              "Nothing was sent: Living Room is an Apple TV: it has no touchscreen to draw on. press_key up, down, "
              "left, right moves the focus (a selected slider takes left and right).");
    EXPECT_EQ(tv->code, ToolErrorCode::unsupported);
    EXPECT_EQ(tv->inputSent, false);
    EXPECT_TRUE(engine->calls.empty());
}

TEST_F(DrawToolTest, StrokesDrawnBeforeAFailureOrACancelStayDrawn) {
    useDevice(tapSimulator());
    // The first stroke lands, and the second throws after the pause between them.
    engine->failAfterStrokes = 1;
    try {
        drawWithPauses({{"path", "M 10 10 h 50 M 10 50 h 50"}});
        ADD_FAILURE() << "drawn";
    } catch (const TolvaneError& e) {
        EXPECT_EQ(e.message(), "Input isn't ready on the phone yet");
    }
    // The stroke already drawn is kept and counted, and the host heard of it although the call as
    // a whole failed.
    EXPECT_EQ(engine->strokes.size(), 1u);
    EXPECT_EQ(host->acted.size(), 1u);

    // Clears the acted list and brings a new engine whose swipes don't fail, so only the cancel
    // can end the second drawing.
    useDevice(tapSimulator());
    // The first pause comes after stroke one, so cancelling there leaves exactly that stroke
    // drawn. The call ends with CancellationError and not with an answer about a partial drawing.
    EXPECT_THROW(drawWithPauses({{"path", "M 10 10 h 50 M 10 50 h 50"}}, true), CancellationError);
    EXPECT_EQ(engine->strokes.size(), 1u);
    EXPECT_EQ(host->acted.size(), 1u);
}

}  // namespace
