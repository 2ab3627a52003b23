// The Settings tab's model over a stand-in simulator: what it reads, that
// changes of appearance, text size and location reach the simulator's own
// state, that the newest of overlapping changes wins and reads overtaken by
// a change are dropped, the error sentences of failed reads, changes and
// GPX files, the lists read once (again after a partial failure), and the
// label functions.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>

#include "DeviceSettingsRig.h"
#include "LoggedErrors.h"
#include "TestSupport.h"
#include "foundation/TolvaneError.h"
#include "settings/DeviceSettingsModel.h"

using namespace tolvane;
using namespace tolvane::testing;
using ::testing::HasSubstr;
using ::testing::StartsWith;

namespace {

struct SettingsModelFixture : ::testing::Test {
    // The model's initializer uses rig.session, so the rig has to stay above it. Most tests report
    // the streaming phase and call loaded() before they change anything.
    DeviceSettingsRig rig;
    std::shared_ptr<DeviceSettingsModel> model = DeviceSettingsModel::make(rig.session);

    // load(), waited for to its end.
    void loaded() {
        bool done = false;
        model->load([&] { done = true; });
        ASSERT_TRUE(runEventsUntil([&] { return done; }));
    }
    // Sets the appearance alone. The other settings stay unset, which tells the model to leave
    // them as they are.
    static DeviceSettings appearanceChange(DeviceSettings::Appearance appearance) {
        DeviceSettings change;
        change.appearance = appearance;
        return change;
    }
};

}  // namespace

TEST_F(SettingsModelFixture, ReadsTheDeviceOnceAndItsListsOnlyOnce) {
    rig.report(EngineStatus::Phase::streaming);
    // Asked for before any load, so the sentence already stands while the first read is still to
    // come.
    EXPECT_EQ(model->loadingText(), "Reading Settings Phone's settings…");
    loaded();
    EXPECT_TRUE(model->isLoaded());
    EXPECT_EQ(model->settings(), rig.deviceSettings());
    EXPECT_TRUE(model->settings().appearance) << "the simulator reports its appearance";
    EXPECT_FALSE(model->loadingText());
    EXPECT_FALSE(model->scenarios().empty()) << "the simulator's location scenarios";
    EXPECT_FALSE(model->outputs().empty()) << "the host's audio devices, for a simulator";
    EXPECT_TRUE(model->listed());

    // Counts the recorded commands that begin with "devicectl list". The size is tested before the
    // indexes, as a recorded line may be shorter than two words.
    const auto listings = [&] {
        int count = 0;
        for (const auto& line : rig.sims.invocations())
            if (line.size() >= 2 && line[0] == "devicectl" && line[1] == "list") ++count;
        return count;
    };
    // Taken after the first load, so the comparison sees only what the second one adds.
    const int before = listings();
    loaded();
    EXPECT_EQ(listings(), before) << "the lists are not read again once read";
}

TEST_F(SettingsModelFixture, AppearanceTextSizeAndLocationReachTheDevice) {
    rig.report(EngineStatus::Phase::streaming);
    loaded();

    DeviceSettings change;
    change.appearance = DeviceSettings::Appearance::dark;
    model->apply(change, "switch to dark mode");
    // No events have run since apply(), so this value comes from the change itself and not from a
    // read.
    EXPECT_EQ(model->settings().appearance, DeviceSettings::Appearance::dark)
        << "shown before the device answers";
    EXPECT_EQ(model->changing(), 1);
    ASSERT_TRUE(runEventsUntil([&] { return model->changing() == 0; }));
    EXPECT_EQ(rig.deviceSettings().appearance, DeviceSettings::Appearance::dark);

    DeviceSettings size;
    size.textSize = "accessibilityLarge";
    model->apply(size, "set the text size to Accessibility Large");
    ASSERT_TRUE(runEventsUntil([&] { return model->changing() == 0; }));
    EXPECT_EQ(rig.deviceSettings().textSize, "accessibilityLarge");
    // Positions count from zero: "extraSmall" is 0, which makes this the ninth size in the list.
    EXPECT_EQ(model->textSizeIndex(), 8);
    EXPECT_EQ(model->settings().appearance, DeviceSettings::Appearance::dark)
        << "one change leaves the others";

    model->setLocation(SimulatedLocation::coordinate({51.5074, -0.1278}), "simulate London, England");
    ASSERT_TRUE(runEventsUntil([&] { return model->changing() == 0; }));
    EXPECT_EQ(rig.deviceLocation()["kind"], "coordinate");
    EXPECT_EQ(rig.deviceLocation()["latitude"], 51.5074);
    // An empty location is itself a change, the one that ends the simulation; it is counted and
    // waited for like the others.
    model->setLocation(std::nullopt, "stop simulating the location");
    ASSERT_TRUE(runEventsUntil([&] { return model->changing() == 0; }));
    EXPECT_TRUE(rig.deviceLocation().is_null());
    EXPECT_FALSE(model->error());
    // One entry for each change asked for: the appearance, the text size, the location set and the
    // location cleared. The load adds none.
    EXPECT_EQ(std::count(rig.features.begin(), rig.features.end(), "device_setting"), 4);
}

