/*
 * Lists the app's agent tools as a table or as JSON. The running app is asked first; when its
 * answer holds no tool list, a list saved on disk is used, and the command fails if that can't be
 * used either. Both sources are brought to the same object shape and sorted by name, so the
 * printing code needn't know where a tool came from.
 */
#include "cli/ToolsCommand.h"

#include <algorithm>
#include <cctype>
#include <memory>

#include <nlohmann/json.hpp>

#include "cli/AppStateQueries.h"
#include "cli/CLIFailure.h"
#include "cli/CLIOutput.h"
#include "foundation/Json.h"
#include "foundation/StoredFile.h"
#include "foundation/Text.h"
#include "foundation/Uuid.h"

namespace tolvane {

namespace {

using nlohmann::json;

constexpr std::size_t toolSummaryLimit = 90;

// How long the running app may take to list its tools.
constexpr double toolsListTimeout = 15;

// Takes one grapheme and judges it by its first byte. The cast matters because std::isspace is
// undefined for negative values, which bytes of non-ASCII text can be. The no-break space takes
// several bytes in UTF-8, so it is compared whole.
bool blank(const std::string& character) {
    return character.empty() || std::isspace(static_cast<unsigned char>(character.front())) ||
           character == "\u00a0";
}

// The description's first sentence, at most 90 characters as the user sees
// them. A sentence ends at a full stop that ends a word (a blank or the end
// follows), outside brackets, and not the one of "e.g." or "i.e.": the stops
// of "an .app", "com.apple.Maps" and "(e.g. Maps)" end nothing. Full stops
// before the first word are left out.
std::string toolSummary(const std::string& description) {
    const auto characters = text::graphemes(description);
    std::size_t start = 0;
    while (start < characters.size() && characters[start] == ".") ++start;
    std::string first;
    int depth = 0;
    for (std::size_t i = start; i < characters.size(); ++i) {
        const auto& character = characters[i];
        if (character == "(" || character == "[" || character == "{") ++depth;
        // Depth stops at zero: a stray closing bracket would otherwise make it negative, and no
        // later full stop would end the sentence. Bracket kinds aren't matched to each other. If a
        // bracket is never closed, the text runs on to the end and only the length limit cuts it.
        if ((character == ")" || character == "]" || character == "}") && depth > 0) --depth;
        if (character == "." && depth == 0 && (i + 1 == characters.size() || blank(characters[i + 1]))) {
            // The current full stop isn't in `first` yet, so for "Press a key, i.e. Home" the last
            // word reads "i.e" here. The comparison is case-sensitive.
            const auto word = first.substr(first.find_last_of(" (") == std::string::npos ? 0 : first.find_last_of(" (") + 1);
            if (word != "e.g" && word != "i.e") break;
        }
        first += character;
    }
    // The ellipsis counts towards the limit: 90 characters stay as they are, while 91 become the
    // first 89 and "…".
    if (text::graphemeCount(first) > toolSummaryLimit) return text::prefixGraphemes(first, toolSummaryLimit - 1) + "…";
    return first;
}

}  // namespace

// The app sends the schema as JSON text. Anything that doesn't parse to an object or array is
// replaced by an empty object.
json toolObject(const CLIToolInfo& info) {
    json schema = readJson(info.inputSchema);
    if (!schema.is_object() && !schema.is_array()) schema = json::object();
    return {{"name", info.name}, {"description", info.description}, {"inputSchema", std::move(schema)}};
}

// Only the presence of the "device" key under "properties" counts; its value isn't looked at.
bool takesDevice(const CLIToolInfo& info) {
    const json schema = readJson(info.inputSchema);
    if (!schema.is_object()) return false;
    const auto properties = schema.find("properties");
    return properties != schema.end() && properties->is_object() && properties->contains("device");
}

// Defaults fill in missing keys only. A key that is present is copied with whatever type it has.
json Tools::savedToolObject(const json& entry) {
    json tool = {{"name", ""}, {"description", ""}, {"inputSchema", json::object()}};
    for (const char* key : {"name", "description", "inputSchema"})
        if (const auto it = entry.find(key); it != entry.end()) tool[key] = *it;
    return tool;
}

// All or nothing: a single entry that isn't an object rejects the whole list. An empty array is a
// valid list and gives an empty vector, not none.
std::optional<std::vector<json>> Tools::savedToolObjects(const std::filesystem::path& file) {
    const auto stored = StoredFile::read(file, StoredFile::settingsLimit);
    if (stored.state != StoredFile::State::read) return std::nullopt;
    const json saved = readJson(stored.bytes);
    if (!saved.is_object()) return std::nullopt;
    const auto list = saved.find("tools");
    if (list == saved.end() || !list->is_array()) return std::nullopt;
    std::vector<json> tools;
    for (const auto& entry : *list) {
        if (!entry.is_object()) return std::nullopt;
        tools.push_back(savedToolObject(entry));
    }
    return tools;
}

// Properties "y" and "x" give the cell "x,y"; a tool without a usable schema gets an empty cell.
std::array<std::string, 3> Tools::row(const json& tool) {
    std::string arguments;
    if (const auto schema = tool.find("inputSchema"); schema != tool.end() && schema->is_object()) {
        if (const auto properties = schema->find("properties");
            properties != schema->end() && properties->is_object()) {
            // The object's keys come sorted by their bytes: code-point order.
            for (const auto& [name, _] : properties->items()) {
                if (!arguments.empty()) arguments += ",";
                arguments += name;
            }
        }
    }
    return {textFor("name", tool), arguments, toolSummary(textFor("description", tool))};
}

std::vector<json> Tools::sortByName(std::vector<json> tools) {
    std::vector<std::pair<std::string, json>> keyed;
    keyed.reserve(tools.size());
    // std::move is only a cast here, so the name is read before the tool is moved into the pair,
    // whichever argument is evaluated first.
    for (auto& tool : tools) keyed.emplace_back(textFor("name", tool), std::move(tool));
    // Names compare by bytes, so "Z" comes before "a"; tools with equal names keep the order they
    // came in.
    std::stable_sort(keyed.begin(), keyed.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    std::vector<json> sorted;
    sorted.reserve(keyed.size());
    for (auto& [_, tool] : keyed) sorted.push_back(std::move(tool));
    return sorted;
}

std::vector<json> Tools::toolObjects(const std::optional<CLIResponse>& answer, const std::filesystem::path& savedList) {
    std::vector<json> tools;
    // An answer with an empty tool list still counts as an answer and doesn't fall back to the
    // saved list.
    if (answer && answer->tools) {
        for (const auto& info : *answer->tools) tools.push_back(toolObject(info));
    } else if (auto saved = savedToolObjects(savedList)) {
        tools = std::move(*saved);
    } else {
        throw unusableToolList(savedList);
    }
    return sortByName(std::move(tools));
}

// JSON keeps the full descriptions and schemas; only the table shortens them through row().
std::string Tools::rendered(const std::vector<json>& tools, bool asJSON) {
    if (asJSON) return jsonText(json{{"tools", tools}});
    std::vector<std::vector<std::string>> rows;
    rows.reserve(tools.size());
    for (const auto& tool : tools) {
        const auto cells = row(tool);
        rows.emplace_back(cells.begin(), cells.end());
    }
    return formatTable({"TOOL", "ARGUMENTS", "WHAT IT DOES"}, rows);
}

void Tools::declare(CommandArguments& arguments) {
    output.declare(arguments);
}

void Tools::run() {
    runReporting(output.json, [&] {
        const CLIRequest request(CLIRequest::Command::tools, std::nullopt, std::nullopt, std::nullopt, std::nullopt,
                                 Uuid::random().string());
        const auto tools = toolObjects(askRunningApp(request, toolsListTimeout), savedToolListURL());
        CLIConsole::out() << rendered(tools, output.json) << '\n';
        CLIConsole::out().flush();
    });
}

namespace {
// The name "tools" must match the entry in commandGroups(), which is how root() finds this
// command.
const RegisterCommand toolsCommand{[] {
    return CommandType{{"tools", Tools::abstract, "", std::nullopt, {}}, [] { return std::make_unique<Tools>(); }, {},
                       std::nullopt};
}};
}  // namespace

}  // namespace tolvane
