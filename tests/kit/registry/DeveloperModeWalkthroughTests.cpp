#include <gtest/gtest.h>

#include <chrono>

#include "RecordBuilders.h"
#include "devices/DeviceIssue.h"
#include "devices/DeviceRecord.h"
#include "foundation/Clock.h"
#include "registry/DeveloperModeWalkthrough.h"

using namespace tolvane;
using namespace tolvane::testing;
using namespace std::chrono_literals;
using Strings = std::vector<std::string>;

namespace {

// What the app asks of a record: its readiness problem.
std::optional<DeviceIssue> recordIssue(const DeviceRecord& record) { return record.issue(false); }

DeviceProbe developerModeOff() {
    auto p = probe();
    p.developerMode = false;
    return p;
}

// A USB iPad whose readiness check says Developer Mode is off.
DeviceRecord iPadNeedingDeveloperMode() {
    auto record = realDevice("iPad16,3", "iPad");
    record.name = "Studio iPad";
    record.probe = developerModeOff();
    return record;
}

DeviceRecord otherIPhone() {
    DeviceRecord record("00008140-000A11B22C33D44E", "Spare iPhone");
    record.deviceClass = "iPhone";
    record.osVersion = "27.0";
    record.usbDeviceID = 9;
    record.probe = developerModeOff();
    return record;
}

// A walkthrough fed the records' own issues at the times of a manual clock.
struct Walk {
    ManualClock clock;
    DeveloperModeWalkthrough walkthrough;

    Strings update(const std::vector<DeviceRecord>& list, std::optional<std::string> shown = std::nullopt) {
        return walkthrough.update(list, shown, recordIssue, clock.now());
    }
};

}  // namespace

TEST(DeveloperModeWalkthrough, FollowsTheShownDeviceThroughTheRestart) {
    Walk walk;
    auto iPad = iPadNeedingDeveloperMode();
    const auto udid = iPad.udid.text();

    // Only the device the guide shows is followed.
    EXPECT_EQ(walk.update({iPad, otherIPhone()}, udid), Strings{});
    ASSERT_EQ(walk.walkthrough.devices.size(), 1u);
    EXPECT_EQ(walk.walkthrough.devices.at(iPad.udid),
              (DeveloperModeWalkthrough::Device{iPad.udid, "Studio iPad", true, true, false, std::nullopt}));
    EXPECT_FALSE(walk.walkthrough.awaited(walk.clock.now()));

    // The user turns the mode on; the device restarts and leaves the list.
    walk.clock.advance(20s);
    const auto leftAt = walk.clock.now();
    EXPECT_EQ(walk.update({otherIPhone()}, udid), Strings{});
    EXPECT_EQ(walk.walkthrough.devices.at(iPad.udid).leftAt, leftAt);
    walk.clock.advance(90s);
    EXPECT_EQ(walk.update({otherIPhone()}, udid), Strings{});
    EXPECT_EQ(walk.walkthrough.devices.at(iPad.udid).leftAt, leftAt);  // the first miss counts
    auto awaited = walk.walkthrough.awaited(walk.clock.now());
    ASSERT_TRUE(awaited);
    EXPECT_EQ(awaited->udid, iPad.udid);
    EXPECT_FALSE(walk.walkthrough.hasRestarted(iPad.udid));

    // It comes back over the network under a new name, not yet checked.
    walk.clock.advance(30s);
    auto back = iPad;
    back.name = "iPad";
    back.usbDeviceID.reset();
    back.networkDeviceID = 14;
    back.probe.reset();
    EXPECT_EQ(walk.update({back}, std::nullopt), Strings{});
    auto entry = walk.walkthrough.devices.at(iPad.udid);
    EXPECT_TRUE(entry.restarted);
    EXPECT_FALSE(entry.leftAt);
    EXPECT_EQ(entry.name, "iPad");
    EXPECT_FALSE(entry.isUSB);
    EXPECT_TRUE(entry.isIPad);
    EXPECT_TRUE(walk.walkthrough.hasRestarted(iPad.udid));
    EXPECT_FALSE(walk.walkthrough.awaited(walk.clock.now()));

    // Locked after the restart: still followed until the issue is gone.
    back.probe = probe();
    back.probe->locked = true;
    EXPECT_EQ(walk.update({back}), Strings{});
    EXPECT_TRUE(walk.walkthrough.hasRestarted(iPad.udid));

    // Ready: finished once, then no longer tracked.
    back.probe = probe();
    EXPECT_EQ(walk.update({otherIPhone(), back}), Strings{udid});
    EXPECT_TRUE(walk.walkthrough.devices.empty());
    EXPECT_FALSE(walk.walkthrough.hasRestarted(iPad.udid));
    EXPECT_EQ(walk.update({back}), Strings{});
}

