/*
 * Indexes a captured view tree, answers questions about its nodes and constraints, and writes it
 * out as plain text for agents. The constructor takes the finished nodes and constraints and calls
 * buildIndexes, whose two maps then serve the lookups by object id. The walks over parents and
 * children go through node(), which turns a bad index into null. agentOutline and agentText both
 * begin with agentHeader, and constraintsAffecting supplies both the count on an outline line and
 * the list in the detailed text. The indexes hold ids and not pointers, so they must be rebuilt
 * when nodes or constraints change.
 */
#include "viewhierarchy/ViewHierarchySnapshot.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <set>

#include "foundation/Json.h"
#include "foundation/Text.h"

namespace tolvane {

namespace {

// Whole numbers without a point, others with one decimal: frames read
// "(0, 47, 390 × 797)".
std::string agentNumber(double value) {
    if (std::isnan(value)) return "nan";
    if (std::isinf(value)) return value > 0 ? "inf" : "-inf";
    double whole = std::round(value);  // halves away from zero
    if (whole != value) return formatFixed(value, 1);
    // Casting a double outside the range of int64 is undefined, and that range ends near 9.22e18.
    // Larger whole numbers are therefore formatted as doubles without decimals: 390.0 gives "390"
    // here, while 46.5 has already left as "46.5".
    if (std::fabs(whole) < 9.0e18) return std::to_string(static_cast<std::int64_t>(whole));
    return formatFixed(whole, 0);
}

std::string agentFrameText(const Rect& rect) {
    // All four numbers are taken from the one standardized rectangle, so origin and size always
    // belong together.
    auto upright = rect.standardized();
    return "(" + agentNumber(upright.origin.x) + ", " + agentNumber(upright.origin.y) + ", " +
           agentNumber(upright.size.width) + " × " + agentNumber(upright.size.height) + ")";
}

std::string ref(const ViewNode& node) { return "v" + std::to_string(node.id); }

// The first `limit` characters of a long text, then an ellipsis.
std::string cut(const std::string& text, std::size_t limit) {
    // Length is counted in graphemes, not bytes, so an accented letter or emoji is never split.
    // The ellipsis comes on top of the limit: a title of 75 characters cut at 60 gives 60 and "…".
    if (text::graphemeCount(text) <= limit) return text;
    return text::prefixGraphemes(text, limit) + "…";
}

}  // namespace

ViewHierarchySnapshot::ViewHierarchySnapshot(Uuid id, Source source, std::string deviceName, std::string appName,
                                             std::optional<std::string> bundleID, std::optional<std::int64_t> pid,
                                             Clock::WallTime capturedAt, Size screenSize, double screenScale,
                                             std::vector<ViewNode> nodes,
                                             std::map<std::string, LayoutConstraint> constraints,
                                             std::map<std::string, LayoutGuide> layoutGuides,
                                             std::vector<AgentText> notes, double duration)
    : id(id),
      source(source),
      deviceName(std::move(deviceName)),
      appName(std::move(appName)),
      bundleID(std::move(bundleID)),
      pid(pid),
      capturedAt(capturedAt),
      screenSize(screenSize),
      screenScale(screenScale),
      nodes(std::move(nodes)),
      constraints(std::move(constraints)),
      layoutGuides(std::move(layoutGuides)),
      noteTexts(std::move(notes)),
      duration(duration) {
    // In this body the plain names mean the parameters, which have been moved from. buildIndexes
    // is a member function and so reads the filled members.
    buildIndexes();
}

// Starts from empty maps, so it can run again on a snapshot that already has indexes.
void ViewHierarchySnapshot::buildIndexes() {
    nodesByObject_.clear();
    // try_emplace leaves an existing entry alone, which is how the first node of an object id
    // keeps it. The stored value is the node's id, later used as a position in `nodes`, so the two
    // must be equal.
    for (const auto& node : nodes) nodesByObject_.try_emplace(node.objectID, node.id);
    // The map is ordered by id, so every list comes out in ascending order.
    constraintsByItem_.clear();
    // The lists receive the constraint's own id, and constraintsAffecting looks that up as a key
    // of `constraints`. Key and id must therefore agree, or the constraint is passed over there.
    for (const auto& [constraintID, constraint] : constraints) {
        if (constraint.firstItem) constraintsByItem_[constraint.firstItem->objectID].push_back(constraint.id);
        // A constraint between two attributes of one view, such as its width being twice its
        // height, names the same object twice and is listed under it once.
        if (constraint.secondItem && (!constraint.firstItem || constraint.secondItem->objectID != constraint.firstItem->objectID))
            constraintsByItem_[constraint.secondItem->objectID].push_back(constraint.id);
    }
}

ViewHierarchySnapshot ViewHierarchySnapshot::withoutPictures() const {
    ViewHierarchySnapshot copy = *this;
    // Only the copy's nodes lose their pictures; this snapshot keeps its own.
    for (auto& node : copy.nodes) node.image = nullptr;
    copy.buildIndexes();
    return copy;
}

const ViewNode* ViewHierarchySnapshot::node(std::optional<std::int64_t> index) const {
    // The sign is tested before the cast, because a negative index would turn into a huge unsigned
    // one. The returned pointer leads into `nodes` and is valid only as long as that vector is
    // unchanged.
    if (!index || *index < 0 || static_cast<std::uint64_t>(*index) >= nodes.size()) return nullptr;
    return &nodes[static_cast<std::size_t>(*index)];
}

const ViewNode* ViewHierarchySnapshot::nodeForObject(const std::string& objectID) const {
    auto found = nodesByObject_.find(objectID);
    return found == nodesByObject_.end() ? nullptr : node(found->second);
}

// Walks with an explicit stack instead of recursion, so a deep tree can't exhaust the call stack.
// With children 0: [1, 2] and 1: [3], the walk from 0 pushes 1 and 2, pops 2 first, and returns 0,
// 2, 1, 3.
std::vector<std::int64_t> ViewHierarchySnapshot::subtree(std::int64_t of) const {
    std::vector<std::int64_t> result;
    if (!node(of)) return result;
    std::vector<std::int64_t> stack{of};
    while (!stack.empty()) {
        auto index = stack.back();
        stack.pop_back();
        result.push_back(index);
        // A child index that isn't a node, or a cycle, can't walk forever.
        if (result.size() > nodes.size()) break;
        if (const auto* current = node(index)) {
            for (auto child : current->children) {
                if (node(child)) stack.push_back(child);
            }
        }
    }
    return result;
}

std::vector<std::int64_t> ViewHierarchySnapshot::roots() const {
    std::vector<std::int64_t> result;
    for (const auto& each : nodes) {
        if (!each.parent) result.push_back(each.id);
    }
    return result;
}

std::vector<std::int64_t> ViewHierarchySnapshot::ancestors(std::int64_t of) const {
    std::vector<std::int64_t> result;
    const auto* current = node(of);
    // A chain can't be longer than the number of nodes, so the size test ends the walk even if
    // parents form a cycle.
    while (current && current->parent && result.size() < nodes.size()) {
        result.push_back(*current->parent);
        current = node(current->parent);
    }
    return result;
}

bool ViewHierarchySnapshot::isAncestor(std::int64_t ancestor, std::int64_t of) const {
    // Equality is decided before any lookup, so an index counts as its own ancestor even when no
    // node has it.
    if (ancestor == of) return true;
    auto chain = ancestors(of);
    return std::find(chain.begin(), chain.end(), ancestor) != chain.end();
}

std::vector<std::int64_t> ViewHierarchySnapshot::ambiguousNodes() const {
    std::vector<std::int64_t> result;
    for (const auto& each : nodes) {
        if (each.hasAmbiguousLayout) result.push_back(each.id);
    }
    return result;
}

// Returns copies in a fixed order: first what the node names, then what the item index adds. If
// the node names c1 (inactive) and c2, and the index lists c2, c3 (inactive) and c4, the result is
// c1, c2, c4.
std::vector<LayoutConstraint> ViewHierarchySnapshot::constraintsAffecting(std::int64_t index) const {
    std::vector<LayoutConstraint> result;
    const auto* view = node(index);
    if (!view) return result;
    std::set<std::string> taken;
    for (const auto& constraintID : view->affectingConstraintIDs) {
        auto found = constraints.find(constraintID);
        // An id without a constraint in the snapshot is skipped. The insert into `taken` both
        // records the id and tells whether it is new.
        if (found != constraints.end() && taken.insert(constraintID).second) result.push_back(found->second);
    }
    if (auto listed = constraintsByItem_.find(view->objectID); listed != constraintsByItem_.end()) {
        for (const auto& constraintID : listed->second) {
            auto found = constraints.find(constraintID);
            if (found != constraints.end() && found->second.isActive && taken.insert(constraintID).second)
                result.push_back(found->second);
        }
    }
    return result;
}

std::optional<Rect> ViewHierarchySnapshot::frame(const LayoutConstraint::Item& item) const {
    // Views are asked first, so an id known both as a view and as a guide gives the view's frame.
    if (const auto* view = nodeForObject(item.objectID)) return view->frame;
    if (auto guide = layoutGuides.find(item.objectID); guide != layoutGuides.end()) return guide->second.frame;
    return std::nullopt;
}

std::vector<std::string> ViewHierarchySnapshot::notes() const {
    std::vector<std::string> texts;
    for (const auto& note : noteTexts) texts.push_back(note.english);
    return texts;
}

std::vector<std::string> ViewHierarchySnapshot::localizedNotes() const {
    std::vector<std::string> texts;
    for (const auto& note : noteTexts) texts.push_back(note.localized);
    return texts;
}

bool ViewHierarchySnapshot::hasPictures() const {
    for (const auto& node : nodes) {
        if (node.image) return true;
    }
    return false;
}

std::vector<std::string> ViewHierarchySnapshot::agentHeader(bool android, Clock::WallTime now) const {
    // Rounding comes before the thresholds: 1.4 s is "just now", 119.4 s is "119 s ago", and 119.6
    // s becomes 120 and reads "2 min ago". A capture time later than `now` gives a negative age
    // and also reads "just now".
    double seconds = std::round(std::chrono::duration<double>(now - capturedAt).count());
    std::string age;
    if (seconds < 2)
        age = "just now";
    else if (seconds < 120)
        age = agentNumber(seconds) + " s ago";
    else
        age = std::to_string(static_cast<std::int64_t>(seconds / 60)) + " min ago";

    // Zero nodes take the plural, as only exactly one is singular.
    const bool one = nodes.size() == 1;
    std::string noun = source == Source::views || android ? (one ? "view" : "views")
                                                          : (one ? "accessibility element" : "accessibility elements");
    std::vector<std::string> lines{appName + " on " + deviceName + ": " + std::to_string(nodes.size()) + " " + noun +
                                   ", captured " + age + "."};
    // The source is tested before the platform, so `android` chooses the wording only for a
    // snapshot whose source isn't views.
    if (source == Source::views) {
        lines.push_back(
            "Read through the debugger (a development build): each view's class, frame, properties, and the Auto "
            "Layout constraints that place it.");
    } else if (android) {
        lines.push_back(
            "Android: each view's class, bounds, text, description and resource id, from Android's view dump. No "
            "other properties and no constraints: Android apps can't be read through a debugger yet.");
    } else {
        lines.push_back(
            "ACCESSIBILITY ELEMENTS, not the app's views: iOS lets a debugger into development builds only (not "
            "Apple's apps, App Store or TestFlight builds, or the Home Screen). Each element has a type, label, "
            "value, identifier and frame, but no class name, view properties or constraints.");
        lines.push_back(
            "For the real UIKit and SwiftUI views and their constraints: run the app as a debug build (build_and_run, "
            "or Run in Xcode) on this device or a simulator, bring it to the front, and call view_hierarchy again.");
    }
    for (const auto& note : noteTexts) lines.push_back("Note: " + note.english);
    return lines;
}

std::string ViewHierarchySnapshot::agentLine(const ViewNode& node) const {
    std::string line = ref(node) + " " + node.shortClassName();
    if (node.title && !node.title->empty()) line += " “" + cut(*node.title, 60) + "”";
    line += " " + agentFrameText(node.frame);
    // Hidden wins over transparent, so a line carries at most one of the two words.
    if (node.isHidden)
        line += " hidden";
    else if (node.alpha <= 0.01)
        line += " transparent";
    if (node.hasAmbiguousLayout) line += " AMBIGUOUS";
    if (source == Source::views) {
        // A count of zero adds nothing to the line.
        if (auto count = constraintsAffecting(node.id).size())
            line += " " + std::to_string(count) + " constraint" + (count == 1 ? "" : "s");
    }
    return line;
}

std::string ViewHierarchySnapshot::agentOutline(const std::optional<std::string>& filter, std::int64_t maxViews,
                                                bool android, Clock::WallTime now) const {
    auto lines = agentHeader(android, now);
    // A filter that is missing or holds only spaces and tabs leaves the query empty, which means
    // the whole tree is listed.
    const std::string query(text::trimmedSpacesAndTabs(filter ? std::string_view(*filter) : std::string_view()));

    std::vector<const ViewNode*> listed;
    for (const auto& node : nodes) {
        // The filter is dereferenced only when the query isn't empty, and that implies a filter
        // was given.
        if (query.empty() || node.matches(*filter)) listed.push_back(&node);
    }
    if (!query.empty()) lines.push_back(std::to_string(listed.size()) + " matching \"" + *filter + "\":");
    lines.emplace_back();

    // A limit below one lists nothing and says how many were left out.
    const std::size_t shown = std::min<std::size_t>(listed.size(), static_cast<std::size_t>(std::max<std::int64_t>(maxViews, 0)));
    for (std::size_t i = 0; i < shown; ++i) {
        const auto& node = *listed[i];
        if (query.empty()) {
            // The clamp bounds the indent to 80 spaces, however deep the tree is or whatever depth
            // a node claims.
            auto levels = static_cast<std::size_t>(std::clamp<std::int64_t>(node.depth, 0, 40));
            lines.push_back(std::string(2 * levels, ' ') + agentLine(node));
        } else {
            auto line = agentLine(node);
            // Filtered lines have no indent to show their place in the tree, so each names its
            // parent instead.
            if (node.parent) line += " in v" + std::to_string(*node.parent) + " " + ViewNode::shortName(nodes[*node.parent].className);
            lines.push_back(std::move(line));
        }
    }
    if (listed.size() > shown)
        lines.push_back("… " + std::to_string(listed.size() - shown) + " more (max_views, or filter=).");
    if (!query.empty() && listed.empty())
        lines.push_back("None: filter matches a class, text, identifier, label, value or address.");
    lines.emplace_back();
    lines.push_back(std::string("view=vN: one view's properties") + (source == Source::views ? " and constraints" : "") +
                    ". open_in_3d=true shows it to the user in Tolvane's 3D view inspector. After the screen changes, "
                    "call view_hierarchy again.");
    return text::joined(lines, "\n");
}

std::string ViewHierarchySnapshot::agentText(std::int64_t view, bool android, Clock::WallTime now) const {
    // at() throws std::out_of_range for a bad index; a negative one becomes a huge unsigned value
    // and throws too.
    const auto& node = nodes.at(static_cast<std::size_t>(view));
    // Indexes directly, without the check that node() makes, so parent and child ids must be valid
    // positions in `nodes`.
    auto named = [&](std::int64_t id) { return "v" + std::to_string(id) + " " + ViewNode::shortName(nodes[id].className); };

    auto lines = agentHeader(android, now);
    lines.emplace_back();
    lines.push_back(ref(node) + " " + node.displayName());
    if (node.className != node.shortClassName()) lines.push_back("Class: " + node.className);
    auto frameLine = "Frame on screen: " + agentFrameText(node.frame);
    // The second frame is added only when it differs, so a view whose two frames are equal shows
    // one.
    if (node.localFrame != node.frame) frameLine += "; in its superview: " + agentFrameText(node.localFrame);
    lines.push_back(std::move(frameLine));

    std::vector<std::string> state;
    if (node.isHidden) state.push_back("hidden");
    if (node.alpha < 1) state.push_back("alpha " + agentNumber(node.alpha));
    if (node.clipsToBounds) state.push_back("clips to bounds");
    if (node.hasAmbiguousLayout) state.push_back("AMBIGUOUS LAYOUT (its constraints don't settle where it goes)");
    if (!state.empty()) {
        std::string line;
        for (const auto& word : state) line += (line.empty() ? "" : ", ") + word;
        // Some state was found, so the line has a first character: "hidden, alpha 0.5" becomes
        // "Hidden, alpha 0.5". The cast to unsigned char is needed because toupper is undefined
        // for negative values other than EOF.
        line[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(line[0])));
        lines.push_back(std::move(line));
    }

