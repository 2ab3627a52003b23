// The accessibility service of the virtual iPhone, reached as a session
// reaches it: over the CoreDevice tunnel, by its RSD name. The task reads
// the phone's tree and presses an element; a dump the phone sent reads
// through tb_ax_parse.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "AccessibilityMessages.h"
#include "AccessibilityStart.h"
#include "AccessibilityTask.h"
#include "PhoneLink.h"
#include "protocols/dtx/KeyedArchive.h"
#include "protocols/quellink/ReadWrite.h"
#include "tolvane_bridge.h"

namespace tolvane::bridge {
namespace {

using namespace std::chrono_literals;
using quellink::Awaitable;
using session::Tunnel;
namespace wire = quellink::dtx;

struct Answer {
    std::uint64_t id = 0;
    bool ok = false;
    nlohmann::json json;
    std::string attachment;
};

struct Answers {
    std::vector<Answer> got;
    ax::ReplyFunction reply() {
        return std::make_shared<std::function<void(std::uint64_t, bool, const std::string&, const std::vector<std::uint8_t>&)>>(
            [this](std::uint64_t id, bool ok, const std::string& json, const std::vector<std::uint8_t>& bytes) {
                got.push_back({id, ok, nlohmann::json::parse(json), std::string(bytes.begin(), bytes.end())});
            });
    }
    Awaitable<Answer> waitFor(std::uint64_t id) {
        const auto until = std::chrono::steady_clock::now() + 30s;
        for (;;) {
            for (const auto& answer : got)
                if (answer.id == id) co_return answer;
            if (std::chrono::steady_clock::now() > until) throw std::runtime_error("no answer to " + std::to_string(id));
            co_await quellink::sleepFor(10ms);
        }
    }
};

const nlohmann::json* nodeLabelled(const nlohmann::json& tree, const std::string& label) {
    for (const auto& node : tree["nodes"])
        if (node.value("l", "") == label) return &node;
    return nullptr;
}

TEST(AccessibilityEndToEnd, TheTaskReadsThePhonesTreeAndPressesAnIcon) {
    testing::PhoneLink link;
    const auto home = link.controlJson("screen");
    ASSERT_TRUE(home.contains("iconFrames")) << home.dump();
    ASSERT_FALSE(home["iconFrames"].empty());
    const std::string icon = home["iconFrames"][0]["label"];

    Answers answers;
    std::vector<std::string> logged;
    link.withTunnel([&](Tunnel& tunnel) -> Awaitable<void> {
        asio::any_io_executor executor = co_await asio::this_coro::executor;
        auto copy = std::make_shared<const Tunnel>(tunnel);
        auto connect = std::make_shared<std::function<Awaitable<quellink::OwnedStream>()>>(
            [copy]() { return session::connectAccessibility(*copy); });
        auto log = std::make_shared<std::function<void(const std::string&)>>(
            [&logged](const std::string& line) { logged.push_back(line); });
        ax::AxHandle handle;
        handle.pending = std::make_shared<std::vector<std::uint64_t>>();
        handle.reply = answers.reply();
        handle.requests = ax::makeRequestChannel(executor);
        handle.task = TaskHandle::spawn(executor, ax::run(30s, connect, handle.requests, handle.reply, log,
                                                          handle.pending, std::nullopt));
        handle.request(1, {{"op", "ax_tree"}, {"wait_ms", 20000}}, handle.reply);
        Answer first = co_await answers.waitFor(1);
        EXPECT_TRUE(first.ok) << first.json.dump();
        EXPECT_EQ(first.json["full"], true);
        EXPECT_EQ(first.json["unchanged"], false);
        const auto tree = nlohmann::json::parse(first.attachment);
        EXPECT_FALSE(tree["nodes"].empty());
        if (tree["nodes"].empty()) co_return;
        const auto& app = tree["nodes"][0];
        EXPECT_EQ(app["y"], "Application");
        EXPECT_EQ(app["p"], -1);
        EXPECT_EQ(first.json["elements"], tree["nodes"].size());
        const auto* target = nodeLabelled(tree, icon);
        EXPECT_NE(target, nullptr) << first.attachment;
        if (!target) co_return;
        EXPECT_EQ((*target)["p"], 0);
        EXPECT_TRUE(target->contains("c"));

        handle.request(2, {{"op", "ax_press"}, {"pid", app["pid"]}, {"object", (*target)["o"]}}, handle.reply);
        Answer pressed = co_await answers.waitFor(2);
        EXPECT_TRUE(pressed.ok);
        EXPECT_EQ(pressed.json, nlohmann::json({{"pressed", true}}));

        EXPECT_EQ(tree["nodes"][0]["l"], "Home screen");
        // The press opened the app: a newer tree shows it (the screen may
        // change more than once on the way).
        Answer next = first;
        std::uint64_t id = 2;
        for (int tries = 0; tries < 5; ++tries) {
            handle.request(++id, {{"op", "ax_tree"}, {"newer_than", next.json["generation"]}, {"wait_ms", 20000}},
                           handle.reply);
            Answer newer = co_await answers.waitFor(id);
            EXPECT_TRUE(newer.ok);
            EXPECT_GT(newer.json["generation"].get<std::uint64_t>(), next.json["generation"].get<std::uint64_t>());
            next = newer;
            if (nlohmann::json::parse(next.attachment)["nodes"][0]["l"] != "Home screen") break;
        }
        EXPECT_NE(nlohmann::json::parse(next.attachment)["nodes"][0]["l"], "Home screen");

        // Asked again for what it has, it says so without the tree.
        handle.request(++id, {{"op", "ax_tree"}, {"newer_than", next.json["generation"]}}, handle.reply);
        Answer same = co_await answers.waitFor(id);
        EXPECT_EQ(same.json["unchanged"], true);
        EXPECT_TRUE(same.attachment.empty());

        handle.close();
        co_await handle.task.join();
    });
    EXPECT_EQ(link.controlJson("screen")["screen"], "app");
    // Every request was answered once, in order.
    for (std::size_t i = 0; i < answers.got.size(); ++i) EXPECT_EQ(answers.got[i].id, i + 1);
    ASSERT_FALSE(logged.empty());
    EXPECT_EQ(logged.front(), "accessibility: connected; waiting for the device's tree");
}

TEST(AccessibilityEndToEnd, ADumpThePhoneSentReadsThroughTheExportedParser) {
    testing::PhoneLink link;
    std::vector<std::uint8_t> dump;
    link.withTunnel([&](Tunnel& tunnel) -> Awaitable<void> {
        auto stream = co_await session::connectAccessibility(tunnel);
        auto ask = dtx::call(1, "clientNeedsAccessibility:", {ax::needsAccessibility(true)}, true);
        co_await quellink::writeAll(*stream, ask);
        for (int i = 0; i < 16 && dump.empty(); ++i) {
            auto frame = co_await dtx::readFrame(*stream, dtx::frameLimit);
            if (frame.selector() != "processDataFromRemoteDevice:") continue;
            auto aux = wire::Aux::fromBytes(frame.aux);
            auto wrapped = wire::unarchive(aux.values.at(0).bytes());
            if (wrapped.data()) dump = *wrapped.data();
        }
    });
    ASSERT_FALSE(dump.empty());
    char* text = tb_ax_parse(dump.data(), dump.size());
    ASSERT_NE(text, nullptr);
    const auto tree = nlohmann::json::parse(text);
    tb_string_free(text);
    EXPECT_EQ(tree["full"], true) << tree.dump();
    EXPECT_EQ(tree["orientation"], 1);
    ASSERT_FALSE(tree["nodes"].empty());
    EXPECT_EQ(tree["nodes"][0]["y"], "Application");
    EXPECT_EQ(tree["nodes"][0]["l"], "Home screen");
    const auto home = link.controlJson("screen");
    // One node per icon under the home screen.
    EXPECT_EQ(tree["nodes"].size(), home["iconFrames"].size() + 1);

    char* refused = tb_ax_parse(nullptr, 0);
    EXPECT_STREQ(refused, R"({"error":"invalid input"})");
    tb_string_free(refused);
    const std::vector<std::uint8_t> notADump = wire::archive(PropertyList("text"));
    char* none = tb_ax_parse(notADump.data(), notADump.size());
    EXPECT_STREQ(none, R"({"error":"not a tree dump"})");
    tb_string_free(none);
}

}  // namespace
}  // namespace tolvane::bridge
