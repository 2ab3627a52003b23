// The real-device engine driving a virtual iPad (the virtual iPhone as
// "iPad16,3": a 1668 x 2420 screen at 2 pixels a point), made from the
// record the app's registry lists for it: the session goes live with the
// iPad's point scale and screen in points, and taps placed in points land
// on the element there.
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <string>

#include <nlohmann/json.hpp>

#include "AppleRegistry.h"
#include "EngineOnPhone.h"
#include "TestSupport.h"
#include "VirtualIPhone.h"
#include "devices/DeviceRecord.h"
#include "nativeengine/NativeEngine.h"

namespace tolvane {
namespace {

using tolvane::testing::AppleRegistry;
using tolvane::testing::EngineOnPhone;
using tolvane::testing::VirtualIPhone;

nlohmann::json shownOnIPad(const VirtualIPhone& device) {
    const auto answer = device.control("screen");
    EXPECT_EQ(answer.rfind("ok ", 0), 0u) << answer;
    return nlohmann::json::parse(answer.substr(3), nullptr, false);
}

// The frame (points) of the shown element or home-screen icon `name`.
std::optional<Rect> frameOn(const nlohmann::json& screen, const std::string& list, const std::string& key,
                            const std::string& name) {
    if (!screen.contains(list)) return std::nullopt;
    for (const auto& each : screen[list])
        if (each.value(key, "") == name) {
            const auto& f = each["frame"];
            return Rect{f[0][0].get<double>(), f[0][1].get<double>(), f[1][0].get<double>(), f[1][1].get<double>()};
        }
    return std::nullopt;
}

std::string valueOf(const nlohmann::json& screen, const std::string& id) {
    if (screen.contains("elements"))
        for (const auto& each : screen["elements"])
            if (each.value("id", "") == id) return each.value("value", "");
    return {};
}

// The record the app's registry lists for the device once its readiness is known.
DeviceRecord listedByTheApp(const VirtualIPhone& device) {
    AppleRegistry app(device);
    const auto listed = app.once(device.udid(), [](const DeviceRecord& r) { return r.probe && r.probe->trusted; });
    if (!listed) throw std::runtime_error("the registry never listed the virtual iPad");
    return *listed;
}

TEST(NativeEngineOnIPad, GoesLiveAtTwoPixelsAPointAndTapsLandWhereTheyArePlaced) {
    VirtualIPhone::Options options;
    options.name = "Lab iPad";
    options.model = "iPad16,3";
    EngineOnPhone on(options, listedByTheApp);

    const auto& record = on.engine->device();
    EXPECT_EQ(record.deviceClass, "iPad");
    EXPECT_EQ(record.productType, "iPad16,3");
    EXPECT_EQ(record.name, "Lab iPad");
    EXPECT_EQ(NativeEngine::defaultPointScale(record), 2.0);

    on.engine->start();
    ASSERT_TRUE(on.waitLive()) << on.engine->status().message;
    // The display report and the picture agree on 1668 x 2420 pixels at 2.
    ASSERT_TRUE(tolvane::testing::waitUntil(
        [&] {
            const auto size = on.engine->video()->frameSize();
            return size.width == 1668 && size.height == 2420 && on.engine->displayInfo().pixels.width == 1668;
        },
        std::chrono::seconds(60)))
        << on.engine->video()->frameSize().width << "x" << on.engine->video()->frameSize().height;
    EXPECT_EQ(on.engine->pointScale(), 2.0);
    EXPECT_EQ(on.engine->screenSize(), (Size{834, 1210}));

    // A tap placed in points as the tools place it: the point over the
    // engine's screen in points.
    const Size screen = on.engine->screenSize();
    auto tapAt = [&](Point at) { on.engine->tap({at.x / screen.width, at.y / screen.height}); };

    const auto home = shownOnIPad(on.phone);
    const auto icon = frameOn(home, "iconFrames", "bundle", "com.vantorel.tolvane.testapp");
    ASSERT_TRUE(icon) << home.dump();
    tapAt(icon->center());
    ASSERT_TRUE(tolvane::testing::waitUntil([&] { return shownOnIPad(on.phone).value("screen", "") == "app"; },
                                            std::chrono::seconds(30)))
        << shownOnIPad(on.phone).dump();

    const auto app = shownOnIPad(on.phone);
    const auto counter = frameOn(app, "elements", "id", "counter");
    const auto volume = frameOn(app, "elements", "id", "volume");
    ASSERT_TRUE(counter && volume) << app.dump();
    // The counter is 50 points high: at a phone's 3 pixels a point the
    // engine's screen would be 556 x 807 points, and this tap would land
    // half as far down again, on another row.
    tapAt(counter->center());
    EXPECT_TRUE(tolvane::testing::waitUntil([&] { return valueOf(shownOnIPad(on.phone), "counter") == "1"; },
                                            std::chrono::seconds(30)))
        << shownOnIPad(on.phone).dump();
    // The slider takes its value from where across it the finger lands
    // ("50%" before).
    tapAt({volume->minX() + volume->width() / 4, volume->midY()});
    std::string value;
    EXPECT_TRUE(tolvane::testing::waitUntil(
        [&] {
            value = valueOf(shownOnIPad(on.phone), "volume");
            return !value.empty() && value != "50%";
        },
        std::chrono::seconds(30)));
    EXPECT_NEAR(std::atof(value.c_str()), 25, 1) << value;
}

}  // namespace
}  // namespace tolvane
