// get_clipboard, set_clipboard, set_location and clear_location: the
// answers for each kind of clipboard contents, the structured record the
// command-line tool reads, the argument combinations refused before any
// device is looked up, GPX files read first, and scenarios chosen by name.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "devicetools/DeviceHandlers.h"
#include "FakeAgentHost.h"
#include "foundation/TolvaneError.h"
#include "foundation/UserDefaults.h"
#include "mcp/MCPCall.h"
#include "Refusal.h"
#include "ScriptedEngine.h"
#include "StandardDefaults.h"
#include "toolbase/ToolHandlers.h"
#include "toolbase/ToolRows.h"

namespace tolvane {
namespace {

using nlohmann::json;
namespace fs = std::filesystem;
namespace tt = TolvaneTools;

// Stands in for a device's engine and writes each clipboard or location request into one list, in
// the order it arrives. A test can then check what was sent and also that nothing else was: an
// empty list means the tool stopped before it reached the engine.
class DeviceDataEngine : public testing::ScriptedEngine {
public:
    DeviceDataEngine(DeviceRecord record, EngineKind kind) : ScriptedEngine(std::move(record)), kind_(kind) {}

    PasteboardContents contents;
    // Two names begin with "City" on purpose, so a test can tell a whole-name match from a prefix
    // match.
    std::vector<std::string> scenarios{"Apple", "City Bicycle Ride", "City Run", "Freeway Drive"};
    std::vector<std::string> calls;

