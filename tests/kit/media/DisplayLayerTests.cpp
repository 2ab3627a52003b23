// The display layer's notice of what it shows: told for every sample shown
// and every flush that blanks a picture, and for nothing else; on the
// thread that made the change, with the layer free to be read.
#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "media/DisplayLayer.h"
#include "Deadlines.h"

using namespace tolvane;

namespace {

DisplaySample displayLayerSample(int width) {
    auto buffer = std::make_shared<PixelBuffer>();
    buffer->width = width;
    buffer->height = 1;
    buffer->pixelFormat = pixelFormatBGRA;
    buffer->bytesPerRow = static_cast<std::size_t>(width) * 4;
    buffer->bytes.resize(buffer->bytesPerRow);
    return DisplaySample{buffer, 0, true};
}

}  // namespace

TEST(DisplayLayer, WatchersAreToldOfEachChangeOfWhatItShowsAndOfNothingElse) {
    DisplayLayer layer;
    int told = 0;
    const Connection watch = layer.shownChanged.connect([&] { ++told; });
    struct Step {
        std::string what;
        std::function<void()> act;
        bool tells;
        int shownWidth;  // 0: blank
    };
    const std::vector<Step> steps{
        {"a first sample", [&] { layer.enqueue(displayLayerSample(1)); }, true, 1},
        {"another sample", [&] { layer.enqueue(displayLayerSample(2)); }, true, 2},
        {"a flush that keeps the picture", [&] { layer.flush(false); }, false, 2},
        {"a flush that blanks it", [&] { layer.flush(true); }, true, 0},
        {"a flush of a blank layer", [&] { layer.flush(true); }, false, 0},
        {"a sample after the blank", [&] { layer.enqueue(displayLayerSample(3)); }, true, 3},
        {"a failure", [&] { layer.fail(); }, false, 3},
        {"a sample the failed renderer refuses", [&] { layer.enqueue(displayLayerSample(4)); }, false, 3},
        {"the flush that clears the failure", [&] { layer.flush(false); }, false, 3},
        {"a sample shown again", [&] { layer.enqueue(displayLayerSample(5)); }, true, 5},
    };
    for (const auto& step : steps) {
        const int before = told;
        step.act();
        EXPECT_EQ(told - before, step.tells ? 1 : 0) << step.what;
        const auto shown = layer.shown();
        EXPECT_EQ(shown ? shown->buffer->width : 0, step.shownWidth) << step.what;
    }
}

// Decoders and pacing show samples on threads of their own: each watcher
// hears of every sample on the thread that showed it, and may read the
// layer there (it is not told under the layer's lock). A dropped
// connection hears nothing more.
TEST(DisplayLayer, WatchersHearOnTheShowingThreadAndMayReadTheLayer) {
    DisplayLayer layer;
    std::mutex mutex;
    std::set<std::thread::id> threads;
    std::atomic<int> told{0};
    std::atomic<int> blank{0};
    Connection watch = layer.shownChanged.connect([&] {
        if (!layer.shown()) ++blank;
        ++told;
        std::lock_guard guard(mutex);
        threads.insert(std::this_thread::get_id());
    });
    std::vector<tolvane::testing::EndingThread> showing;
    std::set<std::thread::id> showers;
    for (int t = 0; t < 4; ++t)
        showing.emplace_back([&layer, t] {
            for (int i = 0; i < 100; ++i) layer.enqueue(displayLayerSample(1 + t));
        });
    for (auto& thread : showing) {
        showers.insert(thread.get_id());
        thread.join();
    }
    EXPECT_EQ(told, 400);
    EXPECT_EQ(blank, 0);
    EXPECT_EQ(threads, showers);
    EXPECT_EQ(layer.samplesShown(), 400u);

    watch.disconnect();
    layer.enqueue(displayLayerSample(1));
    layer.flush(true);
    EXPECT_EQ(told, 400);
}
