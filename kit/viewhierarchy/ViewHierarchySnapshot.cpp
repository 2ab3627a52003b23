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
    if (std::fabs(whole) < 9.0e18) return std::to_string(static_cast<std::int64_t>(whole));
    return formatFixed(whole, 0);
}

std::string agentFrameText(const Rect& rect) {
    auto upright = rect.standardized();
    return "(" + agentNumber(upright.origin.x) + ", " + agentNumber(upright.origin.y) + ", " +
           agentNumber(upright.size.width) + " × " + agentNumber(upright.size.height) + ")";
}

std::string ref(const ViewNode& node) { return "v" + std::to_string(node.id); }

// The first `limit` characters of a long text, then an ellipsis.
std::string cut(const std::string& text, std::size_t limit) {
    if (text::graphemeCount(text) <= limit) return text;
    return text::prefixGraphemes(text, limit) + "…";
}

std::string joined(const std::vector<std::string>& lines) {
    std::string text;
    for (std::size_t i = 0; i < lines.size(); ++i) {
        if (i) text += '\n';
        text += lines[i];
    }
    return text;
}

std::string foldedForFilter(std::string_view text) { return text::folded(text, {true, true, false}); }

}  // namespace

std::string ViewNode::shortName(const std::string& className) {
    std::string name = className;
    if (name.starts_with("_Tt")) {
        // Length-prefixed parts: "_TtC5MyApp13ProfileHeader" is MyApp, ProfileHeader.
        std::optional<std::string> last;
        std::size_t at = 0;
        while (at < name.size()) {
            if (name[at] < '0' || name[at] > '9') {
                ++at;
                continue;
            }
            std::size_t length = 0;
            bool tooLong = false;
            while (at < name.size() && name[at] >= '0' && name[at] <= '9') {
                length = length * 10 + static_cast<std::size_t>(name[at] - '0');
                if (length > name.size()) tooLong = true;
                ++at;
            }
            if (length == 0 || tooLong || name.size() - at < length) break;
            last = name.substr(at, length);
            at += length;
        }
        if (last) name = *last;
    }
    if (auto angle = name.find('<'); angle != std::string::npos) name.erase(angle);
    if (auto dot = name.rfind('.'); dot != std::string::npos && !name.ends_with('.')) name.erase(0, dot + 1);
    return name.empty() ? "Object" : name;
}

std::string ViewNode::displayName() const {
    auto name = shortClassName();
    if (title && !title->empty()) name += " – " + *title;
    return name;
}

bool ViewNode::matches(const std::string& filter) const {
    auto query = text::trimmedSpacesAndTabs(filter);
    if (query.empty()) return true;
    auto wanted = foldedForFilter(query);
    auto holds = [&](std::string_view text) { return foldedForFilter(text).find(wanted) != std::string::npos; };
    if (holds(className) || holds(objectID) || (title && holds(*title)) || (viewController && holds(*viewController)))
        return true;
    static const std::set<std::string> searched{"accessibilityIdentifier", "accessibilityLabel", "identifier",
                                                "label", "value", "placeholder"};
    for (const auto& section : sections) {
        for (const auto& property : section.properties) {
            if (searched.contains(property.name) && holds(property.display)) return true;
        }
    }
    return false;
}

ViewHierarchySnapshot ViewHierarchySnapshot::withoutPictures() const {
    ViewHierarchySnapshot copy = *this;
    for (auto& node : copy.nodes) node.image = nullptr;
    return copy;
}

bool ViewHierarchySnapshot::hasPictures() const {
    for (const auto& node : nodes) {
        if (node.image) return true;
    }
    return false;
}

