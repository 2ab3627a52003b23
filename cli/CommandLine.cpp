#include "cli/CommandLine.h"

#include <algorithm>
#include <cmath>
#include <set>
#include <sstream>

#include "cli/CLIFailure.h"
#include "foundation/Json.h"
#include "foundation/Text.h"

namespace tolvane {

struct CommandArguments::Declaration {
    enum class Kind { flag, option, repeated, positional, rest };
    Kind kind = Kind::flag;
    std::vector<std::string> names;  // "-d", "--device"; for positionals the name alone
    std::string inversion;           // "--no-launch"
    bool takesUnrecognized = false;  // remaining values that also take unknown options
    std::string valueName;
    std::string help;
    bool required = false;
    bool anyNextWord = false;  // an option's value even when it begins with "-"
    std::vector<std::string> choices;
    std::function<void(bool)> setFlag;
    // Takes one value; throws InvalidOptionValue for text of the wrong kind.
    std::function<void(const std::string&)> set;
};

namespace {

using ArgDeclaration = CommandArguments::Declaration;
using ArgKind = ArgDeclaration::Kind;

struct InvalidOptionValue {};

std::vector<std::string> splitNames(const std::string& names) {
    std::vector<std::string> split;
    for (const auto piece : text::nonEmptyPieces(names, ',')) split.emplace_back(text::trimmedSpacesAndTabs(piece));
    return split;
}

long long integerValue(const std::string& value) {
    const auto number = text::decimalInteger(value);
    if (!number) throw InvalidOptionValue{};
    return *number;
}

double numberValue(const std::string& value) {
    const auto number = readDecimal(value);
    if (!number || !std::isfinite(*number)) throw InvalidOptionValue{};
    return *number;
}

}  // namespace

namespace {

std::shared_ptr<ArgDeclaration> makeOption(ArgKind kind, const std::string& names, const std::string& valueName,
                                        const std::string& help, std::function<void(const std::string&)> set) {
    auto declaration = std::make_shared<ArgDeclaration>();
    declaration->kind = kind;
    declaration->names = splitNames(names);
    declaration->valueName = valueName;
    declaration->help = help;
    declaration->set = std::move(set);
    return declaration;
}

}  // namespace

void CommandArguments::flag(const std::string& names, const std::string& help, bool& value) {
    auto declaration = std::make_shared<ArgDeclaration>();
    declaration->names = splitNames(names);
    declaration->help = help;
    declaration->setFlag = [&value](bool on) { value = on; };
    declarations_.push_back(std::move(declaration));
}

void CommandArguments::flag(const std::string& names, const std::string& inversion, const std::string& help,
                            std::optional<bool>& value) {
    auto declaration = std::make_shared<ArgDeclaration>();
    declaration->names = splitNames(names);
    declaration->inversion = inversion;
    declaration->help = help;
    declaration->setFlag = [&value](bool on) { value = on; };
    declarations_.push_back(std::move(declaration));
}

void CommandArguments::option(const std::string& names, const std::string& valueName, const std::string& help,
                              std::optional<std::string>& value) {
    declarations_.push_back(makeOption(ArgKind::option, names, valueName, help, [&value](const std::string& v) { value = v; }));
}

void CommandArguments::option(const std::string& names, const std::string& valueName, const std::string& help,
                              std::string& value) {
    declarations_.push_back(makeOption(ArgKind::option, names, valueName, help, [&value](const std::string& v) { value = v; }));
}

void CommandArguments::option(const std::string& names, const std::string& valueName, const std::string& help,
                              std::optional<long long>& value) {
    declarations_.push_back(
        makeOption(ArgKind::option, names, valueName, help, [&value](const std::string& v) { value = integerValue(v); }));
}

void CommandArguments::option(const std::string& names, const std::string& valueName, const std::string& help,
                              long long& value) {
    declarations_.push_back(
        makeOption(ArgKind::option, names, valueName, help, [&value](const std::string& v) { value = integerValue(v); }));
}

void CommandArguments::option(const std::string& names, const std::string& valueName, const std::string& help,
                              std::optional<double>& value) {
    declarations_.push_back(
        makeOption(ArgKind::option, names, valueName, help, [&value](const std::string& v) { value = numberValue(v); }));
}

void CommandArguments::option(const std::string& names, const std::string& valueName, const std::string& help,
                              double& value) {
    declarations_.push_back(
        makeOption(ArgKind::option, names, valueName, help, [&value](const std::string& v) { value = numberValue(v); }));
}

void CommandArguments::options(const std::string& names, const std::string& valueName, const std::string& help,
                               std::vector<std::string>& values) {
    declarations_.push_back(
        makeOption(ArgKind::repeated, names, valueName, help, [&values](const std::string& v) { values.push_back(v); }));
}

void CommandArguments::argument(const std::string& name, const std::string& help, std::string& value) {
    auto declaration = makeOption(ArgKind::positional, name, name, help, [&value](const std::string& v) { value = v; });
    declaration->required = true;
    declarations_.push_back(std::move(declaration));
}

void CommandArguments::argument(const std::string& name, const std::string& help, std::optional<std::string>& value) {
    declarations_.push_back(makeOption(ArgKind::positional, name, name, help, [&value](const std::string& v) { value = v; }));
}

void CommandArguments::argument(const std::string& name, const std::string& help, long long& value) {
    auto declaration =
        makeOption(ArgKind::positional, name, name, help, [&value](const std::string& v) { value = integerValue(v); });
    declaration->required = true;
    declarations_.push_back(std::move(declaration));
}

void CommandArguments::argument(const std::string& name, const std::string& help, std::string& value,
                                std::vector<std::string> choices) {
    auto declaration = makeOption(ArgKind::positional, name, name, help, [&value](const std::string& v) { value = v; });
    declaration->required = true;
    declaration->choices = std::move(choices);
    declarations_.push_back(std::move(declaration));
}

void CommandArguments::argument(const std::string& name, const std::string& help, std::optional<std::string>& value,
                                std::vector<std::string> choices) {
    auto declaration = makeOption(ArgKind::positional, name, name, help, [&value](const std::string& v) { value = v; });
    declaration->choices = std::move(choices);
    declarations_.push_back(std::move(declaration));
}

void CommandArguments::arguments(const std::string& name, const std::string& help, std::vector<std::string>& values,
                                 bool required) {
    auto declaration = makeOption(ArgKind::rest, name, name, help, [&values](const std::string& v) { values.push_back(v); });
    declaration->required = required;
    declarations_.push_back(std::move(declaration));
}

void CommandArguments::required() {
    if (!declarations_.empty()) declarations_.back()->required = true;
}

void CommandArguments::takesAnyNextWord() {
    if (!declarations_.empty()) declarations_.back()->anyNextWord = true;
}

void CommandArguments::option(const std::string& names, const std::string& valueName, const std::string& help,
                              std::optional<std::string>& value, std::vector<std::string> choices) {
    declarations_.push_back(makeOption(ArgKind::option, names, valueName, help, [&value, choices](const std::string& v) {
        if (std::find(choices.begin(), choices.end(), v) == choices.end()) throw InvalidOptionValue{};
        value = v;
    }));
}

void CommandArguments::unrecognizedArguments(const std::string& name, const std::string& help,
                                             std::vector<std::string>& values) {
    arguments(name, help, values);
    declarations_.back()->takesUnrecognized = true;
}

// The registry.

namespace {

std::vector<std::function<CommandType()>>& registeredCommandTypes() {
    static std::vector<std::function<CommandType()>> types;
    return types;
}

}  // namespace

void CommandRegistry::add(std::function<CommandType()> type) { registeredCommandTypes().push_back(std::move(type)); }

std::optional<CommandType> CommandRegistry::find(const std::string& name) {
    for (const auto& make : registeredCommandTypes()) {
        auto type = make();
        if (type.configuration.name == name) return type;
    }
    return std::nullopt;
}

std::vector<std::string> CommandRegistry::names() {
    std::vector<std::string> names;
    for (const auto& make : registeredCommandTypes()) names.push_back(make().configuration.name);
    return names;
}

// Usage and help.

namespace {

constexpr std::size_t helpColumn = 26;

// One level of the tree as the parser walks it: the root or a command.
struct TreeLevel {
    const CommandConfiguration* configuration = nullptr;
    std::vector<const CommandType*> subcommands;
    const CommandType* type = nullptr;  // none for the root
};

TreeLevel rootLevel(const RootCommand& root) {
    TreeLevel level{&root.configuration, {}, nullptr};
    for (const auto& group : root.groups)
        for (const auto& command : group.second) level.subcommands.push_back(&command);
    return level;
}

TreeLevel commandLevel(const CommandType& type) {
    TreeLevel level{&type.configuration, {}, &type};
    for (const auto& command : type.subcommands) level.subcommands.push_back(&command);
    return level;
}

const CommandType* subcommandNamed(const TreeLevel& level, const std::string& name) {
    for (const auto* command : level.subcommands) {
        if (command->configuration.name == name) return command;
        const auto& aliases = command->configuration.aliases;
        if (std::find(aliases.begin(), aliases.end(), name) != aliases.end()) return command;
    }
    return nullptr;
}

std::string commandPath(const std::vector<std::string>& path) {
    std::string joined;
    for (const auto& name : path) {
        if (!joined.empty()) joined += ' ';
        joined += name;
    }
    return joined;
}

std::string optionLabel(const ArgDeclaration& declaration) {
    std::string label;
    for (const auto& name : declaration.names) {
        if (!label.empty()) label += ", ";
        label += name;
    }
    if (!declaration.inversion.empty()) label += "/" + declaration.inversion;
    if (declaration.kind == ArgKind::option || declaration.kind == ArgKind::repeated) label += " <" + declaration.valueName + ">";
    return label;
}

// The name shown in usage and messages: the long name when there is one.
const std::string& preferredName(const ArgDeclaration& declaration) {
    for (const auto& name : declaration.names)
        if (name.starts_with("--")) return name;
    return declaration.names.front();
}

std::string usageWord(const ArgDeclaration& declaration) {
    const std::string value = "<" + declaration.valueName + ">";
    switch (declaration.kind) {
        case ArgKind::flag:
            if (!declaration.inversion.empty()) return "[" + preferredName(declaration) + "] [" + declaration.inversion + "]";
            return "[" + preferredName(declaration) + "]";
        case ArgKind::option:
            if (declaration.required) return preferredName(declaration) + " " + value;
            return "[" + preferredName(declaration) + " " + value + "]";
        case ArgKind::repeated: return "[" + preferredName(declaration) + " " + value + " ...]";
        case ArgKind::positional: return declaration.required ? value : "[" + value + "]";
        case ArgKind::rest: return declaration.required ? value + " ..." : "[" + value + " ...]";
    }
    return value;
}

std::string usageLine(const std::vector<std::string>& path, const TreeLevel& level, const CommandArguments* arguments) {
    if (level.configuration->usage) return *level.configuration->usage;
    std::string line = commandPath(path);
    if (arguments) {
        for (const auto& declaration : arguments->declarations()) line += " " + usageWord(*declaration);
        if (!level.subcommands.empty()) line += " [<subcommand>]";
    } else if (!level.subcommands.empty()) {
        line += " <subcommand>";
    }
    return line;
}

std::string usageText(const std::vector<std::string>& path, const TreeLevel& level, const CommandArguments* arguments) {
    return "Usage: " + usageLine(path, level, arguments) + "\n  See '" + commandPath(path) +
           " --help' for more information.";
}

void appendHelpEntry(std::ostringstream& help, const std::string& label, const std::string& text) {
    help << "  " << label;
    if (text.empty()) {
        help << '\n';
        return;
    }
    if (label.size() + 2 + 2 <= helpColumn)
        help << std::string(helpColumn - 2 - label.size(), ' ');
    else
        help << '\n' << std::string(helpColumn, ' ');
    help << text << '\n';
}

std::string helpFor(const RootCommand& root, const std::vector<std::string>& path, const TreeLevel& level,
                    const CommandArguments* arguments) {
    std::ostringstream help;
    const auto& configuration = *level.configuration;
    if (!configuration.abstract.empty()) help << "OVERVIEW: " << configuration.abstract << "\n\n";
    if (!configuration.discussion.empty()) help << configuration.discussion << "\n\n";
    help << "USAGE: " << usageLine(path, level, arguments) << "\n\n";

    std::vector<const ArgDeclaration*> positionals;
    std::vector<const ArgDeclaration*> options;
    if (arguments)
        for (const auto& declaration : arguments->declarations())
            (declaration->kind == ArgKind::positional || declaration->kind == ArgKind::rest ? positionals : options)
                .push_back(declaration.get());
    if (!positionals.empty()) {
        help << "ARGUMENTS:\n";
        for (const auto* declaration : positionals) {
            std::string label = "<" + declaration->valueName + ">";
            if (declaration->kind == ArgKind::rest) label += " ...";
            appendHelpEntry(help, label, declaration->help);
        }
        help << '\n';
    }
    help << "OPTIONS:\n";
    for (const auto* declaration : options) appendHelpEntry(help, optionLabel(*declaration), declaration->help);
    if (!level.type && root.version) appendHelpEntry(help, "--version", "Show the version.");
    appendHelpEntry(help, "-h, --help", "Show help information.");

    if (!level.type) {
        for (const auto& [heading, commands] : root.groups) {
            if (commands.empty()) continue;
            help << '\n' << heading << '\n';
            for (const auto& command : commands) appendHelpEntry(help, command.configuration.name, command.configuration.abstract);
        }
    } else if (!level.subcommands.empty()) {
        help << "\nSUBCOMMANDS:\n";
        for (const auto* command : level.subcommands) {
            std::string label = command->configuration.name;
            if (level.type->defaultSubcommand == label) label += " (default)";
            appendHelpEntry(help, label, command->configuration.abstract);
        }
    }
    if (!level.subcommands.empty())
        help << "\n  See '" << path.front() << " help " << commandPath(std::vector<std::string>(path.begin() + 1, path.end()))
             << (path.size() > 1 ? " " : "") << "<subcommand>' for detailed help.\n";
    return help.str();
}

bool isNegativeNumber(const std::string& token) {
    return token.size() > 1 && token[0] == '-' &&
           (std::isdigit(static_cast<unsigned char>(token[1])) || token[1] == '.');
}

// Whether a token stands for an option rather than a value.
bool looksLikeOption(const std::string& token) { return token.size() > 1 && token[0] == '-' && !isNegativeNumber(token); }

bool isHelpFlag(const std::string& token) { return token == "-h" || token == "--help"; }

class CommandLineParser {
  public:
    CommandLineParser(const RootCommand& root, const std::vector<std::string>& arguments) : root_(root), arguments_(arguments) {}

