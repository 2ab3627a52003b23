// A virtual iPhone booted by the stand-in and driven the way the simulator
// engine drives one: the back end attached over the device's real socket,
// input as HID messages, readings through the accessibility reader, turns
// through the workspace port and display information from its own service.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>

#include "BootedVirtualSimulator.h"
#include "TestSupport.h"
#include "private/VirtualPlatform.h"
#include "simulator/CoreSimulator.h"
#include "simulator/CoreSimulatorBackend.h"
#include "simulator/SimDevice.h"
#include "simulator/SimulatorAccessibility.h"
#include "simulator/SimulatorDisplayInfo.h"
#include "simulator/SimulatorRotation.h"

namespace tolvane {
namespace {

using namespace std::chrono_literals;

constexpr const char* testApp = "com.vantorel.tolvane.testapp";
// Keyboard-page usages of a US keyboard.
constexpr std::uint32_t usageH = 0x0B, usageI = 0x0C, usageLeftShift = 0xE1;
// The status bar's height in points: its clock may redraw on its own.
constexpr double statusBarPoints = 54;

// What the back end reported, in order.
class BackendLog {
public:
    SimulatorScreenEvents events() {
        SimulatorScreenEvents events;
        events.frame = [this](std::shared_ptr<const PixelBuffer> buffer, std::optional<double>) {
            record([&] { frames_.push_back(std::move(buffer)); });
        };
        events.orientation = [this](int turns) { record([&] { turns_.push_back(turns); }); };
        events.ended = [this](const std::string& why) { record([&] { ended_.push_back(why); }); };
        return events;
    }

    // The newest picture, waiting for one when none came yet.
    std::shared_ptr<const PixelBuffer> latest() {
        std::unique_lock guard(mutex_);
        if (!changed_.wait_for(guard, 10s, [&] { return !frames_.empty(); })) return nullptr;
        return frames_.back();
    }
    // Forgets every picture so far: what comes next is what the device drew
    // after this.
    void forgetFrames() {
        std::lock_guard guard(mutex_);
        frames_.clear();
    }
    // The next picture not yet taken, in order of delivery.
    std::shared_ptr<const PixelBuffer> nextFrame() {
        std::unique_lock guard(mutex_);
        if (!changed_.wait_for(guard, 10s, [&] { return !frames_.empty(); })) return nullptr;
        auto frame = frames_.front();
        frames_.pop_front();
        return frame;
    }
    bool waitForTurns(int turns) {
        std::unique_lock guard(mutex_);
        return changed_.wait_for(guard, 10s, [&] { return !turns_.empty() && turns_.back() == turns; });
    }
    std::vector<std::string> waitForEnd() {
        std::unique_lock guard(mutex_);
        changed_.wait_for(guard, 10s, [&] { return !ended_.empty(); });
        return ended_;
    }
    std::vector<int> turns() {
        std::lock_guard guard(mutex_);
        return turns_;
    }

private:
    template <class Change>
    void record(Change change) {
        std::lock_guard guard(mutex_);
        change();
        changed_.notify_all();
    }

    std::mutex mutex_;
    std::condition_variable changed_;
    std::deque<std::shared_ptr<const PixelBuffer>> frames_;
    std::vector<int> turns_;
    std::vector<std::string> ended_;
};

// The pixels of a picture under a rectangle of points.
std::vector<std::uint32_t> pixelsUnder(const PixelBuffer& picture, const Rect& points, double scale) {
    std::vector<std::uint32_t> pixels;
    const int top = std::max(0, static_cast<int>(points.minY() * scale));
    const int bottom = std::min(picture.height, static_cast<int>(points.maxY() * scale));
    const int left = std::max(0, static_cast<int>(points.minX() * scale));
    const int right = std::min(picture.width, static_cast<int>(points.maxX() * scale));
    for (int y = top; y < bottom; ++y) {
        const auto* row = reinterpret_cast<const std::uint32_t*>(picture.row(y));
        pixels.insert(pixels.end(), row + left, row + right);
    }
    return pixels;
}

class VirtualIPhoneEndToEnd : public testing::BootedVirtualSimulator {
protected:
    VirtualIPhoneEndToEnd() : BootedVirtualSimulator(SimulatorPlatform::iOS) {}
    BackendLog log;
    double scale = 0;  // pixels per point
    Size pixels;       // the display's, unturned

    void SetUp() override {
        boot("End to End iPhone");
        EXPECT_EQ(backend->attach(udid, log.events()), 0);
        backend->connectInput();
        scale = SimulatorDisplayInfo::read(*device).pointScale.value_or(0);
        ASSERT_GT(scale, 0);
        const auto first = log.latest();
        ASSERT_NE(first, nullptr);
        pixels = Size{double(first->width), double(first->height)};
    }

