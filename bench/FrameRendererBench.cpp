// What the mirror's device-frame overlay waits for when a frame changes: one
// whole frame (body, glass, cutout and every button) painted at 2× scale,
// two pixels for each of the screen's points, as a window on a high-density
// display shows it.
//
//   build-release/bin/FrameRendererBench
#include <benchmark/benchmark.h>

#include <cmath>
#include <string>

#include "catalog/DeviceCatalog.h"
#include "frames/DeviceFrame.h"
#include "frames/DeviceFrameRenderer.h"

namespace {

using tolvane::DeviceFrame;
using tolvane::DeviceFrameRenderer;
using tolvane::Rect;
using tolvane::DeviceCatalog::frame;

struct Device {
    const char* productType;
    double pointsAcross;  // the screen's width in points
};

// An iPhone, an Android phone, a watch with its crown guard, an iPad.
constexpr Device devices[] = {{"iPhone17,1", 402}, {"Pixel 9", 412}, {"Watch7,5", 205}, {"iPad13,18", 820}};

void BM_WholeFrameAtTwoX(benchmark::State& state) {
    const Device& device = devices[state.range(0)];
    const auto model = tolvane::DeviceCatalog::model(std::string(device.productType));
    if (!model) {
        state.SkipWithError("no such model");
        return;
    }
    const DeviceFrame deviceFrame = frame(*model, model->colors.begin()->second, 0, false);
    const double pixelsPerMM = 2 * device.pointsAcross / deviceFrame.screen.width();
    const Rect area = deviceFrame.viewBounds();
    const auto width = static_cast<std::int64_t>(std::ceil(area.width() * pixelsPerMM));
    const auto height = static_cast<std::int64_t>(std::ceil(area.height() * pixelsPerMM));
    auto& renderer = DeviceFrameRenderer::shared();
    for (auto _ : state) {
        auto image = renderer.render(deviceFrame, DeviceFrameRenderer::Layer::all(), width, height,
                                     pixelsPerMM, area.origin);
        benchmark::DoNotOptimize(image);
    }
    state.SetLabel(deviceFrame.name + ", " + std::to_string(width) + " x " + std::to_string(height));
    state.counters["megapixels_per_s"] = benchmark::Counter(static_cast<double>(width * height) / 1e6,
                                                            benchmark::Counter::kIsIterationInvariantRate);
}
BENCHMARK(BM_WholeFrameAtTwoX)->DenseRange(0, 3)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
