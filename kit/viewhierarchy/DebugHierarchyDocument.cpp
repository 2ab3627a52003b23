/*
 * Reads the debugger's JSON answer about an app's views and builds a snapshot from it. document
 * checks the answer, then ParseState indexes its objects and classes, and only after that can walk
 * resolve the layers, controllers and class chains a view refers to by ID. walk goes down from
 * each window and fills the node list, which the constraints, guides and screen size of the
 * finished snapshot are then gathered around. The indexes hold pointers into the JSON document, so
 * it has to stay alive and unchanged while they are in use. appState takes a shorter way and only
 * looks at scenes and windows.
 */
#include <algorithm>
#include <charconv>
#include <cmath>

#include "foundation/Clock.h"
#include "foundation/Json.h"
#include "foundation/Text.h"
#include "foundation/TolvaneError.h"
#include "viewhierarchy/DebugHierarchyJson.h"
#include "viewhierarchy/DebugHierarchyParseState.h"

namespace tolvane::ViewHierarchyParser {

namespace {

using json = nlohmann::json;

// Keys of "topLevelGroups". The constraint one also serves as a grouping ID in a view's
// "additionalGroups", where it lists the constraints the view owns.
constexpr const char* windowGroup = "com.apple.UIKit.UIWindow";
constexpr const char* screenGroup = "com.apple.UIKit.UIScreen";
constexpr const char* constraintGroup = "com.apple.UIKit.NSLayoutConstraint";
constexpr const char* sceneGroup = "com.apple.UIKit.UIScene";
// Grouping IDs in a view's "additionalGroups", which lead from the view to its layer and its
// controller.
constexpr const char* layerGrouping = "com.apple.QuartzCore.CALayer";
constexpr const char* controllerGrouping = "com.apple.UIKit.UIViewController";

// A class chain longer than this is cut, which also ends a cycle.
constexpr std::size_t longestClassChain = 40;

// A value of another JSON type counts as missing; numbers aren't turned into text.
std::optional<std::string> stringValue(const PropertyTable& properties, std::string_view name) {
    const json* read = value(recordNamed(properties, name));
    if (!read || !read->is_string()) return std::nullopt;
    return read->get<std::string>();
}

// Keeps out properties that serve the debugger or are read elsewhere: the affecting constraints
// and the debug description, for example, have their own places in the node.
bool isListed(std::string_view name) {
    for (std::string_view prefix :
         {"dbg", "inspected", "snapshotImage", "encoded", "optimizationOpportunit", "renderInfo"}) {
        if (name.starts_with(prefix)) return false;
    }
    return !name.ends_with("AffectingConstraints") && name != "visualRepresentation" && name != "ambiguityStatusMask";
}

// "+0" and "-0" too; digits only after the sign, within 64 bits.
std::optional<std::int64_t> strictDecimalInteger(std::string_view text) {
    std::string_view digits = text;
    if (!digits.empty() && (digits.front() == '+' || digits.front() == '-')) digits.remove_prefix(1);
    if (digits.empty() || !std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; }))
        return std::nullopt;
    // from_chars takes a minus but no plus, so "+7" is passed as "7". The text can't be empty
    // here, as that case has returned above, so front() is allowed.
    std::string_view parsed = text.front() == '+' ? text.substr(1) : text;
    std::int64_t result = 0;
    auto [end, error] = std::from_chars(parsed.data(), parsed.data() + parsed.size(), result);
    // A number beyond 64 bits makes from_chars report an error and gives none rather than a cut
    // value.
    if (error != std::errc() || end != parsed.data() + parsed.size()) return std::nullopt;
    return result;
}

}  // namespace

// Throws unless the answer is a JSON object with an object under "topLevelGroups". Callers can
// rely on that member afterwards, as appState does with at().
json document(std::span<const std::uint8_t> bytes) {
    json root = readJson(bytes);
    if (root.is_discarded() || !root.is_object())
        throw TolvaneError::localized("The app's view hierarchy couldn't be read (not JSON).");
    // The app's own reason is looked for before the groups, so a failed answer, which may lack
    // groups, is reported with that reason and not as one without views.
    auto reason = jsonmember::text(root, "failureReason");
    if (!reason) reason = jsonmember::text(root, "error");
    if (reason) throw TolvaneError::localized(LocalizedString("The app couldn't describe its views: %@", {*reason}));
    const json* groups = jsonmember::find(root, "topLevelGroups");
    if (!groups || !groups->is_object()) throw TolvaneError::localized("The app's answer had no views in it.");
    return root;
}

