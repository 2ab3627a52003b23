// The view-hierarchy window's layered scene in a real window: a snapshot of
// 501 views with their pictures (a window, 20 rows, 4 parts a row, 5 pieces
// a part, as a list screen has), laid out by the framework into its levels
// and shown by Qt's xcb platform on an X display of the benchmark's own
// (Debian's Xvfb, started as the window tests start it).
//
// - TurnDrag/content:<c>: the stack turned by a left-button drag for 5
//   seconds, one mouse move a display period (60 Hz), each as the
//   window's events bring it; contents and wireframes (0), contents (1)
//   or wireframes (2). From each move to the end of the first repaint of
//   the window after it (its whole update: the scene painted, the pixels
//   put to the X server), "paint" counters; a move that the next one
//   overtook before any repaint, or whose repaint ended more than a
//   display period after it, counts as dropped. Goal: 0 dropped per second
//   (the label says whether it holds). "main_cpu" says how much of the
//   main thread the drag and its repaints take, "process_cpu" how much of
//   every thread (the scene paints its frames on pool threads).
//
//   scripts/build-release HierarchySceneBench && taskset -c 2-14 build-release/bin/HierarchySceneBench
#include <sys/resource.h>

#include <chrono>
#include <cmath>
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include <QtCore/QEventLoop>
#include <QtCore/QTimer>
#include <QtGui/QImage>
#include <QtGui/QMouseEvent>
#include <QtWidgets/QApplication>
#include <QtWidgets/QWidget>

#include <fmt/format.h>

#include <benchmark/benchmark.h>

#include "BenchFigures.h"
#include "BenchRun.h"
#include "BenchWindows.h"
#include "hierarchy/HierarchyCanvas.h"
#include "hierarchy/HierarchySceneView.h"
#include "media/RGBAImage.h"
#include "viewhierarchy/HierarchyLayout.h"
#include "viewhierarchy/ViewHierarchySnapshot.h"
#include "viewhierarchy/ViewImage.h"

