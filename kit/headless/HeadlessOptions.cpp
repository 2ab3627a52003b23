#include "headless/HeadlessOptions.h"

#include <algorithm>
#include <cstdlib>
#include <ostream>

#include "approvals/ApprovalCenter.h"
#include "foundation/Text.h"

namespace tolvane {

namespace {

// Blanks and tabs only: line breaks stay.
std::string_view trimHorizontal(std::string_view s) {
    const auto first = s.find_first_not_of(" \t");
    if (first == std::string_view::npos) return {};
    const auto last = s.find_last_not_of(" \t");
    return s.substr(first, last - first + 1);
}

// An unsigned 16-bit decimal number with an optional leading "+".
std::optional<std::uint32_t> readPortNumber(std::string_view text) {
    if (text.starts_with("+")) text.remove_prefix(1);
    if (text.empty()) return std::nullopt;
    std::uint32_t value = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return std::nullopt;
        value = value * 10 + static_cast<std::uint32_t>(c - '0');
        if (value > 65535) return std::nullopt;
    }
    return value;
}

// The tool that asks every time, named by itself or by its key.
bool alwaysAsks(const std::string& name) {
    if (ApprovalCenter::alwaysAsk().contains(name)) return true;
    for (const auto& key : ApprovalCenter::alwaysAsk())
        if (const auto tool = ApprovalCenter::askingToolByKey().find(key);
            tool != ApprovalCenter::askingToolByKey().end() && tool->second == name)
            return true;
    return false;
}

// The names --allow takes: the tools that ask first, and the risky-action
// keys they ask with (app_files asks with two of them, so allowing only its
// downloads is download_app_file).
bool allowable(const std::string& name) {
    const auto tools = HeadlessOptions::allowableTools();
    if (std::binary_search(tools.begin(), tools.end(), name)) return true;
    return ApprovalCenter::riskyActionLabels().contains(name) && !ApprovalCenter::alwaysAsk().contains(name);
}

std::set<std::string> readToolList(std::string_view value) {
    const auto tools = HeadlessOptions::allowableTools();
    std::vector<std::string> pieces;
    std::size_t start = 0;
    while (start <= value.size()) {
        auto comma = value.find(',', start);
        if (comma == std::string_view::npos) comma = value.size();
        auto piece = trimHorizontal(value.substr(start, comma - start));
        if (!piece.empty()) pieces.emplace_back(piece);
        start = comma + 1;
    }
    if (pieces.empty())
        throw HeadlessOptions::Failure("--allow needs tool names (" + text::joined(tools, ",") + ") or all");
    if (std::find(pieces.begin(), pieces.end(), "all") != pieces.end())
        return std::set<std::string>(tools.begin(), tools.end());
    for (const auto& piece : pieces) {
        if (allowable(piece)) continue;
        if (alwaysAsks(piece)) throw HeadlessOptions::Failure(piece + " always asks the user: --allow can't skip it");
        throw HeadlessOptions::Failure(
            "--allow: " + piece + " isn't a tool that asks first. These do: " + text::joined(tools, ", "));
    }
    return std::set<std::string>(pieces.begin(), pieces.end());
}

}  // namespace

bool HeadlessLaunch::isRequested(const std::vector<std::string>& arguments) {
    return arguments.size() > 1 && std::find(arguments.begin() + 1, arguments.end(), flag) != arguments.end();
}

bool HeadlessLaunch::isRequested(const std::map<std::string, std::string>& environment) {
    auto found = environment.find(std::string(environmentKey));
    if (found == environment.end()) return false;
    // ASCII lower-casing is enough: no other character lower-cases into the
    // plain letters of the accepted words.
    std::string value(trimHorizontal(found->second));
    std::transform(value.begin(), value.end(), value.begin(), [](unsigned char c) {
        return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : static_cast<char>(c);
    });
    return value == "1" || value == "yes" || value == "true" || value == "on";
}

bool HeadlessLaunch::windowsCanOpen() {
    const auto set = [](const char* key) {
        const char* value = std::getenv(key);
        return value && *value;
    };
    if (set("DISPLAY") || set("WAYLAND_DISPLAY")) return true;
    const char* platform = std::getenv("QT_QPA_PLATFORM");
    if (!platform) return false;
    const std::string_view name(platform);
    return name.starts_with("offscreen") || name.starts_with("minimal") || name.starts_with("vnc");
}

std::vector<std::string> HeadlessOptions::allowableTools() {
    std::set<std::string> tools;
    for (const auto& [key, label] : ApprovalCenter::riskyActionLabels()) {
        if (ApprovalCenter::alwaysAsk().contains(key)) continue;
        const auto tool = ApprovalCenter::askingToolByKey().find(key);
        tools.insert(tool == ApprovalCenter::askingToolByKey().end() ? key : tool->second);
    }
    return std::vector<std::string>(tools.begin(), tools.end());
}

ApprovalCenter::KeySet HeadlessOptions::allowedKeys(const std::set<std::string>& names) {
    ApprovalCenter::KeySet keys;
    for (const auto& [key, label] : ApprovalCenter::riskyActionLabels()) {
        if (ApprovalCenter::alwaysAsk().contains(key)) continue;
        const auto tool = ApprovalCenter::askingToolByKey().find(key);
        if (names.contains(key) ||
            (tool != ApprovalCenter::askingToolByKey().end() && names.contains(tool->second)))
            keys.insert(key);
    }
    return keys;
}

