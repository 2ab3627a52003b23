#include "cli/CommandLine.h"

namespace tolvane {

struct CommandArguments::Declaration {};

void CommandArguments::flag(const std::string&, const std::string&, bool&) {}
void CommandArguments::flag(const std::string&, const std::string&, const std::string&, std::optional<bool>&) {}
void CommandArguments::option(const std::string&, const std::string&, const std::string&, std::optional<std::string>&) {}
void CommandArguments::option(const std::string&, const std::string&, const std::string&, std::string&) {}
void CommandArguments::option(const std::string&, const std::string&, const std::string&, std::optional<long long>&) {}
void CommandArguments::option(const std::string&, const std::string&, const std::string&, long long&) {}
void CommandArguments::option(const std::string&, const std::string&, const std::string&, std::optional<double>&) {}
void CommandArguments::option(const std::string&, const std::string&, const std::string&, double&) {}
void CommandArguments::options(const std::string&, const std::string&, const std::string&, std::vector<std::string>&) {}
void CommandArguments::argument(const std::string&, const std::string&, std::string&) {}
void CommandArguments::argument(const std::string&, const std::string&, std::optional<std::string>&) {}
void CommandArguments::argument(const std::string&, const std::string&, std::string&, std::vector<std::string>) {}
void CommandArguments::arguments(const std::string&, const std::string&, std::vector<std::string>&, bool) {}

namespace {
std::vector<std::function<CommandType()>>& registered() {
    static std::vector<std::function<CommandType()>> types;
    return types;
}
}  // namespace

void CommandRegistry::add(std::function<CommandType()> type) { registered().push_back(std::move(type)); }

std::optional<CommandType> CommandRegistry::find(const std::string& name) {
    for (const auto& make : registered()) {
        auto type = make();
        if (type.configuration.name == name) return type;
    }
    return std::nullopt;
}

std::vector<std::string> CommandRegistry::names() {
    std::vector<std::string> names;
    for (const auto& make : registered()) names.push_back(make().configuration.name);
    return names;
}

ParsedCommandLine parseCommandLine(const RootCommand&, const std::vector<std::string>&) {
    throw UsageError("Not built yet.", "");
}

std::string helpText(const RootCommand&, const std::vector<std::string>&) { return ""; }

}  // namespace tolvane