TEST(DeveloperModeWalkthrough, ADeviceThatLeftIsWaitedForFiveMinutes) {
    Walk walk;
    auto iPad = iPadNeedingDeveloperMode();
    auto iPhone = otherIPhone();
    walk.update({iPad, iPhone}, iPad.udid.text());
    walk.update({iPad, iPhone}, iPhone.udid.text());
    ASSERT_EQ(walk.walkthrough.devices.size(), 2u);

    walk.update({iPhone});  // the iPad leaves first
    const auto iPadLeft = walk.clock.now();
    walk.clock.advance(60s);
    walk.update({});  // then the iPhone
    auto awaited = walk.walkthrough.awaited(walk.clock.now());
    ASSERT_TRUE(awaited);
    EXPECT_EQ(awaited->udid, iPhone.udid);  // the latest to leave

    // Listed but not connected: kept as it is, not counted as gone.
    auto unplugged = iPad;
    unplugged.usbDeviceID.reset();
    walk.clock.advance(1s);
    walk.update({unplugged});
    EXPECT_EQ(walk.walkthrough.devices.at(iPad.udid).leftAt, iPadLeft);
    EXPECT_FALSE(walk.walkthrough.devices.at(iPad.udid).restarted);

    // 299 and 300 seconds after leaving the iPad is still waited for; at 301 it is dropped unannounced.
    walk.clock.advance(iPadLeft + 299s - walk.clock.now());
    EXPECT_EQ(walk.update({}), Strings{});
    EXPECT_TRUE(walk.walkthrough.devices.contains(iPad.udid));
    walk.clock.advance(1s);
    EXPECT_EQ(walk.update({}), Strings{});
    EXPECT_TRUE(walk.walkthrough.devices.contains(iPad.udid));
    walk.clock.advance(1s);
    EXPECT_EQ(walk.update({}), Strings{});
    EXPECT_FALSE(walk.walkthrough.devices.contains(iPad.udid));
    EXPECT_TRUE(walk.walkthrough.devices.contains(iPhone.udid));

    // Once the iPhone is past its five minutes too, nothing is awaited, even before the next update.
    walk.clock.advance(60s);
    EXPECT_FALSE(walk.walkthrough.awaited(walk.clock.now()));
    walk.update({});
    EXPECT_TRUE(walk.walkthrough.devices.empty());
}

