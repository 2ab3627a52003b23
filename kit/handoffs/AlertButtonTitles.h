#pragma once
// The button titles by which handle_alert recognises, in any of the
// languages a device may show, the button that accepts an alert and the one
// that dismisses it. Titles are compared by key, so letter case,
// diacritics, surrounding blanks and typographic apostrophes do not matter.
// The lists are built once, on first use, and any thread may read them.
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tolvane::TolvaneTools {

// Case and diacritics folded with no particular locale, white space and line
// breaks trimmed at both ends, and every right single quotation mark (U+2019)
// turned into an apostrophe.
std::string alertTitleKey(std::string_view title);

// Keys of the titles that accept, most preferred first.
const std::vector<std::string>& acceptButtonTitles();
// Keys of the titles that dismiss, most preferred first.
const std::vector<std::string>& dismissButtonTitles();
// Keys of title beginnings that accept (a photo-library prompt's "Share All …").
const std::vector<std::string>& acceptTitlePrefixes();

// Which of an alert's buttons (titles in on-screen order) carries out the
// action: "dismiss" walks the dismiss list, any other action the accept list.
// The first listed title that some button has decides, and of several such
// buttons the first on screen wins. When none is listed, an accept takes the
// first button whose key begins with an accepted prefix; a dismiss finds
// nothing.
std::optional<std::size_t> alertButtonIndex(const std::vector<std::string>& buttonTitles, std::string_view action);

}  // namespace tolvane::TolvaneTools
