#pragma once
// Text from outside (an agent, a device, a file's name) made safe to show:
// written out where it could move the cursor, reorder or hide what is
// shown, held in place inside a sentence, or kept from markup.
#include <string>
#include <string_view>

namespace tolvane::text {

// The text as it may be shown on a terminal, in a notification or a log
// line when it came from an agent or a device: every control character,
// bidirectional override, line or paragraph separator and other invisible
// format character (Unicode Cc, Cf, Zl and Zp) is written as its code point
// in hexadecimal (ESC reads \u{1B}), so none can move the cursor, erase or
// reorder what is shown, or hide text. A zero-width joiner between two
// pictographs (one emoji) stays; invalid bytes become U+FFFD; everything
// else, accents, emoji and CJK included, is kept as it is. With
// `keepsLineFeeds`, U+000A stays, for texts of several lines that are shown
// as such.
std::string escapedForDisplay(std::string_view s, bool keepsLineFeeds = false);
// The text with the characters escapedForDisplay writes out left out
// instead, for a file name made of a name from outside: no override,
// invisible mark or line break reaches it.
std::string withoutHiddenCharacters(std::string_view s);
// The text held in place inside a sentence: the directional embeddings,
// overrides and isolates it opens closed at its end, closers it never
// opened dropped, and, when it holds right-to-left letters or directional
// controls, the whole between FSI and PDI (U+2068, U+2069), so that it can't
// reorder the words around it. Text of left-to-right letters and neutral
// characters alone can't reorder anything and stays as it is.
std::string isolated(std::string_view s);
// The text with &, <, >, " and ' written as XML's entities, so that markup
// or an attribute value shows it as text.
std::string escapedMarkup(std::string_view text);

}  // namespace tolvane::text
