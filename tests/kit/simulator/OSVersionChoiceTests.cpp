#include <gtest/gtest.h>

#include "Refusal.h"
#include "devices/SimulatorTypes.h"
#include "simulator/OSVersionChoice.h"

using namespace tolvane;
using tolvane::testing::refusalSentence;
using P = SimulatorPlatform;

namespace {

SimulatorRuntime runtime(std::string version, std::string platform = "iOS",
                         std::optional<std::string> build = std::nullopt) {
    SimulatorRuntime r;
    std::string dashed = version;
    for (char& c : dashed)
        if (c == '.') c = '-';
    r.identifier = "com.apple.CoreSimulator.SimRuntime." + platform + "-" + dashed;
    r.name = platform + " " + version;
    r.version = std::move(version);
    r.platform = std::move(platform);
    r.buildVersion = std::move(build);
    return r;
}

SimulatorDeviceType deviceType(std::string name, std::optional<std::string> family) {
    SimulatorDeviceType t;
    t.identifier = "com.apple.CoreSimulator.SimDeviceType." + name;
    t.name = std::move(name);
    t.productFamily = std::move(family);
    return t;
}

}  // namespace

TEST(OSVersionChoice, VersionComponentsAndMatching) {
    struct Row {
        const char* text;
        std::optional<std::vector<int>> components;
    };
    const Row rows[] = {
        {"27", std::vector<int>{27}},
        {" \t27.1 ", std::vector<int>{27, 1}},
        {"27.1.2", std::vector<int>{27, 1, 2}},
        {"", std::nullopt},
        {"27..1", std::nullopt},
        {"27.1.0.1", std::nullopt},
        {"27a", std::nullopt},
        {"+27", std::nullopt},
        {"٢٧", std::nullopt},  // digits of another script
        {"27.", std::nullopt},
        {"99999999999", std::nullopt},
        {"27\n", std::nullopt},  // line ends are not blanks here
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.text);
        EXPECT_EQ(OSVersionChoice::versionComponents(row.text), row.components);
    }
    EXPECT_TRUE(OSVersionChoice::matches("27.0", {27}));
    EXPECT_TRUE(OSVersionChoice::matches("27.1", {27}));
    EXPECT_TRUE(OSVersionChoice::matches("27.1", {27, 1}));
    EXPECT_TRUE(OSVersionChoice::matches("27.1.2", {27, 1}));
    EXPECT_FALSE(OSVersionChoice::matches("27.0", {27, 1}));
    EXPECT_TRUE(OSVersionChoice::matches("27.0", {27, 0, 0}));
    EXPECT_FALSE(OSVersionChoice::matches("27.0", {27, 0, 1}));
    EXPECT_FALSE(OSVersionChoice::matches("27.x", {27, 0}));  // an unreadable piece is -1
    EXPECT_TRUE(OSVersionChoice::matches("27..0", {27, 0}));  // empty pieces are dropped
}

TEST(OSVersionChoice, PlatformPrefix) {
    using Result = std::pair<std::optional<P>, std::string>;
    EXPECT_EQ(OSVersionChoice::platformPrefix("iPadOS 27"), (Result{P::iOS, "27"}));
    EXPECT_EQ(OSVersionChoice::platformPrefix("\niOS27.1\n"), (Result{P::iOS, "27.1"}));
    EXPECT_EQ(OSVersionChoice::platformPrefix("xrOS 27"), (Result{P::visionOS, "27"}));
    EXPECT_EQ(OSVersionChoice::platformPrefix("visionOS 27"), (Result{P::visionOS, "27"}));
    EXPECT_EQ(OSVersionChoice::platformPrefix("WATCHOS\t27"), (Result{P::watchOS, "27"}));
    EXPECT_EQ(OSVersionChoice::platformPrefix("tvos"), (Result{P::tvOS, ""}));
    EXPECT_EQ(OSVersionChoice::platformPrefix(" 27 "), (Result{std::nullopt, "27"}));
}

TEST(OSVersionChoice, SimulatorComponentsRefusals) {
    EXPECT_EQ(OSVersionChoice::simulatorComponents("iOS 27.1", P::iOS, "iPhone 17"), (std::vector<int>{27, 1}));
    EXPECT_EQ(refusalSentence([] { OSVersionChoice::simulatorComponents("watchOS 27", P::iOS, "iPhone 17"); }),
              "iPhone 17 runs iOS, not watchOS: give os as an iOS version, such as 27.0.");
    EXPECT_EQ(refusalSentence([] { OSVersionChoice::simulatorComponents("iOS 27", P::tvOS, "Apple TV"); }),
              "Apple TV runs tvOS, not iOS: give os as a tvOS version, such as 27.0.");
    EXPECT_EQ(refusalSentence([] { OSVersionChoice::simulatorComponents(" latest", P::iOS, "iPhone 17"); }),
              "os is a version number such as 27.0, not \" latest\".");
    EXPECT_EQ(refusalSentence([] { OSVersionChoice::simulatorComponents("26", P::iOS, "iPhone 17"); }),
              "Tolvane supports iOS 27 and later only: 26 is older.");
    EXPECT_EQ(refusalSentence([] { OSVersionChoice::simulatorComponents("iOS 28.1", P::iOS, "iPhone 17"); }),
              "iOS 28.1 is newer than this version of Tolvane supports (iOS 27). Update Tolvane.");
}

