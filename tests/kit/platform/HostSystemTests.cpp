#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "platform/HostSystem.h"
#include "support/MachineFolder.h"

using namespace tolvane;
using tolvane::testing::MachineFolder;

namespace {

using namespace std::string_literals;

TEST(HostSystemTest, ModelIsTheFirmwareTextUpToItsFirstNul) {
    struct Case {
        std::optional<std::string> bytes;
        std::optional<std::string> model;
    };
    const std::vector<Case> cases = {
        {"Standard PC (Q35 + ICH9, 2009)\n", "Standard PC (Q35 + ICH9, 2009)"},
        {"MacBookPro16,1\0junk\n"s, "MacBookPro16,1"},
        {"\xff" "Box\n", "\xEF\xBF\xBD" "Box"},
        {"\n", ""},
        {std::nullopt, std::nullopt},
    };
    for (const auto& c : cases) {
        MachineFolder machine;
        if (c.bytes) machine.setModelBytes(*c.bytes);
        EXPECT_EQ(machine.host().hardwareModel(), c.model) << c.bytes.value_or("(none)");
    }
}

TEST(HostSystemTest, ProductNameIsTheDeviceTreeModelWithoutNuls) {
    MachineFolder machine;
    EXPECT_EQ(machine.host().productName(), std::nullopt);
    machine.setDeviceTreeModel("\0Mac mini (M2, 2023)\0\0"s);
    EXPECT_EQ(machine.host().productName(), "Mac mini (M2, 2023)");
}

TEST(HostSystemTest, OperatingSystemComesFromOsReleaseInEtcElseUsrLib) {
    MachineFolder machine;
    EXPECT_EQ(machine.host().operatingSystemVersion(), (OperatingSystemVersion{0, 0, 0}));
    EXPECT_EQ(machine.host().operatingSystemVersionString(), "Linux");

    machine.setOSRelease("NAME=Fallback\nVERSION_ID=40\nPRETTY_NAME=Fallback 40\n", "usr/lib/os-release");
    EXPECT_EQ(machine.host().operatingSystemVersion(), (OperatingSystemVersion{40, 0, 0}));
    EXPECT_EQ(machine.host().operatingSystemVersionString(), "Fallback 40");

    machine.setOSRelease("# comment\nPRETTY_NAME=\"Ubuntu 22.04.4 LTS \\\"Jammy\\\"\"\nVERSION_ID='22.04'\n");
    EXPECT_EQ(machine.host().operatingSystemVersion(), (OperatingSystemVersion{22, 4, 0}));
    EXPECT_EQ(machine.host().operatingSystemVersionString(), "Ubuntu 22.04.4 LTS \"Jammy\"");

    const std::vector<std::pair<std::string, OperatingSystemVersion>> versions = {
        {"12", {12, 0, 0}}, {"2024.1.3.9", {2024, 1, 3}}, {"rolling", {0, 0, 0}}, {"3.19.1_alpha", {3, 19, 1}}};
    for (const auto& [id, version] : versions) {
        machine.setOSRelease("VERSION_ID=" + id + "\n");
        EXPECT_EQ(machine.host().operatingSystemVersion(), version) << id;
        EXPECT_EQ(machine.host().operatingSystemVersionString(), "Linux") << id;
    }
}

TEST(HostSystemTest, ThermalStateIsTheHottestZoneAgainstItsTripPoints) {
    using Trips = std::vector<std::pair<std::string, long>>;
    const Trips laptop = {{"critical", 105000}, {"hot", 100000}, {"passive", 90000}, {"active", 60000}};
    struct Case {
        const char* what;
        std::vector<std::pair<long, Trips>> zones;
        std::optional<ThermalState> state;
    };
    const std::vector<Case> cases = {
        {"cool", {{45000, laptop}}, ThermalState::nominal},
        {"fans on", {{60000, laptop}}, ThermalState::fair},
        {"throttling", {{95000, laptop}}, ThermalState::serious},
        {"hot", {{101000, laptop}}, ThermalState::critical},
        {"no trip points", {{99000, {}}}, ThermalState::nominal},
        {"unused trip points read 0", {{45000, {{"passive", 0}, {"active", -273000}}}}, ThermalState::nominal},
        {"the hottest zone counts", {{30000, laptop}, {92000, laptop}, {61000, laptop}}, ThermalState::serious},
    };
    for (const auto& c : cases) {
        MachineFolder machine;
        for (std::size_t i = 0; i < c.zones.size(); ++i)
            machine.addThermalZone(static_cast<int>(i), c.zones[i].first, c.zones[i].second);
        EXPECT_EQ(machine.host().thermalState(), c.state) << c.what;
    }

    MachineFolder none;
    EXPECT_EQ(none.host().thermalState(), std::nullopt) << "no thermal folder";
    none.makeThermalFolder();
    none.write("sys/class/thermal/thermal_zone0/temp", "unreadable\n");
    none.write("sys/class/thermal/cooling_device0/cur_state", "0\n");
    EXPECT_EQ(none.host().thermalState(), std::nullopt) << "no zone reads";
}

TEST(HostSystemTest, LowPowerModeIsTheLowPowerPlatformProfile) {
    MachineFolder machine;
    EXPECT_FALSE(machine.host().isLowPowerModeEnabled());
    EXPECT_EQ(machine.host().powerProfile(), std::nullopt);
    machine.setPlatformProfile("balanced");
    EXPECT_FALSE(machine.host().isLowPowerModeEnabled());
    EXPECT_EQ(machine.host().powerProfile(), "balanced");
    machine.setPlatformProfile("low-power");
    EXPECT_TRUE(machine.host().isLowPowerModeEnabled());
}

TEST(HostSystemTest, ActiveDisplaysAreConnectedEnabledConnectorsInNameOrder) {
    MachineFolder machine;
    EXPECT_EQ(machine.host().activeDisplays(), std::nullopt);
    machine.makeDRMFolder();
    EXPECT_EQ(machine.host().activeDisplays(), std::vector<std::string>{});

    machine.addConnector("card1-DP-1", "connected", {"2560x1440", "1920x1080"});
    machine.addConnector("card0-eDP-1", "connected", {"2880x1800", "1920x1200"}, "");
    machine.addConnector("card0-HDMI-A-1", "disconnected", {});
    machine.addConnector("card0-DP-2", "connected", {"1920x1080"}, "disabled");
    machine.addConnector("card0-DP-3", "connected", {"1280x720i"});
    machine.write("sys/class/drm/card0-DP-4/status", "connected\n");  // no modes
    machine.write("sys/class/drm/card0/status", "connected\n");
    const auto host = machine.host();
    EXPECT_EQ(host.activeDisplays(),
              (std::vector<std::string>{"card0-DP-3", "card0-DP-4", "card0-eDP-1", "card1-DP-1"}));

    EXPECT_EQ(host.displayMode("card1-DP-1"), (DisplayMode{2560, 1440, 2560, 1440, 0}));
    EXPECT_EQ(host.displayMode("card0-DP-3"), (DisplayMode{1280, 720, 1280, 720, 0}));
    EXPECT_EQ(host.displayMode("card0-DP-4"), std::nullopt);
    machine.write("sys/class/drm/card0-DP-4/modes", "garbage\n");
    EXPECT_EQ(host.displayMode("card0-DP-4"), std::nullopt);

    for (const char* panel : {"card0-eDP-1", "card1-LVDS-1", "card0-DSI-2"})
        EXPECT_TRUE(HostSystem::isBuiltInDisplay(panel)) << panel;
    for (const char* external : {"card0-DP-1", "card0-HDMI-A-1", "card0-Virtual-1", "eDP-1"})
        EXPECT_FALSE(HostSystem::isBuiltInDisplay(external)) << external;
}

}  // namespace