TEST_F(SettingsModelFixture, TheNewestOfTwoChangesWinsWhateverOrderTheyAnswerIn) {
    rig.report(EngineStatus::Phase::streaming);
    loaded();
    // Keeps the applies from answering until they are released by number, so that the test decides
    // the order of the answers.
    rig.engine->applies.hold(true);
    model->apply(appearanceChange(DeviceSettings::Appearance::dark), "switch to dark mode");
    // The first apply must have started before the second is asked for. That fixes the numbers
    // used below: 1 is dark and 2 is light.
    ASSERT_TRUE(waitUntil([&] { return rig.engine->applies.started() == 1; }));
    model->apply(appearanceChange(DeviceSettings::Appearance::light), "switch to light mode");
    ASSERT_TRUE(waitUntil([&] { return rig.engine->applies.started() == 2; }));
    EXPECT_EQ(model->changing(), 2);

    // The newer change answers first; the older one's answer (dark, read
    // when it was applied) comes last and must not undo it.
    rig.engine->applies.release(2);
    // One change is still counted here, the older one, so the next check sees the state between
    // the two answers.
    ASSERT_TRUE(runEventsUntil([&] { return model->changing() == 1; }));
    EXPECT_EQ(model->settings().appearance, DeviceSettings::Appearance::light);
    rig.engine->applies.release(1);
    ASSERT_TRUE(runEventsUntil([&] { return model->changing() == 0; }));
    EXPECT_EQ(model->settings().appearance, DeviceSettings::Appearance::light);
    EXPECT_EQ(rig.deviceSettings().appearance, DeviceSettings::Appearance::light);
}

TEST_F(SettingsModelFixture, ReadsOvertakenByAChangeAreDroppedAndNoneStartsDuringOne) {
    rig.report(EngineStatus::Phase::streaming);
    loaded();
    // The change below goes to dark, so the device has to start at light; otherwise a stale read
    // would look the same as the new value.
    ASSERT_EQ(model->settings().appearance, DeviceSettings::Appearance::light);

    // A read that started before the change answers while it is on its way.
    rig.engine->reads.hold(true);
    rig.engine->applies.hold(true);
    bool readDone = false;
    // Earlier loads have already used up numbers, so the held read is found relative to this
    // count: with 1 read before, it is number 2.
    const int readsBefore = rig.engine->reads.started();
    model->load([&] { readDone = true; });
    ASSERT_TRUE(waitUntil([&] { return rig.engine->reads.started() == readsBefore + 1; }));
    model->apply(appearanceChange(DeviceSettings::Appearance::dark), "switch to dark mode");
    const int applyTicket = rig.engine->applies.started() + 1;
    ASSERT_TRUE(waitUntil([&] { return rig.engine->applies.started() == applyTicket; }));
    // The read now answers while the change is still held, which is the moment at which its light
    // value could overwrite the dark one shown.
    rig.engine->reads.release(readsBefore + 1);
    // The callback comes even though the answer is dropped, so a caller waiting on load() isn't
    // left hanging.
    ASSERT_TRUE(runEventsUntil([&] { return readDone; }));
    EXPECT_EQ(model->settings().appearance, DeviceSettings::Appearance::dark) << "the stale read is dropped";

    // While the change is on its way, load() does nothing at all.
    bool skipped = false;
    model->load([&] { skipped = true; });
    // No events have run yet: a skipped load() calls back before it returns.
    EXPECT_TRUE(skipped);
    // Gives a read that was queued by mistake the chance to start, so the count below would show
    // it.
    runEvents();
    EXPECT_EQ(rig.engine->reads.started(), readsBefore + 1);

    rig.engine->applies.release(applyTicket);
    ASSERT_TRUE(runEventsUntil([&] { return model->changing() == 0; }));
    EXPECT_EQ(model->settings().appearance, DeviceSettings::Appearance::dark);
}

