// The request frame on a link that reaches nothing: every request is read,
// looked up in the table of ops and answered exactly once, with the
// frame's own refusals, the handlers' refusals of their members, or the
// failure of the device step the handler could not reach.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "BridgeRecorder.h"
#include "ErrorDescription.h"
#include "RequestFrame.h"
#include "RequestHandlers.h"
#include "RunAwaitable.h"
#include "SessionTestTunnel.h"
#include "protocols/quellink/QuellinkError.h"

namespace tolvane::bridge {
namespace {

using testing::BridgeRecorder;
using testing::Report;

// Each request text served over a tunnel whose service table is empty (so
// any device step fails at once): the replies in the order they came.
std::vector<Report> answered(const std::vector<std::string>& texts, const BridgeRecorder& recorder = BridgeRecorder()) {
    tolvane::testing::runAwaitable([&]() -> quellink::Awaitable<void> {
        quellink::rsd::RsdHandshake none;
        auto tunnel = std::make_shared<const session::Tunnel>(co_await testing::endedTunnel(none));
        std::uint64_t id = 100;
        for (const auto& text : texts) co_await requests::handleWith(tunnel, recorder.callbacks(), ++id, text);
    }());
    std::vector<Report> replies;
    for (const auto& report : recorder.reports())
        if (report.isReply) replies.push_back(report);
    return replies;
}

std::string errorOf(const Report& reply) {
    const auto answer = nlohmann::json::parse(reply.text);
    return answer.at("error").get<std::string>();
}

const std::string serviceMissing = quellink::QuellinkError(quellink::QuellinkError::Kind::ServiceNotFound).debugText();

TEST(RequestFrame, RefusesWhatItCannotReadOrDoesNotKnow) {
    const std::vector<std::pair<std::string, std::string>> cases = {
        {R"({"op":"Screenshot"})", "unknown request 'Screenshot'"},
        {R"({"op":5})", "unknown request ''"},
        {R"({})", "unknown request ''"},
        {R"([])", "unknown request ''"},
        {R"("screenshot")", "unknown request ''"},
        {R"({"op":""})", "unknown request ''"},
        // Real ops with letters added: 16, 17 and 18 characters.
        {R"({"op":"set_orientations"})", "unknown request 'set_orientations'"},
        {R"({"op":"get_pasteboard_x"})", "unknown request 'get_pasteboard_x'"},
        {R"({"op":"set_assistive_tou"})", "unknown request 'set_assistive_tou'"},
        {R"({"op":"lock_state "})", "unknown request 'lock_state '"},
    };
    std::vector<std::string> texts;
    for (const auto& [text, _] : cases) texts.push_back(text);
    const auto replies = answered(texts);
    ASSERT_EQ(replies.size(), cases.size());
    for (std::size_t i = 0; i < cases.size(); ++i) {
        EXPECT_FALSE(replies[i].ok) << cases[i].first;
        EXPECT_EQ(replies[i].code, static_cast<std::int64_t>(101 + i));
        EXPECT_EQ(errorOf(replies[i]), cases[i].second) << cases[i].first;
    }
}

TEST(RequestFrame, TextThatIsNotJsonIsABadRequestNamingWhere) {
    const auto replies = answered({R"({"op":)", "not JSON at all", ""});
    ASSERT_EQ(replies.size(), 3u);
    for (const auto& reply : replies) {
        EXPECT_FALSE(reply.ok);
        const std::string error = errorOf(reply);
        EXPECT_EQ(error.rfind("bad request: ", 0), 0u) << error;
        EXPECT_NE(error.find("line 1, column"), std::string::npos) << error;
    }
}

// Every op of the table is answered once. Members are checked before the
// device is asked; what needs the device fails naming its step.
TEST(RequestFrame, EveryOpIsAnsweredExactlyOnce) {
    const std::string session = " is answered by the session, not as a request of its own";
    const std::vector<std::pair<nlohmann::json, std::string>> cases = {
        {{{"op", "screenshot"}}, "screencaptureservice: " + serviceMissing},
        {{{"op", "display_info"}}, "com.apple.coredevice.deviceinfo is not available on this device"},
        {{{"op", "rotate"}, {"direction", "right"}}, "devicecontrol: " + serviceMissing},
        {{{"op", "set_orientation"}, {"orientation", "portrait"}}, "devicecontrol: " + serviceMissing},
        {{{"op", "set_orientation"}, {"orientation", "sideways"}}, "unknown orientation 'sideways'"},
        {{{"op", "set_orientation"}}, "missing 'orientation'"},
        {{{"op", "lock_state"}}, "lockdown: " + serviceMissing},
        {{{"op", "lock_screen"}}, "the device doesn't say whether its Lock Screen shows"},
        {{{"op", "get_pasteboard"}}, "pasteboard: " + serviceMissing},
        {{{"op", "set_pasteboard"}, {"text", "hi"}}, "pasteboard: " + serviceMissing},
        {{{"op", "set_pasteboard"}, {"text", 5}}, "missing 'text'"},
        {{{"op", "set_assistive_touch"}, {"on", true}}, "lockdown: " + serviceMissing},
        {{{"op", "set_assistive_touch"}, {"on", 1}}, "set_assistive_touch needs on: true or false"},
        {{{"op", "set_assistive_touch"}}, "set_assistive_touch needs on: true or false"},
        {{{"op", "list_apps"}}, "appservice: " + serviceMissing},
        {{{"op", "launch"}, {"bundle_id", "a.b"}}, "com.apple.coredevice.appservice is not available on this device"},
        {{{"op", "launch"}, {"bundle_id", 1}}, "missing 'bundle_id'"},
        {{{"op", "terminate"}, {"bundle_id", "a.b"}}, "appservice: " + serviceMissing},
        {{{"op", "terminate"}}, "missing 'bundle_id'"},
        {{{"op", "uninstall"}, {"bundle_id", "a.b"}}, "appservice: " + serviceMissing},
        {{{"op", "uninstall"}}, "missing 'bundle_id'"},
        {{{"op", "processes"}}, "instruments: " + serviceMissing},
        {{{"op", "process"}}, "missing 'pid'"},
        {{{"op", "get_settings"}}, "configuration: " + serviceMissing},
        {{{"op", "set_settings"}}, "nothing to change"},
        {{{"op", "set_settings"}, {"reduce_motion", true}}, "configuration: " + serviceMissing},
        {{{"op", "language"}}, "lockdown: " + serviceMissing},
        {{{"op", "get_language"}}, "lockdown: " + serviceMissing},
        {{{"op", "set_language"}, {"language", "de"}}, "lockdown: " + serviceMissing},
        {{{"op", "set_language"}, {"locale", 5}}, "give 'language' or 'locale'"},
        {{{"op", "privacy_usage"}, {"bundle_ids", {"a.b"}}}, "installation proxy: " + serviceMissing},
        {{{"op", "privacy_usage"}, {"bundle_ids", "a.b"}}, "privacy_usage needs bundle_ids"},
        {{{"op", "set_location"}, {"latitude", 1}, {"longitude", 2}}, "the op \"set_location\"" + session},
        {{{"op", "clear_location"}}, "the op \"clear_location\"" + session},
        {{{"op", "set_pose"}, {"hinge", 90}}, "the op \"set_pose\"" + session},
        {{{"op", "crown"}, {"delta", 5}}, "the op \"crown\"" + session},
        {{{"op", "ax_press"}}, "the op \"ax_press\"" + session},
        {{{"op", "ax_tree"}}, "the op \"ax_tree\"" + session},
    };
    std::vector<std::string> texts;
    for (const auto& [request, _] : cases) texts.push_back(request.dump());
    const auto replies = answered(texts);
    ASSERT_EQ(replies.size(), cases.size());
    std::map<std::int64_t, int> perId;
    for (const auto& reply : replies) ++perId[reply.code];
    for (std::size_t i = 0; i < cases.size(); ++i) {
        EXPECT_EQ(perId[static_cast<std::int64_t>(101 + i)], 1) << texts[i];
        EXPECT_FALSE(replies[i].ok) << texts[i];
        EXPECT_EQ(errorOf(replies[i]), cases[i].second) << texts[i];
    }
}

TEST(RequestFrame, UnknownMembersAreIgnored) {
    const auto replies = answered({R"({"op":"lock_state"})", R"({"op":"lock_state","extra":1,"on":"x"})",
                                   R"({"op":"screenshot"})", R"({"op":"screenshot","extra":1})"});
    ASSERT_EQ(replies.size(), 4u);
    EXPECT_EQ(replies[0].text, replies[1].text);
    EXPECT_EQ(replies[2].text, replies[3].text);
}

TEST(RequestFrame, NoAnswerReachesASessionThatWasFreed) {
    BridgeRecorder recorder;
    recorder.callbacks().disable();
    EXPECT_TRUE(answered({R"({"op":"lock_state"})", R"({"op":"nothing"})", "{"}, recorder).empty());
}

TEST(RequestFrame, RequiredTextMembers) {
    EXPECT_EQ(requests::requiredString(nlohmann::json{{"bundle_id", "a.b"}}, "bundle_id"), "a.b");
    EXPECT_EQ(requests::requiredString(nlohmann::json{{"bundle_id", ""}}, "bundle_id"), "");
    const nlohmann::json refused[] = {nlohmann::json::object(), {{"bundle_id", 1}}, {{"bundle_id", nullptr}},
                                      nlohmann::json::array(), nullptr};
    for (const auto& request : refused) {
        try {
            requests::requiredString(request, "bundle_id");
            ADD_FAILURE() << request.dump();
        } catch (const StepFailure& failure) {
            EXPECT_EQ(failure.text(), "missing 'bundle_id'");
        }
    }
}

TEST(RequestFrame, ErrorDescriptionsComeFromTheDevicesDictionary) {
    const std::pair<std::string, std::optional<std::string>> cases[] = {
        {R"(CoreDevice(Dictionary({"NSLocalizedDescription": String(\"The app could not be found.\")})))",
         "The app could not be found."},
        {R"(X {"NSLocalizedDescription": Integer(4), "NSDebugDescription": String("Gone")) })", "Gone"},
        {R"(X {"NSLocalizedDescription": String("Short form") })", "Short form"},
        {"Socket(Broken pipe)", std::nullopt},
        {R"({"NSLocalizedDescription": String("never closed)", std::nullopt},
    };
    for (const auto& [text, description] : cases) EXPECT_EQ(requests::errorDescription(text), description) << text;
}

}  // namespace
}  // namespace tolvane::bridge
