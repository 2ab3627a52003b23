#pragma once
// A scripted engine for the tools that find texts on the screen: its tree
// comes from the test (as in ScriptedEngine), the lines "read off the
// picture" are a list the test sets, and it counts what the tools asked of
// it: tree reads, picture reads, settles, taps, swipes and accessibility
// presses.
// Beside it, a small app reading to search.
#include <atomic>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "engine/UIElementInfo.h"
#include "foundation/TolvaneError.h"
#include "support/ScriptedEngine.h"

namespace tolvane::testing {

class ScreenTextEngine : public ScriptedEngine {
public:
    using ScriptedEngine::ScriptedEngine;

    std::vector<UIElementInfo> lines;                     // what the picture shows
    std::optional<std::string> pictureError;              // elements() fails with this
    std::function<Size()> size = [] { return Size{390, 844}; };
    AccessibilityPress pressAnswer = AccessibilityPress::notPressed;
    double slop = 10;

    std::atomic<int> treeReads{0};
    std::atomic<int> pictureReads{0};
    std::atomic<int> settles{0};
    std::atomic<int> presses{0};

    std::vector<NormalizedPoint> taps() const {
        std::lock_guard guard(mutex_);
        return taps_;
    }
    // The paths of the swipes, in order.
    std::vector<std::vector<NormalizedPoint>> swipes() const {
        std::lock_guard guard(mutex_);
        return swipes_;
    }

    AccessibilityTree accessibilityTree(bool current) override {
        ++treeReads;
        return ScriptedEngine::accessibilityTree(current);
    }
    Size screenSize() override { return size(); }
    void settle() override { ++settles; }
    std::vector<UIElementInfo> elements() override {
        ++pictureReads;
        if (pictureError) throw TolvaneError(*pictureError);
        return lines;
    }
    void tap(NormalizedPoint point) override {
        std::lock_guard guard(mutex_);
        taps_.push_back(point);
    }
    void swipe(const std::vector<NormalizedPoint>& points, double, double) override {
        std::lock_guard guard(mutex_);
        swipes_.push_back(points);
    }
    double scrollSlop() const override { return slop; }
    AccessibilityPress press(const AccessibilityTree::Node&, const AccessibilityTree&) override {
        ++presses;
        return pressAnswer;
    }
    using ScriptedEngine::press;

private:
    mutable std::mutex mutex_;
    std::vector<NormalizedPoint> taps_;
    std::vector<std::vector<NormalizedPoint>> swipes_;
};

// A line of text read off the picture.
inline UIElementInfo lineOfText(std::string text, Rect frame) {
    return UIElementInfo{"Text", std::move(text), std::nullopt, frame, "ocr"};
}

// An element of an app reading, enabled, with an identity of its own.
inline AccessibilityTree::Node screenElement(std::string type, std::optional<std::string> label,
                                             std::optional<Rect> frame) {
    AccessibilityTree::Node node;
    node.type = std::move(type);
    node.objectID = node.type + "-" + label.value_or("?");
    node.label = std::move(label);
    node.frame = frame;
    node.isEnabled = true;
    node.depth = 1;
    return node;
}

// A 390×844 app reading: the application node, then the given elements
// (children of the application node unless they name a parent), indexed.
inline AccessibilityTree appScreen(std::vector<AccessibilityTree::Node> elements) {
    AccessibilityTree tree;
    AccessibilityTree::Node app = screenElement("Application", "Shop", Rect(0, 0, 390, 844));
    app.pid = 7;
    app.depth = 0;
    tree.nodes.push_back(app);
    for (auto& node : elements) {
        if (!node.parent) node.parent = 0;
        tree.nodes.push_back(std::move(node));
    }
    for (std::size_t i = 0; i < tree.nodes.size(); ++i) tree.nodes[i].index = static_cast<std::int64_t>(i);
    tree.generation = 1;
    tree.isFull = true;
    tree.displayTurns = 0;
    return tree;
}

}  // namespace tolvane::testing