TEST_F(SettingsModelFixture, AFailedChangeSaysWhatFailedAndTheDeviceIsReadAgain) {
    rig.report(EngineStatus::Phase::streaming);
    loaded();
    LoggedErrors logged;
    // Makes the appearance command end with status 1 and this text on stderr, which has to turn up
    // in the model's error.
    rig.sims.addFault({{"command", {"devicectl", "device", "settings", "appearance"}},
                       {"stderr", "appearance refused"},
                       {"status", 1}});
    // Taken before the change, so that any higher count means a read that the failure brought
    // about.
    const int readsBefore = rig.engine->reads.started();
    model->apply(appearanceChange(DeviceSettings::Appearance::dark), "switch to dark mode");
    ASSERT_TRUE(runEventsUntil([&] { return model->error().has_value(); }));
    // The sentence is "Couldn't ", the action given to apply(), a colon and the cause. That is why
    // actions are worded as "switch to dark mode" and not as "Dark mode".
    EXPECT_THAT(*model->error(), StartsWith("Couldn't switch to dark mode: "));
    EXPECT_THAT(*model->error(), HasSubstr("appearance refused"));
    ASSERT_TRUE(runEventsUntil([&] { return rig.engine->reads.started() > readsBefore; })) << "read again";
    // apply() showed dark at once, so the return to light must come from the device being read
    // again.
    ASSERT_TRUE(runEventsUntil([&] {
        return model->settings().appearance == DeviceSettings::Appearance::light;
    })) << "back to the device's own value";
    EXPECT_TRUE(model->error()) << "the error stays shown";
    bool logs = false;
    // The log carries the same action after a "settings: " prefix, so a failure can be found there
    // by the words the user saw.
    for (const auto& line : logged.lines())
        if (line.find("settings: switch to dark mode: ") != std::string::npos) logs = true;
    EXPECT_TRUE(logs);

    // A new change clears the line first.
    DeviceSettings motion;
    motion.reduceMotion = true;
    model->apply(motion, "turn on Reduce Motion");
    // Checked before any events run: the old error goes when the new change is asked for, not when
    // it succeeds.
    EXPECT_FALSE(model->error());
    ASSERT_TRUE(runEventsUntil([&] { return model->changing() == 0; }));
}

TEST_F(SettingsModelFixture, ReadFailuresShowOnlyBeforeTheFirstSuccessAndNotLiveYetIsConnecting) {
    rig.report(EngineStatus::Phase::streaming);
    // Not live yet: connecting, no error, no lists.
    rig.engine->failReads(std::make_exception_ptr(NotLiveYetError("not live yet")));
    loaded();
    EXPECT_TRUE(model->isConnecting());
    EXPECT_FALSE(model->error());
    EXPECT_EQ(model->loadingText(), "Connecting to Settings Phone…");
    EXPECT_FALSE(model->listed());
    EXPECT_TRUE(model->scenarios().empty());

    // A failure before the first success is shown, lists are still tried.
    rig.engine->failReads(std::make_exception_ptr(TolvaneError("the settings service is gone")));
    loaded();
    EXPECT_FALSE(model->isConnecting());
    EXPECT_EQ(model->error(), "Couldn't read Settings Phone's settings: the settings service is gone");
    EXPECT_FALSE(model->loadingText()) << "the greyed form shows the error instead";
    // The lists are complete although the settings read failed, so the two don't depend on each
    // other here, unlike in the connecting case above.
    EXPECT_TRUE(model->listed());

    // The next success removes that line.
    loaded();
    EXPECT_TRUE(model->isLoaded());
    EXPECT_FALSE(model->error());

    // Once loaded, a failed read shows nothing.
    rig.engine->failReads(std::make_exception_ptr(TolvaneError("gone again")));
    loaded();
    EXPECT_FALSE(model->error());
    EXPECT_TRUE(model->isLoaded());
}

