// A virtual Apple TV and a virtual Apple Watch booted by the stand-in and
// driven as the simulator engine drives them: the back end attached over
// the device's real socket, remote keys and crown turns as HID messages,
// readings through the accessibility reader.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "BootedVirtualSimulator.h"
#include "TestSupport.h"
#include "private/SimPlatform.h"
#include "simulator/SimDisplay.h"
#include "simulator/SimulatorAccessibility.h"

namespace tolvane {
namespace {

using namespace std::chrono_literals;
using testing::BootedVirtualSimulator;
using testing::StandInSimulators;

constexpr const char* tvType = "com.apple.CoreSimulator.SimDeviceType.Apple-TV-4K-3rd-generation-4K";
constexpr const char* tvRuntime = "com.apple.CoreSimulator.SimRuntime.tvOS-27-0";
constexpr std::uint32_t remoteRight = 0x4F, remoteLeft = 0x50, remoteReturn = 0x28;

// The pictures the back end delivered: the newest one.
class DeliveredPictures {
public:
    SimulatorScreenEvents events() {
        SimulatorScreenEvents events;
        events.frame = [this](std::shared_ptr<const PixelBuffer> buffer, std::optional<double>) {
            std::lock_guard guard(mutex_);
            latest_ = std::move(buffer);
            changed_.notify_all();
        };
        return events;
    }
    // The newest picture that `accept` takes, waiting for it.
    std::shared_ptr<const PixelBuffer> waitFor(const std::function<bool(const PixelBuffer&)>& accept) {
        std::unique_lock guard(mutex_);
        changed_.wait_for(guard, 10s, [&] { return latest_ && accept(*latest_); });
        return latest_ && accept(*latest_) ? latest_ : nullptr;
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    std::shared_ptr<const PixelBuffer> latest_;
};

bool darkPicture(const PixelBuffer& picture) {
    for (int y = 0; y < picture.height; y += 29) {
        const auto* row = reinterpret_cast<const std::uint32_t*>(picture.row(y));
        for (int x = 0; x < picture.width; x += 31)
            if (row[x] & 0xFFFFFF) return false;
    }
    return true;
}

// A simulator of one kind booted by the stand-in, its back end attached.
class BootedKind : public BootedVirtualSimulator {
protected:
    explicit BootedKind(SimulatorPlatform kind) : BootedVirtualSimulator(kind) {}

    DeliveredPictures pictures;

    void attach(const std::string& type, const std::string& runtime) {
        boot("End to End Kind", type, runtime);
        EXPECT_EQ(backend->attach(udid, pictures.events()), 0);
        backend->connectInput();
    }
    Size pictureSize() {
        auto first = pictures.waitFor([](const PixelBuffer&) { return true; });
        return first ? Size{double(first->width), double(first->height)} : Size{};
    }
};

class VirtualTVEndToEnd : public BootedKind {
protected:
    VirtualTVEndToEnd() : BootedKind(SimulatorPlatform::tvOS) {}
    void SetUp() override { attach(tvType, tvRuntime); }

    SimulatorAccessibility::Reading reading() { return SimulatorAccessibility::read(*device, true); }
    // The label of the element the focus engine reading marks focused.
    std::string focusedLabel() {
        const auto elements = reading().elements;
        for (std::size_t i = 1; i < elements.size(); ++i)
            if (elements[i].isFocused) return elements[i].label.value_or("");
        return "";
    }
    bool focusReaches(const std::string& label) {
        return testing::waitUntil([&] { return focusedLabel() == label; }, 10s);
    }
    void remote(std::uint32_t usage) {
        backend->send({SimulatorHIDEvent::Keyboard{usage, true}});
        backend->send({SimulatorHIDEvent::Keyboard{usage, false}});
    }
};

TEST_F(VirtualTVEndToEnd, ServesOneClassOneDisplayAndTheFocusFollowsTheArrows) {
    EXPECT_TRUE(device->displays(false).empty());
    const auto displays = device->displays(true);
    ASSERT_EQ(displays.size(), 1u);
    EXPECT_EQ(displays[0]->descriptor()->displayClass(), std::optional<std::uint16_t>(1));
    EXPECT_EQ(pictureSize(), (Size{1920, 1080}));

    ASSERT_TRUE(focusReaches("Tolvane Test"));
    remote(remoteRight);
    EXPECT_TRUE(focusReaches("Settings"));
    remote(remoteLeft);
    EXPECT_TRUE(focusReaches("Tolvane Test"));
}

TEST_F(VirtualTVEndToEnd, PowerOffSleepsAndAPineBoardKickstartWakesIt) {
    ASSERT_TRUE(focusReaches("Tolvane Test"));
    // Control Center opens when the TV button is held for a second, as the
    // engine holds it.
    backend->send({SimulatorHIDEvent::Button{0x0C, 0x40, true}});
    std::this_thread::sleep_for(1200ms);
    backend->send({SimulatorHIDEvent::Button{0x0C, 0x40, false}});
    ASSERT_TRUE(focusReaches("Power Off"));
    remote(remoteReturn);

    ASSERT_TRUE(testing::waitUntil([&] {
        const auto elements = reading().elements;
        return elements.size() == 1 && elements[0].label == "PineBoard";
    }, 10s));
    EXPECT_NE(pictures.waitFor(darkPicture), nullptr);

    sims.run({"simctl", "spawn", udid, "launchctl", "kickstart", "-k", "system/com.apple.PineBoard"});
    EXPECT_TRUE(focusReaches("Tolvane Test"));
    EXPECT_NE(pictures.waitFor([](const PixelBuffer& p) { return !darkPicture(p); }), nullptr);
}

class VirtualWatchEndToEnd : public BootedKind {
protected:
    VirtualWatchEndToEnd() : BootedKind(SimulatorPlatform::watchOS) {}
    void SetUp() override { attach(StandInSimulators::watch, StandInSimulators::watchOSRuntime); }

    std::string firstVisibleRow() {
        for (const auto& e : SimulatorAccessibility::read(*device, false).elements)
            if (e.role == "AXCell") return e.label.value_or("");
        return "";
    }
};

TEST_F(VirtualWatchEndToEnd, ServesA416By496DisplayAndACrownTurnScrollsTheList) {
    EXPECT_EQ(pictureSize(), (Size{416, 496}));
    sims.run({"simctl", "launch", udid, "com.vantorel.tolvane.testapp"});
    ASSERT_TRUE(testing::waitUntil([&] { return firstVisibleRow() == "Row 1"; }, 10s));
    // A turn of 60 points as the engine sends it: begin, move by 3 x 60, end.
    backend->send({SimulatorHIDEvent::Scroll{0, 0, 0, 1}});
    backend->send({SimulatorHIDEvent::Scroll{0, 180, 0, 2}});
    backend->send({SimulatorHIDEvent::Scroll{0, 0, 0, 4}});
    EXPECT_TRUE(testing::waitUntil([&] { return firstVisibleRow() == "Row 2"; }, 10s)) << firstVisibleRow();
}

}  // namespace
}  // namespace tolvane
