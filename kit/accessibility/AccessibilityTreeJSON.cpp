// The tree as the native bridge answers it: one JSON object with short keys,
// read leniently: a field of the wrong type takes its default and only a
// reply that is not a tree at all fails.
#include "accessibility/AccessibilityTree.h"

#include <cmath>
#include <limits>

#include <nlohmann/json.hpp>

#include "foundation/Json.h"
#include "foundation/JsonMembers.h"

namespace tolvane {

namespace {

using json = nlohmann::json;

// A JSON number, or true and false as 1 and 0.
std::optional<double> numberIn(const json& value) {
    if (value.is_boolean()) return value.get<bool>() ? 1.0 : 0.0;
    if (value.is_number_unsigned()) return static_cast<double>(value.get<std::uint64_t>());
    if (value.is_number_integer()) return static_cast<double>(value.get<std::int64_t>());
    if (value.is_number_float()) return value.get<double>();
    return std::nullopt;
}

const auto member = jsonmember::find;
const auto stringAt = jsonmember::text;

// A number cut toward zero, held inside the 64-bit range.
std::optional<std::int64_t> integerAt(const json& object, const char* key) {
    const auto* value = member(object, key);
    if (!value) return std::nullopt;
    const auto number = numberIn(*value);
    if (!number) return std::nullopt;
    const double cut = std::trunc(*number);
    if (cut >= 9223372036854775807.0) return std::numeric_limits<std::int64_t>::max();
    if (cut <= -9223372036854775808.0) return std::numeric_limits<std::int64_t>::min();
    return static_cast<std::int64_t>(cut);
}

// The numbers of an array of exactly `count` finite numbers of magnitude
// below 1,000,000; nothing for anything else.
std::optional<std::vector<double>> coordinatesAt(const json& object, const char* key, std::size_t count) {
    const auto* value = member(object, key);
    if (!value || !value->is_array() || value->size() != count) return std::nullopt;
    std::vector<double> numbers;
    for (const auto& element : *value) {
        const auto number = numberIn(element);
        if (!number || !std::isfinite(*number) || std::fabs(*number) >= 1'000'000) return std::nullopt;
        numbers.push_back(*number);
    }
    return numbers;
}

AccessibilityTree::Node decodedNode(const json& element, std::int64_t position) {
    AccessibilityTree::Node node;
    node.index = position;
    if (const auto p = integerAt(element, "p"); p && *p >= 0 && *p < position) node.parent = p;
    node.depth = integerAt(element, "d").value_or(0);
    node.objectID = stringAt(element, "o").value_or("");
    node.type = stringAt(element, "y").value_or("Other");
    node.label = stringAt(element, "l");
    node.value = stringAt(element, "v");
    node.identifier = stringAt(element, "id");
    node.hint = stringAt(element, "h");
    node.placeholder = stringAt(element, "ph");
    node.url = stringAt(element, "u");
    node.traits = jsonmember::texts(element, "t");
    if (const auto f = coordinatesAt(element, "f", 4)) node.frame = Rect((*f)[0], (*f)[1], (*f)[2], (*f)[3]);
    if (const auto c = coordinatesAt(element, "c", 2)) node.activationPoint = Point{(*c)[0], (*c)[1]};
    node.isEnabled = integerAt(element, "e").value_or(1) != 0;
    node.isSelected = integerAt(element, "s") == 1;
    node.isFocused = integerAt(element, "fo") == 1;
    node.headingLevel = integerAt(element, "hl");
    node.pid = integerAt(element, "pid");
    return node;
}

}  // namespace

AccessibilityTree AccessibilityTree::fromJSON(std::string_view text, std::uint64_t generation,
                                              std::optional<bool> isFull, double receivedAt,
                                              std::optional<double> asOf) {
    const json reply = readJson(text, true);
    if (reply.is_array()) throw DecodeError("accessibility tree: not an object");
    // The reader takes a lone string or number as a document; a reply never is one.
    if (!reply.is_object())
        throw json::parse_error::create(101, 1, "a JSON object or array is expected at the top level", nullptr);
    if (const auto error = stringAt(reply, "error")) throw DecodeError("accessibility tree: " + *error);
    const auto* elements = member(reply, "nodes");
    if (!elements || !elements->is_array()) throw DecodeError("accessibility tree: no nodes");
    std::vector<Node> nodes;
    nodes.reserve(elements->size());
    for (const auto& element : *elements) {
        if (!element.is_object()) throw DecodeError("accessibility tree: no nodes");
        nodes.push_back(decodedNode(element, static_cast<std::int64_t>(nodes.size())));
    }
    if (!isFull) isFull = jsonmember::flag(reply, "full").value_or(false);
    return AccessibilityTree(std::move(nodes), generation, *isFull, receivedAt, asOf,
                             integerAt(reply, "truncated").value_or(0), integerAt(reply, "orientation"));
}

}  // namespace tolvane
