#pragma once
// `report_bug`: an agent reports a bug in Tolvane itself. Nothing is sent:
// the agent's texts, with the personal data the system knows of taken out,
// and the environment lines (versions and models only) become an issue
// report, and the host opens the public tracker's New Issue page with it in
// the user's browser, for the user to review and submit.
#include <string>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "mcp/MCPContent.h"

namespace tolvane {

class AgentHost;
struct UserAccount;

namespace TolvaneTools {

// The handler: the account and home folder the program runs with. Throws
// TolvaneError "Give title and description" when either is blank, before
// anything is opened.
std::vector<MCPContent> openBugReport(const nlohmann::json& arguments, AgentHost& host);
// The same for the given account and home folder.
std::vector<MCPContent> openBugReport(const nlohmann::json& arguments, AgentHost& host, const UserAccount& account,
                                      const std::string& home);

}  // namespace TolvaneTools
}  // namespace tolvane
