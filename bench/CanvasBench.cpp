// The canvas of devices in a real window: the canvas view (its board of
// tiles, each a device screen view of its device's session) shown by Qt's
// xcb platform on an X display of the benchmark's own (Debian's Xvfb,
// started with -displayfd as the window tests start it), over an app model
// of the tests' kind whose devices' engines draw into mirror surfaces that
// get frames from threads of their own, as engines do. Every device is an
// iPhone on USB, drawn in its frame art as the app draws it by default.
//
// - SideBySideCPU/surface:<s>: the process's CPU (every thread, from
//   getrusage) while devices' screens change 60 times a second for 10
//   seconds, (a) for one device screen view in a window of its own at a
//   phone's size (a device window's mirror, as MirrorWindowBench shows
//   it), then (b) for a shown canvas of four such devices, all four fed
//   60 frames a second, each on a phase of its own. "window_" and
//   "canvas_" counters give CPU milliseconds per second of each case, of
//   the whole process, of the main thread alone ("main") and of the X
//   server ("xserver", which puts the window's pixels on the display);
//   "frames_per_s" counters the distinct frames the paints showed (for the
//   canvas, of its slowest and fastest tile), and "board_updates_per_s"
//   the window's repaints. Surfaces: 0 an ImageSurface of phone-sized RGBA
//   pictures, 1 a SampleBufferSurface of BGRA buffers of the same size
//   with the stream's timestamps, which it paces, as streaming engines
//   enqueue them. Goal: canvas / window CPU at most 4.5 (four pictures,
//   and no work per tile beyond its own picture); the label says whether
//   it holds.
// - BoardMotion/motion:<m>: the canvas of four live tiles (fed as above,
//   through SampleBufferSurfaces) moved once a display period (60 Hz) for
//   5 seconds through the canvas model, as the view's gestures move it:
//   panned by whole points as a drag pans it (0), by parts of a point as
//   scrolls and glides do (1), or zoomed about the viewport's middle as a
//   pinch zooms it (2). "main_cpu" and "update_itself" counters say how
//   much of the main thread the window's updates take. From each change
//   to the end of the first repaint of the board's window after it (its
//   whole update: every widget painted, the pixels put to the X server),
//   "paint" counters; a change the next change overtook before any
//   repaint, or whose repaint ended more than a display period after it,
//   counts as dropped. Goal: 0 dropped per second (the label says whether
//   it holds).
//
// Each frame carries its number in its first pixel (grey, the number
// modulo 256), which a paint of a device screen view reads back from the
// layer it draws.
//
//   scripts/build-release CanvasBench && taskset -c 2-14 build-release/bin/CanvasBench
#include <sys/resource.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <numbers>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <QtCore/QEventLoop>
#include <QtCore/QTimer>
#include <QtTest/QTest>
#include <QtWidgets/QApplication>
#include <QtWidgets/QVBoxLayout>

#include <fmt/format.h>

#include <benchmark/benchmark.h>

#include "BenchFigures.h"
#include "BenchPictures.h"
#include "BenchRun.h"
#include "BenchWindows.h"
#include "FakeAgentHost.h"
#include "ScriptedEngine.h"
#include "appmodel/AppModel.h"
#include "appmodel/DeviceSession.h"
#include "approvals/HandoffCenter.h"
#include "canvas/CanvasTileView.h"
#include "canvas/DeviceCanvas.h"
#include "canvas/DeviceCanvasView.h"
#include "foundation/UserDefaults.h"
#include "media/DisplayLayer.h"
#include "support/ImageSurface.h"
#include "mirror/DeviceScreenView.h"
#include "mirror/MirrorZoom.h"
#include "mirror/SampleBufferSurface.h"
#include "registry/DeviceRegistry.h"

