// An Android engine made for a running emulator of the stand-in SDK: the
// emulator program (a virtual phone with its console, adb on the real adb
// server and its grpc++ screen service behind a token) mirrors through its
// own gRPC stream, and what the engine shows follows the emulator's screen;
// the tools through that engine, turned on its side, where the emulator lays
// its list out in the turned screen, judged by its own dump; and two agents
// calling tools on it at once, each answer judged by what the emulator then
// shows.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <memory>
#include <string>

#include <nlohmann/json.hpp>

#include "LoggedTouches.h"
#include "MirrorPictures.h"
#include "StandInEmulator.h"
#include "StandardDefaults.h"
#include "TestSupport.h"
#include "TwoAgents.h"
#include "UIAutomatorDump.h"
#include "androidengine/AndroidEngine.h"
#include "devices/AndroidEmulator.h"
#include "devices/DeviceRecord.h"
#include "devicetools/DeviceHandlers.h"
#include "foundation/UserDefaults.h"
#include "mirror/SampleBufferSurface.h"
#include "screentools/ScreenHandlers.h"
#include "support/FakeAgentHost.h"
#include "toolbase/ToolListings.h"
#include "toolbase/ToolRows.h"
#include "typingtools/TypingHandlers.h"

using namespace tolvane;
using namespace tolvane::testing;
namespace tt = tolvane::TolvaneTools;

namespace {

constexpr const char* engineTestApp = "com.vantorel.tolvane.testapp";

// A booted emulator of the stand-in SDK, the mirroring server's file a
// placeholder and user defaults in memory, and an engine made for it as for
// an emulator the registry lists.
class EmulatorEngine : public ::testing::Test {
  protected:
    EmulatorMachine machine;
    std::unique_ptr<StandInEmulator> running;
    TempDir local;
    std::shared_ptr<UserDefaults> defaults = UserDefaults::inMemory();
    const tolvane::testing::StandardDefaults standardDefaults{defaults};

    void SetUp() override {
        machine.writeAVD();
        running = std::make_unique<StandInEmulator>(machine);
        ASSERT_TRUE(running->waitForBoot());
        useServerPlaceholder(local, *defaults);
    }

    DeviceRecord record() const {
        AndroidEmulator facts;
        facts.avdName = "Pixel_9_API_35";
        facts.name = "Pixel 9 API 35";
        facts.serial = running->serial();
        facts.state = AndroidEmulator::State::booted;
        return DeviceRecord(facts);
    }
    std::shared_ptr<AndroidEngine> startedEngine() const {
        auto engine = AndroidEngine::make(record());
        engine->setOnStatusChange([](const EngineStatus&) {});
        engine->start();
        return engine;
    }
};

// The emulator's UI Automator dump of what its screen holds now.
std::string dumpOf(EmulatorMachine& machine, const StandInEmulator& emulator) {
    auto out = machine.adb.run({"-s", emulator.serial(), "exec-out", "uiautomator dump /dev/tty"}).out;
    const auto end = out.rfind("</hierarchy>");
    return end == std::string::npos ? std::string() : out.substr(0, end + 12);
}

// The "[x1,y1][x2,y2]" bounds of the test app's node with that resource id;
// empty when it isn't shown.
std::string boundsOf(EmulatorMachine& machine, const StandInEmulator& emulator, const std::string& id) {
    const auto dump = dumpOf(machine, emulator);
    if (dump.empty()) return {};
    const auto nodes = parseDump(dump);
    const auto found = nodes.find(std::string(engineTestApp) + ":id/" + id);
    return found == nodes.end() ? std::string() : found->second.at("bounds");
}

// Whether a node of the emulator's screen reads that text (the rows share
// one resource id, so the dump is read whole).
bool showsText(EmulatorMachine& machine, const StandInEmulator& emulator, const std::string& text) {
    return dumpOf(machine, emulator).find(" text=\"" + text + "\"") != std::string::npos;
}

bool widerThanTall(const std::string& bounds) {
    int x1 = 0, y1 = 0, x2 = 0, y2 = 0;
    return std::sscanf(bounds.c_str(), "[%d,%d][%d,%d]", &x1, &y1, &x2, &y2) == 4 && x2 - x1 > y2 - y1;
}

}  // namespace

