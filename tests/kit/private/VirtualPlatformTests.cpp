#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "TestSupport.h"
#include "private/AccessibilityTranslation.h"
#include "private/VirtualPlatform.h"

namespace tolvane::priv {
namespace {

class VirtualPlatformTest : public ::testing::Test {
  protected:
    testing::TempDir home;
    VirtualPlatform platform{home.path()};

    void missing(const std::vector<std::string>& pieces) {
        auto rules = nlohmann::json::array({{{"command", {"simctl", "boot"}}, {"status", 1}}});
        for (const auto& piece : pieces) rules.push_back({{"missing", piece}});
        testing::writeFile(home / "faults.json", rules.dump());
    }
};

TEST_F(VirtualPlatformTest, PiecesAreThereUnlessTheFaultsSayTheyAreMissing) {
    EXPECT_TRUE(
        platform.loadFramework("/Library/Developer/PrivateFrameworks/CoreSimulator.framework/CoreSimulator"));
    EXPECT_TRUE(platform.hasServiceContextClass());
    EXPECT_TRUE(platform.simulatorKit().hasLegacyHIDClientClass());
    missing({"CoreSimulator", "SimServiceContext", "SimDeviceLegacyHIDClient"});
    EXPECT_FALSE(
        platform.loadFramework("/Library/Developer/PrivateFrameworks/CoreSimulator.framework/CoreSimulator"));
    EXPECT_FALSE(platform.hasServiceContextClass());
    EXPECT_FALSE(platform.simulatorKit().hasLegacyHIDClientClass());
}

TEST_F(VirtualPlatformTest, EachMessageFunctionCanBeMissingAlone) {
    struct Case {
        std::vector<std::string> missing;
        bool endpoint, connection, enable;
    };
    const std::vector<Case> cases{
        {{}, true, true, true},
        {{"xpc_endpoint_create_mach_port_4sim"}, false, true, true},
        {{"xpc_connection_create_from_endpoint"}, true, false, true},
        {{"xpc_connection_enable_sim2host_4sim"}, true, true, false},
        {{"xpc_endpoint_create_mach_port_4sim", "xpc_connection_enable_sim2host_4sim"}, false, true, false},
    };
    for (const auto& c : cases) {
        missing(c.missing);
        const auto* functions = platform.xpcSimFunctions();
        ASSERT_NE(functions, nullptr);
        EXPECT_EQ(bool(functions->endpointCreateMachPort4Sim), c.endpoint) << c.missing.size();
        EXPECT_EQ(bool(functions->connectionCreateFromEndpoint), c.connection) << c.missing.size();
        EXPECT_EQ(bool(functions->connectionEnableSim2Host4Sim), c.enable) << c.missing.size();
    }
}

TEST_F(VirtualPlatformTest, AnEndpointNeedsAPortThatALookUpGave) {
    const auto* functions = platform.xpcSimFunctions();
    EXPECT_EQ(functions->endpointCreateMachPort4Sim(0, 0), nullptr);
    EXPECT_EQ(functions->endpointCreateMachPort4Sim(0xFFFFFF, 0), nullptr);
    EXPECT_EQ(functions->connectionCreateFromEndpoint(nullptr), nullptr);
}

TEST_F(VirtualPlatformTest, TheSimulatorKitLoadsFromAPathThatNamesIt) {
    struct Case {
        std::string path;
        bool missing;
        std::optional<std::string> error;
    };
    const std::string kit =
        "/Applications/Xcode.app/Contents/SharedFrameworks/SimulatorKit.framework/SimulatorKit";
    const std::vector<Case> cases{
        {kit, false, std::nullopt},
        {"/opt/Xcode-beta.app/Contents/SharedFrameworks/SimulatorKit.framework/SimulatorKit", false,
         std::nullopt},
        {"/tmp/elsewhere/SimulatorKit", false,
         "/tmp/elsewhere/SimulatorKit: cannot open shared object file: No such file or directory"},
        {"", false, ": cannot open shared object file: No such file or directory"},
        {kit, true, kit + ": cannot open shared object file: No such file or directory"},
    };
    for (const auto& c : cases) {
        missing(c.missing ? std::vector<std::string>{"SimulatorKit"} : std::vector<std::string>{});
        EXPECT_EQ(platform.simulatorKit().load(c.path), c.error) << c.path;
    }
}

TEST_F(VirtualPlatformTest, TheAccessibilityTranslatorLacksWhatTheFaultsSayIsMissing) {
    missing(
        {"AXPTranslator", "/System/Library/PrivateFrameworks/AccessibilityPlatformTranslation.framework"});
    auto& translation = platform.accessibilityTranslation();
    EXPECT_FALSE(translation.hasClass("AXPTranslator"));
    EXPECT_TRUE(translation.hasClass("AXPTranslationObject"));
    EXPECT_FALSE(translation.loadFramework(
        "/System/Library/PrivateFrameworks/AccessibilityPlatformTranslation.framework"));
    // One translator for the platform's life: what it was told stays.
    missing({});
    EXPECT_EQ(&platform.accessibilityTranslation(), &translation);
    EXPECT_FALSE(translation.hasClass("AXPTranslator"));
}

TEST(VirtualSimulatorHome, FollowsTheStandInsRule) {
    testing::TempDir data;
    {
        testing::ScopedEnv chosen("TOLVANE_SIM_HOME", "/somewhere/sims");
        EXPECT_EQ(virtualSimulatorHome(), std::filesystem::path("/somewhere/sims"));
    }
    testing::ScopedEnv empty("TOLVANE_SIM_HOME", "");
    testing::ScopedEnv xdg("XDG_DATA_HOME", data.path().string());
    EXPECT_EQ(virtualSimulatorHome(), data.path() / "tolvane-standins" / "Simulators");
    // A platform made without a home follows the environment as it changes.
    VirtualPlatform following;
    EXPECT_EQ(following.home(), data.path() / "tolvane-standins" / "Simulators");
    testing::ScopedEnv moved("TOLVANE_SIM_HOME", "/moved");
    EXPECT_EQ(following.home(), std::filesystem::path("/moved"));
}

TEST(SimulatorPlatformInstall, AScopedPlatformStandsInUntilItGoes) {
    auto before = simulatorPlatform();
    ASSERT_NE(before, nullptr);
    auto mine = std::make_shared<VirtualPlatform>(std::filesystem::path("/nowhere"));
    {
        ScopedSimulatorPlatform installed(mine);
        EXPECT_EQ(simulatorPlatform(), mine);
        {
            auto inner = std::make_shared<VirtualPlatform>(std::filesystem::path("/inner"));
            ScopedSimulatorPlatform nested(inner);
            EXPECT_EQ(simulatorPlatform(), inner);
        }
        EXPECT_EQ(simulatorPlatform(), mine);
    }
    EXPECT_EQ(simulatorPlatform(), before);
}

TEST(MachErrorTexts, AreThePlatformsOwn) {
    const std::vector<std::pair<int, std::string>> cases{
        {kernSuccess, "(os/kern) successful"},
        {4, "(os/kern) invalid argument"},
        {5, "(os/kern) failure"},
        {machSendInvalidDest, "(ipc/send) invalid destination port"},
        {machSendTimedOut, "(ipc/send) timed out"},
        {machSendMsgTooSmall, "(ipc/send) msg too small"},
        {0x10000007, "(ipc/send) interrupted"},
        {0x10000015, "(ipc/send) out-of-line buffer too large"},
        {0x10000016, "(ipc/send) unknown error code"},
        {0x3FFF, "(os/kern) unknown error code"},
        {0x10004003, "unknown error code"},
    };
    for (const auto& [kern, text] : cases) EXPECT_EQ(machErrorString(kern), text) << std::hex << kern;
}

TEST(MachAbsoluteTime, MovesForwardInNanoseconds) {
    auto first = machAbsoluteTime();
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
    auto second = machAbsoluteTime();
    EXPECT_GE(second - first, 2'000'000u);
}

TEST(MachPortSends, KernelFaultsComeBackAsTheirCodes) {
    VirtualPlatform platform(std::filesystem::path("/nowhere"));
    auto message = [](std::size_t size, std::uint32_t sizeField, std::uint32_t port) {
        std::vector<std::uint8_t> bytes(size, 0);
        for (int i = 0; i < 4 && size >= 12; ++i) {
            bytes[4 + i] = static_cast<std::uint8_t>(sizeField >> (8 * i));
            bytes[8 + i] = static_cast<std::uint8_t>(port >> (8 * i));
        }
        return bytes;
    };
    struct Case {
        std::vector<std::uint8_t> bytes;
        int kern;
    };
    const std::vector<Case> cases{
        {message(12, 12, 0x1003), machSendMsgTooSmall},     {message(23, 23, 0x1003), machSendMsgTooSmall},
        {message(108, 100, 0x1003), machSendMsgTooSmall},   {message(108, 108, 0), machSendInvalidDest},
        {message(108, 108, 0xABCDEF), machSendInvalidDest},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(platform.machPorts().send(c.bytes, std::chrono::milliseconds(100)), c.kern)
            << c.bytes.size();
    }
}

}  // namespace
}  // namespace tolvane::priv
