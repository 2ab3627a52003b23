/*
 * Types one piece of text, reads the field back and acts on what it finds, through functions that
 * call each other. typePieceAndRead builds a PieceAttempt, typeAndReadBack fills in its input
 * time, and judge picks the outcome; when a layout was learned, retype changes the same attempt
 * and goes round again. What is learned goes into the shared KeyboardLayouts, keyed by the
 * device's udid. A false result, unlike true, tells the caller to stop reading pieces back.
 */
#include "typingtools/PasteVerdicts.h"

#include "devices/DeviceRecord.h"
#include "engine/DeviceEngine.h"
#include "foundation/Text.h"
#include "logging/Log.h"
#include "typing/KeyboardLayouts.h"
#include "typingtools/KeyPresses.h"
#include "typingtools/MacTypingReadBack.h"
#include "typingtools/TextScripts.h"
#include "typingtools/TypedField.h"

namespace tolvane::TolvaneTools {

namespace {

// The other-layout verdict stops learning after this many retypes, so a
// piece is typed at most three times.
constexpr int retypeLimit = 2;

// One piece on its way: what typing it again needs, and what changes from
// one attempt to the next.
struct PieceAttempt {
    // The references borrow typePieceAndRead's arguments, so an attempt must not outlive that
    // call.
    const std::string& piece;
    const std::shared_ptr<DeviceEngine>& engine;
    const std::function<void(const std::string&)>& afterTyping;
    std::string udid;
    std::string logPrefix;
    KeyboardLayout layout;
    // Empty while the field's earlier text is unknown; retype can work it out from a read-back.
    std::optional<std::string> before;
    std::optional<std::int64_t> app;
    std::optional<double> lastInputTime;
    int retypes = 0;
};

// Counts graphemes, not bytes, and stops at the start: 5 characters less 2 keeps 3, less 9 keeps
// none.
std::string withoutLastCharacters(std::string_view text, std::int64_t count) {
    const auto characters = text::graphemes(text);
    const auto keep = characters.size() - std::min<std::size_t>(characters.size(), static_cast<std::size_t>(count));
    return text::prefixGraphemes(text, keep);
}

// Types the piece, lets the caller follow up, and reads the field back.
std::optional<PasteRead> typeAndReadBack(PieceAttempt& attempt, const std::optional<std::string>& previousShows) {
    attempt.engine->type(attempt.piece);
    attempt.engine->prepareAccessibility();
    attempt.afterTyping(attempt.piece);
    // Taken after afterTyping, so input which that callback sends counts as the piece's own and
    // not as someone else's.
    attempt.lastInputTime = attempt.engine->lastInputTime();
    return readBackPiece(attempt.piece, attempt.layout, attempt.before, previousShows, attempt.lastInputTime,
                         attempt.engine);
}

// Declared early because retype and judge call each other; the retype count ends the recursion.
bool judge(const std::optional<PasteRead>& read, PieceAttempt& attempt);

// The device's keys typed what the learned layout's do: the piece goes out
// again with that layout's keys, over what the first keys left.
bool retype(const PasteRead& read, const KeyboardLayout& learned, PieceAttempt& attempt) {
    Log::info(attempt.logPrefix + attempt.layout.id() + "'s keys typed what " + learned.id() +
              "'s do (the device's hardware keyboard layout): typing it again with " + learned.id() + "'s");
    pressKey(deleteKeyCode, {}, read.length, *attempt.engine);
    // Must use the text shown before the deletion: "abcxy" with length 2 gives "abc". A known
    // earlier text is kept, as the deletion brings the field back to it.
    if (!attempt.before) attempt.before = withoutLastCharacters(read.shows, read.length);
    // Set before typing again, since both the read-back and the next judge work out strokes from
    // this layout.
    attempt.layout = learned;
    if (read.app) attempt.app = read.app;
    ++attempt.retypes;
    return judge(typeAndReadBack(attempt, read.shows), attempt);
}

bool judge(const std::optional<PasteRead>& read, PieceAttempt& attempt) {
    if (!read) return false;
    // Characters without a key are dropped first, so one of them doesn't leave the whole piece
    // without strokes.
    const auto typable = keyedCharacters(attempt.piece, attempt.layout);
    const auto strokes = attempt.layout.strokes(typable);
    if (!strokes) return false;
    // Two empty times compare equal, which counts as no other input.
    const bool noOtherInput = attempt.engine->lastInputTime() == attempt.lastInputTime;
    auto& layouts = KeyboardLayouts::shared();

    if (std::holds_alternative<PasteRead::Typed>(read->verdict)) {
        // Without the earlier text a match teaches nothing: no layout is noted and no app marked,
        // but later pieces are still read back.
        if (!read->knewWas) return true;
        layouts.note(*strokes, typable, attempt.udid);
        if (const auto app = read->app ? read->app : attempt.app)
            layouts.markChecked(static_cast<std::int32_t>(*app), attempt.udid);
        return true;
    }
    if (const auto* other = std::get_if<PasteRead::Other>(&read->verdict)) {
        if (attempt.retypes >= retypeLimit) return false;
        // Learning comes before the check for other input, so the layouts get this observation
        // even when the piece is left as it is.
        const auto learned = layouts.learn(*strokes, other->reading.typed, attempt.udid);
        if (!learned) return false;
        // Deleting counts back from the end of the field, so after other input it could remove
        // characters the piece didn't make.
        if (noOtherInput) return retype(*read, *learned, attempt);
        Log::info(attempt.logPrefix + attempt.layout.id() + "'s keys typed what " + learned->id() +
                  "'s do (the device's hardware keyboard layout), but other input went to the device since: "
                  "left as it is");
        return false;
    }
    const auto& script = std::get<PasteRead::OtherScript>(read->verdict).script;
    if (!noOtherInput) return false;
    // Recorded before the throw, so the script is already remembered when the caller gets the
    // error.
    layouts.setOtherScript(script, attempt.udid);
    Log::info(attempt.logPrefix + "the keys came out in " + script +
              " letters: left for the user, later pastes go through the device's clipboard");
    throw otherScriptAdvice(script, attempt.engine->device());
}

}  // namespace

std::string keyedCharacters(std::string_view text, const KeyboardLayout& layout) {
    std::string keyed;
    for (const auto& character : text::graphemes(text))
        if (layout.characterStrokes(character)) keyed += character;
    return keyed;
}

std::optional<std::int64_t> readingApp(const AccessibilityTree& tree) {
    for (const auto& node : tree.nodes) {
        // The pid is tested before the type, so an application node that has one is the answer and
        // doesn't end the search.
        if (node.pid) return node.pid;
        if (node.type == "Application") return std::nullopt;
    }
    return std::nullopt;
}

bool typePieceAndRead(const std::string& piece, std::optional<std::int64_t> app,
                      const std::shared_ptr<DeviceEngine>& engine,
                      const std::function<void(const std::string&)>& afterTyping,
                      const std::optional<AccessibilityTree>& tree) {
    const auto& device = engine->device();
    // Stays empty without a tree or a typed field in it.
    std::optional<std::string> before;
    if (tree)
        if (auto field = typedField(std::nullopt, *tree)) before = fieldText(*field);
    PieceAttempt attempt{piece,
                         engine,
                         afterTyping,
                         device.udid.text(),
                         "[" + device.logTag() + "] paste: ",
                         KeyboardLayouts::shared().layout(device.udid.text()),
                         std::move(before),
                         app,
                         std::nullopt,
                         0};
    return judge(typeAndReadBack(attempt, std::nullopt), attempt);
}

}  // namespace tolvane::TolvaneTools
