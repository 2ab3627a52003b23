/*
 * Sends text to a device and decides, piece by piece, how much of it must be checked on the
 * screen. typeFromMac takes a native engine's device, unless it is a TV or a watch, through
 * typeInTurn inside that device's typing turn; otherwise the text is one engine call. typeInTurn
 * holds the unsent rest and asks needsReadBack again before each piece, so once the layout is sure
 * for the app, everything left goes out at once. A static initialiser hands typeFromMac to
 * setMacTyping.
 */
#include "typingtools/MacTyping.h"

#include <algorithm>
#include <vector>

#include "devices/DeviceRecord.h"
#include "engine/DeviceEngine.h"
#include "foundation/Task.h"
#include "foundation/Text.h"
#include "logging/Log.h"
#include "typing/KeyboardLayouts.h"
#include "typing/MacTypingRoute.h"
#include "typingtools/PasteVerdicts.h"
#include "typingtools/TextScripts.h"
#include "typing/TypingTurns.h"

namespace tolvane::TolvaneTools {

namespace {

// A piece is short enough to read back in one look, and ends after a blank
// when one stands in its second half, so words aren't cut.
constexpr std::size_t pieceLength = 80;
constexpr std::size_t blankFrom = 40;

bool isBlank(std::string_view character) {
    const auto first = text::firstScalar(character);
    return first && text::isWhitespace(*first);
}

bool allKeyed(std::string_view text, const KeyboardLayout& layout) {
    const auto characters = text::graphemes(text);
    return std::all_of(characters.begin(), characters.end(),
                       [&](const std::string& character) { return layout.characterStrokes(character).has_value(); });
}

// The text in the device's turn on a real iPhone or iPad.
void typeInTurn(const std::string& text, const std::shared_ptr<DeviceEngine>& engine,
                const std::function<void()>& onTyped) {
    const auto& device = engine->device();
    if (auto script = KeyboardLayouts::shared().otherScript(device.udid.text())) {
        Log::info("[" + device.logTag() + "] paste: through the device's clipboard (its keys came out in " + *script +
                  " letters)");
        pasteThroughClipboard(text, *engine);
        return;
    }
    // Lives across all pieces: the lambda below holds it by reference, and afterPiece clears it
    // once the first piece is out.
    bool first = true;
    const auto afterTyping = [&](const std::string& piece) { afterPiece(piece, device, first, onTyped); };
    std::string rest = text;
    while (!rest.empty()) {
        this_task::checkCancellation();
        auto app = onlyRunningApp(*engine);
        std::optional<AccessibilityTree> tree;
        // The tree is read only when the one running app hasn't already settled the question. If
        // the tree names the app in front, that app replaces the guess and the question is asked
        // again below.
        if (needsReadBack(rest, app, device.udid.text())) {
            tree = engine->accessibilityTreeIfRunning();
            if (tree)
                if (auto front = readingApp(*tree)) app = front;
        }
        if (!needsReadBack(rest, app, device.udid.text())) {
            engine->type(rest);
            afterTyping(rest);
            return;
        }
        const auto piece = nextPiece(rest);
        const bool more = typePieceAndRead(piece, app, engine, afterTyping, tree);
        // The piece is a front part of the rest and never empty here, so each round shortens the
        // rest and the loop ends.
        rest.erase(0, piece.size());
        if (!more && !rest.empty()) {
            // A read-back ended by cancellation reads as "nothing to tell":
            // the rest must not go out after it.
            this_task::checkCancellation();
            engine->type(rest);
            afterTyping(rest);
            return;
        }
    }
}

}  // namespace

void typeFromMac(const std::string& text, const std::shared_ptr<DeviceEngine>& engine,
                 const std::function<void()>& onTyped);

namespace {
// The engines type the Mac's text through the tools' typing.
const bool macTypingRouted = (setMacTyping(typeFromMac), true);
}  // namespace

void typeFromMac(const std::string& text, const std::shared_ptr<DeviceEngine>& engine,
                 const std::function<void()>& onTyped) {
    const auto& device = engine->device();
    if (engine->kind() == EngineKind::native && !device.isTV() && !device.isWatch() && !text.empty()) {
        // The lambda borrows text, engine and onTyped by reference, so it must have finished
        // before this call returns.
        TypingTurns::shared().inTurn(device.udid.text(), [&] { typeInTurn(text, engine, onTyped); });
        return;
    }
    // Empty text comes here on every device: typeInTurn's loop would not run once for it, and
    // onTyped would stay silent.
    engine->type(text);
    if (onTyped) onTyped();
}

std::optional<std::int64_t> onlyRunningApp(const DeviceEngine& engine) {
    // An engine that gives no list counts as one with no running app.
    const auto apps = engine.runningApps().value_or(std::vector<RunningApp>{});
    std::optional<std::int64_t> only;
    for (const auto& app : apps) {
        if (!app.isRunning()) continue;
        if (only) return std::nullopt;
        only = app.pid;
    }
    return only;
}

bool needsReadBack(std::string_view text, std::optional<std::int64_t> app, const std::string& udid) {
    auto& layouts = KeyboardLayouts::shared();
    // Only characters the layout has keys for can come out wrong through a layout. If none are
    // left, or just blanks, the test below holds (it also holds for an empty list) and nothing is
    // read back.
    const auto keyed = keyedCharacters(text, layouts.layout(udid));
    const auto characters = text::graphemes(keyed);
    if (std::all_of(characters.begin(), characters.end(), isBlank)) return false;
    if (!app) return true;
    if (!layouts.isChecked(static_cast<std::int32_t>(*app), udid)) return true;
    return !layouts.sureStrokes(keyed, udid).has_value();
}

std::string nextPiece(std::string_view rest) {
    const auto characters = text::graphemes(rest);
    if (characters.size() <= pieceLength) return std::string(rest);
    std::size_t count = pieceLength;
    // Looks backwards for the last blank among the first 80 characters. With 100 characters and
    // that blank at index 60, the piece is 61 characters long, blank included; with it at index
    // 30, the piece is the full 80, since a cut there would leave it too short.
    for (std::size_t p = pieceLength; p-- > 0;) {
        if (!isBlank(characters[p])) continue;
        if (p >= blankFrom) count = p + 1;
        break;
    }
    std::string piece;
    for (std::size_t i = 0; i < count; ++i) piece += characters[i];
    return piece;
}

void afterPiece(std::string_view piece, const DeviceRecord& device, bool& first,
                const std::function<void()>& onTyped) {
    if (first) {
        // Cleared before the callback runs, so a callback that throws still counts as the first
        // one.
        first = false;
        if (onTyped) onTyped();
        return;
    }
    // The layout is looked up for each piece, so what is known at that moment decides which
    // characters have keys.
    if (allKeyed(piece, KeyboardLayouts::shared().layout(device.udid.text()))) return;
    if (onTyped) onTyped();
}

}  // namespace tolvane::TolvaneTools
