// The real-device engine's language: the device's interface language and
// region format read from the session, and a change matched against what
// the device offers, sent as one request and confirmed from its answer.
#include <algorithm>

#include "mirror/SampleBufferSurface.h"
#include "nativeengine/NativeEngine.h"
#include "nativeengine/NativeEngineState.h"

namespace tolvane {

namespace {

constexpr double getLanguageTimeout = 15;
constexpr double setLanguageTimeout = 60;
// At most this many near matches are offered in a refusal.
constexpr std::size_t nearMatches = 12;

std::string listedWithCommas(const std::vector<std::string>& list) {
    std::string text;
    for (const auto& entry : list) text += (text.empty() ? "" : ", ") + entry;
    return text;
}

TolvaneError notOffered(const std::string& text) {
    return TolvaneError(text, ToolErrorCode::invalidArguments, false);
}

}  // namespace

LockdownLanguage NativeEngine::lockdownLanguage() {
    return LockdownLanguage::fromJson(request({{"op", "get_language"}}, getLanguageTimeout).json);
}

DeviceLanguage NativeEngine::deviceLanguage() {
    const auto current = lockdownLanguage();
    DeviceLanguage language;
    if (current.language) language.languages = {*current.language};
    language.locale = current.locale;
    return language;
}

std::pair<std::string, std::optional<std::string>> NativeEngine::resolveLanguage(
    const std::string& language, const std::optional<std::string>& locale, const std::string& deviceName,
    const LockdownLanguage& current) {
    const auto listed = DeviceLanguage::listed(language, current.languages);
    if (!listed) {
        const auto near = DeviceLanguage::alternatives(language, current.languages, nearMatches);
        if (!near.empty())
            throw notOffered(deviceName + " doesn't offer " + language + " as such: give one of " + listedWithCommas(near) + ".");
        auto all = current.languages;
        std::sort(all.begin(), all.end());
        throw notOffered(deviceName + " doesn't offer " + DeviceLanguage::title(language) + ". Its languages: " +
                         listedWithCommas(all) + ".");
    }
    const std::string& chosen = *listed;

    if (!locale) {
        if (!current.locale) return {chosen, std::nullopt};
        std::string composed;
        try {
            composed = DeviceLanguage::appleLocale(chosen, std::nullopt, current.locale);
        } catch (const TolvaneError&) {
            return {chosen, std::nullopt};
        }
        const auto entry = DeviceLanguage::listedLocale(composed, current.locales);
        if (entry && entry != current.locale) return {chosen, *entry};
        return {chosen, std::nullopt};
    }

    if (const auto entry = DeviceLanguage::listedLocale(*locale, current.locales)) {
        if (entry == current.locale) return {chosen, std::nullopt};
        return {chosen, *entry};
    }
    const auto near = DeviceLanguage::alternatives(*locale, current.locales, nearMatches);
    std::string refusal = deviceName + " takes no region format " + *locale + " from Tolvane";
    refusal += near.empty() ? "." : ": give one of " + listedWithCommas(near) + ".";
    throw notOffered(refusal);
}

DeviceLanguage NativeEngine::setLanguage(const std::string& language, const std::optional<std::string>& locale) {
    if (state_->device_.isWatch())
        throw TolvaneError::refusal(
            ToolErrorCode::unsupported,
            state_->device_.name +
                " is an Apple Watch: it shows its iPhone's language (the Watch app on the "
                "iPhone › General › Language & Region).");
    if (state_->device_.isTV())
        throw TolvaneError::refusal(ToolErrorCode::unsupported,
                                    state_->device_.name +
                                        " is an Apple TV: change its language in its Settings › General › "
                                        "Language.");

    const auto current = lockdownLanguage();
    const auto [chosen, newLocale] = resolveLanguage(language, locale, state_->device_.name, current);
    if (current.language == chosen && !newLocale) return DeviceLanguage{{chosen}, current.locale, false};

    nlohmann::json body{{"op", "set_language"}, {"language", chosen}};
    if (newLocale) body["locale"] = *newLocale;
    settle();
    markInput();
    const auto reply = request(body, setLanguageTimeout);
    noteInputAgain();

    const auto reported = LockdownLanguage::fromJson(reply.json);
    if (reported.language == chosen) return DeviceLanguage{{chosen}, reported.locale, reported.restarted};
    throw TolvaneError("Set " + state_->device_.name + "'s language to " + chosen + ", but it reports " +
                       reported.language.value_or("none") + ".");
}

}  // namespace tolvane
