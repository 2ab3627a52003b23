/*
 * Feeds JSON shaped like simctl's listing to SimulatorList and checks the runtimes, device types,
 * simulators and watch pairs that come out, including what happens to incomplete or malformed
 * entries. The later tests build runtimes and device types directly and check what is derived from
 * them. Those rules build on one another: a version is packed into a number, the number is held
 * against a device type's bounds, that decides which runtimes support the type, and this in turn
 * decides what is offered for creating a simulator.
 */
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "devices/SimulatorTypes.h"
#include "foundation/TolvaneError.h"

namespace tolvane {
namespace {

using nlohmann::json;
using P = SimulatorPlatform;

// The part after this prefix carries meaning: a platform, a dash, then the version with dashes for
// dots, so iOS-27-1 reads as 27.1. Identifiers with the device type prefix are only compared as a
// whole.
const std::string rt = "com.apple.CoreSimulator.SimRuntime.";
const std::string dt = "com.apple.CoreSimulator.SimDeviceType.";

// Goes through text because fromJSON takes a string. Tests can thus edit the JSON tree first;
// input that isn't JSON at all has to be given to fromJSON directly.
SimulatorList read(const json& answer) { return SimulatorList::fromJSON(answer.dump()); }

// A listing in simctl's shape with a bit of everything.
json listing() {
    // Several entries are there to be dropped: the device type without an identifier, the device
    // without a UDID, the one in the unknown state "Suspended", the pair whose watch has no UDID
    // and the pair that is a string. Each goes alone and its neighbours stay. Tests reach into
    // this tree by index, such as runtimes[0], so new entries belong at the end.
    return {
        {"runtimes",
         {{{"identifier", rt + "iOS-27-0"},
           {"name", "iOS 27.0"},
           {"version", "27.0"},
           {"platform", "iOS"},
           {"buildversion", "27A1"},
           {"isAvailable", true},
           {"supportedDeviceTypes", {{{"identifier", dt + "iPhone-17"}}, {{"name", "no identifier"}}}}},
          {{"identifier", rt + "watchOS-27-0"}, {"version", "27.0"}}}},
        {"devicetypes",
         {{{"identifier", dt + "iPhone-17"},
           {"name", "iPhone 17"},
           {"productFamily", "iPhone"},
           {"modelIdentifier", "iPhone18,3"},
           {"minRuntimeVersion", 0x1A0000},
           {"maxRuntimeVersion", 0xFFFFFFFFu}},
          {{"identifier", dt + "iPhone-17"}, {"name", "second entry, not used"}, {"productFamily", "iPad"}},
          {{"name", "no identifier"}}}},
        {"devices",
         {{rt + "iOS-27-0",
           {{{"udid", "B"}, {"name", "iPhone 17"}, {"state", "Booted"}, {"deviceTypeIdentifier", dt + "iPhone-17"},
             {"lastUsedAt", "2026-12-16T09:30:00Z"}, {"isAvailable", true}},
            {{"udid", "A"}, {"name", "iPhone 17"}, {"state", "Shutting Down"},
             {"lastUsedAt", "2026-12-16T09:30:00.123Z"}},
            {{"udid", "S"}, {"name", "Odd"}, {"state", "Suspended"}},
            {{"name", "no udid"}, {"state", "Booted"}}}},
          {rt + "iOS-27-1", {{{"udid", "C"}, {"state", "Creating"}, {"lastUsedAt", "2026-12-16T10:30:00+01:00"}}}},
          {rt + "iOS", {{{"udid", "D"}, {"name", "Dash-less"}, {"state", "shutdown"}, {"isAvailable", false}}}}}},
        {"pairs",
         {{"P1", {{"watch", {{"udid", "W"}}}, {"phone", {{"udid", "B"}}}}},
          {"P2", {{"watch", {{"udid", "W2"}}}, {"phone", {{"udid", "GONE"}}}}},
          {"P3", {{"watch", {{"name", "no udid"}}}, {"phone", {{"udid", "B"}}}}},
          {"P4", "not an object"}}},
        {"other", 1},
    };
}

TEST(SimulatorList, ReadsSimctlsListing) {
    auto list = read(listing());

    ASSERT_EQ(list.runtimes.size(), 2u);
    EXPECT_EQ(list.runtimes[0].buildVersion, "27A1");
    // The listed type without an identifier is skipped, and the rest of the set is kept.
    EXPECT_EQ(list.runtimes[0].supportedDeviceTypes, (std::set<std::string>{dt + "iPhone-17"}));
    EXPECT_EQ(list.runtimes[1].name, rt + "watchOS-27-0");  // no name: the identifier
    EXPECT_EQ(list.runtimes[1].platform, std::nullopt);
    // A missing list stays unset and doesn't become an empty set. The difference matters in
    // supports(), where an empty set refuses every type and an unset one falls back to platform
    // and version bounds.
    EXPECT_EQ(list.runtimes[1].supportedDeviceTypes, std::nullopt);
    // Both entries for the same identifier are kept in the list; a lookup by identifier takes the
    // first.
    ASSERT_EQ(list.deviceTypes.size(), 2u);
    EXPECT_EQ(list.deviceTypes[0].maxRuntimeVersion, 0xFFFFFFFFu);

    // Name, then version, then UDID; a dash-less runtime key gives no version.
    ASSERT_EQ(list.simulators.size(), 4u);
    // This device has no name and gets its UDID as one, which is also what it is sorted by: "C"
    // comes before "Dash-less" and "iPhone 17".
    const auto& c = list.simulators[0];
    EXPECT_EQ(c.udid.text(), "C");
    EXPECT_EQ(c.name, "C");
    EXPECT_EQ(c.state, SimulatorState::creating);
    EXPECT_EQ(c.osVersion, "27.1");  // from the key: no runtime entry
    // The listing says 10:30 at +01:00, so the offset is subtracted to give 09:30 UTC, the same
    // instant as B's time.
    EXPECT_EQ(c.lastUsedAt, Clock::WallTime(std::chrono::sys_days(std::chrono::year(2026) / 12 / 16) +
                                            std::chrono::hours(9) + std::chrono::minutes(30)));
    EXPECT_EQ(list.simulators[1].udid.text(), "D");
    EXPECT_EQ(list.simulators[1].osVersion, std::nullopt);
    EXPECT_FALSE(list.simulators[1].isAvailable);

    const auto& a = list.simulators[2];
    const auto& b = list.simulators[3];
    // A and B have the same name and version, so the UDID decides and A comes first although the
    // listing has B before it.
    EXPECT_EQ(a.udid.text(), "A");
    EXPECT_EQ(a.state, SimulatorState::shuttingDown);
    EXPECT_EQ(a.lastUsedAt, std::nullopt);  // fractional seconds are not read
    // It is shutting down, which doesn't count as running, and its time of last use couldn't be
    // read, so nothing is left to show an earlier boot.
    EXPECT_FALSE(a.hasBooted());
    EXPECT_EQ(a.modelIdentifier, std::nullopt);
    EXPECT_EQ(b.udid.text(), "B");
    EXPECT_EQ(b.state, SimulatorState::booted);
    EXPECT_EQ(b.osVersion, "27.0");
    EXPECT_EQ(b.runtimeIdentifier, rt + "iOS-27-0");
    EXPECT_EQ(b.deviceTypeIdentifier, dt + "iPhone-17");
    EXPECT_EQ(b.modelIdentifier, "iPhone18,3");  // the first entry of a twice-listed type
    EXPECT_EQ(b.productFamily, "iPhone");
    EXPECT_EQ(b.lastUsedAt, c.lastUsedAt);

    std::vector<std::pair<std::string, std::string>> pairs;
    for (const auto& [watch, phone] : list.pairedPhones) pairs.emplace_back(watch.text(), phone.text());
    EXPECT_EQ(pairs, (std::vector<std::pair<std::string, std::string>>{{"W", "B"}, {"W2", "GONE"}}));
    // The lookup goes from watch to phone and needs the phone to be among the simulators. W2's
    // pair is kept in pairedPhones although GONE isn't listed, but looking it up finds nothing,
    // and asking with the phone's own UDID doesn't either.
    EXPECT_EQ(list.pairedPhone(DeviceIdentifier("W"))->udid.text(), "B");
    EXPECT_EQ(list.pairedPhone(DeviceIdentifier("W2")), std::nullopt);
    EXPECT_EQ(list.pairedPhone(DeviceIdentifier("B")), std::nullopt);
}

// Missing sections are fine, but the answer as a whole must be an object. JSON of another kind
// gives a TolvaneError, while text that isn't JSON lets the library's parse_error through, so a
// caller has to expect both.
TEST(SimulatorList, MalformedSectionsReadAsEmptyAndOnlyAnObjectIsReadable) {
    EXPECT_EQ(read(json::object()), SimulatorList{});
    try {
        read(json::array());
        ADD_FAILURE() << "an array was read";
    } catch (const TolvaneError& error) {
        EXPECT_EQ(error.message(), "simctl listed nothing readable");
    }
    EXPECT_THROW(SimulatorList::fromJSON("not json"), json::parse_error);

    // Compare this with the dropped entries above: an object that lacks a field is lost alone, but
    // an element of the wrong type costs its whole section. For devices that reaches across
    // runtimes, so one odd group also loses the simulators under the well-formed keys.
    auto answer = listing();
    answer["runtimes"].push_back(7);  // one element that is no object empties the section
    answer["devicetypes"] = "none";
    answer["devices"]["odd"] = json::array({1});  // and one odd group every device
    answer["pairs"] = json::array();
    auto list = read(answer);
    EXPECT_TRUE(list.runtimes.empty());
    EXPECT_TRUE(list.deviceTypes.empty());
    EXPECT_TRUE(list.simulators.empty());
    EXPECT_TRUE(list.pairedPhones.empty());

    // Without a runtime entry, a device's version comes from its key even
    // when the entry exists with an empty version.
    answer = listing();
    answer["runtimes"][0]["version"] = "";
    list = read(answer);
    auto b = std::find_if(list.simulators.begin(), list.simulators.end(),
                          [](auto& s) { return s.udid.text() == "B"; });
    // An existing runtime entry wins even with an empty version: the result is "" and not the 27.0
    // that the key iOS-27-0 would give.
    EXPECT_EQ(b->osVersion, "");
}

// In JSON a state is a number and a platform is its name, so reordering the states would change
// what a number means. An unknown number such as 5 throws and isn't mapped to some default state.
TEST(SimulatorList, StatesAndPlatformsKeepTheirRawValues) {
    EXPECT_EQ(json(SimulatorState::shuttingDown), json(4));
    EXPECT_EQ(json(3).get<SimulatorState>(), SimulatorState::booted);
    EXPECT_THROW(json(5).get<SimulatorState>(), json::exception);
    EXPECT_EQ(json(P::visionOS), json("visionOS"));
    EXPECT_EQ(json("tvOS").get<P>(), P::tvOS);
    EXPECT_EQ(allCases<P>(), (std::vector<P>{P::iOS, P::watchOS, P::tvOS, P::visionOS}));
    EXPECT_EQ(simulatorPlatformArticle(P::iOS), "an");
    EXPECT_EQ(simulatorPlatformArticle(P::watchOS), "a");
    // Titles are worded for people and differ from simctl's state names: booting is shown as
    // "Starting".
    EXPECT_STREQ(englishTitle(SimulatorState::booting), "Starting");
    EXPECT_STREQ(englishTitle(SimulatorState::shutdown), "Shut Down");
    // Runtimes name this platform xrOS in identifiers, while its title and JSON value are
    // visionOS.
    EXPECT_EQ(simulatorPlatformFromOSName("xrOS"), P::visionOS);
    EXPECT_EQ(simulatorPlatformFromOSName("macOS"), std::nullopt);
}

TEST(SimulatorInfo, DerivedKindAndSymbol) {
    struct Row {
        std::optional<std::string> family;
        std::optional<std::string> model;
        std::string runtime;
        std::string_view symbol;
        std::string_view platformName;
        bool iPad;
    };
    // The second row shows that an iPad model identifier outweighs the family "iPhone". The rows
    // without family and model take everything from the runtime identifier. "Mac" is no known
    // platform, so that row also falls back on its iOS runtime and gets the iphone symbol.
    const Row rows[] = {
        {"iPad", std::nullopt, rt + "iOS-27-0", "ipad", "iOS", true},
        {"iPhone", "iPad16,1", rt + "iOS-27-0", "ipad", "iOS", true},
        {"iPhone", "iPhone18,3", rt + "iOS-27-0", "iphone", "iOS", false},
        {"Apple Watch", std::nullopt, rt + "watchOS-27-0", "applewatch", "watchOS", false},
        {std::nullopt, std::nullopt, rt + "tvOS-27-0", "appletv", "tvOS", false},
        {std::nullopt, std::nullopt, rt + "xrOS-2-0", "visionpro", "visionOS", false},
        {"Mac", std::nullopt, rt + "iOS-27-0", "iphone", "iOS", false},  // no platform
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.runtime + " " + row.family.value_or("-"));
        SimulatorInfo info;
        info.productFamily = row.family;
        info.modelIdentifier = row.model;
        info.runtimeIdentifier = row.runtime;
        EXPECT_EQ(info.symbolName(), row.symbol);
        EXPECT_EQ(info.platformName(), row.platformName);
        EXPECT_EQ(info.isIPad(), row.iPad);
    }
    SimulatorInfo mac;
    mac.productFamily = "Mac";
    EXPECT_FALSE(mac.isMirrorable());

