// URLs handed to an app of a virtual device: the app comes to the front and
// shows the last one, drawn and read as its "Opened URL"; the device
// service hands them over for the tools inside the simulator.
#include <gtest/gtest.h>

#include "HostedDevice.h"
#include "private/VirtualDeviceProtocol.h"
#include "simdevice/DeviceServices.h"
#include "simdevice/Scene.h"
#include "screens/Screens.h"

namespace tolvane::simdevice {
namespace {

using priv::XpcValue;
namespace protocol = priv::virtualdevice;

TEST(OpenedURL, TheAppComesToTheFrontAndShowsTheLastURL) {
    HostedDevice phone;
    EXPECT_FALSE(phone.device().frontApp());
    ASSERT_TRUE(phone.device().openURL(testAppBundleID, "tolvanetest://first"));
    EXPECT_EQ(phone.device().frontApp(), std::optional<std::string>(testAppBundleID));
    auto shown = phone.element("openedURL");
    EXPECT_EQ(shown.label, "Opened URL");
    EXPECT_EQ(shown.value, "tolvanetest://first");
    EXPECT_EQ(shown.role, "AXStaticText");

    // A running app keeps its state and takes the new URL, drawn where it shows.
    phone.tap("counter");
    const Rect above(0, statusBarHeight, phone.interfacePoints().width, shown.frame.minY() - statusBarHeight);
    const auto aboveBefore = phone.pixelsOf(above);
    const auto urlBefore = phone.pixelsOf(shown.frame);
    ASSERT_TRUE(phone.device().openURL(testAppBundleID, "tolvanetest://second?page=2"));
    EXPECT_EQ(phone.element("openedURL").value, "tolvanetest://second?page=2");
    EXPECT_EQ(phone.element("counter").value, "1");
    EXPECT_NE(phone.pixelsOf(shown.frame), urlBefore);
    EXPECT_EQ(phone.pixelsOf(above), aboveBefore);

    EXPECT_FALSE(phone.device().openURL("com.example.none", "demo://x"));
    EXPECT_EQ(phone.device().frontApp(), std::optional<std::string>(testAppBundleID));
}

TEST(OpenedURL, TheDeviceServiceHandsAURLToAnApp) {
    HostedDevice phone;
    DeviceServices services(phone.device());
    auto session = services.open(protocol::deviceService, [](XpcValue) {}, nullptr);
    auto openURL = [](const char* bundleID, const char* url) {
        return XpcValue::dictionary({{protocol::requestKey, XpcValue::string(protocol::openURLRequest)},
                                     {protocol::bundleIDKey, XpcValue::string(bundleID)},
                                     {protocol::urlKey, XpcValue::string(url)}});
    };
    EXPECT_EQ(session->handle(openURL(testAppBundleID, "tolvanetest://served"), true), XpcValue::dictionary());
    EXPECT_EQ(phone.element("openedURL").value, "tolvanetest://served");

    struct Case {
        const char* name;
        XpcValue request;
        const char* code;
    };
    auto withExtra = openURL(testAppBundleID, "tolvanetest://x");
    withExtra.set("launch", XpcValue::boolean(true));
    const XpcValue request = XpcValue::string(protocol::openURLRequest);
    const Case cases[] = {
        {"an app the device doesn't have", openURL("com.example.none", "demo://x"), protocol::notFoundError},
        {"no URL",
         XpcValue::dictionary({{protocol::requestKey, request}, {protocol::bundleIDKey, XpcValue::string(testAppBundleID)}}),
         protocol::badRequestError},
        {"no app", XpcValue::dictionary({{protocol::requestKey, request}, {protocol::urlKey, XpcValue::string("a://b")}}),
         protocol::badRequestError},
        {"a URL that isn't text",
         XpcValue::dictionary({{protocol::requestKey, request},
                               {protocol::bundleIDKey, XpcValue::string(testAppBundleID)},
                               {protocol::urlKey, XpcValue::int64(3)}}),
         protocol::badRequestError},
        {"a key too many", withExtra, protocol::badRequestError},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        try {
            session->handle(c.request, true);
            ADD_FAILURE() << "served";
        } catch (const ServiceError& error) {
            EXPECT_EQ(error.code(), c.code);
        }
        EXPECT_EQ(phone.element("openedURL").value, "tolvanetest://served");
    }
}

}  // namespace
}  // namespace tolvane::simdevice