namespace tolvane {
namespace {

using SteadyClock = std::chrono::steady_clock;
using Seconds = std::chrono::duration<double>;

using bench::windowedApplication;

constexpr int framesPerSecond = 60;
constexpr auto displayPeriod = std::chrono::nanoseconds(1'000'000'000 / framesPerSecond);
// An iPhone's screen in pixels, at 3 pixels a point.
constexpr int phoneWidth = 1179;
constexpr int phoneHeight = 2556;
constexpr int tileCount = 4;
// How long a view is left to settle after its first frames.
const auto settleTime = std::chrono::duration_cast<std::chrono::milliseconds>(
    bench::runTime(std::chrono::milliseconds(500), std::chrono::milliseconds(100)));

// ---- CPU

double seconds(const timeval& t) {
    return double(t.tv_sec) + double(t.tv_usec) / 1e6;
}

struct CPUTimes {
    double process = 0;  // every thread of this process
    double main = 0;     // the main thread, which reads them
    std::optional<double> xServer;
};

// The Xvfb this process started for its display, a child of its own.
std::optional<pid_t> xServerProcess() {
    static const std::optional<pid_t> found = []() -> std::optional<pid_t> {
        for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
            const std::string name = entry.path().filename();
            if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos) continue;
            std::ifstream stat(entry.path() / "stat");
            std::string line;
            if (!std::getline(stat, line)) continue;
            const auto open = line.find('('), close = line.rfind(')');
            if (open == std::string::npos || close == std::string::npos) continue;
            if (line.substr(open + 1, close - open - 1) != "Xvfb") continue;
            char state = 0;
            int parent = 0;
            if (std::sscanf(line.c_str() + close + 1, " %c %d", &state, &parent) == 2 && parent == ::getpid())
                return pid_t(std::stoi(name));
        }
        return std::nullopt;
    }();
    return found;
}

// A process's user and system time from /proc (fields 14 and 15 of its stat).
std::optional<double> processTime(pid_t pid) {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    if (!std::getline(stat, line)) return std::nullopt;
    const auto close = line.rfind(')');
    if (close == std::string::npos) return std::nullopt;
    const char* fields = line.c_str() + close + 2;  // field 3 onwards
    unsigned long long user = 0, system = 0;
    if (std::sscanf(fields, "%*c %*d %*d %*d %*d %*d %*u %*u %*u %*u %*u %llu %llu", &user, &system) != 2)
        return std::nullopt;
    return double(user + system) / double(::sysconf(_SC_CLK_TCK));
}

CPUTimes cpuNow() {
    CPUTimes times;
    rusage usage{};
    ::getrusage(RUSAGE_SELF, &usage);
    times.process = seconds(usage.ru_utime) + seconds(usage.ru_stime);
    ::getrusage(RUSAGE_THREAD, &usage);
    times.main = seconds(usage.ru_utime) + seconds(usage.ru_stime);
    if (const auto server = xServerProcess()) times.xServer = processTime(*server);
    return times;
}

// ---- Qt's events, waited for rather than polled: the main thread's CPU is
// the app's own.

void runFor(std::chrono::milliseconds time) {
    QEventLoop loop;
    QTimer::singleShot(time, Qt::PreciseTimer, &loop, &QEventLoop::quit);
    loop.exec();
}

template <typename Condition>
bool runUntil(Condition condition, std::chrono::milliseconds limit = std::chrono::seconds(20)) {
    const auto end = SteadyClock::now() + limit;
    while (!condition()) {
        if (SteadyClock::now() > end) return false;
        runFor(std::chrono::milliseconds(5));
    }
    return true;
}

// ---- Devices and their frames

class TileEngine : public testing::ScriptedEngine {
  public:
    TileEngine(std::shared_ptr<MirrorSurface> surface, DeviceRecord record)
        : ScriptedEngine(std::move(record)), surface_(std::move(surface)) {}
    std::shared_ptr<MirrorSurface> surface() const override { return surface_; }
    std::optional<double> pointScale() const override { return 3; }

