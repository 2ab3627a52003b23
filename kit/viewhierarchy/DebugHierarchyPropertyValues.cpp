/*
 * Turns the property records of the debugger's JSON into typed values: numbers, rectangles,
 * colours, pictures, titles, appearances and constraints. propertyTable indexes an object's
 * records by name, recordNamed picks one, valueOf takes its "propertyValue", and a reader converts
 * that. number and color take the bare value, while integerValue, numbers, rectValue, insetsValue,
 * boolValue and image take the whole record. decodeValue chooses a reader by the record's declared
 * format and leaves the rest to genericValue, which goes by the JSON's shape. Tables hold pointers
 * into the JSON, so the document must outlive them.
 */
#include <cerrno>
#include <charconv>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <limits>

#include <nlohmann/json.hpp>

#include "foundation/Base64.h"
#include "foundation/Json.h"
#include "foundation/Text.h"
#include "viewhierarchy/DebugHierarchyJson.h"

namespace tolvane::ViewHierarchyParser {

namespace {

using json = nlohmann::json;

// The record's "propertyValue"; a missing entry and null are no value.
const json* valueOf(const json* property) {
    if (!property || !property->is_object()) return nullptr;
    auto found = property->find("propertyValue");
    if (found == property->end() || found->is_null()) return nullptr;
    return &*found;
}

// JSON's true and false arrive as numbers, as the platform's reader gives
// them.
bool isNumberValue(const json& value) { return value.is_number() || value.is_boolean(); }

// Call it only after isNumberValue. Booleans need their own branch because get<double> throws on
// them, as it does on strings.
double doubleOf(const json& value) {
    if (value.is_boolean()) return value.get<bool>() ? 1 : 0;
    return value.get<double>();
}

// A number cut toward zero into the 64-bit range; none for NaN.
std::optional<std::int64_t> clampedInteger(double value) {
    if (std::isnan(value)) return std::nullopt;
    double cut = std::trunc(value);
    // The bounds are -2^63 and 2^63, both exact as doubles. The largest int64 is 2^63 - 1, which
    // no double holds, hence >= above and < below. Casting a value outside the range would be
    // undefined; 1e19 gives the maximum, and -2.7 gives -2.
    if (cut < -9223372036854775808.0) return std::numeric_limits<std::int64_t>::min();
    if (cut >= 9223372036854775808.0) return std::numeric_limits<std::int64_t>::max();
    return static_cast<std::int64_t>(cut);
}

// The standard text of a raw value: strings unchanged, numbers shortest.
std::string describe(const json& value) {
    if (value.is_string()) return value.get<std::string>();
    if (value.is_boolean()) return value.get<bool>() ? "1" : "0";
    // True for unsigned numbers as well, so large ones keep all their digits.
    if (value.is_number_integer()) return value.dump();
    if (value.is_number_float()) return formatDouble(value.get<double>());
    if (value.is_null()) return "<null>";
    return writeJson(value);
}

// Reads as much of the front as forms a number and ignores the rest: "0x1F rest" gives 31. The
// fixed C locale keeps the decimal point a dot whatever the process has set, and is created once
// and kept.
std::optional<double> leadingHexNumber(const std::string& text) {
    static const locale_t cLocale = newlocale(LC_ALL_MASK, "C", locale_t{});
    char* end = nullptr;
    const double value = strtod_l(text.c_str(), &end, cLocale);
    if (end == text.c_str()) return std::nullopt;
    return value;
}

// Takes ASCII digits only and refuses empty text, so the from_chars call that follows it in
// integerValue can fail only by overflow.
bool isDigits(std::string_view text) {
    if (text.empty()) return false;
    for (char c : text) {
        if (c < '0' || c > '9') return false;
    }
    return true;
}

std::int64_t integerFrom(const json& value) {
    if (value.is_boolean()) return value.get<bool>() ? 1 : 0;
    // Must be asked before is_number_integer, which is true for unsigned numbers too; reading a
    // value above the int64 maximum as signed would turn it negative instead of capping it.
    if (value.is_number_unsigned()) {
        auto raw = value.get<std::uint64_t>();
        return raw > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())
                   ? std::numeric_limits<std::int64_t>::max()
                   : static_cast<std::int64_t>(raw);
    }
    if (value.is_number_integer()) return value.get<std::int64_t>();
    return clampedInteger(value.get<double>()).value_or(0);
}

// Works out a value's type from its JSON shape and, for short number lists, from words in the
// property's name. It serves records whose format is missing or not handled, and integer formats
// whose value can't be read as an integer.
PropertyValue genericValue(std::string_view name, const json& value) {
    if (value.is_array()) {
        std::vector<double> values;
        bool allNumbers = true;
        for (const auto& element : value) {
            // number also reads numeric strings, so ["1", "2"] counts as a list of numbers.
            auto read = number(&element);
            if (!read) {
                allNumbers = false;
                break;
            }
            values.push_back(*read);
        }
        // An empty array gets here as well and becomes an empty number list.
        if (allNumbers) {
            const auto lowered = text::lowercased(name);
            auto says = [&](const char* word) { return lowered.find(word) != std::string::npos; };
            // The name settles what four numbers mean: under "layoutMargins" they become insets,
            // under "frame" a rectangle. Two numbers become a size under "contentSize" and a point
            // under "center".
            if (values.size() == 4) {
                if (says("inset") || says("margin") || says("outset"))
                    return PropertyValue::insets({values[0], values[1], values[2], values[3]});
                return PropertyValue::rect(Rect(values[0], values[1], values[2], values[3]));
            }
            if (values.size() == 2) {
                if (says("size")) return PropertyValue::size({values[0], values[1]});
                return PropertyValue::point({values[0], values[1]});
            }
            return PropertyValue::numbers(std::move(values));
        }
        std::string text;
        // One element that is no number turns the whole list into text: [1, "a"] reads "1, a".
        for (std::size_t i = 0; i < value.size(); ++i) text += (i ? ", " : "") + describe(value[i]);
        return PropertyValue::text(std::move(text));
    }
    if (value.is_object()) {
        // Colours are tried before the class name. If color can't make sense of the components and
        // finds no name, the object goes on to the tests below.
        if (value.contains("componentValues")) {
            if (auto read = color(&value)) return PropertyValue::color(std::move(*read));
        }
        if (auto className = jsonmember::text(value, "className"))
            return PropertyValue::object(std::move(*className),
                                         jsonmember::text(value, "memoryAddress").value_or(""));
        // nlohmann keeps an object's keys in ascending order.
        std::string text;
        for (auto entry = value.begin(); entry != value.end(); ++entry) {
            if (entry != value.begin()) text += ", ";
            text += entry.key() + ": " + describe(entry.value());
        }
        return PropertyValue::text(std::move(text));
    }
    if (value.is_string()) return PropertyValue::text(value.get<std::string>());
    if (isNumberValue(value)) return PropertyValue::number(doubleOf(value));
    return PropertyValue::text(describe(value));
}

bool isIntegerFormat(std::string_view format) {
    for (std::string_view each : {"integer", "uinteger", "ull", "ul", "i", "q", "Q", "l", "L"}) {
        if (format == each) return true;
    }
    return false;
}

}  // namespace

