// From a new frame on a device's mirror surface to the mirror window's
// paint having drawn it: the device screen view over a device session whose
// engine shows still pictures on an ImageSurface from a thread of its own,
// as engines do, in a window of Qt's offscreen platform.
// - FrameToPaint/<picture>/<window>: from display() on the engine's thread
//   (which turns the picture into the layer's buffer) to the end of the
//   view's paint; the "layer_to_paint" counters time the part from the
//   layer showing the picture on the main thread. Manual time; the
//   "frame" and "layer_to_paint" counters give mean, sd, p50, p90, p99 and
//   max in milliseconds.
// Pictures alternate between two colours, so every paint draws a change.
//
//   scripts/build-release MirrorPaintBench && build-release/bin/MirrorPaintBench
#include <chrono>
#include <cstdlib>
#include <memory>
#include <optional>
#include <vector>

#include <QtWidgets/QApplication>

#include <benchmark/benchmark.h>

#include "BenchFigures.h"
#include "BenchRun.h"
#include "ScriptedEngine.h"
#include "appmodel/AppModel.h"
#include "appmodel/DeviceSession.h"
#include "approvals/HandoffCenter.h"
#include "common/MainQueueBridge.h"
#include "foundation/DispatchQueue.h"
#include "foundation/UserDefaults.h"
#include "media/DisplayLayer.h"
#include "ImageSurface.h"
#include "mirror/DeviceScreenView.h"
#include "mirror/MirrorZoom.h"

namespace tolvane {
namespace {

using SteadyClock = std::chrono::steady_clock;

QApplication& benchApplication() {
    static int argc = 1;
    static char name[] = "MirrorPaintBench";
    static char* argv[] = {name, nullptr};
    static QApplication* application = [] {
        ::setenv("QT_QPA_PLATFORM", "offscreen", 0);
        auto* app = new QApplication(argc, argv);
        installMainQueueBridge();
        return app;
    }();
    return *application;
}

class BenchMirrorEngine : public testing::ScriptedEngine {
public:
    explicit BenchMirrorEngine(std::shared_ptr<tolvane::testing::ImageSurface> surface)
        : ScriptedEngine(DeviceRecord{"UDID-BENCH", "Bench Phone"}), surface_(std::move(surface)) {}
    std::shared_ptr<MirrorSurface> surface() const override { return surface_; }
    std::optional<double> pointScale() const override { return 3.0; }

private:
    std::shared_ptr<tolvane::testing::ImageSurface> surface_;
};

// The view with the moment its last paint ended.
class TimedScreenView : public DeviceScreenView {
public:
    using DeviceScreenView::DeviceScreenView;
    std::optional<SteadyClock::time_point> paintedAt;

protected:
    void paintEvent(QPaintEvent* event) override {
        DeviceScreenView::paintEvent(event);
        paintedAt = SteadyClock::now();
    }
};

std::shared_ptr<const RGBAImage> benchPicture(int width, int height, std::uint8_t red, std::uint8_t blue) {
    auto picture = std::make_shared<RGBAImage>();
    picture->width = width;
    picture->height = height;
    picture->pixels.resize(picture->bytesPerRow() * height);
    for (std::size_t i = 0; i < picture->pixels.size(); i += 4) {
        picture->pixels[i] = red;
        picture->pixels[i + 1] = 90;
        picture->pixels[i + 2] = blue;
        picture->pixels[i + 3] = 255;
    }
    return picture;
}

// Args: picture width and height in pixels, window width and height.
void FrameToPaint(benchmark::State& state) {
    benchApplication();
    const int pictureWidth = static_cast<int>(state.range(0));
    const int pictureHeight = static_cast<int>(state.range(1));
    const auto defaults = UserDefaults::inMemory();
    AppModel::Services services;
    services.defaults = defaults;
    services.handoff = std::make_shared<HandoffCenter>();
    auto model = std::make_shared<AppModel>(false, std::move(services));
    auto surface = std::make_shared<tolvane::testing::ImageSurface>();
    auto engine = std::make_shared<BenchMirrorEngine>(surface);
    auto session = DeviceSession::make(engine->device(), engine);
    auto view =
        std::make_unique<TimedScreenView>(model->showDeviceFrame(), session, std::make_shared<MirrorZoom>());
    view->resize(static_cast<int>(state.range(2)), static_cast<int>(state.range(3)));
    view->show();

    std::optional<SteadyClock::time_point> layerShowed;
    const Connection watch = surface->layer()->shownChanged.connect([&] { layerShowed = SteadyClock::now(); });
    const std::vector<std::shared_ptr<const RGBAImage>> pictures{
        benchPicture(pictureWidth, pictureHeight, 200, 40), benchPicture(pictureWidth, pictureHeight, 40, 200)};
    DispatchQueue engineThread("tolvane.bench.mirror-engine");
    const auto showAndWait = [&](const std::shared_ptr<const RGBAImage>& picture) {
        view->paintedAt.reset();
        layerShowed.reset();
        const auto start = SteadyClock::now();
        engineThread.async([&surface, picture] { surface->display(picture); });
        while (!view->paintedAt || !layerShowed) QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
        return std::pair{std::chrono::duration<double>(*view->paintedAt - start).count(),
                         std::chrono::duration<double>(*view->paintedAt - *layerShowed).count()};
    };
    // The first picture sets the session's geometry up.
    showAndWait(pictures[1]);
    QCoreApplication::processEvents();

    std::vector<double> frames, layerToPaint;
    std::size_t next = 0;
    for (auto _ : state) {
        const auto [frame, fromLayer] = showAndWait(pictures[next++ % pictures.size()]);
        state.SetIterationTime(frame);
        frames.push_back(frame);
        layerToPaint.push_back(fromLayer);
    }
    bench::countMilliseconds(state, "frame", frames);
    bench::countMilliseconds(state, "layer_to_paint", layerToPaint);
    view.reset();
    QCoreApplication::processEvents();
    HandoffCenter::install(nullptr);
}
// A phone's picture in a phone-sized window, and a tablet's in a large one.
BENCHMARK(FrameToPaint)
    ->Args({1179, 2556, 430, 932})
    ->Args({2048, 2732, 1024, 1366})
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(bench::iterations(300));

}  // namespace
}  // namespace tolvane
