// A foldable drawn folded.
//
// - FoldedRender/look:<l>: one render of the art a folded look needs (the
//   bezel strips of each half and, for an open look, the side wall's
//   facets), as the folded device's worker runs it: the foldable's opened
//   frame placed in a 560 × 720 view at a backing scale of 2, open at 120°
//   (look 0) or standing as a tent (look 1, a phone's frame). One call of
//   the frame renderer with all the jobs.
// - FoldingWindow: the stage of a foldable simulator in a real window (Qt's
//   xcb platform on an Xvfb display of the benchmark's own), its hinge
//   swung from 180° to 60° and back along the view's hinge course: the
//   paints made while the hinge moves against the display's 60 a second,
//   as frames dropped per second, and the time of each paint. Goal: no
//   more than a few frames dropped a second.
//
//   scripts/build-release FoldedDeviceBench && taskset -c 2-14 build-release/bin/FoldedDeviceBench
#include <chrono>
#include <memory>
#include <optional>
#include <stdexcept>
#include <thread>
#include <vector>

#include <fmt/format.h>
#include <QtCore/QCoreApplication>
#include <QtTest/QTest>
#include <QtWidgets/QApplication>

#include <benchmark/benchmark.h>

#include "BenchFigures.h"
#include "BenchRun.h"
#include "BenchWindows.h"
#include "MirrorViewPictures.h"
#include "RecordingMirrorEngine.h"
#include "TestSupport.h"
#include "XvfbDisplay.h"
#include "appmodel/AppModel.h"
#include "appmodel/DeviceSession.h"
#include "approvals/HandoffCenter.h"
#include "catalog/DeviceCatalog.h"
#include "common/MainQueueBridge.h"
#include "foundation/UserDefaults.h"
#include "frames/DeviceFrameRenderer.h"
#include "frames/FrameResolution.h"
#include "mirror/DeviceScreenView.h"
#include "mirror/FoldedDeviceLayout.h"
#include "mirror/FoldedRenderPlan.h"
#include "mirror/MirrorZoom.h"
#include "mirror/SampleBufferSurface.h"