TEST_F(SettingsModelFixture, AnotherErrorOutlivesTheSuccessfulReadThatClearsAReadError) {
    rig.report(EngineStatus::Phase::streaming);
    // The first read fails, so the model isn't loaded yet and holds an error that came from a
    // read.
    rig.engine->failReads(std::make_exception_ptr(TolvaneError("no answer")));
    loaded();
    ASSERT_TRUE(model->error());
    // A failed change replaces the read error; the read after it succeeds.
    rig.sims.addFault({{"command", {"devicectl", "device", "settings", "appearance"}},
                       {"stderr", "appearance refused"},
                       {"status", 1}});
    model->apply(appearanceChange(DeviceSettings::Appearance::dark), "switch to dark mode");
    // isLoaded() was false until now, so its turning true shows that the read following the failed
    // change got through.
    ASSERT_TRUE(runEventsUntil([&] { return model->isLoaded() && model->changing() == 0; }));
    // A successful read clears only an error left by a read. The failed change's sentence has to
    // survive it, or the user would hardly see it.
    ASSERT_TRUE(model->error());
    EXPECT_THAT(*model->error(), StartsWith("Couldn't switch to dark mode: "));
}

TEST_F(SettingsModelFixture, AListThatFailsIsReadAgainWithBoth) {
    rig.report(EngineStatus::Phase::streaming);
    // With "times" at 1 the fault is used up by the first load, and the second finds the audio
    // devices.
    rig.sims.addFault({{"command", {"devicectl", "list", "audioDevices"}},
                       {"stderr", "no audio"},
                       {"status", 1},
                       {"times", 1}});
    loaded();
    EXPECT_FALSE(model->scenarios().empty()) << "the scenarios are shown";
    EXPECT_TRUE(model->outputs().empty());
    // One list alone isn't enough: listed() stays false until both have been read, and that makes
    // the next load() ask again.
    EXPECT_FALSE(model->listed());
    loaded();
    EXPECT_TRUE(model->listed());
    EXPECT_FALSE(model->outputs().empty());
}

TEST_F(SettingsModelFixture, ALocationTheDeviceRefusesFallsBackToTheEnginesOwnRecord) {
    rig.report(EngineStatus::Phase::streaming);
    loaded();
    // Tokyo is accepted first, so that there is an earlier location to return to when the next one
    // is refused.
    model->setLocation(SimulatedLocation::coordinate({35.6762, 139.6503}), "simulate Tokyo, Japan");
    ASSERT_TRUE(runEventsUntil([&] { return model->changing() == 0; }));

    // The "*" stands for the argument between "location" and "set", so the fault needn't name the
    // simulator.
    rig.sims.addFault(
        {{"command", {"simctl", "location", "*", "set"}}, {"stderr", "location refused"}, {"status", 1}});
    model->setLocation(SimulatedLocation::coordinate({1, 2}), "simulate 1.000, 2.000");
    EXPECT_EQ(model->location(), SimulatedLocation::coordinate({1, 2})) << "shown at once";
    ASSERT_TRUE(runEventsUntil([&] { return model->changing() == 0; }));
    // The refused place gives way to the last accepted one, not to no location at all.
    EXPECT_EQ(model->location(), SimulatedLocation::coordinate({35.6762, 139.6503}));
    ASSERT_TRUE(model->error());
    EXPECT_THAT(*model->error(), StartsWith("Couldn't simulate 1.000, 2.000: "));
    EXPECT_THAT(*model->error(), HasSubstr("location refused"));
}

