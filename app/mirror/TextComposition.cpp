#include "mirror/TextComposition.h"

#include <utility>

#include "foundation/Text.h"

namespace tolvane {

namespace {

std::int64_t compositionUnits(char32_t c) { return c > 0xFFFF ? 2 : 1; }

// The longest start of the text that is at most `units` UTF-16 units long.
std::string compositionPrefix(const std::string& s, std::int64_t units) {
    const auto scalars = text::toUTF32(s);
    std::size_t kept = 0;
    std::int64_t used = 0;
    while (kept < scalars.size() && used + compositionUnits(scalars[kept]) <= units)
        used += compositionUnits(scalars[kept++]);
    return text::fromUTF32(std::u32string_view(scalars).substr(0, kept));
}

}  // namespace

TextComposition::TextComposition(Hooks hooks, After after) : hooks_(std::move(hooks)), after_(std::move(after)) {}

std::int64_t TextComposition::utf16Length(const std::string& s) {
    std::int64_t units = 0;
    for (char32_t c : text::toUTF32(s)) units += compositionUnits(c);
    return units;
}

void TextComposition::insertText(const std::string& text, std::optional<Range> replacement) {
    if (discarding_) return;
    cutUnsentText(replacement);
    markedText_.clear();
    markedSelection_ = {};
    composedText_ += text;
    changed();
    scheduleComposedTextFlush();
}

void TextComposition::setMarkedText(const std::string& text, Range selection, std::optional<Range> replacement) {
    if (discarding_) return;
    cutUnsentText(replacement);
    markedText_ = text;
    markedSelection_ = selection;
    changed();
    scheduleComposedTextFlush();
}

void TextComposition::unmarkText() {
    if (discarding_ || markedText_.empty()) return;
    composedText_ += std::exchange(markedText_, {});
    markedSelection_ = {};
    changed();
    scheduleComposedTextFlush();
}

bool TextComposition::deleteBackward() {
    if (discarding_ || !markedText_.empty() || composedText_.empty()) return false;
    composedText_ = text::prefixGraphemes(composedText_, text::graphemeCount(composedText_) - 1);
    changed();
    scheduleComposedTextFlush();
    return true;
}

// An input method replacing text it inserted earlier may reach back only
// into the unsent text, and must cover its end: text already sent can't be
// replaced.
bool TextComposition::cutUnsentText(std::optional<Range> replacement) {
    if (!replacement) return false;
    const auto composed = utf16Length(composedText_);
    const auto marked = utf16Length(markedText_);
    const auto end = replacement->location + replacement->length;
    if (replacement->location < 0 || replacement->location > composed || end < composed || end > composed + marked)
        return false;
    composedText_ = compositionPrefix(composedText_, replacement->location);
    markedText_.clear();
    return true;
}

void TextComposition::finishComposition() {
    if (composedText_.empty() && markedText_.empty()) return;
    commitMarkedText();
    flushComposedText();
}

void TextComposition::commitMarkedText() {
    if (markedText_.empty()) return;
    composedText_ += std::exchange(markedText_, {});
    markedSelection_ = {};
    // The input method may answer the discard by committing or clearing
    // what it held; that is already taken.
    discarding_ = true;
    if (hooks_.discardMarkedText) hooks_.discardMarkedText();
    discarding_ = false;
    changed();
}

void TextComposition::flushComposedText() {
    ++generation_;
    scheduled_ = false;
    if (composedText_.empty()) return;
    const auto text = std::exchange(composedText_, {});
    if (hooks_.type) hooks_.type(text);
    changed();
}

// Every input-method event starts the pause again.
void TextComposition::scheduleComposedTextFlush() {
    const auto generation = ++generation_;
    scheduled_ = false;
    if (composedText_.empty() || !after_) return;
    scheduled_ = true;
    std::weak_ptr<int> alive = alive_;
    after_(pause, [this, alive, generation] {
        if (alive.expired() || generation != generation_) return;
        flushComposedText();
    });
}

void TextComposition::changed() {
    if (hooks_.changed) hooks_.changed();
}

}  // namespace tolvane
