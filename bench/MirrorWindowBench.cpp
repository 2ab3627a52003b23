// The mirror in a real window: the device screen view shown by Qt's xcb
// platform on an X display of the benchmark's own (Debian's Xvfb, started
// with -displayfd as the window tests start it), over a device session
// whose engine's mirror surface gets frames from a thread of its own, as
// engines do.
//
// - FrameToWindowPaint/surface:<s>: frames come 60 a second, each on the
//   whole period of its own, for 10 seconds. From the moment a frame goes
//   to the surface (before ImageSurface::display or
//   SampleBufferSurface::enqueue, on the engine's thread) to the end of the
//   view's first paint that draws it ("paint" counters), and to the end of
//   the window's update that put that paint to the X server ("flushed":
//   the first queued call after the paint). A frame that a newer one
//   replaced before any paint drew it counts as dropped. Surfaces:
//   0 an ImageSurface of phone-sized RGBA pictures, the still-picture
//   surface MirrorPaintBench times offscreen (display() turns each into a
//   BGRA buffer first); 1 a SampleBufferSurface, the surface of every
//   streaming engine, of BGRA buffers of an Android phone's size (as the
//   decoder gives them) with the stream's timestamps, which it paces, as
//   the Android engine enqueues them; 2 the same without timestamps, shown
//   at once. The "to_shown", "shown_to_paint_start" and "paint_itself"
//   counters say where the time goes. Goal: paint p50 <= 8 ms and p99 <=
//   25 ms (the label says whether it holds).
// - PressToTouch/path:<p>/streaming:<s>: a left-button press on the middle
//   of the device's screen to the engine's touch(began), which the view
//   calls on the main thread; the release goes untimed. On an idle mirror
//   (streaming 0) and on one whose surface gets 60 frames a second
//   (streaming 1: a SampleBufferSurface paced as above); presses half a
//   second apart (the press's mark has faded) or, quick 1, 20 ms after the
//   last release, while the mark still fades and the view repaints it.
//   Paths: 0 a mouse event
//   handed to the view's QWindow through Qt's window system interface, the
//   way the xcb platform hands on the X server's events; 1 a real X button
//   press sent with XTest on a connection of its own (libX11 and libXtst
//   opened at run time), read back by Qt's xcb event thread; its
//   "x_event_handled" counters time the press to the main thread's
//   handling of the X event. Goal: p50 <= 1 ms.
//
// Each frame carries its number in its first pixel (grey, the number
// modulo 256), which the paint reads back from the layer it draws.
//
//   scripts/build-release MirrorWindowBench && taskset -c 2-14 build-release/bin/MirrorWindowBench
#include <dlfcn.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <QtCore/QAbstractNativeEventFilter>
#include <QtCore/QMetaObject>
#include <QtGui/QWindow>
#include <QtTest/QTest>
#include <QtWidgets/QApplication>

#include <fmt/format.h>

#include <benchmark/benchmark.h>

#include "BenchFigures.h"
#include "BenchPictures.h"
#include "BenchRun.h"
#include "BenchWindows.h"
#include "ScriptedEngine.h"
#include "TestSupport.h"
#include "XvfbDisplay.h"
#include "appmodel/AppModel.h"
#include "appmodel/DeviceSession.h"
#include "approvals/HandoffCenter.h"
#include "common/MainQueueBridge.h"
#include "foundation/UserDefaults.h"
#include "media/DisplayLayer.h"
#include "support/ImageSurface.h"
#include "mirror/DeviceScreenView.h"
#include "mirror/MirrorZoom.h"
#include "mirror/SampleBufferSurface.h"

#include <xcb/xcb.h>

namespace tolvane {
namespace {

using SteadyClock = std::chrono::steady_clock;
using Seconds = std::chrono::duration<double>;

using bench::windowedApplication;

// Touches come on the thread that calls touch(): the time of the newest
// began.
class BenchWindowEngine : public testing::ScriptedEngine {
public:
    explicit BenchWindowEngine(std::shared_ptr<MirrorSurface> surface)
        : ScriptedEngine(DeviceRecord{"UDID-BENCH", "Bench Phone"}), surface_(std::move(surface)) {}
    std::shared_ptr<MirrorSurface> surface() const override { return surface_; }
    std::optional<double> pointScale() const override { return 2.625; }
    void touch(TouchPhase phase, NormalizedPoint, double) override {
        if (phase == TouchPhase::began) began = SteadyClock::now();
        if (phase == TouchPhase::ended) ended = true;
    }
    std::optional<SteadyClock::time_point> began;
    bool ended = false;

private:
    std::shared_ptr<MirrorSurface> surface_;
};

// Reads a frame's number (modulo 256) from the first pixel of the buffer
// the layer shows.
std::optional<int> shownNumber(const DisplayLayer& layer) {
    const auto sample = layer.shown();
    if (!sample || !sample->buffer || sample->buffer->bytes.size() < 4) return std::nullopt;
    return sample->buffer->bytes[0];
}

// The view, noting for each paint the frame it drew and when the paint
// and the window's update after it ended.
class PaintLoggingView : public DeviceScreenView {
public:
  PaintLoggingView(std::shared_ptr<AppModel> model, std::shared_ptr<DeviceSession> session,
                   std::shared_ptr<DisplayLayer> layer)
      : DeviceScreenView(model->showDeviceFrame(), std::move(session), std::make_shared<MirrorZoom>()),
        layer_(std::move(layer)) {}