// Takes null and gives an empty list, so the result of a failed lookup can be passed straight in.
// The pointers lead into the group's document and are valid only as long as it is.
std::vector<const json*> objects(const json* group) {
    std::vector<const json*> result;
    const json* listed = group ? jsonmember::find(*group, "debugHierarchyObjects") : nullptr;
    if (!listed || !listed->is_array()) return result;
    for (const auto& object : *listed) {
        if (object.is_object()) result.push_back(&object);
    }
    return result;
}

// Maps each grouping ID to the object IDs listed under it; the objects themselves are looked up
// later in ParseState::objects.
std::map<std::string, std::vector<std::string>> additionalGroups(const json& object) {
    std::map<std::string, std::vector<std::string>> result;
    const json* listed = jsonmember::find(object, "additionalGroups");
    if (!listed || !listed->is_array()) return result;
    for (const auto& group : *listed) {
        auto grouping = jsonmember::text(group, "groupingID");
        if (!grouping) continue;
        // The entry is made even when no member has an ID, so callers have to check for an empty
        // list before taking its first ID. Groups with the same grouping ID are joined.
        auto& ids = result[*grouping];
        for (const json* member : objects(&group)) {
            if (auto id = jsonmember::text(*member, "objectID")) ids.push_back(std::move(*id));
        }
    }
    return result;
}

// Splits a list parted by commas: "a, b,," gives "a" and "b", since pieces are trimmed and empty
// ones dropped. A missing property reads as an empty text and gives no IDs.
std::vector<std::string> objectIDs(std::string_view name, const PropertyTable& properties) {
    std::vector<std::string> ids;
    const auto listed = stringValue(properties, name).value_or("");
    std::size_t start = 0;
    while (start <= listed.size()) {
        auto comma = listed.find(',', start);
        if (comma == std::string::npos) comma = listed.size();
        auto id = text::trimmedSpacesAndTabs(std::string_view(listed).substr(start, comma - start));
        if (!id.empty()) ids.emplace_back(id);
        // Steps past the comma. After the last piece this is size + 1, which ends the loop.
        start = comma + 1;
    }
    return ids;
}

// 0 is UIKit's foreground active state. The property comes as text and has to be a whole number:
// an inactive scene (1), one in the background (2) or an unreadable value doesn't count.
bool isForegroundScene(const json& scene) {
    const auto state = stringValue(propertyTable(scene), "activationState");
    return state && strictDecimalInteger(*state) == 0;
}

// The document is taken over first, because the groups and the object index made from it point
// into it. A missing or malformed group leaves `groups` null, and lookups then find nothing
// instead of failing.
ParseState::ParseState(json answer) : document(std::move(answer)) {
    groups = jsonmember::find(document, "topLevelGroups");
    if (groups && !groups->is_object()) groups = nullptr;
    if (groups) {
        for (const auto& [id, each] : groups->items()) indexObjects(&each);
    }
    const json* classes = jsonmember::find(document, "classInformation");
    if (classes && classes->is_array()) readClasses(*classes, std::nullopt);
}

const json* ParseState::group(const char* id) const {
    return groups ? jsonmember::find(*groups, id) : nullptr;
}

// Indexes a group and everything nested below it by object ID. The first object with an ID stays
// when the ID comes again. An object without a class name isn't indexed, but its children are.
void ParseState::indexObjects(const json* group) {
    for (const json* object : ViewHierarchyParser::objects(group)) {
        auto id = jsonmember::text(*object, "objectID");
        if (id && object->contains("className")) objects.try_emplace(*id, object);
        indexObjects(jsonmember::find(*object, "childGroup"));
    }
}

// The records are nested from superclass to subclass; this turns them round into a map from each
// class to its superclass, which sections climbs. A record without a name is skipped along with
// its subclasses. A class listed twice keeps the later properties.
void ParseState::readClasses(const json& records, const std::optional<std::string>& superclass) {
    for (const auto& record : records) {
        auto name = jsonmember::text(record, "className");
        if (!name) continue;
        if (superclass) superclasses[*name] = *superclass;
        std::vector<std::string> declared;
        if (const json* properties = jsonmember::find(record, "instanceProperties");
            properties && properties->is_array()) {
            for (const auto& property : *properties) {
                if (auto propertyName = jsonmember::text(property, "propertyName"))
                    declared.push_back(std::move(*propertyName));
            }
        }
        classProperties[*name] = std::move(declared);
        if (const json* subclasses = jsonmember::find(record, "subclasses");
            subclasses && subclasses->is_array())
            readClasses(*subclasses, name);
    }
}

