#include <gtest/gtest.h>

#include <optional>
#include <set>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "RegistryHarness.h"

using namespace tolvane;
using namespace tolvane::testing;
using namespace std::chrono_literals;
using nlohmann::json;

namespace {

struct Sim {
    std::string udid;
    SimulatorState state = SimulatorState::shutdown;
    std::optional<std::string> os = "27.0";
    bool used = false;
    std::optional<std::string> family = "iPhone";
    std::string runtime = "com.apple.CoreSimulator.SimRuntime.iOS-27-0";
    bool available = true;
    std::string name = "iPhone 17";
};

SimulatorInfo info(const Sim& s) {
    SimulatorInfo info;
    info.udid = DeviceIdentifier(s.udid);
    info.name = s.name;
    info.state = s.state;
    info.deviceTypeIdentifier = "com.apple.CoreSimulator.SimDeviceType.iPhone-17";
    info.runtimeIdentifier = s.runtime;
    info.osVersion = s.os;
    info.productFamily = s.family;
    if (s.used) info.lastUsedAt = Clock::WallTime(std::chrono::seconds(1'690'000'000));
    info.isAvailable = s.available;
    return info;
}

SimulatorList listOf(const std::vector<Sim>& sims) {
    SimulatorList list;
    for (const auto& s : sims) list.simulators.push_back(info(s));
    return list;
}

std::vector<std::string> udidsOf(const std::vector<SimulatorInfo>& sims) {
    std::vector<std::string> out;
    for (const auto& s : sims) out.push_back(s.udid.text());
    return out;
}

std::optional<std::vector<std::string>> persistedHidden(UserDefaults& defaults) {
    return defaults.stringArray("hiddenSimulators");
}

constexpr auto booted = SimulatorState::booted;
constexpr auto booting = SimulatorState::booting;
constexpr auto shutdown = SimulatorState::shutdown;

using DeviceRegistrySimulatorsTest = RegistryHarness;

}  // namespace

TEST_F(DeviceRegistrySimulatorsTest, AListingShowsUsedAndRunningSimulatorsAndOffersTheSupportedRest) {
    makeRegistry();
    DeviceRecord bench("00008110-001A2B3C4D5E601E", "Bench iPhone");
    bench.osVersion = "27.0";
    registry->store(bench);

    const std::vector<Sim> listing = {
        {.udid = "USED", .used = true},
        {.udid = "RUNNING", .state = booted, .family = "iPad", .name = "iPad Air"},
        {.udid = "FRESH", .os = "27.1"},
        {.udid = "OLD-FRESH", .os = "26.4"},
        {.udid = "OLD-RUNNING", .state = booted, .os = "26.4", .used = true},
        {.udid = "NEW-FRESH", .os = "28.0"},
        // A family that names no platform decides, whatever the runtime says.
        {.udid = "MAC", .state = booted, .family = "Mac"},
        {.udid = "GONE", .used = true, .available = false},
        // Without a family the runtime names the platform.
        {.udid = "WATCH", .state = booting, .family = std::nullopt, .runtime = "com.apple.CoreSimulator.SimRuntime.watchOS-27-0", .name = "Apple Watch"},
        {.udid = "NO-VERSION", .os = std::nullopt},
    };
    listSimulators(listOf(listing));

    EXPECT_EQ(udids(), (std::vector<std::string>{"00008110-001A2B3C4D5E601E", "WATCH", "RUNNING", "USED"}));
    EXPECT_EQ(registry->anyRecord("WATCH")->deviceClass, "Watch");
    EXPECT_EQ(udidsOf(registry->addableSimulators()), (std::vector<std::string>{"FRESH", "NO-VERSION"}));
    EXPECT_EQ(logged("simulators listed: 3 of 10"), 1u);

    // The same listing again changes nothing: the list is told once (the
    // sweep of records no longer shown), nothing is stored, nothing logged.
    int listTold = 0, devicesTold = 0;
    std::vector<std::vector<DeviceRecord>> seen;
    auto c1 = registry->simulatorListChanged().connect([&](const auto&) { ++listTold; });
    auto c2 = registry->allDevicesChanged().connect([&](const auto& list) {
        ++devicesTold;
        seen.push_back(list);
    });
    auto lines = logCount();
    listSimulators(listOf(listing));
    EXPECT_EQ(listTold, 0);
    EXPECT_EQ(devicesTold, 1);
    EXPECT_EQ(logCount(), lines);

    // A renamed simulator is stored again; one no longer listed goes.
    auto changed = listing;
    changed.erase(changed.begin());  // USED was deleted elsewhere
    changed[0].name = "iPad Air (M4)";
    listSimulators(listOf(changed));
    EXPECT_EQ(listTold, 1);
    EXPECT_EQ(udids(), (std::vector<std::string>{"00008110-001A2B3C4D5E601E", "WATCH", "RUNNING"}));
    EXPECT_EQ(registry->anyRecord("RUNNING")->name, "iPad Air (M4)");
    EXPECT_EQ(logged("simulators listed: 2 of 9"), 1u);
}

TEST_F(DeviceRegistrySimulatorsTest, AHiddenSimulatorThatStartsRunningLeavesTheHiddenSetAndComesBack) {
    defaults->set("hiddenSimulators", json::array({"A", "B", "C"}));
    makeRegistry(true, false);
    registry->start();
    auto a = [](SimulatorState state) { return Sim{.udid = "A", .state = state, .used = true}; };
    auto b = [](SimulatorState state) { return Sim{.udid = "B", .state = state, .used = true, .name = "iPhone 17 Pro"}; };

    // At the first listing after launch nothing ran before: a hidden
    // simulator running now comes back; the others stay hidden.
    answerFirstListing(sims->listing, listOf({a(booted), b(shutdown)}),
                       [&] { return registry->hiddenSimulators().size() == 2; });
    EXPECT_EQ(registry->hiddenSimulators(), (std::set<std::string>{"B", "C"}));
    EXPECT_EQ(persistedHidden(*defaults), (std::vector<std::string>{"B", "C"}));
    EXPECT_EQ(udids(), (std::vector<std::string>{"A"}));

    // Hidden while it runs, it stays hidden while it keeps running.
    registry->hideSimulator("A");
    EXPECT_TRUE(registry->allDevices().empty());
    EXPECT_EQ(persistedHidden(*defaults), (std::vector<std::string>{"A", "B", "C"}));
    listSimulators(listOf({a(booted), b(shutdown)}));
    EXPECT_TRUE(registry->allDevices().empty());

    // Started by someone else (an agent, the command line): back it comes.
    listSimulators(listOf({a(booted), b(booting)}));
    EXPECT_EQ(udids(), (std::vector<std::string>{"B"}));
    EXPECT_EQ(persistedHidden(*defaults), (std::vector<std::string>{"A", "C"}));

    listSimulators(listOf({a(shutdown), b(booted)}));
    listSimulators(listOf({a(booted), b(booted)}));
    EXPECT_EQ(udids(), (std::vector<std::string>{"A", "B"}));
    EXPECT_EQ(persistedHidden(*defaults), (std::vector<std::string>{"C"}));

    // The next launch starts from what was saved.
    registry->stop();
    makeRegistry();
    EXPECT_EQ(registry->hiddenSimulators(), (std::set<std::string>{"C"}));
}

TEST_F(DeviceRegistrySimulatorsTest, ShowingAndDeletingSimulators) {
    defaults->set("hiddenSimulators", json::array({"OLD", "FRESH"}));
    makeRegistry();
    listSimulators(listOf({
        {.udid = "FRESH"},
        {.udid = "OLD", .os = "26.4"},
        {.udid = "NEW", .os = "28.0"},
        {.udid = "NOWHERE", .family = "Mac"},
    }));
    EXPECT_TRUE(registry->allDevices().empty());
    // Hidden or never used, it is offered; too new or too old, it is not.
    EXPECT_EQ(udidsOf(registry->addableSimulators()), (std::vector<std::string>{"FRESH"}));

    // Too old: showing only takes it out of the hidden set.
    registry->showSimulator("OLD");
    EXPECT_EQ(persistedHidden(*defaults), (std::vector<std::string>{"FRESH"}));
    EXPECT_TRUE(registry->allDevices().empty());
    registry->showSimulator("NOWHERE");
    registry->showSimulator("NOT-LISTED");
    EXPECT_TRUE(registry->allDevices().empty());

    // Never used, or newer than supported: shown on request, and the merge
    // keeps them because they were added.
    registry->showSimulator("FRESH");
    registry->showSimulator("NEW");
    EXPECT_EQ(persistedHidden(*defaults), std::vector<std::string>{});
    const std::vector<std::string> both = {"FRESH", "NEW"};
    EXPECT_EQ(udids(), both);
    EXPECT_TRUE(registry->addableSimulators().empty());
    listSimulators(listOf({{.udid = "FRESH"}, {.udid = "OLD", .os = "26.4"}, {.udid = "NEW", .os = "28.0"}}));
    EXPECT_EQ(udids(), both);

    // Added is not enough once it is unavailable.
    listSimulators(listOf({{.udid = "FRESH", .available = false}, {.udid = "NEW", .os = "28.0"}}));
    EXPECT_EQ(udids(), (std::vector<std::string>{"NEW"}));

    // Deleted: off the list at once, and forgotten as added and as hidden.
    registry->hideSimulator("NEW");
    registry->simulatorDeleted("NEW");
    EXPECT_TRUE(registry->hiddenSimulators().empty());
    EXPECT_EQ(persistedHidden(*defaults), std::vector<std::string>{});
    registry->showSimulator("NEW");
    EXPECT_EQ(udids(), (std::vector<std::string>{"NEW"}));
    registry->simulatorDeleted("NEW");
    EXPECT_TRUE(registry->allDevices().empty());
    listSimulators(listOf({{.udid = "NEW", .os = "28.0"}}));  // a listing that still had it
    EXPECT_TRUE(registry->allDevices().empty());
}