    SimulatorInfo info;
    // A simulator counts as running from the moment it starts booting and stops counting once it
    // begins to shut down. Without a time of last use, hasBooted() gives the same answer as
    // isRunning().
    for (auto [state, running] : {std::pair{SimulatorState::booting, true}, {SimulatorState::booted, true},
                                  {SimulatorState::shuttingDown, false}, {SimulatorState::creating, false}}) {
        info.state = state;
        EXPECT_EQ(info.isRunning(), running);
        EXPECT_EQ(info.hasBooted(), running);
    }
    // The loop left the state at creating, so only the time can make this true. It is the clock's
    // zero value, which shows that having a time counts and not which one.
    info.lastUsedAt = Clock::WallTime{};
    EXPECT_TRUE(info.hasBooted());
}

TEST(SimulatorRuntime, PackedVersionsAndPlatforms) {
    struct Row {
        const char* version;
        std::optional<std::uint32_t> packed;
    };
    // The packed form is major * 65536 + minor * 256 + patch, so 27.1.2 gives 0x1B0102. Empty
    // parts are skipped ("27..1" reads as 27.1), an unreadable part counts as 0, and a fourth is
    // ignored. Parts aren't cut to a byte: in 1.512 the minor adds 0x20000 to the major's 0x10000.
    // A major too large for 32 bits counts as 0 here, leaving 0x100 for the minor. Without any
    // part there is no value.
    const Row rows[] = {
        {"27.1.2", 0x1B0102u}, {"27", 0x1B0000u},      {"27..1", 0x1B0100u},  {"+27.x.3", 0x1B0003u},
        {"", std::nullopt},    {"...", std::nullopt},   {"1.512", 0x30000u},   {"1.2.3.4", 0x10203u},
        {"4294967296.1", 0x100u},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.version);
        SimulatorRuntime runtime;
        runtime.version = row.version;
        EXPECT_EQ(runtime.packedVersion(), row.packed);
    }
    SimulatorRuntime runtime;
    runtime.identifier = rt + "iOS-27-0";
    runtime.platform = "macOS";
    // "macOS" is no simulator platform, so the answer comes from the identifier. The next case has
    // no dash after iOS, so its identifier yields no platform either.
    EXPECT_EQ(runtime.osPlatform(), P::iOS);
    runtime.identifier = rt + "iOS";
    runtime.platform = std::nullopt;
    EXPECT_EQ(runtime.osPlatform(), std::nullopt);
    // Every dash after the platform becomes a dot, so a patch number is kept too.
    EXPECT_EQ(SimulatorRuntime::osVersion(rt + "watchOS-27-0-1"), "27.0.1");
    EXPECT_EQ(SimulatorRuntime::osVersion(rt + "iOS"), std::nullopt);
}

