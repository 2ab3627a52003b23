// The helper tools that the stand-in's simulator clang "builds": one
// program, copied for each build with a note of the tool it stands for and
// the entitlements it was given (SimulatorToolImage.h). Run through simctl
// spawn, it does that tool's job against the booted virtual device, and
// refuses to run without the entitlement the real tool needs.
//
// spawn tells it the device: TOLVANE_SIM_UDID, TOLVANE_SIM_RUNTIME (the
// device's runtime folder, holding its socket) and TOLVANE_SIM_XCRUN (the
// stand-in xcrun, for what only the simulator's own tools do).
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "SimulatorToolImage.h"
#include "devices/DevicePose.h"
#include "platform/Shell.h"
#include "private/VirtualConnection.h"
#include "private/VirtualDeviceProtocol.h"
#include "simulator/SimulatorHIDEvent.h"

using namespace tolvane;
using priv::XpcValue;
namespace protocol = priv::virtualdevice;

namespace {

struct Exit {
    Exit(int status, std::string err, std::string out = {})
        : status(status), err(std::move(err)), out(std::move(out)) {}
    int status;
    std::string err;
    std::string out;
};

std::string environment(const char* name) {
    const char* value = std::getenv(name);
    return value ? value : "";
}

std::unique_ptr<priv::VirtualConnection> connect(const std::string& service) {
    auto connection = std::make_unique<priv::VirtualConnection>(
        priv::PortTarget{environment("TOLVANE_SIM_RUNTIME"), service, 0});
    if (auto refused = connection->open()) throw Exit{1, "the simulator doesn't offer " + service + ": " + *refused};
    return connection;
}

std::size_t displayCount() {
    auto device = connect(protocol::deviceService);
    auto ports = device->request(XpcValue::dictionary({{protocol::requestKey, XpcValue::string(protocol::ioPortsRequest)}}),
                                std::chrono::seconds(10));
    const auto* list = ports ? ports->find(protocol::portsKey) : nullptr;
    if (!list || !list->asArray()) throw Exit{1, "the simulator didn't list its displays"};
    return list->asArray()->size();
}

// fold -position=<open|book|closed> [-wait]: moves the hinge to the
// posture's angle over the pose service, then waits (20 s) for the service
// to answer a barrier sent after it, which it does once the move is done.
Exit fold(const std::vector<std::string>& arguments) {
    std::optional<FoldPosture> posture;
    for (const auto& argument : arguments) {
        if (argument == "-wait") continue;
        if (argument.starts_with("-position=")) {
            posture = fromRawValue<FoldPosture>(std::string_view(argument).substr(10));
            if (!posture) return {3, "unknown posture " + argument.substr(10)};
            continue;
        }
        return {3, "unknown argument " + argument};
    }
    if (!posture) return {3, "bad arguments"};
    if (displayCount() != 2) return {2, "this simulator can't fold"};
    auto pose = connect(vendorDefinedService);
    pose->send(vendorEventMessage(PoseEvent::hinge(hingeAngle(*posture))));
    if (!pose->request(barrierMessage(vendorDefinedService), std::chrono::seconds(20)))
        return {4, "the display swap didn't finish"};
    return {0, "", "folded\n"};
}

std::string lastLine(std::string text) {
    while (!text.empty() && text.back() == '\n') text.pop_back();
    auto newline = text.rfind('\n');
    return newline == std::string::npos ? text : text.substr(newline + 1);
}

// open-app <bundle id> <url>: brings the app to the front, launched through
// the simulator like any app, and hands it the URL.
Exit openApp(const std::vector<std::string>& arguments) {
    if (arguments.size() != 2) return {1, "usage: open-app <bundle id> <url>"};
    const auto& url = arguments[1];
    const auto colon = url.find(':');
    if (colon == std::string::npos || colon == 0) return {1, "not a URL: " + url};
    auto launched = Shell::run(environment("TOLVANE_SIM_XCRUN"),
                               {"simctl", "launch", environment("TOLVANE_SIM_UDID"), arguments[0]}, std::nullopt, 30,
                               std::nullopt, false, std::nullopt, nullptr);
    if (launched.status != 0) return {4, lastLine(launched.stderrText())};
    auto device = connect(protocol::deviceService);
    auto handed = device->request(XpcValue::dictionary({{protocol::requestKey, XpcValue::string(protocol::openURLRequest)},
                                                        {protocol::bundleIDKey, XpcValue::string(arguments[0])},
                                                        {protocol::urlKey, XpcValue::string(url)}}),
                                  std::chrono::seconds(10));
    if (!handed) return {4, "the app wasn't handed " + url};
    return {0, "", "opened\n"};
}

struct KnownTool {
    const char* name;
    const char* entitlement;
    Exit (*run)(const std::vector<std::string>&);
};

constexpr KnownTool knownTools[] = {
    {"fold", "com.apple.springboard.sbdisplay.service", fold},
    {"open-app", "com.apple.frontboard.launchapplications", openApp},
};

Exit run(const std::vector<std::string>& arguments) {
    auto note = simtool::readNote(std::filesystem::path("/proc/self/exe"));
    if (!note) return {70, "tolvane-simtool: this program is only run as a tool built for a simulator"};
    const auto* tool = std::find_if(std::begin(knownTools), std::end(knownTools),
                                    [&](const KnownTool& known) { return note->tool == known.name; });
    if (tool == std::end(knownTools)) return {70, note->tool + ": no such tool"};
    if (environment("TOLVANE_SIM_RUNTIME").empty() || environment("TOLVANE_SIM_UDID").empty())
        return {1, note->tool + ": runs only inside a simulator (simctl spawn)"};
    if (std::find(note->entitlements.begin(), note->entitlements.end(), tool->entitlement) == note->entitlements.end())
        return {1, note->tool + ": the simulator refused it: it lacks the " + std::string(tool->entitlement) +
                       " entitlement"};
    return tool->run(arguments);
}

}  // namespace

int main(int argc, char** argv) {
    Exit exit{0, ""};
    try {
        exit = run(std::vector<std::string>(argv + 1, argv + argc));
    } catch (const Exit& thrown) {
        exit = thrown;
    } catch (const std::exception& error) {
        exit = {1, error.what()};
    }
    std::fputs(exit.out.c_str(), stdout);
    if (!exit.err.empty()) std::fprintf(stderr, "%s\n", exit.err.c_str());
    return exit.status;
}