// Gives other files the step from a record to its bare value, which number and color expect;
// isVisible uses it that way for "alpha".
const nlohmann::json* value(const nlohmann::json* property) { return valueOf(property); }

// The table's pointers lead into `object`, so it must not be a temporary or change while the table
// is in use. Records that are no objects or have no name are passed over.
PropertyTable propertyTable(const nlohmann::json& object) {
    PropertyTable table;
    if (!object.is_object()) return table;
    auto properties = object.find("properties");
    if (properties == object.end() || !properties->is_array()) return table;
    for (const auto& record : *properties) {
        if (!record.is_object()) continue;
        auto name = record.find("propertyName");
        if (name == record.end() || !name->is_string()) continue;
        // For a repeated name the first record stays, unless it has no "propertyValue" entry and a
        // later one does. An entry that is null still counts as present, so such a record keeps
        // its place.
        auto [at, added] = table.try_emplace(name->get<std::string>(), &record);
        if (!added && !at->second->contains("propertyValue") && record.contains("propertyValue")) at->second = &record;
    }
    return table;
}

// Takes the bare value, not the record. Strings are trimmed of spaces and tabs before they are
// read; arrays, objects and null give none.
std::optional<double> number(const nlohmann::json* value) {
    if (!value) return std::nullopt;
    if (isNumberValue(*value)) return doubleOf(*value);
    if (!value->is_string()) return std::nullopt;
    const std::string text(text::trimmedSpacesAndTabs(value->get_ref<const std::string&>()));
    if (text.starts_with("0x") || text.starts_with("-0x")) {
        // The strict reading of the whole text goes first; only if that fails is the leading part
        // accepted.
        if (auto whole = readDecimal(text)) return whole;
        return leadingHexNumber(text);
    }
    return readDecimal(text);
}

