// A foldable's panel pictures on a manual clock: pictures held while the
// screen changes and shown once settled, input that ends a change, panels
// going dark a fade late and lighting up again, replicas, the size and
// darkness tests; the engine's share (which models have them, input,
// turns, stop); and a virtual foldable whose inner replica follows its
// hinge.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "EngineTestSupport.h"
#include "GrayBuffers.h"
#include "ScopedManualClock.h"
#include "TestSupport.h"
#include "foundation/MainQueue.h"
#include "simulatorengine/SimulatorEngine.h"
#include "simulatorengine/SimulatorPanelPictures.h"

namespace tolvane {
namespace {

using namespace std::chrono_literals;

const DeviceModel::PixelSize duoInner{2007, 2853};
const SimulatorPanelPictures::Settle engineSettle{0.15, 0.3, 1.5};

std::shared_ptr<const PixelBuffer> litPicture(std::uint8_t gray = 200) {
    return testing::grayBuffer(8, 8, gray);
}
std::shared_ptr<const PixelBuffer> darkPicture() {
    return testing::grayBuffer(8, 8, 0);
}

const PixelBuffer* shownOn(const DisplayLayer& layer) {
    const auto sample = layer.shown();
    return sample ? sample->buffer.get() : nullptr;
}

class PanelPictures : public ::testing::Test {
protected:
    testing::ScopedManualClock clock;
    std::shared_ptr<SimulatorPanelPictures> pictures = SimulatorPanelPictures::make(duoInner, engineSettle);
    std::shared_ptr<DisplayLayer> cover = pictures->makeReplica(false);
    std::shared_ptr<DisplayLayer> inner = pictures->makeReplica(true);
    // What the handlers were told, in order: "settled cover" or "dark inner",
    // with " after <n>" when a previous picture came along (n: its gray).
    std::vector<std::string> told;

