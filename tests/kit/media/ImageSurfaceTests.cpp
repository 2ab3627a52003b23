// The still-image surface the window tests and benchmarks show pictures on
// (tests/support): turning, size and picture callbacks, frames handed on,
// counting, and the layer updated on the main queue, as those tests expect.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>
#include <vector>

#include "foundation/MainQueue.h"
#include "support/ImageSurface.h"
#include "support/ScopedManualClock.h"
#include "Deadlines.h"

using namespace tolvane;
using namespace std::chrono_literals;

namespace {

// A picture whose top-left pixel is red and the rest blue.
std::shared_ptr<const RGBAImage> markedPicture(int width, int height) {
    auto picture = std::make_shared<RGBAImage>();
    picture->width = width;
    picture->height = height;
    picture->pixels.resize(picture->bytesPerRow() * height);
    for (std::size_t i = 0; i < picture->pixels.size(); i += 4) {
        picture->pixels[i + 2] = 255;
        picture->pixels[i + 3] = 255;
    }
    picture->pixels[0] = 255;
    picture->pixels[2] = 0;
    return picture;
}

class ImageSurfaceTest : public ::testing::Test {
protected:
    void SetUp() override {
        MainQueue::resetForTesting();
        surface.setOnFrameSizeChange([this](Size size) { events.push_back("size " + describe(size)); });
        surface.setOnPictureChange([this] { events.push_back("picture"); });
        surface.addFrameSink(frames);
    }
    void TearDown() override { MainQueue::resetForTesting(); }

    static std::string describe(Size size) {
        return std::to_string(int(size.width)) + "x" + std::to_string(int(size.height));
    }

    // Notes each frame handed on among the other events.
    class FrameNotes : public FrameSink {
    public:
        explicit FrameNotes(std::vector<std::string>& events) : events_(events) {}
        void append(const MirrorFrame& frame) override {
            const auto& image = std::get<std::shared_ptr<const RGBAImage>>(frame.picture);
            events_.push_back("frame " + describe(Size{double(image->width), double(image->height)}));
        }

    private:
        std::vector<std::string>& events_;
    };

    tolvane::testing::ScopedManualClock clock;
    tolvane::testing::ImageSurface surface;
    std::vector<std::string> events;
    std::shared_ptr<FrameNotes> frames = std::make_shared<FrameNotes>(events);
};

TEST_F(ImageSurfaceTest, StartsEmpty) {
    EXPECT_EQ(surface.frameSize(), (Size{0, 0}));
    EXPECT_EQ(surface.contentRect(), unitRect);
    EXPECT_EQ(surface.framesPerSecond(), 0);
    EXPECT_EQ(surface.snapshot(), nullptr);
    EXPECT_EQ(surface.makeReplica(), nullptr);
    EXPECT_EQ(surface.quarterTurns(), 0);
    EXPECT_EQ(surface.layer()->videoGravity, VideoGravity::resizeAspect);
    EXPECT_EQ(surface.layer()->backgroundColor, 0x000000ffu);
    EXPECT_FALSE(surface.layer()->shown());
}

TEST_F(ImageSurfaceTest, SizeAndPictureChangesAreToldForTheFirstImageAndNewSizesOnly) {
    surface.display(markedPicture(100, 50));
    surface.display(markedPicture(100, 50));
    surface.display(markedPicture(60, 50));
    EXPECT_EQ(events, (std::vector<std::string>{"frame 100x50", "size 100x50", "picture", "frame 100x50",
                                                "frame 60x50", "size 60x50", "picture"}));
    EXPECT_EQ(surface.frameSize(), (Size{60, 50}));
    EXPECT_EQ(surface.framesPerSecond(), 3);
    clock->advance(1001ms);
    EXPECT_EQ(surface.framesPerSecond(), 0);
}

TEST_F(ImageSurfaceTest, ImagesAreTurnedByTheQuarterTurnsAskedFor) {
    struct Case {
        int asked, stored;
        Size size;
        std::size_t markAt;  // where the top-left pixel went, in pixels from the start
    };
    const Case cases[] = {
        {1, 1, {50, 100}, 49},   // top right
        {2, 2, {100, 50}, 49 * 100 + 99},
        {5, 1, {50, 100}, 49},
        {-1, 3, {50, 100}, 99 * 50},  // bottom left
        {4, 0, {100, 50}, 0},
    };
    for (const auto& c : cases) {
        surface.setQuarterTurns(c.asked);
        EXPECT_EQ(surface.quarterTurns(), c.stored) << c.asked;
        const auto original = markedPicture(100, 50);
        surface.display(original);
        EXPECT_EQ(surface.frameSize(), c.size) << c.asked;
        const auto shown = surface.snapshot();
        ASSERT_TRUE(shown);
        if (c.stored == 0) {
            EXPECT_EQ(shown, original);  // not copied
        }
        EXPECT_EQ(shown->pixels[4 * c.markAt], 255) << c.asked;
        EXPECT_EQ(shown->pixels[4 * c.markAt + 2], 0) << c.asked;
    }
}

TEST_F(ImageSurfaceTest, TheLayerShowsTheImageOnlyFromTheMainQueue) {
    tolvane::testing::EndingThread([&] { surface.display(markedPicture(4, 2)); }).join();
    EXPECT_EQ(events.size(), 3u);  // the callbacks ran on the displaying thread
    EXPECT_FALSE(surface.layer()->shown());
    MainQueue::drain();
    const auto sample = surface.layer()->shown();
    ASSERT_TRUE(sample);
    EXPECT_TRUE(sample->displayImmediately);
    ASSERT_TRUE(sample->buffer);
    EXPECT_EQ(sample->buffer->width, 4);
    EXPECT_EQ(sample->buffer->height, 2);
    EXPECT_EQ(sample->buffer->pixelFormat, pixelFormatBGRA);
    // Blue, green, red, alpha: the red mark, then blue.
    const std::uint8_t* row = sample->buffer->row(0);
    EXPECT_EQ((std::vector<int>{row[0], row[1], row[2], row[3], row[4], row[6]}),
              (std::vector<int>{0, 0, 255, 255, 255, 0}));
}

// What draws the layer hears of each new image where the layer changes:
// on the main queue, one notice per image, the image shown by then.
TEST_F(ImageSurfaceTest, TheLayersWatchersHearOfEachImageOnTheMainQueue) {
    std::vector<int> widths;
    const Connection watch = surface.layer()->shownChanged.connect([&] {
        EXPECT_TRUE(MainQueue::isMainThread());
        const auto sample = surface.layer()->shown();
        widths.push_back(sample ? sample->buffer->width : 0);
    });
    tolvane::testing::EndingThread([&] {
        surface.display(markedPicture(4, 2));
        surface.display(markedPicture(6, 2));
    }).join();
    EXPECT_TRUE(widths.empty());
    MainQueue::drain();
    EXPECT_EQ(widths, (std::vector<int>{4, 6}));
}

}  // namespace
