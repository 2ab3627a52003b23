// The accessibility service answers the translator's requests from what the
// device shows: the app in front with its whole tree in one answer, an
// element's attributes by its identity, and the element at a point.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "HostedDevice.h"
#include "private/DeviceWire.h"
#include "private/VirtualDeviceProtocol.h"
#include "simdevice/DeviceServices.h"
#include "screens/Screens.h"

using namespace tolvane;
using namespace tolvane::simdevice;
using priv::XpcValue;
namespace protocol = priv::virtualdevice;

namespace {

class AccessibilityServiceTest : public ::testing::Test {
protected:
    HostedDevice hosted;
    DeviceServices services{hosted.device()};
    std::unique_ptr<ServiceSession> session = services.open(protocol::accessibilityService, [](XpcValue) {}, nullptr);

    void SetUp() override {
        ASSERT_NE(session, nullptr);
        ASSERT_TRUE(hosted.device().launchApp("com.vantorel.tolvane.testapp", 4242));
    }

    XpcValue ask(XpcValue request) { return session->handle(request, true).value_or(XpcValue()); }

    // The first element below `element` (depth first) whose attribute has the value.
    static const XpcValue* findIn(const XpcValue& element, const char* attribute, const std::string& value) {
        const auto& attributes = element["attributes"];
        if (auto* text = attributes[attribute].asString(); text && *text == value) return &element;
        if (auto* children = attributes["AXChildren"].asArray()) {
            for (const auto& child : *children)
                if (auto* found = findIn(child["element"], attribute, value)) return found;
        }
        return nullptr;
    }
};

TEST_F(AccessibilityServiceTest, TheAppInFrontComesWithItsWholeTree) {
    auto answer = ask(XpcValue::dictionary({{"request", XpcValue::string("frontmostApplication")},
                                            {"displayId", XpcValue::int64(0)}}));
    const auto& app = answer["element"];
    EXPECT_EQ(app["pid"].asInt64(), 4242);
    EXPECT_EQ(*app["attributes"]["AXRole"].asString(), "AXApplication");
    auto* counter = findIn(app, "AXIdentifier", "counter");
    ASSERT_NE(counter, nullptr);
    EXPECT_EQ(*(*counter)["attributes"]["AXValue"].asString(), "0");
    EXPECT_EQ((*counter)["attributes"]["AXParent"]["element"].find("attributes"), nullptr)
        << "a parent is named, not described again";
    auto* rect = (*counter)["attributes"]["AXFrame"]["rect"].asArray();
    ASSERT_NE(rect, nullptr);
    EXPECT_EQ(rect->size(), 4u);

    hosted.tap("Count");
    auto again = ask(XpcValue::dictionary({{"request", XpcValue::string("attributes")},
                                           {"element", XpcValue::dictionary({{"pid", XpcValue::int64(4242)},
                                                                              {"objectID", (*counter)["objectID"]}})}}));
    EXPECT_EQ(*again["attributes"]["AXValue"].asString(), "1");
}

TEST_F(AccessibilityServiceTest, AHitTestFindsTheElementUnderThePoint) {
    auto center = hosted.element("Count").frame.center();
    auto answer = ask(XpcValue::dictionary(
        {{"request", XpcValue::string("hitTest")},
         {"point", XpcValue::array({XpcValue::real(center.x), XpcValue::real(center.y)})},
         {"displayId", XpcValue::int64(0)}}));
    EXPECT_EQ(*answer["element"]["attributes"]["AXDescription"].asString(), "Count");

    auto offScreen = ask(XpcValue::dictionary(
        {{"request", XpcValue::string("hitTest")},
         {"point", XpcValue::array({XpcValue::real(-50), XpcValue::real(-50)})},
         {"displayId", XpcValue::int64(0)}}));
    EXPECT_EQ(offScreen, XpcValue::dictionary());
}

TEST_F(AccessibilityServiceTest, AnElementThatIsGoneOrAWrongRequestGetsNoAnswer) {
    auto gone = ask(XpcValue::dictionary({{"request", XpcValue::string("attributes")},
                                          {"element", XpcValue::dictionary({{"pid", XpcValue::int64(1)},
                                                                             {"objectID", XpcValue::uint64(999999)}})}}));
    EXPECT_EQ(gone, XpcValue::dictionary());
    const XpcValue wrong[] = {
        XpcValue::dictionary({{"request", XpcValue::string("children")}}),
        XpcValue::dictionary({{"request", XpcValue::uint64(1)}}),
        XpcValue::dictionary({{"request", XpcValue::string("hitTest")}, {"point", XpcValue::array()}}),
    };
    for (const auto& request : wrong) EXPECT_THROW(session->handle(request, true), ServiceError) << request.description();
    EXPECT_THROW(session->handle(XpcValue::dictionary({{"request", XpcValue::string("frontmostApplication")}}), false),
                 ServiceError);
}

// Elements described with their attributes in one value, depth first.
std::size_t describedIn(const XpcValue& element) {
    const auto* attributes = element.find("attributes");
    if (!attributes) return 0;
    std::size_t count = 1;
    if (auto* children = (*attributes)["AXChildren"].asArray())
        for (const auto& child : *children) count += describedIn(child["element"]);
    return count;
}

TEST(AccessibilityServiceBudget, AScreenOfThousandsOfElementsIsAnsweredInPieces) {
    auto screens = nlohmann::json::parse(seedScreensJson("iPhone18,1"));
    auto& elements = screens["apps"][testAppBundleID]["screens"]["main"]["elements"];
    elements = nlohmann::json::array();
    for (int i = 0; i < 3000; ++i)
        elements.push_back({{"id", "t" + std::to_string(i)}, {"role", "staticText"},
                            {"label", "Some longer text of element number " + std::to_string(i)},
                            {"frame", {(i % 30) * 13, 100 + (i / 30) * 7, 12, 6}}});
    HostedDevice hosted("iPhone18,1", screens.dump());
    ASSERT_TRUE(hosted.device().launchApp(testAppBundleID, 4242));
    DeviceServices services(hosted.device());
    auto session = services.open(priv::virtualdevice::accessibilityService, [](XpcValue) {}, nullptr);

    auto answer = session->handle(XpcValue::dictionary({{"request", XpcValue::string("frontmostApplication")}}), true);
    ASSERT_TRUE(answer);
    std::vector<int> fds;
    EXPECT_LT(priv::wire::encodeFrame({priv::wire::FrameKind::reply, 2, 1, *answer}, fds).size(),
              priv::wire::maxFrameBytes);
    const auto& app = (*answer)["element"];
    const auto& children = *app["attributes"]["AXChildren"].asArray();
    ASSERT_GE(children.size(), 3000u);  // the screen's title too
    EXPECT_LT(describedIn(app), 3000u);
    // A child that came bare is asked for on its own, and answers.
    const auto& bare = children.back()["element"];
    ASSERT_EQ(bare.find("attributes"), nullptr);
    auto asked = session->handle(XpcValue::dictionary({{"request", XpcValue::string("attributes")}, {"element", bare}}), true);
    ASSERT_TRUE(asked);
    EXPECT_EQ(*(*asked)["attributes"]["AXIdentifier"].asString(), "t2999");
}

}  // namespace
