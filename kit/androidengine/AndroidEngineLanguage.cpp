// The device's language.
#include "androidengine/AndroidEngine.h"

namespace tolvane {

DeviceLanguage AndroidEngine::deviceLanguage() {
    notBuiltYet("Reading the language");
}

DeviceLanguage AndroidEngine::setLanguage(const std::string&, const std::optional<std::string>&) {
    notBuiltYet("Changing the language");
}

}  // namespace tolvane
