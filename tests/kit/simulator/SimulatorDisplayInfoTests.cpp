// The display-information request and the reading of its answer.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "HostedSimulatorPlatform.h"
#include "Refusal.h"
#include "foundation/Uuid.h"
#include "simulator/SimDevice.h"
#include "simulator/SimulatorDisplayInfo.h"

namespace tolvane {
namespace {

using priv::XpcValue;
using X = XpcValue;

X integrated() { return X::dictionary({{"integrated", X::dictionary()}}); }

X output(XpcValue::Array displays) { return X::dictionary({{"displays", X::array(std::move(displays))}}); }

SimulatorDisplayInfo info(std::optional<double> scale, std::optional<std::int64_t> turns,
                          std::optional<std::int64_t> active, std::optional<Size> zoomed = std::nullopt) {
    SimulatorDisplayInfo i;
    i.pointScale = scale;
    i.quarterTurns = turns;
    i.activeDisplayID = active;
    i.zoomedPoints = zoomed;
    return i;
}

TEST(SimulatorDisplayInfo, ReadingTheAnswer) {
    const auto none = info(std::nullopt, std::nullopt, std::nullopt);
    struct Case {
        const char* what;
        X output;
        SimulatorDisplayInfo expected;
    };
    const Case cases[] = {
        {"active and primary apart",
         output({X::dictionary({{"active", X::boolean(true)}, {"type", integrated()}, {"displayId", X::int64(7)},
                                {"primary", X::boolean(false)}}),
                 X::dictionary({{"primary", X::boolean(true)}, {"pointScale", X::real(3)},
                                {"currentOrientation", X::string("rot90")}})}),
         info(3, 1, 7)},
        {"scale over the mode's",
         output({X::dictionary({{"pointScale", X::int64(2)},
                                {"currentMode", X::dictionary({{"preferredUIScale", X::real(3)}})}})}),
         info(2, std::nullopt, std::nullopt)},
        {"the mode's scale",
         output({X::dictionary({{"currentMode", X::dictionary({{"preferredUIScale", X::uint64(3)}})}})}),
         info(3, std::nullopt, std::nullopt)},
        {"a scale that isn't a number",
         output({X::dictionary({{"pointScale", X::string("3")},
                                {"currentMode", X::dictionary({{"preferredUIScale", X::real(3)}})}})}),
         none},
        {"the first when none is primary",
         output({X::dictionary({{"currentOrientation", X::string("rot270")}}),
                 X::dictionary({{"primary", X::boolean(false)}, {"currentOrientation", X::string("rot180")}})}),
         info(std::nullopt, 3, std::nullopt)},
        {"a turn not listed", output({X::dictionary({{"currentOrientation", X::string("rot45")}})}), none},
        {"a turn that isn't text", output({X::dictionary({{"currentOrientation", X::int64(1)}})}), none},
        {"upright", output({X::dictionary({{"currentOrientation", X::string("rot0")}})}),
         info(std::nullopt, 0, std::nullopt)},
        {"zoomed",
         output({X::dictionary({{"pointScale", X::real(3)},
                                {"bounds", X::array({X::array({X::int64(0), X::int64(0)}),
                                                     X::array({X::int64(1035), X::int64(2244)})})},
                                {"nativeSize", X::array({X::uint64(1179), X::real(2556)})}})}),
         info(3, std::nullopt, std::nullopt, Size{345, 748})},
        {"native bounds",
         output({X::dictionary({{"pointScale", X::real(3)},
                                {"bounds", X::array({X::real(0), X::real(0), X::real(1179), X::real(2556)})},
                                {"nativeSize", X::array({X::array({X::real(1179), X::real(2556)})})}})}),
         info(3, std::nullopt, std::nullopt)},
        {"bounds of three numbers",
         output({X::dictionary({{"pointScale", X::real(3)},
                                {"bounds", X::array({X::real(0), X::real(1035), X::real(2244)})},
                                {"nativeSize", X::array({X::real(1179), X::real(2556)})}})}),
         info(3, std::nullopt, std::nullopt)},
        {"zoom without a scale",
         output({X::dictionary({{"bounds", X::array({X::real(0), X::real(0), X::real(1035), X::real(2244)})},
                                {"nativeSize", X::array({X::real(1179), X::real(2556)})}})}),
         none},
        {"no displays", output({}), none},
        {"displays that aren't a list", X::dictionary({{"displays", X::dictionary()}}), none},
        {"no dictionary", X::string("displays"), none},
        {"a first display that isn't a dictionary", output({X::int64(3), X::dictionary({{"pointScale", X::real(2)}})}),
         none},
    };
    for (const auto& c : cases) EXPECT_EQ(SimulatorDisplayInfo(c.output), c.expected) << c.what;
}

TEST(SimulatorDisplayInfo, TheActiveDisplay) {
    auto active = [](X type, X id, bool isActive = true) {
        return X::dictionary({{"active", X::boolean(isActive)}, {"type", std::move(type)}, {"displayId", std::move(id)}});
    };
    const double nan = std::numeric_limits<double>::quiet_NaN();
    struct Case {
        const char* what;
        X::Array displays;
        std::optional<std::int64_t> id;
    };
    const Case cases[] = {
        {"integrated", {active(integrated(), X::int64(7))}, 7},
        {"the word", {active(X::string("integrated"), X::uint64(2))}, 2},
        {"external first", {active(X::dictionary({{"external", X::dictionary()}}), X::int64(1)),
                            active(integrated(), X::int64(4))}, 4},
        {"inactive first", {active(integrated(), X::int64(1), false), active(integrated(), X::int64(5))}, 5},
        {"no number first", {active(integrated(), X::string("1")), active(integrated(), X::real(6))}, 6},
        {"active not a flag", {X::dictionary({{"active", X::int64(1)}, {"type", integrated()},
                                              {"displayId", X::int64(1)}})}, std::nullopt},
        {"no type", {X::dictionary({{"active", X::boolean(true)}, {"displayId", X::int64(1)}})}, std::nullopt},
        {"not finite", {active(integrated(), X::real(nan))}, std::nullopt},
        {"beyond the range", {active(integrated(), X::uint64(std::numeric_limits<std::uint64_t>::max()))},
         std::nullopt},
        {"far beyond the range", {active(integrated(), X::real(1e19))}, std::nullopt},
        {"negative", {active(integrated(), X::int64(-3))}, -3},
    };
    for (const auto& c : cases) EXPECT_EQ(SimulatorDisplayInfo(output(c.displays)).activeDisplayID, c.id) << c.what;
}

TEST(SimulatorDisplayInfo, TheRequest) {
    auto request = displayInfoRequest("5A3C1E8B-0D2F-4A6B-9C7E-1F2A3B4C5D6E", CoreDeviceVersion("651.13.5"));
    const auto* entries = request.asDictionary();
    ASSERT_NE(entries, nullptr);
    std::vector<std::string> keys;
    for (const auto& [key, value] : *entries) keys.push_back(key);
    EXPECT_EQ(keys, (std::vector<std::string>{"CoreDevice.actionIdentifier", "CoreDevice.deviceIdentifier",
                                              "CoreDevice.invocationIdentifier",
                                              "CoreDevice.CoreDeviceDDIProtocolVersion",
                                              "CoreDevice.coreDeviceVersion", "CoreDevice.input"}));
    EXPECT_EQ(request["CoreDevice.actionIdentifier"], X::string("com.apple.coredevice.action.displayinfo"));
    EXPECT_EQ(request["CoreDevice.deviceIdentifier"], X::string("5A3C1E8B-0D2F-4A6B-9C7E-1F2A3B4C5D6E"));
    EXPECT_EQ(request["CoreDevice.CoreDeviceDDIProtocolVersion"], X::int64(1));
    EXPECT_EQ(request["CoreDevice.coreDeviceVersion"],
              X::dictionary({{"components", X::array({X::uint64(651), X::uint64(13), X::uint64(5)})},
                             {"originalComponentsCount", X::int64(3)},
                             {"stringValue", X::string("651.13.5")}}));
    EXPECT_EQ(request["CoreDevice.input"], X::dictionary());

    const auto* invocation = request["CoreDevice.invocationIdentifier"].asString();
    ASSERT_NE(invocation, nullptr);
    auto uuid = Uuid::parse(*invocation);
    ASSERT_TRUE(uuid.has_value());
    EXPECT_EQ(uuid->string(), *invocation);  // upper case
    EXPECT_NE(*displayInfoRequest("", CoreDeviceVersion("1"))["CoreDevice.invocationIdentifier"].asString(),
              *invocation);
    EXPECT_EQ(displayInfoRequest("")["CoreDevice.deviceIdentifier"], X::string(""));
}

TEST(SimulatorDisplayInfo, CoreDeviceVersions) {
    struct Case {
        const char* text;
        std::vector<std::uint64_t> components;
    };
    const Case cases[] = {
        {"651.13.5", {651, 13, 5}}, {"651.13.5b", {651, 13}}, {"1..2.", {1, 2}},     {"", {}},
        {"beta", {}},               {"7.-1.+2", {7}},         {"18446744073709551615.18446744073709551616", {18446744073709551615ull}},
    };
    for (const auto& c : cases) {
        CoreDeviceVersion version(c.text);
        EXPECT_EQ(version.components, c.components) << c.text;
        EXPECT_EQ(version.stringValue, c.text);
        auto sent = displayInfoRequest("", version)["CoreDevice.coreDeviceVersion"];
        EXPECT_EQ(sent["originalComponentsCount"], X::int64(static_cast<std::int64_t>(c.components.size())));
        EXPECT_EQ(sent["stringValue"], X::string(c.text));
    }
    // No CoreDevice is installed here.
    EXPECT_EQ(CoreDeviceVersion::installed(), CoreDeviceVersion("651.13.5"));
}

TEST(SimulatorDisplayInfo, ReadFromASimulator) {
    testing::InstalledHostedPlatform hosted;
    auto device = hosted.platform->addDevice();
    auto service = device->addService(SimulatorDisplayInfo::service);
    auto answerWith = [&](X reply) {
        service->setAnswer([reply](const X&, testing::HostedReply answer) { answer({priv::XpcEvent::message, reply}); });
    };
    SimDevice sim(device);

    answerWith(X::dictionary(
        {{"CoreDevice.output", output({X::dictionary({{"pointScale", X::real(3)},
                                                      {"currentOrientation", X::string("rot90")}})})}}));
    EXPECT_EQ(SimulatorDisplayInfo::read(sim), info(3, 1, std::nullopt));
    auto received = service->received();
    ASSERT_EQ(received.size(), 1u);
    EXPECT_EQ(received[0]["CoreDevice.deviceIdentifier"], X::string(device->udid().string()));
    EXPECT_EQ(received[0]["CoreDevice.actionIdentifier"], X::string("com.apple.coredevice.action.displayinfo"));

    // A UDID that can't be read goes as an empty one.
    hosted.platform->faults.raise("udid", priv::PlatformException("NSInternalInconsistencyException", "gone"));
    EXPECT_EQ(SimulatorDisplayInfo::read(sim), info(3, 1, std::nullopt));
    EXPECT_EQ(service->received().back()["CoreDevice.deviceIdentifier"], X::string(""));
    hosted.platform->faults.clear("udid");

    answerWith(X::dictionary({{"CoreDevice.error", X::string("busy")}}));
    EXPECT_EQ(testing::plainFailure([&] { SimulatorDisplayInfo::read(sim); }),
              "The simulator's display information came back empty");
    answerWith(X::dictionary({{"CoreDevice.output", X::string("not a dictionary")}}));
    EXPECT_EQ(SimulatorDisplayInfo::read(sim), info(std::nullopt, std::nullopt, std::nullopt));

    service->setAnswer([](const X&, testing::HostedReply answer) {
        answer({priv::XpcEvent::connectionInvalid,
                X::dictionary({{priv::xpcErrorDescriptionKey, X::string("Connection invalid")}})});
    });
    EXPECT_EQ(testing::plainFailure([&] { SimulatorDisplayInfo::read(sim); }),
              "The simulator's com.apple.coredevice.feature.getdisplayinfo didn't answer (Connection invalid)");
}

}  // namespace
}  // namespace tolvane