namespace tolvane {
namespace {

using SteadyClock = std::chrono::steady_clock;
using Seconds = std::chrono::duration<double>;

constexpr int framesPerSecond = 60;
constexpr auto displayPeriod = std::chrono::nanoseconds(1'000'000'000 / framesPerSecond);
const auto dragRun = bench::runTime(std::chrono::seconds(5), std::chrono::milliseconds(300));
constexpr double pixelsPerPoint = 2;

void runFor(std::chrono::milliseconds time) {
    QEventLoop loop;
    QTimer::singleShot(time, Qt::PreciseTimer, &loop, &QEventLoop::quit);
    loop.exec();
}

// A view's picture at two pixels a point: a colour of its own, with a clear
// band along its bottom as text and icons leave.
std::shared_ptr<const ViewImage> pictureOf(const Rect& frame, std::uint8_t shade) {
    auto picture = std::make_shared<RGBAImage>();
    picture->width = std::max(1, int(std::lround(frame.width() * pixelsPerPoint)));
    picture->height = std::max(1, int(std::lround(frame.height() * pixelsPerPoint)));
    picture->pixels.resize(picture->bytesPerRow() * std::size_t(picture->height));
    for (int y = 0; y < picture->height; ++y)
        for (int x = 0; x < picture->width; ++x) {
            auto* pixel = &picture->pixels[std::size_t(y) * picture->bytesPerRow() + std::size_t(x) * 4];
            pixel[0] = shade;
            pixel[1] = std::uint8_t(255 - shade);
            pixel[2] = std::uint8_t((x * 7 + y * 3) & 0xff);
            pixel[3] = y > picture->height * 3 / 4 ? 0 : 255;
        }
    auto image = std::make_shared<ViewImage>();
    image->picture = std::move(picture);
    return image;
}

ViewHierarchySnapshot listScreen() {
    std::vector<ViewNode> nodes;
    const auto add = [&](Rect frame, std::optional<std::int64_t> parent) {
        ViewNode node;
        node.id = std::int64_t(nodes.size());
        node.objectID = fmt::format("0x{:x}", 0x600000 + node.id * 16);
        node.className = parent ? "UIView" : "UIWindow";
        node.kind = parent ? ViewNode::Kind::view : ViewNode::Kind::window;
        node.frame = node.localFrame = frame;
        node.bounds = Rect(0, 0, frame.width(), frame.height());
        node.parent = parent;
        node.image = pictureOf(frame, std::uint8_t(node.id * 37));
        if (parent) {
            node.depth = nodes[std::size_t(*parent)].depth + 1;
            nodes[std::size_t(*parent)].children.push_back(node.id);
        }
        nodes.push_back(std::move(node));
        return nodes.back().id;
    };
    const auto window = add(Rect(0, 0, 390, 844), std::nullopt);
    for (int row = 0; row < 20; ++row) {
        const double top = 4 + row * 42;
        const auto cell = add(Rect(0, top, 390, 42), window);
        const Rect parts[] = {Rect(8, top + 6, 30, 30), Rect(46, top + 4, 200, 18),
                              Rect(46, top + 22, 200, 14), Rect(350, top + 13, 16, 16)};
        for (const auto& part : parts) {
            const auto partID = add(part, cell);
            for (int piece = 0; piece < 5; ++piece) {
                const double width = part.width() / 5;
                add(Rect(part.minX() + piece * width, part.minY(), width, part.height()), partID);
            }
        }
    }
    return ViewHierarchySnapshot(Uuid::random(), ViewHierarchySnapshot::Source::views, "iPhone", "List",
                                 std::nullopt, std::nullopt, {}, {390, 844}, pixelsPerPoint, std::move(nodes),
                                 {}, {}, {}, 0);
}

// The window: notes when each of its updates (the scene painted, then the
// pixels put to the X server) began and ended.
using SceneWindow = bench::UpdateTimedWindow;

void sendMouse(QWidget& widget, QEvent::Type type, QPointF at, Qt::MouseButton button,
               Qt::MouseButtons buttons) {
    QMouseEvent event(type, at, widget.mapToGlobal(at), button, buttons, Qt::NoModifier);
    QApplication::sendEvent(&widget, &event);
}

void TurnDrag(benchmark::State& state) {
    bench::windowedApplication();
    const CanvasContent contents[] = {CanvasContent::both, CanvasContent::contents,
                                      CanvasContent::wireframes};
    const CanvasContent content = contents[state.range(0)];
    std::vector<double> paint, updateTimes;
    std::size_t changes = 0, dropped = 0, overtaken = 0, shownViews = 0;
    double mainCPU = 0, processCPU = 0;
    for (auto _ : state) {
        auto snapshot = std::make_shared<const ViewHierarchySnapshot>(listScreen());
        SceneWindow window;
        window.resize(1200, 800);
        auto* scene = new HierarchySceneView(&window);
        scene->setGeometry(0, 0, 1200, 800);
        HierarchyCanvas canvas;
        canvas.snapshot = snapshot.get();
        canvas.layout = HierarchyLayout(*snapshot, {});
        canvas.content = content;
        canvas.levels = {0, canvas.layout.maxLevel};
        canvas.selection = 1;
        canvas.apply(*scene);
        shownViews = scene->planes().size();
        window.show();
        runFor(std::chrono::milliseconds(500));
        window.updates.clear();

        QPointF pointer(600, 400);
        sendMouse(*scene, QEvent::MouseButtonPress, pointer, Qt::LeftButton, Qt::LeftButton);
        const double cpuBefore = bench::cpuSeconds(RUSAGE_THREAD);
        const double processBefore = bench::cpuSeconds(RUSAGE_SELF);
        const auto start = SteadyClock::now();
        const auto changed = bench::changeEachDisplayPeriod(dragRun, displayPeriod, [&](int tick) {
            // A slow sweep to and fro, and a little up and down.
            pointer += QPointF(tick % 240 < 120 ? 3 : -3, tick % 60 < 30 ? 1 : -1);
            sendMouse(*scene, QEvent::MouseMove, pointer, Qt::NoButton, Qt::LeftButton);
        });
        runFor(std::chrono::milliseconds(100));
        const double wall = Seconds(SteadyClock::now() - start).count();
        mainCPU = (bench::cpuSeconds(RUSAGE_THREAD) - cpuBefore) / wall;
        processCPU = (bench::cpuSeconds(RUSAGE_SELF) - processBefore) / wall;
        sendMouse(*scene, QEvent::MouseButtonRelease, pointer, Qt::LeftButton, Qt::NoButton);

        // Each move is shown by the first update that began after it.
        const auto& updates = window.updates;
        const auto shown = bench::shownChanges(changed, updates, displayPeriod);
        changes += shown.changes;
        dropped += shown.dropped;
        overtaken += shown.overtaken;
        paint.insert(paint.end(), shown.paint.begin(), shown.paint.end());
        for (const auto& update : updates)
            updateTimes.push_back(Seconds(update.ended - update.began).count());
    }
    const double run = Seconds(dragRun).count();
    bench::countMilliseconds(state, "paint", paint);
    bench::countMilliseconds(state, "update_itself", updateTimes);
    state.counters["planes"] = double(shownViews);
    state.counters["moves_per_s"] = double(changes) / run;
    state.counters["dropped_per_s"] = double(dropped) / run;
    state.counters["overtaken_per_s"] = double(overtaken) / run;
    state.counters["main_cpu_ms_per_s"] = mainCPU * 1000;
    state.counters["process_cpu_ms_per_s"] = processCPU * 1000;
    state.SetLabel(
        fmt::format("goal 0 dropped/s at 60 Hz: {} ({:.1f} dropped/s, p50 {:.2f} ms, p99 {:.2f} ms)",
                    dropped == 0 ? "holds" : "missed", double(dropped) / run,
                    bench::percentile(paint, 0.5) * 1000, bench::percentile(paint, 0.99) * 1000));
}
// The scene's own paint of one turned frame into a picture of the window's
// size, apart from the display: what a frame costs the main thread.
void TurnPaint(benchmark::State& state) {
    bench::windowedApplication();
    const CanvasContent contents[] = {CanvasContent::both, CanvasContent::contents,
                                      CanvasContent::wireframes};
    auto snapshot = std::make_shared<const ViewHierarchySnapshot>(listScreen());
    HierarchySceneView scene;
    scene.resize(1200, 800);
    HierarchyCanvas canvas;
    canvas.snapshot = snapshot.get();
    canvas.layout = HierarchyLayout(*snapshot, {});
    canvas.content = contents[state.range(0)];
    canvas.levels = {0, canvas.layout.maxLevel};
    canvas.selection = 1;
    canvas.apply(scene);
    QImage frame(scene.size(), QImage::Format_ARGB32_Premultiplied);
    scene.render(&frame);  // the pictures' first conversion
    // Turned by a drag, as the window's mouse moves turn it, to and fro.
    QPointF pointer(600, 400);
    sendMouse(scene, QEvent::MouseButtonPress, pointer, Qt::LeftButton, Qt::LeftButton);
    int tick = 0;
    for (auto _ : state) {
        ++tick;
        pointer += QPointF(tick % 240 < 120 ? 3 : -3, tick % 60 < 30 ? 1 : -1);
        sendMouse(scene, QEvent::MouseMove, pointer, Qt::NoButton, Qt::LeftButton);
        scene.render(&frame);
    }
    sendMouse(scene, QEvent::MouseButtonRelease, pointer, Qt::LeftButton, Qt::NoButton);
}
BENCHMARK(TurnPaint)->ArgName("content")->Arg(0)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond);

BENCHMARK(TurnDrag)->ArgName("content")->Arg(0)->Arg(1)->Arg(2)->Unit(benchmark::kSecond)->Iterations(1);

}  // namespace
}  // namespace tolvane
