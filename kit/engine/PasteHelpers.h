#pragma once
// What the engines do after pasting text through a device's clipboard: iOS
// may ask the user whether to allow the paste, and the agent has to hear of it.
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "engine/TextRecognizer.h"
#include "foundation/Geometry.h"

namespace tolvane {

class MirrorSurface;
class TolvaneError;

// How often the engines look for the paste prompt after a paste, and the
// pause before each look.
inline constexpr int pastePromptLooks = 3;
inline constexpr double pastePromptLookPause = 0.4;

// Looks at the mirror picture up to three times, 0.4 s apart, and throws a
// TolvaneError that tells the agent what to do when it shows the paste
// prompt; returns normally when none of the looks does. `pastedWhole` says
// whether the whole text was pasted (the keyboard's keys came out as other
// characters) or only what a US keyboard can't type. In a cancelled task the
// looks still happen, without the waits.
void checkPastePrompt(MirrorSurface& surface, std::string_view text, bool pastedWhole, Size pointSize,
                      TextRecognizer& recognizer = TextRecognizer::shared());

// Takes the characters that end lines off the end of the list (those whose
// first scalar is LF, VT, FF, CR, NEL, LS or PS, so CR LF counts once) and
// says how many there were: pasting puts the rest in, Return does those.
std::size_t dropTrailingLineEnds(std::vector<std::string>& characters);

// What an Apple TV answers for text whose `keyless` characters no key
// types: it has no clipboard to paste them through, so nothing is typed.
TolvaneError keylessOnAppleTV(const std::string& deviceName, const std::string& keyless);

}  // namespace tolvane