namespace tolvane {
namespace {

using SteadyClock = std::chrono::steady_clock;
using Seconds = std::chrono::duration<double>;

// Measures two costs of a folded device: rendering its art alone, and repainting a live window
// while the hinge swings. FoldedRender works out placement, pose and jobs once, then times only
// the renderer's call. FoldingWindow puts a PaintTimingView over a session with a recording
// engine, feeds it one picture, and sets hinge angles through the engine. runUntil keeps Qt's
// events flowing until the motion ends. The figures come from the view's list of paints, which is
// filled and read on the same thread and so needs no lock.
void FoldedRender(benchmark::State& state) {
    const bool tent = state.range(0) == 1;
    const auto model = DeviceCatalog::model(std::string(tent ? "iPhone17,1" : "iPhone19,4"));
    const auto pixels = tent ? model->screenPixels : model->secondScreen->pixels;
    const DeviceFrame frame = DeviceCatalog::frame(model->identifiers.front(), std::nullopt, false,
                                                   Size{double(pixels.width), double(pixels.height)}, 0,
                                                   false, std::nullopt, std::nullopt, std::nullopt, false);
    const Rect bounds(0, 0, 560, 720);
    const Rect mm = frame.viewBounds();
    DeviceFrameLayout::Placement placement;
    placement.frame = frame;
    // Leaves 56 points free in each direction, and the smaller ratio makes the whole frame fit. A
    // frame of 150 by 160 mm gives 504 / 150 = 3.36 and 664 / 160 = 4.15, so 3.36 is used.
    placement.ptPerMM = std::min((bounds.width() - 56) / mm.width(), (bounds.height() - 56) / mm.height());
    placement.center = bounds.center();
    placement.scale = 2;
    // The same rectangle in view points, with the frame's millimetre origin at the middle of the
    // bounds. At 3.36 points a millimetre, a left edge at -75 mm lands at -252 + 280 = 28.
    const Rect device(mm.minX() * placement.ptPerMM + placement.center.x,
                      mm.minY() * placement.ptPerMM + placement.center.y, mm.width() * placement.ptPerMM,
                      mm.height() * placement.ptPerMM);
    const auto look =
        tent ? FoldedDeviceLayout::Look::tent() : FoldedDeviceLayout::Look::open(120, frame.turns % 2 == 0);
    const auto pose = FoldedDeviceLayout::lookPose(look, bounds, device);
    const auto plan = FoldedRenderPlan::plan(look, placement, pose.turns, bounds, device);
    const auto jobs = plan.render.jobs();
    std::vector<double> times;
    for (auto _ : state) {
        const auto began = SteadyClock::now();
        const auto images = DeviceFrameRenderer::shared().render(plan.render.frame, jobs);
        // The images are still alive when the clock is read, so freeing them is not part of this
        // figure.
        times.push_back(Seconds(SteadyClock::now() - began).count());
        benchmark::DoNotOptimize(images);
    }
    std::int64_t pixelCount = 0;
    // Adds up the pixels of one render call; the counter is a size that explains the time, not a
    // rate.
    for (const auto& job : jobs) pixelCount += job.pixelWidth * job.pixelHeight;
    state.counters["jobs"] = double(jobs.size());
    state.counters["megapixels"] = double(pixelCount) / 1e6;
    bench::countMilliseconds(state, "render", times);
}
BENCHMARK(FoldedRender)->ArgName("look")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->Iterations(bench::iterations(10));

using bench::windowedApplication;

// The view, timing its paints.
class PaintTimingView : public DeviceScreenView {
  public:
    using DeviceScreenView::DeviceScreenView;
    struct Paint {
        SteadyClock::time_point began, ended;
    };
    // Grows for as long as the view lives, including paints from before the first swing. A reader
    // notes the size beforehand and takes the entries from there on.
    std::vector<Paint> paints;