    if (node.parent) lines.push_back("Parent: " + named(*node.parent));
    if (!node.children.empty()) {
        std::string line = "Subviews (" + std::to_string(node.children.size()) + "): ";
        // The heading counts all children but at most 20 are named: 25 children give "Subviews
        // (25)", 20 names and an ellipsis.
        for (std::size_t i = 0; i < node.children.size() && i < 20; ++i) line += (i ? ", " : "") + named(node.children[i]);
        if (node.children.size() > 20) line += ", …";
        lines.push_back(std::move(line));
    }
    if (node.viewController) lines.push_back("View controller: " + ViewNode::shortName(*node.viewController));
    for (const auto& section : node.sections) {
        if (section.properties.empty()) continue;
        lines.push_back(section.title + ":");
        for (const auto& property : section.properties)
            lines.push_back("  " + property.name + ": " + cut(property.value.display(), 200));
    }

    if (source == Source::accessibility) {
        lines.push_back(android ? "No constraints on Android."
                                : "No properties or constraints: these are accessibility elements (see above).");
    } else {
        // The same call gives the count in the outline, so the two texts agree on the number.
        const auto placing = constraintsAffecting(view);
        if (placing.empty())
            lines.push_back("Constraints: none place it (its frame comes from its superview, or autoresizing).");
        else
            lines.push_back("Constraints placing it (" + std::to_string(placing.size()) + "):");
        for (const auto& constraint : placing) {
            // Items are named as seen from this view, which is how the view itself can read as
            // "self" in a formula.
            auto line = "  " + constraint.formula([&](const LayoutConstraint::Item& item) { return name(item, view); });
            // 1000 is Auto Layout's required priority, so only optional constraints have theirs
            // printed.
            if (constraint.priority < 1000) line += "  (priority " + agentNumber(constraint.priority) + ")";
            // Inactive ones can appear here only because the node itself names them; those found
            // through the item index are active.
            if (!constraint.isActive) line += "  (inactive)";
            if (constraint.identifier && !constraint.identifier->empty()) line += "  [" + *constraint.identifier + "]";
            lines.push_back(std::move(line));
        }
    }
    return text::joined(lines, "\n");
}

// The base class is initialized before the member, so the message is built from the name before it
// is moved into deviceName_.
ViewInspectorBusy::ViewInspectorBusy(std::string deviceName)
    : TolvaneError(deviceName +
                   "'s views are being read already (Tolvane's 3D button): call view_hierarchy again in a moment."),
      deviceName_(std::move(deviceName)) {}

}  // namespace tolvane
