#include "typingtools/TypingRepairs.h"

#include <chrono>
#include <cstdint>

#include "devices/DeviceRecord.h"
#include "engine/DeviceEngine.h"
#include "foundation/Clock.h"
#include "foundation/Text.h"
#include "logging/Log.h"
#include "toolbase/ToolConstants.h"
#include "toolbase/ToolHelpers.h"
#include "typing/KeyboardRouting.h"
#include "typingtools/KeyPresses.h"

namespace tolvane::TolvaneTools {

namespace {

// How long one reading of the field may take.
constexpr double repairTreeWait = 3;
// Extra characters left after the deletes are deleted again at most this often.
constexpr int topUpPasses = 2;
// Longer pasted texts are left as the field shows them: walking the cursor
// across them key by key would take too long.
constexpr std::size_t longestSpaceRepair = 200;

const std::string retypedReason =
    "The keyboard's keys typed other characters, so Tolvane deleted them and pasted the text, and the field still "
    "shows something else: it changes what it's given (a formatter, a length limit, autocorrection). Take a "
    "screenshot to see it.";

struct ScalarRange {
    char32_t first;
    char32_t last;
};

// Hebrew, Arabic and the scripts beside them, and their presentation forms:
// a cursor walks these texts the other way, so arrow keys can't find a
// blank beside them.
constexpr ScalarRange rightToLeftRanges[] = {{0x0590, 0x08FF}, {0xFB1D, 0xFDFF}, {0xFE70, 0xFEFF}};

std::int64_t repairLength(std::string_view text) { return static_cast<std::int64_t>(text::graphemeCount(text)); }

// Texts a field shows are the same when they are canonically equivalent.
bool sameShownText(std::string_view a, std::string_view b) { return a == b || text::nfc(a) == text::nfc(b); }

// `whole` is `start` followed by more characters.
bool continuesPast(std::string_view whole, std::string_view start) {
    const auto wholeCharacters = text::graphemes(text::nfc(whole));
    const auto startCharacters = text::graphemes(text::nfc(start));
    if (wholeCharacters.size() <= startCharacters.size()) return false;
    for (std::size_t i = 0; i < startCharacters.size(); ++i)
        if (wholeCharacters[i] != startCharacters[i]) return false;
    return true;
}

void pressDeleteTimes(std::int64_t count, DeviceEngine& engine) { pressKey(deleteKeyCode, {}, count, engine); }

// A fresh reading and the field's node in it, or none.
struct RepairReading {
    AccessibilityTree tree;
    AccessibilityTree::Node node;
};
std::optional<RepairReading> readRepairedField(const AccessibilityTree::Node& field,
                                      const std::shared_ptr<DeviceEngine>& engine) {
    auto read = awaitTreeRead(engine, repairTreeWait);
    if (read.kind != TreeRead::Kind::tree || !read.reading) return std::nullopt;
    auto node = read.reading->counterpart(field, true);
    if (!node) return std::nullopt;
    return RepairReading{std::move(*read.reading), std::move(*node)};
}

}  // namespace

std::pair<TypedField, std::optional<std::string>> deleteAndPaste(const std::string& text, const std::string& typed,
                                                                 const AccessibilityTree::Node& field,
                                                                 const std::string& before,
                                                                 const std::shared_ptr<DeviceEngine>& engine,
                                                                 TextPasting& pasting, const std::string& note) {
    if (!typed.empty()) pressDeleteTimes(repairLength(typed), *engine);
    engine->settle();
    const auto clock = Clock::shared();
    const auto keysEnded = clock->monotonic();
    auto held = readRepairedField(field, engine);
    if (!held) {
        // Nothing tells whether the deletes worked; the paste goes in all the
        // same, and the answer says the field couldn't be read.
        const std::chrono::duration<double> waited = clock->monotonic() - keysEnded;
        pasting.typeWithoutKeyboard(text);
        return {TypedField{TypedField::Unread{waited.count()}}, std::nullopt};
    }
    auto now = fieldText(held->node);
    // A field that was still taking keys when the deletes went out shows
    // them after its old text: delete those too.
    for (int passes = 0; passes < topUpPasses && !sameShownText(now, before) && continuesPast(now, before); ++passes) {
        pressDeleteTimes(repairLength(now) - repairLength(before), *engine);
        engine->settle();
        auto next = readRepairedField(held->node, engine);
        if (!next) break;
        held = std::move(next);
        now = fieldText(held->node);
    }
    if (!sameShownText(now, before)) {
        // Pasting beside characters that shouldn't be there would only
        // hide them in a longer text.
        return {TypedField{TypedField::Shows{held->node, now, false, held->tree}}, note};
    }
    pasting.typeWithoutKeyboard(text);
    return {readTypedField(text, held->node, held->tree, engine), retypedReason};
}

void takeOutPastedSpace(const std::string& text, const TypedField& field, const std::string& before,
                        const std::shared_ptr<DeviceEngine>& engine) {
    const auto* shows = field.shows();
    if (!shows || !shows->ok || before.empty() || maskedLength(shows->text)) return;
    if (text::graphemeCount(text) > longestSpaceRepair || hasRightToLeftText(text)) return;
    const auto& keys = pressKeyCodes();
    const auto left = keys.find("left");
    const auto right = keys.find("right");
    if (left == keys.end() || right == keys.end()) return;

    const auto added = addedText(shows->text, before, false);
    const bool both = sameShownText(added, " " + text + " ");
    const bool spaceBefore = both || sameShownText(added, " " + text);
    const bool spaceAfter = both || sameShownText(added, text + " ");
    if (!spaceBefore && !spaceAfter) return;

    const char* where = both ? "each side of" : spaceBefore ? "before" : "after";
    Log::info("[" + engine->device().logTag() + "] typing: the field put a space " + where +
              " the pasted text: taking it out");
    // The cursor stands behind the pasted text.
    if (spaceAfter) pressDeleteTimes(1, *engine);
    if (spaceBefore) {
        const auto length = repairLength(text);
        pressKey(left->second, {}, length, *engine);
        pressDeleteTimes(1, *engine);
        pressKey(right->second, {}, length, *engine);
    }
}

std::optional<CaseOnlyChange> caseOnlyChange(const std::string& text, const TypedField& field,
                                             const AccessibilityTree& before, bool cleared) {
    const auto* shows = field.shows();
    if (!shows || !shows->ok || maskedLength(shows->text)) return std::nullopt;
    std::string old;
    if (!cleared) {
        if (auto earlier = before.counterpart(shows->node, false)) old = fieldText(*earlier);
    }
    auto added = addedText(shows->text, old, cleared);
    if (sameShownText(added, text)) return std::nullopt;
    if (text::graphemeCount(added) != text::graphemeCount(text)) return std::nullopt;
    if (!sameShownText(text::lowercased(added), text::lowercased(text))) return std::nullopt;
    return CaseOnlyChange{shows->node, std::move(added), std::move(old)};
}

bool fieldShowsText(const AccessibilityTree::Node& node) {
    if (node.type == "SecureTextField") return false;
    return !maskedLength(fieldText(node));
}

bool hasRightToLeftText(std::string_view text) {
    for (const char32_t scalar : text::toUTF32(text)) {
        for (const auto& range : rightToLeftRanges)
            if (scalar >= range.first && scalar <= range.last) return true;
    }
    return false;
}

}  // namespace tolvane::TolvaneTools
