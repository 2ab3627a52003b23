#pragma once
// What a benchmark program ends once every benchmark has run
// (bench/support/BenchMain.cpp runs it, last given first), before it
// returns from main: while every static object still lives, rather than
// from an atexit handler, which runs after the statics made since it was
// registered (Qt's among them) are gone.
//
//   bench::atEnd([] { application.reset(); });
#include <functional>
#include <utility>
#include <vector>

namespace tolvane::bench {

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
