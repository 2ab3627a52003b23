#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstring>
#include <future>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "foundation/Clock.h"
#include "foundation/UserDefaults.h"
#include "mirror/SampleBufferSurface.h"
#include "support/GrayBuffers.h"
#include "support/LoggedErrors.h"
#include "support/ScopedManualClock.h"
#include "Deadlines.h"
#include "StandardDefaults.h"
#include "TestSupport.h"

using namespace tolvane;
using namespace std::chrono_literals;
using tolvane::testing::framedBuffer;
using tolvane::testing::grayBuffer;
using tolvane::testing::paintGray;

namespace {

// Pacing is on unless a test says otherwise, whatever the machine's defaults hold.
class SurfaceTest : public ::testing::Test {
protected:

    std::shared_ptr<UserDefaults> defaults = UserDefaults::inMemory();
    const tolvane::testing::StandardDefaults standardDefaults{defaults};
    tolvane::testing::ScopedManualClock clock;
};

// Grays of the frames the surface handed on, in order.
struct ShownFrames {
    explicit ShownFrames(SampleBufferSurface& surface) : sink(std::make_shared<Sink>(*this)) {
        surface.addFrameSink(sink);
    }
    struct Sink : FrameSink {
        explicit Sink(ShownFrames& frames) : frames(frames) {}
        void append(const MirrorFrame& frame) override {
            const auto& shown = std::get<MirrorFrame::Buffer>(frame.picture);
            std::lock_guard guard(frames.mutex);
            frames.grays.push_back(shown.buffer->row(0)[0]);
            frames.crops.push_back(shown.crop);
            frames.changed.notify_all();
        }
        ShownFrames& frames;
    };
    bool waitFor(std::size_t count) {
        std::unique_lock guard(mutex);
        return changed.wait_for(guard, 10s, [&] { return grays.size() >= count; });
    }
    std::vector<int> seen() {
        std::lock_guard guard(mutex);
        return grays;
    }

