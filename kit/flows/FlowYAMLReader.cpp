/*
 * Turns the text of a YAML flow file into a JSON value, plus a map from each value's path to its
 * line. Composer feeds on libyaml's events and builds a tree of shared nodes, checking nesting
 * depth, repeated values and equal keys as it goes. Converter then walks the finished tree
 * recursively, relying on it having no loops and a bounded depth. FlowParser::numberValue decides
 * which scalars typed as numbers really become numbers. Problems in the text leave through fail as
 * a thrown FlowProblems with a single entry, so reading stops at the first one.
 */
#include "flows/FlowParser.h"

#include <yaml.h>

#include <algorithm>
#include <charconv>
#include <cstdint>
#include <map>
#include <memory>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "flows/FlowNumberText.h"
#include "flows/FlowProblem.h"
#include "foundation/Json.h"
#include "foundation/Regex.h"
#include "foundation/Text.h"
#include "foundation/TextDisplay.h"

namespace tolvane {

namespace {

using nlohmann::json;

// A flow file is small; aliases that repeat anchored values could otherwise
// make a few lines stand for billions of values.
constexpr std::size_t maxFlowValues = 100'000;

[[noreturn]] void fail(std::string place, std::string message) {
    throw FlowProblems({FlowProblem{std::move(place), std::nullopt, std::move(message)}});
}

std::string placeAt(const std::string& name, int line) { return name + ":" + std::to_string(line); }

enum class ScalarType { null, boolean, integer, floating, text };

// The typing of plain scalars: YAML 1.1's core set without yes/no/on/off
// as Booleans and without dates.
struct ScalarRules {
    text::Regex boolean{"^(?:true|True|TRUE|false|False|FALSE)$"};
    text::Regex integer{
        "^(?:[-+]?0b[0-1_]+|[-+]?0o?[0-7_]+|[-+]?(?:0|[1-9][0-9_]*)|[-+]?0x[0-9a-fA-F_]+|"
        "[-+]?[1-9][0-9_]*(?::[0-5]?[0-9])+)$"};
    text::Regex floating{
        "^(?:[-+]?(?:[0-9][0-9_]*)(?:\\.[0-9_]*)?(?:[eE][-+]?[0-9]+)?|\\.[0-9_]+(?:[eE][-+][0-9]+)?|"
        "[-+]?[0-9][0-9_]*(?::[0-5]?[0-9])+\\.[0-9_]*|[-+]?\\.(?:inf|Inf|INF)|\\.(?:nan|NaN|NAN))$"};
    text::Regex null{"^(?:~|null|Null|NULL|)$"};

    // The order matters: the floating pattern has an optional fraction and exponent and so matches
    // "12" too, which must be taken as an integer first. A plain empty scalar is null, and a word
    // such as yes matches nothing and stays text.
    ScalarType typeOf(std::string_view s) const {
        if (boolean.matches(s)) return ScalarType::boolean;
        if (integer.matches(s)) return ScalarType::integer;
        if (floating.matches(s)) return ScalarType::floating;
        if (null.matches(s)) return ScalarType::null;
        return ScalarType::text;
    }
};

const ScalarRules& flowScalarRules() {
    // Built on first use and then shared, so the patterns are not compiled again for each scalar.
    static const ScalarRules rules;
    return rules;
}

// One value of the tree. An alias adds the anchored node itself to a second parent instead of a
// copy, so a node must not change once it has been added; size and height let the limits be
// checked without walking the shared parts again.
struct YAMLNode {
    enum class Kind { scalar, sequence, mapping } kind = Kind::scalar;
    std::string value;                // a scalar's characters
    std::optional<std::string> tag;   // as libyaml resolved it ("tag:yaml.org,2002:str", "!")
    bool plain = false;
    int line = 0;                     // from 1
    int column = 0;                   // from 1
    std::vector<std::shared_ptr<const YAMLNode>> items;  // a mapping's keys and values, alternating
    std::size_t size = 1;             // values it stands for, aliases repeated
    int height = 1;                   // levels of nesting, itself included

