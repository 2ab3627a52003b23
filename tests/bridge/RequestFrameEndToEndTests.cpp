// Session requests answered by the virtual iPhone's lockdown over the link
// a session opens: the passcode lock, AssistiveTouch and the language.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "LiveSessionRequests.h"
#include "LockdownRequests.h"
#include "PhoneLink.h"
#include "protocols/plist/PropertyList.h"
#include "protocols/quellink/LockdownClient.h"

namespace tolvane::bridge {
namespace {

using nlohmann::json;
using testing::PhoneLink;

// A locked phone opens no new tunnel, so it is locked while one is open.
TEST(RequestFrameEndToEnd, LockStateFollowsThePasscodeLock) {
    PhoneLink link;
    testing::BridgeRecorder replies;
    link.withTunnel([&](session::Tunnel& tunnel) -> quellink::Awaitable<void> {
        auto shared = std::make_shared<const session::Tunnel>(tunnel);
        co_await requests::handleWith(shared, replies.callbacks(), 1, R"({"op":"lock_state"})");
        EXPECT_EQ(link.phone.control("lock"), "ok");
        co_await requests::handleWith(shared, replies.callbacks(), 2, R"({"op":"lock_state"})");
    });
    std::vector<std::string> answers;
    for (const auto& report : replies.reports())
        if (report.isReply) answers.push_back(std::to_string(report.code) + " " + std::to_string(report.ok) + " " + report.text);
    EXPECT_EQ(answers, (std::vector<std::string>{R"(1 1 {"locked":false})", R"(2 1 {"locked":true})"}));
}

TEST(RequestFrameEndToEnd, AssistiveTouchIsWrittenAsAnIntegerTheDeviceKeeps) {
    PhoneLink link;
    const auto answers = link.requests({{{"op", "set_assistive_touch"}, {"on", true}}});
    ASSERT_EQ(answers.size(), 1u);
    EXPECT_EQ(answers[0], std::pair(true, json::object()));
    std::vector<PropertyList> kept;
    link.withTunnel([&](session::Tunnel& tunnel) -> quellink::Awaitable<void> {
        auto lockdown = co_await tunnel.rsd.connect<quellink::LockdownClient>(tunnel.link);
        kept.push_back(co_await lockdown.getValue("AssistiveTouchEnabledByiTunes", "com.apple.Accessibility"));
    });
    const auto off = link.requests({{{"op", "set_assistive_touch"}, {"on", false}}});
    link.withTunnel([&](session::Tunnel& tunnel) -> quellink::Awaitable<void> {
        auto lockdown = co_await tunnel.rsd.connect<quellink::LockdownClient>(tunnel.link);
        kept.push_back(co_await lockdown.getValue("AssistiveTouchEnabledByiTunes", "com.apple.Accessibility"));
    });
    ASSERT_EQ(off.size(), 1u);
    EXPECT_TRUE(off[0].first);
    EXPECT_EQ(kept, (std::vector<PropertyList>{PropertyList(PlistInteger::fromSigned(1)),
                                               PropertyList(PlistInteger::fromSigned(0))}));
}

TEST(RequestFrameEndToEnd, TheLanguageIsReadAndUnknownOpsAreNamed) {
    PhoneLink link;
    const auto answers = link.requests(
        {{{"op", "language"}}, {{"op", "Language"}}, {{"op", "lock_state"}, {"x", 1}}, {{"op", "get_language"}}});
    ASSERT_EQ(answers.size(), 4u);
    EXPECT_EQ(answers[3], std::pair(true, json{{"language", "en"},
                                               {"languages", {"en", "de", "fr", "ja"}},
                                               {"locale", "en_US"},
                                               {"locales", {"en_US", "de_CH", "fr_FR", "ja_JP"}}}));
    EXPECT_EQ(answers[0], std::pair(true, json{{"language", "en"}}));
    EXPECT_EQ(answers[1], std::pair(false, json{{"error", "unknown request 'Language'"}}));
    EXPECT_EQ(answers[2], std::pair(true, json{{"locked", false}}));
}

// Through the C interface, each request answered once with its own id:
// the frame's refusals, lockdown's answers and a handler's member check.
TEST(RequestFrameEndToEnd, ALiveSessionAnswersThroughTheFrame) {
    tolvane::testing::VirtualIPhone phone;
    const auto answers = testing::askLiveSession(
        phone, {R"({"op":"lock_state"})", R"({"op":"language","extra":[1]})", R"({"op":"Screenshot"})", R"({"op":)",
                R"({"op":"set_assistive_touch","on":"yes"})", R"({"op":"set_location","latitude":90.5,"longitude":0})"});
    ASSERT_TRUE(answers.live) << answers.shown;
    ASSERT_EQ(answers.replies.size(), 6u);
    EXPECT_EQ(answers.replies[0], R"(1 {"locked":false})");
    EXPECT_EQ(answers.replies[1], R"(1 {"language":"en"})");
    EXPECT_EQ(answers.replies[2], R"(0 {"error":"unknown request 'Screenshot'"})");
    EXPECT_EQ(answers.replies[3].rfind(R"(0 {"error":"bad request: )", 0), 0u) << answers.replies[3];
    EXPECT_EQ(answers.replies[4], R"(0 {"error":"set_assistive_touch needs on: true or false"})");
    EXPECT_EQ(answers.replies[5], R"(0 {"error":"(90.5, 0) isn't a latitude and longitude"})");
}

TEST(RequestFrameEndToEnd, LanguageObjectsTakeOnlyTexts) {
    const PropertyList domain(PlistDictionary{{"Language", 5},
                                              {"Locale", "de_CH"},
                                              {"SupportedLanguages", PropertyList::Array{"de", 1, "fr"}},
                                              {"SupportedLocales", "en_US"}});
    EXPECT_EQ(requests::languageJson(domain, true),
              (json{{"language", nullptr}, {"languages", {"de", "fr"}}, {"locale", "de_CH"}, {"locales", json::array()},
                    {"restarted", true}}));
    EXPECT_EQ(requests::languageJson(PropertyList("x")),
              (json{{"language", nullptr}, {"languages", json::array()}, {"locale", nullptr}, {"locales", json::array()}}));
}

}  // namespace
}  // namespace tolvane::bridge
