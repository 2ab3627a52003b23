// The words and numbers with which the 3D view window and the texts for agents
// show nodes, property values, colours, fonts and constraints.
#include <cmath>
#include <cstdio>
#include <set>

#include <unicode/uchar.h>

#include "foundation/Json.h"
#include "foundation/Text.h"
#include "viewhierarchy/LayoutConstraint.h"
#include "viewhierarchy/PropertyValue.h"
#include "viewhierarchy/ViewHierarchySnapshot.h"
#include "viewhierarchy/ViewNode.h"

namespace tolvane {

namespace {

// A whole number's digits; outside the 64-bit range its "%.0f" text.
std::string wholeNumberText(double whole) {
    if (std::isfinite(whole) && std::fabs(whole) < 9.0e18) return std::to_string(static_cast<std::int64_t>(whole));
    return formatFixed(whole, 0);
}

// A colour component as a byte: 0 at or below 0 (and for NaN), 255 at or
// above 1, halves rounded away from zero.
int colorByte(double component) {
    if (!(component > 0)) return 0;
    return static_cast<int>(std::round(std::min(component, 1.0) * 255));
}

std::string hexByte(int value) {
    char digits[3];
    std::snprintf(digits, sizeof digits, "%02X", value);
    return digits;
}

std::string joinedNumbers(const std::vector<double>& values) {
    std::string text;
    for (std::size_t i = 0; i < values.size(); ++i) {
        if (i) text += ", ";
        text += PropertyValue::format(values[i]);
    }
    return text;
}

std::string searchFolded(std::string_view text) { return text::folded(text, {true, true, false}); }

bool isUpperScalar(char32_t c) { return u_isupper(static_cast<UChar32>(c)); }
bool isLowerScalar(char32_t c) { return u_islower(static_cast<UChar32>(c)); }

// A node's title as an item name: in curly quotes, at most 18 characters.
std::string quotedTitle(const std::string& title) {
    if (text::graphemeCount(title) <= 18) return "“" + title + "”";
    return "“" + text::prefixGraphemes(title, 17) + "…”";
}

}  // namespace

std::string PropertyValue::format(double number) {
    if (std::isnan(number)) return "nan";
    if (std::isinf(number)) return number > 0 ? "∞" : "-∞";
    // From 2^52 up every double is whole, and × 100 could overflow.
    double rounded = std::fabs(number) >= 4503599627370496.0 ? number : std::round(number * 100) / 100;
    if (rounded == std::floor(rounded) && std::fabs(rounded) < 1e15) return wholeNumberText(rounded);
    auto text = formatFixed(rounded, 2);
    while (text.ends_with('0')) text.pop_back();
    return text;
}

std::string PropertyValue::display() const {
    struct Visitor {
        std::string operator()(std::monostate) const { return "nil"; }
        std::string operator()(const std::string& text) const { return text; }
        std::string operator()(double number) const { return format(number); }
        std::string operator()(std::int64_t integer) const { return std::to_string(integer); }
        std::string operator()(bool flag) const { return flag ? "Yes" : "No"; }
        std::string operator()(const Point& point) const {
            return "(" + format(point.x) + ", " + format(point.y) + ")";
        }
        std::string operator()(const Size& size) const { return format(size.width) + " × " + format(size.height); }
        std::string operator()(const Rect& rect) const {
            return "(" + format(rect.minX()) + ", " + format(rect.minY()) + ") " + format(rect.size.width) + " × " +
                   format(rect.size.height);
        }
        std::string operator()(const EdgeInsets& insets) const {
            return format(insets.top) + ", " + format(insets.left) + ", " + format(insets.bottom) + ", " +
                   format(insets.right);
        }
        std::string operator()(const ColorValue& color) const { return color.description(); }
        std::string operator()(const FontValue& font) const { return font.description(); }
        std::string operator()(const Object& object) const {
            return ViewNode::shortName(object.className) + " " + object.address;
        }
        std::string operator()(const Enumeration& enumeration) const { return enumeration.name; }
        std::string operator()(const Image& image) const {
            return "Image " + std::to_string(image.width) + " × " + std::to_string(image.height);
        }
        std::string operator()(const std::vector<double>& numbers) const { return joinedNumbers(numbers); }
    };
    return std::visit(Visitor{}, storage_);
}

std::string ColorValue::hex() const {
    std::string text = "#" + hexByte(colorByte(red)) + hexByte(colorByte(green)) + hexByte(colorByte(blue));
    if (alpha < 1) text += hexByte(colorByte(alpha));
    return text;
}

std::string ColorValue::description() const {
    std::string alphaText = alpha < 1 ? " " + wholeNumberText(std::round(alpha * 100)) + "%" : "";
    if (!name) return hex() + alphaText;
    std::string shown = *name;
    for (auto at = shown.find("Color"); at != std::string::npos; at = shown.find("Color", at)) shown.erase(at, 5);
    return shown + " (" + hex() + ")" + alphaText;
}

std::string FontValue::description() const {
    if (!pointSize) return name;
    return name + " " + PropertyValue::format(*pointSize) + " pt";
}

std::string Property::title() const {
    std::string key = name;
    for (std::string_view prefix : {"dbgInspected", "dbg_", "dbg", "iba_", "_"}) {
        if (key.starts_with(prefix)) key.erase(0, prefix.size());
    }
    const auto scalars = text::toUTF32(key);
    std::vector<std::u32string> words;
    std::u32string current;
    for (std::size_t i = 0; i < scalars.size(); ++i) {
        const char32_t c = scalars[i];
        if (isUpperScalar(c) && !current.empty() &&
            (!isUpperScalar(current.back()) || (i + 1 < scalars.size() && isLowerScalar(scalars[i + 1])))) {
            words.push_back(std::move(current));
            current.clear();
        }
        current.push_back(c);
    }
    if (!current.empty()) words.push_back(std::move(current));
    if (words.empty()) return key;

    std::string title;
    for (std::size_t i = 0; i < words.size(); ++i) {
        if (i) title += ' ';
        if (i == 0) {
            title += text::uppercased(text::fromUTF32(words[0].substr(0, 1))) + text::fromUTF32(words[0].substr(1));
        } else {
            title += text::fromUTF32(words[i]);
        }
    }
    return title;
}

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
    auto wanted = searchFolded(query);
    auto holds = [&](std::string_view text) { return searchFolded(text).find(wanted) != std::string::npos; };
    if (holds(className) || holds(objectID) || (title && holds(*title)) || (viewController && holds(*viewController)))
        return true;
    static const std::set<std::string> searched{"accessibilityIdentifier", "accessibilityLabel", "identifier",
                                                "label", "value", "placeholder"};
    for (const auto& section : sections) {
        for (const auto& property : section.properties) {
            if (searched.contains(property.name) && holds(property.value.display())) return true;
        }
    }
    return false;
}

