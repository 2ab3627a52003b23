// The back end against a virtual device served over its real socket: the
// stand-in's simulator, whose boot starts the device program, and the
// virtual platform.
#include <gtest/gtest.h>

#include <cstring>
#include <mutex>

#include "StandInSimulators.h"
#include "TestSupport.h"
#include "private/VirtualPlatform.h"
#include "simulator/CoreSimulatorBackend.h"

namespace tolvane {
namespace {

// The mirror's pictures as they arrive.
struct MirrorPictures {
    std::mutex mutex;
    std::vector<std::shared_ptr<const PixelBuffer>> pictures;

    SimulatorScreenEvents events() {
        SimulatorScreenEvents e;
        e.frame = [this](std::shared_ptr<const PixelBuffer> picture, std::optional<double>) {
            std::lock_guard guard(mutex);
            pictures.push_back(std::move(picture));
        };
        e.orientation = [](int) {};
        e.ended = [](const std::string&) {};
        return e;
    }
    std::shared_ptr<const PixelBuffer> latest() {
        std::lock_guard guard(mutex);
        return pictures.empty() ? nullptr : pictures.back();
    }
    // Waits for a picture whose pixels in the rectangle (in points, at
    // `scale` pixels a point) differ from `before`'s.
    std::shared_ptr<const PixelBuffer> changedIn(const std::shared_ptr<const PixelBuffer>& before, Rect points,
                                                 double scale) {
        std::shared_ptr<const PixelBuffer> found;
        testing::waitUntil(
            [&] {
                auto now = latest();
                if (!now || now == before || now->width != before->width || now->height != before->height) return false;
                const int x0 = int(points.origin.x * scale), x1 = int((points.origin.x + points.size.width) * scale);
                const int y0 = int(points.origin.y * scale), y1 = int((points.origin.y + points.size.height) * scale);
                for (int y = y0; y < y1 && y < now->height; ++y)
                    if (std::memcmp(now->row(y) + x0 * 4, before->row(y) + x0 * 4, std::size_t(x1 - x0) * 4) != 0) {
                        found = now;
                        return true;
                    }
                return false;
            },
            std::chrono::seconds(60));
        return found;
    }
};

TEST(CoreSimulatorBackendOnADevice, ATapOnTheCounterChangesTheNextPicture) {
    testing::StandInSimulators sims;
    const auto udid = sims.create("Mirror Test");
    sims.boot(udid);
    // The stand-in's boot starts the device program and waits for it.
    ASSERT_TRUE(std::filesystem::exists(sims.home() / "devices" / udid / "runtime" / "ready"));
    priv::ScopedSimulatorPlatform installed(std::make_shared<priv::VirtualPlatform>(sims.home()));

    MirrorPictures mirror;
    auto backend = CoreSimulatorBackend::make(SimulatorPlatform::iOS);
    EXPECT_EQ(backend->attach(udid, mirror.events()), 0);
    backend->connectInput();
    ASSERT_TRUE(testing::waitUntil([&] { return mirror.latest() != nullptr; }, std::chrono::seconds(60)));
    auto home = mirror.latest();
    const double scale = home->width / 402.0;

    auto tap = [&](double x, double y) {
        for (std::uint8_t phase : {0, 2})
            backend->send({SimulatorHIDEvent::Digitizer{x / 402.0, y / (home->height / scale), std::nullopt, phase}});
    };
    // The test app's icon, first on the home screen, opens the app.
    tap(67, 54 + 26 + 52);
    auto app = mirror.changedIn(home, Rect(0, 100, 402, 300), scale);
    ASSERT_TRUE(app) << "the app came to the front";
    // Its counter button counts the tap.
    tap(196, 145);
    EXPECT_TRUE(mirror.changedIn(app, Rect(20, 120, 353, 50), scale)) << "the counter shows the new count";

    backend->stop();
    sims.shutdown(udid);
}

}  // namespace
}  // namespace tolvane
