// The bridge sends the app's token only to the app, over loopback: never
// through a proxy its environment names, and never to a URL the endpoint
// file gives that names another host or a user.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "EndpointFileBridge.h"
#include "support/TestSupport.h"

namespace tolvane::bridge {
namespace {

using tolvane::testing::ScopedEnv;

TEST(BridgeLoopbackTest, RequestsToTheAppNeverGoThroughAProxy) {
    FakeApp app;
    FakeApp proxy;  // records whatever reaches it
    const std::string proxyURL = "http://" + proxy.authority();
    ScopedEnv http("http_proxy", proxyURL.c_str());
    ScopedEnv all("all_proxy", proxyURL.c_str());
    ScopedEnv allCapitals("ALL_PROXY", proxyURL.c_str());
    ScopedEnv none("no_proxy", nullptr);
    ScopedEnv noneCapitals("NO_PROXY", nullptr);
    {
        EndpointFileBridge served(app.url(), "tok-direct");
        served.expectTheApp();
    }

    std::vector<std::string> reached;
    for (const auto& request : app.requests()) reached.push_back(request.method + " " + request.path);
    EXPECT_NE(std::find(reached.begin(), reached.end(), "GET /health"), reached.end());
    EXPECT_NE(std::find(reached.begin(), reached.end(), "DELETE /mcp"), reached.end()) << "the closing DELETE too";
    EXPECT_TRUE(proxy.requests().empty()) << proxy.requests().front().path;
}

TEST(BridgeLoopbackTest, AnEndpointFileNamingAnotherHostOrAUserIsNoApp) {
    FakeApp app;
    FakeApp elsewhere("127.0.0.2");  // another host, as far as the bridge can tell
    struct Case {
        const char* what;
        std::string url;
    };
    const std::vector<Case> cases = {
        {"another host", elsewhere.url()},
        {"the app's address as a user in front of another host",
         "http://" + app.authority() + "@" + elsewhere.authority() + "/mcp"},
        {"a user and password in front of the app", "http://agent:secret@" + app.authority() + "/mcp"},
        {"an empty user in front of the app", "http://:@" + app.authority() + "/mcp"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EndpointFileBridge served(c.url, "tok-kept");
        served.expectNoApp();
        served.bridge.finish();
        const auto logged = served.bridge.standardError();
        EXPECT_NE(logged.find("tolvane: not using " + served.endpointFile().string() +
                              ": its URL names no loopback address of this computer, or names a user"),
                  std::string::npos)
            << logged;
    }
    EXPECT_TRUE(elsewhere.requests().empty()) << elsewhere.requests().front().path;
    EXPECT_TRUE(app.requests().empty()) << "no credentials of the URL's went anywhere";
}

}  // namespace
}  // namespace tolvane::bridge
