#include <gtest/gtest.h>

#include <string>

#include <nlohmann/json.hpp>

#include "BlockingJson.h"
#include "tolvane_bridge.h"

namespace tolvane::bridge {
namespace {

std::string taken(char* text) {
    std::string copy(text);
    tb_string_free(text);
    return copy;
}

TEST(BlockingJson, RefusesAMissingOrBrokenUdid) {
    auto job = [](std::string) -> quellink::Awaitable<nlohmann::json> { co_return nlohmann::json{{"ran", true}}; };
    EXPECT_EQ(taken(blockingJson(nullptr, std::chrono::seconds(1), job)), R"({"error":"invalid request"})");
    EXPECT_EQ(taken(blockingJson("\xff\xfe", std::chrono::seconds(1), job)), R"({"error":"invalid request"})");
    EXPECT_EQ(taken(blockingJson("UDID", std::chrono::seconds(1), job)), R"({"ran":true})");
}

}  // namespace
}  // namespace tolvane::bridge
