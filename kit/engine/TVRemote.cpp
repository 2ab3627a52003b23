// Touch-shaped input as Apple TV remote presses, and the focus walk.
#include "engine/TVRemote.h"

#include <algorithm>
#include <cmath>
#include <map>
#include <set>

#include "devices/DeviceRecord.h"
#include "foundation/Task.h"
#include "foundation/TolvaneError.h"
#include "foundation/UserDefaults.h"

namespace tolvane {

namespace {

using Node = AccessibilityTree::Node;

constexpr std::uint32_t genericDesktopPage = 0x01;
// Screen travel of one swipe press, and scroll movement of one scroll press.
constexpr double swipeStep = 0.2;
constexpr double scrollStep = 0.1;
constexpr int mostArrowsAtOnce = 10;

double area(const Rect& frame) { return frame.width() * frame.height(); }

// An element the focus can be on: no app, a frame larger than a point
// each way, and less than nine tenths of the screen when its size is known.
bool focusable(const Node& node, Size screen) {
    if (node.pid || node.type == "Application" || !node.frame) return false;
    const Rect& frame = *node.frame;
    if (!(frame.width() > 1 && frame.height() > 1)) return false;
    const double screenArea = screen.width * screen.height;
    return !(screenArea > 0) || area(frame) < 0.9 * screenArea;
}

// The smallest of the nodes that pass; the earlier one on equal areas.
template <class Passes>
std::optional<Node> smallest(const AccessibilityTree& tree, Passes passes) {
    const Node* best = nullptr;
    for (const auto& node : tree.nodes)
        if (passes(node) && (!best || area(*node.frame) < area(*best->frame))) best = &node;
    if (!best) return std::nullopt;
    return *best;
}

std::string quoted(const std::optional<std::string>& label, const char* otherwise) {
    return label ? "\"" + *label + "\"" : otherwise;
}

std::string targetName(const Node& target) { return quoted(target.label, "that element"); }

// A coordinate in whole points, truncated toward zero.
std::string whole(double value) { return std::to_string(static_cast<long long>(std::trunc(value))); }

}  // namespace

std::uint32_t TVRemote::usage(Arrow arrow) {
    switch (arrow) {
        case Arrow::up: return 0x52;
        case Arrow::down: return 0x51;
        case Arrow::left: return 0x50;
        case Arrow::right: return 0x4F;
    }
    return 0;
}

std::optional<std::pair<std::uint32_t, std::uint32_t>> TVRemote::remoteUsage(std::uint32_t keyUsage) {
    static constexpr std::pair<std::uint32_t, std::uint32_t> buttons[] = {
        {0x28, 0x89}, {0x29, 0x86}, {0x4F, 0x8A}, {0x50, 0x8B}, {0x51, 0x8D}, {0x52, 0x8C},
    };
    for (const auto& [key, button] : buttons)
        if (key == keyUsage) return std::pair(genericDesktopPage, button);
    return std::nullopt;
}

TVRemote::Input TVRemote::preferredInput(const UserDefaults& defaults) {
    return defaults.string(std::string(inputDefault)) == "buttons" ? Input::buttons : Input::keys;
}

TVRemote::Input TVRemote::preferredInput() { return preferredInput(*UserDefaults::standard()); }

// ---- Swipes and scroll steps ----------------------------------------------------------

std::optional<TVRemote::Presses> TVRemote::arrowPresses(NormalizedPoint from, NormalizedPoint to) {
    const double dx = to.x - from.x, dy = to.y - from.y;
    if (dx == 0 && dy == 0) return std::nullopt;
    // A finger moving up pulls what lies below into view: the focus goes down.
    const bool vertical = std::fabs(dy) >= std::fabs(dx);
    const Arrow arrow = vertical ? (dy < 0 ? Arrow::down : Arrow::up) : (dx < 0 ? Arrow::right : Arrow::left);
    const double travel = vertical ? std::fabs(dy) : std::fabs(dx);
    const double count = std::round(travel / swipeStep);
    return Presses{arrow, static_cast<int>(std::clamp(count, 1.0, double(mostArrowsAtOnce)))};
}

std::optional<TVRemote::Presses> TVRemote::arrowPresses(const std::vector<NormalizedPoint>& path) {
    if (path.empty()) return std::nullopt;
    return arrowPresses(path.front(), path.back());
}

std::vector<TVRemote::Arrow> TVRemote::arrowPresses(Vector scrollBy, ScrollPhase phase, Vector& carry) {
    const Vector base = phase == ScrollPhase::began ? Vector{0, 0} : carry;
    carry = {scrollBy.dx + base.dx, scrollBy.dy + base.dy};
    std::vector<Arrow> arrows;
    auto drain = [&](double& moved, Arrow whenNegative, Arrow otherwise) {
        while (std::fabs(moved) >= scrollStep && arrows.size() < std::size_t(mostArrowsAtOnce)) {
            arrows.push_back(moved < 0 ? whenNegative : otherwise);
            moved += moved < 0 ? scrollStep : -scrollStep;
        }
    };
    drain(carry.dy, Arrow::down, Arrow::up);
    drain(carry.dx, Arrow::right, Arrow::left);
    if (phase == ScrollPhase::ended) carry = {0, 0};
    return arrows;
}

// ---- The walk's steps ------------------------------------------------------------------

std::optional<AccessibilityTree::Node> TVRemote::focusedNode(const AccessibilityTree& tree, Size screen) {
    return smallest(tree, [&](const Node& node) { return node.isFocused && focusable(node, screen); });
}

std::optional<AccessibilityTree::Node> TVRemote::node(Point at, const AccessibilityTree& tree, Size screen) {
    return smallest(tree, [&](const Node& node) { return focusable(node, screen) && node.frame->contains(at); });
}

std::optional<AccessibilityTree::Node> TVRemote::follow(const Node& old, const AccessibilityTree& tree) {
    if (!old.frame) return std::nullopt;
    const Point centre = old.frame->center();
    const bool placeOnly = !old.label && !old.identifier;
    const double reach = std::max(old.frame->width(), old.frame->height()) * 0.5;
    const Node* best = nullptr;
    double bestDistance = 0;
    for (const auto& node : tree.nodes) {
        if (node.pid || node.type == "Application" || !node.frame) continue;
        if (node.type != old.type || node.label != old.label || node.identifier != old.identifier) continue;
        const Point at = node.frame->center();
        const double distance = std::hypot(at.x - centre.x, at.y - centre.y);
        if (placeOnly && !(distance <= reach)) continue;
        if (!best || distance < bestDistance) {
            best = &node;
            bestDistance = distance;
        }
    }
    if (!best) return std::nullopt;
    return *best;
}

std::optional<TVRemote::Arrow> TVRemote::direction(const Rect& from, const Rect& to) {
    if (from.contains(to.center()) || to.contains(from.center())) return std::nullopt;
    const double gapX = std::max(std::max(to.minX() - from.maxX(), from.minX() - to.maxX()), 0.0);
    const double gapY = std::max(to.minY() - from.maxY(), from.minY() - to.maxY());
    const auto vertical = [&] { return from.midY() < to.midY() ? Arrow::down : Arrow::up; };
    const auto horizontal = [&] { return from.midX() < to.midX() ? Arrow::right : Arrow::left; };
    if (gapY > 0) return gapX <= gapY ? vertical() : horizontal();
    if (gapX > 0) return horizontal();
    const double dx = to.midX() - from.midX(), dy = to.midY() - from.midY();
    if (std::fabs(dy) >= std::fabs(dx)) return dy > 0 ? Arrow::down : Arrow::up;
    return dx > 0 ? Arrow::right : Arrow::left;
}

std::vector<TVRemote::Arrow> TVRemote::route(const Rect& from, const Rect& to) {
    const auto first = direction(from, to);
    if (!first) return {};
    std::vector<Arrow> arrows{*first};
    const double dx = to.midX() - from.midX(), dy = to.midY() - from.midY();
    if (*first == Arrow::up || *first == Arrow::down) {
        if (std::fabs(dx) > 1) arrows.push_back(dx > 0 ? Arrow::right : Arrow::left);
    } else if (std::fabs(dy) > 1) {
        arrows.push_back(dy > 0 ? Arrow::down : Arrow::up);
    }
    return arrows;
}

std::string TVRemote::focusKey(const Node& focused) {
    const Rect frame = focused.frame.value_or(Rect{});
    return whole(frame.minX()) + "," + whole(frame.minY()) + "," + whole(frame.width()) + "," +
           whole(frame.height()) + " " + focused.label.value_or("");
}

// ---- The focus walk ------------------------------------------------------------------------

void TVRemote::moveFocus(const DeviceRecord& device, NormalizedPoint to, Driver& driver, Size screen,
                         double selectHold, bool click) {
    const std::string& name = device.name;
    if (!(screen.width > 0)) throw TolvaneError("No picture from " + name + " yet");
    std::optional<Node> target;
    std::set<Arrow> tried;
    std::map<std::string, int> visits;
    std::optional<std::string> lastKey;
    int presses = 0;
    for (;;) {
        this_task::checkCancellation();
        AccessibilityTree tree;
        try {
            tree = driver.currentTree();
        } catch (const CancellationError&) {
            throw;
        } catch (const std::exception& error) {
            throw TolvaneError("Couldn't read " + name + "'s screen to move the focus there (" +
                               displayDescription(error) +
                               "). press_key up, down, left, right moves the focus; press_button select clicks it.");
        }
        const auto focused = focusedNode(tree, screen);

        if (!target) {
            const Point at{to.x * screen.width, to.y * screen.height};
            target = node(at, tree, screen);
            if (!target) {
                if (click && !focused) return driver.press(selectKey, selectHold);
                throw TolvaneError("Nothing the focus can go to at (" + whole(at.x) + ", " + whole(at.y) + ") on " +
                                   name + ": list_elements shows what's on screen.");
            }
        } else {
            auto found = follow(*target, tree);
            if (!found)
                throw TolvaneError(targetName(*target) + " went off " + name +
                                   "'s screen while the focus moved: list_elements shows where things are now.");
            target = std::move(found);
        }

        if (!focused || !focused->frame)
            throw TolvaneError("Couldn't tell which item has the focus on " + name +
                               (tree.truncated > 0 ? " (it has more elements than were read)" : "") +
                               ", so nothing was clicked: press_key up, down, left, right moves the focus, "
                               "press_button select clicks what has it.");

        const auto arrows = route(*focused->frame, *target->frame);
        if (arrows.empty()) return driver.press(selectKey, selectHold);

        const std::string key = focusKey(*focused);
        const int seen = ++visits[key];
        if (!lastKey || *lastKey != key) tried.clear();
        const auto untried = std::find_if(arrows.begin(), arrows.end(), [&](Arrow a) { return !tried.count(a); });
        if (seen >= 3 || untried == arrows.end())
            throw TolvaneError("The focus doesn't go from " + quoted(focused->label, "where it is") + " to " +
                               targetName(*target) + " on " + name +
                               ", so nothing was clicked: press_key moves it a step at a time.");
        tried.insert(*untried);
        driver.press(usage(*untried), arrowHold);
        driver.settle();

        if (++presses == mostPresses)
            throw TolvaneError("The focus didn't reach " + targetName(*target) + " on " + name + " in " +
                               std::to_string(mostPresses) +
                               " presses, so nothing was clicked: press_key moves it a step at a time.");
        lastKey = key;
    }
}

}  // namespace tolvane
