/*
 * Reads and writes language, locale and keyboard preferences by running tools inside the simulator
 * through Simctl, and restarts the processes that show them. Reads export a whole defaults domain
 * as a property list and pick keys out of it, strictly for the language and leniently for the
 * keyboards. Writes pass the ICU-backed tag checks before the first command runs. The restart and
 * the keyboard read each use child tasks, which are cancelled when the work beside them fails.
 */
#include "simulator/SimulatorPreferences.h"

#include <unicode/uloc.h>

#include <algorithm>
#include <chrono>

#include "foundation/Task.h"
#include "foundation/TolvaneError.h"
#include "protocols/plist/PropertyList.h"
#include "simulator/Simctl.h"

namespace tolvane {

namespace {

constexpr double defaultsTimeout = 20;
constexpr double launchctlTimeout = 30;
constexpr auto springBoardPause = std::chrono::milliseconds(400);

Shell::Output exportDomain(const std::string& udid, const std::string& domain) {
    return Simctl::run({"spawn", udid, "defaults", "export", domain, "-"}, defaultsTimeout);
}

// All or nothing: a missing key, a value that isn't an array or a single item that isn't a string
// gives an empty list, so "en" followed by a number yields nothing rather than just "en".
std::vector<std::string> strings(const PlistDictionary& domain, std::string_view key) {
    const auto* value = domain.find(key);
    const auto* array = value ? value->array() : nullptr;
    if (!array) return {};
    std::vector<std::string> out;
    for (const auto& item : *array) {
        if (!item.string()) return {};
        out.push_back(*item.string());
    }
    return out;
}

std::optional<std::string> string(const PlistDictionary& domain, std::string_view key) {
    const auto* value = domain.find(key);
    if (value && value->string()) return *value->string();
    return std::nullopt;
}

// The exported domain, or an empty one when it isn't a readable dictionary.
PlistDictionary lenientDomain(const Shell::Output& output) {
    try {
        auto list = PropertyList::read(std::span<const std::uint8_t>(output.stdout));
        // The dictionary belongs to the local list, so it is returned as a copy.
        if (const auto* dictionary = list.dictionary()) return *dictionary;
    } catch (const PropertyListError&) {
    }
    return {};
}

void requireLanguageTag(const std::string& tag, const char* what) {
    if (!isLanguageTag(tag))
        throw TolvaneError::refusal(ToolErrorCode::invalidArguments,
                                    "\"" + tag + "\" isn't a BCP 47 " + what);
}

bool isKeywordCharacter(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
}

// Locale keywords: key=value pairs joined by ";" ("rg=gbzzzz",
// "calendar=japanese;numbers=latn"); a value may hold "-" and "_".
bool areLocaleKeywords(std::string_view keywords) {
    // Each pass checks one pair and moves past its ";". For "calendar=japanese;numbers=latn" the
    // first pair ends at 17 and the next starts at 18. After a trailing ";" the last pair is
    // empty, has no "=" and is refused, as is an empty keyword string.
    for (std::size_t start = 0;;) {
        const auto end = std::min(keywords.find(';', start), keywords.size());
        const auto pair = keywords.substr(start, end - start);
        const auto equals = pair.find('=');
        if (equals == std::string_view::npos || equals == 0 || equals + 1 == pair.size()) return false;
        const auto key = pair.substr(0, equals);
        const auto value = pair.substr(equals + 1);
        // The split is at the first "=", and a value may not hold another, so "a=b=c" is refused
        // here.
        if (!std::all_of(key.begin(), key.end(), isKeywordCharacter) ||
            !std::all_of(value.begin(), value.end(), [](char c) { return isKeywordCharacter(c) || c == '-' || c == '_'; }))
            return false;
        if (end == keywords.size()) return true;
        start = end + 1;
    }
}

// A locale is a tag, perhaps followed by "@" and keywords, which a region
// format chosen apart from the language carries ("en_US@rg=gbzzzz").
void requireLocale(const std::string& locale) {
    const auto at = locale.find('@');
    // For "en_US@rg=gbzzzz" the "@" is at 5: "en_US" must be a tag and "rg=gbzzzz" valid keywords.
    // A second "@" falls into the keywords, whose characters don't include it.
    const bool valid = at == std::string::npos
                           ? isLanguageTag(locale)
                           : isLanguageTag(std::string_view(locale).substr(0, at)) &&
                                 areLocaleKeywords(std::string_view(locale).substr(at + 1));
    if (!valid)
        throw TolvaneError::refusal(ToolErrorCode::invalidArguments, "\"" + locale + "\" isn't a BCP 47 locale");
}

// The -k flag makes launchctl kill a running instance first; without it a service that is already
// up would not be restarted.
void kickstart(const std::string& udid, const std::string& service) {
    Simctl::run({"spawn", udid, "launchctl", "kickstart", "-k", "user/foreground/" + service}, launchctlTimeout);
}

}  // namespace

bool isLanguageTag(std::string_view tag) {
    if (tag.empty() || tag.size() >= ULOC_FULLNAME_CAPACITY) return false;
    auto isAsciiLetter = [](char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); };
    // Starting with a letter also rules out a leading "-", so an accepted tag can't look like an
    // option among the arguments of defaults.
    if (!isAsciiLetter(tag.front())) return false;
    std::string dashed(tag);
    for (char& c : dashed) {
        if (c == '_') c = '-';
        if (!isAsciiLetter(c) && !(c >= '0' && c <= '9') && c != '-') return false;
    }
    char localeID[ULOC_FULLNAME_CAPACITY] = {};
    std::int32_t parsed = 0;
    UErrorCode status = U_ZERO_ERROR;
    auto length = uloc_forLanguageTag(dashed.c_str(), localeID, sizeof localeID, &parsed, &status);
    // ICU can stop at a part it can't read and still report success, so the parsed length must
    // equal the whole tag. The unterminated-string warning isn't a failure to U_FAILURE and has to
    // be tested apart, because localeID is read as a C string below.
    if (U_FAILURE(status) || status == U_STRING_NOT_TERMINATED_WARNING || length <= 0 ||
        parsed != static_cast<std::int32_t>(dashed.size()))
        return false;
    char written[ULOC_FULLNAME_CAPACITY] = {};
    status = U_ZERO_ERROR;
    // The strict flag makes ICU fail on a locale it can't express fully as a tag, instead of
    // dropping the part.
    length = uloc_toLanguageTag(localeID, written, sizeof written, true, &status);
    return U_SUCCESS(status) && status != U_STRING_NOT_TERMINATED_WARNING && length > 0;
}