std::string LayoutConstraint::formula(const std::function<std::string(const Item&)>& name) const {
    std::string left = firstItem ? name(*firstItem) + "." + std::string(LayoutConstraint::name(firstAttribute))
                                 : std::string(LayoutConstraint::name(firstAttribute));
    std::string right;
    if (secondItem && secondAttribute != Attribute::notAnAttribute) {
        right = name(*secondItem) + "." + std::string(LayoutConstraint::name(secondAttribute));
        if (multiplier != 1) right += " × " + PropertyValue::format(multiplier);
        if (constant != 0) {
            right += constant > 0 ? " + " + PropertyValue::format(constant)
                                  : " − " + PropertyValue::format(std::fabs(constant));
        }
    } else {
        right = PropertyValue::format(constant);
    }
    std::string text = left + " " + std::string(symbol(relation)) + " " + right;
    if (priority < 1000) text += " @" + PropertyValue::format(priority);
    return text;
}

std::string ViewHierarchySnapshot::name(const LayoutConstraint::Item& item,
                                        std::optional<std::int64_t> relativeTo) const {
    const ViewNode* seenFrom = node(relativeTo);
    const ViewNode* parent = seenFrom ? node(seenFrom->parent) : nullptr;
    if (auto guide = layoutGuides.find(item.objectID); guide != layoutGuides.end()) {
        const auto& owner = guide->second.ownerID;
        if (seenFrom && seenFrom->objectID != owner && parent && parent->objectID == owner)
            return "superview." + guide->second.name();
        return guide->second.name();
    }
    if (seenFrom) {
        if (seenFrom->objectID == item.objectID) return "self";
        if (parent && parent->objectID == item.objectID) return "superview";
    }
    if (const auto* named = nodeForObject(item.objectID); named && named->title && !named->title->empty())
        return quotedTitle(*named->title);
    return ViewNode::shortName(item.className);
}

}  // namespace tolvane
