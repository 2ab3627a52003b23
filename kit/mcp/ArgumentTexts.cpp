#include "mcp/ArgumentTexts.h"

#include <algorithm>

#include <nlohmann/json.hpp>

#include "foundation/Json.h"
#include "foundation/Text.h"

namespace tolvane {

std::string cutToCharacters(std::string_view text, std::size_t limit) {
    // No text has more characters than bytes: a short one needs no counting.
    if (text.size() <= limit) return std::string(text);
    // Only as far as the limit is read, however long the text.
    auto kept = text::prefixGraphemes(text, limit);
    if (kept.size() == text.size()) return kept;
    return text::prefixGraphemes(kept, limit == 0 ? 0 : limit - 1) + "…";
}

bool argumentOrder(const std::string& a, const std::string& b) {
    const bool aIsDevice = a == "device";
    const bool bIsDevice = b == "device";
    if (aIsDevice != bIsDevice) return bIsDevice;
    return a < b;
}

std::string valueText(const nlohmann::json& value) {
    if (value.is_string()) return value.get<std::string>();
    if (value.is_boolean()) return value.get<bool>() ? "true" : "false";
    if (value.is_null()) return "null";
    if (value.is_structured()) {
        JsonStyle style;
        style.sortedKeys = true;
        style.escapeSlashes = false;
        style.wholeDoublesWithFraction = false;
        try {
            return text::fromBytesLossy(writeJson(value, style));
        } catch (const std::exception&) {
            // Not expressible as JSON: fall back to the plain description.
        }
    }
    if (value.is_number_float()) return formatDouble(value.get<double>());
    // Integers as JSON writes them, without a writer of its own.
    if (value.is_number_unsigned()) return std::to_string(value.get<std::uint64_t>());
    if (value.is_number_integer()) return std::to_string(value.get<std::int64_t>());
    return value.dump();
}

std::string valueTextStart(const nlohmann::json& value, std::size_t characters) {
    if (!value.is_string()) return valueText(value);
    const std::string_view text = value.get_ref<const std::string&>();
    return text.size() <= characters ? std::string(text) : text::prefixGraphemes(text, characters);
}

std::string argumentText(const std::string& name, const std::string& value, std::size_t limit) {
    // Cut first, so that a line break counts as the one character it is,
    // and then written out as every outside line break is (\u{A}): the
    // value stays on one line, and no cut falls inside what stands for it.
    std::string shown;
    for (const char c : cutToCharacters(value, limit)) {
        if (c == '\n')
            shown += "\\u{A}";
        else
            shown += c;
    }
    bool hasSpace = false;
    for (char32_t c : text::toUTF32(shown)) {
        if (text::isWhitespace(c)) {
            hasSpace = true;
            break;
        }
    }
    const bool placeholder = !shown.empty() && shown.front() == '<' && shown.back() == '>';
    if (shown.empty() || (hasSpace && !placeholder)) shown = "\"" + shown + "\"";
    return name + "=" + shown;
}

std::string summaryLine(std::vector<std::pair<std::string, std::string>> pairs, std::size_t limit) {
    // One pair is in order already, and is spared the sort's buffer.
    if (pairs.size() > 1)
        std::stable_sort(pairs.begin(), pairs.end(),
                         [](const auto& a, const auto& b) { return argumentOrder(a.first, b.first); });
    std::string line;
    for (const auto& [name, value] : pairs) {
        if (!line.empty()) line += ' ';
        line += argumentText(name, value, limit);
    }
    return line;
}

std::string summaryLineOf(const nlohmann::json& arguments, std::size_t limit) {
    std::vector<std::pair<std::string, std::string>> pairs;
    if (arguments.is_object()) {
        pairs.reserve(arguments.size());
        // The cut at `limit` reads no further.
        for (const auto& [name, value] : arguments.items())
            pairs.emplace_back(name, valueTextStart(value, 4 * limit + 16));
    }
    return summaryLine(std::move(pairs), limit);
}

}  // namespace tolvane
