#pragma once
// One captured view tree of the app in front on a device: every window, view
// or accessibility element as a node with its rectangles, flags, picture and
// properties, and what is known about the app and the capture. A node's id
// is its position in `nodes`; agents name it "v" and that id.
//
// Producers build the nodes parent first (a parent's index is lower than its
// children's) and keep `parent` and `children` consistent.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "foundation/Clock.h"
#include "foundation/Geometry.h"
#include "foundation/TolvaneError.h"

namespace tolvane {

class DeviceEngine;

// A view's own picture, shared by every copy of its node and never changed.
struct ViewImage {
    std::int64_t width = 0;  // pixels
    std::int64_t height = 0;
    std::vector<std::uint8_t> rgba;  // premultiplied, rows of 4 × width bytes
};

// One inspected property: its key as the app names it and its value as the
// inspector shows it.
struct ViewProperty {
    std::string name;
    std::string display;

    bool operator==(const ViewProperty&) const = default;
};

struct PropertySection {
    std::string title;
    std::vector<ViewProperty> properties;

    bool operator==(const PropertySection&) const = default;
};

struct ViewNode {
    enum class Kind { window, view, element };

    std::int64_t id = 0;
    std::string objectID;  // the object's address in the app; may be empty
    std::string className;
    Kind kind = Kind::view;
    std::optional<std::int64_t> parent;
    std::vector<std::int64_t> children;
    std::int64_t depth = 0;
    Rect frame;       // on the screen, points
    Rect localFrame;  // in the parent's coordinates, as the app reports it
    Rect bounds;
    bool isHidden = false;
    double alpha = 1;
    bool clipsToBounds = false;
    std::shared_ptr<const ViewImage> image;
    std::optional<std::string> title;  // the visible text
    std::optional<std::string> viewController;
    bool hasAmbiguousLayout = false;
    std::vector<PropertySection> sections;

    // The last part of a mangled, generic or qualified class name;
    // "Object" when nothing is left.
    static std::string shortName(const std::string& className);
    std::string shortClassName() const { return shortName(className); }
    // The short class name, then " – " and the title when it has one.
    std::string displayName() const;
    // Whether the filter (blanks and tabs trimmed; empty matches all) is in
    // the class, address, title, view controller, or an identifier, label,
    // value or placeholder property, ignoring case and diacritics.
    bool matches(const std::string& filter) const;
};

struct ViewHierarchySnapshot {
    enum class Source {
        views,          // the app's own views, read through the debugger or a view dump
        accessibility,  // accessibility elements only
    };

    Source source = Source::views;
    std::string deviceName;
    std::string appName;
    std::optional<std::string> bundleID;
    std::optional<std::int64_t> pid;
    Clock::WallTime capturedAt;
    Size screenSize;
    double screenScale = 1;
    std::vector<ViewNode> nodes;
    std::vector<AgentText> noteTexts;  // how it was read and what it lacks

    // A copy in which no node keeps its picture; everything else stays.
    ViewHierarchySnapshot withoutPictures() const;
    bool hasPictures() const;

    // The texts for agents: a header (whose views, how read, how old), then
    // the views one a line with their refs, indented by depth, or the
    // filtered ones with their parents, at most `maxViews` of them.
    std::string agentOutline(const std::optional<std::string>& filter, std::int64_t maxViews, bool android,
                             Clock::WallTime now) const;
    // Everything about one view under the header: frames, state, relatives,
    // view controller and properties. `view` must be a valid index.
    std::string agentText(std::int64_t view, bool android, Clock::WallTime now) const;

private:
    std::vector<std::string> agentHeader(bool android, Clock::WallTime now) const;
    std::string agentLine(const ViewNode& node) const;
};

// Captures the view tree of the engine's foreground app. Throws when the
// engine's kind has no capture.
ViewHierarchySnapshot captureViewHierarchy(DeviceEngine& engine, bool pictures);

// A capture of a device that is being captured already (from the user's 3D
// button, say) is refused rather than run twice.
class ViewInspectorBusy : public TolvaneError {
public:
    explicit ViewInspectorBusy(std::string deviceName);
    const std::string& deviceName() const { return deviceName_; }

private:
    std::string deviceName_;
};

}  // namespace tolvane
