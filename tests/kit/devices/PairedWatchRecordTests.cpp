// The record of a real Apple Watch, folded from CoreDevice's entry and the
// paired iPhones' lists over what the device list held before.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "devices/DeviceRecord.h"

using namespace tolvane;

namespace {

using Pairings = std::vector<std::pair<std::string, PairedWatch>>;

const std::string watchUDID = "00008301-0A1B2C3D4E5F6071";

// With these values the fold counts the watch as reachable; a test changes one of them to see its
// effect. The name is optional because a missing name and an empty one lead to different results.
CoreDeviceInfo wirelessEntry(std::optional<std::string> name = "Desk Watch") {
    CoreDeviceInfo info;
    info.udid = DeviceIdentifier(watchUDID);
    info.name = std::move(name);
    info.productType = "Watch7,2";
    info.osVersion = "27.1";
    info.deviceType = "appleWatch";
    info.paired = true;
    info.transport = "localNetwork";
    info.state = "connected";
    return info;
}

// Watch7,1 and 27.0 differ from the entry's Watch7,2 and 27.1 and from knownWatch's Watch6,1 and
// 26.0, so a result shows which source it came from.
PairedWatch phoneSays(std::optional<std::string> name, std::optional<std::string> productType = "Watch7,1") {
    return {DeviceIdentifier(watchUDID), std::move(name), std::move(productType), "27.0"};
}

// An older record with every field the fold must carry over filled in.
DeviceRecord knownWatch() {
    DeviceRecord record("00008301-0a1b2c3d4e5f6071", "Old Name");
    record.productType = "Watch6,1";
    record.osVersion = "26.0";
    // Not a watch's class, so that the fold's change to "Watch" shows.
    record.deviceClass = "iPhone";
    record.enclosureColor = "midnight";
    record.usbDeviceID = 4;
    record.networkDeviceID = 9;
    record.wifiConnectionsError = "refused";
    record.coreDeviceWiFi = true;
    record.probe = DeviceProbe();
    record.probe->connected = true;
    // No pairing list in these tests names this phone, so its absence from the result shows that
    // the status is rebuilt, not carried over.
    record.watch = WatchStatus{true, true, true, {"Gone iPhone"}};
    record.tv = TVStatus{};
    return record;
}

}  // namespace

TEST(PairedWatchRecord, WithNothingKnownTheRecordIsABareWatch) {
    // Both pointers, the existing record and the CoreDevice entry, may be null. The record is then
    // made from the identifier, with "Apple Watch" as its name.
    auto record = DeviceRecord::pairedWatch(watchUDID, nullptr, nullptr, {}, false);
    DeviceRecord expected(watchUDID, "Apple Watch");
    expected.deviceClass = "Watch";
    expected.watch = WatchStatus{false, false, false, {}};
    EXPECT_EQ(record, expected);

    // Only a missing devicectl without any entry says Xcode is needed.
    EXPECT_TRUE(DeviceRecord::pairedWatch(watchUDID, nullptr, nullptr, {}, true).watch->needsXcode);
    auto entry = wirelessEntry();
    EXPECT_FALSE(DeviceRecord::pairedWatch(watchUDID, nullptr, &entry, {}, true).watch->needsXcode);
}