  struct Paint {
      std::optional<int> number;
      SteadyClock::time_point began;
      SteadyClock::time_point painted;
      std::optional<SteadyClock::time_point> flushed;
  };
    std::vector<Paint> paints;

protected:
    void paintEvent(QPaintEvent* event) override {
        const auto began = SteadyClock::now();
        const auto number = shownNumber(*layer_);
        DeviceScreenView::paintEvent(event);
        paints.push_back({number, began, SteadyClock::now(), std::nullopt});
        // Runs once the update that holds this paint has put it to the
        // X server.
        const std::size_t index = paints.size() - 1;
        QMetaObject::invokeMethod(
            this, [this, index] { paints.at(index).flushed = SteadyClock::now(); }, Qt::QueuedConnection);
    }

private:
    std::shared_ptr<DisplayLayer> layer_;
};

// A model and a session over the engine, the view in a window of its own
// at a phone's size, shown and exposed.
struct MirrorWindow {
    std::shared_ptr<AppModel> model;
    std::shared_ptr<BenchWindowEngine> engine;
    std::shared_ptr<DeviceSession> session;
    std::unique_ptr<PaintLoggingView> view;

    explicit MirrorWindow(std::shared_ptr<MirrorSurface> surface) {
        windowedApplication();
        AppModel::Services services;
        services.defaults = UserDefaults::inMemory();
        services.handoff = std::make_shared<HandoffCenter>();
        model = std::make_shared<AppModel>(false, std::move(services));
        engine = std::make_shared<BenchWindowEngine>(surface);
        session = DeviceSession::make(engine->device(), engine);
        view = std::make_unique<PaintLoggingView>(model, session, surface->layer());
        view->resize(430, 932);
        view->show();
        if (!QTest::qWaitForWindowExposed(view.get(), 30000)) throw std::runtime_error("the window was never exposed");
    }
    ~MirrorWindow() {
        view.reset();
        QCoreApplication::processEvents();
        HandoffCenter::install(nullptr);
    }

