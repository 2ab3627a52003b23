#include "headless/HeadlessRelaunch.h"

#include <csignal>
#include <tuple>

#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "foundation/UserDefaults.h"
#include "platform/ProcessList.h"
#include "support/ChildProcess.h"
#include "support/FakeProcFolder.h"
#include "support/TestSupport.h"

namespace tolvane {
namespace {

using Action = HeadlessRelaunch::Action;
using namespace std::chrono_literals;

const Clock::WallTime now{std::chrono::seconds(1'700'000'000)};
const std::vector<std::string> savedArguments{"--headless", "--port", "9000", "--json"};
const ProcessStart waiterStart{"6b1d3c0e-2f4a-4e5b-9c8d-7a6f5e4d3c2b", 4321};

// Seconds since 2001-01-01 00:00:00 UTC as a date.
Clock::WallTime referenceDate(double seconds) {
    return Clock::WallTime(std::chrono::seconds(978'307'200)) +
           std::chrono::duration_cast<Clock::WallTime::duration>(std::chrono::duration<double>(seconds));
}

TEST(HeadlessRelaunch, ActionFollowsAgeWaiterAndWhoStartsTheNewVersion) {
    struct Case {
        std::chrono::milliseconds age;  // negative: dated ahead of now
        std::optional<std::int32_t> waiter;
        bool waiting;
        bool runsItself;
        std::optional<Action> expected;
    };
    const std::vector<Case> cases = {
        {299'999ms, 4242, true, false, Action::signalWaiter(4242)},
        {300s, 4242, true, false, std::nullopt},
        {-61s, 4242, true, false, std::nullopt},
        {-60s, 4242, true, false, Action::signalWaiter(4242)},
        {0s, 4242, false, true, Action::stayQuit()},
        {0s, std::nullopt, true, true, Action::runHeadless(savedArguments)},
        {10s, std::nullopt, true, false, Action::stayQuit()},
        {400s, std::nullopt, true, true, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.age.count()) + " ms old");
        HeadlessRelaunch record(savedArguments, c.waiter, waiterStart, c.runsItself, now - c.age);
        record.waiterStartTime = 77;
        std::vector<std::tuple<std::int32_t, std::optional<ProcessStart>, std::optional<std::uint64_t>>> asked;
        const auto action = record.action(now, [&](std::int32_t pid, const std::optional<ProcessStart>& start,
                                                   std::optional<std::uint64_t> startTime) {
            asked.emplace_back(pid, start, startTime);
            return c.waiting;
        });
        EXPECT_EQ(action, c.expected);
        const bool fresh = c.age < 300s && c.age >= -60s;
        const decltype(asked) expectedAsks = {{*c.waiter, waiterStart, 77}};
        EXPECT_EQ(asked, fresh && c.waiter ? expectedAsks : decltype(asked){});
    }
}

TEST(HeadlessRelaunch, StayQuitRecordStartsNothingAndArgumentsLoseProcessSerials) {
    const auto record = HeadlessRelaunch::stayQuit();
    EXPECT_EQ(record.action(Clock::shared()->now(), [](auto, const auto&, auto) { return true; }), Action::stayQuit());
    EXPECT_TRUE(record.arguments.empty());

    const HeadlessRelaunch launched({"--headless", "-psn_0_4242", "--json"}, std::nullopt, std::nullopt, true,
                                    now);
    EXPECT_EQ(launched.arguments, (std::vector<std::string>{"--headless", "--json"}));
}

// Real processes: a live one, one that ended but is not reaped yet, one that
// is gone, and a live id paired with another start or another boot.
TEST(HeadlessRelaunch, WaiterCountsOnlyWhileTheSameProcessRuns) {
    EXPECT_FALSE(HeadlessRelaunch::isRunning(0, std::nullopt));
    EXPECT_FALSE(HeadlessRelaunch::isRunning(-1, std::nullopt));

    const auto ownStart = ProcessList::machine().start(getpid());
    ASSERT_TRUE(ownStart);
    EXPECT_EQ(ownStart->bootID + "\n", testing::readFile("/proc/sys/kernel/random/boot_id"));
    EXPECT_TRUE(HeadlessRelaunch::isRunning(getpid(), std::nullopt));
    EXPECT_TRUE(HeadlessRelaunch::isRunning(getpid(), ownStart));
    EXPECT_FALSE(HeadlessRelaunch::isRunning(getpid(), ProcessStart{ownStart->bootID, ownStart->ticks + 1}));
    EXPECT_FALSE(HeadlessRelaunch::isRunning(getpid(), ProcessStart{waiterStart.bootID, ownStart->ticks}));

    // Records of older builds give the start in microseconds since 1970.
    const auto ownStartTime = ProcessList::machine().startTime(getpid());
    ASSERT_TRUE(ownStartTime);
    const auto microsNow = static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::microseconds>(
                                                          std::chrono::system_clock::now().time_since_epoch())
                                                          .count());
    EXPECT_LE(*ownStartTime, microsNow + 1'000'000);
    EXPECT_GE(*ownStartTime, microsNow - 600'000'000);
    EXPECT_TRUE(HeadlessRelaunch::isRunning(getpid(), std::nullopt, ownStartTime));
    EXPECT_FALSE(HeadlessRelaunch::isRunning(getpid(), std::nullopt, *ownStartTime + 1));
    EXPECT_TRUE(HeadlessRelaunch::isRunning(getpid(), ownStart, *ownStartTime + 1)) << "the boot and ticks decide";

    testing::TempDir dir;
    const auto child = testing::binPath("headless_child").string();
    testing::ChildProcess waiting(child, {child, dir.path().string(), "wait"}, dir.path());
    ASSERT_TRUE(testing::waitUntil([&] { return std::filesystem::exists(dir / "run-1"); }));
    const auto childStart = ProcessList::machine().start(waiting.pid());
    ASSERT_TRUE(childStart);
    EXPECT_EQ(childStart->bootID, ownStart->bootID);
    EXPECT_GE(childStart->ticks, ownStart->ticks);
    EXPECT_TRUE(HeadlessRelaunch::isRunning(waiting.pid(), childStart));

    const HeadlessRelaunch record(savedArguments, waiting.pid(), childStart, true, now);
    EXPECT_EQ(record.action(now, HeadlessRelaunch::isRunning), Action::signalWaiter(waiting.pid()));
    HeadlessRelaunch older(savedArguments, waiting.pid(), std::nullopt, true, now);
    older.waiterStartTime = ProcessList::machine().startTime(waiting.pid());
    ASSERT_TRUE(older.waiterStartTime);
    EXPECT_EQ(older.action(now, HeadlessRelaunch::isRunning), Action::signalWaiter(waiting.pid()));

    waiting.signal(SIGTERM);
    siginfo_t info{};
    ASSERT_EQ(waitid(P_PID, static_cast<id_t>(waiting.pid()), &info, WEXITED | WNOWAIT), 0);
    EXPECT_FALSE(HeadlessRelaunch::isRunning(waiting.pid(), std::nullopt)) << "ended, not yet reaped";
    EXPECT_EQ(record.action(now, HeadlessRelaunch::isRunning), Action::stayQuit());
    EXPECT_EQ(older.action(now, HeadlessRelaunch::isRunning), Action::stayQuit());
    waiting.waitForEnd();
    EXPECT_FALSE(HeadlessRelaunch::isRunning(waiting.pid(), std::nullopt));
    EXPECT_EQ(record.action(now, HeadlessRelaunch::isRunning), Action::stayQuit());
}

// The kernel moves its boot time when the wall clock is stepped; the waiter
// stays the same process through that, and not through a reboot.
TEST(HeadlessRelaunch, TheWaiterIsTheSameProcessAcrossAStepOfTheWallClock) {
    testing::FakeProcFolder proc;
    proc.setProcess(4242, 90'000);
    const auto isRunning = HeadlessRelaunch::runningIn(proc.processes());
    const auto start = proc.processes().start(4242);
    ASSERT_TRUE(start);
    const auto stored = HeadlessRelaunch::decoded(HeadlessRelaunch(savedArguments, 4242, start, false, now).encoded());
    ASSERT_TRUE(stored);
    EXPECT_EQ(stored->action(now, isRunning), Action::signalWaiter(4242));

    for (std::uint64_t bootTime : {1'700'000'000 - 3600, 1'700'000'000 + 86'400}) {
        SCOPED_TRACE(bootTime);
        proc.setBootTime(bootTime);
        EXPECT_EQ(stored->action(now, isRunning), Action::signalWaiter(4242));
    }

    proc.setBootID("0e9f8a7b-6c5d-4e3f-8a1b-2c3d4e5f6a7b");
    EXPECT_EQ(stored->action(now, isRunning), Action::stayQuit());
}

TEST(HeadlessRelaunch, LaunchServicesNameNeedsTheBundleAndADecimalInstance) {
    const std::vector<std::pair<std::optional<std::string>, bool>> cases = {
        {"application.com.example.app.12345678.12345679", true},
        {"application.com.example.app.12345678", true},
        {"application.com.example.app.abc", false},
        {"application.com.example.app.", false},
        {"application.com.example.app..1", false},
        {"application.com.example.apps.1", false},
        {"com.example.app.1", false},
        {std::nullopt, false},
    };
    for (const auto& [name, expected] : cases) {
        std::map<std::string, std::string> environment{{"HOME", "/home/someone"}};
        if (name) environment["XPC_SERVICE_NAME"] = *name;
        EXPECT_EQ(HeadlessRelaunch::launchedByLaunchServices(environment, "com.example.app"), expected)
            << name.value_or("(missing)");
    }
}

TEST(HeadlessRelaunch, SettingsOverridesAreReadFromDashKeysAndTheirValues) {
    using nlohmann::json;
    struct Case {
        std::vector<std::string> arguments;
        std::map<std::string, json> expected;
    };
    const std::vector<Case> cases = {
        {{"--headless", "-mcpPort", "9000", "-flag", "--json"}, {{"mcpPort", "9000"}}},
        {{"--headless", "-mcpPort"}, {}},
        {{"-v", "1", "-h", "2", "-psn_0_1", "3", "--port", "4", "-", "5"}, {}},
        {{"-a", "1", "-a", "2"}, {{"a", "2"}}},
        {{"-quoted", "\"two words\\n\\U00e9\""}, {{"quoted", "two words\n\u00e9"}}},
        {{"-list", "(one, \"t w o\", (3))"}, {{"list", json::array({"one", "t w o", json::array({"3"})})}}},
        {{"-map", "{ key = value; other = (x); } // comment"},
         {{"map", json{{"key", "value"}, {"other", {"x"}}}}}},
        {{"-pairs", "a = b; c;"}, {{"pairs", json{{"a", "b"}, {"c", "c"}}}}},
        {{"-bytes", "<0fab 01>"}, {{"bytes", "D6sB"}}},
        {{"-text", "two words"}, {{"text", "two words"}}},
        {{"-broken", "(one, two"}, {{"broken", "(one, two"}}},
        {{"-empty", ""}, {{"empty", ""}}},
    };
    for (const auto& c : cases) {
        std::string label;
        for (const auto& a : c.arguments) label += "[" + a + "]";
        EXPECT_EQ(HeadlessRelaunch::defaults(c.arguments), c.expected) << label;
    }
}

TEST(HeadlessRelaunch, EncodedFormLeavesOutAbsentWaiterAndDatesFrom2001) {
    const HeadlessRelaunch withWaiter({"--headless"}, 77, waiterStart, false, referenceDate(700'000'000.25));
    EXPECT_EQ(withWaiter.encoded(), nlohmann::json::parse(R"({"arguments":["--headless"],"waiter":77,
        "waiterBootID":"6b1d3c0e-2f4a-4e5b-9c8d-7a6f5e4d3c2b","waiterStartTicks":4321,
        "runsItself":false,"date":700000000.25})"));
    // A record of an older build keeps the start it was read with.
    HeadlessRelaunch older({"--headless"}, 77, std::nullopt, false, referenceDate(700'000'000.25));
    older.waiterStartTime = 1'700'000'000'123'456;
    EXPECT_EQ(older.encoded(), nlohmann::json::parse(R"({"arguments":["--headless"],"waiter":77,
        "waiterStart":1700000000123456,"runsItself":false,"date":700000000.25})"));
    const HeadlessRelaunch alone({}, std::nullopt, std::nullopt, true, referenceDate(-1.5));
    EXPECT_EQ(alone.encoded(), nlohmann::json::parse(R"({"arguments":[],"runsItself":true,"date":-1.5})"));
}

TEST(HeadlessRelaunch, DecodingNeedsArgumentsRunsItselfAndDate) {
    const std::string base = R"("arguments":["--headless","-psn_0_1"],"runsItself":true,"date":700000000.5)";
    struct Case {
        std::string text;
        std::optional<std::int32_t> waiter;
        std::optional<std::uint64_t> waiterStartTime;  // an older build's "waiterStart"
        bool decodes;
        std::optional<ProcessStart> waiterStart = {};
    };
    const std::string boot = R"("waiterBootID":"6b1d3c0e-2f4a-4e5b-9c8d-7a6f5e4d3c2b")";
    const std::vector<Case> cases = {
        {"{" + base + R"(,"waiter":12,)" + boot + R"(,"waiterStartTicks":4321})", 12, std::nullopt, true, waiterStart},
        {"{" + base + "," + boot + R"(,"waiterStartTicks":4321.0,"waiterStart":5})", std::nullopt, 5, true,
         waiterStart},
        {"{" + base + R"(,"waiterBootID":null,"waiterStartTicks":null})", std::nullopt, std::nullopt, true},
        {"{" + base + "," + boot + "}", std::nullopt, std::nullopt, false},
        {"{" + base + R"(,"waiterStartTicks":4321})", std::nullopt, std::nullopt, false},
        {"{" + base + "," + boot + R"(,"waiterStartTicks":-1})", std::nullopt, std::nullopt, false},
        {"{" + base + "," + boot + R"(,"waiterStartTicks":"4321"})", std::nullopt, std::nullopt, false},
        {"{" + base + R"(,"waiterBootID":"","waiterStartTicks":4321})", std::nullopt, std::nullopt, false},
        {"{" + base + R"(,"waiterBootID":7,"waiterStartTicks":4321})", std::nullopt, std::nullopt, false},
        {"{" + base + "}", std::nullopt, std::nullopt, true},
        {"{" + base + R"(,"waiter":12,"waiterStart":5,"extra":[1])" + "}", 12, 5, true},
        {"{" + base + R"(,"waiter":null,"waiterStart":18446744073709551615)" + "}", std::nullopt,
         18446744073709551615ull, true},
        {"{" + base + R"(,"waiter":12.0)" + "}", 12, std::nullopt, true},
        {"{" + base + R"(,"waiter":-2147483648)" + "}", INT32_MIN, std::nullopt, true},
        {"{" + base + R"(,"waiter":12.5)" + "}", std::nullopt, std::nullopt, false},
        {"{" + base + R"(,"waiter":"12")" + "}", std::nullopt, std::nullopt, false},
        {"{" + base + R"(,"waiter":2147483648)" + "}", std::nullopt, std::nullopt, false},
        {"{" + base + R"(,"waiterStart":-1)" + "}", std::nullopt, std::nullopt, false},
        {"{" + base + R"(,"waiterStart":18446744073709551616.0)" + "}", std::nullopt, std::nullopt, false},
        {R"({"runsItself":true,"date":1})", std::nullopt, std::nullopt, false},
        {R"({"arguments":[],"date":1})", std::nullopt, std::nullopt, false},
        {R"({"arguments":[],"runsItself":true})", std::nullopt, std::nullopt, false},
        {R"({"arguments":[1],"runsItself":true,"date":1})", std::nullopt, std::nullopt, false},
        {R"({"arguments":[],"runsItself":1,"date":1})", std::nullopt, std::nullopt, false},
        {R"({"arguments":[],"runsItself":true,"date":"now"})", std::nullopt, std::nullopt, false},
        {R"([])", std::nullopt, std::nullopt, false},
    };
    for (const auto& c : cases) {
        const auto record = HeadlessRelaunch::decoded(nlohmann::json::parse(c.text));
        ASSERT_EQ(record.has_value(), c.decodes) << c.text;
        if (!record) continue;
        EXPECT_EQ(record->arguments, (std::vector<std::string>{"--headless", "-psn_0_1"}))
            << "decoding keeps all";
        EXPECT_EQ(record->waiter, c.waiter) << c.text;
        EXPECT_EQ(record->waiterStart, c.waiterStart) << c.text;
        EXPECT_EQ(record->waiterStartTime, c.waiterStartTime) << c.text;
        EXPECT_TRUE(record->runsItself);
        EXPECT_EQ(record->date, referenceDate(700'000'000.5));
    }
}

TEST(HeadlessRelaunch, TakeReadsTheStoredRecordOnceAndClearRemovesAnything) {
    const auto defaults = UserDefaults::inMemory();
    const std::string key(HeadlessRelaunch::key);
    const HeadlessRelaunch record(savedArguments, 321, waiterStart, false, referenceDate(700'000'000.5));

    record.save(*defaults);
    const auto bytes = defaults->data(key);
    ASSERT_TRUE(bytes);
    EXPECT_EQ(nlohmann::json::parse(bytes->begin(), bytes->end()), record.encoded());
    EXPECT_EQ(HeadlessRelaunch::take(*defaults), record);
    EXPECT_EQ(HeadlessRelaunch::take(*defaults), std::nullopt);
    EXPECT_FALSE(defaults->contains(key));

    // Bytes that do not decode are lost on reading.
    const std::string garbage = R"({"arguments":"--headless"})";
    defaults->setData(key, std::vector<std::uint8_t>(garbage.begin(), garbage.end()));
    EXPECT_EQ(HeadlessRelaunch::take(*defaults), std::nullopt);
    EXPECT_FALSE(defaults->contains(key));

    // A value of another kind is not a record: it stays, until clear.
    defaults->set(key, 5);
    EXPECT_EQ(HeadlessRelaunch::take(*defaults), std::nullopt);
    EXPECT_TRUE(defaults->contains(key));
    HeadlessRelaunch::clear(*defaults);
    EXPECT_FALSE(defaults->contains(key));
    HeadlessRelaunch::clear(*defaults);

    HeadlessRelaunch::stayQuit().save(*defaults);
    const auto taken = HeadlessRelaunch::take(*defaults);
    ASSERT_TRUE(taken);
    EXPECT_EQ(taken->action(Clock::shared()->now(), [](auto, const auto&, auto) { return true; }), Action::stayQuit());
}

}  // namespace
}  // namespace tolvane
