// The CoreDevice listing through the scripted stand-in xcrun: the option that
// asks for Apple TVs waiting to be paired, given up for good when devicectl
// refuses it and for five minutes after three failures in a row.
#include "native/DevicectlCoreDeviceSource.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <mutex>
#include <sstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "TestSupport.h"
#include "foundation/TolvaneError.h"
#include "logging/Log.h"

namespace tolvane {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;
using testing::ScopedEnv;
using testing::TempDir;

json phone(const std::string& udid) {
    return {{"hardwareProperties", {{"reality", "physical"}, {"udid", udid}, {"deviceType", "iPhone"}}},
            {"connectionProperties", {{"pairingState", "paired"}}}};
}

class DevicectlCoreDeviceSourceTest : public ::testing::Test {
  protected:
    void SetUp() override {
        DevicectlCoreDeviceSource::setPairableOptionForTesting({});
        testing::writeFile(state / "devices.json", json::array({phone("PLAIN")}).dump());
        testing::writeFile(state / "pairable-devices.json",
                           json::array({phone("PLAIN"), phone("PAIRABLE")}).dump());
        Log::setEcho([this](const std::string& line) {
            std::lock_guard lock(mutex);
            lines.push_back(line);
        });
    }
    void TearDown() override {
        Log::setEcho({});
        DevicectlCoreDeviceSource::setPairableOptionForTesting({});
    }

    std::vector<std::string> listed(Clock::WallTime at) {
        std::vector<std::string> udids;
        for (const auto& info : DevicectlCoreDeviceSource().list(at)) udids.push_back(info.udid.text());
        return udids;
    }
    // How many listings asked with the option, and how many in all.
    std::pair<int, int> invocations() {
        std::istringstream in(testing::readFile(state / "invocations"));
        int withOption = 0, all = 0;
        for (std::string line; std::getline(in, line); ++all)
            if (line.find("--include-wireless-pairable-devices") != std::string::npos) ++withOption;
        return {withOption, all};
    }
    std::size_t logged(const std::string& fragment) {
        std::lock_guard lock(mutex);
        return std::count_if(lines.begin(), lines.end(),
                             [&](const std::string& l) { return l.find(fragment) != std::string::npos; });
    }

    TempDir state;
    ScopedEnv xcrun{"TOLVANE_XCRUN", testing::binPath("scripted-xcrun").string()};
    ScopedEnv stateEnv{"TOLVANE_TEST_XCRUN_STATE", state.path().string()};
    ScopedEnv faultEnv{"TOLVANE_TEST_XCRUN_FAULT", (state / "fault").string()};
    Clock::WallTime now{std::chrono::seconds(1'700'000'000)};
    std::mutex mutex;
    std::vector<std::string> lines;
};

}  // namespace

TEST_F(DevicectlCoreDeviceSourceTest, AsksForPairableDevicesWhileDevicectlTakesTheOption) {
    DevicectlCoreDeviceSource::setPairableOptionForTesting({false, 2, std::nullopt});
    EXPECT_EQ(listed(now), (std::vector<std::string>{"PLAIN", "PAIRABLE"}));
    EXPECT_EQ(invocations(), std::make_pair(1, 1));
    EXPECT_EQ(DevicectlCoreDeviceSource::pairableOption(), DevicectlCoreDeviceSource::PairableOption{});
}

TEST_F(DevicectlCoreDeviceSourceTest, ARefusedOptionIsNeverSentAgain) {
    testing::writeFile(state / "pairable-refused", "");
    EXPECT_EQ(listed(now), std::vector<std::string>{"PLAIN"});
    EXPECT_TRUE(DevicectlCoreDeviceSource::pairableOption().refused);
    EXPECT_EQ(
        logged(
            "CoreDevice: devicectl doesn't take --include-wireless-pairable-devices (Unknown option "
            "'--include-wireless-pairable-devices'): Apple TVs that wait to be paired aren't listed"),
        1u);

    std::filesystem::remove(state / "pairable-refused");
    EXPECT_EQ(listed(now + 3600s), std::vector<std::string>{"PLAIN"});
    EXPECT_EQ(invocations(), std::make_pair(1, 3));
}

TEST_F(DevicectlCoreDeviceSourceTest, ThreeFailuresInARowPauseTheOptionForFiveMinutes) {
    testing::writeFile(state / "pairable-fault", "The pairable listing timed out.");
    const std::string failed =
        "CoreDevice: the listing with --include-wireless-pairable-devices failed (The pairable listing timed "
        "out.); "
        "listed without it";
    for (int i = 0; i < 3; ++i) EXPECT_EQ(listed(now), std::vector<std::string>{"PLAIN"});
    EXPECT_EQ(logged(failed), 3u);
    EXPECT_EQ(logged(failed + ", and for the next 5 minutes"), 1u);
    EXPECT_EQ(invocations(), std::make_pair(3, 6));

    // Left out for 300 s from the third failure, quietly.
    std::filesystem::remove(state / "pairable-fault");
    EXPECT_EQ(listed(now + 299s), std::vector<std::string>{"PLAIN"});
    EXPECT_EQ(invocations(), std::make_pair(3, 7));
    EXPECT_EQ(logged("CoreDevice:"), 3u);
    EXPECT_EQ(listed(now + 300s), (std::vector<std::string>{"PLAIN", "PAIRABLE"}));
    EXPECT_EQ(DevicectlCoreDeviceSource::pairableOption(), DevicectlCoreDeviceSource::PairableOption{});
}

TEST_F(DevicectlCoreDeviceSourceTest, AMissingDevicectlOrAFailingPlainListingIsThrown) {
    testing::writeFile(state / "fault",
                       "72\nxcrun: error: unable to find utility \"devicectl\", not a developer tool");
    try {
        listed(now);
        ADD_FAILURE() << "no error";
    } catch (const TolvaneError& e) {
        EXPECT_TRUE(CoreDeviceInfo::isMissingDevicectl(e.localizedMessage())) << e.localizedMessage();
    }
    EXPECT_EQ(invocations(), std::make_pair(1, 1));  // not tried again without the option
    EXPECT_EQ(DevicectlCoreDeviceSource::pairableOption(), DevicectlCoreDeviceSource::PairableOption{});

    testing::writeFile(state / "fault", "1\nCoreDevice is busy");
    EXPECT_THROW(listed(now), TolvaneError);
    EXPECT_EQ(invocations(), std::make_pair(2, 3));
    EXPECT_EQ(DevicectlCoreDeviceSource::pairableOption(), DevicectlCoreDeviceSource::PairableOption{});
    EXPECT_EQ(logged("CoreDevice:"), 0u);
}
}  // namespace tolvane