DeviceLanguage simulatorLanguage(const std::string& udid) {
    auto output = exportDomain(udid, "-g");
    auto list = PropertyList::read(std::span<const std::uint8_t>(output.stdout));
    const auto* global = list.dictionary();
    if (!global) throw TolvaneError("The simulator's global preferences aren't a dictionary");
    return {strings(*global, "AppleLanguages"), string(*global, "AppleLocale"), false};
}

void writeSimulatorLanguage(const std::string& udid, const std::vector<std::string>& languages,
                            const std::string& locale) {
    // Every language and the locale are checked before the first run, so a bad locale doesn't
    // leave the languages already changed.
    for (const auto& language : languages) requireLanguageTag(language, "language tag");
    requireLocale(locale);
    std::vector<std::string> write{"spawn", udid, "defaults", "write", "-g", "AppleLanguages", "-array"};
    write.insert(write.end(), languages.begin(), languages.end());
    Simctl::run(write, defaultsTimeout);
    // The type is given as -string so that defaults stores the locale as text and doesn't parse it
    // as a property list.
    Simctl::run({"spawn", udid, "defaults", "write", "-g", "AppleLocale", "-string", locale}, defaultsTimeout);
}

std::optional<std::string> waitForSpringBoardStartup(const std::string& udid, double timeout) {
    try {
        // With -1, notifyutil exits after the first such notification, so the run's end is the
        // signal and the timeout bounds the wait.
        return Simctl::run({"spawn", udid, "notifyutil", "-1", "com.apple.springboard.finishedstartup"}, timeout)
            .stdoutText();
    } catch (...) {
        return std::nullopt;
    }
}

void restartSpringBoard(const std::string& udid, double timeout) {
    // The wait starts first, so that the notification can't go by unseen.
    auto startup = Task<std::optional<std::string>>::child(
        [udid, timeout] { return waitForSpringBoardStartup(udid, timeout); }, "tolvane.springboard-startup");
    try {
        try {
            kickstart(udid, "com.apple.chronod");
        } catch (...) {
            // chronod's restart is a courtesy: how it went changes nothing.
        }
        this_task::sleep(springBoardPause);
        // SpringBoard goes last, after chronod and the pause, since its start-up is what the child
        // task listens for.
        kickstart(udid, "com.apple.SpringBoard");
    } catch (...) {
        // If the pause or the kickstart fails, the listener is cancelled rather than left waiting
        // for its full timeout.
        startup.cancel();
        throw;
    }
    // The result isn't looked at: a wait that timed out or failed returns normally, just like one
    // that saw the notification.
    startup.wait();
}

DeviceKeyboards readDeviceKeyboards(const std::string& udid) {
    // Both exports are started before either is waited for, so they can overlap.
    auto keyboardExport = Task<Shell::Output>::child(
        [udid] { return exportDomain(udid, "com.apple.keyboard.preferences"); }, "tolvane.keyboards-export");
    auto globalExport =
        Task<Shell::Output>::child([udid] { return exportDomain(udid, "-g"); }, "tolvane.global-export");
    Shell::Output keyboardOutput;
    try {
        keyboardOutput = keyboardExport.value();
    } catch (...) {
        // A failed keyboard export makes the other result useless; it is cancelled and waited for
        // before the error leaves, so that it doesn't outlive this call.
        globalExport.cancel();
        globalExport.wait();
        throw;
    }
    auto globalOutput = globalExport.value();
    // Failed runs have already thrown from value(). From here an unreadable domain only becomes an
    // empty one, whose keys read as empty lists or no locale.
    auto keyboards = lenientDomain(keyboardOutput);
    auto global = lenientDomain(globalOutput);
    return {strings(keyboards, "KeyboardsCurrentAndNext"), strings(global, "AppleKeyboards"),
            strings(global, "AppleLanguages"), string(global, "AppleLocale")};
}

}  // namespace tolvane