TEST(OSVersionChoice, WhetherASimulatorRunsTheOS) {
    EXPECT_TRUE(OSVersionChoice::simulator("27.1", P::iOS, "27"));
    EXPECT_TRUE(OSVersionChoice::simulator("27.1", P::iOS, "iOS 27.1"));
    EXPECT_FALSE(OSVersionChoice::simulator("27.0", P::iOS, "27.1"));
    // Another platform is simply not run, without a refusal.
    EXPECT_FALSE(OSVersionChoice::simulator("27.0", P::iOS, "watchOS 27"));
    // No OS version runs nothing, even for an os that can't be read.
    EXPECT_FALSE(OSVersionChoice::simulator(std::nullopt, P::iOS, "latest"));
    EXPECT_FALSE(refusalSentence([] { OSVersionChoice::simulator("27.0", P::iOS, "latest"); }).empty());
    EXPECT_FALSE(refusalSentence([] { OSVersionChoice::simulator("27.0", P::iOS, "26"); }).empty());
}

TEST(OSVersionChoice, RuntimeForANewSimulator) {
    SimulatorList list;
    list.runtimes = {runtime("27.0", "iOS", "27A100"), runtime("27.1", "iOS", "27B50"),
                     runtime("27.0", "watchOS", "27R1"), runtime("26.4", "iOS", "26E1")};
    const auto iPhone = deviceType("iPhone 17", "iPhone");

    EXPECT_EQ(OSVersionChoice::runtime(std::nullopt, iPhone, list).version, "27.1");  // the newest
    EXPECT_EQ(OSVersionChoice::runtime(" \n", iPhone, list).version, "27.1");
    EXPECT_EQ(OSVersionChoice::runtime("27.0", iPhone, list).version, "27.0");
    EXPECT_EQ(OSVersionChoice::runtime("27", iPhone, list).version, "27.1");
    EXPECT_EQ(OSVersionChoice::runtime("iOS 27.1", iPhone, list).version, "27.1");
    EXPECT_EQ(OSVersionChoice::runtime("27a100", iPhone, list).version, "27.0");  // a build, any case
    EXPECT_EQ(OSVersionChoice::runtime(std::nullopt, deviceType("Apple Watch", "Apple Watch"), list).platform,
              "watchOS");
    // A family that names no platform is treated as iOS, but takes no runtime without listed device types.
    EXPECT_EQ(refusalSentence([&] { OSVersionChoice::runtime(std::nullopt, deviceType("Mac", "Mac"), list); }),
              "No installed iOS 27 runtime runs Mac. Add one in Xcode › Settings › Components.");

    EXPECT_EQ(refusalSentence([&] { OSVersionChoice::runtime("watchOS 27", iPhone, list); }),
              "iPhone 17 runs iOS, not watchOS: give os as an iOS version, such as 27.0.");
    EXPECT_EQ(refusalSentence([&] { OSVersionChoice::runtime("27.2", iPhone, list); }),
              "No iOS 27.2 runtime is installed. iPhone 17's runtimes on this computer: iOS 27.1, iOS 27.0. "
              "Add one in Xcode › Settings › Components.");
    // A build of a runtime that doesn't take the device type.
    EXPECT_EQ(refusalSentence([&] { OSVersionChoice::runtime("26E1", iPhone, list); }),
              "iOS 26.4 (26E1) doesn't run iPhone 17 in Tolvane. iPhone 17's runtimes: iOS 27.1, iOS 27.0.");

    // Runtimes that list their device types and leave this one out.
    SimulatorList listed;
    auto only = runtime("27.0", "iOS", "27A100");
    only.supportedDeviceTypes = std::set<std::string>{"com.apple.CoreSimulator.SimDeviceType.iPad"};
    listed.runtimes = {only};
    EXPECT_EQ(refusalSentence([&] { OSVersionChoice::runtime("27A100", iPhone, listed); }),
              "iOS 27.0 (27A100) doesn't run iPhone 17 in Tolvane. iPhone 17's runtimes: none.");
    EXPECT_EQ(refusalSentence([&] { OSVersionChoice::runtime("27.0", iPhone, listed); }),
              "iOS 27.0 doesn't run iPhone 17. iPhone 17's runtimes on this computer: none. "
              "Add one in Xcode › Settings › Components.");
    EXPECT_EQ(refusalSentence([&] { OSVersionChoice::runtime("", iPhone, listed); }),
              "No installed iOS 27 runtime runs iPhone 17. Add one in Xcode › Settings › Components.");
    // The device type's version bounds leave a runtime out.
    auto old = iPhone;
    old.maxRuntimeVersion = 27u << 16;
    EXPECT_EQ(OSVersionChoice::runtime(std::nullopt, old, list).version, "27.0");
}