    ParsedCommandLine parse() {
        path_.push_back(root_.configuration.name);
        TreeLevel level = rootLevel(root_);
        // The root: only help, the version and a subcommand.
        if (next_ == arguments_.size()) return help(level, nullptr);
        const std::string& first = arguments_[next_];
        if (isHelpFlag(first)) return help(level, nullptr);
        if (first == "--version" && root_.version) return {ParsedCommandLine::Kind::version, nullptr, *root_.version, path_};
        if (first == "help") return helpSubcommand(level);
        if (looksLikeOption(first)) fail(level, nullptr, "Unknown option '" + optionName(first) + "'.");
        const CommandType* type = subcommandNamed(level, first);
        if (!type) fail(level, nullptr, "Unknown command '" + first + "'.");
        ++next_;
        return parseCommand(*type);
    }

  private:
    const RootCommand& root_;
    const std::vector<std::string>& arguments_;
    std::size_t next_ = 0;
    std::vector<std::string> path_;

    static std::string optionName(const std::string& token) {
        const auto equals = token.find('=');
        return token.starts_with("--") && equals != std::string::npos ? token.substr(0, equals) : token;
    }

    [[noreturn]] void fail(const TreeLevel& level, const CommandArguments* arguments, const std::string& message) const {
        throw UsageError(message, usageText(path_, level, arguments));
    }

