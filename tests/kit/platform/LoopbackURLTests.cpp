// Which URLs name this computer's loopback interface, as libcurl reads them.
#include "platform/LoopbackURL.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace tolvane {
namespace {

TEST(LoopbackURLTest, OnlyTheLoopbackAddressesWithoutAUserAreTheApps) {
    struct Case {
        std::string url;
        std::optional<std::string> checked;  // url() of what parse() gives
    };
    const std::vector<Case> cases = {
        {"http://127.0.0.1:47823/mcp", "http://127.0.0.1:47823/mcp"},
        {"http://[::1]:47823/mcp", "http://[::1]:47823/mcp"},
        {"http://LocalHost/mcp", "http://localhost:80/mcp"},
        {"http://127.0.0.1:5", "http://127.0.0.1:5/"},
        {"http://127.0.0.1:5/mcp?x=1#top", "http://127.0.0.1:5/mcp"},
        {"http://127.1:5/mcp", "http://127.0.0.1:5/mcp"},  // libcurl's reading of it
        {"https://127.0.0.1:5/mcp", std::nullopt},
        {"ftp://127.0.0.1:5/mcp", std::nullopt},
        {"http://127.0.0.2:5/mcp", std::nullopt},
        {"http://127.0.0.1:5@127.0.0.2:6/mcp", std::nullopt},
        {"http://agent:secret@127.0.0.1:5/mcp", std::nullopt},
        {"http://agent@127.0.0.1:5/mcp", std::nullopt},
        {"http://:@127.0.0.1:5/mcp", std::nullopt},
        {"http://localhost.localdomain:5/mcp", std::nullopt},
        {"127.0.0.1:5/mcp", std::nullopt},
        {"http://127.0.0.1:99999/mcp", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.url);
        const auto parsed = LoopbackURL::parse(c.url);
        EXPECT_EQ(parsed ? std::optional(parsed->url()) : std::nullopt, c.checked);
    }
}

TEST(LoopbackURLTest, TransfersToAnyLoopbackAddressStayOnThisComputer) {
    for (const char* url : {"http://127.0.0.1:5/mcp", "http://127.0.0.2:5/", "http://[::1]/", "http://LOCALHOST:1/",
                            "http://user@127.0.0.1/"})
        EXPECT_TRUE(staysOnThisComputer(url)) << url;
    for (const char* url : {"http://localhost.localdomain/", "not a url", ""})
        EXPECT_FALSE(staysOnThisComputer(url)) << url;
}

}  // namespace
}  // namespace tolvane
