#pragma once
// How a benchmark program runs, beside what it measures.
//
// A brief run: with TOLVANE_BENCH_BRIEF=1 every case runs once and as
// shortly as it still goes the whole way (one iteration, the fewest
// repetitions, short loops, clips and feeding times), so that CI sees each
// benchmark still start, run to its end and end what it started
// (bench/CMakeLists.txt runs each so, through bench-once). Its figures mean
// nothing; the full run's come from the optimised build.
//
//   BENCHMARK(TapToFrame)->Iterations(bench::iterations(200));
//   const auto run = bench::runTime(std::chrono::seconds(10), std::chrono::milliseconds(300));
//
// What a benchmark program ends once every benchmark has run
// (bench/support/BenchMain.cpp runs it, last given first), before it
// returns from main: while every static object still lives, rather than
// from an atexit handler, which runs after the statics made since it was
// registered (Qt's among them) are gone.
//
//   bench::atEnd([] { application.reset(); });
#include <chrono>
#include <cstdlib>
#include <functional>
#include <string_view>
#include <utility>
#include <vector>

#include <benchmark/benchmark.h>

namespace tolvane::bench {

inline bool briefRun() {
    static const bool brief = [] {
        const char* asked = std::getenv("TOLVANE_BENCH_BRIEF");
        return asked && *asked && std::string_view(asked) != "0";
    }();
    return brief;
}

// A count of the full run (iterations, repetitions, samples), or `brief`.
inline benchmark::IterationCount iterations(benchmark::IterationCount full) { return briefRun() ? 1 : full; }
inline int repetitions(int full) { return briefRun() ? 1 : full; }
template <typename Count>
Count count(Count full, Count brief) {
    return briefRun() ? brief : full;
}
// A benchmark's own least time: as short as one iteration in a brief run.
inline double minTime(double seconds) { return briefRun() ? 1e-6 : seconds; }
// How long something runs (a feeding, a drag, an idle time).
template <typename Full, typename Brief>
std::chrono::nanoseconds runTime(Full full, Brief brief) {
    return briefRun() ? std::chrono::nanoseconds(brief) : std::chrono::nanoseconds(full);
}

inline std::vector<std::function<void()>>& endings() {
    static std::vector<std::function<void()>> list;
    return list;
}
inline void atEnd(std::function<void()> work) { endings().push_back(std::move(work)); }
inline void runEndings() {
    while (!endings().empty()) {
        auto work = std::move(endings().back());
        endings().pop_back();
        work();
    }
}

}  // namespace tolvane::bench
