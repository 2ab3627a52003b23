#pragma once
// The reader of the view debugger's answers. Every object of an answer
// (window, view, layer, constraint, layout guide…) carries a list of
// property records {"propertyName", "propertyFormat", "propertyValue"}; the
// readers here turn those into the values of a snapshot.
//
// Readers never fail value by value: a value that can't be read gives
// nothing and the caller applies its default. "Nothing" is a null pointer
// for a record or raw value, and std::nullopt for a result.
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "foundation/Geometry.h"
#include "media/RGBAImage.h"
#include "viewhierarchy/LayoutConstraint.h"
#include "viewhierarchy/PropertyValue.h"
#include "viewhierarchy/ViewImage.h"
#include "viewhierarchy/ViewHierarchySnapshot.h"
#include "viewhierarchy/ViewNode.h"

namespace tolvane::ViewHierarchyParser {

// One object's property records by name, pointing into the answer, which
// must outlive the table.
using PropertyTable = std::map<std::string, const nlohmann::json*, std::less<>>;

// Who the answer is about.
struct Context {
    std::string deviceName;
    std::string appName;  // also names the app in the "no windows" failure
    std::optional<std::string> bundleID;
    std::optional<std::int64_t> pid;
};

struct AppState {
    bool hasForegroundScene = false;  // some scene is active in the foreground
    std::int64_t windowCount = 0;     // hidden windows included

    bool operator==(const AppState&) const = default;
};

// The snapshot of one debugger run: the hierarchy answer, the drawing
// answers in the order they were drawn, the screenshot taken with them and
// the ids the debugger had no time to draw. Throws TolvaneError when the
// hierarchy answer is no JSON object, reports a failure, has no views or
// no windows; drawing answers that can't be read are skipped.
ViewHierarchySnapshot parse(std::span<const std::uint8_t> hierarchy,
                            const std::vector<std::vector<std::uint8_t>>& snapshots,
                            std::shared_ptr<const RGBAImage> composite, const std::set<std::string>& undrawn,
                            const Context& context);
// Whether the app has a scene in the foreground, and how many windows.
// Throws as parse does for an answer it can't read.
AppState appState(std::span<const std::uint8_t> hierarchy);

// One answer as a JSON object with "topLevelGroups"; throws TolvaneError
// with the reason otherwise.
nlohmann::json document(std::span<const std::uint8_t> bytes);
// The objects of a group: its "debugHierarchyObjects" that are objects.
std::vector<const nlohmann::json*> objects(const nlohmann::json* group);
// The record's "propertyValue"; null when missing or JSON null.
const nlohmann::json* value(const nlohmann::json* property);
// An object's related objects by grouping id ("com.apple.QuartzCore.CALayer"
// and the like), their ids in order.
std::map<std::string, std::vector<std::string>> additionalGroups(const nlohmann::json& object);
// The ids of a property listing them with commas ("0x1, 0x2").
std::vector<std::string> objectIDs(std::string_view name, const PropertyTable& properties);
// A scene whose "activationState" is the text of the integer 0.
bool isForegroundScene(const nlohmann::json& scene);
// The "snapshotImage" pictures of one drawing answer's objects, by id.
std::map<std::string, std::shared_ptr<const ViewImage>> drawnPictures(const nlohmann::json& document);

// The records of the object's "properties" array, the first of a name
// winning unless it has no "propertyValue" and a later one has.
PropertyTable propertyTable(const nlohmann::json& object);

// Display names of the well-known integer properties, by property name
// (exactly as spelled) and raw value: "textAlignment" 1 is "Center".
const std::map<std::string, std::map<std::int64_t, std::string>, std::less<>>& enumerationNames();
// The name of one raw value; none for an unknown property or value.
std::optional<std::string> enumerationName(std::string_view property, std::int64_t value);

// Any record as a value for the inspector's sections; `none` without a
// value.
PropertyValue decodeValue(std::string_view name, const nlohmann::json& property);

std::optional<std::int64_t> integerValue(const nlohmann::json* property);
std::optional<double> number(const nlohmann::json* value);
std::optional<std::vector<double>> numbers(const nlohmann::json* property);
// Four finite numbers of magnitude below 10,000,000: x, y, width, height.
std::optional<Rect> rectValue(const nlohmann::json* property);
// Four numbers: top, left, bottom, right.
std::optional<EdgeInsets> insetsValue(const nlohmann::json* property);
std::optional<bool> boolValue(const nlohmann::json* property);
// An object with "componentValues" (RGBA, grey and alpha, or CMYK and
// alpha) and an optional "colorName".
std::optional<ColorValue> color(const nlohmann::json* value);
// The Base64 PNG of a record's "imageData", decoded at once.
std::shared_ptr<const ViewImage> image(const nlohmann::json* property);

// The visible text of a view: its display name, text, title, placeholder or
// accessibility texts, at most 80 characters and "…".
std::optional<std::string> title(const PropertyTable& properties);
// Background, corners and border of a view that has no picture; none when
// nothing of it would show.
std::optional<ViewNode::Appearance> appearance(const PropertyTable& view, const PropertyTable& layer);
// Views that the declarative framework draws itself, so their pictures hold
// their content.
bool isDeclarativeDrawnView(std::string_view className);

std::optional<LayoutConstraint::Item> constraintItem(std::string_view name, const PropertyTable& properties);
LayoutConstraint::Attribute constraintAttribute(std::string_view name, const PropertyTable& properties);
// One NSLayoutConstraint object of the answer; none without an "objectID".
std::optional<LayoutConstraint> constraint(const nlohmann::json& object);

}  // namespace tolvane::ViewHierarchyParser
