#include "AccessibilityDump.h"

#include <charconv>
#include <cmath>
#include <unordered_map>
#include <unordered_set>
#include <utility>

#include "KeyedArchiveReader.h"
#include "foundation/Text.h"
#include "protocols/plist/PropertyList.h"

namespace tolvane::bridge::ax {

namespace {

using keyed::Archive;
using keyed::Obj;

// Attribute numbers of the dump's element records.
enum Attribute : std::int64_t {
    activationPointAttribute = 1,
    shortLabelAttribute = 3,
    textAttribute = 6,
    childrenAttribute = 8,
    orderedChildrenAttribute = 9,
    frameAttribute = 21,
    headingAttribute = 22,
    hintAttribute = 23,
    identifierAttribute = 25,
    flag26Attribute = 26,
    enabledAttribute = 27,
    focusedAttribute = 28,
    selectedAttribute = 30,
    labelAttribute = 33,
    placeholderAttribute = 42,
    controlKindAttribute = 45,
    valueAttribute = 53,
    elementTypeAttribute = 61,
    traitsAttribute = 77,
    traitNamesAttribute = 78,
    flag119Attribute = 119,
    urlAttribute = 120,
};

// Request types of the records in a dump.
constexpr std::int64_t treeDumpRequest = 11;
constexpr std::int64_t elementRecord = 5;
constexpr std::int64_t applicationRecord = 4;
constexpr std::int64_t displayRecord = 2;
constexpr std::int64_t orientationAttribute = 129;
// Coordinates this large are no place on a screen.
constexpr double coordinateLimit = 1'000'000;

// The pairs of an archived dictionary: "NS.keys" and "NS.objects" side by
// side, as far as both go.
std::vector<std::pair<const PropertyList*, const PropertyList*>> pairsOf(const Archive& archive,
                                                                         const PropertyList* object) {
    std::vector<std::pair<const PropertyList*, const PropertyList*>> pairs;
    if (!object || !object->dictionary()) return pairs;
    const auto* keys = object->dictionary()->find("NS.keys");
    const auto* values = object->dictionary()->find("NS.objects");
    if (!keys || !keys->array() || !values || !values->array()) return pairs;
    const std::size_t count = std::min(keys->array()->size(), values->array()->size());
    pairs.reserve(count);
    auto follow = [&](const PropertyList& value) -> const PropertyList* {
        if (const auto* uid = value.uid()) return archive.resolve(*uid);
        return &value;
    };
    for (std::size_t i = 0; i < count; ++i) pairs.emplace_back(follow((*keys->array())[i]), follow((*values->array())[i]));
    return pairs;
}

// The items of an archived array, UIDs resolved (absent ones left out).
std::vector<const PropertyList*> itemsOf(const Archive& archive, const PropertyList* object) {
    std::vector<const PropertyList*> items;
    if (!object || !object->dictionary()) return items;
    const auto* list = object->dictionary()->find("NS.objects");
    if (!list || !list->array()) return items;
    items.reserve(list->array()->size());
    for (const auto& item : *list->array()) {
        const PropertyList* found = item.uid() ? archive.resolve(*item.uid()) : &item;
        if (found) items.push_back(found);
    }
    return items;
}

std::optional<std::string> textOf(const Archive& archive, const PropertyList* value) {
    auto found = Obj::string(archive, value);
    if (!found) return std::nullopt;
    std::string trimmed = text::trimmed(*found);
    if (trimmed.empty()) return std::nullopt;
    return trimmed;
}

// The 64 bits of a plain integer value; nothing for any other kind.
std::optional<std::uint64_t> integerBits(const PropertyList* value) {
    if (!value || !value->integer()) return std::nullopt;
    return value->integer()->bits();
}

// An attribute key: an integer reading, or decimal text ("+33", "033").
std::optional<std::int64_t> attributeKey(const PropertyList* key) {
    if (!key) return std::nullopt;
    if (const auto* text = key->string()) {
        std::string_view digits = *text;
        if (!digits.empty() && digits.front() == '+') digits.remove_prefix(1);
        if (digits.empty() || digits.front() == '+') return std::nullopt;
        std::int64_t number = 0;
        auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), number);
        if (error != std::errc() || end != digits.data() + digits.size()) return std::nullopt;
        return number;
    }
    return Obj::integer(key);
}