    std::mutex mutex;
    std::condition_variable changed;
    std::vector<int> grays;
    std::vector<std::optional<Rect>> crops;
    std::shared_ptr<Sink> sink;
};

using SampleBufferSurfaceTest = SurfaceTest;

TEST_F(SampleBufferSurfaceTest, StartsEmpty) {
    SampleBufferSurface surface;
    EXPECT_EQ(surface.frameSize(), (Size{0, 0}));
    EXPECT_EQ(surface.contentRect(), unitRect);
    EXPECT_TRUE(std::isinf(surface.secondsSinceLastFrame()));
    EXPECT_EQ(surface.framesPerSecond(), 0);
    EXPECT_FALSE(surface.snapshot());
    EXPECT_FALSE(surface.pictureGrid());
    EXPECT_EQ(surface.frameSerial(), 0u);
    EXPECT_FALSE(surface.displayPixels());
    EXPECT_TRUE(surface.pacesFrames());
    EXPECT_FALSE(surface.layer()->shown());
    EXPECT_EQ(surface.layer()->videoGravity, VideoGravity::resizeAspect);
}

TEST_F(SampleBufferSurfaceTest, ShowsAFrameWithoutTimestampAtOnce) {
    SampleBufferSurface surface;
    ShownFrames shown(surface);
    surface.enqueue(grayBuffer(4, 8, 50), std::nullopt);
    EXPECT_EQ(shown.seen(), std::vector<int>{50});
    EXPECT_EQ(surface.frameSerial(), 1u);
    EXPECT_EQ(surface.frameSize(), (Size{4, 8}));
    EXPECT_EQ(surface.framesPerSecond(), 1);
    EXPECT_EQ(surface.secondsSinceLastFrame(), 0);
    clock->advance(250ms);
    EXPECT_DOUBLE_EQ(surface.secondsSinceLastFrame(), 0.25);
    const auto sample = surface.layer()->shown();
    ASSERT_TRUE(sample);
    EXPECT_TRUE(sample->displayImmediately);
    EXPECT_EQ(sample->presentationTime, surface.lastFrame());
    const auto picture = surface.snapshot();
    ASSERT_TRUE(picture);
    EXPECT_EQ(picture->width, 4);
    EXPECT_EQ(picture->pixels[0], 50);
    clock->advance(1001ms);
    EXPECT_EQ(surface.framesPerSecond(), 0);
}

// A frame whose first four bytes hold its number.
std::shared_ptr<PixelBuffer> numberedBuffer(std::uint32_t number) {
    auto buffer = grayBuffer(2, 2, 0);
    std::memcpy(buffer->bytes.data(), &number, sizeof number);
    return buffer;
}

// The numbers of the frames a sink got, in order.
class NumberSink : public FrameSink {
public:
    void append(const MirrorFrame& frame) override {
        std::uint32_t number = 0;
        std::memcpy(&number, std::get<MirrorFrame::Buffer>(frame.picture).buffer->bytes.data(), sizeof number);
        std::lock_guard guard(mutex_);
        numbers_.push_back(number);
    }
    std::vector<std::uint32_t> seen() const {
        std::lock_guard guard(mutex_);
        return numbers_;
    }

private:
    mutable std::mutex mutex_;
    std::vector<std::uint32_t> numbers_;
};

// Sinks added and removed while a thread shows frames: the two held at once
// get the same frames, each every frame from its add to its remove in
// order, and nothing once removed; a sink held throughout gets them all.
TEST_F(SampleBufferSurfaceTest, FrameSinksComeAndGoWhileAThreadShowsFrames) {
    SampleBufferSurface surface;
    auto throughout = std::make_shared<NumberSink>();
    surface.addFrameSink(throughout);
    const auto held = surface.frameSinks();
    std::atomic<bool> stop{false};
    tolvane::testing::EndingThread shower([&] {
        for (std::uint32_t n = 1; !stop; ++n) surface.enqueue(numberedBuffer(n), std::nullopt);
    });
    const auto unbroken = [](const std::vector<std::uint32_t>& numbers) {
        for (std::size_t i = 1; i < numbers.size(); ++i)
            if (numbers[i] != numbers[i - 1] + 1) return false;
        return !numbers.empty();
    };
    for (int round = 0; round < 10; ++round) {
        auto recorder = std::make_shared<NumberSink>();
        auto stream = std::make_shared<NumberSink>();
        surface.addFrameSink(stream);
        surface.addFrameSink(recorder);
        ASSERT_TRUE(tolvane::testing::waitUntil([&] { return recorder->seen().size() >= 5; }));
        surface.removeFrameSink(recorder);
        const auto recorded = recorder->seen();
        ASSERT_TRUE(tolvane::testing::waitUntil([&] {
            const auto streamed = stream->seen();
            return !streamed.empty() && streamed.back() >= recorded.back() + 5;
        }));
        surface.removeFrameSink(stream);
        const auto streamed = stream->seen();
        EXPECT_EQ(recorder->seen(), recorded) << "round " << round;
        EXPECT_TRUE(unbroken(recorded)) << "round " << round;
        EXPECT_TRUE(unbroken(streamed)) << "round " << round;
        // Both got each frame shown while both were held.
        const auto from = std::find(streamed.begin(), streamed.end(), recorded.front());
        ASSERT_NE(from, streamed.end()) << "round " << round;
        EXPECT_TRUE(std::equal(recorded.begin(), recorded.end(), from)) << "round " << round;
        EXPECT_EQ(surface.frameSinks(), held);
    }
    stop = true;
    shower.join("the shower's end");
    const auto all = throughout->seen();
    EXPECT_TRUE(unbroken(all));
    EXPECT_EQ(all.front(), 1u);
    EXPECT_EQ(all.size(), surface.frameSerial());
}

TEST_F(SampleBufferSurfaceTest, SnapshotsOfOneFrameAreOneImageWhileItIsHeld) {
    SampleBufferSurface surface;
    surface.enqueue(grayBuffer(4, 8, 50), std::nullopt);
    const auto first = surface.snapshot();
    ASSERT_TRUE(first);
    EXPECT_EQ(surface.snapshot(), first) << "no second copy of the same frame";

    // A new frame is a new picture, also with the same pixels, and the
    // snapshot held keeps its own.
    surface.enqueue(grayBuffer(4, 8, 50), std::nullopt);
    const auto second = surface.snapshot();
    ASSERT_TRUE(second);
    EXPECT_NE(second, first);
    EXPECT_EQ(second->pixels, first->pixels);
    surface.enqueue(grayBuffer(4, 8, 60), std::nullopt);
    const auto third = surface.snapshot();
    ASSERT_TRUE(third);
    EXPECT_EQ(third->pixels[0], 60);
    EXPECT_EQ(second->pixels[0], 50);
    EXPECT_EQ(surface.snapshot(), third);
}

TEST_F(SampleBufferSurfaceTest, HoldsEarlyFramesUntilTheyAreDueAndNeverLetsThemBeOvertaken) {
    SampleBufferSurface surface;
    ShownFrames shown(surface);
    // The first timestamped frame sets the delay: shown at once.
    surface.enqueue(grayBuffer(2, 2, 1), 10.0);
    // The next ones come 20 ms earlier than the delay says (a pause ends a
    // quiet frame's exemption only below 45 ms gaps).
    surface.enqueue(grayBuffer(2, 2, 2), 10.03);
    surface.enqueue(grayBuffer(2, 2, 3), 10.04);
    EXPECT_EQ(shown.seen(), std::vector<int>{1});
    clock->advance(30ms);
    ASSERT_TRUE(shown.waitFor(2));
    EXPECT_EQ(shown.seen(), (std::vector<int>{1, 2}));
    // A frame without timestamp shows every held frame first.
    surface.enqueue(grayBuffer(2, 2, 4), std::nullopt);
    EXPECT_EQ(shown.seen(), (std::vector<int>{1, 2, 3, 4}));
}

TEST_F(SampleBufferSurfaceTest, SwitchingPacingOffShowsHeldFrames) {
    SampleBufferSurface surface;
    ShownFrames shown(surface);
    surface.enqueue(grayBuffer(2, 2, 1), 10.0);
    surface.enqueue(grayBuffer(2, 2, 2), 10.03);
    EXPECT_EQ(shown.seen(), std::vector<int>{1});
    surface.setPacesFrames(false);
    EXPECT_EQ(shown.seen(), (std::vector<int>{1, 2}));
    surface.enqueue(grayBuffer(2, 2, 3), 10.5);
    EXPECT_EQ(shown.seen(), (std::vector<int>{1, 2, 3}));
}

TEST_F(SampleBufferSurfaceTest, FlushDropsHeldFramesAndBlanksTheLayerButKeepsThePicture) {
    SampleBufferSurface surface;
    ShownFrames shown(surface);
    surface.enqueue(grayBuffer(2, 2, 1), 10.0);
    surface.enqueue(grayBuffer(2, 2, 2), 10.03);
    surface.flush();
    EXPECT_FALSE(surface.layer()->shown());
    ASSERT_TRUE(surface.snapshot());
    EXPECT_EQ(surface.snapshot()->pixels[0], 1);
    clock->advance(1s);
    // After the flush the first timestamped frame is due at once (its
    // arrival is later than the last due time).
    surface.enqueue(grayBuffer(2, 2, 3), 10.04);
    EXPECT_EQ(shown.seen(), (std::vector<int>{1, 3}));
    EXPECT_TRUE(surface.layer()->shown());
}

TEST_F(SampleBufferSurfaceTest, TurnsFramesByTheRequestedQuarterTurns) {
    struct Case {
        int requested;
        int stored;
        Size shown;
    };
    const Case cases[] = {{0, 0, {4, 8}}, {4, 0, {4, 8}}, {5, 1, {8, 4}}, {-1, 3, {8, 4}}, {2, 2, {4, 8}}};
    SampleBufferSurface surface;
    for (const auto& c : cases) {
        surface.setQuarterTurns(c.requested);
        EXPECT_EQ(surface.quarterTurns(), c.stored) << c.requested;
        surface.enqueue(grayBuffer(4, 8, 9), std::nullopt);
        EXPECT_EQ(surface.frameTurns(), c.stored) << c.requested;
        EXPECT_EQ(surface.frameSize(), c.shown) << c.requested;
    }
    // A frame the rotator cannot turn is shown as it came.
    auto planar = grayBuffer(4, 8, 9);
    planar->pixelFormat = pixelFormat420BiPlanarFullRange;
    surface.setQuarterTurns(1);
    surface.enqueue(planar, std::nullopt);
    EXPECT_EQ(surface.frameTurns(), 0);
    EXPECT_EQ(surface.frameSize(), (Size{4, 8}));
}

// Counts the size and picture callbacks.
struct ChangeLog {
    explicit ChangeLog(SampleBufferSurface& surface) {
        surface.setOnFrameSizeChange([this](Size size) { sizes.push_back(size); });
        surface.setOnPictureChange([this] { ++pictures; });
    }
    void clear() {
        sizes.clear();
        pictures = 0;
    }
    std::vector<Size> sizes;
    int pictures = 0;
};

TEST_F(SampleBufferSurfaceTest, ReportsSizeAndPictureChanges) {
    SampleBufferSurface surface;
    ChangeLog changes(surface);
    surface.enqueue(framedBuffer(108, 200, 4, 0, 4, 0), std::nullopt);
    EXPECT_EQ(changes.sizes, (std::vector<Size>{Size{108, 200}}));
    EXPECT_EQ(changes.pictures, 1);

    // A crop comes up on a frame of the same size: both change.
    changes.clear();
    surface.setDisplayPixels(Size{100, 200});
    surface.enqueue(framedBuffer(108, 200, 4, 0, 4, 0), std::nullopt);
    EXPECT_EQ(changes.sizes, (std::vector<Size>{Size{100, 200}}));
    EXPECT_EQ(changes.pictures, 1);
    EXPECT_EQ(surface.frameSize(), (Size{100, 200}));
    EXPECT_EQ(surface.contentRect(), Rect(4.0 / 108, 0, 100.0 / 108, 1));
    EXPECT_EQ(surface.snapshot()->width, 100);

    // The same again: nothing changes.
    changes.clear();
    surface.enqueue(framedBuffer(108, 200, 4, 0, 4, 0), std::nullopt);
    EXPECT_TRUE(changes.sizes.empty());
    EXPECT_EQ(changes.pictures, 0);

    // The buffer grows, the crop keeps its size: the picture changes only.
    surface.enqueue(framedBuffer(110, 200, 5, 0, 5, 0), std::nullopt);
    EXPECT_TRUE(changes.sizes.empty());
    EXPECT_EQ(changes.pictures, 1);

    // The crop moves without changing its size: the picture changes only.
    // A sure crop is measured again after 600 frames.
    for (int i = 0; i < 599; ++i) surface.enqueue(framedBuffer(110, 200, 5, 0, 5, 0), std::nullopt);
    changes.clear();
    surface.enqueue(framedBuffer(110, 200, 4, 0, 6, 0), std::nullopt);
    EXPECT_TRUE(changes.sizes.empty());
    EXPECT_EQ(changes.pictures, 1);
    EXPECT_EQ(surface.contentRect().origin.x, 4.0 / 110);
}

TEST_F(SampleBufferSurfaceTest, DecidesAndLogsTheCrop) {
    tolvane::testing::LoggedLines logged('I');
    SampleBufferSurface surface;
    ShownFrames shown(surface);
    surface.setDisplayPixels(Size{1179, 2556});
    // A coding margin that is not black: expected, not sure.
    surface.enqueue(grayBuffer(1184, 2560, 120), std::nullopt);
    ASSERT_EQ(logged.lines().size(), 1u);
    EXPECT_EQ(logged.lines()[0],
              "mirror: 1184×2560 frames for a 1179×2556 screen (turned 0): picture 1179×2556 at 0,0 "
              "(no black border to go by yet)");
    EXPECT_EQ(shown.crops.back(), Rect(0, 0, 1179, 2556));
    // The same decision again after 30 frames logs nothing.
    for (int i = 0; i < 40; ++i) surface.enqueue(grayBuffer(1184, 2560, 120), std::nullopt);
    EXPECT_EQ(logged.lines().size(), 1u);

    // Turned: decided afresh.
    logged.clear();
    surface.setQuarterTurns(1);
    surface.enqueue(framedBuffer(1184, 2560, 0, 0, 5, 4), std::nullopt);
    ASSERT_EQ(logged.lines().size(), 1u);
    EXPECT_EQ(logged.lines()[0],
              "mirror: 2560×1184 frames for a 1179×2556 screen (turned 1): picture 2556×1179 at 4,0");

    // A frame that is the screen but for a few columns: shown whole, nothing logged.
    logged.clear();
    surface.setQuarterTurns(0);
    surface.enqueue(grayBuffer(1180, 2560, 120), std::nullopt);
    EXPECT_EQ(shown.crops.back(), std::nullopt);
    EXPECT_TRUE(logged.lines().empty());

    // Going from a crop to none says so.
    surface.setDisplayPixels(Size{100, 200});
    surface.enqueue(framedBuffer(108, 200, 4, 0, 4, 0), std::nullopt);
    surface.setDisplayPixels(Size{60, 100});
    logged.clear();
    for (int i = 0; i < 2; ++i) surface.enqueue(framedBuffer(108, 200, 4, 0, 4, 0), std::nullopt);
    ASSERT_EQ(logged.lines().size(), 1u);
    EXPECT_EQ(logged.lines()[0], "mirror: 108×200 frames for a 60×100 screen (turned 0): shown whole "
                                 "(no black border to go by yet)");
}

TEST_F(SampleBufferSurfaceTest, ReplicasShowTheSameFrames) {
    SampleBufferSurface surface;
    const auto early = surface.makeReplica();
    ASSERT_TRUE(early);
    EXPECT_FALSE(early->shown());
    surface.enqueue(grayBuffer(2, 2, 7), std::nullopt);
    ASSERT_TRUE(early->shown());
    EXPECT_EQ(early->shown()->buffer, surface.latest());

    // A replica made later shows the current picture at once, uncounted.
    const auto late = surface.makeReplica();
    ASSERT_TRUE(late->shown());
    EXPECT_EQ(late->shown()->buffer, surface.latest());
    EXPECT_EQ(surface.frameSerial(), 1u);

    // A failed renderer is flushed before the next frame and recovers.
    surface.layer()->fail();
    early->fail();
    surface.enqueue(grayBuffer(2, 2, 8), std::nullopt);
    EXPECT_EQ(surface.layer()->status(), DisplayLayer::Status::rendering);
    EXPECT_EQ(early->shown()->buffer, surface.latest());
    EXPECT_EQ(late->samplesShown(), 2u);

    surface.removeReplica(early);
    EXPECT_FALSE(early->shown());
    surface.enqueue(grayBuffer(2, 2, 9), std::nullopt);
    EXPECT_FALSE(early->shown());
    EXPECT_EQ(late->samplesShown(), 3u);

    // A layer that is no replica is only flushed.
    const auto stranger = std::make_shared<DisplayLayer>();
    stranger->enqueue(*SampleBufferSurface::displaySample(surface.latest()));
    surface.removeReplica(stranger);
    EXPECT_FALSE(stranger->shown());
    surface.enqueue(grayBuffer(2, 2, 10), std::nullopt);
    EXPECT_EQ(late->samplesShown(), 4u);
    EXPECT_EQ(stranger->samplesShown(), 1u);
}

// A frame shown on the decoder's thread is told there, to the watchers of
// the main layer and of its replicas alike; a flush tells only the main
// layer, which it blanks.
TEST_F(SampleBufferSurfaceTest, LayerWatchersHearOfFramesOnTheThreadThatShowsThem) {
    SampleBufferSurface surface;
    const auto replica = surface.makeReplica();
    std::mutex mutex;
    std::vector<std::string> heard;
    std::set<std::thread::id> threads;
    const auto watching = [&](const std::shared_ptr<DisplayLayer>& layer, std::string name) {
        return layer->shownChanged.connect([&, layer, name] {
            const auto sample = layer->shown();
            std::lock_guard guard(mutex);
            heard.push_back(name + " " + (sample ? std::to_string(sample->buffer->row(0)[0]) : "blank"));
            threads.insert(std::this_thread::get_id());
        });
    };
    const Connection main = watching(surface.layer(), "main");
    const Connection copy = watching(replica, "replica");
    std::thread::id decoder;
    tolvane::testing::EndingThread([&] {
        decoder = std::this_thread::get_id();
        surface.enqueue(grayBuffer(2, 2, 40), std::nullopt);
        surface.flush();
    }).join();
    EXPECT_EQ(heard, (std::vector<std::string>{"main 40", "replica 40", "main blank"}));
    EXPECT_EQ(threads, std::set<std::thread::id>{decoder});
}

TEST_F(SampleBufferSurfaceTest, ReadySamplesAreShownAsTheyCome) {
    SampleBufferSurface surface;
    ShownFrames shown(surface);
    auto sample = *SampleBufferSurface::displaySample(grayBuffer(3, 3, 40));
    sample.displayImmediately = false;
    surface.setQuarterTurns(1);
    surface.enqueue(sample);
    EXPECT_EQ(shown.seen(), std::vector<int>{40});
    EXPECT_TRUE(surface.layer()->shown()->displayImmediately);
    EXPECT_EQ(surface.frameSerial(), 1u);
    EXPECT_FALSE(SampleBufferSurface::displaySample(std::make_shared<PixelBuffer>()));
}

// Picture checks: frames of 96 x 192 pixels map one pixel to one grid cell.
std::shared_ptr<PixelBuffer> cellsBuffer(std::uint8_t gray, int changedCells = 0, std::uint8_t changedGray = 0) {
    auto buffer = grayBuffer(96 * 3, 192 * 3, gray);
    for (int i = 0; i < changedCells; ++i) paintGray(*buffer, (i % 96) * 3, (i / 96) * 3, 3, 3, changedGray);
    return buffer;
}

class PictureCheckTest : public SurfaceTest {
protected:
    // Shows a frame 0.1 s from now, so that it is sampled, and lets another
    // 0.1 s pass.
    void show(std::shared_ptr<PixelBuffer> frame) {
        clock->advance(100ms);
        surface.enqueue(std::move(frame), std::nullopt);
        clock->advance(100ms);
    }
    // Checks on another thread; `meanwhile` runs while the check waits.
    PictureCheck check(double since, const std::function<void()>& meanwhile = {}) {
        auto answer = tolvane::testing::aside([&] { return surface.checkPicture(since); });
        const auto deadline = std::chrono::steady_clock::now() + 10s;
        while (answer.wait_for(1ms) != std::future_status::ready && std::chrono::steady_clock::now() < deadline) {
            if (clock->sleepers() == 0) continue;
            if (meanwhile) meanwhile();
            clock->advance(100ms);
        }
        return answer.get();
    }