    ParsedCommandLine help(const TreeLevel& level, const CommandArguments* arguments) const {
        return {ParsedCommandLine::Kind::help, nullptr, helpFor(root_, path_, level, arguments), path_};
    }

    // "help [<command> …]": the help of the command named.
    ParsedCommandLine helpSubcommand(const TreeLevel& rootLevel) {
        ++next_;
        TreeLevel level = rootLevel;
        while (next_ < arguments_.size()) {
            const std::string& name = arguments_[next_++];
            const CommandType* type = subcommandNamed(level, name);
            if (!type) fail(level, nullptr, "Unknown subcommand '" + name + "'.");
            path_.push_back(type->configuration.name);
            level = commandLevel(*type);
        }
        if (!level.type || !level.type->make) return help(level, nullptr);
        auto command = level.type->make();
        CommandArguments arguments;
        command->declare(arguments);
        return help(level, &arguments);
    }

    // What one command's words have filled so far.
    struct Reading {
        const TreeLevel& level;
        const CommandArguments& arguments;
        std::vector<const ArgDeclaration*> positionals;
        std::size_t positional = 0;
        std::vector<bool> filled;
        std::set<const ArgDeclaration*> given;
    };

    static bool isPositional(const ArgDeclaration& declaration) {
        return declaration.kind == ArgKind::positional || declaration.kind == ArgKind::rest;
    }