HeadlessOptions HeadlessOptions::parse(const std::vector<std::string>& arguments) {
    HeadlessOptions options;
    for (std::size_t i = 1; i < arguments.size(); ++i) {
        const std::string_view argument = arguments[i];
        const auto equals = argument.find('=');
        const std::string name(argument.substr(0, equals));
        // "--port=" has an inline value, an empty one: the next argument is
        // never taken in its place.
        std::optional<std::string> inlineValue;
        if (equals != std::string_view::npos) inlineValue = std::string(argument.substr(equals + 1));
        // An argument without a name (empty, or starting with "=") is no option.
        if (name.empty()) continue;

        auto takeValue = [&]() -> std::string {
            if (inlineValue) return *inlineValue;
            if (i + 1 < arguments.size() && !arguments[i + 1].starts_with("--")) return arguments[++i];
            throw Failure(name + " needs a value");
        };

        if (name == flag) continue;
        if (name == "--port") {
            const auto value = takeValue();
            if (value.empty()) throw Failure(name + " needs a value");
            const auto port = readPortNumber(value);
            if (!port || !isListenablePort(*port)) throw Failure(portRefusal(name, value));
            options.port = static_cast<std::uint16_t>(*port);
        } else if (name == "--allow") {
            options.allowedTools.merge(readToolList(takeValue()));
        } else if (name == "--verbose" || name == "-v") {
            options.verbose = true;
        } else if (name == "--json") {
            options.json = true;
        } else if (name == "--help" || name == "-h") {
            options.help = true;
        } else if (name.starts_with("--")) {
            throw Failure("Unknown option " + name + ". Run with --headless --help for the options.");
        } else if (name.starts_with("-")) {
            // A user-defaults override: a key with a leading dash, then its value.
            if (!name.starts_with("-psn_") && i + 1 < arguments.size() && !arguments[i + 1].starts_with("-"))
                ++i;
        }
    }
    return options;
}

std::string HeadlessOptions::portRefusal(std::string_view option, std::string_view value) {
    return std::string(option) + " must be a port number from 1024 to 65535, not " + std::string(value);
}

std::string HeadlessOptions::usage(std::string_view executable) {
    constexpr std::size_t indent = 22;
    constexpr std::size_t width = 110;
    const std::string margin(indent, ' ');

    // The tools' names are ASCII, so bytes count characters here.
    const std::string list = text::joined(allowableTools(), ", ") + ".";
    std::vector<std::string> lines;
    std::string current;
    std::size_t start = 0;
    while (start < list.size()) {
        auto blank = list.find(' ', start);
        if (blank == std::string::npos) blank = list.size();
        const std::string word = list.substr(start, blank - start);
        start = blank + 1;
        if (word.empty()) continue;
        if (!current.empty() && indent + current.size() + word.size() + 1 > width) {
            lines.push_back(margin + current);
            current.clear();
        }
        current += current.empty() ? word : " " + word;
    }
    if (!current.empty()) lines.push_back(margin + current);

    std::string text;
    text += "Tolvane without its window, in this terminal: the MCP server and the devices, for agents.\n";
    text += "\n";
    text += "Usage: \"" + std::string(executable) + "\" --headless [options]\n";
    text += "       tolvane-cli headless [options]\n";
    text += "\n";
    text += "Options:\n";
    text +=
        "  --port <port>       The MCP server's port for this run (default: the saved mcpPort, else 47823).\n";
    text +=
        "  --allow <tools>     Run these risky tools without asking, for this run (comma-separated, or "
        "all):\n";
    text += text::joined(lines, "\n") + "\n";
    text += margin + "Unpairing a device still asks you every time.\n";
    text += "  --json              One JSON object per line, for scripts and agents.\n";
    text += "  --verbose, -v       Also print Tolvane's log.\n";
    text += "  --help, -h          This help.\n";
    text += "\n";
    text += "While it runs: agents use it through tolvane, which tolvane-cli mcp setup claude (or codex) adds, and\n";
    text +=
        "tolvane-cli talks to it. Approvals and requests for you show as notifications and here: type y "
        "(allow),\n";
    text += "a (always allow), n (deny), done (you finished on the device), status, or quit. Ctrl-C quits.\n";
    text += "add-back <device> puts a device you removed from Tolvane's list back on it.";
    return text;
}

std::variant<HeadlessOptions, int> HeadlessOptions::forLaunch(const std::vector<std::string>& arguments,
                                                              std::ostream& out, std::ostream& err) {
    const std::string executable = arguments.empty() ? "Tolvane" : arguments.front();
    HeadlessOptions options;
    try {
        options = parse(arguments);
    } catch (const Failure& failure) {
        err << "Tolvane: " << failure.description() << '\n' << std::flush;
        return badOptionExit;
    }
    if (options.help) {
        out << usage(executable) << '\n' << std::flush;
        return 0;
    }
    return options;
}

}  // namespace tolvane
