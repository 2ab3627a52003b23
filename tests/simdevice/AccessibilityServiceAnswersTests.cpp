// What the device's accessibility service answers about the test app, its
// alert, its focused field and the home screen, as the asker sees it: an
// error frame reaches the asker as the empty response.
#include <cmath>

#include <gtest/gtest.h>

#include "HostedDevice.h"
#include "private/VirtualDeviceProtocol.h"
#include "simdevice/DeviceServices.h"
#include "screens/Screens.h"

namespace tolvane::simdevice {
namespace {

using priv::XpcValue;

// The service's answer to one request; a refused request gives {}.
XpcValue accessibilityAnswer(VirtualDevice& device, const XpcValue& request) {
    DeviceServices services(device);
    auto session = services.open(priv::virtualdevice::accessibilityService, [](XpcValue) {}, nullptr);
    try {
        return session->handle(request, true).value_or(XpcValue::dictionary());
    } catch (const ServiceError&) {
        return XpcValue::dictionary();
    }
}

XpcValue axRequest(const char* kind, std::initializer_list<XpcValue::Entry> more = {}) {
    auto request = XpcValue::dictionary({{"request", XpcValue::string(kind)}});
    for (const auto& [key, value] : more) request.set(key, value);
    return request;
}

XpcValue axReference(const AccessibilityElement& e) {
    return XpcValue::dictionary({{"pid", XpcValue::int64(e.pid)}, {"objectID", XpcValue::uint64(e.objectID)}});
}

XpcValue axPoint(double x, double y) { return XpcValue::array({XpcValue::real(x), XpcValue::real(y)}); }

// The attributes of the child whose "AXIdentifier" is `id`, among an element's inline children.
const XpcValue* childWithIdentifier(const XpcValue& attributes, const std::string& id) {
    for (const auto& child : *attributes["AXChildren"].asArray()) {
        const auto& a = child["element"]["attributes"];
        if (a["AXIdentifier"].asString() && *a["AXIdentifier"].asString() == id) return &a;
    }
    return nullptr;
}

struct AnsweringDevice : HostedDevice {
    AnsweringDevice() {
        device().launchApp(testAppBundleID, 4242);
        device().setShellProcess(77);
    }
    XpcValue answer(const XpcValue& request) { return accessibilityAnswer(device(), request); }
};

TEST(AccessibilityServiceAnswers, TheAppInFrontComesWithItsWholeTree) {
    AnsweringDevice phone;
    const auto reply = phone.answer(axRequest("frontmostApplication", {{"displayId", XpcValue::int64(0)}}));
    const auto& app = reply["element"];
    EXPECT_EQ(app["pid"].asInt64(), 4242);
    EXPECT_EQ(app["objectID"].asUint64(), phone.snapshot().elements[0].objectID);
    const auto& attributes = app["attributes"];
    EXPECT_EQ(*attributes["AXRole"].asString(), "AXApplication");
    EXPECT_EQ(*attributes["AXDescription"].asString(), "Tolvane Test");
    EXPECT_EQ(attributes["AXFrame"], XpcValue::dictionary({{"rect", XpcValue::array({XpcValue::real(0),
                                                                                     XpcValue::real(0),
                                                                                     XpcValue::real(402),
                                                                                     XpcValue::real(874)})}}));
    EXPECT_FALSE(attributes.find("AXParent"));
    EXPECT_FALSE(attributes.find("AXFocusedUIElement"));
    const auto* counter = childWithIdentifier(attributes, "counter");
    ASSERT_TRUE(counter);
    EXPECT_EQ(*(*counter)["AXRole"].asString(), "AXButton");
    EXPECT_EQ(*(*counter)["AXDescription"].asString(), "Count");
    EXPECT_EQ(*(*counter)["AXValue"].asString(), "0");
    EXPECT_EQ((*counter)["AXAutomationType"].asInt64(), 9);
    EXPECT_EQ((*counter)["AXTraits"].asUint64(), 1u);
    EXPECT_EQ((*counter)["AXEnabled"].asBool(), true);
    EXPECT_EQ((*counter)["AXFocused"].asBool(), false);
    EXPECT_EQ((*counter)["AXParent"]["element"], axReference(phone.snapshot().elements[0]));
    EXPECT_FALSE((*counter)["AXParent"]["element"].find("attributes"));
    const auto* field = childWithIdentifier(attributes, "name");
    ASSERT_TRUE(field);
    EXPECT_EQ(*(*field)["AXPlaceholderValue"].asString(), "Your name");
    EXPECT_FALSE(field->find("AXValue"));  // an empty text is no value
    const auto* wifi = childWithIdentifier(attributes, "wifi");
    ASSERT_TRUE(wifi);
    EXPECT_EQ(*(*wifi)["AXSubrole"].asString(), "AXSwitch");
    EXPECT_EQ(*(*wifi)["AXValue"].asString(), "1");
}

TEST(AccessibilityServiceAnswers, AttributesFollowTheScreen) {
    AnsweringDevice phone;
    const auto counter = phone.element("counter");
    const auto request = axRequest("attributes", {{"element", axReference(counter)}});
    EXPECT_EQ(*phone.answer(request)["attributes"]["AXValue"].asString(), "0");
    phone.tap("counter");
    EXPECT_EQ(*phone.answer(request)["attributes"]["AXValue"].asString(), "1");
    const auto tapped = phone.answer(request);
    EXPECT_EQ(tapped["attributes"]["AXActivationPoint"]["point"], axPoint(counter.frame.midX(), counter.frame.midY()));
    // The focused field is named on the application element.
    phone.tap("name");
    const auto app = phone.answer(axRequest("attributes", {{"element", axReference(phone.snapshot().elements[0])}}));
    EXPECT_EQ(app["attributes"]["AXFocusedUIElement"]["element"], axReference(phone.element("name")));
    EXPECT_EQ(phone.answer(axRequest("attributes", {{"element", axReference(phone.element("name"))}}))["attributes"]["AXFocused"]
                  .asBool(),
              true);
}

TEST(AccessibilityServiceAnswers, AHitTestFindsTheAlertNoChildListReaches) {
    AnsweringDevice phone;
    phone.tap("hello");
    const auto ok = phone.element("OK");
    const auto reply = phone.answer(axRequest("hitTest", {{"point", axPoint(ok.frame.midX(), ok.frame.midY())},
                                                    {"displayId", XpcValue::int64(0)}}));
    EXPECT_EQ(reply["element"]["objectID"].asUint64(), ok.objectID);
    EXPECT_EQ(*reply["element"]["attributes"]["AXDescription"].asString(), "OK");
    const auto& window = reply["element"]["attributes"]["AXParent"]["element"];
    const auto windowAttributes = phone.answer(axRequest("attributes", {{"element", window}}))["attributes"];
    EXPECT_EQ(*windowAttributes["AXRole"].asString(), "AXWindow");
    EXPECT_EQ(*windowAttributes["AXSubrole"].asString(), "AXDialog");
    EXPECT_FALSE(windowAttributes.find("AXParent"));
    const auto whole = phone.answer(axRequest("hitTest", {{"point", axPoint(1, 870)}}));
    EXPECT_EQ(whole["element"]["objectID"].asUint64(), phone.snapshot().elements[0].objectID);
}

TEST(AccessibilityServiceAnswers, QuestionsWithoutAnAnswerGetTheEmptyResponse) {
    AnsweringDevice phone;
    const auto counter = phone.element("counter");
    auto gone = axReference(counter);
    gone.set("objectID", XpcValue::uint64(counter.objectID + 1));
    const XpcValue questions[] = {
        XpcValue::dictionary(),
        axRequest("tellMeEverything"),
        XpcValue::dictionary({{"request", XpcValue::int64(1)}}),
        axRequest("attributes"),
        axRequest("attributes", {{"element", gone}}),
        axRequest("hitTest"),
        axRequest("hitTest", {{"point", XpcValue::array({XpcValue::real(10)})}}),
        axRequest("hitTest", {{"point", axPoint(std::nan(""), 10)}}),
        axRequest("hitTest", {{"point", XpcValue::array({XpcValue::string("10"), XpcValue::real(10)})}}),
        axRequest("hitTest", {{"point", axPoint(-5, 10)}}),
        axRequest("frontmostApplication", {{"displayId", XpcValue::int64(9)}}),
    };
    for (const auto& question : questions)
        EXPECT_EQ(phone.answer(question), XpcValue::dictionary()) << question.description();
}

TEST(AccessibilityServiceAnswers, TheHomeScreenIsTheShellsWithoutALabel) {
    HostedDevice phone;
    phone.device().setShellProcess(77);
    const auto reply = accessibilityAnswer(phone.device(), axRequest("frontmostApplication"));
    EXPECT_EQ(reply["element"]["pid"].asInt64(), 77);
    const auto& attributes = reply["element"]["attributes"];
    EXPECT_FALSE(attributes.find("AXDescription"));
    EXPECT_FALSE(attributes.find("AXIdentifier"));
    const auto* icon = childWithIdentifier(attributes, "Tolvane Test");
    ASSERT_TRUE(icon);
    EXPECT_EQ((*icon)["AXAutomationType"].asInt64(), 44);
}

}  // namespace
}  // namespace tolvane::simdevice
