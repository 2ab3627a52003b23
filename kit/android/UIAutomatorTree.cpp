/*
 * Turns the XML that Android's view hierarchy dump produces into accessibility trees, and prepares
 * and interprets the helper run on the device to get that XML. Parsing makes a flat list of
 * elements in document order, so a parent stands before its children; the later passes rely on
 * this and work by index in one sweep. From the list come frames clipped by scrolling ancestors
 * and keys for drawing order. One builder keeps only the elements worth showing and trims frames
 * where other controls cover them; the other makes a node for each view. Both put the app itself
 * at node 0 and throw when the hierarchy is empty.
 */
#include "android/UIAutomatorTree.h"

#include <expat.h>

#include <algorithm>
#include <charconv>
#include <random>
#include <set>

#include "android/ADBDevice.h"
#include "foundation/NumberRuns.h"
#include "foundation/TolvaneError.h"
#include "platform/InstallLayout.h"

namespace tolvane::UIAutomatorTree {

namespace {

// What the expat callbacks build while the document streams by.
struct Reader {
    // The callbacks are static functions that get this object through expat's user data, so it
    // must stay at one address while the parser runs.
    XML_Parser parser = nullptr;
    Parsed parsed;
    // Holds indices into the elements rather than pointers, because the vector reallocates as it
    // grows.
    std::vector<std::pair<std::size_t, std::int64_t>> stack;  // open nodes: index, children so far
    const char* refusal = nullptr;                             // why the reader stopped the parser

    // XML_FALSE makes the stop final: XML_Parse then returns an error, and parse() uses the reason
    // kept here in place of expat's own text.
    void stop(const char* why) {
        refusal = why;
        XML_StopParser(parser, XML_FALSE);
    }

    static void start(void* data, const XML_Char* name, const XML_Char** attributes) {
        auto& reader = *static_cast<Reader*>(data);
        const std::string_view element(name);
        if (element == "hierarchy") {
            // A missing or unreadable rotation attribute counts as 0.
            reader.parsed.rotation = 0;
            for (int i = 0; attributes[i]; i += 2)
                if (std::string_view(attributes[i]) == "rotation")
                    reader.parsed.rotation = ADB::decimal(attributes[i + 1]).value_or(0);
            return;
        }
        // Other elements are passed over without touching the stack, so a node inside one still
        // hangs from the nearest open node.
        if (element != "node") return;
        // The depth of a new node is the number of nodes open around it, so the deepest one
        // accepted has depth maximumDepth - 1.
        if (std::int64_t(reader.stack.size()) >= maximumDepth) return reader.stop("nested too deeply");
        auto& elements = reader.parsed.elements;
        Element made;
        made.depth = std::int64_t(reader.stack.size());
        if (reader.stack.empty()) {
            // A top-level node is named by the count of elements before it, which keeps paths
            // unique: the first is "0", and one that follows five elements is "5".
            made.path = std::to_string(elements.size());
        } else {
            auto& [parent, children] = reader.stack.back();
            // The third child of node "0" gets the path "0/2". The count then goes up for the next
            // sibling; this must be done before the push below, which can invalidate the reference
            // into the stack.
            made.path = elements[parent].path + "/" + std::to_string(children);
            made.parent = parent;
            ++children;
        }
        for (int i = 0; attributes[i]; i += 2) made.attributes.emplace(attributes[i], attributes[i + 1]);
        elements.push_back(std::move(made));
        reader.stack.emplace_back(elements.size() - 1, 0);
    }

    static void end(void* data, const XML_Char* name) {
        auto& reader = *static_cast<Reader*>(data);
        if (std::string_view(name) == "node" && !reader.stack.empty()) reader.stack.pop_back();
    }