    [[noreturn]] void fail(const Reading& reading, const std::string& message) const {
        fail(reading.level, &reading.arguments, message);
    }

    ParsedCommandLine parseCommand(const CommandType& type) {
        path_.push_back(type.configuration.name);
        TreeLevel level = commandLevel(type);
        if (!type.subcommands.empty() && next_ < arguments_.size()) {
            if (const CommandType* sub = subcommandNamed(level, arguments_[next_])) {
                ++next_;
                return parseCommand(*sub);
            }
        }
        if (!type.make) return parseGroup(type, level);

        auto command = type.make();
        CommandArguments arguments;
        command->declare(arguments);
        // Help wins wherever it stands before "--".
        for (std::size_t i = next_; i < arguments_.size() && arguments_[i] != "--"; ++i)
            if (isHelpFlag(arguments_[i])) return help(level, &arguments);

        Reading reading{level, arguments, {}, 0, {}, {}};
        for (const auto& declaration : arguments.declarations())
            if (isPositional(*declaration)) reading.positionals.push_back(declaration.get());
        reading.filled.assign(reading.positionals.size(), false);
        readWords(reading);
        checkRequired(reading);
        try {
            command->validate();
        } catch (const ValidationError& error) {
            fail(reading, error.message);
        }
        return {ParsedCommandLine::Kind::run, std::move(command), "", path_};
    }

