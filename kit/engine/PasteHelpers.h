#pragma once
// What the engines do after pasting text through a device's clipboard: iOS
// may ask the user whether to allow the paste, and the agent has to hear of it.
#include <string_view>

#include "engine/TextRecognizer.h"
#include "foundation/Geometry.h"

namespace tolvane {

class MirrorSurface;

// Looks at the mirror picture up to three times, 0.4 s apart, and throws a
// TolvaneError that tells the agent what to do when it shows the paste
// prompt; returns normally when none of the looks does. `pastedWhole` says
// whether the whole text was pasted (the keyboard's keys came out as other
// characters) or only what a US keyboard can't type. In a cancelled task the
// looks still happen, without the waits.
void checkPastePrompt(MirrorSurface& surface, std::string_view text, bool pastedWhole, Size pointSize,
                      TextRecognizer& recognizer = TextRecognizer::shared());

}  // namespace tolvane
