// What a launch waits for once simctl started the app, on hosted simulators
// whose accessibility answers are scripted and whose simctl is the stand-in
// answering with a scripted process id, on a manual clock: an Apple TV's
// app brought out from behind the Home Screen once, and another device's
// wait for the app (or any app but the one in front before) to come to the
// front.
#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <filesystem>
#include <utility>

#include "ChildProcess.h"
#include "EngineTestSupport.h"
#include "HostedSimulatorPlatform.h"
#include "LoggedErrors.h"
#include "ManualClockRunner.h"
#include "Refusal.h"
#include "ScopedManualClock.h"
#include "ScriptedAccessibilityDevice.h"
#include "StandInSimulators.h"
#include "TestSupport.h"
#include "private/VirtualAccessibilityTranslation.h"
#include "simulatorengine/SimulatorEngine.h"

namespace tolvane {
namespace {

using namespace std::chrono_literals;
using priv::XpcValue;
using testing::ScriptedAccessibilityDevice;

// The hosted platform with a translator over its devices' scripted answers.
class ScriptedFrontPlatform final : public testing::HostedSimulatorPlatform {
public:
    ScriptedFrontPlatform() : translation(priv::VirtualAccessibilityTranslation::Options{}) {}
    priv::AccessibilityTranslation& accessibilityTranslation() override { return translation; }
    priv::VirtualAccessibilityTranslation translation;
};

constexpr const char* launchedBundle = "com.example.launched";
// The process ids of scripted apps that run nowhere: past the most Linux
// ever hands out (2^22), so that none is a process of this machine. An id
// below it may name any, the test's own children among them: once ids wrap,
// they are handed out again from 300 up.
constexpr std::int32_t scriptedPid(std::int32_t n) { return (1 << 22) + n; }
const std::int32_t launchedPid = scriptedPid(4242);
const std::string launchedAnswer = std::string(launchedBundle) + ": " + std::to_string(launchedPid) + "\n";

// An engine of a family on a hosted simulator whose front app is scripted;
// simctl's launch answers `launchAnswer`. The engine isn't started: the
// watch around the launch sees no picture and waits its whole 2 s. The
// clock moves 100 ms whenever something sleeps on it.
struct ScriptedLaunchRig {
    testing::StandInSimulators sims;
    std::shared_ptr<ScriptedFrontPlatform> platform = std::make_shared<ScriptedFrontPlatform>();
    priv::ScopedSimulatorPlatform installed{platform};
    std::shared_ptr<ScriptedAccessibilityDevice> device = std::make_shared<ScriptedAccessibilityDevice>(Uuid::random());
    testing::ScopedManualClock clock;
    std::shared_ptr<SimulatorEngine> engine;
    std::optional<testing::ManualClockRunner> runner;

    ScriptedLaunchRig(const char* family, const std::string& launchAnswer) {
        platform->set->add(device);
        sims.addFault({{"command", {"simctl", "launch"}}, {"stdout", launchAnswer}, {"status", 0}});
        engine = SimulatorEngine::make(testing::bootedSimulatorRecord(device->udid().string(), "Scripted", family));
        runner.emplace(clock.get());
    }
    ~ScriptedLaunchRig() { runner.reset(); }