TEST(DeveloperModeWalkthrough, FinishesOnlyOnceReadinessIsKnown) {
    auto connecting = DeviceRecord(phone({usbLink(AndroidPhone::State::connecting)}));
    auto onlineWithoutVersion = DeviceRecord(phone({usbLink(AndroidPhone::State::online)}));
    onlineWithoutVersion.osVersion.reset();
    auto onlinePhone = DeviceRecord(phone({usbLink(AndroidPhone::State::online)}));
    auto address = DeviceRecord("192.168.1.20:62078", "192.168.1.20");
    address.networkDeviceID = 4;
    auto unchecked = realDevice("iPhone17,1", "iPhone");
    auto checked = unchecked;
    checked.probe = probe();
    auto simulator = DeviceRecord(simulatorInfo("iPhone", "iPhone17,1"));

    struct Row {
        const char* what;
        DeviceRecord record;
        bool finishes;
    };
    const Row rows[] = {
        {"Android phone still connecting", connecting, false},
        {"Android phone online without OS version", onlineWithoutVersion, false},
        {"Android phone online", onlinePhone, true},
        {"device seen only at a network address", address, true},
        {"real device not checked yet", unchecked, false},
        {"real device checked", checked, true},
        {"simulator", simulator, true},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        ManualClock clock;
        DeveloperModeWalkthrough walkthrough;
        std::optional<DeviceIssue> issue = DeviceIssue(DeviceIssue::Case::developerModeOff);
        auto issueOf = [&](const DeviceRecord&) { return issue; };
        EXPECT_EQ(walkthrough.update({row.record}, row.record.udid.text(), issueOf, clock.now()), Strings{});
        ASSERT_TRUE(walkthrough.devices.contains(row.record.udid));

        issue.reset();
        auto finished = walkthrough.update({row.record}, row.record.udid.text(), issueOf, clock.now());
        EXPECT_EQ(finished, row.finishes ? Strings{row.record.udid.text()} : Strings{});
        EXPECT_EQ(walkthrough.devices.contains(row.record.udid), !row.finishes);
    }

    // Another problem on the shown device does not start the walkthrough.
    ManualClock clock;
    DeveloperModeWalkthrough walkthrough;
    auto lockedIPhone = checked;
    lockedIPhone.probe->locked = true;
    walkthrough.update({lockedIPhone}, lockedIPhone.udid.text(), recordIssue, clock.now());
    EXPECT_TRUE(walkthrough.devices.empty());
}

TEST(DeveloperModeWalkthrough, AnAppleDeviceIsKnownInEitherCaseAnAndroidOneOnlyAsTold) {
    auto issueOf = [](const DeviceRecord&) { return std::optional(DeviceIssue(DeviceIssue::Case::developerModeOff)); };

    // The iPad was told in small letters before its restart and comes back
    // in capitals, as another source lists it: the same device, restarted.
    Walk walk;
    auto before = iPadNeedingDeveloperMode();
    before.udid = DeviceIdentifier("00008110-001a2b3c4d5e601e");
    auto after = before;
    after.udid = DeviceIdentifier(labPhoneUdid);
    walk.walkthrough.update({before}, before.udid.text(), issueOf, walk.clock.now());
    walk.walkthrough.update({}, std::nullopt, issueOf, walk.clock.now());
    walk.walkthrough.update({after}, std::nullopt, issueOf, walk.clock.now());
    ASSERT_EQ(walk.walkthrough.devices.size(), 1u);
    EXPECT_TRUE(walk.walkthrough.hasRestarted(after.udid));
    EXPECT_FALSE(walk.walkthrough.awaited(walk.clock.now()));
    after.probe = probe();
    EXPECT_EQ(walk.update({after}), Strings{after.udid.text()});
    EXPECT_TRUE(walk.walkthrough.devices.empty());

    // An Android phone whose serial differs only in case is another phone:
    // the followed one has left, and the other one has not restarted.
    DeveloperModeWalkthrough android;
    const DeviceRecord followed(AndroidPhone("R5CT1234ABC", {usbLink(AndroidPhone::State::online)}));
    const DeviceRecord other(AndroidPhone("r5ct1234abc", {usbLink(AndroidPhone::State::online, "r5ct1234abc")}));
    android.update({followed}, followed.udid.text(), issueOf, walk.clock.now());
    android.update({other}, std::nullopt, issueOf, walk.clock.now());
    ASSERT_EQ(android.devices.size(), 1u);
    EXPECT_EQ(android.devices.begin()->second.udid.text(), "R5CT1234ABC");
    EXPECT_EQ(android.devices.begin()->second.leftAt, walk.clock.now());
    EXPECT_FALSE(android.devices.begin()->second.restarted);
}