    SampleBufferSurface surface;
};

TEST_F(PictureCheckTest, AnswersChangedWithoutABaseline) {
    EXPECT_EQ(check(hostMediaTime()), PictureCheck::changed);
    show(cellsBuffer(100));
    EXPECT_EQ(check(hostMediaTime() - 10), PictureCheck::changed);
    // A frame of another size cannot be compared cell by cell.
    const double since = hostMediaTime();
    show(grayBuffer(100, 100, 100));
    EXPECT_EQ(check(since), PictureCheck::changed);
}

TEST_F(PictureCheckTest, TellsNoiseFromLastingAndMovingChanges) {
    show(cellsBuffer(100));
    const double since = hostMediaTime();
    EXPECT_EQ(check(since), PictureCheck::same);
    show(cellsBuffer(100, 23, 116));
    EXPECT_EQ(check(since), PictureCheck::same);
    show(cellsBuffer(100, 24, 109));
    EXPECT_EQ(check(since), PictureCheck::changed);
    show(cellsBuffer(100, 1, 117));
    EXPECT_EQ(check(since), PictureCheck::changed);
    // The same cells change again while the check waits.
    show(cellsBuffer(100, 30, 200));
    EXPECT_EQ(check(since, [&] { surface.enqueue(cellsBuffer(100, 30, 40), std::nullopt); }), PictureCheck::moving);
}

TEST_F(PictureCheckTest, KeepsOnlyPicturesThatChangedInItsHistory) {
    show(cellsBuffer(100));
    const double since = hostMediaTime();
    // More unchanged frames than the history holds do not push the first out.
    for (int i = 0; i < 160; ++i) show(cellsBuffer(100));
    EXPECT_EQ(check(since), PictureCheck::same);
    // Changed pictures do, once more than 150 of them came.
    for (int i = 0; i < 151; ++i) show(cellsBuffer(100, 1, std::uint8_t(i % 2 ? 150 : 100)));
    EXPECT_EQ(check(since), PictureCheck::changed);
}

TEST_F(PictureCheckTest, IgnoresCellsThatBlink) {
    show(cellsBuffer(100));
    const double since = hostMediaTime();
    // A caret that left and came back twice, now shown again.
    for (int i = 0; i < 2; ++i) {
        show(cellsBuffer(100, 30, 0));
        show(cellsBuffer(100));
    }
    show(cellsBuffer(100, 30, 0));
    EXPECT_EQ(check(since), PictureCheck::same);
}

TEST_F(SampleBufferSurfaceTest, ProbesPlacesForInk) {
    SampleBufferSurface surface;
    EXPECT_FALSE(surface.drawsInk({Rect(0, 0, 10, 10)}, Size{100, 200}));
    auto frame = framedBuffer(108, 200, 4, 0, 4, 0, 128);
    for (int y = 0; y < 100; y += 4) paintGray(*frame, 4, y, 100, 2, 250);  // stripes in the top half
    surface.setDisplayPixels(Size{100, 200});
    surface.enqueue(frame, std::nullopt);
    // Screen points are half the pixels.
    const auto inked =
        surface.drawsInk({Rect(0, 0, 50, 50), Rect(0, 50, 50, 50), Rect(0, 0, 2, 20)}, Size{50, 100});
    ASSERT_TRUE(inked);
    EXPECT_EQ(*inked, (std::vector<bool>{true, false, false}));
    EXPECT_FALSE(surface.drawsInk({Rect(0, 0, 50, 50)}, Size{100, 50}));
    EXPECT_FALSE(surface.drawsInk({Rect(0, 0, 50, 50)}, Size{0, 50}));
}

TEST_F(SampleBufferSurfaceTest, ATreeIsHiddenWhenFewOfItsTextsPlacesShowInk) {
    // Eight texts, one above the other, on a screen of 100 x 400 points
    // shown one pixel per point.
    std::string nodes = R"([{"y":"Application","l":"App","f":[0,0,100,400]})";
    for (int i = 0; i < 8; ++i)
        nodes += R"(,{"y":"StaticText","p":0,"d":1,"l":"Text )" + std::to_string(i) + R"(","f":[10,)" +
                 std::to_string(20 + 40 * i) + ",60,20]}";
    const auto tree = AccessibilityTree::fromJSON(R"({"nodes":)" + nodes + "]}", 7, true, 0);
    struct Case {
        int inked;  // how many of the texts' places draw stripes
        bool hidden;
    } cases[] = {{0, true}, {2, true}, {3, false}, {8, false}};
    for (const auto& c : cases) {
        SampleBufferSurface surface;
        auto frame = grayBuffer(100, 400, 128);
        for (int i = 0; i < c.inked; ++i)
            for (int y = 20 + 40 * i; y < 40 + 40 * i; y += 4) paintGray(*frame, 10, y, 60, 2, 250);
        surface.enqueue(frame, std::nullopt);
        tolvane::testing::LoggedInfo info;
        EXPECT_EQ(surface.hides(tree, Size{100, 400}, "sim:Test#0000"), c.hidden) << c.inked;
        if (c.hidden) {
            EXPECT_EQ(info.lines(), std::vector<std::string>{"[sim:Test#0000] tree 7: the picture draws " +
                                                             std::to_string(c.inked) +
                                                             " of 8 elements' places: something is drawn over them"});
        }
    }
    // Fewer than two places to look at can't tell.
    SampleBufferSurface surface;
    surface.enqueue(grayBuffer(100, 400, 128), std::nullopt);
    const auto one = AccessibilityTree::fromJSON(
        R"({"nodes":[{"y":"Application","l":"App","f":[0,0,100,400]},{"y":"StaticText","p":0,"d":1,"l":"Alone","f":[10,20,60,20]}]})",
        1, true, 0);
    EXPECT_FALSE(surface.hides(one, Size{100, 400}, "sim:Test#0000"));
}

}  // namespace