  private:
    std::shared_ptr<MirrorSurface> surface_;
};

// A frame's number (modulo 256), from the first pixel of the buffer the
// layer shows.
std::optional<int> shownNumber(const DisplayLayer& layer) {
    const auto sample = layer.shown();
    if (!sample || !sample->buffer || sample->buffer->bytes.size() < 4) return std::nullopt;
    return sample->buffer->bytes[0];
}

// Frames of one device, numbered in their first pixel and changing colour
// from one to the next: a ring of pictures reused in turn (a picture is
// written again only `ring` frames after it went to the surface, long
// after any paint drew it).
class FrameFeed {
  public:
    static constexpr std::size_t ring = 8;
    virtual ~FrameFeed() = default;
    // Gives the surface frame `number`; on the engine's thread.
    virtual void send(int number) = 0;
    virtual std::shared_ptr<MirrorSurface> surface() const = 0;

};

class ImageFeed : public FrameFeed {
  public:
    ImageFeed() : surface_(std::make_shared<tolvane::testing::ImageSurface>()) {
        for (std::size_t i = 0; i < ring; ++i) {
            auto picture = std::make_shared<RGBAImage>();
            picture->width = phoneWidth;
            picture->height = phoneHeight;
            picture->pixels.resize(picture->bytesPerRow() * std::size_t(phoneHeight));
            const std::uint8_t pixel[4] = {std::uint8_t(i % 2 ? 200 : 40), 90, std::uint8_t(i % 2 ? 40 : 200),
                                           255};
            bench::fillPixels(picture->pixels.data(), picture->pixels.size(), pixel);
            pictures_.push_back(std::move(picture));
        }
    }
    void send(int number) override {
        auto& picture = pictures_[std::size_t(number) % ring];
        std::fill_n(picture->pixels.begin(), 3, std::uint8_t(number));
        surface_->display(picture);
    }
    std::shared_ptr<MirrorSurface> surface() const override { return surface_; }

  private:
    std::shared_ptr<tolvane::testing::ImageSurface> surface_;
    std::vector<std::shared_ptr<RGBAImage>> pictures_;
};

class BufferFeed : public FrameFeed {
  public:
    BufferFeed() : surface_(std::make_shared<SampleBufferSurface>()) {
        for (std::size_t i = 0; i < ring; ++i) {
            auto buffer = std::make_shared<PixelBuffer>();
            buffer->width = phoneWidth;
            buffer->height = phoneHeight;
            buffer->pixelFormat = pixelFormatBGRA;
            buffer->bytesPerRow = std::size_t(phoneWidth) * 4;
            buffer->bytes.resize(buffer->bytesPerRow * std::size_t(phoneHeight));
            const std::uint8_t pixel[4] = {std::uint8_t(i % 2 ? 40 : 200), 90, std::uint8_t(i % 2 ? 200 : 40),
                                           255};
            bench::fillPixels(buffer->bytes.data(), buffer->bytes.size(), pixel);
            buffers_.push_back(std::move(buffer));
        }
    }
    void send(int number) override {
        auto& buffer = buffers_[std::size_t(number) % ring];
        std::fill_n(buffer->bytes.begin(), 3, std::uint8_t(number));
        // The stream's clock runs on from frame to frame.
        surface_->enqueue(buffer, double(sent_++) / framesPerSecond);
    }
    std::shared_ptr<MirrorSurface> surface() const override { return surface_; }

