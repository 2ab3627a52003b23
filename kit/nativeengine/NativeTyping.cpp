// Typing, the device pasteboard, the on-screen keyboard and the system
// gestures on a real device.
#include "nativeengine/NativeEngine.h"

namespace tolvane {

void NativeEngine::type(const std::string&) { notBuiltYet("Typing"); }
void NativeEngine::typeWithoutKeyboard(const std::string&) { notBuiltYet("Pasting"); }
void NativeEngine::typeStroke(NativeSession&, const HIDStroke&, bool) { notBuiltYet("Typing"); }
void NativeEngine::pasteText(NativeSession&, const std::string&) { notBuiltYet("Pasting"); }
PasteboardContents NativeEngine::pasteboard() { notBuiltYet("The clipboard"); }
void NativeEngine::setPasteboard(const std::string&) { notBuiltYet("The clipboard"); }
void NativeEngine::toggleOnScreenKeyboard() { notBuiltYet("The keyboard toggle"); }
void NativeEngine::perform(SystemGesture) { notBuiltYet("System gestures"); }
void NativeEngine::putKeys(NativeSession&, const std::vector<std::uint16_t>&, bool) {}
std::uint16_t NativeEngine::pasteKey() const { return 0x19; }

}  // namespace tolvane