TEST_F(EmulatorEngine, MirrorsARunningEmulatorThroughItsOwnScreenStream) {
    auto engine = startedEngine();
    EXPECT_EQ(engine->status().phase, EngineStatus::Phase::streaming) << engine->status().message;
    EXPECT_EQ(engine->status().mirrorPath, "emulator gRPC");
    ASSERT_TRUE(waitUntil([&] { return engine->video()->latest() != nullptr; }, std::chrono::seconds(20)));
    const auto first = engine->video()->latest();
    EXPECT_EQ(first->width, 1080);
    EXPECT_EQ(first->height, 2424);

    // A key the emulator takes changes its screen, and a new picture follows.
    machine.adb.run({"-s", running->serial(), "shell", "am", "start", "-n",
                     std::string(engineTestApp) + "/.MainActivity"});
    EXPECT_TRUE(waitUntil([&] { return engine->video()->latest() != first; }, std::chrono::seconds(20)));

    engine->stop();
    EXPECT_TRUE(engine->released(10));
}

// Turned on its side, scroll_to finds a row far down the emulator's list
// and comes back to the first, as the emulator's dump then shows.
TEST_F(EmulatorEngine, ScrollToFindsARowOnATurnedEmulator) {
    machine.adb.run({"-s", running->serial(), "shell",
                     "settings put system accelerometer_rotation 1; settings put system user_rotation 0"});
    machine.adb.run({"-s", running->serial(), "shell", "am", "start", "-n",
                     std::string(engineTestApp) + "/.MainActivity"});

    auto engine = startedEngine();
    ASSERT_EQ(engine->status().phase, EngineStatus::Phase::streaming) << engine->status().message;
    ASSERT_TRUE(
        waitUntil([&] { return engine->displayFacts().display().has_value(); }, std::chrono::seconds(20)));

    auto host = std::make_shared<FakeAgentHost>();
    host->records = {record()};
    host->selected = record().udid.text();
    host->engines[record().udid.text()] = engine;
    const tt::ToolContext context{host, std::make_shared<tt::Listings>(), {}};
    ASSERT_TRUE(
        waitUntil([&] { return !boundsOf(machine, *running, "list").empty(); }, std::chrono::seconds(30)));
    tt::tapText({{"text", "List"}}, context);
    ASSERT_TRUE(
        waitUntil([&] { return !boundsOf(machine, *running, "rows").empty(); }, std::chrono::seconds(30)));

    for (const char* orientation : {"landscape_left", "landscape_right"}) {
        SCOPED_TRACE(orientation);
        tt::rotate({{"orientation", orientation}}, context);
        // The list the emulator lays out ends where its turned screen does.
        std::string list;
        ASSERT_TRUE(waitUntil(
            [&] {
                list = boundsOf(machine, *running, "rows");
                return widerThanTall(list);
            },
            std::chrono::seconds(30)))
            << "the list lies at " << list;

        const auto found = tt::scrollTo({{"text", "Row 30"}}, context).at(0).text;
        EXPECT_EQ(found.rfind("\"Row 30\"", 0), 0u) << found;
        EXPECT_TRUE(showsText(machine, *running, "Row 30"));
        const auto back = tt::scrollTo({{"text", "Row 1"}, {"direction", "up"}}, context).at(0).text;
        EXPECT_EQ(back.rfind("\"Row 1\"", 0), 0u) << back;
        EXPECT_TRUE(showsText(machine, *running, "Row 1"));
    }

    engine->stop();
    EXPECT_TRUE(engine->released(10));
}

namespace {

using Offset = tolvane::testing::SecondAgentStarts;

// The text of the test app's node with that resource id, as the emulator's
// dump reads it; empty when it isn't shown.
std::string textOf(EmulatorMachine& machine, const StandInEmulator& emulator, const std::string& id) {
    const auto dump = dumpOf(machine, emulator);
    if (dump.empty()) return {};
    const auto nodes = parseDump(dump);
    const auto found = nodes.find(std::string(engineTestApp) + ":id/" + id);
    if (found == nodes.end()) return {};
    const auto text = found->second.find("text");
    return text == found->second.end() ? std::string() : text->second;
}

}  // namespace

