// The simulated system's log tool through simctl spawn: "log show" prints
// what the booted device logged (launches, the apps' own lines) in the
// ndjson style, narrowed by start, level and predicate; "log stream" prints
// lines as they are logged until the device shuts down.
#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <fstream>
#include <future>
#include <mutex>

#include "StandinFixture.h"
#include "Deadlines.h"

namespace tolvane::testing {
namespace {

using nlohmann::json;

constexpr const char* logTestApp = "com.vantorel.tolvane.testapp";

class XcrunLog : public StandinTest {
protected:
    std::string udid = booted("Phone");

    std::vector<json> shown(std::vector<std::string> options) {
        std::vector<std::string> words{"spawn", udid, "log", "show", "--style", "ndjson"};
        words.insert(words.end(), options.begin(), options.end());
        const auto run = simctl(words);
        EXPECT_EQ(run.status, 0) << run.err;
        std::vector<json> lines;
        std::istringstream in(run.out);
        for (std::string line; std::getline(in, line);) lines.push_back(json::parse(line));
        return lines;
    }
};

TEST_F(XcrunLog, ShowPrintsLaunchesAndTheAppsLinesNarrowedByPredicateLevelAndStart) {
    ok({"launch", udid, logTestApp});
    // The app logs its start itself once it runs, which may be after the
    // launch has answered, as on a device.
    const auto appPredicate = std::vector<std::string>{"--predicate", R"(process ==[c] "tolvanetest" OR processID == 1)"};
    ASSERT_TRUE(waitUntil([&] { return !shown(appPredicate).empty(); }));
    auto all = shown({});
    // The system's own apps started at boot log too.
    const auto launch = std::find_if(all.begin(), all.end(), [](const json& line) {
        return line["processImagePath"] == "/usr/libexec/runningboardd" &&
               line["eventMessage"].get<std::string>().starts_with("[app<com.vantorel.tolvane.testapp>:");
    });
    EXPECT_NE(launch, all.end());
    const auto app = shown(appPredicate);
    ASSERT_EQ(app.size(), 1u);
    EXPECT_EQ(app[0]["eventMessage"], "Started");
    EXPECT_TRUE(app[0]["processImagePath"].get<std::string>().ends_with("/TolvaneTest.app/TolvaneTest"));
    EXPECT_TRUE(shown({"--start", "2999-01-01 00:00:00"}).empty());

    // Info and Debug lines show only when asked for.
    std::ofstream(home / "devices" / udid / "runtime/system-log.ndjson", std::ios::app)
        << R"({"timestamp":"2000-01-01 00:00:00.000000+0000","messageType":"Debug","processImagePath":"/x",)"
           R"("processID":3,"eventMessage":"quiet"})"
        << "\n";
    EXPECT_EQ(shown({}).size(), all.size());
    EXPECT_EQ(shown({"--debug"}).size(), all.size() + 1);
    EXPECT_NE(simctl({"spawn", udid, "log", "show", "--predicate", "eventMessage CONTAINS 'x'"}).status, 0);
}

TEST_F(XcrunLog, StreamPrintsNewLinesUntilTheDeviceShutsDown) {
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<std::string> lines;
    auto stream = aside([&] {
        return Shell::run(xcrunPath(), {"simctl", "spawn", udid, "log", "stream", "--style", "ndjson"}, std::nullopt,
                          60, std::nullopt, false, std::nullopt, [&](const std::string& line) {
                              std::lock_guard guard(mutex);
                              lines.push_back(line);
                              changed.notify_all();
                          });
    });
    // Launches until the stream has shown one: it starts at the log's end.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    bool seen = false;
    while (!seen && std::chrono::steady_clock::now() < deadline) {
        ok({"launch", "--terminate-running-process", udid, logTestApp});
        std::unique_lock lock(mutex);
        seen = changed.wait_for(lock, std::chrono::seconds(2), [&] {
            for (const auto& line : lines)
                if (line.find("\"eventMessage\":\"Started\"") != std::string::npos) return true;
            return false;
        });
    }
    EXPECT_TRUE(seen);
    ok({"shutdown", udid});
    const auto output = stream.get();
    EXPECT_EQ(output.status, 0) << output.stderrText();
    EXPECT_FALSE(output.timedOut);
}

}  // namespace
}  // namespace tolvane::testing
