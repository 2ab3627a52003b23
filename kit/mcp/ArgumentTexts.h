#pragma once
// The one-line texts of a call's arguments that people read: the approval
// prompt and the activity log. Arguments are listed by name, with `device`
// always last.
#include <cstddef>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json_fwd.hpp>

namespace tolvane {

// The text unchanged when it has at most `limit` characters (grapheme
// clusters), else its first `limit` - 1 characters and "…", so that it is
// exactly `limit` characters long.
std::string cutToCharacters(std::string_view text, std::size_t limit);

// True when argument `a` is listed before `b`: `device` after everything
// else, the rest by plain text comparison.
bool argumentOrder(const std::string& a, const std::string& b);

// The display text of one argument value: texts as they are, JSON for lists
// and objects (sorted keys), "null", "true"/"false", numbers in their
// shortest form.
std::string valueText(const nlohmann::json& value);
// The same, of a text only its first `characters` characters: what a cut to
// fewer keeps, without a copy of the rest.
std::string valueTextStart(const nlohmann::json& value, std::size_t characters);

// name=value, the value cut to `limit` characters and on one line, each
// line break in it written out as \u{A}; quoted when empty or when it holds
// white space (placeholders such as <12 characters> stay bare).
std::string argumentText(const std::string& name, const std::string& value, std::size_t limit);

// The arguments in argument order, each through argumentText, joined by blanks.
std::string summaryLine(std::vector<std::pair<std::string, std::string>> pairs, std::size_t limit);
// The same for an object of argument values, each through valueText.
std::string summaryLineOf(const nlohmann::json& arguments, std::size_t limit);

}  // namespace tolvane
