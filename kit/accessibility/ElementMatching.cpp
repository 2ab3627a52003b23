/*
 * Finds the elements a text query means. A search folds the query, drops nodes that cannot be
 * touched or lie under the keyboard, compares the remaining ones' texts, and keeps the best-ranked
 * matches, one for each place on screen. The single-result lookup builds on that search and gives
 * an answer only when one match is left. The walks up the tree use a parent's index as its
 * position in nodes, so nodes must stay stored by index with parents before children.
 */
#include "accessibility/AccessibilityTree.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <exception>
#include <limits>
#include <set>

#include "foundation/Regex.h"
#include "foundation/Text.h"
#include "foundation/TolvaneError.h"

namespace tolvane {

namespace {

bool hasFinitePoint(const std::optional<Point>& point) {
    return point && std::isfinite(point->x) && std::isfinite(point->y);
}

// An agent's regular expression runs on every text of the screen, so one that
// backtracks without end must fail rather than hold the call: each match gets
// about 25 ms, on at most the first thousand characters of a text (a text
// view can hold a whole document).
constexpr std::int32_t regexTimeLimit = 100;
constexpr std::size_t regexInputCap = 1000;

bool regexFinds(const text::Regex& expression, const std::string& text) {
    try {
        // Graphemes are never more than bytes, so a text of at most 1000 bytes needs no cutting.
        // In a longer one, a match beyond the first thousand graphemes is not found.
        if (text.size() <= regexInputCap) return expression.search(text);
        return expression.search(text::prefixGraphemes(text, regexInputCap));
    } catch (const text::RegexTimeOut&) {
        // Ends the whole search with a refusal. Counting the text as no match would tell the agent
        // that the element is missing.
        throw TolvaneError::refusal(ToolErrorCode::invalidArguments,
                                    "the regular expression in text took too long to match (it backtracks too "
                                    "much); write a simpler one.");
    }
}

// The texts a search compares with an element: its label, value, identifier
// (for a search of shown text only when it is the query as written) and
// placeholder, and its label and value read together ("Count" and "3" as
// "Count 3"), as a device that shows them as one text gives them.
std::vector<std::string> searchedTexts(const AccessibilityTree::Node& node, bool shownText,
                                       const std::string& written) {
    std::vector<std::string> texts;
    // Walks over pointers to the fields themselves, so that the next test can tell the identifier
    // apart by its address.
    for (const auto* text : {&node.label, &node.value, &node.identifier, &node.placeholder}) {
        if (!*text) continue;
        // Compared with the trimmed query before folding, so case counts: the query "Save" does
        // not bring in an identifier "save".
        if (shownText && text == &node.identifier && **text != written) continue;
        texts.push_back(**text);
    }
    if (node.label && node.value && !node.label->empty() && !node.value->empty())
        texts.push_back(*node.label + " " + *node.value);
    return texts;
}

}  // namespace

// A node is not its own ancestor. Each step must reach a smaller index, so the walk ends even on
// parents that form a loop, and a parent outside nodes ends it with false.
bool AccessibilityTree::isAncestor(const Node& ancestor, const Node& node) const {
    const auto count = static_cast<std::int64_t>(nodes.size());
    auto parent = node.parent;
    while (parent && *parent >= 0 && *parent < count) {
        if (*parent == ancestor.index) return true;
        const auto& next = nodes[static_cast<std::size_t>(*parent)];
        if (next.parent && *next.parent >= *parent) break;  // parents come first; anything else is a loop
        parent = next.parent;
    }
    return false;
}

// The node's own pid, or that of the nearest ancestor that has one; none when the walk reaches the
// root or a broken parent link first.
std::optional<std::int64_t> AccessibilityTree::processID(const Node& node) const {
    if (node.pid) return node.pid;
    const auto count = static_cast<std::int64_t>(nodes.size());
    auto parent = node.parent;
    while (parent && *parent >= 0 && *parent < count) {
        const auto& next = nodes[static_cast<std::size_t>(*parent)];
        if (next.pid) return next.pid;
        if (next.parent && *next.parent >= *parent) break;  // parents come first; anything else is a loop
        parent = next.parent;
    }
    return std::nullopt;
}

// Returns copies in tree order. A blank query, a pattern that cannot be compiled and a search
// without a match all give an empty list; a pattern that runs out of time throws.
std::vector<AccessibilityTree::Node> AccessibilityTree::matches(std::string_view query, Size screen,
                                                                const MatchFilter& filter) const {
    using Mode = MatchFilter::Mode;
    const auto q = foldedForMatching(query);
    if (q.empty()) return {};
    const auto written = text::trimmed(query);
    std::optional<text::Regex> expression;
    if (filter.mode == Mode::regex) {
        try {
            // Compiled from the query as given, not from q, and later run on the unfolded texts.
            expression.emplace(query, text::Regex::Options{true, false, false, regexTimeLimit});
        } catch (const std::exception&) {
            return {};
        }
    }
    std::set<std::int64_t> coveredNodes;
    if (auto board = keyboard(screen)) coveredNodes = covered(*board, screen);

    struct Match {
        const Node* node;
        // Compared from the left, and smaller is better, so an earlier entry outweighs all later
        // ones.
        std::array<int, 3> rank;
        std::size_t length;
        Point point;
    };
    std::vector<Match> found;
    for (const auto& node : nodes) {
        if (node.isApplication() || coveredNodes.count(node.index)) continue;
        const auto point = node.tapPoint();
        if (!point) continue;
        // The point a tap would use must be on screen. A screen without a width turns this test
        // off.
        if (screen.width > 0 && !Rect(0, 0, screen.width, screen.height).contains(*point)) continue;
        // An element whose frame has no area counts only if it names a finite activation point.
        if (node.frame && !(node.frame->width() > 0 && node.frame->height() > 0) &&
            !hasFinitePoint(node.activationPoint))
            continue;
        if (filter.type && !text::equalsCaseInsensitive(node.type, *filter.type)) continue;
        // Inside means below the container in the tree or, where the tree does not say so, with a
        // frame within the container's, give or take half a point. The container itself is left
        // out.
        if (filter.within && !isAncestor(*filter.within, node)) {
            if (node.index == filter.within->index || !node.frame || !filter.within->frame ||
                !filter.within->frame->insetBy(-0.5, -0.5).contains(*node.frame))
                continue;
        }
        const auto texts = searchedTexts(node, filter.shownText, written);
        std::vector<std::string> forms;
        for (const auto& text : texts) forms.push_back(foldedForMatching(text));
        std::vector<std::string> compared;
        if (filter.mode == Mode::exact) {
            for (const auto& form : forms)
                if (form == q) compared.push_back(form);
        } else if (filter.mode == Mode::regex) {
            // A hit is recorded as q itself, so the test for q below can find it. All pattern
            // matches thus get the same length, and tree order decides among them.
            if (std::any_of(texts.begin(), texts.end(), [&](const std::string& t) { return regexFinds(*expression, t); }))
                compared.push_back(q);
        } else {
            compared = forms;
        }
        if (std::none_of(compared.begin(), compared.end(), [&](const std::string& t) {
                return filter.shownText ? text::containsAsWords(t, q) : t.find(q) != std::string::npos;
            }))
            continue;
        // compared holds at least one text here, because none_of is true for an empty list and has
        // skipped the node.
        std::size_t length = std::numeric_limits<std::size_t>::max();
        for (const auto& text : compared) length = std::min(length, text::graphemeCount(text));
        const bool exact = std::find(forms.begin(), forms.end(), q) != forms.end();
        // The rank is exact text, then enabled, then control type. In best mode a disabled exact
        // match {0,1,0} beats an enabled partial one {1,0,0}; in the other modes the first entry
        // is 0 for each match.
        found.push_back({&node,
                         {filter.mode == Mode::best && !exact ? 1 : 0, node.isEnabled ? 0 : 1,
                          controlTypes().count(node.type) ? 0 : 1},
                         length,
                         *point});
    }
    if (found.empty()) return {};
    // best is a copy of the rank, not a reference, because erase_if moves the elements of found.
    const auto best = std::min_element(found.begin(), found.end(), [](const Match& a, const Match& b) {
                          return a.rank < b.rank;
                      })->rank;
    std::erase_if(found, [&](const Match& m) { return m.rank != best; });
    // Shortest text first, so that the pass below meets the match to keep before those it
    // overlaps.
    std::stable_sort(found.begin(), found.end(), [](const Match& a, const Match& b) {
        return a.length != b.length ? a.length < b.length : a.node->index < b.node->index;
    });
    // Of matches at one place on screen (a cell and the switch inside it)
    // only the one with the shortest text stays.
    std::vector<const Match*> kept;
    // Two matches share a place when either one's tap point lies in the other's frame grown by one
    // point. kept points into found, which must not change from here on.
    for (const auto& match : found) {
        const bool overlaps = std::any_of(kept.begin(), kept.end(), [&](const Match* other) {
            return (other->node->frame && other->node->frame->insetBy(-1, -1).contains(match.point)) ||
                   (match.node->frame && match.node->frame->insetBy(-1, -1).contains(other->point));
        });
        if (!overlaps) kept.push_back(&match);
    }
    // Back from length order to tree order for the caller.
    std::sort(kept.begin(), kept.end(), [](const Match* a, const Match* b) { return a->node->index < b->node->index; });
    std::vector<Node> result;
    for (const auto* match : kept) result.push_back(*match->node);
    return result;
}

std::vector<AccessibilityTree::Node> AccessibilityTree::matches(std::string_view query, Size screen) const {
    return matches(query, screen, MatchFilter{});
}

// None stands for no match and for several alike, so an ambiguous query never picks an element.
std::optional<AccessibilityTree::Node> AccessibilityTree::find(std::string_view query, Size screen) const {
    auto found = matches(query, screen);
    if (found.size() != 1) return std::nullopt;
    return std::move(found.front());
}

}  // namespace tolvane