    EngineKind kind() const override { return kind_; }
    PasteboardContents pasteboard() override {
        // Recorded even though reading changes nothing, so a read that was refused can be told
        // from a read that found an empty clipboard.
        calls.push_back("read");
        return contents;
    }
    void setPasteboard(const std::string& text) override {
        calls.push_back("write " + text);
        // A write replaces everything: the image type and the size go back to none, so a later
        // read sees the new text alone.
        contents = PasteboardContents{text, std::nullopt, std::nullopt};
    }
    void setLocation(double latitude, double longitude) override {
        // Dumping through json keeps a double recognisable and short: 48 is recorded as "48.0" and
        // -122.0841 as "-122.0841", where std::to_string would pad both to six decimals.
        calls.push_back("set " + json(latitude).dump() + "," + json(longitude).dump());
    }
    void clearLocation() override { calls.push_back("clear"); }
    void startLocationRoute(const LocationRoute& route) override {
        // Keeps the route's name and its number of waypoints, not the points themselves: a
        // three-point track becomes "route Morning Run 3".
        calls.push_back("route " + route.name + " " + std::to_string(route.waypoints.size()));
    }
    std::vector<std::string> locationScenarios() override {
        // The look-up is recorded too, so tests can see that the list is fetched again for each
        // scenario call and before the scenario is run.
        calls.push_back("scenarios");
        return scenarios;
    }
    void runLocationScenario(const std::string& name) override { calls.push_back("run " + name); }

private:
    EngineKind kind_;
};

class ClipboardLocationToolsTest : public ::testing::Test {
protected:
    void SetUp() override {
        use(testing::bootedPhoneRecord("SIM-1", "Desk Sim"), EngineKind::simulator);
        // The context shares the host pointer, so a later use() changes the device that the tools
        // see without touching the context again.
        context.host = host;
        // The process number and the test's name keep tests that run side by side out of each
        // other's files, and TearDown can delete the whole folder.
        folder = fs::temp_directory_path() / ("tolvane-location-" + std::to_string(::getpid()) + "-" +
                                              ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::create_directories(folder);
    }
    void TearDown() override {
        fs::remove_all(folder);
    }

    // Makes the given record the host's one device, selects it, and gives it a fresh engine under
    // the same id. The earlier engine and its recorded calls are dropped, so set contents or
    // scenarios on the engine after this call, not before.
    void use(DeviceRecord record, EngineKind kind) {
        host->records = {record};
        host->selected = record.udid.text();
        engine = std::make_shared<DeviceDataEngine>(record, kind);
        host->engines = {{record.udid.text(), engine}};
    }
    fs::path write(const std::string& name, const std::string& text) {
        // The stream is a temporary that closes at the end of this statement, so the text is on
        // disk before the path is returned.
        std::ofstream(folder / name) << text;
        return folder / name;
    }
    // Returns the first content item's text. A refusal thrown by the handler passes straight
    // through, which the tests that expect an error rely on.
    std::string call(tt::ContextHandler handler, json arguments) { return handler(arguments, context).at(0).text; }

    // Must stay declared before standardDefaults, which is built from it; members are initialised
    // in the order they are declared.
    std::shared_ptr<UserDefaults> defaults = UserDefaults::inMemory();
    const tolvane::testing::StandardDefaults standardDefaults{defaults};
    std::shared_ptr<testing::FakeAgentHost> host = std::make_shared<testing::FakeAgentHost>();
    std::shared_ptr<DeviceDataEngine> engine;
    tt::ToolContext context;
    fs::path folder;
};

TEST_F(ClipboardLocationToolsTest, ClipboardAnswersAndTheRecordForEachKindOfContents) {
    struct Case {
        const char* name;
        PasteboardContents contents;
        std::string answer;
        std::string record;
    };
    // The three initialisers are text, image type and the size of text too large to read. Absent
    // text and empty text differ: the first answers "is empty" with {}, the second counts 0
    // characters and records "text":"". The family emoji is three emoji held together by two
    // joiners, yet counts as 1. 2,100,000 bytes read as 2.1 MB, so a megabyte here is a million
    // bytes, and the text beside that size stays out of both answers.
    const Case cases[] = {
        {"empty", {}, "Desk Sim's clipboard is empty.", "{}"},
        {"an image only", {std::nullopt, "public.png", std::nullopt},
         "No text on Desk Sim's clipboard. It holds an image (public.png).", R"({"imageType":"public.png"})"},
        {"text and an image", {"a/b", "public.jpeg", std::nullopt},
         "Desk Sim's clipboard (3 characters): It holds an image (public.jpeg).\na/b",
         R"({"imageType":"public.jpeg","text":"a/b"})"},
        {"empty text", {"", std::nullopt, std::nullopt}, "Desk Sim's clipboard (0 characters):\n", R"({"text":""})"},
        {"one family emoji", {"👨‍👩‍👧", std::nullopt, std::nullopt}, "Desk Sim's clipboard (1 characters):\n👨‍👩‍👧",
         R"({"text":"👨‍👩‍👧"})"},
        {"too large", {"ignored", std::nullopt, 2'100'000}, "Desk Sim's clipboard holds 2.1 MB of text, too much to read here.",
         R"({"tooLargeBytes":2100000})"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        engine->contents = c.contents;
        // A new call object for each case, so a record left by the case before can't make this one
        // pass.
        auto data = std::make_shared<MCPCall>(std::nullopt, true);
        EXPECT_EQ(MCPCall::withCurrent(data, [&] { return call(tt::getClipboard, json::object()); }), c.answer);
        // Compared as text, which works because json writes an object's keys in sorted order:
        // imageType comes before text.
        EXPECT_EQ(data->structured.get(), std::optional<std::string>(c.record));
    }
    // The engine still holds the "too large" contents from the last case, so there is something to
    // record, and only the flag passed as false keeps the record away.
    auto agent = std::make_shared<MCPCall>(std::nullopt, false);
    MCPCall::withCurrent(agent, [&] { return call(tt::getClipboard, json::object()); });
    EXPECT_EQ(agent->structured.get(), std::nullopt) << "agents get the text only";
    EXPECT_TRUE(host->acted.empty()) << "neither clipboard tool stamps the session";
}

TEST_F(ClipboardLocationToolsTest, SetClipboardCountsWhatTheUserSeesAndEmptiesWithoutText) {
    // Each é is an e plus a combining accent and the thumb carries a skin tone, so eight code
    // points are counted as the five characters a person sees: é, t, é, the space and the thumb.
    EXPECT_EQ(call(tt::setClipboard, {{"text", "e\u0301te\u0301 👍🏽"}}), "Put 5 characters on Desk Sim's clipboard.");
    EXPECT_EQ(call(tt::setClipboard, json::object()), "Put 0 characters on Desk Sim's clipboard.");
    // A number isn't turned into "12": text that isn't a string counts as no text, and the
    // clipboard is emptied.
    EXPECT_EQ(call(tt::setClipboard, {{"text", 12}}), "Put 0 characters on Desk Sim's clipboard.");
    // The accents arrive still decomposed, so the text is passed on as given. The two bare "write
    // " entries show that emptying is a write of an empty string, not a skipped call.
    EXPECT_EQ(engine->calls, (std::vector<std::string>{"write e\u0301te\u0301 👍🏽", "write ", "write "}));
    EXPECT_TRUE(host->acted.empty());
}

TEST_F(ClipboardLocationToolsTest, AWatchHasNoClipboardAndItsEngineIsNeverAsked) {
    DeviceRecord watch("W-1", "Lab Watch");
    // Set by hand, as this record is built from an id and a name alone. The engine would answer a
    // read or a write without complaint, so the refusal has to come from the tool.
    watch.deviceClass = "Watch";
    use(watch, EngineKind::native);
    const std::string refusal = "Lab Watch is an Apple Watch: watchOS has no clipboard to read or set.";
    EXPECT_EQ(testing::refusalMessage([&] { call(tt::getClipboard, json::object()); }, ToolErrorCode::unsupported),
              refusal);
    EXPECT_EQ(testing::refusalMessage([&] { call(tt::setClipboard, {{"text", "hi"}}); }, ToolErrorCode::unsupported),
              refusal);
    EXPECT_TRUE(engine->calls.empty());
}

TEST_F(ClipboardLocationToolsTest, WrongLocationArgumentsAreRefusedBeforeAnyDeviceIsLookedUp) {
    host->records.clear();  // a look-up would fail with another sentence
    // A readable, valid file, so the cases that combine it with other arguments are refused for
    // the combination and not for the file.
    const auto gpx = write("walk.gpx", R"(<gpx><wpt lat="1" lon="2"/></gpx>)").string();
    // One coordinate alone isn't enough, and numbers in quotes count as missing. A conflict needs
    // only half of a pair: scenario with latitude alone is already "not both". When gpx takes
    // part, the sentence names all three choices.
    const std::pair<json, std::string> cases[] = {
        {json::object(), "Give latitude and longitude, or a simulator's scenario"},
        {{{"latitude", 48}}, "Give latitude and longitude, or a simulator's scenario"},
        {{{"longitude", 2.5}}, "Give latitude and longitude, or a simulator's scenario"},
        {{{"latitude", "48"}, {"longitude", "2"}}, "Give latitude and longitude, or a simulator's scenario"},
        {{{"scenario", "City Run"}, {"latitude", 48}}, "Give scenario or latitude/longitude, not both"},
        {{{"gpx", gpx}, {"scenario", "City Run"}}, "Give gpx, scenario or latitude/longitude: one of them"},
        {{{"gpx", gpx}, {"longitude", 2}}, "Give gpx, scenario or latitude/longitude: one of them"},
        {{{"gpx", (folder / "missing.gpx").string()}},
         "Couldn't read " + (folder / "missing.gpx").string() + ": No such file or directory"},
        {{{"gpx", folder.string()}}, "Couldn't read " + folder.string() + ": Is a directory"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.first.dump());
        EXPECT_EQ(testing::refusalMessage([&] { call(tt::setLocation, c.first); }, ToolErrorCode::invalidArguments),
                  c.second);
    }
    // A file that isn't GPX fails with the reader's own words, still before any device.
    const auto notGPX = write("notes.gpx", "just text").string();
    EXPECT_EQ(testing::errorMessage([&] { call(tt::setLocation, {{"gpx", notGPX}}); }), "This isn't a GPX file");
    EXPECT_TRUE(engine->calls.empty());
}

TEST_F(ClipboardLocationToolsTest, CoordinatesAndGPXFilesReachTheEngineAndAreAnswered) {
    // Whole numbers are accepted and answered as doubles, so 48 comes back as 48.0.
    EXPECT_EQ(call(tt::setLocation, {{"latitude", 48}, {"longitude", 2}}),
              "Desk Sim is at 48.0, 2.0 (simulated) until clear_location.");
    EXPECT_EQ(call(tt::setLocation, {{"latitude", 37.422}, {"longitude", -122.0841}}),
              "Desk Sim is at 37.422, -122.0841 (simulated) until clear_location.");
    // A file with a single waypoint becomes a fixed position, sent through setLocation like typed
    // coordinates; only the answer names the file.
    const auto point = write("Cafe.gpx", R"(<gpx><wpt lat="51.5" lon="-0.12"/></gpx>)");
    EXPECT_EQ(call(tt::setLocation, {{"gpx", point.string()}}),
              "Desk Sim is at 51.5, -0.12 from Cafe.gpx (simulated) until clear_location.");
    // Several track points become a route. The GPX text holds no name, so the route takes the
    // file's name without its extension, while the answer keeps "Morning Run.gpx".
    const auto track = write("Morning Run.gpx", R"(<gpx><trk><trkseg><trkpt lat="1" lon="2"/><trkpt lat="1.001" lon="2"/>
        <trkpt lat="1.002" lon="2"/></trkseg></trk></gpx>)");
    EXPECT_EQ(call(tt::setLocation, {{"gpx", track.string()}}),
              "Desk Sim follows the track in Morning Run.gpx (simulated) until clear_location.");
    EXPECT_EQ(engine->calls, (std::vector<std::string>{"set 48.0,2.0", "set 37.422,-122.0841", "set 51.5,-0.12",
                                                       "route Morning Run 3"}));
    // One stamp for each of the four calls that succeeded.
    EXPECT_EQ(host->acted.size(), 4u);
}

TEST_F(ClipboardLocationToolsTest, ScenariosAreFoundIgnoringCaseAndAnsweredByTheirListedName) {
    // The caller's "city run" is matched to the listed "City Run", and that spelling is what the
    // engine and the answer get.
    EXPECT_EQ(call(tt::setLocation, {{"scenario", "city run"}}),
              "Desk Sim follows its City Run scenario (simulated) until clear_location.");
    // "City" begins two scenarios and equals neither, so nothing is run and the refusal lists the
    // names to choose from.
    EXPECT_EQ(testing::refusalMessage([&] { call(tt::setLocation, {{"scenario", "City"}}); },
                                      ToolErrorCode::invalidArguments),
              "Nothing was sent: Desk Sim has no scenario \"City\". Its scenarios: Apple, City Bicycle Ride, City Run, "
              "Freeway Drive.");
    // With no scenarios at all the same kind of request gets another code, unsupported rather than
    // invalidArguments, because no other name would help.
    engine->scenarios.clear();
    EXPECT_EQ(testing::refusalMessage([&] { call(tt::setLocation, {{"scenario", "City Run"}}); },
                                      ToolErrorCode::unsupported),
              "Nothing was sent: Desk Sim has no location scenarios (a simulator has). Give latitude and longitude.");
    // Three calls fetched the list and one went on to run, which is also why there is one stamp
    // below.
    EXPECT_EQ(engine->calls, (std::vector<std::string>{"scenarios", "run City Run", "scenarios", "scenarios"}));
    EXPECT_EQ(host->acted.size(), 1u);
}

TEST_F(ClipboardLocationToolsTest, ClearingSaysWhereTheDeviceIsNow) {
    EXPECT_EQ(call(tt::clearLocation, json::object()), "Desk Sim uses its real location again.");
    // Switches to an emulator, which has no real position to go back to, so the answer names the
    // coordinates it was reset to.
    use(DeviceRecord(testing::testEmulator("Pixel_9", "Pixel 9", AndroidEmulator::State::booted)),
        EngineKind::android);
    EXPECT_EQ(call(tt::clearLocation, json::object()),
              "Pixel 9's location reset to 37.4220, -122.0841 (the emulator's default). It has no real GPS location.");
    // This is the emulator's engine, made by the use() above; the simulator's own "clear" went to
    // the engine it replaced.
    EXPECT_EQ(engine->calls, std::vector<std::string>{"clear"});
}

}  // namespace
}  // namespace tolvane
