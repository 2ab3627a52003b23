// Matching a text against a 400-element screen, per call, in each mode: the
// cost an agent pays every time it names an element by what it shows
// rather than by a ref.
//
//   build-release/bin/ElementMatchingBench
#include <string>

#include <benchmark/benchmark.h>

#include "accessibility/AccessibilityTree.h"

namespace tolvane {
namespace {

using Mode = AccessibilityTree::MatchFilter::Mode;

const Size benchScreen{390, 844};

// A long settings list: an application node, a table, and 133 rows of a
// cell, its title and a switch inside it (401 elements), most of them below
// the screen as a real reading of a long list has them; read from the
// bridge's JSON form as a device would answer it.
AccessibilityTree settingsList() {
    std::string elements = R"({"y":"Application","l":"Settings","pid":42,"f":[0,0,390,844]},)"
                           R"({"y":"Table","p":0,"f":[0,0,390,844]})";
    for (int row = 0; row < 133; ++row) {
        const int y = 100 + 44 * row;
        const auto name = "Setting number " + std::to_string(row) + (row % 7 == 0 ? " Wi-Fi" : "");
        const auto cell = std::to_string(2 + 3 * row);
        elements += R"(,{"y":"Cell","p":1,"l":")" + name + R"(","f":[0,)" + std::to_string(y) + ",390,44]}";
        elements += R"(,{"y":"StaticText","p":)" + cell + R"(,"l":")" + name + R"(","f":[16,)" +
                    std::to_string(y + 12) + ",250,20]}";
        elements += R"(,{"y":"Switch","p":)" + cell + R"(,"l":")" + name + R"(","f":[320,)" +
                    std::to_string(y + 6) + ",51,31]}";
    }
    return AccessibilityTree::fromJSON("{\"nodes\":[" + elements + "]}", 1, true, 0);
}

void matchText(benchmark::State& state, Mode mode, const char* query) {
    const auto tree = settingsList();
    AccessibilityTree::MatchFilter filter;
    filter.mode = mode;
    for (auto _ : state) benchmark::DoNotOptimize(tree.matches(query, benchScreen, filter));
    state.counters["elements"] = static_cast<double>(tree.nodes.size());
    state.counters["matches"] = static_cast<double>(tree.matches(query, benchScreen, filter).size());
}

void BM_MatchBest(benchmark::State& state) { matchText(state, Mode::best, "wi-fi"); }
void BM_MatchExact(benchmark::State& state) { matchText(state, Mode::exact, "Setting number 3"); }
void BM_MatchContains(benchmark::State& state) { matchText(state, Mode::contains, "number 1"); }
void BM_MatchRegex(benchmark::State& state) { matchText(state, Mode::regex, "number [0-9]+ wi"); }
void BM_MatchNothing(benchmark::State& state) { matchText(state, Mode::best, "no such element"); }

BENCHMARK(BM_MatchBest);
BENCHMARK(BM_MatchExact);
BENCHMARK(BM_MatchContains);
BENCHMARK(BM_MatchRegex);
BENCHMARK(BM_MatchNothing);

}  // namespace
}  // namespace tolvane
