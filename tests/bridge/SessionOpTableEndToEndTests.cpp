// Every op a session takes, sent through the C interface to one live
// session on the virtual iPhone: each is answered exactly once, by its own
// handler (never as an op the bridge doesn't know or doesn't serve), and
// the refusals the engine relies on come back word for word.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "LiveSessionRequests.h"
#include "VirtualIPhone.h"

namespace tolvane::bridge {
namespace {

using tolvane::testing::VirtualIPhone;

// Rows fill these fields by position, so a row that sets the prefix has to pass "" for the answer
// first, as the ax_press row does.
struct OpCase {
    const char* request;
    // The whole answer when it is fixed, else empty: then only the kind
    // of answer counts ("1 " for ok).
    std::string answer{};
    // Compared only when the answer is empty. "0 " marks an op that has to be refused but whose
    // wording isn't pinned.
    const char* startsWith = "1 ";
};

// Reply i is checked against row i, so the requests go out in table order on one phone. Rows that
// name com.example.sample build on each other: launch comes before terminate, and uninstall is
// last.
TEST(SessionOpTableEndToEnd, EveryOpIsAnsweredOnceByItsOwnHandler) {
    VirtualIPhone phone;
    const std::vector<OpCase> cases{
        {R"({"op":"screenshot"})"},
        {R"({"op":"display_info"})"},
        {R"({"op":"rotate","direction":"right"})"},
        {R"({"op":"set_orientation","orientation":"portrait"})"},
        {R"({"op":"lock_state"})"},
        {R"({"op":"lock_screen"})"},
        {R"({"op":"set_pasteboard","text":"from the table"})"},
        {R"({"op":"get_pasteboard"})"},
        {R"({"op":"set_assistive_touch","on":false})"},
        {R"({"op":"list_apps"})"},
        {R"({"op":"launch","bundle_id":"com.example.sample"})"},
        {R"({"op":"processes"})"},
        {R"({"op":"process","pid":1})", R"(1 {"name":"launchd","path":"/sbin/launchd","pid":1})"},
        {R"({"op":"get_settings"})"},
        {R"({"op":"set_settings"})", R"(0 {"error":"nothing to change"})"},
        {R"({"op":"language"})"},
        {R"({"op":"get_language"})"},
        {R"({"op":"set_language","language":"en"})"},
        {R"({"op":"privacy_usage","bundle_ids":["com.example.sample"]})"},
        {R"({"op":"set_location","latitude":48.8566,"longitude":2.3522})"},
        {R"({"op":"clear_location"})"},
        {R"({"op":"set_location","latitude":90.5,"longitude":0})",
         R"(0 {"error":"(90.5, 0) isn't a latitude and longitude"})"},
        {R"({"op":"set_pose"})", R"(0 {"error":"set_pose needs a hinge angle or an orientation"})"},
        {R"({"op":"crown","delta":0})", R"(0 {"error":"crown needs a delta: a non-zero number up to 10000"})"},
        {R"({"op":"ax_tree"})"},
        {R"({"op":"ax_press"})", "", "0 "},
        {R"({"op":"terminate","bundle_id":"com.example.sample"})"},
        {R"({"op":"uninstall","bundle_id":"com.example.sample"})"},
        {R"({"op":"Screenshot"})", R"(0 {"error":"unknown request 'Screenshot'"})"},
        {R"({"op":"open_url"})", R"(0 {"error":"unknown request 'open_url'"})"},
        {R"({})", R"(0 {"error":"unknown request ''"})"},
    };
    std::vector<std::string> requests;
    for (const auto& c : cases) requests.push_back(c.request);

    // Request ids are positions counted from 1: the "process" row, thirteenth in the table, is
    // answered under id 13.
    std::map<std::int64_t, int> repliesById;
    const auto answers = testing::askLiveSession(phone, requests, {}, [&](HarnessRecorder* recorder) {
        // The reports are read again from index 0 on each call, so counts kept from an earlier
        // call would make one reply look like two.
        repliesById.clear();
        HarnessReport report{};
        for (int i = 0; harness_report(recorder, i, &report); ++i)
            if (report.is_reply == 1 && report.code >= 1 && report.code <= static_cast<std::int64_t>(cases.size()))
                ++repliesById[report.code];
        return true;
    });
    // Both checks have to end the test, since the loop below indexes the replies by row.
    ASSERT_TRUE(answers.live) << answers.shown;
    ASSERT_EQ(answers.replies.size(), cases.size());
    for (std::size_t i = 0; i < cases.size(); ++i) {
        SCOPED_TRACE(cases[i].request);
        const std::string& reply = answers.replies[i];
        // A missing id reads as 0 from the map, so an unanswered request fails here just as one
        // answered twice does.
        EXPECT_EQ(repliesById[static_cast<std::int64_t>(i + 1)], 1) << "answered once";
        if (!cases[i].answer.empty()) {
            EXPECT_EQ(reply, cases[i].answer);
            // Fixed answers skip the phrase checks below, because the last three rows expect
            // "unknown request" itself.
            continue;
        }
        EXPECT_EQ(reply.rfind(cases[i].startsWith, 0), 0u) << reply;
        // This matters most for ax_press: an "unknown request" refusal also starts with "0 " and
        // would pass the prefix check.
        for (const char* never : {"unknown request", "served", "not connected yet", "no reply"})
            EXPECT_EQ(reply.find(never), std::string::npos) << reply;
    }
}

}  // namespace
}  // namespace tolvane::bridge