  private:
    std::shared_ptr<SampleBufferSurface> surface_;
    std::uint64_t sent_ = 0;
    std::vector<std::shared_ptr<PixelBuffer>> buffers_;
};

std::unique_ptr<FrameFeed> makeFeed(int surface) {
    if (surface == 0) return std::make_unique<ImageFeed>();
    return std::make_unique<BufferFeed>();
}

// Each feed's frames 60 a second from a thread of its own, feed i a
// fraction i/n of a period after feed 0, as devices that know nothing of
// each other send them; until stopped.
class Feeders {
  public:
    explicit Feeders(const std::vector<FrameFeed*>& feeds) : sent_(feeds.size()) {
        const auto start = SteadyClock::now() + displayPeriod;
        for (std::size_t i = 0; i < feeds.size(); ++i)
            threads_.emplace_back([this, i, feed = feeds[i], start, phases = feeds.size()] {
                auto next = start + displayPeriod * int(i) / int(phases);
                for (int number = 1; !stop_; ++number, next += displayPeriod) {
                    std::this_thread::sleep_until(next);
                    feed->send(number);
                    ++sent_[i];
                }
            });
    }
    ~Feeders() { stop(); }
    void stop() {
        stop_ = true;
        for (auto& thread : threads_)
            if (thread.joinable()) thread.join();
    }
    // Frames the fewest-sending feed sent.
    int fewestSent() const {
        int fewest = sent_.empty() ? 0 : sent_[0].load();
        for (const auto& sent : sent_) fewest = std::min(fewest, sent.load());
        return fewest;
    }

  private:
    std::atomic<bool> stop_{false};
    std::vector<std::atomic<int>> sent_;
    std::vector<std::thread> threads_;
};

// Counts a device screen view's paints and the frames they showed: a paint
// that finds another frame on the layer than the last paint found showed
// one more.
class PaintCounter : public QObject {
  public:
    PaintCounter(QWidget* screen, std::shared_ptr<DisplayLayer> layer)
        : QObject(screen), layer_(std::move(layer)) {
        screen->installEventFilter(this);
    }
    std::size_t paints = 0;
    std::size_t framesShown = 0;
    void reset() { paints = framesShown = 0; }

  protected:
    bool eventFilter(QObject*, QEvent* event) override {
        if (event->type() != QEvent::Paint) return false;
        ++paints;
        const auto number = shownNumber(*layer_);
        if (number && number != last_) {
            ++framesShown;
            last_ = number;
        }
        return false;
    }

  private:
    std::shared_ptr<DisplayLayer> layer_;
    std::optional<int> last_;
};

DeviceRecord benchPhone(int index) {
    return testing::unlockedUSBPhone(fmt::format("PHONE-{}", index),
                                     fmt::format("Bench iPhone {}", index + 1), 7 + index);
}

// Gives each feed its first frame (from a thread, as an engine does).
void sendFirstFrames(const std::vector<FrameFeed*>& feeds) {
    std::thread([&] {
        for (auto* feed : feeds) feed->send(0);
    }).join();
}

// ---- (a): one device in a window of its own

struct ShownMirror {
    std::unique_ptr<FrameFeed> feed;
    std::shared_ptr<AppModel> model;
    std::shared_ptr<TileEngine> engine;
    std::shared_ptr<DeviceSession> session;
    std::unique_ptr<DeviceScreenView> view;
    PaintCounter* counter = nullptr;

    explicit ShownMirror(int surface) : feed(makeFeed(surface)) {
        windowedApplication();
        AppModel::Services services;
        services.defaults = UserDefaults::inMemory();
        services.handoff = std::make_shared<HandoffCenter>();
        model = std::make_shared<AppModel>(false, std::move(services));
        engine = std::make_shared<TileEngine>(feed->surface(), benchPhone(0));
        session = DeviceSession::make(engine->device(), engine);
        view = std::make_unique<DeviceScreenView>(model->showDeviceFrame(), session,
                                                  std::make_shared<MirrorZoom>());
        counter = new PaintCounter(view.get(), feed->surface()->layer());
        view->resize(430, 932);
        view->show();
        if (!QTest::qWaitForWindowExposed(view.get(), 30000))
            throw std::runtime_error("the window was never exposed");
    }
    ~ShownMirror() {
        view.reset();
        session->stop();
        runFor(std::chrono::milliseconds(50));
        HandoffCenter::install(nullptr);
    }
    // The first frame sets the session's geometry up and lays the view out.
    bool showFirstFrame() {
        sendFirstFrames({feed.get()});
        if (!runUntil([&] { return counter->framesShown > 0; })) return false;
        runFor(settleTime);
        return true;
    }
};

// ---- (b): the canvas of four devices

// The board's window: notes when each of its updates (every widget that
// needs it painted, then the pixels put to the X server) began and ended.
using BoardWindow = bench::UpdateTimedWindow;

struct ShownCanvas {
    std::shared_ptr<UserDefaults> defaults = UserDefaults::inMemory();
    std::vector<std::unique_ptr<FrameFeed>> feeds;
    std::map<std::string, std::shared_ptr<MirrorSurface>> surfaces;
    std::shared_ptr<AppModel> model;
    std::unique_ptr<BoardWindow> window;
    DeviceCanvasView* view = nullptr;
    std::vector<PaintCounter*> counters;