// Reads whole-number strings digit by digit rather than through a double, which is exact only up
// to 2^53: "9007199254740993" would otherwise come back ending in 2. Results outside the 64-bit
// range are clamped to its ends.
std::optional<std::int64_t> integerValue(const nlohmann::json* property) {
    const json* value = valueOf(property);
    if (!value) return std::nullopt;
    if (isNumberValue(*value)) return integerFrom(*value);
    if (!value->is_string()) return std::nullopt;
    const auto trimmed = text::trimmedSpacesAndTabs(value->get_ref<const std::string&>());
    std::string_view digits = trimmed;
    bool negative = false;
    if (!digits.empty() && (digits.front() == '+' || digits.front() == '-')) {
        negative = digits.front() == '-';
        digits.remove_prefix(1);
    }
    if (isDigits(digits)) {
        std::uint64_t magnitude = 0;
        auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), magnitude);
        if (error == std::errc() && end == digits.data() + digits.size()) {
            constexpr auto largest = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
            if (!negative) return magnitude <= largest ? static_cast<std::int64_t>(magnitude)
                                                        : std::numeric_limits<std::int64_t>::max();
            if (magnitude <= largest) return -static_cast<std::int64_t>(magnitude);
            // The magnitude 2^63 has no positive int64 to negate, so the minimum is returned
            // directly.
            if (magnitude == largest + 1) return std::numeric_limits<std::int64_t>::min();
        }
    }
    // What is left are texts that aren't plain digits, such as "3.7", which is cut to 3, and digit
    // strings too large for the branches above, which are clamped. Infinite and NaN results are
    // refused.
    const json asText = std::string(trimmed);
    auto read = number(&asText);
    if (!read || !std::isfinite(*read)) return std::nullopt;
    return clampedInteger(*read);
}

// All or nothing: one unreadable element discards the list, so positions can't shift. An empty
// array gives an empty list, which is not the same as none.
std::optional<std::vector<double>> numbers(const nlohmann::json* property) {
    const json* value = valueOf(property);
    if (!value || !value->is_array()) return std::nullopt;
    std::vector<double> values;
    values.reserve(value->size());
    for (const auto& element : *value) {
        auto read = number(&element);
        if (!read) return std::nullopt;
        values.push_back(*read);
    }
    return values;
}

// Needs exactly four numbers, each finite and below ten million in size: 9,999,999 passes,
// 10,000,000 refuses the whole rectangle. Negative widths and heights are let through.
std::optional<Rect> rectValue(const nlohmann::json* property) {
    auto values = numbers(property);
    if (!values || values->size() != 4) return std::nullopt;
    for (double each : *values) {
        if (!std::isfinite(each) || std::fabs(each) >= 10'000'000) return std::nullopt;
    }
    return Rect((*values)[0], (*values)[1], (*values)[2], (*values)[3]);
}

