#include <gtest/gtest.h>

#include <sys/socket.h>
#include <unistd.h>

#include <string>

#include <nlohmann/json.hpp>

#include "BlockingJson.h"
#include "protocols/quellink/ReadWrite.h"
#include "tolvane_bridge.h"

namespace tolvane::bridge {
namespace {

std::string taken(char* text) {
    std::string copy(text);
    tb_string_free(text);
    return copy;
}

TEST(BlockingJson, RefusesAMissingOrBrokenUdid) {
    auto job = [](DeviceIdentifier) -> quellink::Awaitable<nlohmann::json> {
        co_return nlohmann::json{{"ran", true}};
    };
    EXPECT_EQ(taken(blockingJson(nullptr, std::chrono::seconds(1), job)), R"({"error":"invalid request"})");
    EXPECT_EQ(taken(blockingJson("\xff\xfe", std::chrono::seconds(1), job)), R"({"error":"invalid request"})");
    EXPECT_EQ(taken(blockingJson("UDID", std::chrono::seconds(1), job)), R"({"ran":true})");
}

TEST(BlockingJson, WritesTheAnswerCompactWithKeysInByteOrder) {
    auto job = [](DeviceIdentifier udid) -> quellink::Awaitable<nlohmann::json> {
        nlohmann::json answer;
        answer["trusted"] = false;
        answer["paired"] = true;
        answer["connected"] = true;
        answer["udid"] = udid.text();
        answer["list"] = {1, "two"};
        co_return answer;
    };
    EXPECT_EQ(taken(blockingJson("00008110-A", std::chrono::seconds(1), job)),
              R"({"connected":true,"list":[1,"two"],"paired":true,"trusted":false,"udid":"00008110-A"})");
}

TEST(BlockingJson, AnAnswerThatEscapesTheJobBecomesItsError) {
    auto job = [](DeviceIdentifier) -> quellink::Awaitable<nlohmann::json> {
        throw std::runtime_error("usbmuxd went away");
        co_return nlohmann::json{};
    };
    EXPECT_EQ(taken(blockingJson("UDID", std::chrono::seconds(1), job)), R"({"error":"usbmuxd went away"})");
}

// A job still waiting at the limit is dropped: the answer holds nothing of
// what it gathered, and the connection it had open is closed.
TEST(BlockingJson, DropsAJobAtItsLimitAndClosesWhatItOpened) {
    int ends[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends), 0);
    int jobEnd = ends[0];
    bool connected = false;
    auto job = [&](DeviceIdentifier) -> quellink::Awaitable<nlohmann::json> {
        auto stream = co_await quellink::SocketStream::adopt(jobEnd, "job's end");
        connected = true;
        nlohmann::json partial{{"connected", true}};
        std::uint8_t byte = 0;
        co_await stream->read(std::span(&byte, 1));  // the peer never writes
        co_return partial;
    };
    EXPECT_EQ(taken(blockingJson("UDID", std::chrono::milliseconds(100), job)), R"({"error":"timed out"})");
    EXPECT_TRUE(connected);
    char byte;
    EXPECT_EQ(read(ends[1], &byte, 1), 0) << "the job's end is closed";
    close(ends[1]);
}

}  // namespace
}  // namespace tolvane::bridge
