// A booted simulator's pasteboard and simulated location.
#include "StandinFixture.h"

namespace tolvane::testing {
namespace {

using nlohmann::json;

class XcrunDeviceIO : public StandinTest {
protected:
    std::string udid = booted("Phone");
    json location() { return json::parse(readFile(home / "devices" / udid / "runtime/location.json")); }
};

TEST_F(XcrunDeviceIO, ThePasteboardGivesBackTheBytesItWasGivenUntilTheSimulatorShutsDown) {
    EXPECT_EQ(ok({"pbpaste", udid}), "");
    ok({"pbcopy", udid}, "h\xc3\xa9llo\n\nworld\n");
    EXPECT_EQ(ok({"pbpaste", udid}), "h\xc3\xa9llo\n\nworld\n");
    ok({"pbcopy", udid}, "");
    EXPECT_EQ(ok({"pbpaste", udid}), "");
    ok({"pbcopy", udid}, "kept?");
    ok({"shutdown", udid});
    EXPECT_EQ(simctl({"pbpaste", udid}).status, 149);
    ok({"boot", udid});
    EXPECT_EQ(ok({"pbpaste", udid}), "");
}

TEST_F(XcrunDeviceIO, LocationsAreSetRoutedPlayedAndCleared) {
    ok({"location", udid, "set", "37.7749,-122.4194"});
    EXPECT_EQ(location(), (json{{"kind", "coordinate"}, {"latitude", 37.7749}, {"longitude", -122.4194}}));

    ok({"location", udid, "start", "--speed=20.0", "--interval=1", "-"}, "1.5,2.0\n3.0,4.0\n-5.0,179.0\n");
    auto route = location();
    EXPECT_EQ(route["speed"], 20.0);
    EXPECT_EQ(route["interval"], 1.0);
    EXPECT_EQ(route["waypoints"], json::parse("[[1.5,2.0],[3.0,4.0],[-5.0,179.0]]"));

    auto scenarios = ok({"location", udid, "list"});
    EXPECT_EQ(scenarios, "Apple\nCity Bicycle Ride\nCity Run\nFreeway Drive\n");
    ok({"location", udid, "run", "City Run"});
    EXPECT_EQ(location(), (json{{"kind", "scenario"}, {"name", "City Run"}}));
    ok({"location", udid, "clear"});
    EXPECT_FALSE(std::filesystem::exists(home / "devices" / udid / "runtime/location.json"));
}

TEST_F(XcrunDeviceIO, LocationsOutOfRangeOrRoutesOfOnePlaceAreRefused) {
    struct Case {
        std::vector<std::string> words;
        std::optional<std::string> input;
    } cases[] = {
        {{"location", udid, "set", "91.0,0.0"}, std::nullopt},
        {{"location", udid, "set", "10.0"}, std::nullopt},
        {{"location", udid, "set", "1.0,abc"}, std::nullopt},
        {{"location", udid, "start", "--speed=20.0", "-"}, "1.0,2.0\n"},
        {{"location", udid, "start", "--speed=0", "1.0,2.0", "3.0,4.0"}, std::nullopt},
        {{"location", udid, "run", "--help"}, std::nullopt},
        {{"location", udid, "run", "Moon Walk"}, std::nullopt},
        {{"location", udid, "teleport"}, std::nullopt},
    };
    for (const auto& c : cases) {
        auto run = simctl(c.words, c.input);
        EXPECT_NE(run.status, 0) << c.words[2] << " " << c.words.back();
        EXPECT_FALSE(run.err.empty());
    }
    EXPECT_FALSE(std::filesystem::exists(home / "devices" / udid / "runtime/location.json"));
    auto off = create("Off");
    EXPECT_EQ(simctl({"location", off, "set", "1.0,2.0"}).status, 149);
}

}  // namespace
}  // namespace tolvane::testing
