#pragma once
// One command's connection to the app: finds the running copy (or opens the
// app, asking first on a terminal), and sends requests through the
// exchange with the claim time-out that fits: 30 seconds right after the
// command opened the app, else 10.
//
//   auto session = AppSession::connect("read the screen", launch.launch, launch.headlessRequested());
//   CLIToolResult result = session.callTool("list_elements", {{"device", "iPhone"}}, 30);
#include <cstdint>
#include <optional>
#include <set>
#include <string>

#include <nlohmann/json_fwd.hpp>

#include "cli/CLIExchange.h"
#include "cli/CLIRequest.h"
#include "cli/CLIResponse.h"

namespace tolvane {

struct AppSession {
    CLIExchange exchange;
    std::string appPath;  // the bundle of the app copy in use; stamped on every request
    bool justLaunched = false;
    std::optional<std::int32_t> pid;

    static constexpr double launchedClaimTimeout = 30;
    static constexpr double claimTimeout = 10;
    static constexpr double waitingAfter = 4;
    // Extra answer time of a tool that may wait for the user's approval.
    static constexpr double approvalExtraTime = 150;
    // The tools whose rows say they may ask the user: they get the extra
    // time and approvalNote.
    static const std::set<std::string, std::less<>>& approvalTools();
    static constexpr const char* approvalNote =
        "Waiting for Tolvane… If it asks you to approve this, answer in Tolvane (its window, or its "
        "notification when headless).";

    // Opens the app headless, whatever `headless` says, while the app has
    // no window. Throws CLIFailure (69 "not_installed" / "not_running", 1 "failed").
    static AppSession connect(const std::string& purpose, std::optional<bool> launch, bool headless);

    // Stamps the request with appPath and sends it; the response as it came.
    // Exchange errors become CLIFailure; other errors pass unchanged.
    CLIResponse send(CLIRequest request, const std::optional<std::string>& note, double timeout) const;

    // One tool call: the result, or CLIFailure (64 for arguments that aren't
    // a JSON object; 1 for the app's refusal or the tool's error, with
    // toolCode and inputSent from the result).
    // `secrets`: values the app shows as "***" wherever it traces the call.
    CLIToolResult callTool(const std::string& tool, const nlohmann::json& arguments, double timeout,
                           const std::vector<std::string>& secrets = {}) const;
    // Puts the device the user removed from the list (by name or UDID) back
    // on it: the app's sentence, or CLIFailure as for a tool call.
    CLIToolResult addBack(const std::string& device, double timeout) const;

    // kill(pid, 0) succeeds, or fails only for permission.
    static bool isAlive(std::int32_t pid);

  private:
    // The response's result, or the CLIFailure of its refusal or error.
    static CLIToolResult answeredResult(const CLIResponse& response);
};

}  // namespace tolvane
