#include <gtest/gtest.h>

#include "HostedSimulatorPlatform.h"
#include "TestSupport.h"
#include "foundation/Waiter.h"
#include "private/TLLegacyHIDClient.h"
#include "Deadlines.h"

namespace tolvane::priv {
namespace {

using testing::HostedSimulatorPlatform;

TEST(TLLegacyHIDClientCreate, EachFailureHasItsOwnText) {
    struct Case {
        const char* name;
        std::function<void(HostedSimulatorPlatform&)> arrange;
        std::optional<std::string> expected;  // nothing: a client
    } cases[] = {
        {"created", [](auto&) {}, std::nullopt},
        {"loader's message", [](auto& p) { p.kit.loadFailure = "image not found at /x/SimulatorKit"; },
         "Xcode's SimulatorKit didn't load (image not found at /x/SimulatorKit)"},
        {"loader without a message", [](auto& p) { p.kit.loadFailure = ""; },
         "Xcode's SimulatorKit didn't load (not found)"},
        {"no client class", [](auto& p) { p.kit.hasClientClass = false; },
         "this Xcode's SimulatorKit has no SimDeviceLegacyHIDClient"},
        {"exception with a reason",
         [](auto& p) {
             p.faults.raise("createLegacyHIDClient", PlatformException("NSInvalidArgumentException", "no such device"));
         },
         "no such device"},
        {"exception without one",
         [](auto& p) { p.faults.raise("createLegacyHIDClient", PlatformException("NSInternalInconsistencyException", "")); },
         "NSInternalInconsistencyException"},
        {"refused quietly", [](auto& p) { p.kit.refusesClient = true; },
         "the simulator refused SimulatorKit's input client"},
    };
    for (const auto& c : cases) {
        auto platform = std::make_shared<HostedSimulatorPlatform>();
        ScopedSimulatorPlatform installed(platform);
        auto device = platform->addDevice();
        c.arrange(*platform);
        std::optional<NativeError> error;
        auto client = TLLegacyHIDClientCreate(*device, "/Xcode/SharedFrameworks/SimulatorKit", &error);
        EXPECT_EQ(platform->kit.loadedPaths, std::vector<std::string>{"/Xcode/SharedFrameworks/SimulatorKit"}) << c.name;
        if (!c.expected) {
            EXPECT_EQ(client, platform->kit.client) << c.name;
            EXPECT_EQ(error, std::nullopt) << c.name;
            continue;
        }
        EXPECT_EQ(client, nullptr) << c.name;
        EXPECT_EQ(error, (NativeError{"TLLegacyHIDClient", 1, *c.expected})) << c.name;
        // Without somewhere to put the error, the failure is just nothing.
        EXPECT_EQ(TLLegacyHIDClientCreate(*device, "/Xcode/SharedFrameworks/SimulatorKit", nullptr), nullptr) << c.name;
    }
}

TEST(TLLegacyHIDClientSend, CompletesOnTheQueueOrAtOnceWhenSendingCantStart) {
    auto platform = std::make_shared<HostedSimulatorPlatform>();
    ScopedSimulatorPlatform installed(platform);
    auto client = platform->kit.client;
    auto queue = std::make_shared<DispatchQueue>("tolvane.test.legacy");
    const std::vector<std::uint8_t> message(192, 0x5A);

    Waiter<std::pair<std::optional<NativeError>, std::string>> delivered;
    TLLegacyHIDClientSend(*client, message, queue, [delivered](std::optional<NativeError> error) {
        delivered.resolve({error, DispatchQueue::currentLabel()});
    });
    EXPECT_EQ(tolvane::testing::within(delivered, "the delivery"), (std::pair<std::optional<NativeError>, std::string>{std::nullopt, "tolvane.test.legacy"}));
    EXPECT_EQ(client->sent(), std::vector<std::vector<std::uint8_t>>{message});

    client->refusal = "the simulator is asleep";
    Waiter<std::optional<NativeError>> refused;
    TLLegacyHIDClientSend(*client, message, queue, [refused](std::optional<NativeError> error) { refused.resolve(error); });
    ASSERT_TRUE(tolvane::testing::within(refused, "the refusal"));
    EXPECT_EQ(tolvane::testing::within(refused, "the refusal")->localizedDescription, "the simulator is asleep");

    client->raises = PlatformException("NSInvalidArgumentException", "");
    std::optional<NativeError> raised;
    bool ranHere = false;
    TLLegacyHIDClientSend(*client, message, queue, [&](std::optional<NativeError> error) {
        raised = error;
        ranHere = true;
    });
    EXPECT_TRUE(ranHere) << "the completion ran before the send returned";
    EXPECT_EQ(raised, TLLegacyHIDError("NSInvalidArgumentException"));
    EXPECT_EQ(client->sent().size(), 2u);
}

}  // namespace
}  // namespace tolvane::priv
