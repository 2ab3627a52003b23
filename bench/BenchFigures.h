#pragma once
// Figures of timed samples the benchmarks report as counters.
#include <sys/types.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <numeric>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

namespace tolvane::bench {

inline double percentile(std::vector<double> values, double fraction) {
    if (values.empty()) return 0;
    std::sort(values.begin(), values.end());
    return values[std::min(values.size() - 1, static_cast<std::size_t>(fraction * values.size()))];
}

inline double mean(const std::vector<double>& values) {
    if (values.empty()) return 0;
    return std::accumulate(values.begin(), values.end(), 0.0) / double(values.size());
}

// The sample standard deviation.
inline double standardDeviation(const std::vector<double>& values) {
    if (values.size() < 2) return 0;
    const double m = mean(values);
    double squares = 0;
    for (double v : values) squares += (v - m) * (v - m);
    return std::sqrt(squares / double(values.size() - 1));
}

// Seconds as "<name>_mean_ms", "_sd_ms", "_p50_ms", "_p90_ms", "_p99_ms"
// and "_max_ms".
inline void countMilliseconds(benchmark::State& state, const std::string& name, const std::vector<double>& seconds) {
    state.counters[name + "_mean_ms"] = mean(seconds) * 1000;
    state.counters[name + "_sd_ms"] = standardDeviation(seconds) * 1000;
    state.counters[name + "_p50_ms"] = percentile(seconds, 0.5) * 1000;
    state.counters[name + "_p90_ms"] = percentile(seconds, 0.9) * 1000;
    state.counters[name + "_p99_ms"] = percentile(seconds, 0.99) * 1000;
    state.counters[name + "_max_ms"] = seconds.empty() ? 0 : *std::max_element(seconds.begin(), seconds.end()) * 1000;
}

// What the scheduler counted for a process's threads, in seconds: the time
// they ran on a core and the time they were ready to run but waited for one.
// Summed over the threads there now: a thread that ended took its share.
struct SchedulerTimes {
    double ran = 0, waited = 0;
};
inline SchedulerTimes schedulerTimes(pid_t pid) {
    SchedulerTimes times;
    std::error_code error;
    for (const auto& task : std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/task", error)) {
        std::ifstream schedstat(task.path() / "schedstat");
        double ran = 0, waited = 0;
        if (schedstat >> ran >> waited) {
            times.ran += ran / 1e9;
            times.waited += waited / 1e9;
        }
    }
    return times;
}

}  // namespace tolvane::bench