// Two agents on one emulator, the second's call started with the first's,
// once the emulator's log tells of the first's first finger going down, or
// once the first's text shows in the field. The emulator keeps a touch where
// it first went down while another touch of the same finger comes, so a tap
// sent during another agent's press, or between a fill's tap and its text,
// would become a swipe or take the field from the text: each tool's touches
// are one turn of the emulator's input.
TEST_F(EmulatorEngine, EachAgentsAnswerIsWhatTheEmulatorDidWhileTheOtherActs) {
    auto engine = startedEngine();
    ASSERT_EQ(engine->status().phase, EngineStatus::Phase::streaming) << engine->status().message;
    ASSERT_TRUE(
        waitUntil([&] { return engine->displayFacts().display().has_value(); }, std::chrono::seconds(20)));
    const auto agent = [&] {
        auto host = std::make_shared<FakeAgentHost>();
        host->records = {record()};
        host->selected = record().udid.text();
        host->engines[record().udid.text()] = engine;
        return tt::ToolContext{host, std::make_shared<tt::Listings>(), {}};
    };
    const auto first = agent();
    const auto second = agent();

    const std::string text(300, 'x');
    const auto field = [&] { return textOf(machine, *running, "name"); };
    const auto count = [&] { return textOf(machine, *running, "counter"); };
    const auto counts = [&](const std::string& expected) {
        EXPECT_TRUE(waitUntil([&] { return count() == expected; }, std::chrono::seconds(10)))
            << "the emulator reads " << count();
    };
    const auto relaunch = [&] {
        machine.adb.run({"-s", running->serial(), "shell",
                         "am force-stop " + std::string(engineTestApp) + "; am start -n " + engineTestApp +
                             "/.MainActivity"});
        // The empty field shows its hint, which holds no x.
        ASSERT_TRUE(waitUntil([&] { return count() == "Count 0" && field().find('x') == std::string::npos; },
                              std::chrono::seconds(30)));
    };
    // When each finger went down, by the emulator's log.
    const auto touchesDown = [&] {
        return touchesDownIn(machine.adb.run({"-s", running->serial(), "shell", touchLogCommand}).out);
    };
    std::size_t touchesBefore = 0;
    const auto waitFor = [&](Offset offset) {
        switch (offset) {
            case Offset::together: return true;
            case Offset::afterFirstTouch:
                return waitUntil([&] { return touchesDown().size() > touchesBefore; }, std::chrono::seconds(30));
            case Offset::whileTyping:
                return waitUntil([&] { return field().find('x') != std::string::npos; }, std::chrono::seconds(60));
        }
        return false;
    };

    const double pressFor = 3;
    const TwoCalls rows[] = {
        {"fill beside tap_text",
         {Offset::together, Offset::afterFirstTouch, Offset::whileTyping},
         [] {},
         [&] { return agentAnswerOf([&] { return tt::fill({{"field", "Name"}, {"text", text}}, first); }); },
         [&] { return agentAnswerOf([&] { return tt::tapText({{"text", "Count"}}, second); }); },
         [&](const std::string& filled, const std::string& tapped) {
             EXPECT_TRUE(tapped.starts_with("Tapped \"Count 0\"")) << tapped;
             counts("Count 1");
             EXPECT_TRUE(filled.starts_with("Filled ") && filled.find(" with 300 characters.") != std::string::npos)
                 << filled;
             EXPECT_TRUE(waitUntil([&] { return field() == text; }, std::chrono::seconds(10)))
                 << field().size() << " characters in the field";
         }},
        // A tap sent while the press holds the finger waits for the lift and
        // lands as a tap of its own: it counts, and the emulator feels a
        // finger of its own go down for it.
        {"long_press beside tap_text",
         {Offset::together, Offset::afterFirstTouch},
         [] {},
         [&] {
             return agentAnswerOf([&] { return tt::longPress({{"x", 10}, {"y", 10}, {"duration", pressFor}}, first); });
         },
         [&] { return agentAnswerOf([&] { return tt::tapText({{"text", "Count"}}, second); }); },
         [&](const std::string& pressed, const std::string& tapped) {
             EXPECT_TRUE(pressed.starts_with("Long pressed")) << pressed;
             EXPECT_TRUE(tapped.starts_with("Tapped")) << tapped;
             counts("Count 1");
             EXPECT_EQ(touchesDown().size(), touchesBefore + 2);
         }},
    };
    for (const auto& row : rows) {
        for (const auto offset : row.offsets) {
            SCOPED_TRACE(std::string(row.name) + ", " + nameOf(offset));
            relaunch();
            row.prepare();
            touchesBefore = touchesDown().size();
            const auto answers = callTogether(row.first, [&] { return waitFor(offset); }, row.second);
            EXPECT_TRUE(answers.moment);
            SCOPED_TRACE("the first agent heard: " + answers.first.substr(0, 300));
            SCOPED_TRACE("the second agent heard: " + answers.second.substr(0, 300));
            row.judge(answers.first, answers.second);
        }
    }

    engine->stop();
    EXPECT_TRUE(engine->released(10));
}