    // A group with no command of its own: its default subcommand, else its
    // help, else the word it doesn't know.
    ParsedCommandLine parseGroup(const CommandType& type, const TreeLevel& level) {
        if (type.defaultSubcommand) {
            if (const CommandType* sub = subcommandNamed(level, *type.defaultSubcommand)) {
                // The default runs unless the line asks for this group's help.
                const bool helpOnly = next_ + 1 == arguments_.size() && isHelpFlag(arguments_[next_]);
                if (!helpOnly) return parseCommand(*sub);
            }
        }
        if (next_ == arguments_.size() || isHelpFlag(arguments_[next_])) return help(level, nullptr);
        const std::string& token = arguments_[next_];
        if (looksLikeOption(token)) fail(level, nullptr, "Unknown option '" + optionName(token) + "'.");
        fail(level, nullptr, "Unknown subcommand '" + token + "'.");
    }

    void readWords(Reading& reading) {
        bool onlyPositionals = false;
        while (next_ < arguments_.size()) {
            const std::string& token = arguments_[next_++];
            if (onlyPositionals || !looksLikeOption(token)) {
                takePositional(reading, token);
            } else if (token == "--") {
                onlyPositionals = true;
            } else {
                readOption(reading, token);
            }
        }
    }

    void takePositional(Reading& reading, const std::string& token) {
        if (reading.positional >= reading.positionals.size()) fail(reading, "Unexpected argument '" + token + "'.");
        const ArgDeclaration& declaration = *reading.positionals[reading.positional];
        if (!declaration.choices.empty() &&
            std::find(declaration.choices.begin(), declaration.choices.end(), token) == declaration.choices.end()) {
            std::string list;
            for (std::size_t c = 0; c < declaration.choices.size(); ++c) {
                if (c > 0) list += c + 1 == declaration.choices.size() ? " or " : ", ";
                list += "'" + declaration.choices[c] + "'";
            }
            fail(reading, "The value '" + token + "' is invalid for '<" + declaration.valueName + ">': it takes " + list + ".");
        }
        setValue(reading.level, reading.arguments, declaration, token, "<" + declaration.valueName + ">");
        reading.filled[reading.positional] = true;
        if (declaration.kind != ArgKind::rest) ++reading.positional;
    }

