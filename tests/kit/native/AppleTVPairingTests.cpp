// Pairing an Apple TV through the device tool on a terminal of its own: how
// the tool's end reads (its exit status and text), and whole runs against
// the stand-in devicectl, which asks on its terminal for the code the TV
// shows.
#include "native/AppleTVPairing.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <filesystem>
#include <mutex>

#include <nlohmann/json.hpp>

#include "LoggedErrors.h"
#include "ScopedManualClock.h"
#include "TestSupport.h"

namespace tolvane {
namespace {

using Outcome = AppleTVPairing::Outcome;
using Failed = AppleTVPairing::Failed;

const std::string notWaiting =
    "The Apple TV isn't waiting to be paired any more. On it, open Settings › Remotes and Devices › Remote App and "
    "Devices, leave that screen open, then try again.";

TEST(AppleTVPairingEnd, TheOutcomeComesFromTheStatusThenTheErrorLineThenTheWholeText) {
    struct Case {
        const char* what;
        int status;
        std::string transcript;
        Outcome outcome;
    } cases[] = {
        {"status 0 pairs, even with nothing said", 0, "", AppleTVPairing::Paired{}},
        {"status 0 pairs whatever the text says", 0, "ERROR: timed out\n", AppleTVPairing::Paired{}},
        {"a device not found, told on the error line", 1,
         "Enter the pairing PIN shown on Den: \r\nERROR: The specified device was not found. "
         "(com.apple.dt.CoreDeviceError error 1000 (0x3E8))\r\n",
         Failed{notWaiting}},
        {"not found anywhere in the text", 1, "Looking…\nDevice abc was not found\n", Failed{notWaiting}},
        {"timed out", 1, "ERROR: The pairing request Timed Out. (com.apple.dt.CoreDeviceError error 2 (0x2))\n",
         Failed{"The Apple TV didn't answer in time. Keep Settings › Remotes and Devices › Remote App and Devices "
                "open on it, then try again."}},
        {"no Xcode tools", 72, "xcrun: error: unable to find utility \"devicectl\", not a developer tool or in PATH\n",
         Failed{"Pairing an Apple TV needs Xcode. Install Xcode 27 or later, open it once, then try again."}},
        {"the error line's own text, its error code cut", 1,
         "  ERROR:   The PIN didn't match (com.apple.dt.remotepairing error -6 (0xFFFFFFFA))  \n",
         Failed{"The PIN didn't match."}},
        {"an error domain of another maker stays", 1, "ERROR: Refused (org.example.Error error 5 (0x5))\n",
         Failed{"Refused (org.example.Error error 5 (0x5))."}},
        {"a POSIX code goes", 1, "ERROR: Broken pipe (NSPOSIXErrorDomain error 32 (0x20))\n",
         Failed{"Broken pipe."}},
        {"without an error line, the last line that isn't the prompt", 3,
         "Pairing with Den…\r\nThe TV said no\u2028Enter the pairing PIN shown on Den:\n", Failed{"The TV said no."}},
        {"only the prompt: the status", 9, "Enter the Pairing PIN shown on Den: \n\n",
         Failed{"devicectl ended with status 9."}},
        {"a detail with its full stop keeps one", 1, "ERROR: Nope.\n", Failed{"Nope."}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(AppleTVPairing::outcome(c.status, c.transcript), c.outcome);
    }
}

TEST(AppleTVPairingEnd, LinesAndTheLogsSummary) {
    EXPECT_EQ(AppleTVPairing::lines(" a \r\n\r\n\tb\u2029c\u0085\u00a0d\u3000\x0b\x0c"),
              (std::vector<std::string>{"a", "b", "c", "d"}));
    struct Case {
        std::string text;
        std::string summary;
    } cases[] = {
        {"Enter the pairing PIN:\nPaired with device Den (CD-1).\n", "paired"},
        {"one\nERROR:  no such TV  \nERROR: second\n", "ERROR: no such TV"},
        {"one\n\ntwo\n", "2 lines, no error line"},
        {"", "0 lines, no error line"},
    };
    for (const auto& c : cases) EXPECT_EQ(AppleTVPairing::summary(c.text), c.summary) << c.text;
    EXPECT_EQ(AppleTVPairing::withoutWhitespace(" 12\t3\u00a04 \n"), "1234");
}

// The stand-in devicectl over a Mac state folder of the test's own, with one
// Apple TV that waits to be paired and shows the code 4821.
class AppleTVPairingRun : public ::testing::Test {
protected:
    AppleTVPairingRun() {
        tolvane::testing::writeFile(macState.path() / "coredevice" / "TV-1.json",
                                    nlohmann::json{{"udid", "TV-1"},
                                                   {"identifier", "CD-TV-1"},
                                                   {"name", "Den"},
                                                   {"deviceType", "appleTV"},
                                                   {"platform", "tvOS"},
                                                   {"productType", "AppleTV14,1"},
                                                   {"pairingState", "unpaired"},
                                                   {"pairingCode", "4821"},
                                                   {"pid", static_cast<int>(::getpid())}}
                                        .dump());
    }

    AppleTVPairing::Tool tool(double timeout = 30) const {
        return {tolvane::testing::binPath("xcrun").string(), {"devicectl"}, timeout};
    }
    nlohmann::json tvState() const {
        return nlohmann::json::parse(tolvane::testing::readFile(macState.path() / "coredevice" / "TV-1.json"));
    }

    // Starts the run; its outcomes arrive in `outcomes`.
    void start(const std::shared_ptr<AppleTVPairing>& run) {
        run->start([this](const Outcome& outcome) {
            std::lock_guard guard(mutex);
            outcomes.push_back(outcome);
            changed.notify_all();
        });
    }
    // The one outcome, once it came; nothing after 20 s.
    std::optional<Outcome> outcome() {
        std::unique_lock guard(mutex);
        if (!changed.wait_for(guard, std::chrono::seconds(20), [&] { return !outcomes.empty(); }))
            return std::nullopt;
        return outcomes.front();
    }
    std::size_t outcomeCount() {
        std::lock_guard guard(mutex);
        return outcomes.size();
    }

    tolvane::testing::TempDir macState;
    tolvane::testing::TempDir simHome;
    tolvane::testing::ScopedEnv macEnv{"TOLVANE_MAC_STATE", macState.path().string()};
    tolvane::testing::ScopedEnv simEnv{"TOLVANE_SIM_HOME", simHome.path().string()};
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<Outcome> outcomes;
};

TEST_F(AppleTVPairingRun, TheRightCodeTypedOnTheTerminalPairsTheTV) {
    tolvane::testing::LoggedInfo info;
    auto run = AppleTVPairing::make("CD-TV-1", tool());
    start(run);
    ASSERT_TRUE(tolvane::testing::waitUntil([&] { return run->askedForCode(); }, std::chrono::seconds(20)))
        << run->transcript();
    run->enter("  48 2\t1 ");
    ASSERT_EQ(outcome(), Outcome(AppleTVPairing::Paired{})) << run->transcript();
    EXPECT_EQ(tvState().value("pairingState", ""), "paired");
    // The code never comes back through the terminal, nor into the log.
    EXPECT_NE(run->transcript().find("Paired with device Den (CD-TV-1)."), std::string::npos) << run->transcript();
    EXPECT_EQ(run->transcript().find("4821"), std::string::npos) << run->transcript();
    const auto lines = info.lines();
    EXPECT_NE(std::find(lines.begin(), lines.end(), "Apple TV pairing: sending the 4-character code"), lines.end());
    EXPECT_NE(std::find(lines.begin(), lines.end(), "Apple TV pairing: devicectl ended (0): paired"), lines.end());
    for (const auto& line : lines) EXPECT_EQ(line.find("4821"), std::string::npos) << line;

    // Over: more codes and cancels change nothing.
    run->enter("1111");
    run->cancel();
    EXPECT_EQ(outcomeCount(), 1u);
}

TEST_F(AppleTVPairingRun, TheToolsRefusalsBecomeMessagesForTheUser) {
    struct Case {
        const char* what;
        std::string device;
        std::optional<std::string> code;
        double timeout;
        Outcome outcome;
    } cases[] = {
        {"a wrong code", "CD-TV-1", std::string("1234"), 30,
         Failed{"The PIN didn't match the one shown on the device."}},
        {"a TV CoreDevice doesn't know", "CD-TV-GONE", std::nullopt, 30, Failed{notWaiting}},
        {"the tool's own time-out", "CD-TV-1", std::nullopt, 0,
         Failed{"The Apple TV didn't answer in time. Keep Settings › Remotes and Devices › Remote App and Devices "
                "open on it, then try again."}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        outcomes.clear();
        auto run = AppleTVPairing::make(c.device, tool(c.timeout));
        start(run);
        if (c.code) {
            ASSERT_TRUE(tolvane::testing::waitUntil([&] { return run->askedForCode(); }, std::chrono::seconds(20)));
            run->enter(*c.code);
        }
        EXPECT_EQ(outcome(), c.outcome) << run->transcript();
        EXPECT_EQ(tvState().value("pairingState", ""), "unpaired");
    }
}

TEST_F(AppleTVPairingRun, ACancelledRunEndsCancelledOnceWhateverTheToolWrote) {
    auto run = AppleTVPairing::make("CD-TV-1", tool());
    start(run);
    ASSERT_TRUE(tolvane::testing::waitUntil([&] { return run->askedForCode(); }, std::chrono::seconds(20)));
    run->cancel();
    run->cancel();
    EXPECT_EQ(outcome(), Outcome(AppleTVPairing::Cancelled{}));
    run->enter("4821");
    EXPECT_EQ(outcomeCount(), 1u);
    EXPECT_EQ(tvState().value("pairingState", ""), "unpaired");
}

TEST_F(AppleTVPairingRun, AToolThatCantBeRunFailsAtOnceOnTheCallersThread) {
    auto run = AppleTVPairing::make("CD-TV-1", {(macState.path() / "no-xcrun").string(), {"devicectl"}, 30});
    std::optional<Outcome> reported;
    run->start([&](const Outcome& outcome) { reported = outcome; });
    EXPECT_EQ(reported, Outcome(Failed{"Couldn't run Xcode's devicectl (No such file or directory). Install Xcode, "
                                       "open it once, then try again."}));
}

// A tool that never ends is interrupted when the run's own limit (the
// tool's time-out and 10 s) has passed; its outcome then follows from its
// exit.
TEST_F(AppleTVPairingRun, TheWatchdogInterruptsAToolThatHangs) {
    tolvane::testing::ScopedManualClock clock;
    // The shell takes the pairing words as its own arguments and waits.
    auto run = AppleTVPairing::make("CD-TV-1", {"/bin/sh", {"-c", "echo waiting; exec sleep 600", "sh"}, 60});
    start(run);
    ASSERT_TRUE(tolvane::testing::waitUntil([&] { return run->transcript().find("waiting") != std::string::npos; }));
    clock->advance(std::chrono::seconds(69));
    EXPECT_EQ(outcomeCount(), 0u);
    clock->advance(std::chrono::seconds(1));
    // Interrupted (SIGINT, 2); its end is judged 0.2 s later.
    ASSERT_TRUE(tolvane::testing::waitUntil([&] {
        clock->advance(std::chrono::milliseconds(100));
        return outcomeCount() > 0;
    }, std::chrono::seconds(20)));
    EXPECT_EQ(outcome(), Outcome(Failed{"waiting."}));

    // A cancel, the watchdog and the tool's end all at once: one outcome.
    outcomes.clear();
    auto raced = AppleTVPairing::make("CD-TV-1", {"/bin/sh", {"-c", "echo waiting; exec sleep 600", "sh"}, 60});
    start(raced);
    ASSERT_TRUE(tolvane::testing::waitUntil([&] { return raced->transcript().find("waiting") != std::string::npos; }));
    raced->cancel();
    clock->advance(std::chrono::seconds(70));
    ASSERT_TRUE(tolvane::testing::waitUntil([&] {
        clock->advance(std::chrono::milliseconds(100));
        return outcomeCount() > 0;
    }, std::chrono::seconds(20)));
    clock->advance(std::chrono::seconds(5));
    EXPECT_EQ(outcome(), Outcome(AppleTVPairing::Cancelled{}));
    EXPECT_EQ(outcomeCount(), 1u);
}

}  // namespace
}  // namespace tolvane
