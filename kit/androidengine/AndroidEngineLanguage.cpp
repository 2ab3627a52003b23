// The device's language: its locale list, read and changed by the helper
// jar's locale program under app_process.
#include "androidengine/AndroidEngine.h"

#include "android/ADB.h"
#include "android/UIAutomatorTree.h"
#include "devices/DeviceLanguage.h"
#include "foundation/Text.h"
#include "foundation/TolvaneError.h"

namespace tolvane {

namespace {

constexpr double helperTimeout = 15;

}  // namespace

AndroidEngine::LanguageHelperReply AndroidEngine::languageHelperReply(std::string_view output) {
    for (auto piece : text::nonEmptyPieces(output, '\n')) {
        const auto line = text::trimmedSpacesAndTabs(piece);
        if (line.starts_with("LOCALES ")) {
            std::vector<std::string> locales;
            for (auto tag : text::nonEmptyPieces(line.substr(8), ',')) locales.emplace_back(tag);
            return {std::move(locales), std::nullopt};
        }
        if (line.starts_with("FAILED"))
            return {std::nullopt, TolvaneError("Android refused the language change: " +
                                               std::string(text::trimmedSpacesAndTabs(line.substr(6))))};
    }
    return {};
}

std::vector<std::string> AndroidEngine::runLanguageHelper(const std::optional<std::string>& locale) {
    const auto level = sdkLevel();
    if (!level || *level < 24)
        throw TolvaneError::refusal(ToolErrorCode::unsupported,
                                    device_.name +
                                        " runs Android 6 or older: set_language needs Android 7 or later. Change "
                                        "its language in Settings › Languages & input.");
    const auto& jar = UIAutomatorTree::helperJarURL();
    if (!jar) throw TolvaneError("tolvane-hierarchy.jar is missing from Tolvane");
    for (int attempt = 0;; ++attempt) {
        const auto helper = hierarchy_->installHelperJar(*jar).path;
        std::string line = "CLASSPATH=" + helper + " app_process / com.vantorel.tolvane.SystemLocales";
        if (locale) line += " " + ADB::quote(*locale);
        const auto output = ADB::shell(serial_, line, sdk_, helperTimeout);
        auto reply = languageHelperReply(output);
        if (reply.locales) return std::move(*reply.locales);
        if (reply.refusal) throw *reply.refusal;
        // No answer from this copy: the next try pushes a new one.
        hierarchy_->forgetCopy(helper);
        if (attempt == 0) continue;
        const auto excerpt = text::prefixGraphemes(text::trimmed(output), 200);
        throw TolvaneError(device_.name + " didn't run Tolvane's language helper" +
                           (excerpt.empty() ? "." : ": " + excerpt));
    }
}

DeviceLanguage AndroidEngine::deviceLanguage() {
    return DeviceLanguage{runLanguageHelper(std::nullopt), std::nullopt, false};
}

DeviceLanguage AndroidEngine::setLanguage(const std::string& language, const std::optional<std::string>& locale) {
    const auto tag = DeviceLanguage::androidTag(language, locale);
    std::vector<std::string> locales;
    watchingScreen(1.0, [&] { locales = runLanguageHelper(tag); });
    const std::optional<std::string> first = locales.empty() ? std::nullopt : std::optional(locales.front());
    if (!DeviceLanguage::shows(tag, first))
        throw TolvaneError("Set " + device_.name + "'s language to " + tag + ", but it reports " +
                           first.value_or("none") + " first.");
    return DeviceLanguage{std::move(locales), std::nullopt, false};
}

}  // namespace tolvane
