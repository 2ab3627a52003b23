// The device's clipboard.
#include "androidengine/AndroidEngine.h"

namespace tolvane {

PasteboardContents AndroidEngine::pasteboard() {
    notBuiltYet("Reading the clipboard");
}

void AndroidEngine::setPasteboard(const std::string&) {
    notBuiltYet("Setting the clipboard");
}

std::optional<std::string> AndroidEngine::copySelection() {
    notBuiltYet("Copying");
}

void AndroidEngine::pasteFromMac(const std::string&) {
    notBuiltYet("Pasting");
}

}  // namespace tolvane
