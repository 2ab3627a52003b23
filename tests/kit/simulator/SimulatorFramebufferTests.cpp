/*
 * Checks how simulator frames become delivered copies, which of two displays is the cover, which
 * panel counts as shown after a hinge move, and how an orientation is named. In the framebuffer
 * tests a new surface or an arriving frame schedules a copy on the framebuffer's own queue, and
 * the handler records the result in Deliveries. A test therefore drains that queue before it looks
 * at the record, or blocks it first to see what happens while a copy waits. Deliveries has to
 * outlive the framebuffer, because the handler points back to it. The remaining tests run tables
 * of cases, with scripted screen readings and a manual clock for the hinge moves.
 */
#include <gtest/gtest.h>

#include <mutex>
#include <thread>

#include "HostedSimulatorPlatform.h"
#include "LoggedErrors.h"
#include "ManualClockRunner.h"
#include "ScopedManualClock.h"
#include "TestSupport.h"
#include "foundation/Waiter.h"
#include "simulator/FoldableScreens.h"
#include "simulator/SimDisplay.h"
#include "simulator/SimulatorFramebuffer.h"
#include "simulator/SimulatorPanels.h"
#include "Deadlines.h"

namespace tolvane {
namespace {

using testing::HostedSurface;

// What a framebuffer delivered, in order.
struct Deliveries {
    // Guards got, which the handler fills from the framebuffer's queue while the test thread reads
    // it.
    std::mutex mutex;
    std::vector<std::pair<std::shared_ptr<const PixelBuffer>, std::optional<double>>> got;

