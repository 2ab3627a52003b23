#pragma once
// Regular expressions: ICU's, as the platform's own are, so patterns behave
// alike.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace tolvane::text {

// A match that ran past the expression's time limit.
class RegexTimeOut : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// An ICU regular expression, compiled once and usable from any thread.
class Regex {
public:
    struct Options {
        bool caseInsensitive = false;
        bool multiline = false;      // ^ and $ at line ends
        bool dotMatchesNewlines = false;
        // Steps of the match engine one match may take (about a quarter of a
        // millisecond each here); 0 leaves it unlimited. Patterns that agents
        // write need one: some backtrack for ever on short texts.
        std::int32_t timeLimit = 0;
    };
    struct Match {
        std::size_t begin = 0;  // byte offsets in the UTF-8 text
        std::size_t end = 0;
        std::vector<std::optional<std::string>> groups;  // groups[0] is the whole match
    };

    explicit Regex(std::string_view pattern);  // throws std::invalid_argument on a bad pattern
    Regex(std::string_view pattern, Options options);
    ~Regex();
    Regex(Regex&&) noexcept;
    Regex& operator=(Regex&&) noexcept;

    // Each throws RegexTimeOut when a match runs past the time limit.
    bool matches(std::string_view s) const;      // the whole text
    bool search(std::string_view s) const;       // anywhere
    std::optional<Match> firstMatch(std::string_view s) const;
    std::vector<Match> allMatches(std::string_view s) const;
    // Template with $1-style group references, as the platform's template replace.
    std::string replaceAll(std::string_view s, std::string_view replacementTemplate) const;

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace tolvane::text