    ScalarType type() const {
        // An explicit tag beats the quoting: !!int "12" is an integer although quoted, and a tag
        // outside the table makes the scalar a text.
        if (tag && *tag != "!") {
            static const std::map<std::string, ScalarType, std::less<>> byTag = {
                {"tag:yaml.org,2002:null", ScalarType::null},
                {"tag:yaml.org,2002:bool", ScalarType::boolean},
                {"tag:yaml.org,2002:int", ScalarType::integer},
                {"tag:yaml.org,2002:float", ScalarType::floating},
            };
            auto found = byTag.find(*tag);
            return found == byTag.end() ? ScalarType::text : found->second;
        }
        // The tag "!" and any quoted or block style mean text, so "12" in quotes stays a text
        // while a plain 12 goes through the patterns.
        if (tag || !plain) return ScalarType::text;
        return flowScalarRules().typeOf(value);
    }
};

using NodePointer = std::shared_ptr<const YAMLNode>;

// Owns the libyaml parser, so that it is freed when fail throws in the middle of parsing. Copying
// is deleted because two handles would free the same buffers.
struct ParserHandle {
    yaml_parser_t parser;
    ParserHandle() {
        if (!yaml_parser_initialize(&parser)) throw std::bad_alloc();
    }
    ~ParserHandle() { yaml_parser_delete(&parser); }
    ParserHandle(const ParserHandle&) = delete;
    ParserHandle& operator=(const ParserHandle&) = delete;
};

// Frees an event's strings at the end of each turn of the parse loop, which is why the composer
// copies values, tags and anchors out of it. The zeroed start makes deletion harmless when no
// event was filled in.
struct EventHandle {
    yaml_event_t event{};
    ~EventHandle() { yaml_event_delete(&event); }
};

// The line and the column (both from 1) of a byte offset, and the line's text.
struct TextPosition {
    int line = 1;
    int column = 1;
    std::string_view contents;
};

std::optional<TextPosition> positionOf(std::string_view text, std::size_t offset) {
    // An offset equal to the size is allowed and means the end of the text.
    if (offset > text.size()) return std::nullopt;
    TextPosition position;
    std::size_t lineStart = 0;
    for (std::size_t i = 0; i < offset; ++i) {
        if (text[i] == '\n') {
            ++position.line;
            lineStart = i + 1;
        }
    }
    for (std::size_t i = lineStart; i < offset; ++i)
        if ((static_cast<unsigned char>(text[i]) & 0xC0) != 0x80) ++position.column;
    const std::size_t lineEnd = text.find('\n', lineStart);
    position.contents = text.substr(lineStart, lineEnd == std::string_view::npos ? std::string_view::npos : lineEnd - lineStart);
    return position;
}

[[noreturn]] void failParser(const yaml_parser_t& parser, std::string_view text, const std::string& name) {
    const std::string problem = parser.problem ? parser.problem : "unknown problem";
    switch (parser.error) {
    case YAML_SCANNER_ERROR:
    case YAML_PARSER_ERROR:
        // libyaml counts lines from 0 and messages count from 1.
        fail(placeAt(name, static_cast<int>(parser.problem_mark.line) + 1), "Not valid YAML: " + problem);
    case YAML_READER_ERROR: {
        // A reader error comes with a byte offset instead of a line mark, so the position is
        // worked out from the text.
        if (auto position = positionOf(text, parser.problem_offset)) {
            // The line is the file's bytes, which may be anything (a binary
            // file): written out as outside text, the caret under the
            // character the reader stopped at as it is shown.
            const auto start = static_cast<std::size_t>(position->contents.data() - text.data());
            const std::string before = text::escapedForDisplay(text.substr(start, parser.problem_offset - start));
            std::size_t caret = 0;
            for (const char c : before)
                if ((static_cast<unsigned char>(c) & 0xC0) != 0x80) ++caret;
            fail(name, fmt::format("Not valid YAML: {}:{}: error: reader: {}:\n{}\n{}^", position->line, position->column,
                                   problem, text::escapedForDisplay(position->contents), std::string(caret, ' ')));
        }
        // Reached when the offset lies beyond the text and there is no line to show.
        fail(name, fmt::format("Not valid YAML: {} offset: {} value: {}", problem, parser.problem_offset, parser.problem_value));
    }
    default: fail(name, "Not valid YAML: " + problem);
    }
}

// Equal keys of one mapping: the same characters and the same resolved type.
void checkUniqueKeys(const YAMLNode& mapping, std::string_view text, const std::string& name) {
    // Works on a completed mapping, whose items alternate key and value, hence the steps of two.
    std::map<std::pair<std::string, ScalarType>, int> seen;
    std::vector<std::pair<std::string, ScalarType>> duplicated;
    for (std::size_t i = 0; i < mapping.items.size(); i += 2) {
        const YAMLNode& key = *mapping.items[i];
        // Keys that are lists or maps are passed over here; Converter refuses them.
        if (key.kind != YAMLNode::Kind::scalar) continue;
        auto entry = std::make_pair(key.value, key.type());
        // Recorded exactly when the count reaches 2, so a key written three times is still listed
        // once.
        if (++seen[entry] == 2) duplicated.push_back(std::move(entry));
    }
    if (duplicated.empty()) return;
    std::sort(duplicated.begin(), duplicated.end());
    std::string keys;
    for (const auto& [keyText, type] : duplicated) {
        if (!keys.empty()) keys += ", ";
        keys += "'" + keyText + "'";
    }
    // The place reported is the first occurrence of the key that sorts first. One is sure to be
    // found, since the duplicates were taken from these same items.
    const YAMLNode* first = nullptr;
    for (std::size_t i = 0; i < mapping.items.size() && !first; i += 2) {
        const YAMLNode& key = *mapping.items[i];
        if (key.kind == YAMLNode::Kind::scalar && key.value == duplicated.front().first && key.type() == duplicated.front().second)
            first = &key;
    }
    fail(name, fmt::format("Not valid YAML: Parser: expected all keys to be unique but found the following duplicated key(s): "
                           "{}.\nContext:\n{} in line {}, column {}\n",
                           keys, text, first->line, first->column));
}

// Builds the tree with a stack: a start event pushes a collection, an end event pops it and adds
// it to the one below, and scalars and aliases are added to the top. The text and the name are
// only referred to, so both must outlive the composer.
class Composer {
public:
    Composer(std::string_view text, const std::string& name) : text_(text), name_(name) {}

