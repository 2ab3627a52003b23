#include <gtest/gtest.h>

#include <unistd.h>

#include <fstream>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "foundation/Localization.h"
#include "logging/LaunchReport.h"
#include "media/VideoDecoder.h"
#include "platform/BuildInfo.h"
#include "support/MachineFolder.h"
#include "support/ScopedTimeZone.h"

using namespace tolvane;
using namespace std::chrono;
using tolvane::testing::MachineFolder;
using tolvane::testing::ScopedTimeZone;

namespace {

// 2025-03-04 08:15:02.417 UTC.
const Clock::WallTime launch{milliseconds(1'741'076'102'417)};

class LaunchReportTest : public ::testing::Test {
protected:
    LaunchReportTest() { Localization::setLanguageForTesting("de"); }
    ~LaunchReportTest() override { Localization::setLanguageForTesting(""); }

    // What the kernel says, read here without the code under test.
    static std::string hardware() {
        std::ifstream meminfo("/proc/meminfo");
        std::string key;
        unsigned long long kibibytes = 0;
        while (meminfo >> key && key != "MemTotal:") meminfo.ignore(1 << 20, '\n');
        meminfo >> kibibytes;
        return fmt::format("{} cores · {} GB", sysconf(_SC_NPROCESSORS_ONLN), kibibytes * 1024 / 1'073'741'824ull);
    }
};

TEST_F(LaunchReportTest, DescribesTheBuildTheMachineItsDisplaysAndLanguage) {
    MachineFolder machine;
    machine.setOSRelease("PRETTY_NAME=\"Debian GNU/Linux 12 (bookworm)\"\nVERSION_ID=\"12\"\n");
    machine.setModel("ThinkStation P3");
    machine.addThermalZone(0, 95000, {{"critical", 105000}, {"passive", 90000}});
    machine.setPlatformProfile("low-power");
    machine.addConnector("card1-DP-1", "connected", {"2560x1440", "1920x1080"});
    machine.addConnector("card0-HDMI-A-1", "disconnected", {});
    machine.addConnector("card0-eDP-1", "connected", {"2880x1800"});
    machine.write("sys/class/drm/card0-DP-2/status", "connected\n");  // its mode can't be read

    ScopedTimeZone zone("IST-5:30");
    const auto header = LaunchReport::header(BuildInfo("212", "1.4", "Debian GNU/Linux 12 (bookworm)"), launch, machine.host());
    EXPECT_EQ(header, (std::vector<std::string>{
                          fmt::format("==== Tolvane 1.4 (212), {}, launched 2025-03-04 13:45:02.417 UTC+05:30",
                                      BuildInfo::buildType()),
                          "Debian GNU/Linux 12 (bookworm) · ThinkStation P3, Intel · " + hardware() +
                              " · thermal serious (the computer slows down) · power profile low-power",
                          "Displays: 2880×1800 px (2880×1800 pt), built-in; 2560×1440 px (2560×1440 pt)",
                          std::string("Language de · HEVC 4:4:4 hardware decoding ") +
                              (VideoDecoder::canDecodeHEVC444()
                                   ? "yes"
                                   : "no (the high-quality stream falls back to standard)"),
                      }));
}

TEST_F(LaunchReportTest, AMachineThatTellsNothing) {
    MachineFolder machine;
    ScopedTimeZone zone("EST5");
    const auto header = LaunchReport::header(BuildInfo("0", "", "Linux"), launch, machine.host());
    ASSERT_EQ(header.size(), 4u);
    EXPECT_EQ(header[0], fmt::format("==== Tolvane ? (0), {}, launched 2025-03-04 03:15:02.417 UTC-05:00",
                                     BuildInfo::buildType()));
    EXPECT_EQ(header[1], "Linux · Intel · " + hardware() + " · thermal unknown · power profile unknown");
    EXPECT_EQ(header[2], "Displays: none");

    machine.makeDRMFolder();
    machine.setOSRelease("PRETTY_NAME=\"Version 26.0.1 (Build 25A362)\"\n");
    EXPECT_EQ(LaunchReport::header(BuildInfo("0", "", ""), launch, machine.host())[1].substr(0, 16),
              "26.0.1 (25A362) ");
    EXPECT_EQ(LaunchReport::header(BuildInfo("0", "", ""), launch, machine.host())[2], "Displays: none");
}

TEST(LaunchReportOffsetTest, TheOffsetIsSignedHoursAndMinutes) {
    const std::vector<std::pair<std::string, std::string>> zones = {
        {"UTC0", "UTC+00:00"}, {"XST-5:30", "UTC+05:30"}, {"YST3", "UTC-03:00"}, {"NST3:30", "UTC-03:30"}};
    for (const auto& [tz, offset] : zones) {
        ScopedTimeZone zone(tz);
        const auto first = LaunchReport::header(BuildInfo("1", "2", "3"), launch, HostSystem())[0];
        EXPECT_EQ(first.substr(first.size() - offset.size()), offset) << tz;
    }
}

TEST(LaunchReportPartsTest, DisplayDescriptionsAndThermalNames) {
    EXPECT_EQ(LaunchReport::displayDescription({3024, 1964, 1512, 982, 120}, true),
              "3024×1964 px (1512×982 pt) 120 Hz, built-in");
    EXPECT_EQ(LaunchReport::displayDescription({1920, 1080, 1920, 1080, 59.94}, false),
              "1920×1080 px (1920×1080 pt) 60 Hz");
    EXPECT_EQ(LaunchReport::displayDescription({1920, 1080, 1920, 1080, 29.5}, false),
              "1920×1080 px (1920×1080 pt) 30 Hz");
    EXPECT_EQ(LaunchReport::displayDescription({1920, 1080, 1920, 1080, 0}, false),
              "1920×1080 px (1920×1080 pt)");

    const std::vector<std::pair<std::optional<ThermalState>, std::string>> names = {
        {ThermalState::nominal, "nominal"},
        {ThermalState::fair, "fair"},
        {ThermalState::serious, "serious (the computer slows down)"},
        {ThermalState::critical, "critical (the computer slows down a lot)"},
        {static_cast<ThermalState>(7), "unknown"},
        {std::nullopt, "unknown"},
    };
    for (const auto& [state, name] : names) EXPECT_EQ(LaunchReport::thermalStateName(state), name);
}

}  // namespace