// Checks the count alone; the magnitude limit of rectValue doesn't apply here.
std::optional<EdgeInsets> insetsValue(const nlohmann::json* property) {
    auto values = numbers(property);
    if (!values || values->size() != 4) return std::nullopt;
    return EdgeInsets{(*values)[0], (*values)[1], (*values)[2], (*values)[3]};
}

// Of the strings, "1" and, in any letter case, "true" and "yes" are true. Every other string is
// false rather than none, "2" and " yes" included, as the text isn't trimmed. Any number but 0 is
// true; arrays and objects give none.
std::optional<bool> boolValue(const nlohmann::json* property) {
    const json* value = valueOf(property);
    if (!value) return std::nullopt;
    if (value->is_string()) {
        const auto& text = value->get_ref<const std::string&>();
        auto lowered = text::lowercased(text);
        return text == "1" || lowered == "true" || lowered == "yes";
    }
    if (isNumberValue(*value)) return doubleOf(*value) != 0;
    return std::nullopt;
}

std::optional<ColorValue> color(const nlohmann::json* value) {
    if (!value || !value->is_object()) return std::nullopt;
    std::vector<double> components;
    if (auto listed = value->find("componentValues"); listed != value->end() && listed->is_array()) {
        for (const auto& element : *listed) {
            // Unreadable components are dropped, which lowers the count: four with one bad entry
            // become three and end in the default case below.
            if (auto read = number(&element)) components.push_back(*read);
        }
    }
    std::optional<std::string> name = jsonmember::text(*value, "colorName");
    if (name && name->empty()) name.reset();

    ColorValue result;
    result.name = name;
    const auto& c = components;
    // The number of components picks the colour model: four are red, green, blue and alpha, two
    // are grey and alpha, five are cyan, magenta, yellow, black and alpha. For example 0, 0.5, 1,
    // 0.2, 1 gives red 1 × 0.8 = 0.8, green 0.5 × 0.8 = 0.4, blue 0 and alpha 1.
    switch (c.size()) {
        case 4:
            result.red = c[0], result.green = c[1], result.blue = c[2], result.alpha = c[3];
            return result;
        case 2:
            result.red = result.green = result.blue = c[0];
            result.alpha = c[1];
            return result;
        case 5:
            result.red = (1 - c[0]) * (1 - c[3]);
            result.green = (1 - c[1]) * (1 - c[3]);
            result.blue = (1 - c[2]) * (1 - c[3]);
            result.alpha = c[4];
            return result;
        default:
            // With any other count a name is enough to keep the colour, with opaque black standing
            // in for its components; without a name there is no colour.
            if (!name) return std::nullopt;
            result.red = result.green = result.blue = 0;
            result.alpha = 1;
            return result;
    }
}

// Null at any failed step, be it a missing value, missing "imageData" or bad Base64. Callers take
// null to mean that the object has no picture.
std::shared_ptr<const ViewImage> image(const nlohmann::json* property) {
    const json* value = valueOf(property);
    if (!value || !value->is_object()) return nullptr;
    auto data = jsonmember::text(*value, "imageData");
    if (!data) return nullptr;
    auto bytes = base64Decode(*data);
    if (!bytes) return nullptr;
    return ViewImage::decoded(*bytes);
}

