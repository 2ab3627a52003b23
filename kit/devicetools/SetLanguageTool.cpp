/*
 * Changes a device's language and words the answer the agent gets. setLanguage turns the arguments
 * into a tag and a locale, refuses real watches and TVs, resolves the device with its engine, and
 * asks that engine for its LanguageSwitching side. The engine's result, not the request, then
 * feeds both the stored record and languageAnswer, so the agent hears what the device reports. An
 * engine without that side gets the same refusal as a watch or TV.
 */
#include "devicetools/SetLanguageTool.h"

#include <memory>
#include <optional>
#include <string>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "clirecords/CLILanguage.h"
#include "clirecords/CLIRecords.h"
#include "devices/DeviceLanguage.h"
#include "devices/DeviceRecord.h"
#include "devices/LocaleServices.h"
#include "devicetools/DeviceHandlers.h"
#include "engine/DeviceEngine.h"
#include "engine/LanguageSwitching.h"
#include "foundation/TolvaneError.h"
#include "mcp/MCPCall.h"
#include "screentools/PromptHandoff.h"
#include "toolbase/AgentHost.h"
#include "toolbase/ToolArguments.h"
#include "toolbase/ToolDevices.h"
#include "toolbase/ToolRows.h"

namespace tolvane::TolvaneTools {

namespace {

// What set_language is given.
struct SetLanguageArguments {
    std::optional<std::string> device;
    std::string language;               // a language tag as the agent wrote it
    std::optional<std::string> locale;  // a locale as the agent wrote it
    static SetLanguageArguments read(const nlohmann::json& arguments) {
        // A missing language becomes empty text here and goes through the same tag check as a
        // written one.
        return {deviceArgument(arguments), stringArgument("language", arguments).value_or(""),
                stringArgument("locale", arguments)};
    }
};

std::optional<std::string> languageCodeOf(const std::optional<std::string>& identifier) {
    // No identifier and an identifier without a language code both give nothing, so languageAnswer
    // treats two unknown codes as equal.
    if (!identifier) return std::nullopt;
    return LocaleServices::components(*identifier).languageCode;
}

// A real iPhone or iPad, not a simulator, emulator or Android phone.
bool isRealAppleDevice(const DeviceRecord& device) { return !device.isVirtual() && !device.isAndroid(); }

}  // namespace

TolvaneError languageUnsupportedReason(const DeviceRecord& device) {
    // The general advice stands unless the device is a watch or a TV, whose language is changed
    // elsewhere.
    std::string reason = "change it in its Settings, or run one app in another language with launch_app's language";
    if (device.isWatch())
        reason = "an Apple Watch shows its iPhone's language (the Watch app on the iPhone \u203A General \u203A Language & "
                 "Region)";
    else if (device.isTV())
        reason = "change it in the Apple TV's Settings \u203A General \u203A Language";
    return TolvaneError::refusal(ToolErrorCode::unsupported,
                                 "set_language changes iPhones, iPads, their simulators and Android devices, not " +
                                     device.name + ": " + reason + ".");
}

std::string languageAnswer(const DeviceLanguage& result, const std::string& requested, bool localeGiven,
                           const DeviceRecord& device, DeviceEngine& engine) {
    // The engine's first language is the one named. The requested tag stands in only when the
    // result lists no languages.
    const auto primary = result.primary();
    std::string answer = device.name + " shows " + DeviceLanguage::title(primary.value_or(requested)) + " now";
    if (result.locale) answer += ", region format " + *result.locale;
    answer += ".";
    // A single language was named already. With "fr" and "en" the answer adds "Its languages, in
    // order: fr, en."
    if (result.languages.size() > 1)
        answer += fmt::format(" Its languages, in order: {}.", fmt::join(result.languages, ", "));

    if (device.isAndroid()) {
        answer += " Apps redrew in it; one given its own language (launch_app's language) keeps that one.";
    } else if (result.restarted) {
        // The lock sentence below needs a definite yes from isLocked: when the engine can't tell,
        // the answer says nothing about a lock.
        answer += " SpringBoard started again, so the apps that were open closed.";
        // A real device locks after the change, as it does when the user
        // changes its language in Settings.
        if (isRealAppleDevice(device) && engine.isLocked() == true)
            answer += " iOS locked " + device.name + ", as after a language change in Settings: " +
                      onlyUserCanUnlock(&device, "Face ID or passcode",
                                        promptHandling("passcode", device.udid.text())) +
                      " before the next step.";
    }

    // Compares language codes, not whole identifiers: "fr" with region format en_US gets the hint,
    // while "en-GB" with en_US doesn't, as both are "en". A locale the agent gave itself gets no
    // hint, even when the languages differ.
    if (!localeGiven && result.locale && languageCodeOf(primary) != languageCodeOf(result.locale)) {
        answer += " Its region format stays " + *result.locale + ": dates and numbers follow it unless you give a locale";
        if (const auto likely = primary ? DeviceLanguage::likelyLocale(*primary) : std::nullopt)
            answer += " (e.g. locale " + *likely + ")";
        answer += ".";
    }
    return answer;
}

std::vector<MCPContent> setLanguage(const nlohmann::json& json, const ToolContext& context) {
    const auto arguments = SetLanguageArguments::read(json);
    auto& host = *context.host;
    // The arguments are checked before any device is looked up, started or mirrored.
    const auto tag = DeviceLanguage::languageTag(arguments.language);
    // An empty locale counts as left out, so the engine gets none and the answer may still give
    // the region format hint.
    std::optional<std::string> locale;
    if (const auto& given = arguments.locale; given && !given->empty())
        locale = DeviceLanguage::localeIdentifier(*given);
    const auto& argument = arguments.device;

    // A real watch or TV is refused before its engine is reached; whatever
    // this look-up can't find, resolving the device below tells.
    const auto named = [&]() -> std::optional<DeviceRecord> {
        try {
            // Only a TolvaneError is swallowed. The same argument is resolved again below, where
            // the failure reaches the agent.
            return device(argument, false, host);
        } catch (const TolvaneError&) {
            return std::nullopt;
        }
    }();
    // Simulated watches and TVs pass this check; whether their engine can switch languages decides
    // below.
    if (named && !named->isVirtual() && (named->isWatch() || named->isTV())) throw languageUnsupportedReason(*named);

    const auto resolvedDevice = deviceAndEngine(argument, host);
    const auto& record = resolvedDevice.first;
    const auto& engine = resolvedDevice.second;
    // Whether a device can change its language is read from its engine's type, so an engine opts
    // in by implementing LanguageSwitching.
    const auto switching = std::dynamic_pointer_cast<LanguageSwitching>(engine);
    if (!switching) throw languageUnsupportedReason(record);

    // If this throws, no agent action is marked and no record is stored.
    const auto result = switching->setLanguage(tag, locale);
    host.markAgentAction(record);
    storeRecord(MCPCall::current(), CLILanguage::of(result, tag));
    return {MCPContent::makeText(languageAnswer(result, tag, locale.has_value(), record, *engine))};
}

}  // namespace tolvane::TolvaneTools
