// Reading one phone screen of 1179 x 2556 pixels (a settings list drawn by
// the virtual device's renderer), per call, by the two routes the framework
// has:
// - Helper: OCRHelper with the tolvane-ocr built beside this program, one
//   frame down its pipe and the reply back, the helper kept running;
// - InProcess: the same frame recognised in this process (recognizeText),
//   as the framework does when the helper program is missing.
// Each route recognises once before it is timed, so its model is loaded.
// Time is wall time, as the helper's work is another process's CPU; the
// Helper route's counter helper_cpu_ms is that process's CPU per call, so
// its CPU plus helper_cpu_ms against InProcess's CPU is the helper's cost
// in work, which a busy machine blurs less than wall time. Compare the
// medians; interleaving the repetitions spreads the machine's load evenly:
//
//   build-release/bin/TextRecognitionBench --benchmark_enable_random_interleaving=true
#include <fstream>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "BenchRun.h"
#include "kit/ocr/OCRFixtures.h"
#include "ocr/OCRFrame.h"
#include "ocr/OCRHelper.h"
#include "ocr/TextRecognition.h"

namespace tolvane {
namespace {

constexpr Size phonePoints{393, 852};
constexpr double phoneScale = 3;

// A settings screen: a title and eleven rows of text, 1179 x 2556 pixels.
const RGBAImage& phoneScreen() {
    static const auto picture = [] {
        std::vector<testing::PlacedText> texts{{"Settings", Rect(20, 60, 353, 40)}};
        const char* rows[] = {"Airplane Mode", "Wireless Networks", "Bluetooth", "Mobile Service",
                              "Personal Hotspot", "Notifications", "Sounds and Haptics", "Focus",
                              "Screen Time", "General", "Display and Brightness"};
        double y = 130;
        for (const char* row : rows) {
            texts.push_back({row, Rect(36, y, 300, 30)});
            y += 56;
        }
        return testing::pictureWithText(phonePoints, phoneScale, texts);
    }();
    return *picture;
}

// Nanoseconds a process has run on a CPU so far (the scheduler's own count).
double cpuNanoseconds(pid_t pid) {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/schedstat");
    double ran = 0;
    stat >> ran;
    return ran;
}

void checkLines(benchmark::State& state, const std::vector<OCRLine>& lines) {
    if (lines.size() < 10) state.SkipWithError(("read " + std::to_string(lines.size()) + " lines").c_str());
}

void Helper(benchmark::State& state) {
    const auto& executable = OCRHelper::defaultExecutable();
    if (!executable) {
        state.SkipWithError("no tolvane-ocr beside this program");
        return;
    }
    // One helper for every repetition, started and warmed once.
    static OCRHelper helper(*executable);
    static const bool warm = [] {
        helper.recognize(phoneScreen(), phoneScreen().width, phoneScreen().height, {});
        return true;
    }();
    benchmark::DoNotOptimize(warm);
    const pid_t pid = helper.processID().value_or(0);
    const double before = cpuNanoseconds(pid);
    for (auto _ : state) {
        const auto lines = helper.recognize(phoneScreen(), phoneScreen().width, phoneScreen().height, {});
        checkLines(state, lines);
    }
    if (helper.processID() != pid) state.SkipWithError("the helper was replaced");
    state.counters["helper_cpu_ms"] =
        benchmark::Counter((cpuNanoseconds(pid) - before) / 1e6, benchmark::Counter::kAvgIterations);
}

void InProcess(benchmark::State& state) {
    static const bool warm = [] {
        const auto frame = makeOCRFrame(phoneScreen(), phoneScreen().width, phoneScreen().height, {});
        recognizeText(framePixels(*frame), {});
        return true;
    }();
    benchmark::DoNotOptimize(warm);
    for (auto _ : state) {
        // The frame too: the helper's route draws the picture into one as well.
        const auto frame = makeOCRFrame(phoneScreen(), phoneScreen().width, phoneScreen().height, {});
        if (!frame) throw std::runtime_error("no frame");
        const auto lines = recognizeText(framePixels(*frame), {});
        checkLines(state, lines);
    }
}

BENCHMARK(Helper)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(bench::iterations(3))->Repetitions(bench::repetitions(11));
BENCHMARK(InProcess)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(bench::iterations(3))->Repetitions(bench::repetitions(11));

}  // namespace
}  // namespace tolvane
