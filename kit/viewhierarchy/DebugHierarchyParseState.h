#pragma once
// What one parse of a debugger answer works on: the answer, its objects by
// id, the declared properties of its classes, the nodes made so far and
// what gives them pictures. Private to the parser; lives for one call.
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "viewhierarchy/ViewHierarchyParser.h"

namespace tolvane::ViewHierarchyParser {

class ParseState {
public:
    explicit ParseState(nlohmann::json document);
    // The indexes point into `document`.
    ParseState(const ParseState&) = delete;
    ParseState& operator=(const ParseState&) = delete;

    nlohmann::json document;
    const nlohmann::json* groups = nullptr;  // "topLevelGroups"
    std::map<std::string, const nlohmann::json*> objects;
    std::map<std::string, std::string> superclasses;
    std::map<std::string, std::vector<std::string>> classProperties;
    std::vector<ViewNode> nodes;
    std::map<std::string, std::shared_ptr<const ViewImage>> pictures;
    std::shared_ptr<const RGBAImage> screen;
    double pixelsPerPoint = 0;
    std::set<std::string> undrawn;
    std::set<std::int64_t> screenPictureNodes;

    // Throws when the answer has no windows.
    ViewHierarchySnapshot snapshot(const Context& context);
    void walk(const nlohmann::json& object, std::optional<std::int64_t> parent, bool isRoot, std::int64_t depth,
              ViewNode::Kind kind, Point origin);
    std::optional<std::string> className(const std::string& objectID) const;
    std::vector<PropertySection> sections(const std::string& className, const PropertyTable& properties) const;
    std::map<std::string, LayoutGuide> layoutGuides() const;

    // A node's own picture: from a drawing answer, else its "snapshotImage";
    // a visible leaf whose layer is a _UIMultiLayer shows the screenshot in
    // the shape of that picture.
    std::shared_ptr<const ViewImage> picture(const nlohmann::json& object, const PropertyTable& properties,
                                             std::optional<std::int64_t> parent, bool isRoot,
                                             const std::optional<std::string>& layerClass, const Rect& frame) const;
    // Whether a node without a picture is to show the screenshot's pixels:
    // GPU-drawn views, and undrawn ones the declarative framework draws.
    bool takesScreenPicture(const nlohmann::json& object, std::optional<std::int64_t> parent, bool isRoot) const;

    // Neither the view nor an ancestor is hidden or (nearly) transparent.
    bool isVisible(const PropertyTable& properties, std::optional<std::int64_t> parent, bool isRoot) const;
    // Gives the nodes of screenPictureNodes what the screenshot shows of
    // them, front to back, leaving out what views in front cover.
    void cutScreenPictures();

    // The group of that id in "topLevelGroups", or null.
    const nlohmann::json* group(const char* id) const;

private:
    // The screenshot under the frame in the shape of the picture; null when
    // the frame doesn't lie on the screenshot.
    std::shared_ptr<const ViewImage> maskedScreen(const ViewImage& own, const Rect& frame) const;
    void indexObjects(const nlohmann::json* group);
    void readClasses(const nlohmann::json& records, const std::optional<std::string>& superclass);
};

}  // namespace tolvane::ViewHierarchyParser