// None when the ID isn't in the index.
std::optional<std::string> ParseState::className(const std::string& objectID) const {
    auto found = objects.find(objectID);
    if (found == objects.end()) return std::nullopt;
    return jsonmember::text(*found->second, "className");
}

// Sorts an object's properties under the classes that declare them, from its own class up to the
// root. For a UIButton, that means UIButton's section comes before those of UIControl and UIView.
std::vector<PropertySection> ParseState::sections(const std::string& className, const PropertyTable& properties) const {
    std::vector<std::string> chain;
    std::optional<std::string> current = className;
    while (current && chain.size() < longestClassChain) {
        chain.push_back(*current);
        auto super = superclasses.find(*current);
        current = super == superclasses.end() ? std::nullopt : std::optional<std::string>(super->second);
    }

    std::vector<PropertySection> result;
    std::set<std::string, std::less<>> seen;
    for (const auto& each : chain) {
        auto declared = classProperties.find(each);
        if (declared == classProperties.end()) continue;
        PropertySection section{ViewNode::shortName(each), {}};
        for (const auto& name : declared->second) {
            // A name declared by several classes of the chain is shown once, under the class
            // nearest to the object's own.
            if (!isListed(name) || !seen.insert(name).second) continue;
            if (const json* record = recordNamed(properties, name))
                section.properties.push_back({name, decodeValue(name, *record)});
        }
        if (!section.properties.empty()) result.push_back(std::move(section));
    }
    // What no class in the chain declares is collected last. Without class information this is the
    // only section, and it then carries the class's name instead of "Other".
    PropertySection other{result.empty() ? ViewNode::shortName(className) : "Other", {}};
    for (const auto& [name, record] : properties) {
        if (isListed(name) && !seen.contains(name)) other.properties.push_back({name, decodeValue(name, *record)});
    }
    if (!other.properties.empty()) result.push_back(std::move(other));
    return result;
}

