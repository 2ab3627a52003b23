/*
 * Runs the report_bug handler against a host that records pages, then compares two results of each
 * call: the text answered to the agent and the address the host was asked to open. Most tests go
 * through the fixture's report(), with a fixed account and home folder; the last goes through a
 * real server and a current agent. Expected bodies are rebuilt from the running machine's own
 * environment lines, so no machine detail is fixed here. Addresses are decoded back into query
 * pairs before they are compared.
 */
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "bugreports/BugReport.h"
#include "bugreports/ReportBug.h"
#include "foundation/Text.h"
#include "foundation/TolvaneError.h"
#include "mcp/MCPAgent.h"
#include "mcp/MCPServer.h"
#include "platform/BuildInfo.h"
#include "platform/UserAccount.h"
#include "support/FakeAgentHost.h"
#include "support/IssueQuery.h"
#include "support/TestSupport.h"
#include "tools/ToolTable.h"

using namespace tolvane;
using nlohmann::json;
using tolvane::testing::repeated;
namespace tt = tolvane::TolvaneTools;
using Query = std::vector<std::pair<std::string, std::string>>;

namespace {

// These texts are separate copies of the wording the agent gets, so a change of wording in the
// handler has to be repeated here.
constexpr const char* opened =
    "Opened GitHub's New Issue page in the user's browser with this report. Nothing is posted until they review it "
    "and click Submit (signed in to GitHub).";
// Follows the opening sentence directly, hence the leading space.
constexpr const char* tooLong =
    " It was too long for GitHub's link, so the page has its beginning only: give the user the rest to paste.";
// The leading blank line belongs to the note: it is glued straight onto the cut text, and is still
// there when no body text is left.
constexpr const char* shortenedNote = "\n\n…\n\n_Shortened to fit GitHub's link: the agent has the full report._";
constexpr const char* closing = "_Reported by an agent with Tolvane's report_bug tool._";

// Records the pages it is asked to open instead of opening them.
class BrowsingHost : public tolvane::testing::FakeAgentHost {
public:
    std::vector<std::string> pages;
    void openInBrowser(const std::string& location) override { pages.push_back(location); }
};

class ReportBugTest : public ::testing::Test {
protected:
    // The name holds a typographic apostrophe (U+2019). The scrubbing test's title spells it the
    // same way, so the whole name can be matched and replaced.
    ReportBugTest() {
        DeviceRecord phone("00008110-001A2B3C4D5E601E", "Anna\u2019s iPhone");
        phone.deviceClass = "iPhone";
        phone.productType = "iPhone17,1";
        phone.osVersion = "27.0";
        phone.usbDeviceID = 3;
        host->records = {phone};
    }

    // The handler with a made-up account and home folder.
    std::string report(const json& arguments) {
        // An empty answer fails the size check and then throws from at(0), so it can't pass for an
        // empty text.
        auto content = tt::openBugReport(arguments, *host, UserAccount{"jdoe", "Jane Doe"}, "/srv/people/jdoe");
        EXPECT_EQ(content.size(), 1u);
        return content.at(0).text;
    }

    // What every report's body starts with, for this host and no agent.
    std::string environment(const std::optional<std::string>& client = std::nullopt) {
        // Calls the same BugReport functions on the same host, so a test must not change the
        // host's records between report() and this call.
        std::string text = "**Environment**";
        for (const auto& line : BugReport::environment(*host, BuildInfo::current(), client, BugReport::macModel()))
            text += "\n- " + line;
        return text;
    }

