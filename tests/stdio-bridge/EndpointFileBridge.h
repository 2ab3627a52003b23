#pragma once
// The setup of the tests that hand the bridge an endpoint file and see
// whether it reaches the app behind it: a folder of its own with the file
// in it, and the bridge served in this process over that file, initialized.
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "FakeApp.h"
#include "ServedBridge.h"
#include "support/TestSupport.h"

namespace tolvane::bridge {

class EndpointFileBridge {
  public:
    // The file as the app writes it for its server at `url`.
    EndpointFileBridge(const std::string& url, const std::string& token,
                       std::optional<std::int32_t> pid = ::getpid())
        : bridge(written([&](const std::filesystem::path& file) { writeEndpointFile(file, url, token, pid); }),
                 dir.path()) {
        bridge.initialize();
    }
    // The file with these contents, owner-only as the app writes it.
    explicit EndpointFileBridge(const nlohmann::json& contents)
        : bridge(written([&](const std::filesystem::path& file) {
                     testing::writeFile(file, contents.dump());
                     ::chmod(file.c_str(), 0600);
                 }),
                 dir.path()) {
        bridge.initialize();
    }

    std::filesystem::path endpointFile() const { return dir / "mcp.json"; }

    // The app answered: the session is the app's, and so is a tool call's answer.
    void expectTheApp() {
        EXPECT_EQ(bridge.initializeAnswer["result"]["serverInfo"]["name"], "fake-app");
        EXPECT_EQ(bridge.request(2, "tools/call", {{"name", "echo"}})["result"]["content"][0]["text"], "called echo");
    }
    // No app was reached: the bridge answered as itself, and a tool call
    // failed with a text for the agent.
    void expectNoApp() {
        EXPECT_EQ(bridge.initializeAnswer["result"]["serverInfo"]["name"], "tolvane") << "the app isn't reached";
        const auto called = bridge.request(2, "tools/call", {{"name", "echo"}});
        EXPECT_EQ(called["result"]["isError"], true) << called;
    }

    testing::TempDir dir;
    ServedBridge bridge;

  private:
    // The endpoint file once `write` has written it.
    template <class Write>
    std::filesystem::path written(Write write) const {
        write(endpointFile());
        return endpointFile();
    }
};

}  // namespace tolvane::bridge
