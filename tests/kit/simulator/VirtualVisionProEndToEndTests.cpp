// A virtual Apple Vision Pro booted by the stand-in and driven as the
// simulator engine drives one: the back end attached over the device's
// socket, its input connection on the button service, and looks and
// pinches sent as gaze events through SimulatorKit's legacy input client.
#include <gtest/gtest.h>

#include <array>
#include <chrono>
#include <cmath>
#include <mutex>

#include "BootedVirtualSimulator.h"
#include "TestSupport.h"
#include "private/VirtualPlatform.h"
#include "simulator/CoreSimulator.h"
#include "simulator/CoreSimulatorBackend.h"
#include "simulator/SimDevice.h"
#include "simulator/SimulatorAccessibility.h"
#include "simulator/SimulatorDisplayInfo.h"
#include "simulator/SimulatorGazeClient.h"
#include "simulator/SimulatorHIDEvent.h"

namespace tolvane {
namespace {

using namespace std::chrono_literals;

constexpr const char* visionProType = "com.apple.CoreSimulator.SimDeviceType.Apple-Vision-Pro";
constexpr const char* visionOSRuntime = "com.apple.CoreSimulator.SimRuntime.xrOS-27-0";
constexpr const char* visionTestApp = "com.vantorel.tolvane.testapp";

class VirtualVisionProEndToEnd : public testing::BootedVirtualSimulator {
protected:
    VirtualVisionProEndToEnd() : BootedVirtualSimulator(SimulatorPlatform::visionOS) {}
    std::mutex mutex;
    Size pixels;  // the display's, from its pictures
    Size points;

    void SetUp() override {
        boot("End to End Vision Pro", visionProType, visionOSRuntime);
        SimulatorScreenEvents events;
        events.frame = [this](std::shared_ptr<const PixelBuffer> picture, std::optional<double>) {
            std::lock_guard guard(mutex);
            pixels = Size{double(picture->width), double(picture->height)};
        };
        EXPECT_EQ(backend->attach(udid, events), 0);
        backend->connectInput();
        const double scale = SimulatorDisplayInfo::read(*device).pointScale.value_or(0);
        ASSERT_GT(scale, 0);
        ASSERT_TRUE(testing::waitUntil([&] {
            std::lock_guard guard(mutex);
            return pixels.width > 0;
        }, 10s));
        std::lock_guard guard(mutex);
        points = Size{pixels.width / scale, pixels.height / scale};
    }

    std::optional<SimulatorAccessibility::Element> element(const std::string& identifier) {
        return testing::findElement([&] { return SimulatorAccessibility::read(*device, false); }, identifier);
    }

    // A look at a point of the display (points), aimed as the engine aims
    // it, pinching or not.
    void gaze(Point at, bool pinched) {
        const double x = at.x / points.width, y = at.y / points.height, aspect = points.width / points.height;
        const double v[3] = {2 * x - 1, (1 - 2 * y) / aspect, -1};
        const double length = std::sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]);
        SimulatorHIDEvent::Gaze look;
        look.look = {float(v[0] / length), float(v[1] / length), float(v[2] / length), 0};
        look.pinched = pinched;
        backend->send({look});
    }
};

TEST_F(VirtualVisionProEndToEnd, ALookAndAPinchOnTheCounterCountInTheReading) {
    // Looks and pinches have their client; the HID connection is up.
    EXPECT_NO_THROW(backend->gazeClient());
    sims.run({"simctl", "launch", udid, visionTestApp});
    ASSERT_TRUE(testing::waitUntil([&] { return element("counter").has_value(); }, 10s));
    const auto counter = element("counter");
    ASSERT_TRUE(counter->frame);
    EXPECT_EQ(counter->value, "0");

    gaze(counter->frame->center(), false);
    gaze(counter->frame->center(), true);
    gaze(counter->frame->center(), false);
    EXPECT_TRUE(testing::waitUntil([&] {
        const auto now = element("counter");
        return now && now->value == "1";
    }, 10s));
    EXPECT_EQ(backend->gazeClient()->failed(), std::nullopt);
}

}  // namespace
}  // namespace tolvane