    // An application element, not yet in front.
    std::uint64_t app(std::int32_t pid, std::optional<std::string> label) {
        auto attributes = XpcValue::dictionary();
        if (label) attributes.set("AXDescription", XpcValue::string(*label));
        const auto id = device->add(std::nullopt, "AXApplication", Rect(0, 0, 393, 852), attributes);
        device->element(id).pid = pid;
        return id;
    }
    // Milliseconds of the manual clock that the call took.
    long long took(const std::function<void()>& call) {
        const auto before = runner->advanced();
        call();
        return (runner->advanced() - before).count();
    }
    // The launch commands simctl got, the words after "launch".
    std::vector<std::vector<std::string>> launches() const {
        std::vector<std::vector<std::string>> found;
        for (const auto& words : sims.invocations())
            if (words.size() > 1 && words[0] == "simctl" && words[1] == "launch")
                found.emplace_back(words.begin() + 2, words.end());
        return found;
    }
};

// A running program whose executable lies in an app's folder (a Home
// Screen's, or the launched app's).
struct AppProcess {
    testing::TempDir folder;
    std::optional<testing::ChildProcess> child;
    explicit AppProcess(const std::string& name = "HeadBoard") {
        const auto app = folder.path() / (name + ".app");
        std::filesystem::create_directories(app);
        std::filesystem::copy_file("/bin/sleep", app / name);
        child.emplace(app / name, std::vector<std::string>{name, "60"}, folder.path());
    }
};

TEST(SimulatorEngineLaunchChecks, ATVsAppBehindTheHomeScreenIsLaunchedOnceMore) {
    AppProcess homeProcess;
    const std::int32_t homePid = homeProcess.child->pid();
    struct Case {
        const char* what;
        std::int32_t pid;
        std::optional<std::string> label;
        bool broughtForward;
        long long fromMs, toMs;  // what the launch took, the 2 s watch included
    } cases[] = {
        // In front from the first reading: done one second after it.
        {"the app in front", launchedPid, "Launched", false, 3000, 4500},
        // Launched once more, then the check runs 5 s from there.
        {"the Home Screen's element", scriptedPid(77), "HeadBoard", true, 7000, 8500},
        {"a process of the Home Screen's app", homePid, "Home", true, 7000, 8500},
        // Neither: nothing to do but wait out the 6 s.
        {"another app", scriptedPid(78), "Other", false, 8000, 9500},
        // An element without a label tells nothing, even the Home Screen's process.
        {"an unlabelled front", homePid, std::nullopt, false, 8000, 9500},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        ScriptedLaunchRig rig("Apple TV", launchedAnswer);
        rig.device->setFrontmost(rig.app(c.pid, c.label));
        testing::LoggedInfo info;
        const auto ms = rig.took([&] { rig.engine->launchApp(launchedBundle); });
        EXPECT_GE(ms, c.fromMs);
        EXPECT_LT(ms, c.toMs);

        const auto launches = rig.launches();
        ASSERT_EQ(launches.size(), c.broughtForward ? 2u : 1u);
        EXPECT_EQ(launches[0], (std::vector<std::string>{"--terminate-running-process", rig.device->udid().string(),
                                                          launchedBundle}));
        std::vector<std::string> logged;
        for (const auto& line : info.lines())
            if (line.find("Home Screen") != std::string::npos) logged.push_back(line);
        if (c.broughtForward) {
            // The second launch neither ends the app nor passes anything.
            EXPECT_EQ(launches[1], (std::vector<std::string>{rig.device->udid().string(), launchedBundle}));
            EXPECT_EQ(logged, std::vector<std::string>{"[" + rig.engine->device().logTag() + "] " + launchedBundle +
                                                       " launched behind the Home Screen: bringing it to the front"});
        } else {
            EXPECT_TRUE(logged.empty());
        }
    }
}

TEST(SimulatorEngineLaunchChecks, AFailedSecondLaunchFailsTheLaunch) {
    ScriptedLaunchRig rig("Apple TV", launchedAnswer);
    rig.device->setFrontmost(rig.app(scriptedPid(77), "HeadBoard"));
    // The first launch takes the scripted answer; the next one fails.
    nlohmann::json rules = nlohmann::json::array();
    rules.push_back({{"command", {"simctl", "launch"}},
                     {"stdout", "x: " + std::to_string(launchedPid) + "\n"},
                     {"status", 0},
                     {"times", 1}});
    rules.push_back({{"command", {"simctl", "launch"}}, {"stderr", "The app crashed at launch."}, {"status", 1}});
    testing::writeFile(rig.sims.home() / "faults.json", rules.dump());
    EXPECT_EQ(testing::errorMessage([&] { rig.engine->launchApp(launchedBundle); }), "The app crashed at launch.");
    EXPECT_EQ(rig.launches().size(), 2u);
}

TEST(SimulatorEngineLaunchChecks, OtherDevicesWaitForTheAppOrAnyAppButTheOneInFrontBefore) {
    enum class Cached { none, fresh, stale };
    struct Case {
        const char* what;
        Cached cached;            // a tree read before the launch, with the former app in front
        bool launchedInFront;     // else `otherInFront` during the launch
        bool otherInFront;        // else the former app stays in front
        bool waitsItOut;          // the 10 s run out
    } cases[] = {
        {"the launched app in front", Cached::none, true, false, false},
        {"another app, nothing known before", Cached::none, false, true, true},
        {"another app than the one in front before", Cached::fresh, false, true, false},
        {"the former app still in front", Cached::fresh, false, false, true},
        {"a tree older than the last input tells nothing", Cached::stale, false, true, true},
    };
    // The launched app runs all along.
    AppProcess app("Launched");
    const auto pid = app.child->pid();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        ScriptedLaunchRig rig("iPhone", std::string(launchedBundle) + ": " + std::to_string(pid) + "\n");
        const auto former = rig.app(scriptedPid(300), "Former");
        const auto other = rig.app(scriptedPid(301), "Other");
        const auto launched = rig.app(pid, "Launched");
        if (c.cached != Cached::none) {
            rig.device->setFrontmost(former);
            rig.engine->readAccessibilityTree();
            if (c.cached == Cached::stale) rig.engine->noteInput();
        }
        rig.device->setFrontmost(c.launchedInFront ? launched : c.otherInFront ? other : former);
        const auto ms = rig.took([&] { rig.engine->launchApp(launchedBundle); });
        if (c.waitsItOut) {
            EXPECT_GE(ms, 12000);
            EXPECT_LT(ms, 13500);
        } else {
            EXPECT_GE(ms, 2000);
            EXPECT_LT(ms, 3000);
        }
    }
}

// An app that crashed as it started never comes to the front: once its
// process is gone the launch says so, without waiting out the 10 s.
TEST(SimulatorEngineLaunchChecks, ALaunchedAppWhoseProcessEndedCrashedOnLaunch) {
    std::int32_t ended = 0;
    {
        AppProcess app("Launched");
        ended = app.child->pid();
        app.child->signal(SIGABRT);
        ASSERT_EQ(app.child->waitForEnd(), testing::ChildProcess::killedBy(SIGABRT));
    }
    ScriptedLaunchRig rig("iPhone", std::string(launchedBundle) + ": " + std::to_string(ended) + "\n");
    rig.device->setFrontmost(rig.app(scriptedPid(301), "Springboard"));
    std::optional<TolvaneError> failure;
    const auto ms = rig.took([&] {
        try {
            rig.engine->launchApp(launchedBundle);
        } catch (const TolvaneError& error) {
            failure = error;
        }
    });
    ASSERT_TRUE(failure);
    EXPECT_EQ(failure->message(), std::string(launchedBundle) + " crashed on launch on Scripted: it ended right after "
                                                                "it started. list_crashes lists its crash report and "
                                                                "get_crash reads it.");
    EXPECT_EQ(failure->code(), ToolErrorCode::failed);
    EXPECT_LT(ms, 3000);
}

// A relaunch ends the copy that was in front, so the home screen comes to
// the front whatever the new copy does: that change alone isn't taken for
// the launch's, and a new copy that crashed is told as on a first launch.
TEST(SimulatorEngineLaunchChecks, ARelaunchedAppThatCrashedIsToldThoughTheFormerCopyLeftTheFront) {
    std::int32_t ended = 0;
    {
        AppProcess app("Launched");
        ended = app.child->pid();
        app.child->signal(SIGABRT);
        ASSERT_EQ(app.child->waitForEnd(), testing::ChildProcess::killedBy(SIGABRT));
    }
    AppProcess formerCopy("Launched");
    ScriptedLaunchRig rig("iPhone", std::string(launchedBundle) + ": " + std::to_string(ended) + "\n");
    rig.device->setFrontmost(rig.app(formerCopy.child->pid(), "Launched"));
    rig.engine->readAccessibilityTree();
    // The launch ends the running copy; the home screen is in front from then on.
    rig.device->setFrontmost(rig.app(scriptedPid(301), "Springboard"));
    bool formerEnded = false;
    rig.device->setFaults([&](const XpcValue& request) {
        const std::string* kind = request["request"].asString();
        if (kind && *kind == "frontmostApplication" && !std::exchange(formerEnded, true)) {
            formerCopy.child->signal(SIGTERM);
            formerCopy.child->waitForEnd();
        }
        return ScriptedAccessibilityDevice::Reply::now;
    });
    std::optional<TolvaneError> failure;
    rig.took([&] {
        try {
            rig.engine->launchApp(launchedBundle, {"-Crash"}, {}, false);
        } catch (const TolvaneError& error) {
            failure = error;
        }
    });
    ASSERT_TRUE(failure) << "told as launched";
    EXPECT_EQ(failure->message().rfind(std::string(launchedBundle) + " crashed on launch on Scripted", 0), 0u)
        << failure->message();
}

TEST(SimulatorEngineLaunchChecks, ALaunchThatNamesNoProcessChecksNothing) {
    for (const char* family : {"iPhone", "Apple TV"}) {
        SCOPED_TRACE(family);
        ScriptedLaunchRig rig(family, "");
        rig.device->setFrontmost(rig.app(scriptedPid(301), "Other"));
        const auto ms = rig.took([&] { rig.engine->launchApp(launchedBundle); });
        EXPECT_GE(ms, 2000);
        EXPECT_LT(ms, 3000);
        EXPECT_EQ(rig.device->requests("frontmostApplication"), 0);
    }
}

}  // namespace
}  // namespace tolvane
