#include "logging/RedactionList.h"

#include <algorithm>
#include <optional>
#include <string_view>

#include "foundation/Regex.h"
#include "foundation/Text.h"

namespace tolvane {

namespace {

// A device's log tag ("sim:iPhone17,1#3fa0"); registered values inside one
// are left alone so the device stays recognisable.
const text::Regex& logTagPattern() {
    static const auto& pattern = *new text::Regex("(?:sim:|emu:)?[A-Za-z0-9_,.-]+#[0-9a-f]{4}(?![0-9A-Za-z])");
    return pattern;
}

std::string escapedForPattern(std::string_view value) {
    static constexpr std::string_view special = "\\^$.|?*+()[]{}";
    std::string out;
    out.reserve(value.size() * 2);
    for (char c : value) {
        if (special.find(c) != std::string_view::npos) out += '\\';
        out += c;
    }
    return out;
}

std::shared_ptr<const text::Regex> compileNames(const std::vector<RedactionList::Pair>& values) {
    if (values.empty()) return nullptr;
    std::string alternatives;
    for (const auto& pair : values) {
        if (!alternatives.empty()) alternatives += '|';
        alternatives += escapedForPattern(pair.value);
    }
    try {
        return std::make_shared<const text::Regex>(
            "(?<![\\p{L}\\p{N}])(?:" + alternatives + ")(?![\\p{L}\\p{N}])",
            text::Regex::Options{.caseInsensitive = true});
    } catch (const std::exception&) {
        return nullptr;  // keeps the pairs; none applies until the next add compiles
    }
}

}  // namespace

RedactionList::RedactionList(const std::vector<std::pair<std::string, std::string>>& pairs) {
    for (const auto& [value, replacement] : pairs) add(value, replacement);
}

void RedactionList::add(std::string_view value, std::string_view replacement) {
    const std::size_t length = text::graphemeCount(value);
    if (length < 3) return;
    auto same = std::find_if(values.begin(), values.end(),
                             [&](const Pair& p) { return text::equalsCaseInsensitive(p.value, value); });
    if (same != values.end()) {
        if (same->replacement == replacement) return;
        values.erase(same);
    }
    auto shorter = std::find_if(values.begin(), values.end(),
                                [&](const Pair& p) { return text::graphemeCount(p.value) < length; });
    values.insert(shorter, Pair{std::string(value), std::string(replacement)});
    regex = compileNames(values);
    asciiFolded.clear();
    if (std::all_of(values.begin(), values.end(), [](const Pair& p) { return text::isASCII(p.value); }))
        for (const auto& pair : values) asciiFolded.push_back(text::lowercased(pair.value));
}

std::string RedactionList::apply(std::string_view input) const {
    if (!regex) return std::string(input);
    if (!asciiFolded.empty() && text::isASCII(input) &&
        std::none_of(asciiFolded.begin(), asciiFolded.end(),
                     [&](const std::string& value) { return text::containsASCIIFolded(input, value); }))
        return std::string(input);
    auto matches = regex->allMatches(input);
    if (matches.empty()) return std::string(input);

    const auto tags = logTagPattern().allMatches(input);
    auto insideTag = [&](const text::Regex::Match& m) {
        return std::any_of(tags.begin(), tags.end(),
                           [&](const text::Regex::Match& t) { return m.begin < t.end && t.begin < m.end; });
    };

    std::string out(input);
    for (auto m = matches.rbegin(); m != matches.rend(); ++m) {
        if (insideTag(*m)) continue;
        const std::string_view found = input.substr(m->begin, m->end - m->begin);
        auto entry = std::find_if(values.begin(), values.end(),
                                  [&](const Pair& p) { return text::equalsCaseInsensitive(p.value, found); });
        out.replace(m->begin, m->end - m->begin, entry != values.end() ? entry->replacement : "[redacted]");
    }
    return out;
}

}  // namespace tolvane