// `count` leading numbers of a geometry value, each finite and on a screen.
template <std::size_t count>
std::optional<std::array<double, count>> geometry(const Archive& archive, const PropertyList* value) {
    auto numbers = Obj::nsValueNumbers(archive, value);
    if (!numbers || numbers->size() < count) return std::nullopt;
    std::array<double, count> out{};
    for (std::size_t i = 0; i < count; ++i) {
        double v = (*numbers)[i];
        if (!std::isfinite(v) || std::fabs(v) >= coordinateLimit) return std::nullopt;
        out[i] = v;
    }
    return out;
}

// A number written as a value: whole numbers below 10^15 as integers, any
// other in the shortest decimal form that reads back, without an exponent.
std::string numberText(double number) {
    if (number == std::trunc(number) && std::fabs(number) < 1e15) {
        return std::to_string(static_cast<std::int64_t>(number));
    }
    char buffer[400];
    auto [end, error] = std::to_chars(buffer, buffer + sizeof buffer, number, std::chars_format::fixed);
    if (error != std::errc()) return {};
    return std::string(buffer, end);
}

std::optional<std::string> valueNumber(const PropertyList* value) {
    if (!value) return std::nullopt;
    if (const auto* number = value->integer()) {
        if (auto signedValue = number->int64()) {
            if (*signedValue > -1'000'000'000'000'000 && *signedValue < 1'000'000'000'000'000)
                return std::to_string(*signedValue);
            return numberText(static_cast<double>(*signedValue));
        }
        if (auto unsignedValue = number->uint64()) return numberText(static_cast<double>(*unsignedValue));
        return std::nullopt;
    }
    if (const auto* real = value->real()) {
        if (!std::isfinite(*real)) return std::nullopt;
        return numberText(*real);
    }
    return std::nullopt;
}

// What one element record says, before its label and children are settled.
struct Reading {
    Node node;
    std::optional<std::string> label;       // attribute 33
    std::optional<std::string> shortLabel;  // attribute 3
    std::vector<std::uint64_t> ordered;     // attribute 9
    std::vector<std::uint64_t> listed;      // attribute 8
};

void applyAttribute(const Archive& archive, std::int64_t key, const PropertyList* value, Reading& reading) {
    Node& node = reading.node;
    switch (key) {
        case activationPointAttribute: node.activationPoint = geometry<2>(archive, value); break;
        case shortLabelAttribute: reading.shortLabel = textOf(archive, value); break;
        case textAttribute: node.attribute6Text = textOf(archive, value); break;
        case childrenAttribute: reading.listed = ids(archive, value); break;
        case orderedChildrenAttribute: reading.ordered = ids(archive, value); break;
        case frameAttribute: node.frame = geometry<4>(archive, value); break;
        case headingAttribute: {
            auto level = Obj::integer(value);
            node.headingLevel = level && *level > 0 ? level : std::nullopt;
            break;
        }
        case hintAttribute: node.hint = textOf(archive, value); break;
        case identifierAttribute: node.identifier = textOf(archive, value); break;
        case flag26Attribute: node.attribute26Flag = Obj::boolean(value); break;
        case enabledAttribute: node.enabled = Obj::boolean(value); break;
        case focusedAttribute: node.focused = Obj::boolean(value); break;
        case selectedAttribute: node.selected = Obj::boolean(value); break;
        case labelAttribute: reading.label = textOf(archive, value); break;
        case placeholderAttribute: node.placeholder = textOf(archive, value); break;
        case controlKindAttribute: node.controlKind = Obj::integer(value); break;
        case valueAttribute: {
            node.value = textOf(archive, value);
            if (!node.value) node.value = valueNumber(value);
            break;
        }
        case elementTypeAttribute: node.elementType = Obj::integer(value); break;
        case traitsAttribute: node.traits = integerBits(value); break;
        case traitNamesAttribute: {
            node.traitNames.clear();
            const auto* list = value && value->dictionary() ? value->dictionary()->find("NS.objects") : nullptr;
            if (list && list->array())
                for (const auto& item : *list->array()) {
                    const PropertyList* found = item.uid() ? archive.resolve(*item.uid()) : &item;
                    if (auto name = textOf(archive, found)) node.traitNames.push_back(std::move(*name));
                }
            break;
        }
        case flag119Attribute: node.attribute119Flag = Obj::boolean(value); break;
        case urlAttribute: {
            node.url = textOf(archive, value);
            if (!node.url && value && value->dictionary()) node.url = textOf(archive, Obj::get(archive, value, "NS.relative"));
            break;
        }
        default: break;
    }
}

