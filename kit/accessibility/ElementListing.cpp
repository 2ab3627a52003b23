// A screen as agents read it: one line per element in tree order, each
// starting with its ref, the keyboard as one line, and a closing line of
// what was left out.
#include "accessibility/AccessibilityTree.h"

#include <algorithm>

#include <fmt/format.h>
#include <fmt/ranges.h>

namespace tolvane {

namespace {

// Nesting deeper than this shows no further.
constexpr std::int64_t deepestIndent = 12;

}  // namespace

// One pass puts each node down as hidden, key, covered or row, and the first test that fits wins:
// an off-screen key counts as hidden, not as part of the keys row. An element left out by
// controlsOnly is not counted anywhere.
AccessibilityTree::ListedRows AccessibilityTree::listedRows(Size screen, const ListOptions& options) const {
    const auto board = keyboard(screen);
    std::set<std::int64_t> keys;
    if (board && !options.includeKeyboard)
        for (const auto& key : board->keys) keys.insert(key.index);
    std::set<std::int64_t> coveredNodes;
    if (board && !options.includeOffscreen) coveredNodes = covered(*board, screen);

    ListedRows listed;
    // Pages the rows. With offset 2 and maxElements 3, seven rows give two skipped, three listed
    // and two omitted. Hidden and covered nodes never come here, so they use up no offset.
    auto take = [&](ListedRow row) {
        if (listed.skipped < options.offset)
            ++listed.skipped;
        else if (static_cast<std::int64_t>(listed.rows.size()) < options.maxElements)
            listed.rows.push_back(std::move(row));
        else
            ++listed.omitted;
    };
    for (const auto& node : nodes) {
        if (!options.includeOffscreen && !node.isVisible(screen)) {
            ++listed.hidden;
        } else if (keys.count(node.index)) {
            // The keyboard's one row stands where its first key is in tree order; the other keys
            // are dropped without a count. keys is filled only when board is set, so board can be
            // read here.
            if (node.index == board->keys.front().index) take(ListedRow::keys(node, board->keysSummary()));
        } else if (coveredNodes.count(node.index)) {
            continue;
        } else if (!options.controlsOnly || node.isControl()) {
            take(ListedRow::element(node));
        }
    }
    // Counted for the whole screen, not for this page, as hidden is.
    listed.covered = static_cast<std::int64_t>(coveredNodes.size());
    return listed;
}

std::string AccessibilityTree::listing(Size screen, const ListOptions& options) const {
    const auto listed = listedRows(screen, options);
    if (listed.rows.empty()) {
        // skipped stays 0 when no row was offered at all, which tells an empty screen from an
        // offset beyond the last row.
        if (listed.skipped == 0) return "No elements on screen.";
        return fmt::format("No more elements (offset {} is past the end).", options.offset);
    }
    std::string text;
    for (const auto& row : listed.rows) {
        if (!text.empty()) text += '\n';
        // Two spaces a level, held at the deepest indent: depth 3 gives 6 spaces, depth 15 gives
        // 24. A list of controls stays flat, since the parents that would explain an indent may be
        // missing from it.
        if (!options.controlsOnly)
            text.append(static_cast<std::size_t>(2 * std::clamp<std::int64_t>(row.node.depth, 0, deepestIndent)), ' ');
        if (row.kind == ListedRow::Kind::keys)
            text += row.keysSummary;
        else
            text += describe(row.node, row.node.isControl() || row.node.isApplication());
    }
    std::vector<std::string> notes;
    // The next offset continues right after this page: offset 40 with 20 rows listed gives 60.
    if (listed.omitted > 0)
        notes.push_back(fmt::format("{} more not listed (max_elements): next offset {}", listed.omitted,
                                    options.offset + static_cast<std::int64_t>(listed.rows.size())));
    if (listed.hidden > 0) notes.push_back(fmt::format("{} off screen (include_offscreen)", listed.hidden));
    if (listed.covered > 0)
        notes.push_back(fmt::format("{} under the keyboard (hide_keyboard, or include_offscreen)", listed.covered));
    // truncated belongs to the tree, so each page that has rows repeats it.
    if (truncated > 0) notes.push_back(fmt::format("{} cut off by the bridge's limit", truncated));
    if (!notes.empty()) text += fmt::format("\n… {}", fmt::join(notes, ", "));
    return text;
}

std::string AccessibilityTree::describe(const Node& node, bool frame) { return node.rowText(frame); }

}  // namespace tolvane
