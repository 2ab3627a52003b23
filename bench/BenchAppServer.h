#pragma once
// The app's own MCP server for the benchmarks that measure it: a headless
// app model with the whole tool table, its gate and activity log, running in
// the benchmark's process, as the app runs it (its allocator set as the
// app's entry sets it).
//
//   bench::AppServer app;
//   connect to 127.0.0.1:app.port() (testing::connectedLoopbackSocket) with "Bearer " + app.token()
#include <stdlib.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <stdexcept>
#include <string>
#include <system_error>
#include <thread>
#include <utility>

#include "appmodel/AppModel.h"
#include "appmodel/MCPServerService.h"
#include "approvals/ActForUser.h"
#include "approvals/ApprovalCenter.h"
#include "approvals/HandoffCenter.h"
#include "foundation/KeychainStore.h"
#include "foundation/MainQueue.h"
#include "foundation/UserDefaults.h"
#include "logging/Log.h"
#include "mcp/MCPServer.h"
#include "platform/LargeBlocks.h"
#include "LoopbackSocket.h"

namespace tolvane::bench {

// The app's own MCP server: a headless app model in a temporary home, its
// main loop on a thread of its own, its log written to a file as the app's
// is, serving the whole tool table with the app's gate and activity log.
class AppServer {
  public:
    AppServer() {
        keepLargeBlocksApart();  // as the app's entry does
        char folder[] = "/tmp/tolvane-mcpbench-XXXXXX";
        if (!::mkdtemp(folder)) throw std::system_error(errno, std::generic_category(), "mkdtemp");
        home_ = folder;
        for (const auto& [name, sub] :
             {std::pair{"XDG_DATA_HOME", "data"}, std::pair{"XDG_STATE_HOME", "state"},
              std::pair{"XDG_CONFIG_HOME", "config"}, std::pair{"XDG_CACHE_HOME", "cache"},
              std::pair{"TOLVANE_SIM_LAUNCHD_ROOT", "launchd"}})
            ::setenv(name, (home_ / sub).c_str(), 1);
        ::setenv("TOLVANE_MCP_ENDPOINT_FILE", (home_ / "support" / "mcp.json").c_str(), 1);
        Log::startFile(home_ / "logs", Log::basicHeader());

        mainLoop_ = std::thread([] { MainQueue::run(); });
        auto defaults = UserDefaults::inMemory();
        defaults->set("mcpEnabled", true);
        // The system picks the port for this run, as for the app the stdio
        // bridge starts: one found free and let go may be taken first.
        defaults->setArguments({{"mcpPort", 0}});
        MainQueue::sync([&] {
            AppModel::Services services;
            services.defaults = defaults;
            services.handoff = std::make_shared<HandoffCenter>();
            services.approvals = std::make_shared<ApprovalCenter>(defaults);
            services.actForUser =
                std::make_shared<ActForUser>(defaults, KeychainStore{"com.vantorel.tolvane.mcp-bench"});
            model_ = std::make_unique<AppModel>(true, std::move(services));
            model_->start();
        });
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (std::chrono::steady_clock::now() < deadline) {
            bool served = false;
            MainQueue::sync([&] {
                if (const auto& server = model_->mcp().mcpServer()) {
                    port_ = server->port();
                    token_ = model_->mcpToken().get();
                    served = true;
                }
            });
            if (served) return;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        throw std::runtime_error("the app's MCP server did not start");
    }
    ~AppServer() {
        std::atomic<bool> stopped{false};
        MainQueue::post([&] { model_->shutDown([&] { stopped = true; }); });
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (!stopped && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        MainQueue::sync([&] { model_.reset(); });
        MainQueue::stop();
        mainLoop_.join();
        Log::stopFile();
        std::error_code ignored;
        std::filesystem::remove_all(home_, ignored);
    }
    AppServer(const AppServer&) = delete;
    AppServer& operator=(const AppServer&) = delete;

    std::uint16_t port() const { return port_; }
    const std::string& token() const { return token_; }

  private:
    std::filesystem::path home_;
    std::thread mainLoop_;
    std::unique_ptr<AppModel> model_;  // made, used and dropped on the main loop
    std::uint16_t port_ = 0;
    std::string token_;
};

}  // namespace tolvane::bench
