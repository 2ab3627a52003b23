// What a screen-reading tool does with every reading: list a tree of 400
// elements as agents read it (a keyboard of 33 keys folded into one row),
// and hash it to tell whether the screen changed.
//
//   build-release/bin/AccessibilityTreeBench
#include <benchmark/benchmark.h>

#include <optional>
#include <string>

#include "accessibility/AccessibilityTree.h"

namespace {

using tolvane::AccessibilityTree;
using tolvane::Point;
using tolvane::Rect;
using tolvane::Size;

const Size benchScreen{390, 844};

// An application holding 366 rows of a long list (most of them below the
// screen), each a cell with a label and a switch, then a keyboard of 33 keys.
AccessibilityTree fourHundredElements() {
    AccessibilityTree tree;
    auto add = [&](std::string type, std::optional<std::int64_t> parent, std::int64_t depth, Rect frame) {
        AccessibilityTree::Node node;
        node.index = static_cast<std::int64_t>(tree.nodes.size());
        node.parent = parent;
        node.depth = depth;
        node.type = std::move(type);
        node.frame = frame;
        node.isEnabled = true;
        tree.nodes.push_back(std::move(node));
        return tree.nodes.size() - 1;
    };
    tree.nodes.reserve(400);
    tree.nodes[add("Application", std::nullopt, 0, Rect(0, 0, 390, 844))].label = "Settings";
    const auto list = add("Table", 0, 1, Rect(0, 0, 390, 500));
    for (int row = 0; tree.nodes.size() < 366; ++row) {
        const double y = 44.0 * row;
        const auto cell = add("Cell", list, 2, Rect(0, y, 390, 44));
        tree.nodes[cell].label = "Setting number " + std::to_string(row) + " with a \"quoted\" name";
        const auto toggle = add("Switch", cell, 3, Rect(320, y + 6, 51, 31));
        tree.nodes[toggle].label = tree.nodes[cell].label;
        tree.nodes[toggle].value = row % 2 ? "1" : "0";
        tree.nodes[toggle].activationPoint = Point{345, y + 21};
    }
    const auto keyboard = add("Keyboard", 0, 1, Rect(0, 550, 390, 294));
    const std::string letters = "qwertyuiopasdfghjklzxcvbnm";
    for (std::size_t i = 0; i < letters.size(); ++i)
        tree.nodes[add("Key", keyboard, 2, Rect(static_cast<double>(i % 10) * 39, 560 + 54.0 * (i / 10), 39, 44))]
            .label = std::string(1, letters[i]);
    for (const char* id : {"shift", "delete", "more", "emoji", "dictation", "space", "Return"})
        tree.nodes[add("Key", keyboard, 2, Rect(0, 722, 60, 44))].identifier = id;
    return tree;
}

void BM_ListingOf400Elements(benchmark::State& state) {
    const auto tree = fourHundredElements();
    const AccessibilityTree::ListOptions options;
    for (auto _ : state) benchmark::DoNotOptimize(tree.listing(benchScreen, options));
}
BENCHMARK(BM_ListingOf400Elements);

void BM_ListingOf400ElementsWithEveryKeyOffScreen(benchmark::State& state) {
    const auto tree = fourHundredElements();
    AccessibilityTree::ListOptions options;
    options.includeOffscreen = true;
    options.includeKeyboard = true;
    for (auto _ : state) benchmark::DoNotOptimize(tree.listing(benchScreen, options));
}
BENCHMARK(BM_ListingOf400ElementsWithEveryKeyOffScreen);

void BM_ScreenHashOf400Elements(benchmark::State& state) {
    const auto tree = fourHundredElements();
    for (auto _ : state) benchmark::DoNotOptimize(tree.screenHash(benchScreen));
}
BENCHMARK(BM_ScreenHashOf400Elements);

}  // namespace