void completeFrom(const Tree& previous, Tree& tree) {
    std::unordered_map<std::uint64_t, const Node*> earlier;
    earlier.reserve(previous.nodes.size());
    for (const auto& node : previous.nodes) earlier.emplace(node.objectId, &node);
    for (auto& node : tree.nodes) {
        auto found = earlier.find(node.objectId);
        if (found == earlier.end()) continue;
        const Node& old = *found->second;
        if (node.label != old.label) continue;
        if (!node.identifier) node.identifier = old.identifier;
        if (!node.elementType) node.elementType = old.elementType;
        if (node.traitNames.empty() && node.traits == old.traits) node.traitNames = old.traitNames;
        if (!node.placeholder) node.placeholder = old.placeholder;
        if (!node.activationPoint && old.activationPoint && node.frame && old.frame &&
            std::fabs((*node.frame)[2] - (*old.frame)[2]) < 0.5 && std::fabs((*node.frame)[3] - (*old.frame)[3]) < 0.5) {
            node.activationPoint = std::array<double, 2>{(*node.frame)[0] + (*old.activationPoint)[0] - (*old.frame)[0],
                                                         (*node.frame)[1] + (*old.activationPoint)[1] - (*old.frame)[1]};
        }
    }
}

}  // namespace

std::vector<std::uint64_t> ids(const Archive& archive, const PropertyList* value) {
    std::vector<std::uint64_t> out;
    for (const auto* item : itemsOf(archive, value)) {
        if (!item->dictionary()) continue;
        if (auto id = integerBits(Obj::get(archive, item, "objectID"))) out.push_back(*id);
    }
    return out;
}

