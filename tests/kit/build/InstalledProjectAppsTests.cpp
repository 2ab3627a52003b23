// Which projects a device holds, over real project folders in a temporary
// folder (the tests' Gradle project and an Xcode project file), device
// records as the registry keeps them, and a device whose app listing is a
// function the test holds: it counts its calls, can fail, and can be held
// back until the test lets it answer.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

#include "build/InstalledProjectApps.h"
#include "devices/AndroidPhone.h"
#include "foundation/MainQueue.h"
#include "support/FakeAgentHost.h"
#include "support/TestSupport.h"

namespace tolvane {
namespace {

namespace fs = std::filesystem;
using Apps = InstalledProjectApps::Apps;

DeviceCtl::AppInfo app(std::string bundleID, std::string name = "App") {
    DeviceCtl::AppInfo info;
    info.bundleID = std::move(bundleID);
    info.name = std::move(name);
    return info;
}

// A phone with one online link. The tests key their lists by the record's udid.text() and not by
// the serial given here, so they don't depend on how the record forms its id.
DeviceRecord androidPhone(const std::string& serial = "match-phone") {
    AndroidPhone phone(serial, {AndroidPhone::Link{false, "127.0.0.1:5555", AndroidPhone::State::online}});
    return DeviceRecord(phone);
}

// Holds the matcher under test together with all it can ask about. A listing can block while the
// test goes on, so it runs on another thread, and the mutex covers what keptApps and listApps
// share with the test. The sources capture this rig, so it must outlive the matcher and any work
// the matcher has queued.
struct MatchRig {
    testing::TempDir dir;
    std::mutex mutex;
    std::condition_variable answered;
    std::map<std::string, Apps> deviceApps;  // what each device holds, by UDID
    std::map<std::string, Apps> kept;        // the kept lists, by UDID
    // Listings of devices in heldBack wait until they are let go; those of devices in failing
    // throw.
    std::set<std::string> heldBack, failing;
    int listed = 0;
    // The device on show. A result is marked only if its device is still the one named here.
    std::optional<std::string> shown;
    std::map<std::string, std::string> built;  // the last built app, by project path
    // How often the matcher has reported a change, counted over the rig's whole life.
    int told = 0;
    std::shared_ptr<InstalledProjectApps> apps;

    MatchRig() {
        MainQueue::resetForTesting();
        InstalledProjectApps::Sources sources;
        // A device without an entry gives nullopt, which makes the matcher list it. An entry with
        // an empty list is a known answer and is used as it is.
        sources.keptApps = [this](const std::string& udid) -> std::optional<Apps> {
            std::lock_guard lock(mutex);
            const auto found = kept.find(udid);
            if (found == kept.end()) return std::nullopt;
            return found->second;
        };
        sources.listApps = [this](const DeviceRecord& device) {
            // A unique_lock, since the wait has to give the mutex up while it sleeps; otherwise
            // hold() and listings() would block for as long as the device is held back.
            std::unique_lock lock(mutex);
            // Counted before the wait, so a test can see that a listing has begun while it is
            // still held back.
            ++listed;
            answered.wait(lock, [&] { return !heldBack.count(device.udid.text()); });
            // Thrown before the kept list is written, so a failed listing leaves the earlier kept
            // list in place.
            if (failing.count(device.udid.text())) throw std::runtime_error("the device went away");
            // Keeps the answer as the registry would, so a later match that isn't asked afresh
            // finds it and doesn't list again.
            kept[device.udid.text()] = deviceApps[device.udid.text()];
            return deviceApps[device.udid.text()];
        };
        sources.builtApp = [this](const BuildProject& project) -> std::optional<std::string> {
            const auto found = built.find(project.path);
            if (found == built.end()) return std::nullopt;
            return found->second;
        };
        // Read anew at each call, which lets a test switch devices while a listing is under way.
        sources.shownDevice = [this] { return shown; };
        sources.changed = [this] { ++told; };
        apps = InstalledProjectApps::create(std::move(sources));
    }
    // The order matters. Held listings are let go first, as a test that stopped at a failed ASSERT
    // may have left one waiting for good. Then the matcher goes, and the main queue is drained
    // while the members its callbacks use still exist.
    ~MatchRig() {
        {
            std::lock_guard lock(mutex);
            heldBack.clear();
        }
        answered.notify_all();
        apps.reset();
        MainQueue::drain();
        MainQueue::resetForTesting();
    }

