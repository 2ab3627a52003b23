#pragma once
// Figures of timed samples the benchmarks report as counters.
#include <algorithm>
#include <cmath>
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

}  // namespace tolvane::bench