// The name is needed besides the record because enumerationName and genericValue go by it. A
// record without a format keeps an empty one, which matches no branch and ends in genericValue.
PropertyValue decodeValue(std::string_view name, const nlohmann::json& property) {
    const json* value = valueOf(&property);
    if (!value) return PropertyValue::none();
    std::string format;
    if (auto found = property.find("propertyFormat"); found != property.end() && found->is_string())
        format = found->get<std::string>();

    // A value that can't be read as a boolean becomes false here, so the result stays a boolean.
    if (format == "b") return PropertyValue::boolean(boolValue(&property).value_or(false));
    if (isIntegerFormat(format)) {
        auto integer = integerValue(&property);
        // An array under an integer format, for instance, is still shown by its shape instead of
        // being lost.
        if (!integer) return genericValue(name, *value);
        if (auto named = enumerationName(name, *integer)) return PropertyValue::enumeration(std::move(*named), *integer);
        return PropertyValue::integer(*integer);
    }
    if (format == "CGf" || format == "f" || format == "d") {
        if (auto read = number(value)) return PropertyValue::number(*read);
        return PropertyValue::text(describe(*value));
    }
    if (format == "color") {
        if (auto read = color(value)) return PropertyValue::color(std::move(*read));
        return PropertyValue::none();
    }
    // The object test is part of the condition, so a font given as a plain string falls through to
    // genericValue and appears as text. The same holds for "objectInfo" below.
    if (format == "font" && value->is_object()) {
        FontValue font;
        font.name = jsonmember::text(*value, "fontName").value_or("?");
        font.family = jsonmember::text(*value, "familyName");
        if (auto size = value->find("pointSize"); size != value->end()) font.pointSize = number(&*size);
        return PropertyValue::font(std::move(font));
    }
    if (format == "objectInfo" && value->is_object()) {
        return PropertyValue::object(jsonmember::text(*value, "className").value_or("NSObject"),
                                     jsonmember::text(*value, "memoryAddress").value_or(""));
    }
    // Only the dimensions from "metadata" are reported, 0 by 0 when they are missing; the picture
    // data isn't decoded here.
    if (format == "image" || format == "public.png") {
        if (!value->is_object()) return PropertyValue::none();
        std::int64_t width = 0;
        std::int64_t height = 0;
        if (auto metadata = value->find("metadata"); metadata != value->end() && metadata->is_object()) {
            auto dimension = [&](const char* key) -> std::int64_t {
                auto entry = metadata->find(key);
                if (entry == metadata->end()) return 0;
                auto read = number(&*entry);
                // A dimension that is no finite number reads as none.
                if (!read || !std::isfinite(*read)) return 0;
                return clampedInteger(*read).value_or(0);
            };
            width = dimension("width");
            height = dimension("height");
        }
        return PropertyValue::image(width, height);
    }
    // These end as no value on purpose: genericValue would otherwise write their raw content out
    // as text.
    if (format == "public.data" || format == "custom") return PropertyValue::none();
    return genericValue(name, *value);
}

// Candidates are tried in the order listed, and the first string that isn't blank after trimming
// wins.
std::optional<std::string> title(const PropertyTable& properties) {
    for (const char* candidate : {"dbgFormattedDisplayName", "text", "currentTitle", "title", "placeholder",
                                  "accessibilityLabel", "accessibilityIdentifier"}) {
        const json* value = valueOf(recordNamed(properties, candidate));
        if (!value || !value->is_string()) continue;
        auto text = text::trimmed(value->get_ref<const std::string&>());
        if (text.empty()) continue;
        // Counts graphemes, not bytes, so the cut can't split an accented letter or an emoji.
        // Exactly 80 stay whole; 81 become the first 80 and an ellipsis.
        if (text::graphemeCount(text) <= 80) return text;
        return text::prefixGraphemes(text, 80) + "…";
    }
    return std::nullopt;
}

std::optional<ViewNode::Appearance> appearance(const PropertyTable& view, const PropertyTable& layer) {
    ViewNode::Appearance result;
    result.background = color(valueOf(recordNamed(view, "backgroundColor")));
    // The layer is asked only when the view's colour is absent or unreadable. A view colour that
    // is fully transparent still counts as found and keeps the layer's from being used.
    if (!result.background) result.background = color(valueOf(recordNamed(layer, "backgroundColor")));
    result.cornerRadius = number(valueOf(recordNamed(layer, "cornerRadius"))).value_or(0);
    result.borderWidth = number(valueOf(recordNamed(layer, "borderWidth"))).value_or(0);
    result.borderColor = color(valueOf(recordNamed(layer, "borderColor")));
    // None unless something would be seen: a background above 0.01 alpha, or a border with both a
    // width and a colour above it. A corner radius alone isn't enough.
    const bool backgroundShows = result.background && result.background->alpha > 0.01;
    const bool borderShows = result.borderWidth > 0 && result.borderColor && result.borderColor->alpha > 0.01;
    if (!backgroundShows && !borderShows) return std::nullopt;
    return result;
}

