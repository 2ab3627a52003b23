// A device session's picture geometry, pose, fold values and stream
// statistics over a scripted engine and surface, with the log lines they
// write.
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "DeviceSessionTestEngine.h"
#include "LoggedErrors.h"
#include "ScopedManualClock.h"
#include "appmodel/DeviceSession.h"
#include "foundation/MainQueue.h"

using namespace tolvane;
using namespace tolvane::testing;
using namespace std::chrono_literals;
using Phase = EngineStatus::Phase;

namespace {

struct DeviceSessionGeometryFixture : DeviceSessionTestBase {
    void live() { report(sessionLive()); }
    void sample(int fps, std::optional<std::int64_t> bytes, int times) {
        {
            std::lock_guard lock(engine->picture->mutex);
            engine->picture->fps = fps;
        }
        {
            std::lock_guard lock(engine->mutex);
            engine->bytes = bytes;
        }
        for (int i = 0; i < times; ++i) session->sampleStats();
    }
};

TEST_F(DeviceSessionGeometryFixture, ThePictureIsLoggedOncePerDescription) {
    LoggedInfo logged;
    session->updateGeometry();
    EXPECT_TRUE(logged.lines().empty()) << "no picture yet";

    {
        std::lock_guard lock(engine->mutex);
        engine->scale = 3.0;
    }
    engine->picture->set(Size{1170.6, 2532});  // the picture hook updates the geometry on the main thread
    MainQueue::drain();
    EXPECT_EQ(session->frameSize().get(), (Size{1170.6, 2532}));
    session->updateGeometry();
    engine->picture->set(Size{1170.6, 2532});
    MainQueue::drain();

    {
        std::lock_guard lock(engine->mutex);
        engine->bodyTurns = 1;
        engine->interfaceTurns = 1;
        engine->scale = 1.5;
        engine->posture = FoldPosture::book;
    }
    engine->picture->set(Size{2532, 1170}, Rect{0.1, 0, 0.8, 1});
    MainQueue::drain();
    {
        std::lock_guard lock(engine->mutex);
        engine->interfaceTurns = 0;
        engine->posture.reset();
    }
    session->updateGeometry();

    EXPECT_EQ(logged.lines(), (std::vector<std::string>{
                                  tag + "picture 1170×2532 px, @3x, interface 0°",
                                  tag + "picture 2532×1170 px, content 0.100,0.000 0.800×1.000, @1.5x, interface 90°, "
                                        "fold book",
                                  tag + "picture 2532×1170 px, content 0.100,0.000 0.800×1.000, @1.5x, interface 0°, "
                                        "device 90°",
                              }));
}

TEST_F(DeviceSessionGeometryFixture, ARotationShowsItsTargetUntilTheDeviceReportsIt) {
    {
        std::lock_guard lock(engine->mutex);
        engine->bodyTurns = 0;
    }
    session->updateGeometry();
    engine->rotateGate.close();
    session->rotate(DeviceOrientation::landscapeRight);
    ASSERT_TRUE(session->rotation());
    EXPECT_EQ(session->rotation()->turns, 1);
    EXPECT_EQ(session->deviceTurns().get(), 1) << "the mirror turns at once";
    session->updateGeometry();
    EXPECT_EQ(session->deviceTurns().get(), 1) << "still on its way";
    {
        std::lock_guard lock(engine->mutex);
        engine->bodyTurns = 1;
    }
    session->updateGeometry();
    EXPECT_FALSE(session->rotation()) << "arrived";
    EXPECT_EQ(session->deviceTurns().get(), 1);
    engine->rotateGate.open();
}

TEST_F(DeviceSessionGeometryFixture, TheMinuteSummaryNeedsAMinuteOfStreaming) {
    LoggedInfo logged;
    auto summaries = [&] {
        std::vector<std::string> found;
        for (const auto& line : logged.lines())
            if (line.find("last minute: ") != std::string::npos) found.push_back(line);
        return found;
    };
    sample(60, 312'500, 10);  // not streaming yet: nothing is collected
    live();
    sample(60, 312'500, 100);
    engine->report(sessionStatus(Phase::connecting, "Reconnecting"));
    MainQueue::drain();
    sample(60, 312'500, 1);  // the partial minute is thrown away
    live();
    sample(60, 312'500, 60);
    sample(0, 312'500, 59);
    EXPECT_TRUE(summaries().empty());
    sample(0, 312'500, 1);
    EXPECT_EQ(summaries(), std::vector<std::string>{
                               tag + "last minute: 60 fps on average while it moved, 60 at most, moving 50% of the "
                                     "time, 2.5 Mbps on average"});

    logged.clear();
    sample(59, std::nullopt, 1);
    sample(60, std::nullopt, 1);
    sample(0, std::nullopt, 118);
    EXPECT_EQ(summaries(), std::vector<std::string>{tag + "last minute: 59 fps on average while it moved, 60 at most, "
                                                          "moving 1% of the time"});
    logged.clear();
    sample(0, std::nullopt, 120);
    EXPECT_EQ(summaries(), std::vector<std::string>{tag + "last minute: no frames (a still screen)"});
}

TEST_F(DeviceSessionGeometryFixture, SamplesFillTheHistoryAndTheFrameTime) {
    sample(30, 1000, 1);
    const auto firstFrame = clock->now();
    EXPECT_EQ(session->lastFrameAt().get(), firstFrame);
    EXPECT_EQ(session->bitsPerSecond().get(), 8000);
    clock->advance(1s);
    sample(0, std::nullopt, 70);
    EXPECT_EQ(session->lastFrameAt().get(), firstFrame) << "no frames, no move";
    EXPECT_EQ(session->fpsHistory().get().size(), 60u);
    EXPECT_EQ(session->fps().get(), 0);
    EXPECT_FALSE(session->bitsPerSecond().get());
}

TEST_F(DeviceSessionGeometryFixture, TheStatisticsTimerSamplesTwiceASecond) {
    {
        std::lock_guard lock(engine->picture->mutex);
        engine->picture->fps = 42;
    }
    session->start(nullptr);
    clock->advance(500ms);
    ASSERT_TRUE(MainQueue::runUntil([&] { return session->fps().get() == 42; }));
    EXPECT_FALSE(session->fpsHistory().get().empty());
}

TEST_F(DeviceSessionGeometryFixture, BitRatesAreWrittenInTheirUnits) {
    const std::vector<std::pair<std::optional<std::int64_t>, std::optional<std::string>>> cases{
        {std::nullopt, std::nullopt}, {0, std::nullopt},           {-5, std::nullopt},
        {999, "1 kbps"},              {850'000, "850 kbps"},      {1'000'000, "1.0 Mbps"},
        {2'500'000, "2.5 Mbps"},      {9'999'999, "10.0 Mbps"},   {12'900'000, "12 Mbps"},
    };
    for (const auto& [rate, text] : cases) EXPECT_EQ(DeviceSession::bitRateText(rate), text);
}

TEST_F(DeviceSessionGeometryFixture, PosesAndHingeRequestsGiveTheFoldValues) {
    DevicePose pose;
    pose.hingeAngle = 90;
    engine->reportPose(pose);
    MainQueue::drain();
    EXPECT_EQ(session->pose().get(), pose);
    EXPECT_EQ(session->foldPosture().get(), FoldPosture::book);
    EXPECT_EQ(session->hingeAngle(), 90.0);
    EXPECT_FALSE(session->requestedFoldPosture());

    // A closed foldable (not a simulator) turned once draws with one turn; open, with none.
    {
        std::lock_guard lock(engine->mutex);
        engine->bodyTurns = 1;
    }
    session->updateGeometry();
    EXPECT_EQ(session->foldTurns(), 0);
    pose.hingeAngle = 0;
    engine->reportPose(pose);
    MainQueue::drain();
    EXPECT_EQ(session->foldPosture().get(), FoldPosture::closed);
    EXPECT_EQ(session->foldTurns(), 1);

    engine->moveGate.close();
    const std::vector<std::tuple<HingePosition, FoldPosture, double>> requests{
        {HingePosition::preset(FoldPosture::book), FoldPosture::book, 130},
        {HingePosition::swing(4), FoldPosture::closed, 4},
        {HingePosition::angle(176), FoldPosture::open, 176},
        {HingePosition::angle(90), FoldPosture::book, 90},
    };
    for (const auto& [request, posture, angle] : requests) {
        session->requestHinge(request);
        EXPECT_EQ(session->requestedFoldPosture(), posture);
        EXPECT_EQ(session->hingeAngle(), angle);
    }
    engine->moveGate.open();
}

}  // namespace