    // The lock ends before the notify, so the woken listing can take the mutex at once.
    void hold(const std::string& udid, bool held) {
        {
            std::lock_guard lock(mutex);
            if (held)
                heldBack.insert(udid);
            else
                heldBack.erase(udid);
        }
        answered.notify_all();
    }
    int listings() {
        std::lock_guard lock(mutex);
        return listed;
    }
    // Runs the main queue until the matcher has told of `count` results.
    bool toldAtLeast(int count) {
        // The count is a total and not "so many more", which is why the tests ask for 1, then 2,
        // then 3.
        return MainQueue::runUntil([&] { return told >= count; }, std::chrono::seconds(30));
    }

    BuildProject androidProject(const std::string& name = "Shop") {
        const auto folder = dir / name;
        // Without an overwrite option the copy throws on files that already exist, so each name
        // can be used once per rig.
        fs::copy(fs::path(testing::builtSourceDir()) / "tests/support/AndroidShopProject", folder,
                 fs::copy_options::recursive);
        return BuildProject{BuildProject::Kind::android, folder.string(), name, std::nullopt};
    }
    // Called again with the same name, it rewrites the project file at the same path. The test of
    // forgotten projects uses this to change the bundle id behind the matcher's back.
    BuildProject xcodeProject(const std::string& name, const std::string& bundleID) {
        const auto container = dir / name / (name + ".xcodeproj");
        testing::writeFile(container / "project.pbxproj",
                           "// !$*UTF8*$!\n{\n  SDKROOT = iphoneos;\n  PRODUCT_BUNDLE_IDENTIFIER = " + bundleID +
                               ";\n}\n");
        return BuildProject{BuildProject::Kind::xcode, container.string(), name, std::nullopt};
    }
};

TEST(InstalledProjectApps, ProjectsOfTheDevicesKindAreMarkedByTheAppTheyBuildFromTheKeptListWhenThereIsOne) {
    MatchRig rig;
    const auto shop = rig.androidProject();
    const auto notes = rig.xcodeProject("Notes", "com.example.notes");
    const auto phone = androidPhone();
    rig.shown = phone.udid.text();
    // The Xcode project's app is on the phone too: only Android projects are
    // matched to an Android phone.
    rig.kept[phone.udid.text()] = {app("com.example.notes"), app("com.vantorel.tolvane.shop.debug", "Shop")};
    rig.apps->match(phone, {shop, notes}, false);
    ASSERT_TRUE(rig.toldAtLeast(1));
    // Checked with ASSERT, since at() on a missing path would throw and hide the real failure.
    ASSERT_EQ(rig.apps->installed().size(), 1u);
    EXPECT_EQ(rig.apps->installed().at(shop.path).bundleID, "com.vantorel.tolvane.shop.debug");
    EXPECT_EQ(rig.listings(), 0) << "the kept list serves";
    EXPECT_EQ(rig.apps->listings(), 0);
    // Ids are read just for projects that can match: the Xcode project was passed in, but its file
    // wasn't read for an Android phone.
    EXPECT_FALSE(rig.apps->identifiers().count(notes.path));

    // Asked afresh, the device is listed and what it holds now counts.
    rig.deviceApps[phone.udid.text()] = {app("com.example.notes")};
    // The kept list still holds the shop app at this point, so the empty result can come only from
    // a fresh listing.
    rig.apps->match(phone, {shop, notes}, true);
    ASSERT_TRUE(rig.toldAtLeast(2));
    EXPECT_TRUE(rig.apps->installed().empty());
    EXPECT_EQ(rig.listings(), 1);
    EXPECT_EQ(rig.apps->listings(), 1);

    // A simulator is matched to the Xcode projects.
    const auto simulator = testing::bootedPhoneRecord("SIM-MATCH-1", "iPhone 17");
    rig.shown = simulator.udid.text();
    // The shop's app is on the simulator as well, yet just the Xcode project may be marked.
    rig.kept[simulator.udid.text()] = {app("com.example.notes", "Notes"), app("com.vantorel.tolvane.shop")};
    rig.apps->match(simulator, {shop, notes}, false);
    ASSERT_TRUE(rig.toldAtLeast(3));
    ASSERT_EQ(rig.apps->installed().size(), 1u);
    EXPECT_EQ(rig.apps->installed().at(notes.path).name, "Notes");
}

TEST(InstalledProjectApps, TheAppLastBuiltFromAProjectComesFirstAndAForgottenProjectIsReadAgain) {
    MatchRig rig;
    const auto notes = rig.xcodeProject("Notes", "com.example.notes");
    const auto simulator = testing::bootedPhoneRecord("SIM-MATCH-1", "iPhone 17");
    rig.shown = simulator.udid.text();
    // The app named in the project file stands first, so finding "Built" below shows that the last
    // built app wins by preference and not by its place in the list.
    rig.kept[simulator.udid.text()] = {app("com.example.notes", "From the file"),
                                       app("com.example.built", "Built")};
    rig.built[notes.path] = "com.example.built";
    rig.apps->match(simulator, {notes}, false);
    ASSERT_TRUE(rig.toldAtLeast(1));
    EXPECT_EQ(rig.apps->installed().at(notes.path).name, "Built");
    // The built app's id is used for matching but isn't added to the ids read from the project.
    EXPECT_EQ(rig.apps->identifiers().at(notes.path), std::vector<std::string>{"com.example.notes"});

    // The project file is read once: a changed file counts only once the
    // project is forgotten.
    rig.built.clear();
    rig.xcodeProject("Notes", "com.example.renamed");
    // Both apps are on the device, so the name found tells which id the matcher used: "Old" for
    // the remembered one, "Renamed" once the file has been read again.
    rig.kept[simulator.udid.text()] = {app("com.example.renamed", "Renamed"),
                                       app("com.example.notes", "Old")};
    rig.apps->match(simulator, {notes}, false);
    ASSERT_TRUE(rig.toldAtLeast(2));
    EXPECT_EQ(rig.apps->installed().at(notes.path).name, "Old");
    rig.apps->forget(notes.path);
    rig.apps->match(simulator, {notes}, false);
    ASSERT_TRUE(rig.toldAtLeast(3));
    EXPECT_EQ(rig.apps->installed().at(notes.path).name, "Renamed");
}

TEST(InstalledProjectApps, NothingIsMarkedWithoutADeviceARunningVirtualOneOrAProjectOfItsKind) {
    MatchRig rig;
    const auto shop = rig.androidProject();
    const auto notes = rig.xcodeProject("Notes", "com.example.notes");
    const auto phone = androidPhone();
    rig.shown = phone.udid.text();
    rig.kept[phone.udid.text()] = {app("com.vantorel.tolvane.shop.debug")};
    rig.apps->match(phone, {shop}, false);
    ASSERT_TRUE(rig.toldAtLeast(1));
    ASSERT_FALSE(rig.apps->installed().empty());

    // A device that isn't running can't be asked for its apps, so it must be treated like no
    // device.
    const auto stopped = testing::phoneSimulatorRecord("SIM-MATCH-2", "iPhone 17", SimulatorState::shutdown);
    const struct {
        const char* what;
        std::optional<DeviceRecord> device;
        std::vector<BuildProject> projects;
    } cases[] = {
        {"no device", std::nullopt, {shop, notes}},
        {"a simulator that isn't running", stopped, {shop, notes}},
        {"no project of the phone's kind", phone, {notes}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Marks the shop again before each case; otherwise the marks would already be empty and
        // their absence would prove nothing.
        rig.apps->match(phone, {shop}, false);
        ASSERT_TRUE(rig.toldAtLeast(rig.told + 1));
        ASSERT_FALSE(rig.apps->installed().empty());
        const int told = rig.told;
        rig.apps->match(c.device, c.projects, true);
        // The main queue hasn't run since the call, so the report must have come from within match
        // itself.
        EXPECT_EQ(rig.told, told + 1) << "told at once";
        EXPECT_TRUE(rig.apps->installed().empty());
    }
    // Runs whatever may still be queued before counting. Although each case asked afresh, no
    // device was listed.
    MainQueue::drain();
    EXPECT_EQ(rig.listings(), 0);
}

TEST(InstalledProjectApps, AListingThatEndsLateOrFailsChangesNoMarksButKeepsWhatItRead) {
    MatchRig rig;
    const auto shop = rig.androidProject();
    const auto phone = androidPhone();
    rig.deviceApps[phone.udid.text()] = {app("com.vantorel.tolvane.shop.debug")};
    rig.shown = phone.udid.text();
    // Held back before the match starts, or the listing could finish before the other device comes
    // on show.
    rig.hold(phone.udid.text(), true);
    rig.apps->match(phone, {shop}, false);
    // Waits until the listing has really begun; switching earlier would test a different case.
    ASSERT_TRUE(testing::waitUntil([&] { return rig.listings() == 1; }));

    // Another device comes on show while the phone's apps are being listed.
    rig.shown = "SIM-MATCH-1";
    rig.hold(phone.udid.text(), false);
    // No report is expected here, so told can't be waited for. The ids read from the project show
    // up even when the marks are discarded, and so tell that the match has ended.
    ASSERT_TRUE(MainQueue::runUntil([&] { return rig.apps->identifiers().count(shop.path) > 0; },
                                    std::chrono::seconds(30)));
    MainQueue::drain();
    EXPECT_TRUE(rig.apps->installed().empty());
    EXPECT_EQ(rig.told, 0);
    EXPECT_EQ(rig.kept.count(phone.udid.text()), 1u) << "the listing is kept all the same";

    // Marked, then a listing that fails leaves the marks as they were.
    rig.shown = phone.udid.text();
    // This time the list kept by the discarded match serves, so the count of listings stays at 1
    // and the failing one below is the second.
    rig.apps->match(phone, {shop}, false);
    ASSERT_TRUE(rig.toldAtLeast(1));
    ASSERT_EQ(rig.apps->installed().size(), 1u);
    {
        std::lock_guard lock(rig.mutex);
        rig.failing.insert(phone.udid.text());
        // If the failure were taken for a device without apps, the mark would vanish. The emptied
        // list makes sure that a listing which didn't throw would show up as well.
        rig.deviceApps[phone.udid.text()].clear();
    }
    rig.apps->match(phone, {shop}, true);
    ASSERT_TRUE(testing::waitUntil([&] { return rig.listings() == 2; }));
    // There is no event to wait for, so the queue runs for the full 200 ms to give a wrong late
    // report time to arrive.
    MainQueue::runUntil([] { return false; }, std::chrono::milliseconds(200));
    EXPECT_EQ(rig.told, 1);
    EXPECT_EQ(rig.apps->installed().size(), 1u);
}

TEST(InstalledProjectApps, AMatchIsAskedAgainOnlyWhenTheDeviceItsConnectionOrTheProjectsChange) {
    MatchRig rig;
    const auto shop = rig.androidProject();
    const auto other = rig.androidProject("Other");
    const auto phone = androidPhone();
    rig.shown = phone.udid.text();
    // An empty list, not a missing one: the device is known to hold nothing and needs no listing.
    // The match is reported all the same, though it marks no project.
    rig.kept[phone.udid.text()] = {};

    rig.apps->matchIfChanged(phone, {shop}, false);
    ASSERT_TRUE(rig.toldAtLeast(1));
    const int first = rig.told;
    rig.apps->matchIfChanged(phone, {shop}, false);
    MainQueue::drain();
    EXPECT_EQ(rig.told, first) << "the same device and projects";
    // The key is optional, and the checks below look inside it, so it must be there first.
    ASSERT_TRUE(rig.apps->matchedKey());
    EXPECT_EQ(rig.apps->matchedKey()->udid, phone.udid.text());
    EXPECT_TRUE(rig.apps->matchedKey()->connected);
    EXPECT_EQ(rig.apps->matchedKey()->projects, std::vector<std::string>{shop.path});

    rig.apps->matchIfChanged(phone, {shop, other}, false);
    ASSERT_TRUE(rig.toldAtLeast(first + 1));
    EXPECT_EQ(rig.apps->identifiers().size(), 2u);
    // The flag forces a match with an unchanged key, but unlike the one of match it doesn't ask
    // for a fresh listing: the count at the end is still 0.
    rig.apps->matchIfChanged(phone, {shop, other}, true);
    ASSERT_TRUE(rig.toldAtLeast(first + 2)) << "always";
    rig.apps->matchIfChanged(std::nullopt, {shop, other}, false);
    EXPECT_EQ(rig.told, first + 3);
    // Having no device is remembered as a key of its own, one without a udid, so the key itself is
    // still there.
    EXPECT_FALSE(rig.apps->matchedKey()->udid);
    EXPECT_EQ(rig.listings(), 0);
}

}  // namespace
}  // namespace tolvane