// Bounds that are left out don't limit the type, and the model identifier is always unset, so
// isIPad() has only the family to go by.
SimulatorDeviceType deviceType(std::string id, std::optional<std::string> family,
                               std::optional<std::uint32_t> min = {}, std::optional<std::uint32_t> max = {}) {
    return {std::move(id), "name", std::move(family), std::nullopt, min, max};
}

// supportedDeviceTypes stays unset, so supports() decides by platform and bounds unless a test
// fills the set in afterwards.
SimulatorRuntime runtimeOf(std::string id, std::string name, std::string version,
                           std::optional<std::string> platform = {}, std::optional<std::string> build = {}) {
    SimulatorRuntime r;
    r.identifier = std::move(id);
    r.name = std::move(name);
    r.version = std::move(version);
    r.platform = std::move(platform);
    r.buildVersion = std::move(build);
    return r;
}

TEST(SimulatorDeviceType, SupportsByListedTypesElsePlatformAndBounds) {
    // In packed form the bounds are 26.0 and 27.0.255. 27.0 is 0x1B0000 and lies within them, 28.0
    // is 0x1C0000 and above, and 25.9 is 0x190900 and below.
    auto iPhone = deviceType(dt + "iPhone", "iPhone", 0x1A0000, 0x1B00FF);
    auto ios = [](std::string version) { return runtimeOf(rt + "iOS-x", "iOS", std::move(version), "iOS"); };
    EXPECT_TRUE(iPhone.supports(ios("27.0")));
    EXPECT_FALSE(iPhone.supports(ios("28.0")));
    EXPECT_FALSE(iPhone.supports(ios("25.9")));
    EXPECT_TRUE(iPhone.supports(ios("")));  // no packed version: the bounds don't apply

    // 99.0 is far above the upper bound, yet the type is supported because the runtime names it: a
    // list, once present, replaces the platform and bounds check. With an empty list the same
    // runtime refuses it.
    auto listed = ios("99.0");
    listed.supportedDeviceTypes = std::set<std::string>{dt + "iPhone"};
    EXPECT_TRUE(iPhone.supports(listed));
    listed.supportedDeviceTypes = std::set<std::string>{};
    EXPECT_FALSE(iPhone.supports(listed));

    EXPECT_FALSE(iPhone.supports(runtimeOf(rt + "watchOS-27-0", "watchOS", "27.0")));
    EXPECT_TRUE(iPhone.supports(runtimeOf(rt + "Odd", "Odd", "27.0")));  // no platform at all counts as iOS
    EXPECT_FALSE(deviceType(dt + "Mac", "Mac").supports(ios("27.0")));
    // A device type without a family has no platform to match, so it is refused too.
    EXPECT_FALSE(deviceType(dt + "None", std::nullopt).supports(ios("27.0")));
    EXPECT_TRUE(deviceType(dt + "W", "Apple Watch").isWatch());
    EXPECT_FALSE(deviceType(dt + "P", "iPhone", 0).isIPad());
}