std::vector<std::string> ViewHierarchySnapshot::agentHeader(bool android, Clock::WallTime now) const {
    double seconds = std::round(std::chrono::duration<double>(now - capturedAt).count());
    std::string age;
    if (seconds < 2)
        age = "just now";
    else if (seconds < 120)
        age = agentNumber(seconds) + " s ago";
    else
        age = std::to_string(static_cast<std::int64_t>(seconds / 60)) + " min ago";

    const bool one = nodes.size() == 1;
    std::string noun = source == Source::views || android ? (one ? "view" : "views")
                                                          : (one ? "accessibility element" : "accessibility elements");
    std::vector<std::string> lines{appName + " on " + deviceName + ": " + std::to_string(nodes.size()) + " " + noun +
                                   ", captured " + age + "."};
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
    if (node.isHidden)
        line += " hidden";
    else if (node.alpha <= 0.01)
        line += " transparent";
    if (node.hasAmbiguousLayout) line += " AMBIGUOUS";
    return line;
}

std::string ViewHierarchySnapshot::agentOutline(const std::optional<std::string>& filter, std::int64_t maxViews,
                                                bool android, Clock::WallTime now) const {
    auto lines = agentHeader(android, now);
    const std::string query(text::trimmedSpacesAndTabs(filter ? std::string_view(*filter) : std::string_view()));

    std::vector<const ViewNode*> listed;
    for (const auto& node : nodes) {
        if (query.empty() || node.matches(*filter)) listed.push_back(&node);
    }
    if (!query.empty()) lines.push_back(std::to_string(listed.size()) + " matching \"" + *filter + "\":");
    lines.emplace_back();

    // A limit below one lists nothing and says how many were left out.
    const std::size_t shown = std::min<std::size_t>(listed.size(), static_cast<std::size_t>(std::max<std::int64_t>(maxViews, 0)));
    for (std::size_t i = 0; i < shown; ++i) {
        const auto& node = *listed[i];
        if (query.empty()) {
            auto levels = static_cast<std::size_t>(std::clamp<std::int64_t>(node.depth, 0, 40));
            lines.push_back(std::string(2 * levels, ' ') + agentLine(node));
        } else {
            auto line = agentLine(node);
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
    return joined(lines);
}

std::string ViewHierarchySnapshot::agentText(std::int64_t view, bool android, Clock::WallTime now) const {
    const auto& node = nodes.at(static_cast<std::size_t>(view));
    auto named = [&](std::int64_t id) { return "v" + std::to_string(id) + " " + ViewNode::shortName(nodes[id].className); };

    auto lines = agentHeader(android, now);
    lines.emplace_back();
    lines.push_back(ref(node) + " " + node.displayName());
    if (node.className != node.shortClassName()) lines.push_back("Class: " + node.className);
    auto frameLine = "Frame on screen: " + agentFrameText(node.frame);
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
        line[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(line[0])));
        lines.push_back(std::move(line));
    }

    if (node.parent) lines.push_back("Parent: " + named(*node.parent));
    if (!node.children.empty()) {
        std::string line = "Subviews (" + std::to_string(node.children.size()) + "): ";
        for (std::size_t i = 0; i < node.children.size() && i < 20; ++i) line += (i ? ", " : "") + named(node.children[i]);
        if (node.children.size() > 20) line += ", …";
        lines.push_back(std::move(line));
    }
    if (node.viewController) lines.push_back("View controller: " + ViewNode::shortName(*node.viewController));
    for (const auto& section : node.sections) {
        if (section.properties.empty()) continue;
        lines.push_back(section.title + ":");
        for (const auto& property : section.properties)
            lines.push_back("  " + property.name + ": " + cut(property.display, 200));
    }

    if (source == Source::accessibility) {
        lines.push_back(android ? "No constraints on Android."
                                : "No properties or constraints: these are accessibility elements (see above).");
    } else {
        lines.push_back("Constraints: none place it (its frame comes from its superview, or autoresizing).");
    }
    return joined(lines);
}

ViewHierarchySnapshot captureViewHierarchy(DeviceEngine&, bool) {
    // No engine kind has a capture yet; nothing reached the device.
    throw TolvaneError("View hierarchies can't be read from this device", ToolErrorCode::unsupported, false);
}

ViewInspectorBusy::ViewInspectorBusy(std::string deviceName)
    : TolvaneError(deviceName +
                   "'s views are being read already (Tolvane's 3D button): call view_hierarchy again in a moment."),
      deviceName_(std::move(deviceName)) {}

}  // namespace tolvane
