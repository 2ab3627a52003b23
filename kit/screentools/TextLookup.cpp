#include "screentools/TextLookup.h"

#include <cstddef>
#include <optional>
#include <utility>

#include "engine/DeviceEngine.h"
#include "engine/TextRecognizer.h"
#include "foundation/Task.h"
#include "foundation/Text.h"
#include "foundation/TolvaneError.h"

namespace tolvane::TolvaneTools {

namespace {

using Node = AccessibilityTree::Node;

// The candidates a refusal lists before it only counts the rest.
constexpr std::size_t listedCandidates = 10;

bool isNarrowed(const AccessibilityTree::MatchFilter& filter) {
    return filter.type || filter.within || filter.mode != AccessibilityTree::MatchFilter::Mode::best;
}

// The element to look within as it is in the fresh reading, found by its
// identity, so the search runs inside the element in its current state.
Node currentWithin(const Node& listed, const std::optional<AccessibilityTree>& usable) {
    if (usable) {
        for (const auto& node : usable->nodes)
            if (node.objectID == listed.objectID && node.type == listed.type) return node;
    }
    throw TolvaneError::refusal(ToolErrorCode::elementGone, "the element to look within (e" +
                                                                std::to_string(listed.index + 1) + " " + listed.type +
                                                                ") is no longer on screen. Call list_elements again.");
}

}  // namespace

std::string elementText(const Node& node, const std::string& searched) {
    if (node.label) return *node.label;
    if (node.value) return *node.value;
    if (node.identifier) return *node.identifier;
    return searched;
}

Lookup lookUp(const std::string& text, DeviceEngine& engine, const AccessibilityTree::MatchFilter& filter) {
    // A reading that fails, is still being described or lies under something
    // drawn over the app can't say what the screen shows.
    const auto raw = [&]() -> std::optional<AccessibilityTree> {
        try {
            return engine.accessibilityTree(true);
        } catch (const CancellationError&) {
            throw;
        } catch (...) {
            return std::nullopt;
        }
    }();
    std::optional<AccessibilityTree> usable;
    if (raw && !raw->isLikelyStale && !raw->isCovered) usable = raw;

    const Size engineSize = engine.screenSize();
    const Size screen = usable ? usable->screenSize().value_or(engineSize) : engineSize;

    AccessibilityTree::MatchFilter search = filter;
    if (filter.within) search.within = currentWithin(*filter.within, usable);

    // Matching a whole tree (and an agent's regular expression) is work for a
    // thread of its own, with copies of everything it reads.
    auto inTree = Task<TreeLookup>::detached(
                      [usable, text, screen, search] { return treeLookup(usable, text, screen, search); },
                      "tolvane.text-lookup")
                      .value();

    Lookup lookup;
    lookup.tree = usable;
    if (usable && (!inTree.matches.empty() || isNarrowed(filter))) {
        lookup.treeMatches = std::move(inTree.matches);
        if (inTree.texts) lookup.screen = std::move(*inTree.texts);
        return lookup;
    }

    engine.settle();
    const auto lines = engine.elements();
    lookup.textMatches = TextRecognizer::matches(text, lines);
    // A reading whose elements say nothing (a list whose rows it doesn't
    // describe) can't tell one screen from the next: what the picture
    // showed does.
    if (inTree.texts && !inTree.texts->empty()) {
        lookup.screen = std::move(*inTree.texts);
    } else {
        for (const auto& line : lines) lookup.screen.push_back(line.label);
    }
    lookup.isComplete = !(raw && raw->isLikelyStale);
    return lookup;
}

TolvaneError uniqueMatch(const std::string& text, const std::vector<MatchCandidate>& candidates,
                         const std::string& hint) {
    std::string message = "\"" + text + "\" matches " + std::to_string(candidates.size()) +
                          " elements, so nothing was tapped. " + hint + ":";
    for (std::size_t i = 0; i < candidates.size() && i < listedCandidates; ++i)
        message += "\n" + matchLine(candidates[i]);
    if (candidates.size() > listedCandidates)
        message += "\n  … " + std::to_string(candidates.size() - listedCandidates) + " more";
    return TolvaneError(message, ToolErrorCode::ambiguous, false);
}

namespace {

// The largest part of the screen a scrolling container shows in, in the
// engine's screen points; none without one.
std::optional<Rect> scrollingPart(const AccessibilityTree& tree, DeviceEngine& engine) {
    const Size screen = engine.screenSize();
    if (!(screen.width > 0) || !(screen.height > 0)) return std::nullopt;
    const auto turns = engine.orientationTurns();
    std::optional<Rect> largest;
    for (const auto& node : tree.nodes) {
        if (!AccessibilityTree::containerTypes().count(node.type)) continue;
        const auto part = tree.visiblePart(node);
        if (!part || part->isNull()) continue;
        const Rect shown = tree.pictureRect(*part, turns, screen).intersection(Rect(0, 0, screen.width, screen.height));
        if (shown.isNull()) continue;
        if (!largest || shown.size.width * shown.size.height > largest->size.width * largest->size.height)
            largest = shown;
    }
    return largest;
}

}  // namespace

// A text waited or scrolled for is one a person reads: "Row 2" is not
// found in "Row 24", nor "Hello" in a button whose identifier is "hello".
Sighting firstMatch(const std::string& text, DeviceEngine& engine) {
    AccessibilityTree::MatchFilter shown;
    shown.shownText = true;
    auto lookup = lookUp(text, engine, shown);
    const auto wanted = AccessibilityTree::foldedForMatching(text);
    std::erase_if(lookup.textMatches, [&](const UIElementInfo& line) {
        return !text::containsAsWords(AccessibilityTree::foldedForMatching(line.label), wanted);
    });
    Sighting sighting;
    sighting.screen = lookup.screen;
    sighting.isComplete = lookup.isComplete;
    // An element counts where a person sees it and a tap at its point lands
    // on it: a row whose point its list has scrolled out of view, or under a
    // bar drawn over the list, isn't on screen yet, however much of the rest
    // of it still shows.
    if (lookup.tree) {
        sighting.scrolling = scrollingPart(*lookup.tree, engine);
        std::erase_if(lookup.treeMatches, [&](const AccessibilityTree::Node& node) {
            const auto point = node.tapPoint();
            return point && !lookup.tree->showsPoint(node, *point);
        });
    }
    if (!lookup.treeMatches.empty()) {
        const auto& first = lookup.treeMatches.front();
        if (const auto point = first.tapPoint()) {
            sighting.label = elementText(first, text);
            sighting.type = first.type;
            sighting.point = *point;
            sighting.isComplete = true;
            return sighting;
        }
    }
    if (!lookup.textMatches.empty()) {
        const auto& line = lookup.textMatches.front();
        sighting.label = line.label;
        sighting.type = "Text";
        sighting.point = line.center();
    }
    return sighting;
}

}  // namespace tolvane::TolvaneTools