TEST_F(SettingsModelFixture, GPXFilesSimulateAPlaceOrARouteNamedAfterTheFile) {
    rig.report(EngineStatus::Phase::streaming);
    loaded();
    TempDir folder;
    const auto one = folder.path() / "Office.gpx";
    // A file with a single waypoint gives a fixed coordinate, not a route.
    writeFile(one, R"(<?xml version="1.0"?><gpx version="1.1"><wpt lat="48.8566" lon="2.3522"/></gpx>)");
    const auto run = folder.path() / "Morning Run.gpx";
    // Three track points give a route. The track has a name of its own, which must lose to the
    // file's name, "Morning Run".
    writeFile(run, R"(<?xml version="1.0"?>
<gpx version="1.1"><trk><name>ignored</name><trkseg>
  <trkpt lat="37.3349" lon="-122.009"/>
  <trkpt lat="37.3360" lon="-122.010"/>
  <trkpt lat="37.3371" lon="-122.011"/>
</trkseg></trk></gpx>)");
    const auto bad = folder.path() / "notes.gpx";
    writeFile(bad, "just some notes");

    // Waits for both the callback and the end of the change. A file that can't be read may never
    // begin a change, so a zero count alone would not show that the work is over.
    auto simulate = [&](const std::filesystem::path& file) {
        bool done = false;
        model->simulateGPX(file, [&] { done = true; });
        ASSERT_TRUE(runEventsUntil([&] { return done && model->changing() == 0; }));
    };

    simulate(one);
    EXPECT_EQ(model->location(), SimulatedLocation::coordinate({48.8566, 2.3522}));
    EXPECT_EQ(rig.deviceLocation()["kind"], "coordinate");

    simulate(run);
    // The location is tested before asRoute(), and the assertion guards the dereferences in the
    // lines after it.
    ASSERT_TRUE(model->location() && model->location()->asRoute());
    EXPECT_EQ(model->location()->asRoute()->name, "Morning Run");
    EXPECT_EQ(model->location()->asRoute()->waypoints.size(), 3u);
    EXPECT_EQ(rig.deviceLocation()["kind"], "route");

    // A route the engine refuses: the action names the file.
    rig.engine->refusesRoutes = true;
    simulate(run);
    EXPECT_THAT(model->error().value_or(""), StartsWith("Couldn't simulate Morning Run.gpx: "));

    simulate(bad);
    EXPECT_EQ(model->error(), "Couldn't open notes.gpx: This isn't a GPX file");
    simulate(folder.path() / "missing.gpx");
    EXPECT_THAT(model->error().value_or(""), StartsWith("Couldn't open missing.gpx: "));
}

TEST(DeviceSettingsLabels, TextSizesAndColorFiltersReadAsTheFormShowsThem) {
    // Pairs of a size's own name and its label. The last one is unknown and comes back unchanged,
    // so a size missing from the table still reads as something.
    const std::pair<const char*, const char*> sizes[] = {
        {"extraSmall", "Extra Small"},
        {"large", "Large (Default)"},
        {"extraExtraExtraLarge", "Extra Extra Extra Large"},
        {"accessibilityExtraExtraExtraLarge", "Accessibility Extra Extra Extra Large"},
        {"gigantic", "gigantic"},
    };
    for (const auto& [name, label] : sizes) EXPECT_EQ(textSizeLabel(name), label) << name;

    using F = DeviceSettings::ColorFilter;
    // With false the label adds the condition's name in brackets, as in "Red/Green (Protanopia)";
    // with true it leaves "Red/Green".
    EXPECT_EQ(colorFilterLabel(F::off, false), "None");
    EXPECT_EQ(colorFilterLabel(F::protanopia, false), "Red/Green (Protanopia)");
    EXPECT_EQ(colorFilterLabel(F::protanopia, true), "Red/Green");
    EXPECT_EQ(colorFilterLabel(F::deuteranopia, true), "Green/Red");
    EXPECT_EQ(colorFilterLabel(F::tritanopia, false), "Blue/Yellow (Tritanopia)");
}

TEST_F(SettingsModelFixture, ATextSizeOutsideTheListHasNoPosition) {
    DeviceSettings change;
    change.textSize = "gigantic";
    // With the applies held, no answer from the device can replace the size, so the positions
    // below follow from the requested changes alone.
    rig.engine->applies.hold(true);
    model->apply(change, "set the text size to gigantic");
    // No position means an empty optional. It isn't the same as position 0, which "extraSmall"
    // gets below.
    EXPECT_FALSE(model->textSizeIndex());
    change.textSize = "extraSmall";
    model->apply(change, "set the text size to Extra Small");
    EXPECT_EQ(model->textSizeIndex(), 0);
    // Lets both held changes finish, so that none is still on its way when the fixture is taken
    // down.
    rig.engine->applies.hold(false);
    ASSERT_TRUE(runEventsUntil([&] { return model->changing() == 0; }));
}
