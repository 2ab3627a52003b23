// Typing text.
#include "androidengine/AndroidEngine.h"

namespace tolvane {

void AndroidEngine::type(const std::string&) {
    notBuiltYet("Typing");
}

void AndroidEngine::typeComposedText(const std::string&) {
    notBuiltYet("Typing");
}

}  // namespace tolvane
