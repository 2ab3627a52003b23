// Typing text.
#include "androidengine/AndroidEngine.h"

#include "android/ADB.h"
#include "android/ADBDevice.h"
#include "foundation/Text.h"

namespace tolvane {

void AndroidEngine::type(const std::string&) {
    notBuiltYet("Typing");
}

void AndroidEngine::typeComposedText(const std::string&) {
    notBuiltYet("Typing");
}

// The API level reader of text entry, which the language change needs too.
std::optional<std::int64_t> AndroidEngine::sdkLevel() {
    if (device_.androidPhone && device_.androidPhone->apiLevel) return device_.androidPhone->apiLevel;
    if (device_.emulator && device_.emulator->apiLevel) return device_.emulator->apiLevel;
    const auto answer = ADB::shell(serial_, "getprop ro.build.version.sdk", sdk_, 5);
    return ADB::decimal(text::trimmed(answer));
}

}  // namespace tolvane
