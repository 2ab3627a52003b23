#include <gtest/gtest.h>

#include <functional>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "ScopedManualClock.h"
#include "StandInSimulators.h"
#include "devices/SimulatorTypes.h"
#include "foundation/Task.h"
#include "foundation/Uuid.h"
#include "simulator/Simctl.h"
#include "Deadlines.h"

namespace tolvane {
namespace {

using nlohmann::json;

class SimctlLifecycleTest : public ::testing::Test {
protected:
    testing::StandInSimulators sims;

    // Each call runs the list command again, so the result shows the state at that moment. No
    // value means the UDID isn't listed, which is how a deletion is checked.
    std::optional<SimulatorInfo> listed(const std::string& udid) {
        for (const auto& simulator : Simctl::list().simulators)
            if (simulator.udid.text() == udid) return simulator;
        return std::nullopt;
    }
    // The first word is "simctl" and the second the command, so records too short to have a second
    // word are skipped before it is read.
    std::size_t runsOf(const std::string& command) {
        std::size_t count = 0;
        for (const auto& words : sims.invocations())
            if (words.size() > 1 && words[1] == command) ++count;
        return count;
    }
};

TEST_F(SimctlLifecycleTest, BootingABootedSimulatorIsNoFailureButTheToolSaysWhy) {
    auto udid = sims.create("Phone");
    // True means that this call started the boot; false, further down, means the simulator was
    // booted already.
    EXPECT_TRUE(Simctl::boot(udid));
    // The state is read only once the boot has finished; the refusal below also depends on the
    // simulator being booted.
    Simctl::waitUntilBooted(udid, 30);
    EXPECT_EQ(listed(udid)->state, SimulatorState::booted);

    // The tool itself refuses with its own sentence …
    try {
        Simctl::run({"boot", udid}, 30);
        ADD_FAILURE() << "booted twice";
    } catch (const Simctl::Failure& failure) {
        EXPECT_EQ(failure.message(), "Unable to boot device in current state: Booted");
        EXPECT_NE(failure.output().find("current state: Booted"), std::string::npos);
    }
    // … which boot turns into "was booted already".
    EXPECT_FALSE(Simctl::boot(udid));

    // Any other boot failure is passed on with the tool's words.
    try {
        Simctl::boot("00000000-0000-0000-0000-000000000000");
        ADD_FAILURE() << "booted a simulator nobody has";
    } catch (const Simctl::Failure& failure) {
        EXPECT_EQ(failure.message(), "Invalid device: 00000000-0000-0000-0000-000000000000");
    }
}

TEST_F(SimctlLifecycleTest, ARefusalForAnyOtherStateThanTheWantedOneFails) {
    auto udid = sims.create("Phone");
    // Writing the state into the device file holds the simulator in a passing state for as long as
    // the test needs it.
    auto deviceFile = sims.home() / "devices" / udid / "device.json";
    for (const char* state : {"Shutting Down", "Booting", "Creating"}) {
        auto device = json::parse(testing::readFile(deviceFile));
        device["state"] = state;
        testing::writeFile(deviceFile, device.dump());
        try {
            Simctl::boot(udid);
            ADD_FAILURE() << "a boot in state " << state << " read as done";
        } catch (const Simctl::Failure& failure) {
            EXPECT_EQ(failure.message(), std::string("Unable to boot device in current state: ") + state);
        } catch (const TolvaneError& error) {
            // A boot under way, which may never end: the refusal says how
            // to end it.
            EXPECT_EQ(state, std::string("Booting"));
            // The message uses the simulator's name, although boot was given only the UDID,
            // because the calls it suggests take that name.
            EXPECT_EQ(error.message(),
                      "Phone is still starting (Unable to boot device in current state: Booting): a boot of it is "
                      "under way, or one was ended before it finished and never will. Call list_devices; if it still "
                      "says starting, call shut_down_simulator (device=\"Phone\") and then start_simulator "
                      "(simulator=\"Phone\").");
        }
    }

    // Only the tool's own refusal for a booted simulator counts, not the words
    // anywhere in what it printed.
    const std::string framing =
        "An error was encountered processing the command (domain=com.apple.CoreSimulator.SimError, code=405):\n";
    const std::string underlying = "Underlying error (domain=com.apple.CoreSimulator.SimError, code=405):\n\t";
    // Each case pairs the state refused for with the one that would count as success. For boot the
    // tool says "current state: Shutting Down" and then repeats the sentence with "Booted" under
    // the underlying error. A search through the whole text would find "Booted" and report a boot
    // that never happened.
    struct Case {
        const char* command;
        const char* action;
        const char* state;   // the one refused for
        const char* wanted;  // the one that would mean done already
        std::function<void()> call;
    } cases[] = {
        {"boot", "boot device", "Shutting Down", "Booted", [&] { Simctl::boot(udid); }},
        {"shutdown", "shutdown device", "Booting", "Shutdown", [&] { Simctl::shutdown(udid); }},
    };
    for (const auto& c : cases) {
        auto refusal = [&](const char* state) {
            return fmt::format("Unable to {} in current state: {}\n", c.action, state);
        };
        // Each rule serves one call, so the boot row's refusal is gone before the shutdown row
        // runs.
        sims.addFault({{"command", {"simctl", c.command}},
                       {"stderr", framing + refusal(c.state) + underlying + refusal(c.wanted)},
                       {"status", 149},
                       {"times", 1}});
        EXPECT_THROW(c.call(), Simctl::Failure) << c.command;
    }
}

TEST_F(SimctlLifecycleTest, ShuttingDownTwiceSucceedsAndAnUnknownSimulatorFails) {
    auto udid = sims.create("Phone");
    sims.boot(udid);
    Simctl::shutdown(udid);
    EXPECT_EQ(listed(udid)->state, SimulatorState::shutdown);
    // The second shutdown is refused because the state is already Shutdown, and that counts as
    // done. An unknown simulator has no such state, so its refusal stays a failure.
    EXPECT_NO_THROW(Simctl::shutdown(udid));
    EXPECT_THROW(Simctl::shutdown("00000000-0000-0000-0000-000000000000"), Simctl::Failure);
}

TEST_F(SimctlLifecycleTest, CreateAnswersTheNewUDIDAndDeleteRemovesIt) {
    auto udid = Simctl::create("My Phone", testing::StandInSimulators::iPhone,
                               testing::StandInSimulators::iOSRuntime);
    EXPECT_TRUE(Uuid::parse(udid));
    auto simulator = listed(udid);
    // The checks below dereference the result, so a missing simulator has to end the test here.
    ASSERT_TRUE(simulator);
    EXPECT_EQ(simulator->name, "My Phone");
    EXPECT_EQ(simulator->modelIdentifier, "iPhone18,3");
    EXPECT_EQ(simulator->osVersion, "27.0");

    Simctl::deleteSimulator(udid);
    EXPECT_FALSE(listed(udid));
    // Unlike a second shutdown, a second delete is an error: the simulator is no longer there.
    EXPECT_THROW(Simctl::deleteSimulator(udid), Simctl::Failure);
}

TEST_F(SimctlLifecycleTest, CreateRefusesAnAnswerThatIsNoUUIDAndANameThatLooksLikeAnOption) {
    struct Row {
        std::string answer;
        std::string message;
    };
    // The tool succeeded with status 0 in both rows, so only the check of its answer can refuse
    // them. The message quotes the answer trimmed: "  not-a-uuid \n" appears as "not-a-uuid".
    const Row rows[] = {
        {"", "simctl create answered \"\""},
        {"  not-a-uuid \n", "simctl create answered \"not-a-uuid\""},
    };
    for (const auto& row : rows) {
        sims.addFault({{"command", {"simctl", "create"}}, {"stdout", row.answer}, {"status", 0}, {"times", 1}});
        try {
            Simctl::create("Phone", testing::StandInSimulators::iPhone, testing::StandInSimulators::iOSRuntime);
            ADD_FAILURE() << "accepted " << row.answer;
        } catch (const TolvaneError& error) {
            EXPECT_EQ(error.message(), row.message);
        }
    }
    // An answer with its line feed and lower-case letters is kept as printed.
    sims.addFault({{"command", {"simctl", "create"}},
                   {"stdout", "e621e1f8-c36c-495a-93fc-0c247a3e6e5f\n"},
                   {"status", 0},
                   {"times", 1}});
    EXPECT_EQ(Simctl::create("Phone", "t", "r"), "e621e1f8-c36c-495a-93fc-0c247a3e6e5f");

    // The count taken here shows afterwards that the refused names never reached the tool, as the
    // message claims.
    auto before = runsOf("create");
    // A name with a leading dash would stand where the tool looks for options; an empty name is
    // refused in the same way.
    for (const char* name : {"-h", "--set", ""}) {
        try {
            Simctl::create(name, testing::StandInSimulators::iPhone, testing::StandInSimulators::iOSRuntime);
            ADD_FAILURE() << "created " << name;
        } catch (const TolvaneError& error) {
            EXPECT_EQ(error.code(), ToolErrorCode::invalidArguments);
            EXPECT_TRUE(error.message().starts_with("Nothing was sent: "));
        }
    }
    EXPECT_EQ(runsOf("create"), before);
}

TEST(SimctlDisabledServices, LabelsMarkedDisabledOrTrue) {
    // A label needs both its quotes and an arrow after it. The blanks behind the arrow are
    // skipped, and the word there needn't match exactly: "disabled-ish" still counts. The heading
    // also contains "disabled" but has no quoted label, so it adds nothing.
    std::string answer =
        "disabled services = {\n"
        "\t\"com.apple.a\" => disabled\n"
        "\t\"com.apple.b\" => enabled\n"
        "\t\"com.apple.c\" => true\n"
        "\t\"com.apple.d\" disabled\n"      // no arrow
        "\t\"com.apple.e => disabled\n"     // one quote
        "\t\"com.apple.f\" =>   \tdisabled-ish\n"
        "\t\"com.apple.g\" => false\n"
        "}\n";
    EXPECT_EQ(Simctl::disabledServiceLabels(answer),
              (std::set<std::string>{"com.apple.a", "com.apple.c", "com.apple.f"}));
    EXPECT_TRUE(Simctl::disabledServiceLabels("").empty());
}

TEST_F(SimctlLifecycleTest, DisabledServicesAreAskedAgainWhileLaunchdSettles) {
    // Sleeps now end only when the test advances the clock.
    testing::ScopedManualClock clock;
    const json spawn = {"simctl", "spawn"};
    auto settling = [&](const std::string& why, int times) {
        sims.addFault({{"command", spawn}, {"stderr", why + "\n"}, {"status", 1}, {"times", times}});
    };
    // Without a "times" entry this rule stays in force. The failures queued before it are used up
    // first, then it answers.
    auto answer = [&] {
        sims.addFault({{"command", spawn}, {"stdout", "\t\"com.apple.a\" => disabled\n"}, {"status", 0}});
    };
    // Runs the query while the clock is moved on for each wait.
    auto query = [&](int waits) {
        auto task = Task<std::set<std::string>>::spawn([] { return Simctl::disabledServices("UDID"); });
        for (int i = 0; i < waits; ++i) {
            // The clock may move only once the query is asleep. Moved earlier, it would pass
            // before the sleep began, and the query would go on waiting.
            EXPECT_TRUE(clock->waitForSleepers(1));
            clock->advance(std::chrono::seconds(1));
        }
        return tolvane::testing::within(task);
    };

    // Two answers of one kind and one of the other are all retried, with one wait after each:
    // three waits, and a fourth run that succeeds.
    settling("Could not print: Domain is tearing down", 2);
    settling("launchctl failed (code=124)", 1);
    answer();
    EXPECT_EQ(query(3), (std::set<std::string>{"com.apple.a"}));
    EXPECT_EQ(runsOf("spawn"), 4u);

    // The standing answer from the first part would still match, so the rules are cleared before
    // new failures are queued.
    std::filesystem::remove(sims.home() / "faults.json");
    // Three failures are waited out and the fourth is passed on, so the good answer queued behind
    // it is never reached.
    settling("Domain is tearing down (4)", 4);
    answer();
    try {
        query(3);
        ADD_FAILURE() << "the fourth failure was not passed on";
    } catch (const Simctl::Failure& failure) {
        EXPECT_EQ(failure.message(), "Domain is tearing down (4)");
    }

    std::filesystem::remove(sims.home() / "faults.json");
    // A code other than 124 isn't a sign of settling, so the first failure is final. The query
    // gets no clock moves, and no sleeper is left at the end.
    settling("launchctl failed (code=123)", 1);
    answer();
    EXPECT_THROW(query(0), Simctl::Failure);
    EXPECT_EQ(clock->sleepers(), 0);
}

}  // namespace
}  // namespace tolvane