    SimulatorAccessibility::Reading reading() { return SimulatorAccessibility::read(*device, false); }
    // The first element with this identifier, else this label.
    std::optional<SimulatorAccessibility::Element> element(const std::string& name) {
        const auto elements = reading().elements;
        for (const auto& e : elements)
            if (e.identifier == name) return e;
        for (const auto& e : elements)
            if (e.label == name) return e;
        return std::nullopt;
    }

    // A touch at a point of the upright screen, as fractions of its size.
    void touch(std::uint8_t eventType, Point points) {
        SimulatorHIDEvent::Digitizer digitizer;
        digitizer.x = points.x * scale / pixels.width;
        digitizer.y = points.y * scale / pixels.height;
        digitizer.eventType = eventType;
        backend->send({digitizer});
    }
    void tap(Point points) {
        touch(0, points);
        touch(2, points);
    }
    void key(std::uint32_t usage, bool down) { backend->send({SimulatorHIDEvent::Keyboard{usage, down}}); }

    // Brings the test app to the front with a tap on its home-screen icon.
    void openTestApp() {
        const auto icon = element("Tolvane Test");
        ASSERT_TRUE(icon && icon->frame);
        tap(icon->frame->center());
        ASSERT_TRUE(testing::waitUntil([&] { return element("counter").has_value(); }, 10s));
    }

    // Waits for the next picture that shows anything new against `before`
    // (pictures of what was drawn already may still be on their way): it
    // must differ under `changed`, and nowhere else but in the status bar,
    // whose clock redraws by itself.
    ::testing::AssertionResult nextPictureChanges(const PixelBuffer& before, const Rect& changed) {
        const Rect below(0, statusBarPoints, before.width / scale, before.height / scale - statusBarPoints);
        const auto was = pixelsUnder(before, changed, scale);
        for (;;) {
            auto next = log.nextFrame();
            if (!next) return ::testing::AssertionFailure() << "no picture came";
            if (pixelsUnder(*next, changed, scale) != was) return ::testing::AssertionSuccess();
            if (pixelsUnder(*next, below, scale) != pixelsUnder(before, below, scale))
                return ::testing::AssertionFailure() << "a picture changed elsewhere first";
        }
    }
};

TEST_F(VirtualIPhoneEndToEnd, ATapOnTheCounterShowsInTheNextPictureAndInTheReading) {
    openTestApp();
    const auto counter = element("counter");
    ASSERT_TRUE(counter && counter->frame);
    EXPECT_EQ(counter->value, "0");
    EXPECT_EQ(counter->role, "AXButton");

    const auto before = log.latest();
    ASSERT_NE(before, nullptr);
    log.forgetFrames();
    tap(counter->frame->center());
    EXPECT_TRUE(nextPictureChanges(*before, *counter->frame));
    EXPECT_EQ(element("counter")->value, "1");
}

TEST_F(VirtualIPhoneEndToEnd, TypingIntoTheNameFieldWithTheKeyboardsMessages) {
    openTestApp();
    const auto field = element("name");
    ASSERT_TRUE(field && field->frame);
    EXPECT_EQ(field->value.value_or(""), "");
    tap(field->frame->center());
    ASSERT_TRUE(testing::waitUntil([&] {
        auto focused = element("name");
        return focused && focused->isFocused;
    }, 10s));

    key(usageLeftShift, true);
    key(usageH, true);
    key(usageH, false);
    key(usageLeftShift, false);
    key(usageI, true);
    key(usageI, false);
    EXPECT_TRUE(testing::waitUntil([&] { return element("name")->value == "Hi"; }, 10s))
        << element("name")->value.value_or("(none)");
}

TEST_F(VirtualIPhoneEndToEnd, TurnsThroughTheWorkspacePortReachTheBackEndAndTheDisplayInformation) {
    struct Case {
        DeviceOrientation orientation;
        int turns;
    };
    const std::vector<Case> cases{
        {DeviceOrientation::landscapeRight, 1},
        {DeviceOrientation::landscapeLeft, 3},
        {DeviceOrientation::portraitUpsideDown, 2},
        {DeviceOrientation::portrait, 0},
    };
    for (const auto& c : cases) {
        rotate(*device, c.orientation);
        EXPECT_TRUE(log.waitForTurns(c.turns)) << c.turns;
        EXPECT_EQ(SimulatorDisplayInfo::read(*device).quarterTurns, c.turns);
    }
    EXPECT_EQ(log.turns(), (std::vector<int>{1, 3, 2, 0}));
}

TEST_F(VirtualIPhoneEndToEnd, ASimulatorThatShutsDownUnderTheBackEndEndsIt) {
    sims.shutdown(udid);
    const auto ended = log.waitForEnd();
    ASSERT_FALSE(ended.empty());
    for (const auto& why : ended) EXPECT_EQ(why, "The simulator shut down");
}

}  // namespace
}  // namespace tolvane