TEST(SimulatorList, OffersOnlyTheSupportedMajorVersionNewestFirstWithLabels) {
    SimulatorList list;
    // The order matters: runtimes of equal version keep it, so the four with 27.0 come out as
    // listed here, whatever their platform. Checks below also use positions 1, 3 and 9, so a row
    // put in between would shift them.
    list.runtimes = {
        runtimeOf(rt + "iOS-26-0", "iOS 26.0", "26.0", "iOS"),
        runtimeOf(rt + "iOS-27-0-a", "iOS 27.0", "27.0", "iOS", "27A1"),
        runtimeOf(rt + "xrOS-27-0", "visionOS 27.0", "27.0", "xrOS"),
        runtimeOf(rt + "iOS-27-1", "iOS 27.1", "27.1", "iOS"),
        runtimeOf(rt + "iOS-27-0-b", "iOS 27.0", "27.0", "iOS", "27A2"),
        runtimeOf(rt + "watchOS-27-0", "watchOS 27.0", "27.0", "watchOS"),
        runtimeOf(rt + "iOS-28-0", "iOS 28.0", "28.0", "iOS"),
        runtimeOf(rt + "Odd", "Odd", "27.0"),                      // no platform: left out
        runtimeOf(rt + "tvOS-x", "tvOS next", "beta", "tvOS"),     // unreadable major: kept
        runtimeOf(rt + "tvOS-27-0", "tvOS 27.0", "27.0", "tvOS"),
    };
    // This is tvOS 27.0, which has a supported version and a platform; being unavailable is the
    // only reason it is left out.
    list.runtimes[9].isAvailable = false;
    std::vector<std::string> supported;
    for (const auto& r : list.supportedRuntimes()) supported.push_back(r.identifier);
    // Letters sort after digits in the version comparison.
    EXPECT_EQ(supported, (std::vector<std::string>{rt + "tvOS-x", rt + "iOS-27-1", rt + "iOS-27-0-a",
                                                   rt + "xrOS-27-0", rt + "iOS-27-0-b", rt + "watchOS-27-0"}));
    // The build is added because two runtimes are called "iOS 27.0" and the name alone wouldn't
    // tell them apart. "iOS 27.1" occurs once and stays plain.
    EXPECT_EQ(list.label(list.runtimes[1]), "iOS 27.0 (27A1)");
    EXPECT_EQ(list.label(list.runtimes[3]), "iOS 27.1");

    list.deviceTypes = {deviceType(dt + "iPhone", "iPhone"), deviceType(dt + "Watch", "Apple Watch"),
                        deviceType(dt + "Mac", "Mac"), deviceType(dt + "Vision", "Apple Vision", 0x1C0000)};
    // 27.1 is the answer although 28.0 is in the list and the type has no upper bound, because
    // only supported runtimes are considered.
    EXPECT_EQ(list.newestRuntime(list.deviceTypes[0])->identifier, rt + "iOS-27-1");
    EXPECT_EQ(list.newestRuntime(list.deviceTypes[3]), std::nullopt);  // above every supported version
    std::vector<std::string> creatable;
    for (const auto& t : list.creatableDeviceTypes()) creatable.push_back(t.identifier);
    // Mac is left out because it matches no platform, and Vision because its lower bound, 28.0 in
    // packed form, is above the only visionOS runtime. A type needs at least one supported runtime
    // to be offered.
    EXPECT_EQ(creatable, (std::vector<std::string>{dt + "iPhone", dt + "Watch"}));
    // Grouped iOS, watchOS, …, newest first within a group; visionOS and
    // the unreadable tvOS are taken by no creatable type.
    EXPECT_EQ(list.creatableRuntimeLabels(),
              (std::vector<std::string>{"iOS 27.1", "iOS 27.0 (27A1)", "iOS 27.0 (27A2)", "watchOS 27.0"}));
}

}  // namespace
}  // namespace tolvane
