// The stand-in's foldable device type: made and booted through simctl, its
// device program serves a cover display and a larger inner one.
#include <set>

#include "DeviceClient.h"
#include "private/SimPlatform.h"
#include "private/VirtualDeviceProtocol.h"
#include "standins/StandinFixture.h"

namespace tolvane {
namespace {

using priv::XpcValue;
namespace protocol = priv::virtualdevice;

class BootedFoldable : public testing::StandinTest {
protected:
    std::filesystem::path runtimeOf(const std::string& udid) { return home.path() / "devices" / udid / "runtime"; }
};

TEST_F(BootedFoldable, TheDuoTypeBootsIntoAFoldableWithItsTwoDisplays) {
    auto types = list()["devicetypes"];
    nlohmann::json duo;
    for (const auto& type : types)
        if (type["name"] == "iPhone Duo") duo = type;
    ASSERT_FALSE(duo.is_null());
    EXPECT_EQ(duo["identifier"], "com.apple.CoreSimulator.SimDeviceType.iPhone-Duo");
    EXPECT_EQ(duo["modelIdentifier"], "iPhone19,4");
    EXPECT_EQ(duo["productFamily"], "iPhone");

    // Both by name and by identifier.
    for (const std::string type : {"iPhone Duo", "com.apple.CoreSimulator.SimDeviceType.iPhone-Duo"}) {
        auto udid = booted("Duo", type);
        ASSERT_FALSE(udid.empty()) << type;
        EXPECT_EQ(listed(udid)["deviceTypeIdentifier"], "com.apple.CoreSimulator.SimDeviceType.iPhone-Duo");

        testing::DeviceClient client(runtimeOf(udid));
        ASSERT_TRUE(client.hello(protocol::deviceService));
        auto ports = client.ask(XpcValue::dictionary({{protocol::requestKey, XpcValue::string(protocol::ioPortsRequest)}}));
        ASSERT_TRUE(ports);
        const auto* list = ports->value[protocol::portsKey].asArray();
        ASSERT_TRUE(list);
        ASSERT_EQ(list->size(), 2u) << type;
        std::set<std::pair<double, double>> sizes;
        for (const auto& port : *list) {
            auto answer = client.ask(XpcValue::dictionary(
                {{protocol::requestKey, XpcValue::string(protocol::screenPropertiesRequest)},
                 {protocol::displayKey, port[protocol::displayKey]}}));
            ASSERT_TRUE(answer);
            const auto& properties = answer->value[protocol::propertiesKey];
            sizes.insert({*properties[protocol::pixelWidthKey].asNumber(),
                          *properties[protocol::pixelHeightKey].asNumber()});
        }
        EXPECT_EQ(sizes, (std::set<std::pair<double, double>>{{1398, 2034}, {2007, 2853}})) << type;
        ok({"shutdown", udid});
    }
}

}  // namespace
}  // namespace tolvane
