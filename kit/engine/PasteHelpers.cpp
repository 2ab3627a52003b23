#include "engine/PasteHelpers.h"

#include <chrono>
#include <string>

#include "accessibility/PromptDetector.h"
#include "foundation/Task.h"
#include "foundation/Text.h"
#include "foundation/TolvaneError.h"
#include "media/MirrorSurface.h"

namespace tolvane {

namespace {

constexpr auto pauseBeforeLook =
    std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::duration<double>(pastePromptLookPause));
constexpr std::chrono::duration<double> recognitionTimeout{1.5};

bool showsPastePrompt(MirrorSurface& surface, Size pointSize, TextRecognizer& recognizer) {
    auto picture = surface.snapshot();
    if (!picture) return false;
    auto lines = recognizer.promptLines(std::move(picture), pointSize, recognitionTimeout);
    if (!lines) return false;
    auto match = PromptDetector::detect(*lines);
    return match && match->kind == "paste";
}

}  // namespace

void checkPastePrompt(MirrorSurface& surface, std::string_view text, bool pastedWhole, Size pointSize,
                      TextRecognizer& recognizer) {
    for (int look = 0; look < pastePromptLooks; ++look) {
        try {
            this_task::sleep(pauseBeforeLook);
        } catch (const CancellationError&) {
            // The paste already happened; the agent still needs to hear of a prompt.
        }
        if (!showsPastePrompt(surface, pointSize, recognizer)) continue;

        const std::string characters = std::to_string(text::graphemeCount(text));
        if (pastedWhole)
            throw TolvaneError::localized(LocalizedString(
                "Pasted the text (%@ characters) through the device's clipboard, as the keyboard's keys came "
                "out as "
                "other characters, and iOS is asking whether to allow the paste. Ask the user to answer it "
                "(request_human_action), or answer it with handle_alert if Tolvane lets you: the app then "
                "pastes "
                "the text (the device's clipboard keeps it). Return wasn't pressed. Check the field "
                "afterwards "
                "(list_elements): beside other text, it may put a space next to the pasted one.",
                {characters}));
        throw TolvaneError::localized(
            LocalizedString("Typed what a US keyboard can, but iOS is asking whether to allow pasting the "
                            "rest (%@ characters a US "
                            "keyboard can't type). Ask the user to answer it (request_human_action) \u2014 "
                            "never tap Allow Paste "
                            "yourself \u2014 or type ASCII instead.",
                            {characters}));
    }
}

std::size_t dropTrailingLineEnds(std::vector<std::string>& characters) {
    std::size_t dropped = 0;
    while (!characters.empty()) {
        const auto first = text::firstScalar(characters.back());
        if (!first) break;
        const char32_t c = *first;
        if (!((c >= 0x0A && c <= 0x0D) || c == 0x85 || c == 0x2028 || c == 0x2029)) break;
        characters.pop_back();
        ++dropped;
    }
    return dropped;
}

TolvaneError keylessOnAppleTV(const std::string& deviceName, const std::string& keyless) {
    return TolvaneError(deviceName + " can't type \"" + keyless +
                        "\": an Apple TV takes what a keyboard types (letters, digits, punctuation), and tvOS has "
                        "no clipboard here to paste the rest");
}

}  // namespace tolvane