// Adds the object's node and then those of its children, depth first. `origin` is where the
// parent's coordinate zero lies on screen, (0, 0) for windows.
void ParseState::walk(const json& object, std::optional<std::int64_t> parent, bool isRoot, std::int64_t depth,
                      ViewNode::Kind kind, Point origin) {
    // The id is the node's place in `nodes`, so nothing may be added to the vector between here
    // and emplace_back below.
    const auto id = static_cast<std::int64_t>(nodes.size());
    const auto properties = propertyTable(object);
    const auto name = jsonmember::text(object, "className").value_or("UIView");
    const Rect localFrame = rectValue(recordNamed(properties, "frame")).value_or(Rect());
    // Without bounds the view is taken as unscrolled, with the frame's size.
    const Rect bounds =
        rectValue(recordNamed(properties, "bounds")).value_or(Rect(0, 0, localFrame.size.width, localFrame.size.height));

    auto related = additionalGroups(object);
    PropertyTable layer;
    const json* layerObject = nullptr;
    // Only the first layer listed is used. When it isn't in the index, `layer` stays empty and the
    // lookups in it find nothing.
    if (auto layers = related.find(layerGrouping); layers != related.end() && !layers->second.empty()) {
        if (auto found = objects.find(layers->second.front()); found != objects.end()) {
            layerObject = found->second;
            layer = propertyTable(*layerObject);
        }
    }
    std::optional<std::string> controller;
    if (auto controllers = related.find(controllerGrouping); controllers != related.end() && !controllers->second.empty())
        controller = className(controllers->second.front());

    // Horizontal constraints come first, then the vertical ones.
    auto affecting = objectIDs("horizontalAffectingConstraints", properties);
    for (auto& each : objectIDs("verticalAffectingConstraints", properties)) affecting.push_back(std::move(each));

    auto nodeSections = sections(name, properties);
    std::optional<std::string> layerClass;
    if (layerObject) {
        layerClass = jsonmember::text(*layerObject, "className");
        const auto shownClass = layerClass.value_or("CALayer");
        std::vector<Property> layerProperties;
        // Unlike the view's own sections, those of the layer are poured into a single list and
        // sorted by name, so their classes no longer show.
        for (auto& section : sections(shownClass, layer)) {
            for (auto& property : section.properties) layerProperties.push_back(std::move(property));
        }
        std::stable_sort(layerProperties.begin(), layerProperties.end(),
                         [](const Property& a, const Property& b) { return a.name < b.name; });
        if (!layerProperties.empty())
            nodeSections.push_back({"Layer \u2014 " + ViewNode::shortName(shownClass), std::move(layerProperties)});
    }

    // The view's own flag goes before its layer's; when neither is given, the node counts as not
    // clipping.
    auto clips = boolValue(recordNamed(properties, "clipsToBounds"));
    if (!clips) clips = boolValue(recordNamed(layer, "masksToBounds"));

    const auto upright = localFrame.standardized();
    // Example for the origin: a scroll view at y 100, scrolled by 250, hands its children 100 −
    // 250 = −150, so a child at y 300 lands at 150 on screen.
    const Rect frame{origin.x + upright.origin.x, origin.y + upright.origin.y, upright.size.width, upright.size.height};

    auto image = picture(object, properties, parent, isRoot, layerClass, frame);
    // A node without a drawing of its own is only noted here, by id. cutScreenPictures runs once
    // all windows have been walked.
    if (!image && screen && takesScreenPicture(object, parent, isRoot)) screenPictureNodes.insert(id);

    // The "dbg" form is preferred; the other is read only when it is missing.
    std::optional<std::string> debugDescription = stringValue(properties, "dbgInspectedDebugDescription");
    if (!debugDescription) debugDescription = stringValue(properties, "inspectedDebugDescription");
    std::vector<std::string> owned;
    if (auto constraints = related.find(constraintGroup); constraints != related.end()) owned = constraints->second;

    // The arguments go by position, so they have to keep the order of ViewNode's members. Missing
    // values get defaults: not hidden, alpha 1, layout not ambiguous. The moved locals aren't used
    // again below.
    nodes.emplace_back(id, jsonmember::text(object, "objectID").value_or(""), name, kind,
                       isRoot ? std::nullopt : parent, std::vector<std::int64_t>{}, depth, frame, localFrame,
                       bounds, boolValue(recordNamed(properties, "hidden")).value_or(false),
                       number(value(recordNamed(properties, "alpha"))).value_or(1), clips.value_or(false),
                       std::move(image), title(properties), std::move(controller),
                       boolValue(recordNamed(properties, "hasAmbiguousLayout")).value_or(false),
                       std::move(affecting), std::move(owned),
                       insetsValue(recordNamed(properties, "layoutMargins")), std::move(nodeSections),
                       std::move(debugDescription), appearance(properties, layer));
    // The parent is reached by its index, not through a reference, since adding nodes can move the
    // whole vector.
    if (!isRoot && parent) nodes[static_cast<std::size_t>(*parent)].children.push_back(id);

    // A subview's frame is in its superview's bounds coordinates.
    const Point childOrigin{frame.origin.x - bounds.minX(), frame.origin.y - bounds.minY()};
    for (const json* child : ViewHierarchyParser::objects(jsonmember::find(object, "childGroup")))
        walk(*child, id, false, depth + 1, ViewNode::Kind::view, childOrigin);
}

// Needs the nodes of a finished walk, since a guide's frame is given in its owner's coordinates
// and has to be moved to the screen's.
std::map<std::string, LayoutGuide> ParseState::layoutGuides() const {
    std::map<std::string, Point> offsets;
    for (const auto& node : nodes)
        offsets[node.objectID] = {node.frame.minX() - node.bounds.minX(), node.frame.minY() - node.bounds.minY()};

    std::map<std::string, LayoutGuide> guides;
    for (const auto& [id, object] : objects) {
        auto name = jsonmember::text(*object, "className");
        // Guides are told by the end of their class name, as in UILayoutGuide.
        if (!name || !name->ends_with("Guide")) continue;
        const auto properties = propertyTable(*object);
        auto layoutFrame = rectValue(recordNamed(properties, "layoutFrame"));
        if (!layoutFrame) continue;
        // The owner is a nested object whose memory address is compared with the nodes' object
        // IDs. A guide without a frame, or whose owner has no node, is left out.
        const json* owner = value(recordNamed(properties, "owningView"));
        auto ownerID = owner ? jsonmember::text(*owner, "memoryAddress") : std::nullopt;
        if (!ownerID) continue;
        auto offset = offsets.find(*ownerID);
        if (offset == offsets.end()) continue;
        guides.emplace(id, LayoutGuide{id, stringValue(properties, "identifier"), *ownerID,
                                       layoutFrame->offsetBy(offset->second.x, offset->second.y)});
    }
    return guides;
}