    // An option word ("--name", "--name=value", "-n", or an inversion) and
    // the value it takes.
    void readOption(Reading& reading, const std::string& token) {
        std::string name = token;
        std::optional<std::string> attached;
        if (token.starts_with("--")) {
            if (const auto equals = token.find('='); equals != std::string::npos) {
                name = token.substr(0, equals);
                attached = token.substr(equals + 1);
            }
        }
        const ArgDeclaration* declaration = nullptr;
        bool inverted = false;
        for (const auto& candidate : reading.arguments.declarations()) {
            if (isPositional(*candidate)) continue;
            if (std::find(candidate->names.begin(), candidate->names.end(), name) != candidate->names.end()) {
                declaration = candidate.get();
            } else if (!candidate->inversion.empty() && candidate->inversion == name) {
                declaration = candidate.get();
                inverted = true;
            }
            if (declaration) break;
        }
        if (!declaration) {
            if (!reading.positionals.empty() && reading.positionals.back()->takesUnrecognized)
                return takePositional(reading, token);
            fail(reading, "Unknown option '" + name + "'.");
        }
        reading.given.insert(declaration);
        if (declaration->kind == ArgKind::flag) {
            if (attached) fail(reading, "The flag '" + name + "' takes no value.");
            declaration->setFlag(!inverted);
            return;
        }
        const std::string label = preferredName(*declaration) + " <" + declaration->valueName + ">";
        if (attached) {
            setValue(reading.level, reading.arguments, *declaration, *attached, label);
        } else if (next_ < arguments_.size() && (declaration->anyNextWord || !looksLikeOption(arguments_[next_]))) {
            setValue(reading.level, reading.arguments, *declaration, arguments_[next_++], label);
        } else {
            fail(reading, "Missing value for '" + label + "'.");
        }
    }

    void checkRequired(const Reading& reading) const {
        for (std::size_t p = 0; p < reading.positionals.size(); ++p)
            if (reading.positionals[p]->required && !reading.filled[p])
                fail(reading, "Missing expected argument '<" + reading.positionals[p]->valueName + ">'.");
        for (const auto& declaration : reading.arguments.declarations())
            if (declaration->kind == ArgKind::option && declaration->required && !reading.given.contains(declaration.get()))
                fail(reading,
                     "Missing expected argument '" + preferredName(*declaration) + " <" + declaration->valueName + ">'.");
    }

    void setValue(const TreeLevel& level, const CommandArguments& arguments, const ArgDeclaration& declaration,
                  const std::string& value, const std::string& label) const {
        try {
            declaration.set(value);
        } catch (const InvalidOptionValue&) {
            fail(level, &arguments, "The value '" + value + "' is invalid for '" + label + "'.");
        }
    }
};

}  // namespace

ParsedCommandLine parseCommandLine(const RootCommand& root, const std::vector<std::string>& arguments) {
    return CommandLineParser(root, arguments).parse();
}

std::string usageText(const RootCommand& root, const std::vector<std::string>& path) {
    std::vector<std::string> names{root.configuration.name};
    TreeLevel level = rootLevel(root);
    for (const auto& name : path) {
        const CommandType* type = subcommandNamed(level, name);
        if (!type) break;
        names.push_back(type->configuration.name);
        level = commandLevel(*type);
    }
    if (!level.type || !level.type->make) return usageText(names, level, nullptr);
    auto command = level.type->make();
    CommandArguments arguments;
    command->declare(arguments);
    return usageText(names, level, &arguments);
}

std::string helpText(const RootCommand& root, const std::vector<std::string>& path) {
    std::vector<std::string> words{"help"};
    words.insert(words.end(), path.begin(), path.end());
    try {
        return parseCommandLine(root, words).text;
    } catch (const UsageError&) {
        return parseCommandLine(root, {}).text;
    }
}

}  // namespace tolvane