    // The root node, or null when the text holds no document.
    NodePointer compose() {
        ParserHandle handle;
        yaml_parser_set_input_string(&handle.parser, reinterpret_cast<const unsigned char*>(text_.data()), text_.size());
        int documents = 0;
        for (;;) {
            EventHandle e;
            if (!yaml_parser_parse(&handle.parser, &e.event)) failParser(handle.parser, text_, name_);
            const yaml_event_t& event = e.event;
            const int line = static_cast<int>(event.start_mark.line) + 1;
            switch (event.type) {
            // root_ is still null if no document came, for example when the text holds only
            // comments.
            case YAML_STREAM_END_EVENT: return root_;
            case YAML_DOCUMENT_START_EVENT:
                if (++documents > 1) fail(placeAt(name_, line), "Not valid YAML: but found another document");
                break;
            case YAML_SCALAR_EVENT: {
                auto node = started(YAMLNode::Kind::scalar, event);
                // Copied by length, so a NUL character inside a scalar does not cut it short.
                node->value.assign(reinterpret_cast<const char*>(event.data.scalar.value), event.data.scalar.length);
                if (event.data.scalar.tag) node->tag = reinterpret_cast<const char*>(event.data.scalar.tag);
                node->plain = event.data.scalar.style == YAML_PLAIN_SCALAR_STYLE;
                // A later anchor with the same name replaces the earlier one, and aliases after it
                // get the new node.
                if (event.data.scalar.anchor) anchors_[reinterpret_cast<const char*>(event.data.scalar.anchor)] = node;
                add(node, line);
                break;
            }
            case YAML_ALIAS_EVENT: {
                auto found = anchors_.find(reinterpret_cast<const char*>(event.data.alias.anchor));
                if (found == anchors_.end()) fail(placeAt(name_, line), "Not valid YAML: found undefined alias");
                // The alias's own line is passed, so that a broken limit is reported where the
                // alias stands and not at the anchored value.
                add(found->second, line);
                break;
            }
            case YAML_SEQUENCE_START_EVENT:
            case YAML_MAPPING_START_EVENT: {
                const bool sequence = event.type == YAML_SEQUENCE_START_EVENT;
                // Checked before the collection is pushed, so that deep nesting stops here instead
                // of growing the stack until the first end event.
                if (open_.size() + 1 > static_cast<std::size_t>(maxNestingDepth))
                    fail(placeAt(name_, line), fmt::format("Not valid YAML: the values nest more than {} deep", maxNestingDepth));
                auto node = started(sequence ? YAMLNode::Kind::sequence : YAMLNode::Kind::mapping, event);
                const yaml_char_t* anchor = sequence ? event.data.sequence_start.anchor : event.data.mapping_start.anchor;
                // Registered when the collection is complete, so that an
                // alias inside it cannot make the tree contain itself.
                open_.push_back({node, anchor ? std::optional<std::string>(reinterpret_cast<const char*>(anchor)) : std::nullopt});
                break;
            }
            case YAML_SEQUENCE_END_EVENT:
            case YAML_MAPPING_END_EVENT: {
                // Popped before add is called, so that add sees the parent on top of the stack, or
                // an empty stack for the root.
                auto [node, anchor] = std::move(open_.back());
                open_.pop_back();
                // Only now are the mapping's keys all known.
                if (node->kind == YAMLNode::Kind::mapping) checkUniqueKeys(*node, text_, name_);
                if (anchor) anchors_[*anchor] = node;
                add(node, node->line);
                break;
            }
            default: break;
            }
        }
    }

private:
    struct OpenNode {
        std::shared_ptr<YAMLNode> node;
        std::optional<std::string> anchor;
    };

