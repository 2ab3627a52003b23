/*
 * Checks the tool helpers against scripted engines and fake hosts, from tree reads and argument
 * parsing to device names, field search and lock queries. The tests that involve time install a
 * manual clock, wait until the expected sleepers are parked, and then advance it by hand, so a
 * limit of seconds passes at once and in a known order. Before such a test ends it waits for the
 * clock to have no sleepers, because the callbacks hold references to its locals. Tables of cases
 * use SCOPED_TRACE to name the row that failed.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <map>
#include <mutex>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "devices/AndroidPhone.h"
#include "devices/DeviceRecord.h"
#include "devices/SimulatorTypes.h"
#include "foundation/Lock.h"
#include "foundation/Task.h"
#include "foundation/TolvaneError.h"
#include "support/FakeAgentHost.h"
#include "support/ScopedManualClock.h"
#include "support/ScriptedEngine.h"
#include "support/TestSupport.h"
#include "toolbase/ToolHelpers.h"
#include "xcode/DeviceCtl.h"

using namespace tolvane;
using namespace std::chrono_literals;
namespace tt = tolvane::TolvaneTools;
using tolvane::testing::ScopedManualClock;
using tolvane::testing::ScriptedEngine;
using tolvane::testing::treeWith;
using tolvane::testing::waitUntil;

namespace {

// Collects every outcome a tree read resumes with.
struct Outcomes {
    // The resume callback may run on another thread while the test polls count(), so the list is
    // reached only through the lock.
    Protected<std::vector<tt::TreeRead>> seen;

    // The returned function captures this, so an Outcomes object has to outlive every read started
    // with it, including the side of the race that finishes last.
    std::function<void(tt::TreeRead)> resume() {
        return [this](tt::TreeRead outcome) { seen.write([&](auto& list) { list.push_back(std::move(outcome)); }); };
    }
    std::size_t count() const {
        return seen.read([](const auto& list) { return list.size(); });
    }
    // Returns a copy made under the lock. The list must not be empty, since front() on an empty
    // vector is undefined; the tests wait for count() == 1 first.
    tt::TreeRead first() const {
        return seen.read([](const auto& list) { return list.front(); });
    }
};

}  // namespace

TEST(TreeRead, SlowEngineIsLateAtTheLimitAndItsTreeIsDropped) {
    ScopedManualClock clock;
    auto engine = std::make_shared<ScriptedEngine>();
    // Atomic because the engine callback sets it while the test thread polls it.
    std::atomic<bool> engineDone{false};
    // The engine needs 5 s against a limit of 3, so the timer comes first. Setting engineDone
    // after the sleep lets the test tell that the engine really ran to its end, not just that the
    // timer fired.
    engine->tree = [&] {
        this_task::sleep(5s);
        engineDone = true;
        return treeWith("Too late");
    };
    Outcomes outcomes;
    tt::startTreeRead(outcomes.resume(), engine, 3);
    ASSERT_TRUE(clock->waitForSleepers(2));  // the engine and the timer

    // Time is now 3 s: the timer is due, while the engine still has 2 s to sleep.
    clock->advance(3s);
    ASSERT_TRUE(waitUntil([&] { return outcomes.count() == 1; }));
    EXPECT_EQ(outcomes.first().kind, tt::TreeRead::Kind::late);

    // 3 s + 2 s = 5 s, which is when the engine's sleep ends and it returns its tree to a race
    // that is already decided.
    clock->advance(2s);
    ASSERT_TRUE(waitUntil([&] { return engineDone.load() && clock->sleepers() == 0; }));
    // The engine's answer came after the limit and must not resume again.
    EXPECT_EQ(outcomes.count(), 1u);
}

TEST(TreeRead, AnswersInTimeFailuresAndStaleTrees) {
    struct Case {
        const char* name;
        std::function<AccessibilityTree()> reader;
        tt::TreeRead::Kind expected;
    };
    // The stale row answers at once and yet counts as late, so that kind covers an old tree as
    // well as a missed limit. An engine that throws becomes an outcome of its own instead of an
    // exception in the caller.
    const std::vector<Case> cases = {
        {"fresh tree", [] { return treeWith("OK"); }, tt::TreeRead::Kind::tree},
        {"stale tree", [] { return treeWith("Old", true); }, tt::TreeRead::Kind::late},
        {"failing engine", []() -> AccessibilityTree { throw TolvaneError("reader gone"); },
         tt::TreeRead::Kind::unavailable},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ScopedManualClock clock;
        auto engine = std::make_shared<ScriptedEngine>();
        engine->tree = c.reader;
        Outcomes outcomes;
        tt::startTreeRead(outcomes.resume(), engine, 3);
        // The clock never moves, so the answer cannot come from the timer.
        ASSERT_TRUE(waitUntil([&] { return outcomes.count() == 1; }));
        auto outcome = outcomes.first();
        EXPECT_EQ(outcome.kind, c.expected);
        // A reading is present exactly when the kind is tree; the stale tree's content is not
        // handed on with the late outcome.
        EXPECT_EQ(outcome.reading.has_value(), c.expected == tt::TreeRead::Kind::tree);
        if (outcome.reading) {
            EXPECT_EQ(outcome.reading->nodes.at(0).label, "OK");
        }

        // Let the timer run out: its late offer is dropped.
        ASSERT_TRUE(clock->waitForSleepers(1));
        // Moves time from 0 to the limit of 3 s, so the timer left over from the decided race
        // wakes and ends before this round's locals go away.
        clock->advance(3s);
        ASSERT_TRUE(waitUntil([&] { return clock->sleepers() == 0; }));
        EXPECT_EQ(outcomes.count(), 1u);
    }
}

// Truncation differs from both rounding and flooring: 120.9 gives 120, not 121, and -3.7 gives -3,
// not -4. An empty label still prints its pair of quotes.
TEST(ToolHelpers, MatchLineCutsCoordinatesTowardZero) {
    EXPECT_EQ(tt::matchLine({"Button", "Sign In", {120.9, 44.5}}), "  Button \"Sign In\" at (120, 44)");
    EXPECT_EQ(tt::matchLine({"Text", "", {-3.7, 0}}), "  Text \"\" at (-3, 0)");
}

TEST(ToolHelpers, RectArgument) {
    // In "mixed" the true must not be read as 1, or the list would yield five numbers instead of
    // the four that make a rectangle. The string in "text" looks like a rectangle but is not a
    // list.
    auto args = nlohmann::json::parse(R"({
        "frame": [10, 20.5, 100, 50],
        "mixed": ["a", 1, true, 2, 3, null, 4],
        "short": [0, 0, 100],
        "flat": [0, 0, 100, 0],
        "negative": [0, 0, -1, 5],
        "text": "0,0,1,1"
    })");
    // A list's numbers as they are read, then checked as a rectangle.
    const auto rectArgument = [&](const std::string& name) { return tt::rectFrom(name, tt::numbersArgument(name, args)); };
    auto frame = rectArgument("frame");
    ASSERT_TRUE(frame);
    EXPECT_EQ(*frame, Rect(10, 20.5, 100, 50));
    // Only the numbers count, in order.
    EXPECT_EQ(rectArgument("mixed"), Rect(1, 2, 3, 4));
    // A missing argument and one of the wrong type both read as not given, with no error. Errors
    // are kept for lists whose numbers do not make a rectangle.
    EXPECT_EQ(rectArgument("absent"), std::nullopt);
    EXPECT_EQ(rectArgument("text"), std::nullopt);

    struct Failure {
        const char* name;
        const char* message;
    };
    // "short" has three numbers, "flat" has a height of 0 and "negative" a width of -1. One bad
    // side is enough, and the message names both sides either way.
    for (const auto& f : std::vector<Failure>{
             {"short", "short is 4 numbers: x, y, width, height"},
             {"flat", "flat's width and height must be more than 0"},
             {"negative", "negative's width and height must be more than 0"},
         }) {
        SCOPED_TRACE(f.name);
        try {
            rectArgument(f.name);
            FAIL() << "no error";
        } catch (const TolvaneError& error) {
            // The message starts with the argument's own name, so the caller can tell which one to
            // correct. The error carries neither a code nor a statement about sent input.
            EXPECT_EQ(error.message(), f.message);
            EXPECT_EQ(error.code(), std::nullopt);
            EXPECT_EQ(error.inputSent(), std::nullopt);
        }
    }
}

TEST(ToolHelpers, VerifySetting) {
    // The second argument is what was asked for and the third what the device reports. With
    // nothing asked there is nothing to compare, so a missing report is accepted here.
    EXPECT_NO_THROW(tt::verifySetting("reduce motion", std::nullopt, std::nullopt, "iPhone 17"));
    EXPECT_NO_THROW(tt::verifySetting("reduce motion", "on", "on", "iPhone 17"));
    try {
        tt::verifySetting("reduce motion", "on", "off", "iPhone 17");
        FAIL() << "no error";
    } catch (const TolvaneError& error) {
        EXPECT_EQ(error.message(), "Asked iPhone 17 for reduce motion on, but it reports reduce motion off.");
        EXPECT_EQ(error.code(), std::nullopt);
    }
    try {
        // Once a value was asked for, silence from the device is a failure too, with its own
        // wording: the change is called unverified, not refused.
        tt::verifySetting("text size", "large", std::nullopt, "iPhone 17");
        FAIL() << "no error";
    } catch (const TolvaneError& error) {
        EXPECT_EQ(error.message(),
                  "Asked iPhone 17 for text size large, but text size was not reported; the change couldn't be "
                  "verified.");
        EXPECT_EQ(error.inputSent(), std::nullopt);
    }
}

TEST(ToolHelpers, DeviceNames) {
    AndroidPhone::Link usb;
    usb.isUSB = true;
    usb.serial = "R5CT30ABCDE";
    usb.state = AndroidPhone::State::online;
    AndroidPhone phone("phone-1", {usb});
    phone.deviceName = "Work phone";
    phone.model = "SM-S921B";
    phone.marketName = "Galaxy S24 5G";
    // The order matters as well as the content: market name, model, market name without its "5G"
    // ending, the name given to the phone, then its id and the serial from its link.
    EXPECT_EQ(tt::deviceNames(DeviceRecord(phone)),
              (std::vector<std::string>{"Galaxy S24 5G", "SM-S921B", "Galaxy S24", "Work phone", "phone-1",
                                        "R5CT30ABCDE"}));

    // A phone adb cannot reach yet has no serial to be called by.
    AndroidPhone offline("phone-2", {});
    offline.deviceName = "Spare";
    // Without links the id closes the list. Only that and the single appearance of the given name
    // are checked, which leaves the rest of the list open.
    auto names = tt::deviceNames(DeviceRecord(offline));
    EXPECT_EQ(names.back(), "phone-2");
    EXPECT_EQ(std::count(names.begin(), names.end(), "Spare"), 1);

    DeviceRecord real("00008140-001A", "Anna's iPhone");
    // The product type is set to show that it does not become a name: the expected list holds just
    // the given name and the identifier.
    real.productType = "iPhone17,1";
    EXPECT_EQ(tt::deviceNames(real), (std::vector<std::string>{"Anna's iPhone", "00008140-001A"}));
}

TEST(ToolHelpers, SimulatorLine) {
    SimulatorInfo phone;
    phone.udid = DeviceIdentifier("AAAA-1");
    phone.name = "iPhone 17";
    phone.productFamily = "iPhone";
    phone.runtimeIdentifier = "com.apple.CoreSimulator.SimRuntime.iOS-26-1";
    phone.osVersion = "26.1";
    EXPECT_EQ(tt::simulatorLine(phone), "iPhone 17 (iOS 26.1, udid AAAA-1)");

    // No product family is set, so the platform is read from the runtime identifier. The version
    // is not: the identifier ends in 26-0, yet an empty osVersion prints as "?".
    SimulatorInfo watch;
    watch.udid = DeviceIdentifier("BBBB-2");
    watch.name = "Apple Watch Ultra 3";
    watch.runtimeIdentifier = "com.apple.CoreSimulator.SimRuntime.watchOS-26-0";
    EXPECT_EQ(tt::simulatorLine(watch), "Apple Watch Ultra 3 (watchOS ?, udid BBBB-2)");

    // The copy keeps the watchOS runtime identifier and the udid, so the visionOS in the result
    // shows that the product family wins over the runtime.
    SimulatorInfo vision = watch;
    vision.name = "Vision";
    vision.productFamily = "Apple Vision";
    vision.osVersion = "26.0";
    EXPECT_EQ(tt::simulatorLine(vision), "Vision (visionOS 26.0, udid BBBB-2)");

    // With neither a family nor a known runtime to go by, the platform falls back to iOS.
    SimulatorInfo odd;
    odd.udid = DeviceIdentifier("CCCC-3");
    odd.name = "Odd";
    odd.runtimeIdentifier = "com.example.unknown";
    EXPECT_EQ(tt::simulatorLine(odd), "Odd (iOS ?, udid CCCC-3)");
}

TEST(SensorUsageWithin, AnswersTheAskedAppOrNothing) {
    ScopedManualClock clock;
    auto engine = std::make_shared<ScriptedEngine>();
    std::vector<std::string> asked;
    engine->sensors = [&](const std::vector<std::string>& ids) {
        asked = ids;
        return std::map<std::string, SensorUsage>{{"com.example.cam", SensorUsage::camera}};
    };
    // The clock stands still throughout this test, so each answer has to come from the engine and
    // not from the time limit.
    EXPECT_EQ(tt::sensorUsage("com.example.cam", engine), SensorUsage::camera);
    // Checked before the next call, which overwrites the recorded ids.
    EXPECT_EQ(asked, std::vector<std::string>{"com.example.cam"});
    // The engine answers, but its map has no entry for this app, and that gives nothing rather
    // than another app's usage.
    EXPECT_EQ(tt::sensorUsage("com.example.other", engine), std::nullopt);

    // The return type is spelled out because a body that only throws would deduce void, which does
    // not fit the callback. The error is swallowed by the helper and reads as no answer.
    engine->sensors = [](const std::vector<std::string>&) -> std::optional<std::map<std::string, SensorUsage>> {
        throw TolvaneError("no answer");
    };
    EXPECT_EQ(tt::sensorUsage("com.example.cam", engine), std::nullopt);
    // The timer of each race was cancelled once the engine answered.
    EXPECT_TRUE(waitUntil([&] { return clock->sleepers() == 0; }));
}

TEST(SensorUsageWithin, SlowEngineGivesNothingAfterThreeSeconds) {
    ScopedManualClock clock;
    auto engine = std::make_shared<ScriptedEngine>();
    std::atomic<bool> engineDone{false};
    engine->sensors = [&](const std::vector<std::string>& ids) {
        // The destructor sets the flag however the callback is left, by return or by exception.
        // The clock moves only 3 s of the 10 s slept here, so the flag can be set only if the
        // sleep is cut short.
        struct Done {
            std::atomic<bool>& flag;
            ~Done() { flag = true; }
        } done{engineDone};
        this_task::sleep(10s);
        return std::map<std::string, SensorUsage>{{ids.front(), SensorUsage::microphone}};
    };
    // The call blocks until the race is decided, so it runs in a task and leaves the test thread
    // free to move the clock.
    auto race = Task<std::optional<SensorUsage>>::spawn([&] { return tt::sensorUsage("com.example.mic", engine); });
    // The two sleepers are the engine's 10 s and the 3 s limit; both must be parked before time
    // moves.
    ASSERT_TRUE(clock->waitForSleepers(2));
    clock->advance(3s);
    ASSERT_TRUE(race.waitFor(5s));
    EXPECT_EQ(race.value(), std::nullopt);

    // The race cancels the engine call it no longer waits for.
    ASSERT_TRUE(waitUntil([&] { return engineDone.load() && clock->sleepers() == 0; }));
}

TEST(InstalledApps, OnlyWhenNamedAndKeepsFailures) {
    ScriptedEngine engine;
    int calls = 0;
    DeviceCtl::AppInfo app;
    app.bundleID = "com.example.notes";
    app.name = "Notes";
    engine.apps = [&] {
        ++calls;
        return std::vector<DeviceCtl::AppInfo>{app};
    };
    // An empty name means no app was asked for, so the result is absent and, as the counter shows,
    // the engine is not called at all.
    EXPECT_EQ(tt::installedAppsIfNamed("", engine), std::nullopt);
    EXPECT_EQ(calls, 0);

    auto listed = tt::installedAppsIfNamed("Notes", engine);
    ASSERT_TRUE(listed);
    EXPECT_EQ(listed->value(), std::vector<DeviceCtl::AppInfo>{app});

    engine.apps = []() -> std::vector<DeviceCtl::AppInfo> { throw TolvaneError("listing failed"); };
    // The call itself does not throw. The failure is stored in the result and comes out only when
    // value() is asked for, so a present result does not yet mean a usable list.
    auto failed = tt::installedAppsIfNamed("Notes", engine);
    ASSERT_TRUE(failed);
    try {
        failed->value();
        FAIL() << "no error";
    } catch (const TolvaneError& error) {
        EXPECT_EQ(error.message(), "listing failed");
    }
}

namespace {

// Appends a node and returns a copy of it. Changes to that copy do not reach the tree, which is
// why the tests edit nodes.back() after each call.
AccessibilityTree::Node element(AccessibilityTree& tree, std::string type, Rect frame,
                                std::optional<std::int64_t> parent = std::nullopt) {
    AccessibilityTree::Node node;
    // The index is the node's position in the vector, so the numbers expected by the tests follow
    // the order of the calls, and parent refers to the same numbers.
    node.index = static_cast<std::int64_t>(tree.nodes.size());
    node.parent = parent;
    node.type = std::move(type);
    node.frame = frame;
    node.isEnabled = true;
    tree.nodes.push_back(node);
    return node;
}

std::vector<std::int64_t> indexes(const std::vector<AccessibilityTree::Node>& nodes) {
    std::vector<std::int64_t> out;
    for (const auto& node : nodes) out.push_back(node.index);
    return out;
}

}  // namespace

TEST(FieldSearch, FindsFieldsByFoldedTextAndSkipsHiddenOnes) {
    const Size screen{390, 844};
    AccessibilityTree tree;
    // A reference to the vector itself stays valid while it grows, unlike a reference to one of
    // its nodes.
    auto& nodes = tree.nodes;
    element(tree, "Application", {0, 0, 390, 844});
    nodes.back().pid = 400;
    // 1: a field named with accents and capitals.
    element(tree, "TextField", {20, 100, 350, 40}, 0);
    nodes.back().label = "Prénom";
    // 2: placeholder equal to the query once folded.
    element(tree, "TextField", {20, 150, 350, 40}, 0);
    nodes.back().placeholder = "  PRENOM ";
    // 3: a button with the same text is no field.
    element(tree, "Button", {20, 200, 350, 40}, 0);
    nodes.back().label = "Prenom";
    // 4: disabled.
    element(tree, "TextField", {20, 250, 350, 40}, 0);
    nodes.back().label = "Prenom";
    nodes.back().isEnabled = false;
    // 5: below the screen, no process.
    element(tree, "SecureTextField", {20, 900, 350, 40}, 0);
    nodes.back().label = "Prenom";
    // 6: the same, but owned by a process: its frame is not checked.
    element(tree, "SearchField", {20, 900, 350, 40}, 0);
    // Contains the query but has more text after it, so it belongs in containing and not in equal.
    nodes.back().label = "Prenom du contact";
    nodes.back().pid = 401;
    // 7: no frame and no usable point.
    element(tree, "TextField", {0, 0, 0, 0}, 0);
    nodes.back().frame.reset();
    nodes.back().label = "Prenom";
    // 8: under the keyboard.
    element(tree, "TextField", {20, 600, 350, 40}, 0);
    nodes.back().label = "Prenom";
    // 9: the keyboard: a container of letter keys with a shift key.
    element(tree, "Keyboard", {0, 560, 390, 284}, 0);
    // Kept before the keys are added, as nodes.back() moves on with each of them. The keyboard
    // covers y 560 to 844, and field 8 at 600 to 640 lies wholly inside.
    const std::int64_t board = nodes.back().index;
    const std::string letters = "qwertyuiop";
    // Ten keys of 39 points fill the screen's width of 390.
    for (std::size_t i = 0; i < letters.size(); ++i) {
        element(tree, "Key", {39.0 * static_cast<double>(i), 560, 39, 50}, board);
        nodes.back().label = letters.substr(i, 1);
    }
    element(tree, "Key", {0, 780, 60, 50}, board);
    nodes.back().identifier = "shift";

    auto found = tt::matchingFields("prénom", tree, screen);
    // The accented query also finds unaccented text, so folding applies to both sides. It drops
    // case, accents and the blanks around the placeholder.
    EXPECT_EQ(indexes(found.containing), (std::vector<std::int64_t>{1, 2, 6}));
    EXPECT_EQ(indexes(found.equal), (std::vector<std::int64_t>{1, 2}));

    // Without the keyboard the field at 8 is found again.
    tree.nodes.resize(9);
    // Nodes 0 to 8 remain, so the keyboard at 9 and its keys after it are gone. The query now has
    // no accent and still finds "Prénom".
    found = tt::matchingFields("Prenom", tree, screen);
    EXPECT_EQ(indexes(found.containing), (std::vector<std::int64_t>{1, 2, 6, 8}));
    // A screen without a size hides nothing.
    found = tt::matchingFields("Prenom", tree, {0, 0});
    // Field 5 joins because no screen edge rules it out any more. Field 7 stays out, as it has no
    // frame whatever the screen, and so does the disabled field 4.
    EXPECT_EQ(indexes(found.containing), (std::vector<std::int64_t>{1, 2, 5, 6, 8}));
}

namespace {

// A host whose lock answers wait until every device has been asked, so the
// answers only come when the questions are asked side by side.
class LockHost : public tolvane::testing::FakeAgentHost {
public:
    // Three answers are possible for a listed device: locked, unlocked, or nullopt for unknown. A
    // udid that is not listed makes isLocked throw.
    std::map<std::string, std::optional<bool>> answers;
    // Has to be set before the devices are asked. It is compared with a count that runs over the
    // host's whole life and is not reset between calls.
    std::size_t expected = 0;

    std::optional<bool> isLocked(const DeviceRecord& device) override {
        std::unique_lock lock(mutex_);
        ++asked_;
        changed_.notify_all();
        // Waiting releases the mutex so that the other callers can enter and be counted. If
        // devices were asked one after another, the first would wait out its 5 s and answer
        // nullopt, and "A" would be missing from the result: the test fails instead of hanging.
        if (!changed_.wait_for(lock, 5s, [&] { return asked_ >= expected; })) return std::nullopt;
        auto found = answers.find(device.udid.text());
        if (found == answers.end()) throw TolvaneError("no such device");
        return found->second;
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    std::size_t asked_ = 0;
};

}  // namespace

TEST(LockedDevices, AsksEveryDeviceAtOnceAndKeepsTheLockedOnes) {
    LockHost host;
    host.answers = {{"A", true}, {"B", false}, {"C", std::nullopt}, {"D", true}};
    std::vector<DeviceRecord> devices{{"A", "Phone A"}, {"B", "Phone B"}, {"C", "Phone C"}, {"D", "Phone D"},
                                      {"E", "Gone"}};
    host.expected = devices.size();
    // Only a plain yes counts. B is unlocked, C is unknown and E makes the host throw, and none of
    // them appears or spoils the answers for A and D.
    EXPECT_EQ(tt::lockedUDIDs(devices, host), (std::set<std::string>{"A", "D"}));
    EXPECT_TRUE(tt::lockedUDIDs({}, host).empty());
}

// A host that notes which thread asks about each device's lock.
class LockThreadsHost : public tolvane::testing::FakeAgentHost {
public:
    std::set<std::string> lockedUDIDs;
    std::optional<bool> isLocked(const DeviceRecord& device) override {
        std::lock_guard guard(mutex_);
        // Several threads may write here at once, hence the guard. The map is keyed by udid, so it
        // tells which thread asked last about a device, not how often it was asked.
        askedOn[device.udid.text()] = std::this_thread::get_id();
        return lockedUDIDs.contains(device.udid.text());
    }
    std::map<std::string, std::thread::id> askedOn;

private:
    std::mutex mutex_;
};

// Real devices are asked side by side, the last of them on the caller's
// thread; simulators and emulators, which the host answers from what it
// holds, on the caller's thread too: a listing of one real device starts no
// thread.
TEST(LockedDevices, OnlyTheRealDevicesButTheLastAreAskedOnThreadsOfTheirOwn) {
    const auto simulator = tolvane::testing::bootedPhoneRecord("6B1C0F5E-0000-4000-8000-0000000000AA", "iPhone 17");
    const DeviceRecord first{"A", "Phone A"}, second{"B", "Phone B"}, last{"C", "Phone C"};
    struct Case {
        const char* name;
        std::vector<DeviceRecord> devices;
        // The udids expected to be asked on a thread other than the test's own.
        std::set<std::string> asideFromTheCaller;
    };
    // In the third row A and B are asked aside, while C, the last real device, and the simulator
    // stay with the caller.
    const Case cases[] = {
        {"one real device", {last}, {}},
        {"a simulator and a real device", {simulator, last}, {}},
        {"three real devices and a simulator", {first, simulator, second, last}, {"A", "B"}},
        {"a simulator alone", {simulator}, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        LockThreadsHost host;
        host.lockedUDIDs = {"B", "C", simulator.udid.text()};
        // Narrowed to the devices of this case, since the host also calls some locked that are not
        // in it. For the first row that leaves just "C".
        std::set<std::string> expected;
        for (const auto& device : c.devices)
            if (host.lockedUDIDs.contains(device.udid.text())) expected.insert(device.udid.text());
        EXPECT_EQ(tt::lockedUDIDs(c.devices, host), expected);
        // One entry per device, so none was skipped; without this a device that was not asked
        // would pass as one asked on the caller's thread.
        ASSERT_EQ(host.askedOn.size(), c.devices.size());
        std::set<std::string> aside;
        for (const auto& [udid, thread] : host.askedOn)
            if (thread != std::this_thread::get_id()) aside.insert(udid);
        EXPECT_EQ(aside, c.asideFromTheCaller);
    }
}

TEST(TreeLookupHelper, MatchesAndScreenTexts) {
    const Size screen{390, 844};
    AccessibilityTree::MatchFilter best;
    // Without a tree the texts are nullopt rather than an empty list, and the same holds below for
    // a tree with nothing to show.
    auto none = tt::treeLookup(std::nullopt, "OK", screen, best);
    EXPECT_TRUE(none.matches.empty());
    EXPECT_EQ(none.texts, std::nullopt);

    AccessibilityTree tree;
    element(tree, "Application", {0, 0, 390, 844});
    tree.nodes.back().pid = 9;
    auto lookup = tt::treeLookup(tree, "OK", screen, best);
    EXPECT_TRUE(lookup.matches.empty());
    EXPECT_EQ(lookup.texts, std::nullopt);  // nothing on screen but the app

    element(tree, "Button", {20, 40, 100, 44}, 0);
    tree.nodes.back().label = "OK";
    element(tree, "StaticText", {20, 100, 300, 20}, 0);
    tree.nodes.back().label = "Saved";
    tree.nodes.back().value = "2 items";
    lookup = tt::treeLookup(tree, "ok", screen, best);
    EXPECT_EQ(indexes(lookup.matches), std::vector<std::int64_t>{1});
    // The texts follow the order of the tree, with a node's label before its value, and are not
    // limited to the nodes that match: "ok" finds only the button, whatever its case.
    EXPECT_EQ(lookup.texts, (std::vector<std::string>{"OK", "Saved", "2 items"}));
}