    explicit ShownCanvas(int surface) {
        windowedApplication();
        UserDefaults::setStandardForTesting(defaults);
        AppModel::Services services;
        services.defaults = defaults;
        services.handoff = std::make_shared<HandoffCenter>();
        model = std::make_shared<AppModel>(false, std::move(services));
        model->engineFactory = [this](const DeviceRecord& device) {
            return std::make_shared<TileEngine>(surfaces.at(device.udid.text()), device);
        };
        // Four in a row, a little apart.
        const auto canvas = model->canvas().get();
        for (int i = 0; i < tileCount; ++i) {
            feeds.push_back(makeFeed(surface));
            const auto record = benchPhone(i);
            surfaces[record.udid.text()] = feeds.back()->surface();
            model->registry()->store(record);
            canvas->add(record.udid.text(), {120, 260}, 1, record.name);
            canvas->move(record.udid.text(), {i * 460.0, 0});
            model->session(record);
        }
        window = std::make_unique<BoardWindow>();
        auto* layout = new QVBoxLayout(window.get());
        layout->setContentsMargins(0, 0, 0, 0);
        view = new DeviceCanvasView(model);
        layout->addWidget(view);
        window->resize(1200, 800);
        window->show();
        if (!QTest::qWaitForWindowExposed(window.get(), 30000))
            throw std::runtime_error("the window was never exposed");
    }
    ~ShownCanvas() {
        window.reset();
        for (auto& [udid, session] : model->sessions()) session->stop();
        model.reset();
        runFor(std::chrono::milliseconds(50));
        HandoffCenter::install(nullptr);
        UserDefaults::setStandardForTesting(nullptr);
    }

    std::vector<FrameFeed*> feedList() const {
        std::vector<FrameFeed*> list;
        for (const auto& feed : feeds) list.push_back(feed.get());
        return list;
    }

