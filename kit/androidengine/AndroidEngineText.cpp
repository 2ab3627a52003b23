// Typing text: whole pieces through the device-side text helper where it
// can insert them, character by character as the mirror's text messages
// where it can't; tabs and line feeds of a plain text always as messages.
#include <algorithm>
#include <charconv>
#include <cmath>
#include <chrono>

#include "android/ADB.h"
#include "android/ADBCommands.h"
#include "android/AndroidBackend.h"
#include "android/UIAutomatorTree.h"
#include "androidengine/AndroidEngine.h"
#include "foundation/Task.h"
#include "foundation/Text.h"
#include "foundation/TolvaneError.h"
#include "logging/Log.h"
#include "typing/TypingTurns.h"

#include "android/ADBDevice.h"

namespace tolvane {

namespace {

constexpr std::size_t longestEdit = 262'144;
// The helper needs Android 7.0.
constexpr std::int64_t helperFromLevel = 24;
constexpr double getpropTimeout = 5;
constexpr auto keyPause = std::chrono::milliseconds(50);

bool isSeparator(std::string_view character) {
    return character == "\t" || character == "\n";
}

}  // namespace

bool AndroidEngine::needsUnicodeInput(std::string_view character) {
    for (const char32_t scalar : text::toUTF32(character))
        if (scalar != U'\t' && scalar != U'\n' && (scalar < 32 || scalar > 127)) return true;
    return false;
}

bool AndroidEngine::isPlain(std::span<const std::string> characters) {
    return std::none_of(characters.begin(), characters.end(), needsUnicodeInput);
}

std::vector<AndroidEngine::TypingStep> AndroidEngine::typingSteps(const std::string& text) {
    auto characters = text::graphemes(text);
    std::size_t bodyEnd = characters.size();
    while (bodyEnd > 0 && characters[bodyEnd - 1] == "\n") --bodyEnd;

    std::vector<TypingStep> steps;
    auto add = [&](std::string piece, bool keys) {
        if (!piece.empty()) steps.push_back(TypingStep{std::move(piece), keys});
    };
    // The tail is line feeds alone, a byte each.
    const std::size_t tail = characters.size() - bodyEnd;
    if (!isPlain(std::span(characters).first(bodyEnd))) {
        add(text.substr(0, text.size() - tail), false);
    } else {
        // Pieces between runs of separators go to the helper, the runs as keys.
        std::string run;
        bool runIsKeys = false;
        for (std::size_t i = 0; i < bodyEnd; ++i) {
            const bool separator = isSeparator(characters[i]);
            if (separator != runIsKeys) {
                add(std::move(run), runIsKeys);
                run.clear();
                runIsKeys = separator;
            }
            run += characters[i];
        }
        add(std::move(run), runIsKeys);
    }
    add(std::string(tail, '\n'), true);
    return steps;
}

namespace {

bool helperInserts(std::optional<std::int64_t> level) {
    return (!level || *level >= helperFromLevel) && UIAutomatorTree::helperJarURL();
}

TypingTime keysFor(std::size_t strokes) {
    return TypingTime{strokes, double(strokes) * std::chrono::duration<double>(keyPause).count(), 0};
}

std::optional<std::int64_t> recordedLevel(const DeviceRecord& device) {
    if (device.androidPhone && device.androidPhone->apiLevel) return device.androidPhone->apiLevel;
    if (device.emulator && device.emulator->apiLevel) return device.emulator->apiLevel;
    return std::nullopt;
}

}  // namespace

TypingTime AndroidEngine::keyTypingTime(const std::string& text) const {
    // The record's level only: no call reaches the device to judge a text.
    const bool inserts = helperInserts(recordedLevel(device_));
    std::size_t strokes = 0;
    for (const auto& step : typingSteps(text))
        if (step.keys || (!inserts && isPlain(text::graphemes(step.text)))) strokes += text::graphemeCount(step.text);
    return keysFor(strokes);
}

std::size_t AndroidEngine::keysWithin(double seconds) {
    return std::size_t(std::floor(seconds / std::chrono::duration<double>(keyPause).count()));
}

void AndroidEngine::refuseLongEdit(const std::string& text) {
    if (text.size() > longestEdit)
        throw TolvaneError::localized(LocalizedString("That's too much text for one Android edit"), std::nullopt,
                                      false);
}

void AndroidEngine::type(const std::string& text) {
    requireInputReady();
    refuseLongEdit(text);
    if (text.empty()) return;
    // A second entry waits for the one typing now, so that neither's
    // characters land inside the other's.
    TypingTurns::shared().inTurn(device_.udid.text(), [&] {
        wakePhone();
        for (const auto& step : typingSteps(text)) {
            if (step.keys)
                typeKeys(step.text);
            else
                typeChunk(step.text);
        }
    });
}

void AndroidEngine::typeComposedText(const std::string& text) {
    type(text);
}

void AndroidEngine::typeChunk(const std::string& piece) {
    if (piece.empty()) return;
    this_task::checkCancellation();
    noteInput();
    const bool plain = isPlain(text::graphemes(piece));
    const auto level = sdkLevel();
    const auto& jar = UIAutomatorTree::helperJarURL();
    if (level && *level >= helperFromLevel && jar && insertWithHelper(piece, *jar)) return;
    // The field needs keys.
    if (!plain)
        throw TolvaneError::localized(
            LocalizedString("This Android field requires keyboard input and cannot accept this Unicode text"));
    // Keys a call can't send before the agent stops waiting aren't begun.
    const auto keys = keysFor(text::graphemeCount(piece));
    if (keys.seconds() > typingBudgetSeconds)
        throw TolvaneError(device_.name + "'s field takes this text only as keys, " + std::to_string(keys.strokes) +
                           " of them, which would take about " +
                           std::to_string(std::int64_t(std::ceil(keys.seconds()))) +
                           " s, and one call types what takes at most " +
                           std::to_string(std::int64_t(typingBudgetSeconds)) +
                           " s, so that it answers before the agent's request times out. Type it in parts.");
    typeKeys(piece);
}

bool AndroidEngine::insertWithHelper(const std::string& piece, const std::filesystem::path& jar) {
    // A copy that vanished from the device, or that its runtime can't start,
    // is pushed again once; then the piece goes by keys.
    for (int attempt = 0;; ++attempt) {
        std::string path;
        try {
            path = hierarchy_->installHelperJar(jar).path;
        } catch (const CancellationError&) {
            throw;
        } catch (const std::exception&) {
            this_task::checkCancellation();
            return false;
        }
        this_task::checkCancellation();
        try {
            if (!commands_->insertText(piece, serial_, path)) return false;
            noteInput();
            return true;
        } catch (const MissingTextHelper& missing) {
            hierarchy_->forgetCopy(path);
            if (attempt > 0) {
                Log::info(tag() + " " + missing.what() + ": typing with keys");
                return false;
            }
        }
    }
}

void AndroidEngine::typeKeys(const std::string& text) {
    for (const auto& character : text::graphemes(text)) {
        this_task::checkCancellation();
        requireInputReady();
        noteInput();
        // Unlike touches and keys, a text message that can't be sent fails
        // the typing: the field would miss a character.
        backend_->send(ScrcpyProtocol::text(character));
        this_task::sleep(keyPause);
    }
}

std::optional<std::int64_t> AndroidEngine::apiLevelReply(std::string_view reply) {
    return text::decimalInteger(text::trimmed(reply));
}

std::optional<std::int64_t> AndroidEngine::sdkLevel() {
    if (auto level = recordedLevel(device_)) return level;
    return apiLevelReply(ADB::shell(serial_, "getprop ro.build.version.sdk", sdk_, getpropTimeout));
}


}  // namespace tolvane
