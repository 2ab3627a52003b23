#pragma once
// Strings registered as personal (names, folders, device identifiers) with
// what each becomes in redacted text. All of them are matched by one
// alternation, longest first, so a line is searched once for all of them.
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tolvane {

namespace text {
class Regex;
}

struct RedactionList {
    struct Pair {
        std::string value;
        std::string replacement;
        bool operator==(const Pair&) const = default;
    };

    // Longest first (by characters); equally long ones in the order added.
    std::vector<Pair> values;
    // Any value as a whole word; absent while the list is empty or when the
    // pattern did not compile. Shared by copies: it never changes once built.
    std::shared_ptr<const text::Regex> regex;
    // The values lower-cased when every one is ASCII (empty otherwise): in
    // ASCII text such a value matches only where it occurs ignoring case,
    // which a quick search tells before the pattern runs.
    std::vector<std::string> asciiFolded;

    RedactionList() = default;
    explicit RedactionList(const std::vector<std::pair<std::string, std::string>>& pairs);

    // Values shorter than 3 characters are ignored; a value already present
    // (ignoring case) takes the new replacement.
    void add(std::string_view value, std::string_view replacement);
    // Every registered value in the text replaced, except inside device log
    // tags, which stay readable.
    std::string apply(std::string_view text) const;
};

}  // namespace tolvane
