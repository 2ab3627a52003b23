#include "cli/AppSession.h"

#include <signal.h>

#include <cerrno>

#include <nlohmann/json.hpp>

#include "cli/CLIFailure.h"

namespace tolvane {

const std::set<std::string>& AppSession::approvalTools() {
    static const std::set<std::string> tools{"install_app",     "uninstall_app",          "build_and_run",
                                             "open_url",        "download_app_container", "get_clipboard",
                                             "set_clipboard",   "save_screenshot",        "unpair_device"};
    return tools;
}

AppSession AppSession::connect(const std::string&, std::optional<bool>, bool) {
    throw CLIFailure("Tolvane isn't running. Open it, then try again.", CLIExit::unavailable, "not_running");
}

CLIResponse AppSession::send(CLIRequest request, const std::optional<std::string>&, double timeout) const {
    request.app = appPath;
    return exchange.send(request, justLaunched ? launchedClaimTimeout : claimTimeout, timeout);
}

CLIToolResult AppSession::callTool(const std::string&, const nlohmann::json&, double) const {
    throw CLIFailure("Tolvane couldn't run it. Update Tolvane.");
}

bool AppSession::isAlive(std::int32_t pid) { return ::kill(pid, 0) == 0 || errno == EPERM; }

}  // namespace tolvane
