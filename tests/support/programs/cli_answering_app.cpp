// Plays a running Tolvane for tolvane-cli's tests. Run as the app of an
// install prefix (a copy at <prefix>/bin/Tolvane, so /proc shows it running
// from there, holding its data folder's lock as the app does), it answers the exchange in TOLVANE_CLI_DIR until SIGTERM:
//
//   ANSWERING_APP_SCRIPT  a JSON file: {"tools": [tool infos…], "results":
//                         {"<tool>": tool result…}}; "tools" is answered
//                         with the list (refused when the file has none),
//                         "tool" with the tool's result (an unknown tool's
//                         error when it has none), anything else with ok.
//                         "held": [tool names…] are answered only once the
//                         record folder holds "release", as an app does
//                         that waits for the user's approval.
//   ANSWERING_APP_RECORD  a folder: "ready" once it listens, then
//                         request-<n>.json for the n-th request it took.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <csignal>
#include <filesystem>
#include <string>
#include <thread>

#include <sys/prctl.h>
#include <unistd.h>

#include <nlohmann/json.hpp>

#include "AppLockHeld.h"
#include "ProgramGone.h"
#include "cli/CLIChannel.h"
#include "cli/CLINotifications.h"
#include "cli/CLIRequest.h"
#include "cli/CLIResponse.h"
#include "foundation/Paths.h"

namespace fs = std::filesystem;
using namespace tolvane;

namespace {

const std::string answeringBundle = "com.vantorel.tolvane";
std::atomic<int> taken{0};

std::string variable(const char* name) {
    const char* value = std::getenv(name);
    return value ? value : "";
}

CLIResponse answerTo(const CLIRequest& request, const nlohmann::json& script) {
    CLIResponse response;
    response.id = request.id;
    response.ok = true;
    if (request.command == "tools") {
        if (!script.contains("tools")) return CLIResponse::failure(request.id, "Unknown request: tools.");
        response.tools = script["tools"].get<std::vector<CLIToolInfo>>();
    } else if (request.command == "tool") {
        const std::string tool = request.tool.value_or("");
        if (script.contains("results") && script["results"].contains(tool)) {
            response.result = script["results"][tool].get<CLIToolResult>();
        } else {
            CLIToolResult result;
            result.text = "Unknown tool: " + tool;
            result.isError = true;
            result.errorCode = "unknownTool";
            result.inputSent = false;
            response.result = result;
        }
    }
    return response;
}

}  // namespace

int main() {
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    alarm(60);
    if (!standin::takeTheAppLock()) return 69;
    const nlohmann::json script = nlohmann::json::parse(paths::readContents(variable("ANSWERING_APP_SCRIPT")).value_or("{}"));
    const fs::path record = variable("ANSWERING_APP_RECORD");
    const fs::path folder = CLIChannel::directory();
    CLIChannel::prepare(folder);

    sigset_t stop;
    sigemptyset(&stop);
    sigaddset(&stop, SIGTERM);
    sigaddset(&stop, SIGINT);
    pthread_sigmask(SIG_BLOCK, &stop, nullptr);

    auto observer = CLINotificationObserver::observe(
        folder, CLIChannel::requestName(answeringBundle), std::nullopt, [&](const std::string& id) {
            const fs::path file = CLIChannel::requestURL(id, folder);
            const auto request = CLIChannel::read<CLIRequest>(file);
            std::error_code error;
            if (!request || !fs::remove(file, error)) return;  // taken already
            nlohmann::json taken_request = *request;
            CLIChannel::writeValue(taken_request, record / ("request-" + std::to_string(++taken) + ".json"));
            const auto held = script.value("held", nlohmann::json::array());
            if (request->tool && std::find(held.begin(), held.end(), *request->tool) != held.end()) {
                // The test releases it once it has seen what the command
                // line says meanwhile; alarm() ends a test that never does.
                while (!fs::exists(record / "release")) std::this_thread::sleep_for(std::chrono::milliseconds(20));
            }
            CLIChannel::write(answerTo(*request, script), CLIChannel::responseURL(id, folder));
            CLINotifications::post(folder, CLIChannel::responseName(answeringBundle), id);
        });
    CLIChannel::writeValue(nlohmann::json::object(), record / "ready");

    standin::nextSignalWhileProgramLives(stop);
    return 0;
}