  protected:
    void paintEvent(QPaintEvent* event) override {
        const auto began = SteadyClock::now();
        // The interval covers the widget's own painting; Qt flushes the window's pixels to the
        // display after paintEvent has returned.
        DeviceScreenView::paintEvent(event);
        paints.push_back({began, SteadyClock::now()});
    }
};

// Handles events until the condition holds, and returns false once the limit has passed. The
// condition is tested first, so one that already holds returns true without handling an event. A
// condition that is always false turns this into a timed wait during which the window still
// repaints.
template <typename Condition>
bool runUntil(Condition condition, std::chrono::milliseconds limit = std::chrono::seconds(20)) {
    const auto end = SteadyClock::now() + limit;
    while (!condition()) {
        if (SteadyClock::now() > end) return false;
        // Returns as soon as no events are pending, or after about 5 ms of them, so the condition
        // is tested again often and the end of a motion is noticed promptly.
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    }
    return true;
}

void FoldingWindow(benchmark::State& state) {
    // Qt needs its application object before any widget is made, so this comes first.
    windowedApplication();
    AppModel::Services services;
    services.defaults = UserDefaults::inMemory();
    services.handoff = std::make_shared<HandoffCenter>();
    auto appModel = std::make_shared<AppModel>(false, std::move(services));
    auto video = std::make_shared<SampleBufferSurface>();
    DeviceRecord record{"UDID-FOLDING", "Folding"};
    // The same model is looked up below for the size of the inner screen's picture, so the two
    // identifiers have to agree.
    record.productType = "iPhone19,4";
    SimulatorInfo info;
    info.state = SimulatorState::booted;
    record.simulator = info;
    auto engine = std::make_shared<testing::RecordingMirrorEngine>(video, record);
    auto session = DeviceSession::make(engine->device(), engine);
    auto view = std::make_unique<PaintTimingView>(appModel->showDeviceFrame(), session,
                                                  std::make_shared<MirrorZoom>());
    view->resize(560, 720);
    view->show();
    // A window that is not exposed gets no paints to measure. SkipWithError only marks the run as
    // failed, so the return is needed as well.
    if (!QTest::qWaitForWindowExposed(view.get(), 30000)) {
        state.SkipWithError("the window was never exposed");
        return;
    }
    const auto inner = DeviceCatalog::model(std::string("iPhone19,4"))->secondScreen->pixels;
    // The picture is enqueued from another thread, and the join ends that thread before setup goes
    // on. That also keeps the captured references valid throughout.
    std::thread([&] {
        video->enqueue(testing::halvesBuffer(int(inner.width), int(inner.height), QColor(220, 30, 40),
                                             QColor(30, 60, 220)),
                       std::nullopt);
    }).join();
    session->updateGeometry();
    // Sets the angle on the engine first, then has the session sample. The loop below tests for a
    // moving hinge right after this call, so the motion has to begin within it.
    const auto pose = [&](double angle) {
        DevicePose p;
        p.hingeAngle = angle;
        engine->setPose(p);
        session->sampleStats();
    };
    // Starts fully open, so the first swing to 60 covers 120 degrees. Each iteration ends at 180
    // again, where the next one begins.
    pose(180);
    if (!runUntil([&] { return view->foldedDevice().simulator() && view->frameOverlay().isReady(); })) {
        state.SkipWithError("the stage was never shown");
        return;
    }
    // Half a second for the opening paints to settle before any swing is counted.
    runUntil([] { return false; }, std::chrono::milliseconds(500));

    std::vector<double> paintTimes, droppedPerSecond, moving, paintsPerSecond;
    for (auto _ : state) {
        for (const double to : {60.0, 180.0}) {
            // An index, since the vector may move its storage as paints are added during the
            // swing.
            const std::size_t first = view->paints.size();
            const auto began = SteadyClock::now();
            pose(to);
            if (!view->foldedDevice().isHingeMoving()) {
                state.SkipWithError("the hinge did not move");
                return;
            }
            runUntil([&] { return !view->foldedDevice().isHingeMoving(); });
            const double seconds = Seconds(SteadyClock::now() - began).count();
            const std::size_t painted = view->paints.size() - first;
            moving.push_back(seconds);
            paintsPerSecond.push_back(double(painted) / seconds);
            // Paints missing against 60 a second, per second of motion. A swing of 0.5 s has room
            // for 30 paints; 27 made leaves 3 / 0.5 = 6 dropped a second. With 32 made the
            // difference is negative and counts as 0.
            droppedPerSecond.push_back(std::max(0.0, seconds * 60 - double(painted)) / seconds);
            for (std::size_t i = first; i < view->paints.size(); ++i)
                paintTimes.push_back(Seconds(view->paints[i].ended - view->paints[i].began).count());
            // Late repaints land in this pause, after this swing's paints were counted and before
            // the next swing notes its first index.
            runUntil([] { return false; }, std::chrono::milliseconds(300));
        }
        // The time given is the mean length of the swings so far, without the pauses between them.
        state.SetIterationTime(bench::mean(moving));
    }
    bench::countMilliseconds(state, "paint", paintTimes);
    state.counters["dropped_per_s"] = bench::mean(droppedPerSecond);
    state.counters["motion_s"] = bench::mean(moving);
    state.counters["paints_per_s"] = bench::mean(paintsPerSecond);
    const double dropped = bench::mean(droppedPerSecond);
    // A mean of up to 3 dropped frames a second still reads "holds"; 3.1 reads "missed".
    state.SetLabel(fmt::format("folding at the display's rate: {} ({:.1f} frames a second dropped)",
                               dropped <= 3 ? "holds" : "missed", dropped));
    // The view goes first, while the session and app model it was built on still exist, and events
    // left pending are then handled.
    view.reset();
    QCoreApplication::processEvents();
    HandoffCenter::install(nullptr);
}
// Manual time makes the benchmark report the swing lengths set in the loop; wall time would
// include the 300 ms pauses.
BENCHMARK(FoldingWindow)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(bench::iterations(3));

}  // namespace
}  // namespace tolvane