    // The returned handler holds a bare pointer to this object, so declare the Deliveries before
    // the framebuffer that uses it.
    SimulatorFramebuffer::Deliver handler() {
        return [this](std::shared_ptr<const PixelBuffer> buffer, std::optional<double> drawnAt) {
            std::lock_guard guard(mutex);
            got.emplace_back(std::move(buffer), drawnAt);
        };
    }
    std::size_t count() {
        std::lock_guard guard(mutex);
        return got.size();
    }
    // Needs at least one delivery, since back() on an empty vector is undefined. The pair is
    // returned by value, so the caller shares ownership of the buffer after the lock is gone.
    std::pair<std::shared_ptr<const PixelBuffer>, std::optional<double>> last() {
        std::lock_guard guard(mutex);
        return got.back();
    }
};

// Holds the framebuffer's queue until released, so copies wait.
Waiter<bool> holdQueue(SimulatorFramebuffer& framebuffer) {
    // Copies of a Waiter share one outcome: resolving the returned one frees the block that
    // captured the other. Resolve it before calling drain, which would otherwise wait behind this
    // block.
    Waiter<bool> release;
    framebuffer.queue().async([release] { tolvane::testing::waitReady(release, "the test's release of the queue"); });
    return release;
}

// Everything submitted to the queue so far has run.
void drain(SimulatorFramebuffer& framebuffer) {
    // The queue runs its blocks in order, so an empty synchronous block returns only when the
    // earlier ones have finished.
    framebuffer.queue().sync([] {});
}

// The surface makes the first delivery. Ten frames then arrive 16 ms apart while the queue is
// held, and they add one delivery, not ten, stamped with the time of the tenth, 160 ms after the
// start.
TEST(SimulatorFramebufferCopy, FramesWhileACopyWaitsMakeOneDeliveryWithTheLastTime) {
    testing::ScopedManualClock clock;
    Deliveries deliveries;
    auto framebuffer = SimulatorFramebuffer::make(deliveries.handler());
    auto surface = std::make_shared<HostedSurface>(8, 4);
    surface->fill(0xFF102030);
    framebuffer->replaceSurface(surface);
    drain(*framebuffer);
    ASSERT_EQ(deliveries.count(), 1u);
    EXPECT_EQ(deliveries.last().second, std::nullopt) << "a surface change is not a stamped frame";

    auto release = holdQueue(*framebuffer);
    double tenth = 0;
    for (int n = 1; n <= 10; ++n) {
        // Advancing before each frame gives every one a different time; otherwise the last stamp
        // could not be told from the first.
        clock->advance(std::chrono::milliseconds(16));
        tenth = hostMediaTime();
        framebuffer->frameArrived(true);
    }
    release.resolve(true);
    drain(*framebuffer);
    ASSERT_EQ(deliveries.count(), 2u);
    EXPECT_EQ(deliveries.last().second, tenth);
}

TEST(SimulatorFramebufferCopy, CopiesAreSnapshotsTaggedWithTheirColourSpace) {
    Deliveries deliveries;
    auto framebuffer = SimulatorFramebuffer::make(deliveries.handler());
    auto surface = std::make_shared<HostedSurface>(5, 3, 4, 64);
    surface->fill(0x11223344);
    surface->setPixel(4, 2, 0xAABBCCDD);
    framebuffer->replaceSurface(surface);
    drain(*framebuffer);
    ASSERT_EQ(deliveries.count(), 1u);
    auto copy = deliveries.last().first;
    // Overwrites the surface after delivery. The pixel checks below would read zeros if the copy
    // still shared its memory.
    surface->fill(0);  // the simulator draws on
    EXPECT_EQ(copy->width, 5);
    EXPECT_EQ(copy->height, 3);
    EXPECT_EQ(copy->pixelFormat, priv::pixelFormatBGRA);
    EXPECT_EQ(copy->colorPrimaries, ColorPrimaries::p3D65);
    EXPECT_EQ(copy->transferFunction, TransferFunction::sRGB);
    // A pixel value is laid out with its lowest byte first, so 0xAABBCCDD is stored as DD CC BB
    // AA.
    const std::uint8_t corner[] = {0xDD, 0xCC, 0xBB, 0xAA};
    const std::uint8_t other[] = {0x44, 0x33, 0x22, 0x11};
    // Pixel (4, 2) is the last one of the 5 by 3 image; at four bytes a pixel it starts 4 * 4 = 16
    // bytes into row 2.
    EXPECT_EQ(std::memcmp(copy->row(2) + 16, corner, 4), 0);
    EXPECT_EQ(std::memcmp(copy->row(0), other, 4), 0);
    // Each lock taken for copying must be given back, or the surface would stay locked for whoever
    // draws into it.
    EXPECT_EQ(surface->locks(), surface->unlocks());
}

TEST(SimulatorFramebufferCopy, NothingHappensBeforeASurface) {
    testing::ScopedManualClock clock;
    Deliveries deliveries;
    auto framebuffer = SimulatorFramebuffer::make(deliveries.handler());
    framebuffer->frameArrived(true);
    drain(*framebuffer);
    EXPECT_EQ(deliveries.count(), 0u);
    framebuffer->replaceSurface(std::make_shared<HostedSurface>(2, 2));
    drain(*framebuffer);
    ASSERT_EQ(deliveries.count(), 1u);
    EXPECT_EQ(deliveries.last().second, std::nullopt) << "the frame before the surface left no time behind";
    // Without a surface there is nothing to copy, so the frame that follows must leave the count
    // at 1.
    framebuffer->replaceSurface(nullptr);
    framebuffer->frameArrived(true);
    drain(*framebuffer);
    EXPECT_EQ(deliveries.count(), 1u);
}

TEST(SimulatorFramebufferCopy, ANewSizeMakesANewPoolAndSoDoesTheOldOneAgain) {
    Deliveries deliveries;
    auto framebuffer = SimulatorFramebuffer::make(deliveries.handler());
    struct Step {
        int width, height;
        std::uint32_t format;
        // The running total expected after the step, not the number made by it. Repeating 6 by 10
        // keeps 1, turning to 10 by 6 gives 2, and going back gives 3 because the first pool was
        // not kept. The last step changes only the format, and that also needs a new pool.
        int pools;
    } steps[] = {
        {6, 10, priv::pixelFormatBGRA, 1}, {6, 10, priv::pixelFormatBGRA, 1}, {10, 6, priv::pixelFormatBGRA, 2},
        {6, 10, priv::pixelFormatBGRA, 3}, {6, 10, 0x52474241, 4},
    };
    for (const auto& step : steps) {
        framebuffer->replaceSurface(std::make_shared<HostedSurface>(step.width, step.height, 4, 0, step.format));
        drain(*framebuffer);
        EXPECT_EQ(framebuffer->poolsMade(), step.pools) << step.width << "x" << step.height;
        EXPECT_EQ(deliveries.last().first->width, step.width);
        EXPECT_EQ(deliveries.last().first->pixelFormat, step.format);
    }
    // All five surfaces were delivered, including the second, whose size and format were
    // unchanged.
    EXPECT_EQ(deliveries.count(), 5u);
}

TEST(SimulatorFramebufferCopy, AFramebufferThatWentAwayCopiesNothing) {
    Deliveries deliveries;
    auto framebuffer = SimulatorFramebuffer::make(deliveries.handler());
    auto release = holdQueue(*framebuffer);
    // This copy is queued behind the held block, so it cannot run until the release.
    framebuffer->replaceSurface(std::make_shared<HostedSurface>(2, 2));
    std::weak_ptr<SimulatorFramebuffer> weak = framebuffer;
    // The framebuffer's end waits for its queue, which runs the copy only
    // once the framebuffer can no longer be reached.
    tolvane::testing::EndingThread releaser([&] {
        testing::waitUntil([&] { return weak.expired(); });
        release.resolve(true);
    });
    framebuffer.reset();
    releaser.join();
    EXPECT_EQ(deliveries.count(), 0u);
}

// ---- Foldable screens -----------------------------------------------------

TEST(FoldableScreensChoice, TheSmallerDisplayIsTheCover) {
    testing::InstalledHostedPlatform sim;
    auto& faults = sim.platform->faults;
    // With properties set to false the display reports none at all, which stands for one whose
    // size cannot be read.
    auto display = [&](double width, double height, std::uint32_t screenID, bool properties = true) {
        priv::ScreenProperties p;
        p.pixelWidth = width;
        p.pixelHeight = height;
        p.screenID = screenID;
        return std::make_shared<SimDisplay>(std::make_shared<testing::HostedDisplay>(
            faults, 0, properties ? std::optional(p) : std::nullopt, std::make_shared<HostedSurface>(1, 1)));
    };
    // The cover has 1398 * 2034 = 2,843,532 pixels and the inner display 2007 * 2853 = 5,725,971.
    // The twin matches the cover in size but has its own ID, so the two can be told apart in the
    // tie.
    auto cover = display(1398, 2034, 1), inner = display(2007, 2853, 2), twin = display(1398, 2034, 3),
         blank = display(0, 0, 4, false);
    struct Case {
        const char* name;
        std::vector<std::shared_ptr<SimDisplay>> displays;
        std::shared_ptr<SimDisplay> cover, inner;
        // The ID of whichever display ends up as the inner one. In the tie between twin and cover
        // the second in the list takes that role, hence 1.
        std::optional<std::uint32_t> innerID;
    } cases[] = {
        {"inner listed first", {inner, cover}, cover, inner, 2},
        {"cover listed first", {cover, inner}, cover, inner, 2},
        {"equal areas keep the order", {twin, cover}, twin, cover, 1},
        {"unreadable counts as no area", {inner, blank}, blank, inner, 2},
    };
    for (const auto& c : cases) {
        auto chosen = FoldableScreens::choose(c.displays);
        ASSERT_TRUE(chosen) << c.name;
        EXPECT_EQ(chosen->cover, c.cover) << c.name;
        EXPECT_EQ(chosen->inner, c.inner) << c.name;
        EXPECT_EQ(chosen->innerScreenID, c.innerID) << c.name;
    }
    // A choice needs exactly two displays; one, three or none give no result.
    EXPECT_FALSE(FoldableScreens::choose({cover}));
    EXPECT_FALSE(FoldableScreens::choose({cover, inner, twin}));
    EXPECT_FALSE(FoldableScreens::choose({}));
}

// ---- Panels after a hinge move ----------------------------------------------

TEST(AwaitShownPanel, WaitsForThePanelTheAngleCallsFor) {
    testing::ScopedManualClock clock;
    const std::optional<std::int64_t> none;
    std::vector<std::optional<std::int64_t>> alternating;
    // Yields 1, 2, 1, 2 and so on, so no two neighbouring readings agree. The twentieth is 2, the
    // inner screen, which is why the case that never settles expects true.
    for (int n = 0; n < 20; ++n) alternating.push_back(n % 2 ? 2 : 1);
    // A reading is a screen ID and counts as inner when it equals innerID. Angles of 130 and more
    // here want the inner panel, 0 and below the cover, and both wait up to 20 reads for it; 60
    // and 90 accept two equal readings in a row. If the wrong panel stays on, that panel is the
    // answer and a line is logged. If nothing was ever read, the wanted panel is assumed, or at 60
    // degrees the one shown before.
    struct Case {
        const char* name;
        double angle;
        std::optional<std::uint32_t> innerID;
        bool showedInner;
        std::vector<std::optional<std::int64_t>> readings;  // nothing: a failed read; repeats the last
        std::optional<bool> expected;
        int reads;
        std::vector<std::string> logged;
    } cases[] = {
        {"open, inner at once", 180, 2, false, {2}, true, 1, {}},
        {"closed, cover after a while", 0, 2, true, {2, 2, 1}, false, 3, {}},
        {"kept its cover on", 150, 2, false, {1}, false, 20,
         {"simulator hinge 150\u00B0: it kept its cover screen on"}},
        {"kept its inner on", -3.5, 2, false, {2}, true, 20,
         {"simulator hinge -3\u00B0: it kept its inner screen on"}},
        {"half open, two equal readings", 90, 2, false, {1, 1}, false, 2, {}},
        {"half open, settles on inner", 90, 2, false, {1, 2, 2}, true, 3, {}},
        {"half open, never settles", 90, 2, false, alternating, true, 20, {}},
        {"cover wanted, no inner ID", 0, std::nullopt, true, {5}, false, 1, {}},
        {"inner wanted, no inner ID", 130, std::nullopt, false, {5}, false, 20, {"simulator hinge 130\u00B0: it kept its cover screen on"}},
        {"nothing ever read, inner wanted", 170, 2, false, {none}, true, 20, {}},
        {"nothing ever read, cover wanted", 0, 2, true, {none}, false, 20, {}},
        {"nothing ever read, either", 60, 2, true, {none}, true, 20, {}},
        {"a failed read keeps what was remembered", 60, 2, false, {2, none, 2}, true, 3, {}},
    };
    for (const auto& c : cases) {
        testing::LoggedInfo logged;
        int reads = 0;
        auto reader = [&]() -> std::optional<std::int64_t> {
            // The index stops at the last entry, so {1} answers 1 for all 20 reads. The count goes
            // up before a failed read throws, so failures are included in it.
            const auto& reading = c.readings[std::min<std::size_t>(reads++, c.readings.size() - 1)];
            if (!reading) throw std::runtime_error("no display information");
            return reading;
        };
        testing::ManualClockRunner runner(clock.get());
        EXPECT_EQ(awaitShownPanel(reader, c.angle, c.innerID, c.showedInner, [] { return true; }), c.expected) << c.name;
        EXPECT_EQ(reads, c.reads) << c.name;
        EXPECT_EQ(logged.lines(), c.logged) << c.name;
    }
}

TEST(AwaitShownPanel, ASupersededMoveGivesNothing) {
    testing::ScopedManualClock clock;
    testing::ManualClockRunner runner(clock.get());
    int checks = 0;
    // The reader always says 1 while 180 degrees wants screen 2, so only the check can end the
    // wait. It answers true twice and false the third time. The empty result keeps an abandoned
    // move apart from false, which would mean the cover.
    auto result = awaitShownPanel([] { return std::optional<std::int64_t>(1); }, 180, 2, false,
                                  [&] { return ++checks < 3; });
    EXPECT_EQ(result, std::nullopt);
    EXPECT_EQ(checks, 3);
}

// In the order portrait, landscape-right, pud, landscape-left, an open device gets the name one
// place earlier, wrapping round: portrait becomes landscape-left and landscape-right becomes
// portrait.
TEST(OrientationControlValue, NamesTurnsOneLessWhenOpen) {
    struct Case {
        DeviceOrientation orientation;
        bool open;
        const char* name;
    } cases[] = {
        {DeviceOrientation::portrait, false, "portrait"},
        {DeviceOrientation::portrait, true, "landscape-left"},
        {DeviceOrientation::landscapeRight, false, "landscape-right"},
        {DeviceOrientation::landscapeRight, true, "portrait"},
        {DeviceOrientation::portraitUpsideDown, false, "pud"},
        {DeviceOrientation::portraitUpsideDown, true, "landscape-right"},
        {DeviceOrientation::landscapeLeft, false, "landscape-left"},
        {DeviceOrientation::landscapeLeft, true, "pud"},
    };
    for (const auto& c : cases) EXPECT_EQ(orientationControlValue(c.orientation, c.open), c.name) << c.name;
}

}  // namespace
}  // namespace tolvane
