#include "cli/CLIOutput.h"

#include <unistd.h>

#include <iostream>
#include <iterator>
#include <sstream>

#include <nlohmann/json.hpp>

#include "foundation/Json.h"
#include "foundation/Text.h"

namespace tolvane {

namespace {

struct ConsoleStreams {
    std::ostream* out = nullptr;
    std::ostream* err = nullptr;
    std::istream* in = nullptr;
    bool inputIsTerminal = false;
};

ConsoleStreams& redirectedConsole() {
    static ConsoleStreams streams;
    return streams;
}

// Characters (code points) of UTF-8 text: widths of table columns.
std::size_t cellCharacters(const std::string& text) {
    std::size_t count = 0;
    for (const char c : text)
        if ((static_cast<unsigned char>(c) & 0xC0) != 0x80) ++count;
    return count;
}

}  // namespace

std::ostream& CLIConsole::out() { return redirectedConsole().out ? *redirectedConsole().out : std::cout; }
std::ostream& CLIConsole::err() { return redirectedConsole().err ? *redirectedConsole().err : std::cerr; }
std::istream& CLIConsole::in() { return redirectedConsole().in ? *redirectedConsole().in : std::cin; }
bool CLIConsole::inputIsTerminal() {
    return redirectedConsole().in ? redirectedConsole().inputIsTerminal : ::isatty(STDIN_FILENO) == 1;
}

CLIConsole::Redirect::Redirect(std::ostream& out, std::ostream& err, std::istream& in, bool inputIsTerminal) {
    redirectedConsole() = {&out, &err, &in, inputIsTerminal};
}

CLIConsole::Redirect::~Redirect() { redirectedConsole() = {}; }

std::string jsonText(const nlohmann::json& value) {
    if (!value.is_object() && !value.is_array()) return "{}";
    try {
        JsonStyle style;
        style.sortedKeys = true;
        style.pretty = true;
        style.escapeSlashes = false;
        style.wholeDoublesWithFraction = false;
        return text::fromBytesLossy(writeJson(value, style));
    } catch (const std::exception&) {
        return "{}";
    }
}

std::string formatTable(const std::vector<std::string>& header, const std::vector<std::vector<std::string>>& rows) {
    std::vector<const std::vector<std::string>*> lines{&header};
    for (const auto& row : rows) lines.push_back(&row);
    std::vector<std::size_t> widths(header.size(), 0);
    for (const auto* line : lines)
        for (std::size_t c = 0; c < line->size() && c < widths.size(); ++c)
            widths[c] = std::max(widths[c], cellCharacters((*line)[c]));
    std::string table;
    for (std::size_t l = 0; l < lines.size(); ++l) {
        if (l > 0) table += '\n';
        const auto& cells = *lines[l];
        for (std::size_t c = 0; c < cells.size(); ++c) {
            if (c > 0) table += "  ";
            table += cells[c];
            if (c + 1 < cells.size() && c < widths.size())
                table.append(widths[c] - std::min(widths[c], cellCharacters(cells[c])), ' ');
        }
    }
    return table;
}

std::string readStandardInput() {
    std::string bytes{std::istreambuf_iterator<char>(CLIConsole::in()), std::istreambuf_iterator<char>()};
    std::string read = text::fromBytesLossy(bytes);
    if (read.ends_with("\r\n"))
        read.resize(read.size() - 2);
    else if (read.ends_with('\n'))
        read.pop_back();
    return read;
}

std::string textFor(const std::string& key, const nlohmann::json& dictionary) {
    if (!dictionary.is_object()) return "";
    const auto found = dictionary.find(key);
    if (found == dictionary.end()) return "";
    if (found->is_string()) return found->get<std::string>();
    if (found->is_number_float()) return formatDouble(found->get<double>());
    try {
        JsonStyle style;
        style.escapeSlashes = false;
        style.wholeDoublesWithFraction = false;
        return writeJson(*found, style);
    } catch (const std::exception&) {
        return "";
    }
}

std::optional<nlohmann::json> resultObject(const CLIToolResult& result) {
    if (!result.data) return std::nullopt;
    auto parsed = readJson(*result.data);
    if (!parsed.is_object()) return std::nullopt;
    return parsed;
}

nlohmann::json resultJSONObject(const CLIToolResult& result) {
    auto object = resultObject(result).value_or(nlohmann::json{{"message", result.text}});
    if (result.device && !object.contains("device"))
        object["device"] = {{"name", result.device->name}, {"udid", result.device->udid}};
    if (result.images) object["images"] = *result.images;
    return object;
}

std::vector<nlohmann::json> resultList(const CLIToolResult& result, const std::string& key) {
    const auto object = resultObject(result);
    if (!object) return {};
    const auto found = object->find(key);
    if (found == object->end() || !found->is_array()) return {};
    std::vector<nlohmann::json> list;
    for (const auto& element : *found) {
        if (!element.is_object()) return {};
        list.push_back(element);
    }
    return list;
}

void printError(const std::string& message) {
    CLIConsole::err() << "Error: " << message << '\n';
    CLIConsole::err().flush();
}

void printNote(const std::string& text) {
    CLIConsole::err() << text << '\n';
    CLIConsole::err().flush();
}

std::optional<std::string> ask(const std::string& prompt) {
    CLIConsole::err() << prompt;
    CLIConsole::err().flush();
    std::string line;
    if (!std::getline(CLIConsole::in(), line)) return std::nullopt;
    if (line.ends_with('\r')) line.pop_back();
    return std::string(text::trimmedSpacesAndTabs(line));
}

}  // namespace tolvane
