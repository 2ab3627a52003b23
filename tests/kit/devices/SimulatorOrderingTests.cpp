/*
 * Covers the orders in which simulators and runtimes are listed. Simulators sort by plain text, on
 * name, then version, then UDID, while runtimes sort either by numeric version or by platform. The
 * difference matters: as text "18.0" comes before "9.3", as a version it is the newer one. Small
 * builders fill in a few fields per entry, and the sorted lists are compared through their
 * identifiers or original positions.
 */
#include "devices/SimulatorOrdering.h"

#include <gtest/gtest.h>

#include "devices/SimulatorTypes.h"

namespace tolvane {
namespace {

SimulatorInfo listedSimulator(std::string name, std::optional<std::string> version, std::string udid) {
    SimulatorInfo info;
    info.name = std::move(name);
    info.osVersion = std::move(version);
    info.udid = DeviceIdentifier(std::move(udid));
    return info;
}

SimulatorRuntime runtime(std::string identifier, std::string version, std::optional<std::string> platform = {}) {
    SimulatorRuntime r;
    r.identifier = std::move(identifier);
    r.name = r.identifier;
    r.version = std::move(version);
    r.platform = std::move(platform);
    return r;
}

std::vector<std::string> udids(const std::vector<SimulatorInfo>& list) {
    std::vector<std::string> found;
    for (const auto& s : list) found.push_back(s.udid.text());
    return found;
}

TEST(SimulatorOrdering, PlainTextOrderIsScalarOrderAfterComposition) {
    using SimulatorOrdering::comparePlainText;
    // I (U+0049) is below i (U+0069), and case is not folded. Digits are not grouped into numbers
    // either, so "16" sorts before "9".
    EXPECT_LT(comparePlainText("IPad", "iPad"), 0);
    EXPECT_LT(comparePlainText("iPhone 16", "iPhone 9"), 0);
    EXPECT_LT(comparePlainText("18.0", "9.3"), 0);
    EXPECT_LT(comparePlainText("", "a"), 0);
    EXPECT_LT(comparePlainText("iPhone 16", "iPhone 16 Plus"), 0);
    EXPECT_EQ(comparePlainText("e\u0301", "\u00e9"), 0);  // decomposed and composed é
}

TEST(SimulatorOrdering, SimulatorsByNameThenVersionThenUDID) {
    // S is below i, so both "Same" entries lead, and "iPad Pro" precedes "iPad mini" because P is
    // below m. Among the "iPhone 16" entries the missing version comes first, then "18.2", then
    // "9.3". Equal names and versions fall to the UDID, a before b.
    std::vector<SimulatorInfo> list{
        listedSimulator("iPhone 16 Pro", "27.0", "p"),   listedSimulator("iPhone 16", "9.3", "old"),
        listedSimulator("iPad mini", "27.0", "mini"),    listedSimulator("iPhone 16", "18.2", "new"),
        listedSimulator("iPhone 16 Plus", "27.0", "plus"), listedSimulator("iPad Pro", "27.0", "pro"),
        listedSimulator("iPhone 16", std::nullopt, "none"), listedSimulator("Same", "1", "b"),
        listedSimulator("Same", "1", "a"),
    };
    SimulatorOrdering::sortSimulators(list);
    EXPECT_EQ(udids(list), (std::vector<std::string>{"a", "b", "pro", "mini", "none", "new", "old", "plus", "p"}));

    std::vector<SimulatorInfo> empty;
    SimulatorOrdering::sortSimulators(empty);
    EXPECT_TRUE(empty.empty());
}

TEST(SimulatorOrdering, RuntimesNewestFirstByNumericVersionStably) {
    // Version parts compare as numbers: 18.10 beats 18.2 because 10 is above 2. Entries c and f
    // are both 18.2 and keep their input order.
    std::vector<SimulatorRuntime> list{runtime("a", "17.5"), runtime("b", "18.10"), runtime("c", "18.2"),
                                       runtime("d", "26.0"), runtime("e", "9.3"), runtime("f", "18.2")};
    SimulatorOrdering::sortRuntimesByRecency(list);
    std::vector<std::string> order;
    for (const auto& r : list) order.push_back(r.identifier);
    EXPECT_EQ(order, (std::vector<std::string>{"d", "b", "c", "f", "a", "e"}));
}

TEST(SimulatorOrdering, RuntimesGroupedByPlatformThenPosition) {
    const std::string prefix = "com.apple.CoreSimulator.SimRuntime.";
    std::vector<std::pair<std::size_t, SimulatorRuntime>> list{
        {0, runtime(prefix + "iOS", "")},                         // no "-": ranks last
        {1, runtime(prefix + "xrOS-2-0", "2.0")},                 // visionOS
        {2, runtime(prefix + "watchOS-27-0", "27.0")},
        {3, runtime(prefix + "iOS-18-2", "18.2", "macOS")},       // the identifier decides
        {4, runtime(prefix + "tvOS-27-0", "27.0", "tvOS")},
        {5, runtime(prefix + "iOS-27-0", "27.0", "ios")},         // names are case-sensitive: identifier
        {6, runtime(prefix + "x", "1", "visionOS")},
    };
    // The groups come out as iOS (3, 5), watchOS (2), tvOS (4), visionOS (1, 6) and last the
    // unranked 0. Entry 6 has no platform in its identifier, so its platform field places it.
    // Inside a group position decides, not version: 3 with 18.2 stays ahead of 5 with 27.0.
    SimulatorOrdering::sortRuntimesByPlatform(list);
    std::vector<std::size_t> order;
    for (const auto& entry : list) order.push_back(entry.first);
    EXPECT_EQ(order, (std::vector<std::size_t>{3, 5, 2, 4, 1, 6, 0}));
    EXPECT_EQ(SimulatorOrdering::platformRank(runtime(prefix + "iOS", "")), 9);
}

}  // namespace
}  // namespace tolvane