// Name, model and version are chosen separately, so one record can mix sources: an entry without a
// name takes the pair's name but keeps its own Watch7,2 and 27.1.
TEST(PairedWatchRecord, NameModelAndVersionComeFromTheEntryElseTheFirstPairElseStay) {
    struct Row {
        const char* what;
        std::optional<CoreDeviceInfo> entry;
        Pairings pairings;
        bool existing;
        std::string name;
        std::optional<std::string> productType;
        std::optional<std::string> osVersion;
    };
    auto nameless = wirelessEntry(std::nullopt);
    // An empty name is not the same as none. It stops the search, so the pair's name goes unused,
    // and the record keeps "Old Name" or, when new, gets "Apple Watch".
    auto emptyName = wirelessEntry("");
    auto bare = wirelessEntry();
    bare.name.reset();
    bare.productType.reset();
    bare.osVersion.reset();
    // A later pair does not fill a gap in the first. In "first pair only" the first phone gives no
    // model, and the result is Watch6,1 from the old record, not Watch7,3 from the second phone.
    const std::vector<Row> rows = {
        {"entry wins", wirelessEntry(), {{"iPhone", phoneSays("Kim's Watch")}}, false, "Desk Watch", "Watch7,2",
         "27.1"},
        {"entry without a name", nameless, {{"iPhone", phoneSays("Kim's Watch")}}, false, "Kim's Watch", "Watch7,2",
         "27.1"},
        {"entry named empty, new", emptyName, {{"iPhone", phoneSays("Kim's Watch")}}, false, "Apple Watch",
         "Watch7,2", "27.1"},
        {"entry named empty, known", emptyName, {{"iPhone", phoneSays("Kim's Watch")}}, true, "Old Name",
         "Watch7,2", "27.1"},
        {"entry with nothing", bare, {{"iPhone", phoneSays("Kim's Watch")}}, true, "Kim's Watch", "Watch7,1", "27.0"},
        {"first pair only", std::nullopt, {{"iPhone", phoneSays("Kim's Watch", std::nullopt)},
                                           {"Lab iPhone", phoneSays("Lab Watch", "Watch7,3")}},
         true, "Kim's Watch", "Watch6,1", "27.0"},
        {"first pair unnamed", std::nullopt, {{"iPhone", phoneSays(std::nullopt)},
                                              {"Lab iPhone", phoneSays("Lab Watch")}},
         true, "Old Name", "Watch7,1", "27.0"},
        {"pair named empty", std::nullopt, {{"iPhone", phoneSays("")}}, false, "Apple Watch", "Watch7,1", "27.0"},
    };
    const auto old = knownWatch();
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        // The entry lives in rows, so the pointer into it holds for the whole call; an absent
        // entry or record is passed as null.
        auto record = DeviceRecord::pairedWatch(watchUDID, row.existing ? &old : nullptr,
                                                row.entry ? &*row.entry : nullptr, row.pairings, false);
        EXPECT_EQ(record.name, row.name);
        EXPECT_EQ(record.productType, row.productType);
        EXPECT_EQ(record.osVersion, row.osVersion);
        EXPECT_EQ(record.deviceClass, "Watch");
    }
}

TEST(PairedWatchRecord, AnExistingRecordKeepsItsOwnFieldsAndLosesItsProbeOnlyOutOfReach) {
    const auto old = knownWatch();
    auto reachable = wirelessEntry();
    // With an existing record the identifier argument plays no part: "IGNORED" leaves no trace in
    // the result.
    auto record = DeviceRecord::pairedWatch("IGNORED", &old, &reachable, {}, true);
    // Starting from a copy of the old record makes the comparison cover the carried fields too:
    // colour, USB and network numbers, Wi-Fi error, probe and TV status must come through
    // unchanged.
    auto expected = old;
    expected.name = "Desk Watch";
    expected.productType = "Watch7,2";
    expected.osVersion = "27.1";
    expected.deviceClass = "Watch";
    expected.watch = WatchStatus{true, true, false, {}};
    expected.coreDeviceWiFi = true;
    EXPECT_EQ(record, expected);

    // The same entry on a cable is out of reach: the readiness answer goes.
    auto wired = wirelessEntry();
    wired.transport = "wired";
    record = DeviceRecord::pairedWatch(watchUDID, &old, &wired, {}, false);
    expected.coreDeviceWiFi = false;
    expected.probe.reset();
    // The first value stays true while the second goes false with the change of transport.
    expected.watch = WatchStatus{true, false, false, {}};
    EXPECT_EQ(record, expected);
}

TEST(PairedWatchRecord, PhonesAreTheDistinctLabelsInCodePointOrderOfTheirComposedForms) {
    struct Row {
        const char* what;
        std::vector<std::string> labels;
        std::vector<std::string> phones;
    };
    // The apostrophe ends the escape. A hex escape takes in every hex digit that follows, so a
    // letter from a to f in that place would become part of it.
    const std::string composed = "Jos\xC3\xA9's iPhone";     // é as one code point
    const std::string decomposed = "Jose\xCC\x81's iPhone";  // e and a combining acute
    // Of canonically equal labels the first spelling stays, with its bytes unchanged: the
    // decomposed one is listed first and is the one returned. In "no locale" the order is Z
    // (U+005A), z (U+007A), Ä (U+00C4), where a dictionary would put Ärger first.
    const std::vector<Row> rows = {
        {"same names are one", {"iPhone", "iPhone", "Lab iPhone"}, {"Lab iPhone", "iPhone"}},
        {"capitals first", {"iPhone", "iPhone", "Desk"}, {"Desk", "iPhone"}},
        {"no locale", {"zed", "Zed", "\xC3\x84rger"}, {"Zed", "zed", "\xC3\x84rger"}},
        {"canonically equal are one", {decomposed, composed}, {decomposed}},
        // Composed, é (U+00E9) sorts after f; decomposed bytes would put it before.
        {"ordered composed", {decomposed, "Josf's iPhone"}, {"Josf's iPhone", decomposed}},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        Pairings pairings;
        // Every pair carries the same watch data, so the labels alone decide the list.
        for (const auto& label : row.labels) pairings.emplace_back(label, phoneSays("W"));
        EXPECT_EQ(DeviceRecord::pairedWatch(watchUDID, nullptr, nullptr, pairings, false).watch->phones, row.phones);
    }
}