    // Refusing at the first entity declaration keeps entity expansion from blowing up the
    // document. Declarations come in the DTD, ahead of any node, so parse() throws in this case.
    static void entityDeclaration(void* data, const XML_Char*, int, const XML_Char*, int, const XML_Char*,
                                  const XML_Char*, const XML_Char*, const XML_Char*) {
        static_cast<Reader*>(data)->stop("it declares entities");
    }
};

const std::string* attribute(const Attributes& attributes, std::string_view name) {
    auto found = attributes.find(name);
    return found == attributes.end() ? nullptr : &found->second;
}

bool nonEmpty(const Attributes& attributes, std::string_view name) {
    auto* value = attribute(attributes, name);
    return value && !value->empty();
}

std::optional<std::string> nonEmptyValue(const Attributes& attributes, std::string_view name) {
    auto* value = attribute(attributes, name);
    if (!value || value->empty()) return std::nullopt;
    return *value;
}

bool flag(const Attributes& attributes, std::string_view name) {
    auto* value = attribute(attributes, name);
    return value && *value == "true";
}

// "android.widget.Button" gives "Button"; a name without a dot comes back whole, and a missing
// class gives an empty string.
std::string simpleClassName(const Attributes& attributes) {
    auto* name = attribute(attributes, "class");
    if (!name) return {};
    auto dot = name->rfind('.');
    return dot == std::string::npos ? *name : name->substr(dot + 1);
}

std::optional<std::string> boundsOf(const Attributes& attributes) {
    auto* bounds = attribute(attributes, "bounds");
    if (!bounds) return std::nullopt;
    return *bounds;
}

// Each element's frame in points cut by its scrolling ancestors; none where
// the bounds do not read. A part that lies wholly outside a scrolling
// ancestor becomes a zero-size frame at the element's own origin.
std::vector<std::optional<Rect>> visibleFrames(const std::vector<Element>& elements, double scale) {
    // First works out, for each element, the area its scrolling ancestors leave open, then cuts
    // the frames to it. A child starts from its parent's clip and adds the parent's own frame if
    // the parent scrolls, so nested scrollers narrow the area step by step. An element's own
    // scrolling never cuts its own frame, and a scroller whose bounds don't read adds no clip.
    std::vector<std::optional<Rect>> frames(elements.size());
    // Clips: none stands for the infinite rectangle.
    std::vector<std::optional<Rect>> clips(elements.size());
    for (std::size_t i = 0; i < elements.size(); ++i) {
        const auto& element = elements[i];
        frames[i] = frame(boundsOf(element.attributes), scale);
        if (element.parent) {
            const auto p = *element.parent;
            clips[i] = clips[p];
            if (flag(elements[p].attributes, "scrollable"))
                if (auto parentFrame = frame(boundsOf(elements[p].attributes), scale))
                    clips[i] = clips[i] ? clips[i]->intersection(*parentFrame) : *parentFrame;
        }
    }
    for (std::size_t i = 0; i < elements.size(); ++i) {
        if (!frames[i] || !clips[i]) continue;
        const auto cut = frames[i]->intersection(*clips[i]);
        // A zero-size frame tells "scrolled out of sight" apart from "bounds unreadable", which
        // stays none.
        frames[i] = cut.isNull() ? Rect(frames[i]->origin, Size{0, 0}) : cut;
    }
    return frames;
}

std::optional<std::int64_t> interfaceOrientation(std::int64_t rotation, std::int64_t portraitRotation) {
    if (rotation < 0 || rotation > 3) return std::nullopt;
    static constexpr std::int64_t orientations[] = {1, 4, 2, 3};
    // C++ keeps the sign of the dividend in %, so 4 is added and the remainder taken again. With
    // portraitRotation 0 and rotation 1, -1 becomes index 3 and the result is 3.
    return orientations[((portraitRotation - rotation) % 4 + 4) % 4];
}

// The path alone is unique within one parse; the class after it makes the ID change when a
// different kind of view takes the same place.
std::string objectID(const Element& element) {
    auto* name = attribute(element.attributes, "class");
    return element.path + " " + (name ? *name : std::string());
}

// The checks both builders start with, and node 0, the app in front.
AccessibilityTree::Node applicationNode(const Parsed& parsed, const std::map<std::string, std::string>& appNames,
                                        Size screen) {
    // The package of the very first element stands for the whole screen. A document that parses
    // but holds no nodes ends up here too, not in parse()'s error.
    const std::string* package = parsed.elements.empty() ? nullptr : attribute(parsed.elements[0].attributes, "package");
    if (!package) throw TolvaneError("The screen's view hierarchy is empty (the screen may be off or still starting)");
    AccessibilityTree::Node app;
    app.index = 0;
    app.depth = 0;
    app.objectID = "app:" + *package;
    app.type = "Application";
    auto name = appNames.find(*package);
    app.label = name == appNames.end() ? *package : name->second;
    app.identifier = *package;
    app.frame = Rect(0, 0, screen.width, screen.height);
    app.isEnabled = true;
    return app;
}

void setStates(AccessibilityTree::Node& node, const Attributes& attributes) {
    auto* enabled = attribute(attributes, "enabled");
    // A missing "enabled" counts as enabled, while the other two states need an explicit "true".
    node.isEnabled = !(enabled && *enabled == "false");
    node.isSelected = flag(attributes, "selected");
    node.isFocused = flag(attributes, "focused");
}

// Whether `cover` is drawn over `element`: at the first level where their
// keys differ, its drawing order is the higher one.
bool drawnOver(const std::vector<std::int64_t>& cover, const std::vector<std::int64_t>& element) {
    // Dividing by 10000 drops the sibling number that drawingKeys adds. With {10000, 30001}
    // against {10000, 20000}, the second level compares 3 with 2, so the first covers. Siblings of
    // equal drawing order cover neither way. If one key is the beginning of the other, the two are
    // the same element or ancestor and descendant, and the answer is false.
    const auto common = std::min(cover.size(), element.size());
    for (std::size_t level = 0; level < common; ++level)
        if (cover[level] != element[level]) return cover[level] / 10000 > element[level] / 10000;
    return false;
}

// Decides which elements are worth a node in accessibilityTree: those with words, those that can
// be acted on, and text fields and dialogs even when they have neither. Plain layout containers
// fall away.
bool makesNode(const Attributes& attributes, const std::string& role) {
    for (auto name : {"text", "content-desc", "hint"})
        if (nonEmpty(attributes, name)) return true;
    for (auto name : {"clickable", "long-clickable", "checkable", "scrollable", "password"})
        if (flag(attributes, name)) return true;
    return role == "TextField" || role == "SecureTextField" || role == "Alert";
}

}  // namespace

Parsed parse(std::string_view xml) {
    Reader reader;
    reader.parser = XML_ParserCreate(nullptr);
    // expat returns null here only when it can't get memory.
    if (!reader.parser) throw std::bad_alloc();
    // Frees the parser on the throw below as well as on return. Being declared after the reader,
    // it goes first, while the reader still exists.
    struct Free {
        XML_Parser parser;
        ~Free() { XML_ParserFree(parser); }
    } free{reader.parser};
    XML_SetUserData(reader.parser, &reader);
    XML_SetElementHandler(reader.parser, &Reader::start, &Reader::end);
    XML_SetEntityDeclHandler(reader.parser, &Reader::entityDeclaration);

    // expat takes lengths as int: large documents go in slices.
    constexpr std::size_t slice = 1 << 20;
    bool failed = false;
    std::size_t at = 0;
    // The body runs at least once, so empty input still reaches expat with the final flag set and
    // is reported as an error. That flag goes only with the last slice; without it, expat wouldn't
    // notice a document that breaks off.
    do {
        const auto length = std::min(slice, xml.size() - at);
        const bool last = at + length == xml.size();
        if (XML_Parse(reader.parser, xml.data() + at, int(length), last) != XML_STATUS_OK) {
            failed = true;
            break;
        }
        at += length;
    } while (at < xml.size());

    // A failure after the first node isn't an error: a document cut short still gives the nodes
    // read up to there. The callers can't tell such a partial result from a full one.
    if (failed && reader.parsed.elements.empty()) {
        std::string reason;
        if (reader.refusal) reason = reader.refusal;
        else if (auto* text = XML_ErrorString(XML_GetErrorCode(reader.parser)); text && *text) reason = text;
        else reason = "not XML";
        throw TolvaneError("The screen's view hierarchy couldn't be read (" + reason + ")");
    }
    return std::move(reader.parsed);
}

std::optional<Rect> frame(const std::optional<std::string>& bounds, double scale) {
    if (!bounds) return std::nullopt;
    std::vector<double> numbers;
    // At scale 2, "[0,100][200,300]" becomes origin (0, 50) and size 100 by 100, since the last
    // two numbers are the right and bottom edges. A piece that isn't wholly a number is dropped,
    // which leaves the count short of four and gives none.
    for (const auto& piece : numberRuns(*bounds)) {
        double value = 0;
        auto [end, error] = std::from_chars(piece.data(), piece.data() + piece.size(), value);
        if (error == std::errc() && end == piece.data() + piece.size()) numbers.push_back(value);
    }
    // Written as a negation so that a NaN scale is refused along with zero and negative ones.
    if (numbers.size() != 4 || !(scale > 0)) return std::nullopt;
    return Rect(numbers[0] / scale, numbers[1] / scale, (numbers[2] - numbers[0]) / scale,
                (numbers[3] - numbers[1]) / scale);
}

bool isDialogPanel(const std::optional<std::string>& resourceID) {
    if (!resourceID) return false;
    // Only the name after the last slash counts, so "android:id/parentPanel" matches whichever
    // package declares it.
    auto slash = resourceID->rfind('/');
    const auto name = slash == std::string::npos ? std::string_view(*resourceID)
                                                 : std::string_view(*resourceID).substr(slash + 1);
    return name == "parentPanel" || name == "grant_dialog" || name == "alert_dialog" || name == "dialog_container";
}

// The first match wins, so the order matters. Dialog panels and password fields come before any
// look at the class. The exact names come before the suffix rules further down, which would
// otherwise turn "RadioButton" into "Button" and "AutoCompleteTextView" into "StaticText".
std::string role(const Attributes& attributes) {
    auto* resourceID = attribute(attributes, "resource-id");
    if (isDialogPanel(resourceID ? std::optional<std::string>(*resourceID) : std::nullopt)) return "Alert";
    if (flag(attributes, "password")) return "SecureTextField";
    const bool clickable = flag(attributes, "clickable");
    struct Row {
        std::set<std::string_view> names;
        const char* role;
    };
    static const Row rows[] = {
        {{"EditText", "AutoCompleteTextView", "MultiAutoCompleteTextView", "TextInputEditText", "AppCompatEditText",
          "SearchAutoComplete"},
         "TextField"},
        {{"Switch", "SwitchCompat", "SwitchMaterial", "MaterialSwitch"}, "Switch"},
        {{"ToggleButton"}, "Toggle"},
        {{"CheckBox", "AppCompatCheckBox", "MaterialCheckBox", "CheckedTextView"}, "CheckBox"},
        {{"RadioButton", "AppCompatRadioButton", "MaterialRadioButton"}, "RadioButton"},
        {{"SeekBar", "RatingBar", "Slider", "AppCompatSeekBar"}, "Slider"},
        {{"ProgressBar", "CircularProgressIndicator", "LinearProgressIndicator"}, "ProgressIndicator"},
        {{"Spinner", "AppCompatSpinner"}, "PopUpButton"},
    };
    const auto name = simpleClassName(attributes);
    for (const auto& row : rows)
        if (row.names.count(name)) return row.role;
    if (name == "ImageView" || name == "AppCompatImageView" || name == "ShapeableImageView")
        return clickable ? "Button" : "Image";
    if (name == "WebView") return "WebView";
    static const std::set<std::string_view> scrolling = {"ScrollView", "HorizontalScrollView", "NestedScrollView",
                                                         "RecyclerView", "ListView", "GridView", "ViewPager",
                                                         "ViewPager2"};
    if (scrolling.count(name)) return "ScrollView";
    if (name == "TabWidget" || name == "TabLayout") return "TabBar";
    // The suffixes catch subclasses that the table doesn't name: "ImageButton" becomes "Button".
    if (name.ends_with("Button")) return "Button";
    if (name.ends_with("EditText")) return "TextField";
    if (name.ends_with("TextView")) return clickable ? "Button" : "StaticText";
    // For an unknown class the behaviour decides: being clickable outranks having text.
    if (clickable) return "Button";
    if (nonEmpty(attributes, "text")) return "StaticText";
    return "Other";
}

// Gives each element its parent's key plus one number of its own, so keys compare level by level
// from the root. The third child of its parent with drawing-order 5 adds 50002; without a readable
// drawing-order, the sibling's place takes its part and it adds 20002. The two halves stay
// separate as long as a parent has fewer than 10000 children.
std::vector<std::vector<std::int64_t>> drawingKeys(const std::vector<Element>& elements) {
    std::vector<std::vector<std::int64_t>> keys(elements.size());
    // Children counted so far per parent; the top-level nodes share one.
    std::vector<std::int64_t> children(elements.size() + 1, 0);
    for (std::size_t i = 0; i < elements.size(); ++i) {
        const auto& element = elements[i];
        const auto sibling = children[element.parent ? *element.parent : elements.size()]++;
        std::int64_t order = sibling;
        if (auto* text = attribute(element.attributes, "drawing-order"))
            if (auto read = ADB::decimal(*text)) order = *read;
        if (element.parent) keys[i] = keys[*element.parent];
        keys[i].push_back(order * 10000 + sibling);
    }
    return keys;
}

// Shrinks the frame to one rectangle clear of the covers, taking them one at a time. Since each
// step works on what the last one left, the result depends on the order of the covers and can be
// smaller than the largest free area.
std::optional<Rect> visiblePart(const std::optional<Rect>& frame, const std::vector<Rect>& covers, double minimumSide) {
    if (!frame) return std::nullopt;
    // An empty frame has nothing to cut and keeps its place.
    if (frame->width() <= 0 || frame->height() <= 0) return frame;
    Rect current = *frame;
    for (const auto& cover : covers) {
        const auto overlap = current.intersection(cover);
        // Overlaps of half a point or less are ignored, so neighbours that merely touch or differ
        // by rounding don't trim each other.
        if (overlap.isNull() || overlap.width() <= 0.5 || overlap.height() <= 0.5) continue;
        const double minX = current.minX(), minY = current.minY(), maxX = current.maxX(), maxY = current.maxY();
        // The full-width strips above and below the overlap, then the full-height ones to its left
        // and right. A 100 by 50 frame covered from y 30 down leaves 100 by 30 above, and the
        // other three have no area.
        const Rect pieces[] = {
            Rect(minX, minY, current.width(), overlap.minY() - minY),
            Rect(minX, overlap.maxY(), current.width(), maxY - overlap.maxY()),
            Rect(minX, minY, overlap.minX() - minX, current.height()),
            Rect(overlap.maxX(), minY, maxX - overlap.maxX(), current.height()),
        };
        const Rect* best = nullptr;
        for (const auto& piece : pieces) {
            // Strips thinner than minimumSide don't count as visible; if none is left, the element
            // is reported as covered with a zero-size frame.
            if (piece.size.width < minimumSide || piece.size.height < minimumSide) continue;
            if (!best || piece.size.width * piece.size.height > best->size.width * best->size.height) best = &piece;
        }
        if (!best) return Rect(current.origin, Size{0, 0});
        current = *best;
    }
    return current;
}

AccessibilityTree accessibilityTree(std::string_view xml, std::uint64_t generation, std::int64_t portraitRotation,
                                    const std::map<std::string, std::string>& appNames, double scale, Size screen,
                                    double time) {
    const auto parsed = parse(xml);
    const auto& elements = parsed.elements;
    std::vector<AccessibilityTree::Node> nodes{applicationNode(parsed, appNames, screen)};

    const auto frames = visibleFrames(elements, scale);
    const auto keys = drawingKeys(elements);
    // Controls that fill 60 percent of the screen or more don't count as covers; otherwise a
    // clickable full-screen container would hide all that is drawn below it. On a 400 by 800
    // screen the limit is 192000, so a 400 by 500 control is left out.
    const double threshold = std::max(1.0, screen.width * screen.height) * 0.6;
    std::vector<std::size_t> candidates;
    for (std::size_t i = 0; i < elements.size(); ++i) {
        const auto& attributes = elements[i].attributes;
        if (!flag(attributes, "clickable") && !flag(attributes, "long-clickable")) continue;
        const auto& visible = frames[i];
        // Also guarantees that each candidate has a frame, which the covers loop below
        // dereferences without a check.
        if (!visible || !(visible->width() > 0) || !(visible->height() > 0)) continue;
        if (visible->width() * visible->height() < threshold) candidates.push_back(i);
    }

    // The node each element made, or the one its nearest ancestor made.
    std::vector<std::size_t> nodeOf(elements.size(), 0);
    for (std::size_t i = 0; i < elements.size(); ++i) {
        const auto& element = elements[i];
        const auto& attributes = element.attributes;
        // The parent's entry is already final, because parents come first in the list. An element
        // that makes no node passes this number on, so its children attach to the nearest ancestor
        // that did, or to the app at 0.
        const std::size_t parentNode = element.parent ? nodeOf[*element.parent] : 0;
        nodeOf[i] = parentNode;
        const auto kind = role(attributes);
        if (!makesNode(attributes, kind)) continue;

        const bool editable = kind == "TextField" || kind == "SecureTextField";
        const bool checkable = flag(attributes, "checkable");
        const bool clickable = flag(attributes, "clickable");
        AccessibilityTree::Node node;
        node.index = std::int64_t(nodes.size());
        node.parent = std::int64_t(parentNode);
        node.depth = nodes[parentNode].depth + 1;
        node.objectID = objectID(element);
        node.type = kind;
        const auto text = nonEmptyValue(attributes, "text");
        const auto description = nonEmptyValue(attributes, "content-desc");
        const auto hint = nonEmptyValue(attributes, "hint");
        // A description is the label wherever there is one. Typed text in a field belongs in the
        // value, not the label: a field with hint "Name" and text "Ann" gets label "Name" and
        // value "Ann".
        if (description) node.label = description;
        else if (editable) node.label = hint ? hint : (checkable ? text : std::nullopt);
        else node.label = text;
        // An empty field gets an empty string rather than none. For a checkable element the state
        // takes the value, so text beside a description isn't reported there.
        if (editable) node.value = text.value_or("");
        else if (checkable) node.value = flag(attributes, "checked") ? "1" : "0";
        else if (description) node.value = text;
        node.identifier = nonEmptyValue(attributes, "resource-id");
        if (editable) node.placeholder = hint;
        // Marks elements that can be tapped though their type doesn't say so, such as a clickable
        // switch.
        if (clickable && kind != "Button" && kind != "Alert") node.traits.push_back("Button");
        if (flag(attributes, "scrollable")) node.traits.push_back("Scrollable");

        std::vector<Rect> covers;
        // The element itself, its ancestors and its descendants never pass this test, so a button
        // isn't hidden by its own label or by the row that holds it.
        for (auto candidate : candidates)
            if (drawnOver(keys[candidate], keys[i])) covers.push_back(*frames[candidate]);
        node.frame = visiblePart(frames[i], covers, 4);
        setStates(node, attributes);
        // Must be set before any child is reached; until here the entry pointed at the parent's
        // node.
        nodeOf[i] = nodes.size();
        nodes.push_back(std::move(node));
    }

    AccessibilityTree tree(std::move(nodes), generation, true, time, time, 0,
                           interfaceOrientation(parsed.rotation, portraitRotation));
    return tree;
}

// Leaves nothing out and doesn't look at what covers what: frames are cut only by scrolling
// ancestors. Generation and times are passed as 0.
AccessibilityTree everyView(std::string_view xml, std::int64_t portraitRotation,
                            const std::map<std::string, std::string>& appNames, double scale, Size screen) {
    const auto parsed = parse(xml);
    const auto& elements = parsed.elements;
    std::vector<AccessibilityTree::Node> nodes{applicationNode(parsed, appNames, screen)};
    const auto frames = visibleFrames(elements, scale);
    for (std::size_t i = 0; i < elements.size(); ++i) {
        const auto& element = elements[i];
        const auto& attributes = element.attributes;
        AccessibilityTree::Node node;
        // Node 0 is the app, so element i is always node i + 1, and parent links and depths shift
        // by one in the same way.
        node.index = std::int64_t(i + 1);
        node.parent = element.parent ? std::int64_t(*element.parent + 1) : 0;
        node.depth = element.depth + 1;
        node.objectID = objectID(element);
        // Keeps the full class name, where accessibilityTree would give a role.
        node.type = nonEmptyValue(attributes, "class").value_or("android.view.View");
        const auto text = nonEmptyValue(attributes, "text");
        const auto description = nonEmptyValue(attributes, "content-desc");
        node.label = description ? description : text;
        if (description) node.value = text;
        node.identifier = nonEmptyValue(attributes, "resource-id");
        node.placeholder = nonEmptyValue(attributes, "hint");
        if (flag(attributes, "clickable")) node.traits.push_back("Button");
        if (flag(attributes, "scrollable")) node.traits.push_back("Scrollable");
        if (flag(attributes, "checkable")) node.traits.push_back(flag(attributes, "checked") ? "Checked" : "Checkable");
        node.frame = frames[i];
        setStates(node, attributes);
        nodes.push_back(std::move(node));
    }
    return AccessibilityTree(std::move(nodes), 0, true, 0, 0, 0, interfaceOrientation(parsed.rotation, portraitRotation));
}

// Looked up once per process, so a file installed later isn't noticed until a restart; a failed
// search is remembered too.
const std::optional<std::filesystem::path>& helperJarURL() {
    // <prefix>/share/tolvane/ beside the <prefix>/bin or <prefix>/lib we run from.
    static const std::optional<std::filesystem::path> found = InstallLayout::findFile(
        "tolvane-hierarchy.jar", {{InstallLayout::Binary::program, InstallLayout::Folder::share},
                                  {InstallLayout::Binary::library, InstallLayout::Folder::share}});
    return found;
}

// Each call draws a new name, so runs at the same time don't overwrite each other's file. The
// caller has to keep the result to use the same path for the push and the command.
std::string helperDevicePath() {
    // One generator per thread, so no lock is needed.
    static thread_local std::mt19937 generator{std::random_device{}()};
    std::uniform_int_distribution<std::uint32_t> below(0, 4294967294u);
    return "/data/local/tmp/tolvane-hierarchy-" + std::to_string(below(generator)) + ".jar";
}

// The jar path goes into the shell line unquoted, so it must hold no blanks or shell characters;
// the paths from helperDevicePath meet this. CLASSPATH is set for this one command only.
std::string helperCommand(const std::string& jar, std::int64_t wait) {
    return "CLASSPATH=/system/framework/uiautomator.jar:" + jar +
           " app_process / com.vantorel.tolvane.ViewHierarchy /dev/tty 500 " + std::to_string(wait);
}

// The order settles mixed output: a hierarchy counts as an answer even if error lines surround it,
// and "UNSUPPORTED: " wins over "ERROR: ". An error is also an answer, since it shows that the
// helper ran; silent means that none of the three marks appeared, as with empty output.
HelperOutcome helperOutcome(std::string_view output) {
    if (output.find("<hierarchy") != std::string_view::npos) return HelperOutcome::answered;
    if (output.find("UNSUPPORTED: ") != std::string_view::npos) return HelperOutcome::unsupported;
    if (output.find("ERROR: ") != std::string_view::npos) return HelperOutcome::answered;
    return HelperOutcome::silent;
}

}  // namespace tolvane::UIAutomatorTree
