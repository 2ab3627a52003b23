// The Android device source against Debian's real adb server and four
// virtual phones: one full refresh (the device list and every phone's
// details, a fresh source each time), the refresh the 2-second cadence
// repeats (details cached), and one `adb shell` round trip through our
// runner beside the same command spawned by hand.
//
//   scripts/build-release AndroidBench tolvane-androiddevice && build-release/bin/AndroidBench
#include <sys/wait.h>

#include <memory>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "BenchAndroid.h"
#include "BenchRun.h"
#include "android/ADB.h"
#include "android/ADBAndroidSource.h"
#include "foundation/UserDefaults.h"

namespace tolvane {
namespace {

using bench::Child;

constexpr int phoneCount = 4;

// The adb server and the phones, made once for all benchmarks.
bench::AndroidRig& rig() {
    static bench::AndroidRig instance(phoneCount);
    return instance;
}

std::shared_ptr<ADBAndroidSource> source() {
    ADBAndroidSource::Environment environment;
    environment.defaults = UserDefaults::inMemory();
    return ADBAndroidSource::create(nullptr, environment);
}

void BM_AndroidFullRefresh(benchmark::State& state) {
    rig();
    for (auto _ : state) {
        auto list = source()->list();
        if (list.phones.size() != phoneCount || !list.phones.front().model) state.SkipWithError("details missing");
    }
}
BENCHMARK(BM_AndroidFullRefresh)->Unit(benchmark::kMillisecond)->MinTime(bench::minTime(2));

void BM_AndroidCachedRefresh(benchmark::State& state) {
    rig();
    auto cached = source();
    cached->list();
    for (auto _ : state) benchmark::DoNotOptimize(cached->list());
}
BENCHMARK(BM_AndroidCachedRefresh)->Unit(benchmark::kMillisecond);

void BM_ShellThroughOurRunner(benchmark::State& state) {
    auto& r = rig();
    for (auto _ : state) benchmark::DoNotOptimize(ADB::shell(r.serials.front(), "true", r.sdk, 30));
}
BENCHMARK(BM_ShellThroughOurRunner)->Unit(benchmark::kMillisecond);

void BM_ShellByHand(benchmark::State& state) {
    auto& r = rig();
    for (auto _ : state) {
        Child child(bench::adbPath, {"adb", "-s", r.serials.front(), "shell", "true"}, false);
        ::waitpid(child.pid, nullptr, 0);
        child.pid = -1;
    }
}
BENCHMARK(BM_ShellByHand)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace tolvane