std::variant<std::shared_ptr<Tree>, NotATreeDump, std::string> parseDump(std::span<const std::uint8_t> bytes,
                                                                         const Tree* previous) {
    Archive archive;
    try {
        archive = Archive::parse(bytes);
    } catch (const keyed::ArchiveError& error) {
        return std::string(error.what());
    }
    const PropertyList* root = &archive.rootObject();
    if (!root->dictionary() || Obj::integer(Obj::get(archive, root, "associatedRequestType")) != treeDumpRequest)
        return NotATreeDump{};
    const PropertyList* result = Obj::get(archive, root, "resultData");
    if (!result || !result->dictionary()) return NotATreeDump{};
    const PropertyList* dump = nullptr;
    bool found = false;
    for (const auto& [key, value] : pairsOf(archive, result)) {
        if (key && key->string() && *key->string() == "treeDump") {
            dump = value;
            found = true;
            break;
        }
    }
    if (!found) return NotATreeDump{};

    auto tree = std::make_shared<Tree>();
    std::unordered_map<std::uint64_t, Node> elements;
    std::vector<std::uint64_t> firstSeen;
    std::vector<std::pair<std::uint64_t, std::optional<std::int64_t>>> applications;
    for (const auto* item : itemsOf(archive, dump)) {
        if (!item->dictionary()) continue;
        auto kind = Obj::integer(Obj::get(archive, item, "associatedRequestType"));
        if (!kind) continue;
        if (*kind == elementRecord) {
            auto id = integerBits(Obj::get(archive, Obj::get(archive, item, "associatedTranslationObject"), "objectID"));
            if (!id) continue;
            Reading reading;
            reading.node.objectId = *id;
            for (const auto& [key, value] : pairsOf(archive, Obj::get(archive, item, "resultData"))) {
                auto number = attributeKey(key);
                if (number && *number >= 1 && *number <= 120) applyAttribute(archive, *number, value, reading);
            }
            Node node = std::move(reading.node);
            node.label = reading.label ? std::move(reading.label) : std::move(reading.shortLabel);
            node.children = !reading.ordered.empty() ? std::move(reading.ordered) : std::move(reading.listed);
            if (node.elementType || !node.traitNames.empty()) tree->full = true;
            auto [place, inserted] = elements.insert_or_assign(*id, std::move(node));
            (void)place;
            if (inserted) firstSeen.push_back(*id);
        } else if (*kind == 9 || *kind == 10) {
            tree->full = true;
        } else if (*kind == displayRecord) {
            if (Obj::integer(Obj::get(archive, item, "attribute")) == orientationAttribute)
                tree->orientation = Obj::integer(Obj::get(archive, item, "resultData"));
        } else if (*kind == applicationRecord) {
            const PropertyList* record = Obj::get(archive, item, "resultData");
            if (!record || !record->dictionary()) continue;
            auto id = integerBits(Obj::get(archive, record, "objectID"));
            if (!id) continue;
            applications.emplace_back(*id, Obj::integer(Obj::get(archive, record, "pid")));
        }
    }
    bool anyApplication = false;
    for (const auto& [id, pid] : applications) {
        auto element = elements.find(id);
        if (element == elements.end()) continue;
        anyApplication = true;
        element->second.pid = pid.value_or(0);
    }
    if (elements.empty() || !anyApplication) return NotATreeDump{};

    std::vector<std::uint64_t> roots;
    roots.reserve(applications.size() + firstSeen.size());
    for (const auto& [id, pid] : applications)
        if (elements.count(id)) roots.push_back(id);
    roots.insert(roots.end(), firstSeen.begin(), firstSeen.end());

    struct Step {
        std::uint64_t id;
        std::int64_t parent;
        std::uint64_t depth;
    };
    std::unordered_set<std::uint64_t> visited;
    visited.reserve(elements.size());
    std::vector<Step> stack;
    tree->nodes.reserve(std::min(elements.size(), maxNodes));
    for (std::uint64_t rootId : roots) {
        if (visited.count(rootId)) continue;
        stack.push_back({rootId, -1, 0});
        while (!stack.empty()) {
            Step step = stack.back();
            stack.pop_back();
            if (!visited.insert(step.id).second) continue;
            auto element = elements.find(step.id);
            if (element == elements.end()) continue;
            Node node = std::move(element->second);
            elements.erase(element);
            if (tree->nodes.size() >= maxNodes) {
                ++tree->truncated;
                continue;
            }
            const auto position = static_cast<std::int64_t>(tree->nodes.size());
            node.parent = step.parent;
            node.depth = std::min(step.depth, maxDepth);
            std::vector<std::uint64_t> children = std::move(node.children);
            node.children.clear();
            tree->nodes.push_back(std::move(node));
            for (auto child = children.rbegin(); child != children.rend(); ++child)
                if (!visited.count(*child)) stack.push_back({*child, position, step.depth + 1});
        }
    }
    if (previous && !tree->full) completeFrom(*previous, *tree);
    return tree;
}

}  // namespace tolvane::bridge::ax
