/*
 * Turns an agent's bug report into a prefilled GitHub issue page and opens it in the user's
 * browser. The agent's texts are scrubbed and trimmed first, then joined with a list about the
 * environment into a title and a body. BugReport makes the address from these, shortened if need
 * be, while the agent gets the whole text back as the answer.
 */
#include "bugreports/ReportBug.h"

#include <optional>

#include <nlohmann/json.hpp>

#include "bugreports/BugReport.h"
#include "foundation/Paths.h"
#include "foundation/Text.h"
#include "foundation/TolvaneError.h"
#include "mcp/MCPAgent.h"
#include "platform/BuildInfo.h"
#include "platform/UserAccount.h"
#include "toolbase/AgentHost.h"
#include "toolbase/ToolArguments.h"

namespace tolvane::TolvaneTools {

namespace {

constexpr const char* shortenedNote = "\n\n…\n\n_Shortened to fit GitHub's link: the agent has the full report._";

// What report_bug is given, as the agent wrote it.
struct ReportBugArguments {
    std::optional<std::string> title;
    std::optional<std::string> description;
    std::optional<std::string> steps;     // to reproduce
    std::optional<std::string> expected;  // what should have happened
    static ReportBugArguments read(const nlohmann::json& arguments) {
        return {stringArgument("title", arguments), stringArgument("description", arguments),
                stringArgument("steps", arguments), stringArgument("expected", arguments)};
    }
};

}  // namespace

// Fills in the current account and home directory, which the scrubber is given; the overload below
// takes them as arguments.
std::vector<MCPContent> openBugReport(const nlohmann::json& arguments, AgentHost& host) {
    return openBugReport(arguments, host, UserAccount::current(), paths::home().string());
}

std::vector<MCPContent> openBugReport(const nlohmann::json& json, AgentHost& host, const UserAccount& account,
                                      const std::string& home) {
    const auto arguments = ReportBugArguments::read(json);
    const auto scrub = BugReport::scrubber(host, account.userName, account.fullName, home);
    // Trimming comes after scrubbing, so a text that ends up blank counts as empty below. An
    // absent value stays absent.
    auto scrubbed = [&](const std::optional<std::string>& value) -> std::optional<std::string> {
        if (!value) return std::nullopt;
        return text::trimmed(scrub(*value));
    };
    // Absent and blank texts both end up as an empty string, so one test covers them, and it
    // throws before the browser is opened.
    const std::string title = scrubbed(arguments.title).value_or("");
    const std::string description = scrubbed(arguments.description).value_or("");
    if (title.empty() || description.empty()) throw TolvaneError(std::string("Give title and description"));
    const auto steps = scrubbed(arguments.steps);
    const auto expected = scrubbed(arguments.expected);

    const auto agent = MCPAgent::current();
    const auto client = agent ? agent->clientName() : std::nullopt;
    std::string environment = "**Environment**";
    for (const auto& line : BugReport::environment(host, BuildInfo::current(), client, BugReport::macModel()))
        environment += "\n- " + line;

    BugReport report;
    // A title that starts with a bracket keeps its own tag: "[Crash] On start" stays, while "Crash
    // on start" becomes "[Bug] Crash on start".
    report.title = title.rfind('[', 0) == 0 ? title : "[Bug] " + title;
    report.body = environment + "\n\n**What happened**\n" + description;
    if (steps && !steps->empty()) report.body += "\n\n**Steps to reproduce**\n" + *steps;
    if (expected && !expected->empty()) report.body += "\n\n**Expected**\n" + *expected;
    report.body += "\n\n_Reported by an agent with Tolvane's report_bug tool._";
    // The note is for the shortened address; the answer below is built from the title and body
    // kept here, so the agent can supply what the page lacks.
    std::tie(report.url, report.shortened) = BugReport::fittingAddress(report.title, report.body, shortenedNote);

    host.openInBrowser(report.url);

    std::string answer =
        "Opened GitHub's New Issue page in the user's browser with this report. Nothing is posted until they review "
        "it and click Submit (signed in to GitHub).";
    if (report.shortened)
        answer += " It was too long for GitHub's link, so the page has its beginning only: give the user the rest to "
                  "paste.";
    answer += "\n\nTitle: " + report.title + "\n\n" + report.body;
    return {MCPContent::makeText(std::move(answer))};
}

}  // namespace tolvane::TolvaneTools