    static std::shared_ptr<YAMLNode> started(YAMLNode::Kind kind, const yaml_event_t& event) {
        auto node = std::make_shared<YAMLNode>();
        node->kind = kind;
        node->line = static_cast<int>(event.start_mark.line) + 1;
        node->column = static_cast<int>(event.start_mark.column) + 1;
        return node;
    }

    void add(NodePointer node, int line) {
        // The open collections plus the node's own levels give the depth it would reach: under 2
        // open collections, an alias to a value of height 3 reaches 5. This catches aliases that
        // put a deep value still deeper.
        if (open_.size() + static_cast<std::size_t>(node->height) > static_cast<std::size_t>(maxNestingDepth))
            fail(placeAt(name_, line), fmt::format("Not valid YAML: the values nest more than {} deep", maxNestingDepth));
        if (open_.empty()) {
            root_ = std::move(node);
            return;
        }
        YAMLNode& parent = *open_.back().node;
        // Keys are no values of their own.
        const bool isKey = parent.kind == YAMLNode::Kind::mapping && parent.items.size() % 2 == 0;
        if (!isKey) {
            // Repeats add up through aliases. A list of ten scalars has size 11, a list of ten
            // aliases to it 111, then 1,111 and 11,111; the next such list stands at exactly
            // 100,000 after nine aliases and fails on the tenth.
            parent.size += node->size;
            if (parent.size > maxFlowValues)
                fail(placeAt(name_, line), fmt::format("Not valid YAML: the aliases repeat more than {} values", maxFlowValues));
        }
        // A collection is one level higher than its highest child, keys included.
        parent.height = std::max(parent.height, node->height + 1);
        parent.items.push_back(std::move(node));
    }