    // Made before the constructor body runs, which is why the constructor can fill in its records.
    // Each test gets a new fixture, so pages starts empty.
    std::shared_ptr<BrowsingHost> host = std::make_shared<BrowsingHost>();
};

TEST_F(ReportBugTest, OpensThePrefilledPageOfTheScrubbedReportAndAnswersItWhole) {
    // The blanks around the title, steps and expected texts are there to be trimmed, and each
    // private detail has its own replacement: the home folder becomes ~, the full name [user] and
    // the address [email].
    const auto answer = report({{"title", "  tap_text misses Anna\u2019s iPhone keyboard  "},
                                {"description", "Error: /srv/people/jdoe/app crashed for Jane Doe (jane@example.com)"},
                                {"steps", "1. tap_text \"Sign In\"\n"},
                                {"expected", " It taps. "}});

    const std::string title = "[Bug] tap_text misses [device name] keyboard";
    const std::string body = environment() +
                             "\n\n**What happened**\nError: ~/app crashed for [user] ([email])"
                             "\n\n**Steps to reproduce**\n1. tap_text \"Sign In\""
                             "\n\n**Expected**\nIt taps."
                             "\n\n" + closing;
    EXPECT_EQ(answer, std::string(opened) + "\n\nTitle: " + title + "\n\n" + body);

    ASSERT_EQ(host->pages.size(), 1u);
    // rfind with position 0 looks only at the start, so this is a prefix check.
    EXPECT_EQ(host->pages[0].rfind(BugReport::tracker() + "/issues/new?", 0), 0u);
    // Compares order as well as content: labels, then title, then body, with nothing after them.
    EXPECT_EQ(tolvane::testing::issueQuery(host->pages[0]), (Query{{"labels", "bug"}, {"title", title}, {"body", body}}));
}

TEST_F(ReportBugTest, TitlesAndSectionsFollowWhatTheAgentGave) {
    struct Case {
        json arguments;
        std::string title;
        std::string sections;  // the body after the environment
    };
    // A title that already has a bracketed tag gets no second one. Steps of blanks only and an
    // empty expected text leave out their headings too.
    const std::vector<Case> cases = {
        {{{"title", "[Feature] more"}, {"description", "d"}}, "[Feature] more", "\n\n**What happened**\nd"},
        {{{"title", "\n crash "}, {"description", " d "}, {"steps", " \n "}, {"expected", ""}},
         "[Bug] crash",
         "\n\n**What happened**\nd"},
        {{{"title", "t"}, {"description", "d"}, {"expected", "e"}}, "[Bug] t", "\n\n**What happened**\nd\n\n**Expected**\ne"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.arguments.dump());
        EXPECT_EQ(report(c.arguments),
                  std::string(opened) + "\n\nTitle: " + c.title + "\n\n" + environment() + c.sections + "\n\n" + closing);
    }
}

TEST_F(ReportBugTest, ABlankTitleOrDescriptionOpensNothing) {
    // Blank, absent and of the wrong type are one case to the handler: all three must give the
    // same message.
    for (const auto& arguments : {json{{"title", "  \n"}, {"description", "d"}}, json{{"title", "t"}},
                                  json{{"title", "t"}, {"description", 5}}}) {
        SCOPED_TRACE(arguments.dump());
        try {
            report(arguments);
            // Reached only when the handler returns normally; without it such a call would skip
            // the checks in the catch and pass.
            ADD_FAILURE() << "no error";
        } catch (const TolvaneError& error) {
            EXPECT_EQ(error.message(), "Give title and description");
            EXPECT_FALSE(error.code());
            EXPECT_FALSE(error.inputSent());
        }
    }
    EXPECT_TRUE(host->pages.empty());
}

TEST_F(ReportBugTest, AHostileTitleStaysInsideItsParameter) {
    // Left unencoded, each & would start a new parameter and the # would end the query. The line
    // break sits inside the title, so trimming the ends leaves it alone.
    const std::string hostile = "a&labels=security&body=x #frag\r\n100% ✓ ünï ?q=1";
    report({{"title", hostile}, {"description", "&assignees=me"}});
    ASSERT_EQ(host->pages.size(), 1u);
    const auto query = tolvane::testing::issueQuery(host->pages[0]);
    // A title that broke out would add pairs; the assertion also guards the indexing below.
    ASSERT_EQ(query.size(), 3u);
    EXPECT_EQ(query[0], (std::pair<std::string, std::string>{"labels", "bug"}));
    EXPECT_EQ(query[1], (std::pair<std::string, std::string>{"title", "[Bug] " + hostile}));
    EXPECT_EQ(query[2].first, "body");
    EXPECT_NE(query[2].second.find("**What happened**\n&assignees=me"), std::string::npos);
}

TEST_F(ReportBugTest, ALongReportOpensItsBeginningAndAnswersTheWholeBody) {
    // 25 characters repeated 600 times make 15,000, with accented letters so that the cut has to
    // respect character boundaries.
    const std::string description = repeated("Stack frame ünïcödé 0x1f ", 600);
    const auto answer = report({{"title", "Crash"}, {"description", description}});
    const std::string body = environment() + "\n\n**What happened**\n" + text::trimmed(description) + "\n\n" + closing;
    EXPECT_EQ(answer, std::string(opened) + tooLong + "\n\nTitle: [Bug] Crash\n\n" + body);

    ASSERT_EQ(host->pages.size(), 1u);
    EXPECT_LE(host->pages[0].size(), BugReport::addressLimit);
    const auto query = tolvane::testing::issueQuery(host->pages[0]);
    ASSERT_EQ(query.size(), 3u);
    const std::string& sent = query[2].second;
    const std::string note = shortenedNote;
    ASSERT_GT(sent.size(), note.size());
    EXPECT_EQ(sent.substr(sent.size() - note.size()), note);
    const std::string kept = sent.substr(0, sent.size() - note.size());
    // What was sent, less the note, must be an unchanged beginning of the full body.
    EXPECT_EQ(body.rfind(kept, 0), 0u);
    // One more character would not have fitted.
    const auto longer = text::prefixGraphemes(body, text::graphemeCount(kept) + 1);
    // Lengthened by a whole grapheme, never part of one. The limit applies to the encoded address,
    // where a letter such as ü takes six characters (%C3%BC).
    EXPECT_GT(BugReport::newIssueURL("[Bug] Crash", longer + note)->size(), BugReport::addressLimit);
}

TEST_F(ReportBugTest, ATitleTooLongForAnyBodyOpensTheNoteAlone) {
    // Each é is two bytes, so six characters when percent-encoded: 12,000 for the title alone. The
    // title isn't cut, so the address exceeds the limit even with the shortest body.
    const auto answer = report({{"title", repeated("é", 2000)}, {"description", "d"}});
    EXPECT_EQ(answer.rfind(std::string(opened) + tooLong, 0), 0u);
    ASSERT_EQ(host->pages.size(), 1u);
    EXPECT_GT(host->pages[0].size(), BugReport::addressLimit);
    EXPECT_EQ(tolvane::testing::issueQuery(host->pages[0]).back(),
              (std::pair<std::string, std::string>{"body", shortenedNote}));
}

// The table's row, through the server's call path, for a named agent: the
// platform's home folder is scrubbed and the agent's client is named.
TEST_F(ReportBugTest, TheToolTableRowReportsForTheCallingAgent) {
    // Declared before the variable that points to it, so HOME is restored before the folder is
    // deleted.
    tolvane::testing::TempDir home;
    tolvane::testing::ScopedEnv homeVariable("HOME", home.path().string());
    auto server = MCPServer::create(0, "token", "tolvane", "1.0", tt::instructions());
    tt::registerTools(server, host);
    auto agent = std::make_shared<MCPAgent>();
    noteAgentName("Claude Code", *agent);

    // The agent is current only while this function runs; the handler has to pick up the client's
    // name during the call.
    const auto outcome = MCPAgent::withCurrent(agent, [&] {
        return server->callTool("report_bug",
                                {{"title", "Crash"}, {"description", "in " + (home.path() / "app").string()}});
    });
    ASSERT_FALSE(outcome.error) << outcome.error->message;
    ASSERT_EQ(host->pages.size(), 1u);
    const std::string body = tolvane::testing::issueQuery(host->pages[0]).at(2).second;
    EXPECT_EQ(body.rfind(environment("Claude Code") + "\n\n**What happened**\nin ~/app\n\n", 0), 0u) << body;
    EXPECT_NE(body.find("\n- Agent: Claude Code\n"), std::string::npos);

    // Made outside withCurrent and without a description. Through the server the refusal comes
    // back in the outcome instead of being thrown, and the page count stays at the one opened
    // above.
    const auto refused = server->callTool("report_bug", {{"title", "Crash"}});
    ASSERT_TRUE(refused.error);
    EXPECT_EQ(refused.error->code, ToolErrorCode::invalidArguments);
    EXPECT_EQ(host->pages.size(), 1u);
}

}  // namespace