// Runs the steps in the order they depend on one another and moves the nodes and constraints into
// the result, so it can be called only once on a state.
ViewHierarchySnapshot ParseState::snapshot(const Context& context) {
    const auto windows = ViewHierarchyParser::objects(group(windowGroup));
    if (windows.empty()) throw TolvaneError::localized(LocalizedString("%@ has no windows on screen.", {context.appName}));

    // The screen picture's scale is derived from the widest window: 1206 pixels over 402 points
    // give 3. fabs allows for a frame with a negative width. With no usable width, pixelsPerPoint
    // stays as it was.
    if (screen) {
        double widest = 0;
        for (const json* window : windows) {
            if (auto frame = rectValue(recordNamed(propertyTable(*window), "frame")))
                widest = std::max(widest, std::fabs(frame->size.width));
        }
        if (widest > 0) pixelsPerPoint = screen->width / widest;
    }
    for (const json* window : windows) walk(*window, std::nullopt, true, 0, ViewNode::Kind::window, {0, 0});
    cutScreenPictures();

    std::map<std::string, LayoutConstraint> constraints;
    for (const json* object : ViewHierarchyParser::objects(group(constraintGroup))) {
        if (auto read = constraint(*object)) constraints.insert_or_assign(read->id, std::move(*read));
    }
    // Constraints that are only nested below other objects are picked up here by class name. Those
    // already read from the top-level group are kept.
    for (const auto& [id, object] : objects) {
        auto name = jsonmember::text(*object, "className");
        if (constraints.contains(id) || !name || name->find("LayoutConstraint") == std::string::npos) continue;
        if (auto read = constraint(*object)) constraints.insert_or_assign(read->id, std::move(*read));
    }

    // Used when the answer has no screen or the screen gives no scale.
    double scale = 3;
    if (auto screens = ViewHierarchyParser::objects(group(screenGroup)); !screens.empty())
        scale = number(value(recordNamed(propertyTable(*screens.front()), "scale"))).value_or(3);

    std::optional<Rect> shown;
    // Joins the frames of the root nodes, the windows, that aren't hidden.
    for (const auto& node : nodes) {
        if (node.parent || node.isHidden) continue;
        shown = shown ? shown->unionWith(node.frame) : node.frame;
    }
    // The size reaches from (0, 0) to the right and bottom edges: a window at y 400 that is 444
    // high gives 844. With all windows hidden the first one's size is used; there is one, as an
    // app without windows has already thrown.
    const Size screenSize = shown ? Size{shown->maxX(), shown->maxY()} : nodes.front().frame.size;

    // Has to come before the nodes are moved into the snapshot.
    auto guides = layoutGuides();
    return ViewHierarchySnapshot(Uuid::random(), ViewHierarchySnapshot::Source::views, context.deviceName,
                                 context.appName, context.bundleID, context.pid, Clock::shared()->now(), screenSize,
                                 scale, std::move(nodes), std::move(constraints), std::move(guides), {}, 0);
}

// Fails only through the main answer or one without windows; the drawing answers merely add
// pictures.
ViewHierarchySnapshot parse(std::span<const std::uint8_t> hierarchy,
                            const std::vector<std::vector<std::uint8_t>>& snapshots,
                            std::shared_ptr<const RGBAImage> composite, const std::set<std::string>& undrawn,
                            const Context& context) {
    ParseState state(document(hierarchy));
    for (const auto& answer : snapshots) {
        json drawing;
        try {
            drawing = document(answer);
        } catch (const TolvaneError&) {
            continue;  // a drawing answer that can't be read only costs its pictures
        }
        // When several answers draw the same object, the first picture is kept.
        for (auto& [id, picture] : drawnPictures(drawing)) state.pictures.try_emplace(id, std::move(picture));
    }
    // The screen picture has to be in place before snapshot runs, since both the scale and the
    // walk look at it.
    state.screen = std::move(composite);
    state.undrawn = undrawn;
    return state.snapshot(context);
}

// Answers whether the app is in front and how many windows it has without building nodes. An
// unreadable answer throws, as in parse.
AppState appState(std::span<const std::uint8_t> hierarchy) {
    const json root = document(hierarchy);
    const json& groups = root.at("topLevelGroups");
    auto groupOf = [&](const char* id) { return jsonmember::find(groups, id); };
    AppState state;
    for (const json* scene : objects(groupOf(sceneGroup))) {
        // One scene in front is enough, so the search ends there.
        if (isForegroundScene(*scene)) {
            state.hasForegroundScene = true;
            break;
        }
    }
    state.windowCount = static_cast<std::int64_t>(objects(groupOf(windowGroup)).size());
    return state;
}

}  // namespace tolvane::ViewHierarchyParser
