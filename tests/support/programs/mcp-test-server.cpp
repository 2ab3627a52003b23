// The app's MCP endpoint with the whole agent tool table, for clients that
// tests run against it: by default one booted simulator on a fake host,
// nothing else; with --sim-home, the simulators the stand-in xcrun keeps in
// that folder, each booted one driven by a simulator engine.
//
//   TOLVANE_MCP_TOKEN=secret mcp-test-server [--port N | -mcpPort N] [--sim-home DIR] [--endpoint-file]
//   [--headless]
//                                            [--approvals]
//                                            [--handoffs]
//
// Prints its /mcp address as its first line once it listens (port 0, the
// default, picks a free one), then serves until its standard input closes
// or it gets SIGTERM or SIGINT.
//
// With --endpoint-file it plays the app for programs that find the server
// as agents' clients do: it writes the endpoint file where the app would
// ($TOLVANE_MCP_ENDPOINT_FILE, else Application Support) with the token
// from the environment, and the tool list beside it; it then runs like the
// app, detached from its standard input, until SIGTERM or SIGINT, and
// rewrites the file as switched off when it stops. --headless is the app's
// own flag and changes nothing here.
//
// With --approvals it asks before risky calls as the headless app does: an
// approval centre (with settings of its own, in memory) behind the app's
// tool gate. Each request is printed as one JSON event line
// ({"event":"approval","tool":…,"summary":…}, and "approval_answered" once
// it ends); a line "allow", "always" or "deny" on standard input answers the
// oldest one (allow once, always allow, deny).
//
// With --handoffs (and --sim-home) steps handed to the user go to the
// console of HandoffConsole.h: events on standard output, answers ("done",
// "dismiss") on standard input, beside the approvals' answers.
#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>

#include "approvals/ApprovalCenter.h"
#include "approvals/ApprovalGate.h"
#include "foundation/MainQueue.h"
#include "foundation/UserDefaults.h"
#include "headless/HeadlessEvent.h"
#include "platform/BuildInfo.h"
#include "platform/InstallLayout.h"
#include "mcp/MCPEndpointFile.h"
#include "mcp/MCPServer.h"
#include "mcp/MCPToolList.h"
#include "devices/SimulatorTypes.h"
#include "support/FakeAgentHost.h"
#include "support/HandoffConsole.h"
#include "support/SimHomeAgentHost.h"
#include "tools/ToolTable.h"

using namespace tolvane;

namespace {

std::shared_ptr<AgentHost> hostWithOneSimulator() {
    SimulatorInfo simulator;
    simulator.udid = DeviceIdentifier("6D1B2C3A-0000-4000-8000-000000000001");
    simulator.name = "iPhone 17";
    simulator.state = SimulatorState::booted;
    simulator.deviceTypeIdentifier = "com.apple.CoreSimulator.SimDeviceType.iPhone-17";
    simulator.runtimeIdentifier = "com.apple.CoreSimulator.SimRuntime.iOS-27-0";
    simulator.osVersion = "27.0";
    simulator.productFamily = "iPhone";
    auto host = std::make_shared<tolvane::testing::FakeAgentHost>();
    host->records.emplace_back(simulator);
    host->selected = simulator.udid.text();
    return host;
}

const char* answerWord(ApprovalCenter::Answer answer) {
    switch (answer) {
    case ApprovalCenter::Answer::allowed:
        return "allowed";
    case ApprovalCenter::Answer::denied:
        return "denied";
    case ApprovalCenter::Answer::withdrawn:
        return "withdrawn";
    case ApprovalCenter::Answer::unanswered:
        break;
    }
    return "unanswered";
}

void printEvent(const HeadlessEvent& event) {
    std::printf("%s\n", event.line(true).c_str());
    std::fflush(stdout);
}

// The headless console's part: every request and its end as an event line.
std::shared_ptr<ApprovalCenter> consoleApprovals() {
    auto center = std::make_shared<ApprovalCenter>(UserDefaults::inMemory());
    center->onAsk = [](const ApprovalCenter::Request& request) {
        const auto& [key, summary] = request.question;
        const auto label = ApprovalCenter::riskyActionLabels().find(key);
        printEvent(
            HeadlessEvent::approval(request.id.string(), key,
                                    label == ApprovalCenter::riskyActionLabels().end() ? key : label->second,
                                    summary, !ApprovalCenter::alwaysAsk().contains(key),
                                    ApprovalCenter::timeText(request.timeLeft(Clock::shared()->monotonic()))));
    };
    center->onResolve = [](const ApprovalCenter::Request& request, ApprovalCenter::Answer answer) {
        printEvent(HeadlessEvent::approvalAnswered(request.id.string(), request.question.key, answerWord(answer),
                                                   ApprovalCenter::timeText(request.answerWindow)));
    };
    return center;
}

// Reads answers until standard input ends.
void answerFromInput(std::weak_ptr<ApprovalCenter> approvals,
                     const std::shared_ptr<tolvane::testing::HandoffConsole>& handoffs) {
    std::string line;
    char c = 0;
    for (;;) {
        const auto got = ::read(STDIN_FILENO, &c, 1);
        if (got <= 0) return;
        if (c != '\n') {
            line += c;
            continue;
        }
        if (!line.empty() && line.back() == '\r') line.pop_back();
        const bool allow = line == "allow" || line == "always";
        const bool always = line == "always";
        if (allow || line == "deny")
            MainQueue::post([approvals, allow, always] {
                if (auto center = approvals.lock()) center->answerOldest(allow, always);
            });
        else if (handoffs && !line.empty())
            handoffs->handleLine(line);
        else if (!line.empty())
            std::fprintf(stderr, "mcp-test-server: answer allow, always or deny, not %s\n", line.c_str());
        line.clear();
    }
}

}  // namespace