    std::string_view text_;
    const std::string& name_;
    // The collections begun and not yet ended, outermost first.
    std::vector<OpenNode> open_;
    std::map<std::string, NodePointer> anchors_;
    NodePointer root_;
};

// Makes the JSON and fills the caller's line map in the same walk. It holds references to both
// name and map, so they must outlive it.
class Converter {
public:
    Converter(const std::string& name, std::map<std::string, int>& lines) : name_(name), lines_(lines) {}

    json convert(const YAMLNode& node, const std::string& path) {
        // The root's path is empty and a child adds "/" and its key or index, as in "/steps/0". An
        // aliased value gets the line of its anchored original, since the node is shared.
        lines_[path] = node.line;
        switch (node.kind) {
        case YAMLNode::Kind::mapping: {
            json map = json::object();
            for (std::size_t i = 0; i + 1 < node.items.size(); i += 2) {
                const YAMLNode& key = *node.items[i];
                if (key.kind != YAMLNode::Kind::scalar) fail(placeAt(name_, key.line), "A key is a text.");
                // Catches what checkUniqueKeys lets through: the keys 1 and "1" differ in type but
                // become the same JSON key, and the second would overwrite the first.
                if (map.contains(key.value))
                    fail(placeAt(name_, key.line),
                         key.value + " is twice in one map: a step does one thing (put the next in a step of its own).");
                map[key.value] = convert(*node.items[i + 1], path + "/" + key.value);
            }
            return map;
        }
        case YAMLNode::Kind::sequence: {
            json list = json::array();
            for (std::size_t i = 0; i < node.items.size(); ++i) list.push_back(convert(*node.items[i], path + "/" + std::to_string(i)));
            return list;
        }
        case YAMLNode::Kind::scalar: break;
        }
        switch (node.type()) {
        case ScalarType::null: return nullptr;
        case ScalarType::boolean: {
            // The patterns admit only spellings of true and false, but an explicit !!bool tag can
            // stand on any text; such a text is kept as written.
            const std::string lower = text::lowercased(node.value);
            if (lower == "true") return true;
            if (lower == "false") return false;
            return node.value;
        }
        case ScalarType::integer:
        case ScalarType::floating:
            // A scalar that looks like a number but has no exact number form, such as 007, is kept
            // as the text the author wrote.
            if (auto number = FlowParser::numberValue(node.value)) return *number;
            return node.value;
        case ScalarType::text: break;
        }
        return node.value;
    }

private:
    const std::string& name_;
    std::map<std::string, int>& lines_;
};

std::optional<std::int64_t> decimalInteger(std::string_view s) {
    // from_chars takes a minus sign but no plus sign, so one leading plus is removed first.
    if (!s.empty() && s.front() == '+') s.remove_prefix(1);
    if (s.empty() || s.front() == '+') return std::nullopt;
    std::int64_t value = 0;
    auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), value);
    // A value outside 64 bits and characters left over after the digits both give none, so "12ab"
    // is not read as 12.
    if (ec != std::errc() || end != s.data() + s.size()) return std::nullopt;
    return value;
}

}  // namespace

std::optional<json> FlowParser::numberValue(std::string_view text) {
    if (auto integer = decimalInteger(text)) {
        // The number counts only if printing it gives the same characters back: "12" becomes 12,
        // while "007" and "+5" print as 7 and 5 and give none.
        if (std::to_string(*integer) == text) return json(*integer);
        // Returns at once, so such an integer is not tried as a floating number.
        return std::nullopt;
    }
    if (auto floating = readDecimal(std::string(text))) {
        // The same test for floating numbers, which also sees integers too large for 64 bits.
        if (flowNumberText(*floating) == text) return json(*floating);
    }
    return std::nullopt;
}

FlowDocument FlowParser::readYAML(std::string_view text, const std::string& name) {
    Composer composer(text, name);
    NodePointer root = composer.compose();
    if (!root) fail(name, "The file is empty.");
    FlowDocument document;
    document.name = name;
    // convert fills document.lines through the reference while it returns the root, so values and
    // lines come from one walk over the tree.
    document.root = Converter(name, document.lines).convert(*root, "");
    return document;
}

}  // namespace tolvane