    // Every tile shows its first frame; once the tiles took their devices'
    // sizes the canvas is fitted to the window.
    bool showFirstFrames() {
        sendFirstFrames(feedList());
        const bool live = runUntil([&] {
            if (view->tiles().size() != std::size_t(tileCount)) return false;
            for (const auto& [udid, tile] : view->tiles())
                if (!tile->screen()) return false;
            return true;
        });
        if (!live) return false;
        for (const auto& [udid, tile] : view->tiles())
            counters.push_back(new PaintCounter(tile->screen(), surfaces.at(udid)->layer()));
        if (!runUntil([&] {
                for (auto* counter : counters)
                    if (counter->framesShown == 0) return false;
                return true;
            }))
            return false;
        runFor(settleTime);
        view->canvas()->fit(false, false);
        runFor(settleTime);
        return true;
    }
    void resetCounts() {
        for (auto* counter : counters) counter->reset();
        window->updates.clear();
    }
    std::pair<double, double> fewestAndMostFramesShown() const {
        double fewest = double(counters.front()->framesShown), most = fewest;
        for (auto* counter : counters) {
            fewest = std::min(fewest, double(counter->framesShown));
            most = std::max(most, double(counter->framesShown));
        }
        return {fewest, most};
    }
};

// ---- SideBySideCPU

const auto cpuRun = bench::runTime(std::chrono::seconds(10), std::chrono::milliseconds(300));

struct CPUUse {
    double process = 0, main = 0;  // CPU seconds a second of the run
    std::optional<double> xServer;
    double wall = 0;
};

// CPU a second while the feeds run for `cpuRun`.
CPUUse measureWhileFed(const std::vector<FrameFeed*>& feeds, int& fewestSent) {
    const CPUTimes before = cpuNow();
    const auto started = SteadyClock::now();
    Feeders feeders(feeds);
    runFor(std::chrono::duration_cast<std::chrono::milliseconds>(cpuRun));
    feeders.stop();
    const double wall = Seconds(SteadyClock::now() - started).count();
    const CPUTimes after = cpuNow();
    fewestSent = feeders.fewestSent();
    CPUUse use;
    use.wall = wall;
    use.process = (after.process - before.process) / wall;
    use.main = (after.main - before.main) / wall;
    if (before.xServer && after.xServer) use.xServer = (*after.xServer - *before.xServer) / wall;
    return use;
}

void SideBySideCPU(benchmark::State& state) {
    const int surface = int(state.range(0));
    CPUUse window, canvas;
    double windowFrames = 0, windowPaints = 0, tileFewest = 0, tileMost = 0, boardUpdates = 0;
    int windowSent = 0, canvasSent = 0;
    for (auto _ : state) {
        {
            ShownMirror mirror(surface);
            if (!mirror.showFirstFrame()) {
                state.SkipWithError("the window's first frame was never painted");
                return;
            }
            mirror.counter->reset();
            window = measureWhileFed({mirror.feed.get()}, windowSent);
            windowFrames = double(mirror.counter->framesShown) / window.wall;
            windowPaints = double(mirror.counter->paints) / window.wall;
        }
        {
            ShownCanvas board(surface);
            if (!board.showFirstFrames()) {
                state.SkipWithError("the canvas's tiles never showed their first frames");
                return;
            }
            board.resetCounts();
            canvas = measureWhileFed(board.feedList(), canvasSent);
            const auto [fewest, most] = board.fewestAndMostFramesShown();
            tileFewest = fewest / canvas.wall;
            tileMost = most / canvas.wall;
            boardUpdates = double(board.window->updates.size()) / canvas.wall;
        }
    }
    const double ratio = canvas.process / window.process;
    state.counters["window_cpu_ms_per_s"] = window.process * 1000;
    state.counters["canvas_cpu_ms_per_s"] = canvas.process * 1000;
    state.counters["cpu_ratio"] = ratio;
    state.counters["window_main_cpu_ms_per_s"] = window.main * 1000;
    state.counters["canvas_main_cpu_ms_per_s"] = canvas.main * 1000;
    state.counters["main_cpu_ratio"] = canvas.main / window.main;
    if (window.xServer && canvas.xServer) {
        state.counters["window_xserver_cpu_ms_per_s"] = *window.xServer * 1000;
        state.counters["canvas_xserver_cpu_ms_per_s"] = *canvas.xServer * 1000;
    }
    state.counters["window_frames_per_s"] = windowFrames;
    state.counters["window_paints_per_s"] = windowPaints;
    state.counters["canvas_tile_frames_per_s_min"] = tileFewest;
    state.counters["canvas_tile_frames_per_s_max"] = tileMost;
    state.counters["board_updates_per_s"] = boardUpdates;
    state.counters["frames_sent_per_s"] = double(std::min(windowSent, canvasSent)) / Seconds(cpuRun).count();
    state.SetLabel(fmt::format("goal canvas/window cpu <= 4.5: {} (ratio {:.2f})",
                               ratio <= 4.5 ? "holds" : "missed", ratio));
}
BENCHMARK(SideBySideCPU)->ArgName("surface")->Arg(0)->Arg(1)->Unit(benchmark::kSecond)->Iterations(1);

// ---- BoardMotion

const auto motionRun = bench::runTime(std::chrono::seconds(5), std::chrono::milliseconds(300));

void BoardMotion(benchmark::State& state) {
    const int motion = int(state.range(0));
    std::vector<double> paint;
    std::size_t changes = 0, dropped = 0, overtaken = 0;
    double tileFewest = 0, cpu = 0, mainCPU = 0, updatesPerSecond = 0;
    std::vector<double> updateTimes;
    for (auto _ : state) {
        ShownCanvas board(1);
        if (!board.showFirstFrames()) {
            state.SkipWithError("the canvas's tiles never showed their first frames");
            return;
        }
        const auto canvas = board.view->canvas();
        const Point middle = canvas->viewport().center();
        const double startZoom = canvas->zoom();

        Feeders feeders(board.feedList());
        runFor(std::chrono::milliseconds(300));
        board.resetCounts();
        const CPUTimes before = cpuNow();

        // One change a display period, on the main thread as a gesture's
        // events come: a pan along a slow ellipse, or a zoom swinging
        // between 0.6 and 1.6 times the fitted zoom.
        const auto start = SteadyClock::now();
        const auto changed = bench::changeEachDisplayPeriod(motionRun, displayPeriod, [&](int tick) {
            const double angle = 2 * std::numbers::pi * tick / 180.0;
            const double last = 2 * std::numbers::pi * (tick - 1) / 180.0;
            if (motion == 2) {
                const double to = startZoom * std::pow(1.6, std::sin(angle));
                canvas->zoom(to / canvas->zoom(), middle);
            } else {
                // A drag moves by whole points; scrolls (a notch is a
                // tenth of a line's twelve points) and glides by parts of
                // one.
                const auto along = [&](double amplitude, double (*wave)(double), double at) {
                    const double shown = amplitude * wave(at);
                    return motion == 0 ? std::round(shown) : shown;
                };
                canvas->pan({along(200, std::sin, angle) - along(200, std::sin, last),
                             along(100, std::cos, angle) - along(100, std::cos, last)});
            }
        });
        // The last change's repaint.
        runFor(std::chrono::milliseconds(100));
        const double wall = Seconds(SteadyClock::now() - start).count();
        const CPUTimes after = cpuNow();
        cpu = (after.process - before.process) / wall;
        mainCPU = (after.main - before.main) / wall;
        feeders.stop();

        const auto& updates = board.window->updates;
        const auto shown = bench::shownChanges(changed, updates, displayPeriod);
        changes += shown.changes;
        dropped += shown.dropped;
        overtaken += shown.overtaken;
        paint.insert(paint.end(), shown.paint.begin(), shown.paint.end());
        for (const auto& update : updates)
            updateTimes.push_back(Seconds(update.ended - update.began).count());
        tileFewest = board.fewestAndMostFramesShown().first / wall;
        updatesPerSecond = double(updates.size()) / wall;
    }
    const double run = Seconds(motionRun).count();
    bench::countMilliseconds(state, "paint", paint);
    state.counters["changes_per_s"] = double(changes) / run;
    state.counters["dropped_per_s"] = double(dropped) / run;
    state.counters["overtaken_per_s"] = double(overtaken) / run;
    state.counters["board_updates_per_s"] = updatesPerSecond;
    state.counters["tile_frames_per_s_min"] = tileFewest;
    state.counters["cpu_ms_per_s"] = cpu * 1000;
    state.counters["main_cpu_ms_per_s"] = mainCPU * 1000;
    // How long the window's updates themselves took.
    bench::countMilliseconds(state, "update_itself", updateTimes);
    const double droppedPerSecond = double(dropped) / run;
    state.SetLabel(
        fmt::format("goal 0 dropped/s at 60 Hz: {} ({:.1f} dropped/s, p50 {:.2f} ms, p99 {:.2f} ms)",
                    dropped == 0 ? "holds" : "missed", droppedPerSecond, bench::percentile(paint, 0.5) * 1000,
                    bench::percentile(paint, 0.99) * 1000));
}
BENCHMARK(BoardMotion)->ArgName("motion")->Arg(0)->Arg(1)->Arg(2)->Unit(benchmark::kSecond)->Iterations(1);

}  // namespace
}  // namespace tolvane