int main(int argc, char** argv) {
    long port = 0;
    std::optional<std::string> simHome;
    bool endpointFile = false;
    bool approvals = false;
    bool handoffs = false;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--endpoint-file") == 0) {
            endpointFile = true;
            continue;
        }
        if (std::strcmp(argv[i], "--headless") == 0) continue;
        if (std::strcmp(argv[i], "--approvals") == 0) {
            approvals = true;
            continue;
        }
        if (std::strcmp(argv[i], "--handoffs") == 0) {
            handoffs = true;
            continue;
        }
        if (std::strcmp(argv[i], "--sim-home") == 0 && i + 1 < argc) {
            simHome = argv[++i];
            continue;
        }
        // -mcpPort is the app's setting for one run, as the stdio bridge
        // starts the app with it.
        if ((std::strcmp(argv[i], "--port") == 0 || std::strcmp(argv[i], "-mcpPort") == 0) && i + 1 < argc) {
            char* end = nullptr;
            port = std::strtol(argv[++i], &end, 10);
            if (*end != '\0' || port < 0 || port > 65535) {
                std::fprintf(stderr, "mcp-test-server: bad port %s\n", argv[i]);
                return 2;
            }
        } else {
            std::fprintf(stderr, "usage: mcp-test-server [--port N] [--sim-home DIR] [--endpoint-file] [--headless] "
                                 "[--approvals]\n");
            return 2;
        }
    }
    const char* token = std::getenv("TOLVANE_MCP_TOKEN");
    if (!token || !*token) {
        std::fprintf(stderr, "mcp-test-server: set TOLVANE_MCP_TOKEN\n");
        return 2;
    }

    // Every thread started from here on leaves these signals to sigwait.
    sigset_t stopSignals;
    sigemptyset(&stopSignals);
    sigaddset(&stopSignals, SIGTERM);
    sigaddset(&stopSignals, SIGINT);
    pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);

    auto version = BuildInfo::current().version;
    auto server = MCPServer::create(static_cast<std::uint16_t>(port), token, "tolvane",
                                    version.empty() ? "0.1" : version, TolvaneTools::instructions());
    std::shared_ptr<AgentHost> host;
    std::function<void(double)> waitForDevices;
    std::thread mainLoop;
    if (simHome) {
        ::setenv("TOLVANE_SIM_HOME", simHome->c_str(), 1);
        // The stand-in beside this program, unless one is named already.
        if (!std::getenv("TOLVANE_XCRUN")) {
            const auto self = tolvane::InstallLayout::programPath().value_or(std::filesystem::path());
            ::setenv("TOLVANE_XCRUN", (self.parent_path() / "xcrun").c_str(), 1);
        }
        auto simHost = std::make_shared<tolvane::testing::SimHomeAgentHost>();
        std::weak_ptr<tolvane::testing::SimHomeAgentHost> weakHost = simHost;
        waitForDevices = [weakHost](double seconds) {
            if (auto h = weakHost.lock()) h->registry().waitUntilListed(seconds);
        };
        host = simHost;
    } else {
        host = hostWithOneSimulator();
        // The approval centre lives on a main loop; the fake host has none.
        if (approvals) mainLoop = std::thread([] { MainQueue::run(); });
    }
    std::shared_ptr<ApprovalCenter> approvalCenter;
    if (approvals) {
        approvalCenter = consoleApprovals();
        const ApprovalGate gate(approvalCenter, true, waitForDevices);
        server->toolGate = [gate](const ApprovalQuestion& question) { return gate.authorize(question); };
    }
    // The hand-off centre needs the main loop that the simulator home runs.
    std::shared_ptr<tolvane::testing::HandoffConsole> handoffConsole;
    if (handoffs && simHome) handoffConsole = std::make_shared<tolvane::testing::HandoffConsole>();
    TolvaneTools::registerTools(server, host);
    try {
        server->start();
    } catch (const std::exception& error) {
        std::fprintf(stderr, "mcp-test-server: %s\n", error.what());
        return 1;
    }
    if (endpointFile) {
        MCPEndpointFile::write(server->toolList());
        MCPEndpointFile::write(server->port(), token, true);
    }
    if (auto simHost = std::dynamic_pointer_cast<tolvane::testing::SimHomeAgentHost>(host)) {
        simHost->mcpURL = "http://127.0.0.1:" + std::to_string(server->port()) + "/mcp";
        if (approvalCenter)
            simHost->waitingApprovals = [weak = std::weak_ptr<ApprovalCenter>(approvalCenter)] {
                int waiting = 0;
                MainQueue::sync([&] {
                    if (auto center = weak.lock()) waiting = static_cast<int>(center->pending().get().size());
                });
                return waiting;
            };
    }
    std::printf("http://127.0.0.1:%u/mcp\n", static_cast<unsigned>(server->port()));
    std::fflush(stdout);

    // The end of standard input stops the server like SIGTERM does, unless
    // it runs like the app, whose standard input is nobody's.
    if (!endpointFile)
        std::thread([weak = std::weak_ptr<ApprovalCenter>(approvalCenter), console = handoffConsole] {
            answerFromInput(weak, console);
            ::kill(::getpid(), SIGTERM);
        }).detach();
    int received = 0;
    sigwait(&stopSignals, &received);
    server->stop();
    if (endpointFile) MCPEndpointFile::write(std::nullopt, token, false);
    if (approvalCenter) MainQueue::sync([&] { approvalCenter.reset(); });
    if (mainLoop.joinable()) {
        MainQueue::stop();
        mainLoop.join();
    }
    return 0;
}
