// Matching a text against a 400-element screen, per call, in each mode: the
// cost an agent pays every time it names an element by what it shows
// rather than by a ref.
//
//   build-bench/bin/ElementMatchingBench
#include <string>

#include <benchmark/benchmark.h>

#include "accessibility/AccessibilityTree.h"

namespace tolvane {
namespace {

using Node = AccessibilityTree::Node;
using Mode = AccessibilityTree::MatchFilter::Mode;

const Size benchScreen{390, 844};

// A long settings list: an application node, a table, and 133 rows of a
// cell, its title and a switch inside it (401 elements), most of them below
// the screen as a real reading of a long list has them.
AccessibilityTree settingsList() {
    AccessibilityTree tree;
    auto add = [&](std::string type, std::string label, Rect frame, std::optional<std::int64_t> parent) {
        Node node;
        node.index = static_cast<std::int64_t>(tree.nodes.size());
        node.parent = parent;
        node.type = std::move(type);
        node.label = std::move(label);
        node.frame = frame;
        node.isEnabled = true;
        tree.nodes.push_back(std::move(node));
        return tree.nodes.back().index;
    };
    add("Application", "Settings", Rect(0, 0, 390, 844), std::nullopt);
    tree.nodes[0].pid = 42;
    const auto table = add("Table", "", Rect(0, 0, 390, 844), 0);
    for (int row = 0; row < 133; ++row) {
        const double y = 100 + 44.0 * row;
        const auto name = "Setting number " + std::to_string(row) + (row % 7 == 0 ? " Wi-Fi" : "");
        const auto cell = add("Cell", name, Rect(0, y, 390, 44), table);
        add("StaticText", name, Rect(16, y + 12, 250, 20), cell);
        add("Switch", name, Rect(320, y + 6, 51, 31), cell);
    }
    return tree;
}

void matchText(benchmark::State& state, Mode mode, const char* query) {
    const auto tree = settingsList();
    AccessibilityTree::MatchFilter filter;
    filter.mode = mode;
    for (auto _ : state) benchmark::DoNotOptimize(tree.matches(query, benchScreen, filter));
    state.counters["elements"] = static_cast<double>(tree.nodes.size());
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