    ~PanelPictures() override {
        pictures.reset();
        MainQueue::resetForTesting();
    }
    void handleBoth() {
        pictures->setOnSettledPicture([this](bool isInner, std::shared_ptr<const PixelBuffer> previous) {
            told.push_back(std::string("settled ") + (isInner ? "inner" : "cover") +
                           (previous ? " after " + std::to_string(previous->bytes[0]) : ""));
        });
        pictures->setOnDark(
            [this](bool isInner) { told.push_back(std::string("dark ") + (isInner ? "inner" : "cover")); });
    }
    // Runs the main queue until the handlers were told `n` things in all.
    bool toldTimes(std::size_t n) {
        return MainQueue::runUntil([&] { return told.size() >= n; });
    }
    // Moves the clock on; with something still held, the check that ran
    // then is waiting for its next turn.
    void advance(std::chrono::milliseconds by) { clock->advance(by); }
    bool checkedAndStillHolding() { return clock->waitForSleepers(1); }
};

TEST_F(PanelPictures, WithoutAChangeEveryPictureGoesStraightToItsPanelsReplicas) {
    const auto a = litPicture(100), b = litPicture(110), c = litPicture(120);
    pictures->receive(a, false);
    EXPECT_EQ(shownOn(*cover), a.get());
    EXPECT_EQ(shownOn(*inner), nullptr) << "the other panel's replicas stay as they were";
    pictures->receive(b, true);
    EXPECT_EQ(shownOn(*inner), b.get());
    EXPECT_EQ(clock->sleepers(), 0) << "nothing held, no check waiting";

    // A replica made now starts with its panel's latest picture; a removed
    // one is blanked and fed no more.
    auto late = pictures->makeReplica(true);
    EXPECT_EQ(shownOn(*late), b.get());
    EXPECT_EQ(late->videoGravity, VideoGravity::resizeAspectFill);
    pictures->removeReplica(late);
    EXPECT_EQ(shownOn(*late), nullptr);
    pictures->receive(c, true);
    EXPECT_EQ(shownOn(*late), nullptr);
    EXPECT_EQ(shownOn(*inner), c.get());
    EXPECT_EQ(late->samplesShown(), 1u);
}

TEST_F(PanelPictures, DuringAChangeAPictureWaitsForQuietAndTheShortestTime) {
    handleBoth();
    const auto before = litPicture(90), first = litPicture(100), second = litPicture(110),
               third = litPicture(120);
    pictures->receive(before, true);  // the panel lights up: told, then shown
    ASSERT_TRUE(toldTimes(1));
    ASSERT_EQ(shownOn(*inner), before.get());

    pictures->markChange();  // t = 0
    pictures->receive(first, true);
    EXPECT_EQ(shownOn(*inner), before.get()) << "held";
    advance(100ms);  // 0.1: the first check finds it 0.1 s old
    ASSERT_TRUE(checkedAndStillHolding());
    pictures->receive(second, true);  // replaces it, 0.1
    advance(120ms);                   // 0.22: quiet for 0.12 s only
    ASSERT_TRUE(checkedAndStillHolding());
    advance(60ms);  // 0.28: quiet long enough, but not yet 0.3 s after the change
    ASSERT_TRUE(checkedAndStillHolding());
    pictures->receive(third, true);  // 0.28
    advance(60ms);                   // 0.34: late enough, but quiet for 0.06 s only
    ASSERT_TRUE(checkedAndStillHolding());
    EXPECT_EQ(shownOn(*inner), before.get());
    EXPECT_EQ(inner->samplesShown(), 1u);

    advance(120ms);  // 0.46
    ASSERT_TRUE(testing::waitUntil([&] { return shownOn(*inner) == third.get(); }));
    EXPECT_EQ(inner->samplesShown(), 2u) << "the replaced pictures never reached the replicas";
    ASSERT_TRUE(toldTimes(2));
    EXPECT_EQ(told, (std::vector<std::string>{"settled inner", "settled inner after 90"}));
    EXPECT_EQ(shownOn(*cover), nullptr);
}

TEST_F(PanelPictures, PicturesAreHeldNoLongerThanTheLongestTime) {
    pictures->markChange();
    std::vector<std::shared_ptr<const PixelBuffer>> kept;
    // A picture every 0.1 s: never quiet for 0.15 s.
    for (int step = 0; step < 15; ++step) {
        kept.push_back(litPicture(static_cast<std::uint8_t>(100 + step)));
        pictures->receive(kept.back(), false);
        if (step == 14) break;
        advance(100ms);
        ASSERT_TRUE(checkedAndStillHolding()) << step;
    }
    // The first check 1.5 s after the change shows what it holds, however new.
    advance(130ms);
    ASSERT_TRUE(testing::waitUntil([&] { return shownOn(*cover) == kept.back().get(); }));
    EXPECT_EQ(cover->samplesShown(), 1u);
    const auto after = litPicture(50);
    pictures->receive(after, false);
    EXPECT_EQ(shownOn(*cover), after.get()) << "the change is over: nothing is held";
}

TEST_F(PanelPictures, InputShowsEveryHeldPictureAtOnce) {
    handleBoth();
    const auto coverBefore = litPicture(60), innerBefore = litPicture(70);
    pictures->receive(coverBefore, false);
    pictures->receive(innerBefore, true);
    ASSERT_TRUE(toldTimes(2));
    told.clear();

    pictures->markChange();
    const auto a = litPicture(100), b = litPicture(110);
    pictures->receive(b, true);
    pictures->receive(a, false);
    EXPECT_EQ(shownOn(*cover), coverBefore.get());
    pictures->noteInput();
    EXPECT_EQ(shownOn(*cover), a.get());
    EXPECT_EQ(shownOn(*inner), b.get());
    ASSERT_TRUE(toldTimes(2));
    EXPECT_EQ(told, (std::vector<std::string>{"settled cover after 60", "settled inner after 70"}))
        << "in panel order";

    const auto c = litPicture(120);
    pictures->receive(c, false);
    EXPECT_EQ(shownOn(*cover), c.get()) << "the input ended the change";
}

TEST_F(PanelPictures, APanelGoingDarkIsToldAtOnceAndShownAFadeLater) {
    handleBoth();
    const auto lit = litPicture(100), firstDark = darkPicture(), newerDark = darkPicture();
    pictures->receive(lit, false);
    ASSERT_TRUE(toldTimes(1));
    ASSERT_EQ(shownOn(*cover), lit.get());

    pictures->receive(firstDark, false);  // t = 0
    ASSERT_TRUE(toldTimes(2));
    EXPECT_EQ(told.back(), "dark cover");
    EXPECT_EQ(shownOn(*cover), lit.get()) << "fading out";
    auto late = pictures->makeReplica(false);
    EXPECT_EQ(shownOn(*late), firstDark.get()) << "a new replica has nothing to fade";

    ASSERT_TRUE(clock->waitForSleepers(1));
    advance(100ms);
    pictures->receive(newerDark, false);  // dark again while fading: no second fade
    EXPECT_EQ(clock->sleepers(), 1);
    advance(70ms);
    ASSERT_TRUE(testing::waitUntil([&] { return shownOn(*cover) == newerDark.get(); }));
    EXPECT_EQ(cover->samplesShown(), 2u);
    MainQueue::drain();
    EXPECT_EQ(told.size(), 2u);
}

TEST_F(PanelPictures, ANewerFadeOutCancelsTheEndOfAnOlderOne) {
    handleBoth();
    const auto lit = litPicture(100), relit = litPicture(110), olderDark = darkPicture(),
               newerDark = darkPicture();
    pictures->receive(lit, true);
    ASSERT_TRUE(toldTimes(1));

    pictures->receive(olderDark, true);  // its fade ends at 0.16
    ASSERT_TRUE(clock->waitForSleepers(1));
    advance(100ms);
    pictures->receive(relit, true);
    ASSERT_TRUE(toldTimes(3));
    ASSERT_EQ(shownOn(*inner), relit.get());
    advance(20ms);
    pictures->receive(newerDark, true);  // its fade ends at 0.28
    // A held cover picture whose check falls due just after the older
    // fade's end (0.17): once that check has run, so has the fade's end.
    pictures->markChange();
    pictures->receive(litPicture(50), false);
    ASSERT_TRUE(clock->waitForSleepers(3));

    advance(80ms);  // 0.2: the older fade's end finds a newer fade-out
    ASSERT_TRUE(clock->waitForSleepers(2)) << "the newer fade and the check, waiting again";
    EXPECT_EQ(shownOn(*inner), relit.get());
    advance(100ms);  // 0.3; queued after the older end, on the same queue
    ASSERT_TRUE(testing::waitUntil([&] { return shownOn(*inner) == newerDark.get(); }));
    EXPECT_EQ(inner->samplesShown(), 3u) << "the older dark picture never reached the replicas";
    ASSERT_TRUE(toldTimes(4));
    EXPECT_EQ(told, (std::vector<std::string>{"settled inner", "dark inner", "settled inner", "dark inner"}));
}

TEST_F(PanelPictures, APanelLightingUpIsToldFirstThenShowsItsNewestPicture) {
    std::vector<const PixelBuffer*> shownWhenTold;
    pictures->setOnSettledPicture([&](bool isInner, std::shared_ptr<const PixelBuffer> previous) {
        told.push_back(std::string(isInner ? "inner" : "cover") + (previous ? " with previous" : ""));
        shownWhenTold.push_back(shownOn(*inner));
    });
    const auto dark = darkPicture(), waking = litPicture(100), newer = litPicture(110);
    pictures->receive(dark, true);  // no dark handler: shown at once
    ASSERT_EQ(shownOn(*inner), dark.get());

    pictures->receive(waking, true);
    pictures->receive(newer, true);  // before the app has been told
    EXPECT_EQ(shownOn(*inner), dark.get());
    ASSERT_TRUE(toldTimes(1));
    MainQueue::drain();
    EXPECT_EQ(told, (std::vector<std::string>{"inner"}));
    EXPECT_EQ(shownWhenTold, (std::vector<const PixelBuffer*>{dark.get()}));
    EXPECT_EQ(shownOn(*inner), newer.get());
    EXPECT_EQ(inner->samplesShown(), 2u);
}

TEST_F(PanelPictures, ResetForgetsThePicturesAndTheChange) {
    const auto a = litPicture(100), b = litPicture(110);
    pictures->receive(a, true);
    pictures->markChange();
    pictures->reset();
    EXPECT_EQ(shownOn(*pictures->makeReplica(true)), nullptr) << "no latest picture";
    EXPECT_EQ(shownOn(*inner), a.get()) << "the replicas stay registered with what they show";
    pictures->receive(b, true);
    EXPECT_EQ(shownOn(*inner), b.get()) << "no change going on";
}

TEST(PanelPictureSizes, TheInnerPanelInEitherOrientationExactly) {
    auto pictures = SimulatorPanelPictures::make(duoInner, engineSettle);
    const struct {
        Size size;
        bool inner;
    } cases[] = {
        {{2007, 2853}, true},  {{2853, 2007}, true},  {{2006, 2853}, false},
        {{2007, 2854}, false}, {{2853, 2008}, false}, {{1398, 2034}, false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(pictures->isInner(c.size), c.inner) << c.size.width << "x" << c.size.height;
}

TEST(PanelPictureSizes, DarkPictures) {
    auto speck = testing::grayBuffer(32, 32, 0);
    speck->bytes[0] = 3;  // a sample of the content test, too faint to see
    auto planar = std::make_shared<PixelBuffer>();
    planar->width = planar->height = 16;
    planar->pixelFormat = pixelFormat420BiPlanarFullRange;
    planar->bytesPerRow = 16;
    planar->bytes.assign(256, 0);
    auto otherFormat = std::make_shared<PixelBuffer>(*testing::grayBuffer(16, 16, 0));
    otherFormat->pixelFormat = 0x52474241;  // 'RGBA'
    const struct {
        const char* name;
        std::shared_ptr<const PixelBuffer> picture;
        bool dark;
    } cases[] = {
        {"black", testing::grayBuffer(16, 16, 0), true},
        {"white", testing::grayBuffer(16, 16, 255), false},
        {"uniform gray 7", testing::grayBuffer(16, 16, 7), true},
        {"uniform gray 8", testing::grayBuffer(16, 16, 8), false},
        {"black with a faint speck", speck, false},
        {"planar black", planar, true},
        {"another format", otherFormat, false},
        {"no pixels", std::make_shared<PixelBuffer>(), false},
        {"none", nullptr, false},
    };
    for (const auto& c : cases) EXPECT_EQ(SimulatorPanelPictures::isDarkPicture(c.picture), c.dark) << c.name;
}

// ---- The engine's share ----------------------------------------------------------

DeviceRecord foldableRecord(const std::string& udid, std::optional<std::string> productType = "iPhone19,4") {
    auto record = testing::bootedSimulatorRecord(udid, "Duo");
    record.productType = std::move(productType);
    return record;
}

TEST(PanelPicturesOfTheEngine, OnlyAModelWithASecondScreenHasThem) {
    const struct {
        std::optional<std::string> productType;
        bool has;
    } cases[] = {{"iPhone19,4", true}, {"iPhone17,1", false}, {"iPad16,3", false}, {std::nullopt, false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.productType.value_or("none"));
        auto engine = SimulatorEngine::make(foldableRecord("UDID", c.productType));
        ASSERT_EQ(engine->panelPictures() != nullptr, c.has);
        if (c.has) {
            EXPECT_TRUE(engine->panelPictures()->isInner({2853, 2007}));
        }
    }
}

TEST(PanelPicturesOfTheEngine, InputUnlessQuietEndsAChangeAndStopForgetsThePictures) {
    testing::ScopedManualClock clock;
    auto engine = SimulatorEngine::make(foldableRecord("UDID"));
    auto pictures = engine->panelPictures();
    auto replica = pictures->makeReplica(true);
    const auto held = litPicture(100);
    pictures->markChange();
    pictures->receive(held, true);

    engine->noteInput(false, true);  // quiet
    engine->noteInput(true, true);
    EXPECT_EQ(shownOn(*replica), nullptr);
    engine->noteInput(true);  // a finger that moves is input too
    EXPECT_EQ(shownOn(*replica), held.get());

    engine->stop();
    EXPECT_EQ(shownOn(*pictures->makeReplica(true)), nullptr);
    pictures.reset();
    engine.reset();
    MainQueue::resetForTesting();
}

// A turn marks a change even when the simulator then refuses it (a hosted
// simulator without a workspace port).
TEST(PanelPicturesOfTheEngine, ATurnMarksAChange) {
    testing::HostedEngineRig rig("iPhone", "Duo");
    rig.engine = SimulatorEngine::make(foldableRecord(rig.hosted->udid().string()));
    rig.startLive();
    auto replica = rig.engine->panelPictures()->makeReplica(false);
    EXPECT_THROW(rig.engine->rotate(DeviceOrientation::landscapeLeft), std::exception);
    const auto drawn = litPicture(100);
    rig.engine->panelPictures()->receive(drawn, false);
    EXPECT_EQ(shownOn(*replica), nullptr) << "held";
    rig.engine->noteInput();
    EXPECT_EQ(shownOn(*replica), drawn.get());
    MainQueue::resetForTesting();
}

// ---- A virtual foldable --------------------------------------------------------------

class PanelPicturesOfAVirtualFoldable : public testing::BootedVirtualSimulator {
protected:
    PanelPicturesOfAVirtualFoldable() : BootedVirtualSimulator(SimulatorPlatform::iOS) {}
    testing::TempDir caches;
    testing::ScopedEnv cacheEnv{"XDG_CACHE_HOME", caches.path().string()};
    std::shared_ptr<SimulatorEngine> engine;

    void TearDown() override {
        if (engine) engine->stop();
        BootedVirtualSimulator::TearDown();
        MainQueue::resetForTesting();
    }
    // Whether the replica shows a picture of that width, lit or dark;
    // runs the main queue meanwhile.
    static bool shows(const DisplayLayer& layer, int width, bool lit) {
        return MainQueue::runUntil(
            [&] {
                const auto sample = layer.shown();
                return sample && sample->buffer->width == width &&
                       SimulatorPanelPictures::isDarkPicture(sample->buffer) != lit;
            },
            20s);
    }
};

TEST_F(PanelPicturesOfAVirtualFoldable, TheInnerReplicaFollowsTheHinge) {
    boot("Duo", "com.apple.CoreSimulator.SimDeviceType.iPhone-Duo");
    auto record = foldableRecord(udid);
    engine = SimulatorEngine::make(record, backend);
    auto pictures = engine->panelPictures();
    ASSERT_NE(pictures, nullptr);
    std::vector<bool> settled;
    pictures->setOnSettledPicture(
        [&](bool inner, std::shared_ptr<const PixelBuffer>) { settled.push_back(inner); });
    pictures->setOnDark([](bool) {});
    auto inner = pictures->makeReplica(true);
    auto cover = pictures->makeReplica(false);
    engine->start();
    ASSERT_TRUE(engine->status().inputReady) << engine->status().message;
    ASSERT_TRUE(shows(*inner, 2007, true)) << "the foldable boots open";

    engine->fold(FoldPosture::closed);
    EXPECT_TRUE(shows(*cover, 1398, true));
    EXPECT_TRUE(shows(*inner, 2007, false)) << "the inner panel went dark";

    engine->fold(FoldPosture::open);
    EXPECT_TRUE(shows(*inner, 2007, true));
    EXPECT_NE(std::find(settled.begin(), settled.end(), true), settled.end());
}

}  // namespace
}  // namespace tolvane
