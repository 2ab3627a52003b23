/*
 * Describes the commands for a device's position, its light or dark style, and its language as
 * tool calls. The declared options fill the fields, and each toolCall turns them into a label, a
 * tool name and JSON arguments. Nothing here sends the call: toolCall only returns it.
 */
#include "cli/LocationCommand.h"

#include <cmath>

#include <nlohmann/json.hpp>

#include "cli/CLIFailure.h"
#include "foundation/Json.h"

namespace tolvane {

using nlohmann::json;

const char* const Language::discussion =
    "iPhones and iPads, their simulators and Android devices. On an iPhone or iPad SpringBoard starts again (open apps "
    "close) and a real one locks: unlock it after. A real one takes only the languages and region formats it lists.";

void Location::Set::declareOptions(CommandArguments& arguments) {
    arguments.unrecognizedArguments("coordinates", "Latitude (-90…90), then longitude (-180…180).", coordinates);
}

std::optional<std::pair<double, double>> Location::Set::parsedCoordinates() const {
    // A missing or extra word gives the same empty result as an unreadable number, so callers have
    // a single failure to report.
    if (coordinates.size() != 2) return std::nullopt;
    const auto latitude = readDecimal(coordinates[0]);
    const auto longitude = readDecimal(coordinates[1]);
    if (!latitude || !longitude) return std::nullopt;
    // Not-a-number fails both tests, infinity the bounds.
    if (!(std::fabs(*latitude) <= 90) || !(std::fabs(*longitude) <= 180)) return std::nullopt;
    // For example, 37.3349 and -122.009 are accepted, but in the opposite order -122.009 fails the
    // latitude's bound of 90.
    return std::pair{*latitude, *longitude};
}

void Location::Set::validate() {
    if (!parsedCoordinates()) throw ValidationError(coordinatesMessage);
}

ToolCall Location::Set::toolCall() {
    // Read again from the words, so the call doesn't depend on validate having run.
    const auto position = parsedCoordinates();
    if (!position) throw ValidationError(coordinatesMessage);
    return {"set the location", "set_location", {{"latitude", position->first}, {"longitude", position->second}}, 120};
}

// An empty object, because a default json value would be null.
ToolCall Location::Clear::toolCall() { return {"clear the location", "clear_location", json::object(), 120}; }

void Appearance::declareOptions(CommandArguments& arguments) {
    std::vector<std::string> styles;
    for (const auto style : allCases<Style>()) styles.emplace_back(rawValue(style));
    arguments.argument("style", "light or dark.", styleWord_, styles);
}

void Appearance::validate() {
    // toolCall sends style and not the word, so this has to run first: without it, "dark" would go
    // out as light.
    if (const auto parsed = fromRawValue<Style>(styleWord_)) style = *parsed;
}

ToolCall Appearance::toolCall() {
    return {"change its appearance", "set_appearance", {{"style", std::string(rawValue(style))}}, 120};
}

void Language::declareOptions(CommandArguments& arguments) {
    arguments.argument("language", "A language tag: fr, pt-BR, zh-Hans, ja…", language);
    arguments.option("--locale", "locale", "The region format, e.g. fr_FR, en_GB. Left out: the device's region stays.",
                     locale);
}

ToolCall Language::toolCall() {
    ToolCall call{"change its language", "set_language", {{"language", language}}, 120};
    // Without --locale the key is absent, not null, which leaves the device's region alone.
    if (locale) call.arguments["locale"] = *locale;
    return call;
}

namespace {
// The group has no default: alone it shows its help.
const RegisterCommand locationCommandRegistration{[] {
    return commandGroup({"location", Location::abstract},
                        {
                            commandType<Location::Set>({"set", Location::Set::abstract}),
                            commandType<Location::Clear>({"clear", Location::Clear::abstract}),
                        });
}};
const RegisterCommand appearanceCommandRegistration{
    [] { return commandType<Appearance>({"appearance", Appearance::abstract}); }};
const RegisterCommand languageCommandRegistration{
    [] { return commandType<Language>({"language", Language::abstract, Language::discussion}); }};
}  // namespace

}  // namespace tolvane