// Either exception outweighs the match on "SwiftUI", so "SwiftUI.PlatformViewHost" is false.
// takesScreenPicture uses this to pick the undrawn views that show the screenshot.
bool isDeclarativeDrawnView(std::string_view className) {
    return className.find("SwiftUI") != std::string_view::npos &&
           className.find("PlatformViewHost") == std::string_view::npos &&
           className.find("_UIInheritedView") == std::string_view::npos;
}

// An item without a memory address is no item, while a missing class name falls back to
// "NSObject". None is an ordinary result for the second item, as in a fixed-width constraint.
std::optional<LayoutConstraint::Item> constraintItem(std::string_view name, const PropertyTable& properties) {
    const json* value = valueOf(recordNamed(properties, name));
    if (!value || !value->is_object()) return std::nullopt;
    auto address = jsonmember::text(*value, "memoryAddress");
    if (!address) return std::nullopt;
    return LayoutConstraint::Item{std::move(*address),
                                  jsonmember::text(*value, "className").value_or("NSObject")};
}

LayoutConstraint::Attribute constraintAttribute(std::string_view name, const PropertyTable& properties) {
    auto raw = integerValue(recordNamed(properties, name));
    // The range is checked before narrowing to int; 4294967297 would otherwise wrap to 1 and pass
    // for a real attribute.
    if (!raw || *raw < INT_MIN || *raw > INT_MAX) return LayoutConstraint::Attribute::notAnAttribute;
    return fromRawValue<LayoutConstraint::Attribute>(static_cast<int>(*raw))
        .value_or(LayoutConstraint::Attribute::notAnAttribute);
}

// Only a missing id, or JSON that is no object, rejects the constraint. Everything else has a
// default, so a sparse record still gives a usable one.
std::optional<LayoutConstraint> constraint(const nlohmann::json& object) {
    if (!object.is_object()) return std::nullopt;
    auto id = jsonmember::text(object, "objectID");
    if (!id) return std::nullopt;
    const auto properties = propertyTable(object);
    auto numberNamed = [&](const char* name) { return number(valueOf(recordNamed(properties, name))); };

    LayoutConstraint result;
    result.id = std::move(*id);
    result.className = jsonmember::text(object, "className").value_or("NSLayoutConstraint");
    result.firstItem = constraintItem("firstItem", properties);
    result.firstAttribute = constraintAttribute("firstAttribute", properties);
    result.relation = LayoutConstraint::Relation::equal;
    // Values outside -1 to 1 leave the relation at equal and never reach the dereference of
    // fromRawValue's result.
    if (auto raw = integerValue(recordNamed(properties, "relation")); raw && *raw >= -1 && *raw <= 1)
        result.relation = *fromRawValue<LayoutConstraint::Relation>(static_cast<int>(*raw));
    result.secondItem = constraintItem("secondItem", properties);
    result.secondAttribute = constraintAttribute("secondAttribute", properties);
    // The defaults are neutral: times 1, plus 0, and 1000, the platform's priority for a required
    // constraint.
    result.multiplier = numberNamed("multiplier").value_or(1);
    result.constant = numberNamed("constant").value_or(0);
    result.priority = numberNamed("priority").value_or(1000);
    if (const json* identifier = valueOf(recordNamed(properties, "identifier")); identifier && identifier->is_string())
        result.identifier = identifier->get<std::string>();
    // A constraint that doesn't say whether it is active counts as active.
    result.isActive = boolValue(recordNamed(properties, "active")).value_or(true);
    return result;
}

}  // namespace tolvane::ViewHierarchyParser
