#include <gtest/gtest.h>

#include <set>

#include "devices/DeviceIssue.h"
#include "foundation/Hashing.h"

using namespace tolvane;
using Case = DeviceIssue::Case;

TEST(DeviceSupport, OSRangeEdges) {
    struct Row {
        std::optional<std::string> version;
        std::optional<DeviceIssue> expected;
    };
    const Row rows[] = {
        {"27", std::nullopt},
        {"27.0", std::nullopt},
        {"27.3.1", std::nullopt},
        {"26.4.1", DeviceIssue::osTooOld("26.4.1")},
        {"28.0", DeviceIssue::osTooNew("28.0")},
        {".26", DeviceIssue::osTooOld(".26")},     // the empty piece before the dot is dropped
        {"..27..", std::nullopt},
        {"3", DeviceIssue::osTooOld("3")},
        {"100.1", DeviceIssue::osTooNew("100.1")},
        {"+28", DeviceIssue::osTooNew("+28")},     // a signed number is still a number
        {"-1", DeviceIssue::osTooOld("-1")},
        {std::nullopt, std::nullopt},
        {"", std::nullopt},
        {".", std::nullopt},
        {"beta", std::nullopt},
        {"27beta.1", std::nullopt},                // the first piece must be a number as a whole
        {" 27", std::nullopt},
        {"99999999999999999999999.0", std::nullopt},  // too large to read: unreadable
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.version.value_or("<absent>"));
        EXPECT_EQ(DeviceSupport::osIssue(row.version), row.expected);
        bool tooOld = row.expected && row.expected->is(Case::osTooOld);
        EXPECT_EQ(DeviceSupport::isTooOld(row.version), tooOld);
    }
    // The payload is the whole text, so two too-old versions are different issues.
    EXPECT_NE(DeviceSupport::osIssue("26.1"), DeviceSupport::osIssue("26.2"));
}

TEST(DeviceSupport, ArticleIsCaseSensitive) {
    EXPECT_EQ(DeviceSupport::article("iOS"), "an");
    EXPECT_EQ(DeviceSupport::article("iPadOS"), "an");
    EXPECT_EQ(DeviceSupport::article("visionOS"), "a");
    EXPECT_EQ(DeviceSupport::article("tvOS"), "a");
    EXPECT_EQ(DeviceSupport::article("Android"), "a");
    EXPECT_EQ(DeviceSupport::article("IOS"), "a");
    EXPECT_EQ(DeviceSupport::article(""), "a");
}

TEST(DeviceIssue, WhoResolvesEachCase) {
    const std::set<Case> onDevice = {
        Case::busy,           Case::notTrusted,     Case::locked,         Case::developerModeOff,
        Case::usbDebuggingOff, Case::androidUSBDataOff, Case::usbDebuggingNotAllowed, Case::androidOffline,
        Case::watchNotPaired, Case::watchNotNearby, Case::tvNotPaired,    Case::tvNotReachable,
        Case::networkDeviceNotPaired,
    };
    for (Case c : allCases<Case>()) {
        SCOPED_TRACE(std::string(rawValue(c)));
        DeviceIssue issue(c);
        EXPECT_EQ(issue.resolvesOnDevice(), onDevice.count(c) == 1);
        EXPECT_EQ(issue.isUnknown(), c == Case::unknown);
        EXPECT_FALSE(issue.activity().has_value());
    }
    for (auto activity : allCases<DeviceIssue::Activity>())
        EXPECT_TRUE(DeviceIssue::busy(activity, "on a call").resolvesOnDevice());
    EXPECT_FALSE(DeviceIssue::unknown("").resolvesOnDevice());
    EXPECT_TRUE(DeviceIssue::unknown("").isUnknown());
}

TEST(DeviceIssue, PayloadsTakePartInEqualityAndHashing) {
    auto call = DeviceIssue::busy(DeviceIssue::Activity::call, "A call is in progress");
    EXPECT_EQ(call.activity(), DeviceIssue::Activity::call);
    EXPECT_EQ(call.text(), "A call is in progress");
    EXPECT_NE(call, DeviceIssue::busy(DeviceIssue::Activity::other, "A call is in progress"));
    EXPECT_NE(call, DeviceIssue::busy(DeviceIssue::Activity::call, "Siri is listening"));
    EXPECT_NE(DeviceIssue::osTooOld("26.0"), DeviceIssue::osTooNew("26.0"));
    EXPECT_NE(DeviceIssue::unknown("x"), DeviceIssue::unknown(""));
    EXPECT_EQ(DeviceIssue::emulatorNotInADB("adb lists no emulator"),
              DeviceIssue::emulatorNotInADB("adb lists no emulator"));

    std::hash<DeviceIssue> hash;
    EXPECT_EQ(hash(DeviceIssue::osTooOld("26.0")), hash(DeviceIssue::osTooOld("26.0")));
    std::set<std::size_t> distinct;
    for (Case c : allCases<Case>()) distinct.insert(hash(DeviceIssue(c)));
    EXPECT_EQ(distinct.size(), allCases<Case>().size());
}

TEST(DeviceIssue, ActivityRawValuesMatchExactly) {
    using A = DeviceIssue::Activity;
    EXPECT_EQ(fromRawValue<A>(std::string_view("camera_or_microphone")), A::cameraOrMicrophone);
    EXPECT_EQ(fromRawValue<A>(std::string_view("call")), A::call);
    EXPECT_EQ(fromRawValue<A>(std::string_view("assistant")), A::assistant);
    EXPECT_EQ(fromRawValue<A>(std::string_view("other")), A::other);
    EXPECT_FALSE(fromRawValue<A>(std::string_view("Call")).has_value());
    EXPECT_FALSE(fromRawValue<A>(std::string_view("camera")).has_value());
    EXPECT_EQ(rawValue(A::cameraOrMicrophone), "camera_or_microphone");
}
