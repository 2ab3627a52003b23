// The app's MCP endpoint with the whole agent tool table, for clients that
// tests run against it: by default one booted simulator on a fake host,
// nothing else; with --sim-home, the simulators the stand-in xcrun keeps in
// that folder, each booted one driven by a simulator engine.
//
//   TOLVANE_MCP_TOKEN=secret mcp-test-server [--port N] [--sim-home DIR] [--endpoint-file] [--headless]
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
// own flag and changes nothing here. With --handoffs (and --sim-home) steps
// handed to the user go to the console of HandoffConsole.h: events on
// standard output, answers ("done", "dismiss") on standard input.
#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>

#include "platform/BuildInfo.h"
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
    simulator.udid = "6D1B2C3A-0000-4000-8000-000000000001";
    simulator.name = "iPhone 17";
    simulator.state = SimulatorState::booted;
    simulator.deviceTypeIdentifier = "com.apple.CoreSimulator.SimDeviceType.iPhone-17";
    simulator.runtimeIdentifier = "com.apple.CoreSimulator.SimRuntime.iOS-27-0";
    simulator.osVersion = "27.0";
    simulator.productFamily = "iPhone";
    auto host = std::make_shared<tolvane::testing::FakeAgentHost>();
    host->records.emplace_back(simulator);
    host->selected = simulator.udid;
    return host;
}

}  // namespace

int main(int argc, char** argv) {
    long port = 0;
    std::optional<std::string> simHome;
    bool endpointFile = false;
    bool handoffs = false;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--endpoint-file") == 0) {
            endpointFile = true;
            continue;
        }
        if (std::strcmp(argv[i], "--headless") == 0) continue;
        if (std::strcmp(argv[i], "--handoffs") == 0) {
            handoffs = true;
            continue;
        }
        if (std::strcmp(argv[i], "--sim-home") == 0 && i + 1 < argc) {
            simHome = argv[++i];
            continue;
        }
        if (std::strcmp(argv[i], "--port") == 0 && i + 1 < argc) {
            char* end = nullptr;
            port = std::strtol(argv[++i], &end, 10);
            if (*end != '\0' || port < 0 || port > 65535) {
                std::fprintf(stderr, "mcp-test-server: bad port %s\n", argv[i]);
                return 2;
            }
        } else {
            std::fprintf(stderr, "usage: mcp-test-server [--port N] [--sim-home DIR] [--endpoint-file] [--headless]\n");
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
    if (simHome) {
        ::setenv("TOLVANE_SIM_HOME", simHome->c_str(), 1);
        // The stand-in beside this program, unless one is named already.
        if (!std::getenv("TOLVANE_XCRUN")) {
            const auto self = std::filesystem::read_symlink("/proc/self/exe");
            ::setenv("TOLVANE_XCRUN", (self.parent_path() / "xcrun").c_str(), 1);
        }
        host = std::make_shared<tolvane::testing::SimHomeAgentHost>();
    } else {
        host = hostWithOneSimulator();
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
    std::printf("http://127.0.0.1:%u/mcp\n", static_cast<unsigned>(server->port()));
    std::fflush(stdout);

    // The end of standard input stops the server like SIGTERM does, unless
    // it runs like the app, whose standard input is nobody's.
    if (!endpointFile)
        std::thread([console = handoffConsole] {
            char buffer[256];
            std::string line;
            ssize_t count = 0;
            while ((count = ::read(STDIN_FILENO, buffer, sizeof buffer)) > 0) {
                for (ssize_t i = 0; i < count; ++i) {
                    if (buffer[i] != '\n') {
                        line += buffer[i];
                        continue;
                    }
                    if (console) console->handleLine(line);
                    line.clear();
                }
            }
            ::kill(::getpid(), SIGTERM);
        }).detach();
    int received = 0;
    sigwait(&stopSignals, &received);
    const auto listened = server->port();
    server->stop();
    if (endpointFile) MCPEndpointFile::write(listened, token, false);
    return 0;
}