    // Runs Qt's events until the condition holds or the time is up.
    template <typename Condition>
    bool runUntil(Condition condition, std::chrono::milliseconds limit = std::chrono::seconds(10)) {
        const auto end = SteadyClock::now() + limit;
        while (!condition()) {
            if (SteadyClock::now() > end) return false;
            QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        }
        return true;
    }
};

// Frames of one kind, numbered in their first pixel: a ring of pictures
// reused in turn (a frame's picture is written again only 32 frames after
// it was shown, long after the view drew it).
class FrameSource {
public:
    static constexpr std::size_t ring = 32;
    virtual ~FrameSource() = default;
    // Gives the surface frame `number`; on the engine's thread.
    virtual void send(int number) = 0;
};

class ImageFrames : public FrameSource {
public:
    ImageFrames(std::shared_ptr<tolvane::testing::ImageSurface> surface, int width, int height) : surface_(std::move(surface)) {
        for (std::size_t i = 0; i < ring; ++i) {
            auto picture = std::make_shared<RGBAImage>();
            picture->width = width;
            picture->height = height;
            picture->pixels.resize(picture->bytesPerRow() * std::size_t(height));
            const std::uint8_t red = i % 2 ? 200 : 40, blue = i % 2 ? 40 : 200;
            bench::fillPixels(picture->pixels.data(), picture->pixels.size(), {red, 90, blue, 255});
            pictures_.push_back(std::move(picture));
        }
    }
    void send(int number) override {
        auto& picture = pictures_[std::size_t(number) % ring];
        std::fill_n(picture->pixels.begin(), 3, std::uint8_t(number));
        surface_->display(picture);
    }

private:
    std::shared_ptr<tolvane::testing::ImageSurface> surface_;
    std::vector<std::shared_ptr<RGBAImage>> pictures_;
};

class BufferFrames : public FrameSource {
public:
    BufferFrames(std::shared_ptr<SampleBufferSurface> surface, int width, int height, bool timestamped)
        : surface_(std::move(surface)), timestamped_(timestamped) {
        for (std::size_t i = 0; i < ring; ++i) {
            auto buffer = std::make_shared<PixelBuffer>();
            buffer->width = width;
            buffer->height = height;
            buffer->pixelFormat = pixelFormatBGRA;
            buffer->bytesPerRow = std::size_t(width) * 4;
            buffer->bytes.resize(buffer->bytesPerRow * std::size_t(height));
            const std::uint8_t red = i % 2 ? 200 : 40, blue = i % 2 ? 40 : 200;
            bench::fillPixels(buffer->bytes.data(), buffer->bytes.size(), {blue, 90, red, 255});
            buffers_.push_back(std::move(buffer));
        }
    }
    void send(int number) override {
        auto& buffer = buffers_[std::size_t(number) % ring];
        std::fill_n(buffer->bytes.begin(), 3, std::uint8_t(number));
        // The stream's clock runs on from frame to frame, whatever number a
        // frame carries.
        std::optional<double> timestamp;
        if (timestamped_) timestamp = double(sent_++) / 60;
        surface_->enqueue(buffer, timestamp);
    }

private:
    std::shared_ptr<SampleBufferSurface> surface_;
    bool timestamped_;
    std::uint64_t sent_ = 0;
    std::vector<std::shared_ptr<PixelBuffer>> buffers_;
};

constexpr int framesPerSecond = 60;
const int framesTimed = bench::count(600, 30);

void FrameToWindowPaint(benchmark::State& state) {
    const int kind = int(state.range(0));
    std::shared_ptr<MirrorSurface> surface;
    std::unique_ptr<FrameSource> frames;
    if (kind == 0) {
        auto images = std::make_shared<tolvane::testing::ImageSurface>();
        frames = std::make_unique<ImageFrames>(images, 1179, 2556);
        surface = images;
    } else {
        auto buffers = std::make_shared<SampleBufferSurface>();
        frames = std::make_unique<BufferFrames>(buffers, 1080, 2424, kind == 1);
        surface = buffers;
    }
    MirrorWindow window(surface);
    // The first frame sets the session's geometry up and lays the view out.
    frames->send(framesTimed);
    if (!window.runUntil([&] { return !window.view->paints.empty(); })) {
        state.SkipWithError("the first frame was never painted");
        return;
    }
    window.runUntil([] { return false; }, std::chrono::milliseconds(300));

    // When the layer showed each frame, on the thread that showed it.
    std::mutex shownMutex;
    std::vector<std::optional<SteadyClock::time_point>> shownAt(framesTimed);
    std::atomic<int> sending{-1};
    const auto layer = surface->layer();
    const Connection watch = layer->shownChanged.connect([&] {
        const auto number = shownNumber(*layer);
        const int newest = sending.load();
        if (!number || newest < 0) return;
        // The newest frame sent so far with this number.
        for (int i = newest; i >= 0 && i > newest - 256; --i)
            if ((i & 0xff) == *number) {
                std::lock_guard lock(shownMutex);
                if (!shownAt[std::size_t(i)]) shownAt[std::size_t(i)] = SteadyClock::now();
                return;
            }
    });

    std::vector<double> paint, flushed, toShown, shownToPaint, paintTime;
    std::size_t dropped = 0, unknown = 0;
    for (auto _ : state) {
        const std::size_t firstPaint = window.view->paints.size();
        std::vector<SteadyClock::time_point> sent(framesTimed);
        std::atomic<bool> done{false};
        std::thread engineThread([&] {
            const auto period = std::chrono::nanoseconds(1'000'000'000 / framesPerSecond);
            auto next = SteadyClock::now() + period;
            for (int i = 0; i < framesTimed; ++i, next += period) {
                std::this_thread::sleep_until(next);
                sent[std::size_t(i)] = SteadyClock::now();
                sending = i;
                frames->send(i);
            }
            done = true;
        });
        window.runUntil([&] { return done.load(); }, std::chrono::seconds(60));
        engineThread.join();
        window.runUntil([] { return false; }, std::chrono::milliseconds(300));

        // Each frame's first paint: a paint drew the newest frame sent
        // before it whose number matches its first pixel.
        int newest = -1;
        for (std::size_t n = firstPaint; n < window.view->paints.size(); ++n) {
            const auto& p = window.view->paints[n];
            if (!p.number) continue;
            int found = -1;
            for (int i = framesTimed - 1; i > newest && found < 0; --i)
                if (sent[std::size_t(i)] < p.painted && (i & 0xff) == *p.number) found = i;
            if (found < 0) {
                ++unknown;
                continue;
            }
            for (int i = newest + 1; i < found; ++i) ++dropped;
            newest = found;
            paint.push_back(Seconds(p.painted - sent[std::size_t(found)]).count());
            paintTime.push_back(Seconds(p.painted - p.began).count());
            std::lock_guard lock(shownMutex);
            if (const auto shown = shownAt[std::size_t(found)]) {
                toShown.push_back(Seconds(*shown - sent[std::size_t(found)]).count());
                shownToPaint.push_back(Seconds(p.began - *shown).count());
            }
            if (p.flushed) flushed.push_back(Seconds(*p.flushed - sent[std::size_t(found)]).count());
        }
        dropped += std::size_t(framesTimed - 1 - newest);
        state.SetIterationTime(bench::mean(paint));
    }
    bench::countMilliseconds(state, "paint", paint);
    bench::countMilliseconds(state, "flushed", flushed);
    // Where the time goes: to the layer showing the frame (the surface's
    // work and its pacing), from there to the paint's start (the main
    // thread's queue), and the paint itself.
    bench::countMilliseconds(state, "to_shown", toShown);
    bench::countMilliseconds(state, "shown_to_paint_start", shownToPaint);
    bench::countMilliseconds(state, "paint_itself", paintTime);
    state.counters["frames_painted"] = double(paint.size());
    state.counters["frames_dropped"] = double(dropped);
    state.counters["paints_unknown"] = double(unknown);
    const double p50 = bench::percentile(paint, 0.5) * 1000, p99 = bench::percentile(paint, 0.99) * 1000;
    state.SetLabel(fmt::format("goal p50<=8ms p99<=25ms: {} (p50 {:.2f}, p99 {:.2f})",
                               p50 <= 8 && p99 <= 25 ? "holds" : "missed", p50, p99));
}
BENCHMARK(FrameToWindowPaint)
    ->ArgName("surface")
    ->Arg(0)
    ->Arg(1)
    ->Arg(2)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1);

// What the XTest path needs of libX11 and libXtst, opened at run time so
// that the benchmark needs neither's development files.
class FakeInput {
public:
    FakeInput() {
        x11_ = ::dlopen("libX11.so.6", RTLD_NOW | RTLD_LOCAL);
        xtst_ = ::dlopen("libXtst.so.6", RTLD_NOW | RTLD_LOCAL);
        if (!x11_ || !xtst_) return;
        open_ = reinterpret_cast<OpenDisplay>(::dlsym(x11_, "XOpenDisplay"));
        close_ = reinterpret_cast<CloseDisplay>(::dlsym(x11_, "XCloseDisplay"));
        flush_ = reinterpret_cast<Flush>(::dlsym(x11_, "XFlush"));
        motion_ = reinterpret_cast<Motion>(::dlsym(xtst_, "XTestFakeMotionEvent"));
        button_ = reinterpret_cast<Button>(::dlsym(xtst_, "XTestFakeButtonEvent"));
        if (open_ && close_ && flush_ && motion_ && button_) display_ = open_(nullptr);
    }
    ~FakeInput() {
        if (display_) close_(display_);
        if (xtst_) ::dlclose(xtst_);
        if (x11_) ::dlclose(x11_);
    }
    FakeInput(const FakeInput&) = delete;
    FakeInput& operator=(const FakeInput&) = delete;
    bool usable() const { return display_ != nullptr; }
    void moveTo(int x, int y) {
        motion_(display_, -1, x, y, 0);
        flush_(display_);
    }
    void button(bool down) {
        button_(display_, 1, down ? 1 : 0, 0);
        flush_(display_);
    }

private:
    using OpenDisplay = void* (*)(const char*);
    using CloseDisplay = int (*)(void*);
    using Flush = int (*)(void*);
    using Motion = int (*)(void*, int, int, int, unsigned long);
    using Button = int (*)(void*, unsigned int, int, unsigned long);
    void* x11_ = nullptr;
    void* xtst_ = nullptr;
    OpenDisplay open_ = nullptr;
    CloseDisplay close_ = nullptr;
    Flush flush_ = nullptr;
    Motion motion_ = nullptr;
    Button button_ = nullptr;
    void* display_ = nullptr;
};

// When the main thread first handles an X button press (a core one, or
// the input extension's, which come as generic events) after `at` was
// reset: what comes after it is Qt's and the view's part.
struct ButtonEventSeen : QAbstractNativeEventFilter {
    std::optional<SteadyClock::time_point> at;
    bool nativeEventFilter(const QByteArray&, void* message, qintptr*) override {
        const int type = static_cast<xcb_generic_event_t*>(message)->response_type & 0x7f;
        if ((type == XCB_BUTTON_PRESS || type == XCB_GE_GENERIC) && !at) at = SteadyClock::now();
        return false;
    }
};

void PressToTouch(benchmark::State& state) {
    const bool throughX = state.range(0) == 1;
    const bool streaming = state.range(1) == 1;
    const bool quick = state.range(2) == 1;
    auto buffers = std::make_shared<SampleBufferSurface>();
    BufferFrames frames(buffers, 1080, 2424, true);
    MirrorWindow window(buffers);
    frames.send(0);
    if (!window.runUntil([&] { return !window.view->paints.empty(); })) {
        state.SkipWithError("the first frame was never painted");
        return;
    }
    window.runUntil([] { return false; }, std::chrono::milliseconds(300));
    const auto screen = window.view->screenRect();
    const QPoint middle(int(screen.midX()), int(screen.midY()));
    std::unique_ptr<FakeInput> fake;
    if (throughX) {
        fake = std::make_unique<FakeInput>();
        if (!fake->usable()) {
            state.SkipWithError("libX11 and libXtst could not be opened");
            return;
        }
        const QPoint global = window.view->mapToGlobal(middle);
        fake->moveTo(global.x(), global.y());
        window.runUntil([] { return false; }, std::chrono::milliseconds(200));
    }
    // Frames 60 a second meanwhile, as from a device whose screen changes.
    std::atomic<bool> stop{false};
    std::thread engineThread;
    if (streaming)
        engineThread = std::thread([&] {
            const auto period = std::chrono::nanoseconds(1'000'000'000 / framesPerSecond);
            auto next = SteadyClock::now();
            for (int i = 1; !stop; ++i) {
                std::this_thread::sleep_until(next += period);
                frames.send(i);
            }
        });
    QWindow* handle = window.view->windowHandle();
    std::vector<double> times, seen;
    ButtonEventSeen filter;
    qApp->installNativeEventFilter(&filter);
    for (auto _ : state) {
        filter.at.reset();
        window.engine->began.reset();
        window.engine->ended = false;
        const auto pressed = SteadyClock::now();
        if (throughX)
            fake->button(true);
        else
            QTest::mousePress(handle, Qt::LeftButton, {}, middle);
        if (!window.runUntil([&] { return window.engine->began.has_value(); }, std::chrono::seconds(5))) {
            state.SkipWithError("the press never became a touch");
            break;
        }
        times.push_back(Seconds(*window.engine->began - pressed).count());
        if (filter.at) seen.push_back(Seconds(*filter.at - pressed).count());
        state.SetIterationTime(times.back());
        if (throughX)
            fake->button(false);
        else
            QTest::mouseRelease(handle, Qt::LeftButton, {}, middle);
        if (!window.runUntil([&] { return window.engine->ended; }, std::chrono::seconds(5))) {
            state.SkipWithError("the release never ended the touch");
            break;
        }
        // The next press comes once the press's mark (half a second) has
        // faded, or, quick, 20 ms after the release, while the mark fades;
        // on an idle window, once the view has not painted for 200 ms.
        const auto released = SteadyClock::now();
        window.runUntil(
            [&] {
                const auto now = SteadyClock::now();
                if (quick) return now - released > std::chrono::milliseconds(20);
                if (streaming) return now - released > std::chrono::milliseconds(600);
                const auto& paints = window.view->paints;
                return now - (paints.empty() ? pressed : paints.back().painted) > std::chrono::milliseconds(200);
            },
            std::chrono::seconds(3));
    }
    stop = true;
    if (engineThread.joinable()) engineThread.join();
    qApp->removeNativeEventFilter(&filter);
    bench::countMilliseconds(state, "x_event_handled", seen);
    bench::countMilliseconds(state, "touch", times);
    const double p50 = bench::percentile(times, 0.5) * 1000;
    state.SetLabel(fmt::format("goal p50<=1ms: {} (p50 {:.3f})", p50 <= 1 ? "holds" : "missed", p50));
}
// Presses apart and quick, on an idle mirror and on one showing 60 frames a
// second.
BENCHMARK(PressToTouch)
    ->ArgNames({"path", "streaming", "quick"})
    ->Args({0, 0, 0})
    ->Args({1, 0, 0})
    ->Args({0, 0, 1})
    ->Args({1, 0, 1})
    ->Args({0, 1, 0})
    ->Args({1, 1, 0})
    ->Args({0, 1, 1})
    ->Args({1, 1, 1})
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(bench::iterations(100));

}  // namespace
}  // namespace tolvane
