/*
 * Decides, from screen readings taken before and after the keys, what became of a typed text, and
 * words the reports for when it didn't arrive. readTypedField fetches the readings and hands each
 * to judgeTypedField, which picks the field, compares its text and answers with a TypedField
 * verdict; while that verdict shows a partial text, the loop reads again. Nothing is kept between
 * calls, so the caller must take the `before` reading ahead of the keys: it tells old text from
 * new. Comparisons work on user-visible characters in loosened forms, so a change of case or a
 * curly quote doesn't count as a failure. The report functions turn a verdict's parts into
 * failures or notes.
 */
#include "typingtools/TypedField.h"

#include <algorithm>
#include <chrono>
#include <map>
#include <set>

#include "accessibility/ElementText.h"
#include "devices/DeviceRecord.h"
#include "engine/DeviceEngine.h"
#include "foundation/Clock.h"
#include "foundation/Json.h"
#include "foundation/Task.h"
#include "foundation/Text.h"
#include "foundation/TextDisplay.h"
#include "toolbase/ToolConstants.h"
#include "toolbase/ToolHelpers.h"
#include "typing/KeyboardRouting.h"

namespace tolvane::TolvaneTools {

namespace {

using Characters = std::vector<std::string>;
using Node = AccessibilityTree::Node;

// Characters compare as the platform's strings do: canonically equivalent
// forms are one character.
Characters charactersOf(std::string_view text) { return text::graphemes(text::nfc(text)); }

// The size check must come first: std::equal reads as many characters of `whole` as `start` has,
// and would run past the end of a shorter one.
bool startsWith(const Characters& whole, const Characters& start) {
    return start.size() <= whole.size() && std::equal(start.begin(), start.end(), whole.begin());
}

// An empty `part` is found in any text but an empty one, where begin and end are the same; callers
// therefore test for an empty key themselves.
bool containsRun(const Characters& whole, const Characters& part) {
    return std::search(whole.begin(), whole.end(), part.begin(), part.end()) != whole.end();
}

// The characters past the first `count`.
Characters dropFirst(const Characters& characters, std::size_t count) {
    // The min keeps the iterator in range: a count past the end gives an empty list.
    return Characters(characters.begin() + static_cast<std::ptrdiff_t>(std::min(count, characters.size())),
                      characters.end());
}

std::string joined(const Characters& characters) {
    std::string text;
    for (const auto& c : characters) text += c;
    return text;
}

bool isMask(const std::string& character) { return maskCharacters().count(character) > 0; }

// iOS puts curly quotes, dashes and an ellipsis where plain ones were typed;
// in a shown text they count as what was typed.
std::string plainForm(const std::string& character) {
    // The ellipsis maps to a single full stop, which is enough because missingSymbols asks only
    // whether a symbol is present, not how often: "..." shown as "…" counts as there.
    static const std::map<std::string, std::string, std::less<>> plain{
        {"\u2019", "'"},  {"\u2018", "'"},  {"\u201C", "\""}, {"\u201D", "\""}, {"\u00AB", "\""},
        {"\u00BB", "\""}, {"\u2014", "-"},  {"\u2013", "-"},  {"\u2026", "."},
    };
    const auto found = plain.find(character);
    return found == plain.end() ? character : found->second;
}

// Letter keys as characters, the form every comparison below works on.
Characters letterKeyCharacters(std::string_view text) { return charactersOf(letterKey(text)); }

// Folded for the arrival check: case and diacritics, no locale, trimmed.
Characters arrivalForm(std::string_view text) {
    return charactersOf(text::trimmed(text::folded(text, {true, true, false})));
}

// `shown` is the start of `typed`, or `old` followed by the start of it.
bool showsBeginning(const Characters& shown, const Characters& typed, const Characters& old) {
    // The comparison of sizes is strict, so a complete text isn't a beginning, while an empty one
    // is the beginning of any text that isn't empty. With typed "hello", "hel" passes here; with
    // old text "abc", "abche" passes below, because "he" is left once the old text is dropped.
    if (shown.size() < typed.size() && startsWith(typed, shown)) return true;
    if (old.empty() || !startsWith(shown, old)) return false;
    const auto rest = dropFirst(shown, old.size());
    return rest.size() < typed.size() && startsWith(typed, rest);
}

const Node* appNode(const AccessibilityTree& tree) {
    for (const auto& node : tree.nodes)
        if (node.isApplication()) return &node;
    return nullptr;
}

std::optional<std::string> nonEmpty(const std::optional<std::string>& text) {
    if (text && !text->empty()) return text;
    return std::nullopt;
}

// The size a reading's coordinates live in; the engine's screen as the last resort.
Size readingCoordinateSpace(const AccessibilityTree& tree, Size engineScreen) {
    if (tree.displaySize) return *tree.displaySize;
    if (const auto size = tree.applicationSize()) return *size;
    return engineScreen;
}

// A pause that a cancelled task ends early; the caller looks at the
// cancellation itself.
void pause(std::chrono::milliseconds duration) {
    try {
        this_task::sleep(duration);
    } catch (const CancellationError&) {
    }
}

// The first reading after the keys: the current one within 3 seconds, else
// a newer one than `before` within 4 more.
std::optional<AccessibilityTree> firstReading(const std::shared_ptr<DeviceEngine>& engine,
                                              const AccessibilityTree& before) {
    // A reading that is merely late falls through to the second wait, so the two together can take
    // about 7 seconds. Cancellation gives none rather than an exception.
    try {
        auto read = awaitTreeRead(engine, 3);
        if (read.kind == TreeRead::Kind::tree && read.reading) return std::move(read.reading);
    } catch (const CancellationError&) {
        return std::nullopt;
    }
    // A cancellation that didn't surface as an exception above is noticed here, before another 4
    // seconds are spent waiting.
    if (this_task::isCancelled()) return std::nullopt;
    return engine->newerAccessibilityTree(before, 4);
}

// The field as the report names it: its type and its first text.
std::string fieldWording(const Node& field) {
    std::string wording = field.type;
    // The field's value isn't among these, so the name given to a field never carries what was
    // typed into it.
    for (const auto* text : {&field.label, &field.placeholder, &field.identifier})
        if (*text) return wording + " " + quotedText(**text);
    return wording;
}

}  // namespace

std::string quotedText(std::string_view text) { return "\"" + text::escapedForDisplay(text) + "\""; }

// Folds case and keeps only the characters that begin with a letter or a number, so "Hello, World
// 2!" becomes "helloworld2". Accents stay, as a combining mark belongs to its character. Composing
// comes last, so that both ways of writing an accented letter give the same key.
std::string letterKey(std::string_view text) {
    std::string key;
    for (const auto& character : text::graphemes(text::folded(text, {true, false, false}))) {
        const auto first = text::firstScalar(character);
        if (first && (text::isAlphabetic(*first) || text::isNumeric(*first))) key += character;
    }
    return text::nfc(key);
}

// A given field is looked up again in the new reading. Without one, the focused text field is
// taken, and two of them give none, since nothing tells which one got the keys.
std::optional<AccessibilityTree::Node> typedField(const std::optional<AccessibilityTree::Node>& field,
                                                  const AccessibilityTree& in) {
    if (field) return in.counterpart(*field, true);
    std::optional<Node> focused;
    for (const auto& node : in.nodes) {
        if (!node.isFocused || !textInputTypes().count(node.type)) continue;
        if (focused) return std::nullopt;
        focused = node;
    }
    return focused;
}

std::string fieldText(const AccessibilityTree::Node& node) {
    // A value equal to the placeholder is read as an empty field, so a text that happens to be the
    // same as the placeholder reads as empty too.
    if (!node.value || node.value == node.placeholder) return "";
    return *node.value;
}

// Counts the characters of a masked text, or gives none when it isn't one. Three mask characters
// and then "a" give 4; "a" before three mask characters gives none, and so does "a" alone, because
// at least one mask character is required.
std::optional<std::size_t> maskedLength(std::string_view text) {
    const auto characters = text::graphemes(text);
    if (characters.empty() || std::none_of(characters.begin(), characters.end(), isMask)) return std::nullopt;
    // A secure field may show the last character typed in clear for a moment.
    const auto masked = isMask(characters.back()) ? characters.end() : characters.end() - 1;
    if (!std::all_of(characters.begin(), masked, isMask)) return std::nullopt;
    return characters.size();
}

// Finds what was put in by cutting away the start and the end that both texts share: "abcd" turned
// into "abXcd" gives "X". Old text that was replaced isn't reported, and a pure deletion gives an
// empty string.
std::string addedText(std::string_view now, std::string_view before, bool cleared) {
    if (cleared || before.empty()) return std::string(now);
    const auto added = text::graphemes(now);
    const auto old = text::graphemes(before);
    const auto shorter = std::min(added.size(), old.size());
    std::size_t prefix = 0;
    while (prefix < shorter && added[prefix] == old[prefix]) ++prefix;
    // The common end never reaches into the common start of either text.
    const auto longest = std::min(added.size(), old.size()) - prefix;
    // From "aa" to "aaa" the common start already takes 2 characters, so the limit is 0 and the
    // answer is "a"; without the limit the end would overlap the start and the range below would
    // turn backwards.
    std::size_t suffix = 0;
    while (suffix < longest && added[added.size() - 1 - suffix] == old[old.size() - 1 - suffix]) ++suffix;
    return joined(Characters(added.begin() + static_cast<std::ptrdiff_t>(prefix),
                             added.end() - static_cast<std::ptrdiff_t>(suffix)));
}

// Lists the typed symbols that the shown text lacks, each once and in the order typed. For typed
// "a-b!" and shown "a—b" it gives only "!", since the long dash counts as the plain one.
std::vector<std::string> missingSymbols(std::string_view typed, std::string_view shown) {
    std::set<std::string> present;
    for (const auto& character : text::graphemes(shown)) present.insert(plainForm(character));
    std::vector<std::string> missing;
    for (const auto& character : text::graphemes(typed)) {
        // Punctuation and symbols of one scalar each, ASCII or not (a dash
        // a keyboard layer types, a currency sign): letters, digits and
        // blanks of any kind are judged by the letter key instead.
        const auto scalar = text::firstScalar(character);
        // Encoding the first scalar again and comparing tells whether it is the whole character; a
        // cluster of several scalars, such as many emoji, is passed over.
        if (!scalar || text::fromUTF32(std::u32string(1, *scalar)) != character) continue;
        if (text::isLetterOrDigit(*scalar) || text::isWhitespace(*scalar)) continue;
        if (present.count(plainForm(character)) ||
            std::find(missing.begin(), missing.end(), character) != missing.end())
            continue;
        missing.push_back(character);
    }
    return missing;
}

// Two forms are tried because each misses cases. The letter key sees past changed punctuation, but
// typed "hi!!" and shown "hi!" both have the key "hi", which looks complete; the arrival form
// keeps the symbols and sees that one is still to come.
bool stillArriving(std::string_view shown, std::string_view typed, std::string_view before) {
    if (showsBeginning(letterKeyCharacters(shown), letterKeyCharacters(typed), letterKeyCharacters(before)))
        return true;
    return showsBeginning(arrivalForm(shown), arrivalForm(typed), arrivalForm(before));
}

std::optional<TypedField> frontAppGone(const AccessibilityTree& before, const AccessibilityTree& after) {
    const Node* was = appNode(before);
    const Node* is = appNode(after);
    // With no application in one of the readings there is nothing to compare, and that isn't taken
    // as a sign that the app left.
    if (!was || !is) return std::nullopt;
    // An alert sits over the app; the app itself is still there.
    for (const auto& node : after.nodes)
        if (node.type == "Alert") return std::nullopt;
    // Process numbers decide only when both readings have positive ones, so an app that was
    // relaunched under the same name counts as gone. Otherwise the labels decide.
    const bool changed = was->pid && is->pid && *was->pid > 0 && *is->pid > 0 ? *was->pid != *is->pid
                                                                                : was->label != is->label;
    if (!changed) return std::nullopt;
    // An empty name for the app now in front becomes none, which typedElsewhereReport words as the
    // Home Screen.
    return TypedField{TypedField::Gone{nonEmpty(was->label).value_or("SpringBoard"), nonEmpty(is->label)}};
}

// Judges one pair of readings in a fixed order: whether the app left, which field took the keys,
// then what that field shows. Unknown means the readings prove neither success nor failure, so it
// must not be treated as a failed typing.
TypedField judgeTypedField(std::string_view typed, const std::optional<AccessibilityTree::Node>& field,
                           const AccessibilityTree& before, const AccessibilityTree& after, Size screen) {
    const auto typedKey = letterKeyCharacters(typed);
    if (auto gone = frontAppGone(before, after)) return std::move(*gone);

    std::vector<Node> candidates;
    for (const auto& node : after.nodes)
        if (textInputTypes().count(node.type) && node.isVisible(screen)) candidates.push_back(node);
    // What each candidate showed before the keys, by index; new fields have none.
    std::map<std::int64_t, std::string> oldText;
    for (const auto& candidate : candidates)
        if (const auto earlier = before.counterpart(candidate, false)) oldText[candidate.index] = fieldText(*earlier);
    // A field without an earlier counterpart never counts as changed: its text may have been there
    // when it appeared.
    auto changedNow = [&](const Node& node) {
        const auto old = oldText.find(node.index);
        return old != oldText.end() && old->second != fieldText(node);
    };

    std::optional<Node> target;
    // A named element that takes no text (a button the agent's ref named) is
    // judged as if none was named: the keys went wherever the focus was.
    if (field && textInputTypes().count(field->type)) {
        target = after.counterpart(*field, candidates, true);
    } else {
        // Changed text is stronger evidence than focus. Exactly one changed field is the target;
        // focus is asked only when none changed, and two changed fields leave the target open even
        // if one of them has the cursor.
        std::vector<const Node*> changed, focused;
        for (const auto& candidate : candidates) {
            if (changedNow(candidate)) changed.push_back(&candidate);
            if (candidate.isFocused && oldText.count(candidate.index)) focused.push_back(&candidate);
        }
        if (changed.size() == 1)
            target = *changed.front();
        else if (changed.empty() && focused.size() == 1)
            target = *focused.front();
        if (!target) {
            // With no text field on screen before the keys or after them,
            // nothing could take them (a home screen, a list); a field that
            // was there before and is gone may have taken them and left.
            const auto noFieldBefore = std::none_of(before.nodes.begin(), before.nodes.end(), [&](const Node& n) {
                return textInputTypes().count(n.type) && n.isVisible(screen);
            });
            // With fields on screen, the keys went nowhere only if none changed, none has the
            // cursor and none is new. Any of these leaves room for a field having taken them, and
            // the verdict is Unknown.
            const bool untouched =
                candidates.empty()
                    ? noFieldBefore
                    : changed.empty() &&
                          std::none_of(candidates.begin(), candidates.end(), [](const Node& n) { return n.isFocused; }) &&
                          std::all_of(candidates.begin(), candidates.end(),
                                      [&](const Node& n) { return oldText.count(n.index) > 0; });
            return untouched ? TypedField{TypedField::Nowhere{}} : TypedField{TypedField::Unknown{}};
        }
    }
    // Only a named text field that isn't found among the visible ones gets here; the other branch
    // has returned already if it had no target.
    if (!target) return TypedField{TypedField::Unknown{}};

    const std::string shown = fieldText(*target);
    const auto targetOld = oldText.find(target->index);
    if (const auto masked = maskedLength(shown)) {
        const std::size_t previous =
            targetOld == oldText.end() ? 0 : maskedLength(targetOld->second).value_or(0);
        const auto count = text::graphemeCount(typed);
        // Either total is right, since the old text may have been replaced or added to. With 4
        // masked before and 6 typed, 6 and 10 pass, while 8 means that keys were lost.
        const bool ok = *masked == count || *masked == previous + count;
        return TypedField{TypedField::Shows{*target, shown, ok, after}};
    }
    // Without mask characters a secure field gives no count to check, for instance when it is
    // empty or shows its only character in clear.
    if (target->type == "SecureTextField") return TypedField{TypedField::Unknown{}};
    // A field that was empty and still reads empty is no proof of failure by itself. It becomes
    // one only when another field changed and now holds the typed letters, which shows that the
    // keys landed there.
    if (shown.empty() && targetOld != oldText.end() && targetOld->second.empty()) {
        for (const auto& other : candidates) {
            if (other.index == target->index || !changedNow(other)) continue;
            if (!typedKey.empty() && containsRun(letterKeyCharacters(fieldText(other)), typedKey))
                return TypedField{TypedField::Shows{*target, "", false, after}};
        }
        return TypedField{TypedField::Unknown{}};
    }
    // The letters must stand in one run, anywhere in the field, so text around them does no harm:
    // typed "Hi, Bob!" is found in "x hi, bob!" as "hibob" within "xhibob". A text without letters
    // or digits is judged by its symbols alone.
    const bool ok = (typedKey.empty() || containsRun(letterKeyCharacters(shown), typedKey)) &&
                    missingSymbols(typed, shown).empty();
    return TypedField{TypedField::Shows{*target, shown, ok, after}};
}

// Reads the field back after the keys and keeps reading while the text still looks like a
// beginning of what was typed. It returns the last verdict that showed the field, even a bad one,
// and leaves the reporting to the caller.
TypedField readTypedField(const std::string& typed, const std::optional<AccessibilityTree::Node>& field,
                          const AccessibilityTree& before, const std::shared_ptr<DeviceEngine>& engine) {
    using namespace std::chrono_literals;
    // A blank text leaves no letters or symbols to look for, so no reading is spent on it.
    if (text::trimmed(typed).empty() || !takesComposedText(*engine)) return TypedField{TypedField::Unknown{}};
    Size screen;
    try {
        screen = engine->screenSize();
    } catch (...) {
        return TypedField{TypedField::Unknown{}};
    }
    const auto clock = Clock::shared();
    const auto keysEnded = clock->monotonic();
    const auto first = firstReading(engine, before);
    if (!first)
        return TypedField{TypedField::Unread{std::chrono::duration<double>(clock->monotonic() - keysEnded).count()}};

    auto verdict = judgeTypedField(typed, field, before, *first, readingCoordinateSpace(*first, screen));
    // The 8 seconds start once the first reading has been judged, so they come on top of the time
    // firstReading took.
    const auto deadline = clock->monotonic() + 8s;
    auto lastChange = clock->monotonic();
    if (!verdict.shows() || verdict.shows()->ok) return verdict;

    // The field shows less than was typed: keys may still be on their way.
    for (;;) {
        // This refers into `verdict`, so it must not be used after `verdict` is assigned further
        // down; each turn of the loop takes it anew.
        const auto& shows = *verdict.shows();
        const auto earlier = before.counterpart(shows.node, false);
        const std::string old = earlier ? fieldText(*earlier) : "";
        // A text that isn't a beginning of the typed one, such as one autocorrection changed,
        // won't be mended by waiting, so its verdict is returned at once.
        if (!stillArriving(shows.text, typed, old) || clock->monotonic() >= deadline || this_task::isCancelled())
            return verdict;
        const double left = std::chrono::duration<double>(deadline - clock->monotonic()).count();
        // Each wait is at most 1.5 seconds and never longer than what is left, so a single wait
        // doesn't overrun the deadline by design of its limit.
        const auto newer = engine->newerAccessibilityTree(shows.after, std::clamp(left, 0.0, 1.5));
        if (!newer) {
            // The pause keeps the loop from spinning when the engine answers without a reading
            // straight away; the deadline still ends it.
            pause(200ms);
            continue;
        }
        // Later readings are judged for the field found first, not for `field`, so the target
        // can't jump to another one midway. `before` stays the reading from ahead of the keys, so
        // the old text is still told apart.
        auto next =
            judgeTypedField(typed, shows.node, before, *newer, readingCoordinateSpace(*newer, screen));
        // If the field can't be judged any more, the last verdict that showed it is worth more
        // than an Unknown.
        if (!next.shows()) return verdict;
        if (next.shows()->text != shows.text) {
            lastChange = clock->monotonic();
            verdict = std::move(next);
            if (verdict.shows()->ok) return verdict;
            continue;
        }
        verdict = std::move(next);
        // Unchanged text ends the wait once 1.5 seconds have passed since the last change, well
        // before the deadline; every change starts that time again.
        if (clock->monotonic() - lastChange >= 1500ms) return verdict;
        pause(200ms);
    }
}

// Builds the failure in two wordings, a message and the fuller content for the agent. The first
// explanation that fits wins: masked count, the caller's reason, another script, missing symbols,
// changed text, nothing arrived.
MCPToolFailure typedTextReport(const std::string& typed, const AccessibilityTree::Node& field,
                               const std::string& shows, const std::optional<std::string>& name,
                               bool returnNotPressed, const std::optional<std::string>& reason) {
    const auto typedCount = text::graphemeCount(typed);
    const auto shownCount = text::graphemeCount(shows);
    const auto wording = name ? *name : fieldWording(field);
    const auto masked = maskedLength(shows);
    // What a secure field shows is never quoted: what is typed into it is
    // secret, and one character of it may be shown in clear.
    const bool secure = masked || field.type == "SecureTextField";

    const auto shownScript = AccessibilityTree::Keyboard::script(shows);
    const auto typedScript = AccessibilityTree::Keyboard::script(typed);
    // The script is mentioned only when it isn't Latin and differs from that of the typed text, so
    // Cyrillic shown for typed Cyrillic draws no remark.
    const std::string scriptRemark =
        shownScript && *shownScript != "Latin" && shownScript != typedScript ? ", " + *shownScript + " letters" : "";
    const std::string returnText = returnNotPressed ? " Return wasn't pressed." : "";

    std::string explanation;
    if (masked) {
        explanation = "A secure field shows a dot per character: " + std::to_string(*masked) + " for the " +
                      std::to_string(typedCount) +
                      " typed, so some keys didn't reach it (or it limits its length). Empty it and type again "
                      "(fill or type_text clear=true).";
    } else if (reason) {
        explanation = *reason;
    } else if (shownScript && (typedScript ? *typedScript != *shownScript : !letterKey(typed).empty())) {
        explanation = "The app turned the keys Tolvane types (a US keyboard's) into " + *shownScript +
                      " letters: an app types in the layout of the keyboard that was on screen when it got its "
                      "first key, until it quits. Show a Latin keyboard (its globe key), relaunch the app "
                      "(launch_app relaunch=true), then type again (fill or type_text clear=true).";
    } else if (!shows.empty()) {
        const auto typedKey = letterKeyCharacters(typed);
        const auto missing = missingSymbols(typed, shows);
        // All the letters arrived and only symbols are lacking: typed "a@b" and shown "a\"b" share
        // the key "ab", but "@" is missing. That points to the keyboard's layout rather than to
        // lost keys.
        if (!typedKey.empty() && containsRun(letterKeyCharacters(shows), typedKey) && !missing.empty()) {
            std::string symbols;
            // A masked text was dealt with above, so this is a secure field showing clear text;
            // the symbols are counted, not quoted, as they are part of the secret.
            if (secure) {
                symbols = std::to_string(missing.size()) + (missing.size() == 1 ? " symbol" : " symbols") +
                          " typed";
            } else {
                for (const auto& symbol : missing) symbols += (symbols.empty() ? "" : " ") + quotedText(symbol);
            }
            explanation = "It has the letters but not " + symbols +
                          ": the app types in the layout of the keyboard that was on screen when it got its first "
                          "key, until it quits, and one of another layout (Spanish, German, French, UK English…) "
                          "turns some of a US keyboard's keys into other characters. Show the English (US) keyboard "
                          "(its globe key), relaunch the app (launch_app relaunch=true), then type again (fill or "
                          "type_text clear=true).";
        } else {
            explanation =
                "The keyboard or the app changed it (autocorrection, a keyboard of another layout such as German, "
                "which swaps y and z, a keyboard that composes text such as Chinese, Japanese or Vietnamese Telex, "
                "or a field that filters what it takes). Take a screenshot to see it.";
        }
    } else {
        explanation = "Nothing reached it: take a screenshot to see which field has the focus.";
    }

    const std::string head = "Typed " + std::to_string(typedCount) + " characters into " + wording;
    std::string shownPart = "it's empty";
    if (!shows.empty() && secure) {
        shownPart = "it shows " + std::to_string(shownCount) + " characters";
    } else if (!shows.empty()) {
        // The cut is made at whole characters: a text of 81 is shown as its first 80 and an
        // ellipsis, one of 80 in full.
        shownPart = "it shows " + quotedText(shownCount > 80 ? text::prefixGraphemes(shows, 80) + "…" : shows);
    }
    // The message gives only the count of what the field shows; the content below may quote it.
    auto message = head + ", but the field doesn't show them (it shows " + std::to_string(shownCount) +
                   " characters" + scriptRemark + ")." + returnText;
    auto content = "Error: " + head + ", but " + shownPart + "." + returnText + " " + explanation;
    return MCPToolFailure(std::move(message), {MCPContent::makeText(std::move(content))}, ToolErrorCode::failed);
}

MCPToolFailure typedElsewhereReport(const std::string& typed, const std::string& app,
                                    const std::optional<std::string>& now, const std::optional<std::string>& into,
                                    bool returnNotPressed) {
    // The apps' names are the device's text.
    auto message = "Typed " + std::to_string(text::graphemeCount(typed)) + " characters" +
                   (into ? " into " + *into : "") + ", but " + text::escapedForDisplay(app) +
                   " isn't in front anymore (" + (now ? text::escapedForDisplay(*now) + " is" : "the Home Screen is") +
                   "): it quit or another app took its place, so they may have gone nowhere." +
                   (returnNotPressed ? " Return wasn't pressed." : "");
    // The content is built from the message, so it has to come before the message is moved away in
    // the return.
    auto content = "Error: " + message + " Take a screenshot to see the screen, open the app again (launch_app) and type again.";
    return MCPToolFailure(std::move(message), {MCPContent::makeText(std::move(content))}, ToolErrorCode::failed);
}

// True only when a reading taken after the keys proves that no text field took them. `before` must
// be older than the keys. A blank text, a missing reading or any exception, cancellation included,
// gives false, so doubt never produces the note.
bool keysWentNowhere(const std::string& typed, const AccessibilityTree& before,
                     const std::shared_ptr<DeviceEngine>& engine) {
    if (text::trimmed(typed).empty()) return false;
    try {
        const auto screen = engine->screenSize();
        const auto after = firstReading(engine, before);
        // No field is named here, so the verdict rests on which fields changed, have the cursor or
        // are new.
        return after &&
               judgeTypedField(typed, std::nullopt, before, *after, readingCoordinateSpace(*after, screen))
                   .isNowhere();
    } catch (...) {
        return false;
    }
}

std::string keysWentNowhereNote() {
    return "Not checked: no text field on screen has the cursor or changed after the keys, so they may have gone "
           "nowhere. If the text belongs in a field, fill it (fill) or tap it first, then read it back (list_elements).";
}

// `waited` is in seconds and is given with one decimal, so 7.04 reads as 7.0.
std::string notCheckedNote(const DeviceRecord& device, double waited) {
    return "Not checked: " + device.name + " was still describing its screen " + formatFixed(waited, 1) +
           " s after the keys, so Tolvane couldn't read the field back. Read it (list_elements) or take a "
           "screenshot to check it.";
}

}  // namespace tolvane::TolvaneTools
