/*
 * Checks the exact text and JSON that FlowReport makes out of flow results, plus two smaller types
 * the flows rely on: the failure of a call and the text form of a step status. Results are put
 * together by hand with leaf() and block(), so no flow is run here. failedLogin() and emptyPass()
 * are the two results shared between the JUnit, JSON and footer tests, and a change to either
 * shifts expected strings in several places. Whole documents are compared where the layout
 * matters, and fragments where one rule is under test.
 */
#include "flows/FlowReport.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "ChildProcess.h"
#include "TestSupport.h"
#include "flows/FlowResult.h"
#include "flows/PreparedFlow.h"

namespace tolvane {
namespace {

using Status = FlowStepResult::Status;
using testing::TempDir;

// Makes a step result with no inner steps, images or iteration; tests that need those set them on
// the returned value. The default place, login.yaml:3, turns up again in the expected failure
// texts, so it can't be changed here alone.
FlowStepResult leaf(std::string number, std::string title, std::string kind, Status status, std::int64_t ms,
                    int attempts, std::optional<std::string> message = std::nullopt, std::string place = "login.yaml:3") {
    FlowStepResult r;
    r.number = std::move(number);
    r.title = std::move(title);
    r.kind = std::move(kind);
    r.status = status;
    r.durationMs = ms;
    r.attempts = attempts;
    r.message = std::move(message);
    r.place = std::move(place);
    return r;
}

// Turns a leaf into a block by giving it inner steps. The reports treat the two differently:
// JUnit, the footer and the notChecked mark go by leaves, while the JSON keeps the block as a step
// with its own nested list.
FlowStepResult block(FlowStepResult outer, std::vector<FlowStepResult> inner) {
    outer.steps = std::move(inner);
    return outer;
}

Clock::WallTime at(long long secondsSinceEpoch, int milliseconds = 0) {
    return Clock::WallTime(std::chrono::seconds(secondsSinceEpoch) + std::chrono::milliseconds(milliseconds));
}

// A failed run with every kind of leaf: a pass, an optional failure under a
// retry that failed optionally, a step skipped inside it, a repeat whose
// second round failed after two attempts, a skipped flow-level step.
FlowResult failedLogin() {
    FlowResult r;
    // The name holds what XML has to escape and a carriage return. The JUnit text drops the \r,
    // while the JSON and the footer keep it, so each expected string below differs on this point.
    r.name = "Log \"in\" & <out>\r";
    r.path = "flows/login.yaml";
    r.device = FlowDevice{"iPhone 17", "UDID-1"};
    r.passed = false;
    r.durationMs = 4200;
    // The 800 ms are there to show that the JUnit timestamp cuts the fraction: it reads 05:06:07Z,
    // where rounding would give 05:06:08Z.
    r.startedAt = at(1741064767, 800);  // 2025-03-04T05:06:07.800Z
    r.failureScreenshot = "/art/login/failure.png";
    // The failure names the flow-level step 3, not the inner step 3.1 that really failed. Its
    // two-line message lets the tests tell reports that keep the whole text from those that stop
    // at the first line.
    r.failure = FlowResult::Failure{"3", "Not found\nsecond line"};
    // This leaf is plainly failed; what makes it optional is the failedOptional block around it.
    // The JUnit report has to take that from the parent, or it would count two failures in place
    // of one.
    auto optionalTap = leaf("2.1", "tap Maybe", "tap", Status::failed, 100, 1, "gone", "login.yaml:6");
    optionalTap.images = {"/art/2.1-tap.png"};
    // Both rounds of the repeat carry the number 3.1, so the iteration is what tells them apart,
    // as in 3.1#1 and 3.1#2.
    auto retried = leaf("3.1", "tap Next", "tap", Status::failed, 2000, 2, "Not found\nsecond line", "login.yaml:9");
    retried.iteration = 2;
    retried.images = {"/art/3.1-tap-2.png"};
    auto firstRound = leaf("3.1", "tap Next", "tap", Status::passed, 500, 1, "Tapped.", "login.yaml:9");
    firstRound.iteration = 1;
    // Six leaves in all: 1, 2.1, 2.2, 3.1 twice and 4. Two passed, one failed optionally, one
    // failed and two were skipped, which gives tests="6" failures="1" skipped="2" in the JUnit
    // suite.
    r.steps = {
        leaf("1", "launch_app com.x", "launch_app", Status::passed, 1234, 1, "Launched."),
        block(leaf("2", "retry (1 attempts)", "retry", Status::failedOptional, 100, 1, "Failed 1 time in a row.", "login.yaml:5"),
              {optionalTap, leaf("2.2", "tap Later", "tap", Status::skipped, 0, 0, std::nullopt, "login.yaml:7")}),
        block(leaf("3", "repeat 2×", "repeat", Status::failed, 2500, 1, "Time 2 of 2: step 3.1 failed.", "login.yaml:8"),
              {firstRound, retried}),
        leaf("4", "it's done", "assert_visible", Status::skipped, 0, 0, std::nullopt, "login.yaml:11"),
    };
    return r;
}

// A passed flow with no path, device or steps, used to show which parts a report leaves out. Its
// duration is left at the default, which the reports are expected to show as 0.
FlowResult emptyPass() {
    FlowResult r;
    r.name = "Empty";
    r.passed = true;
    r.startedAt = at(1741064767);
    return r;
}

// Blocks 2 and 3 get no test case of their own; their leaves are written in order at one level.
// The outer time of 5.000 is the 5000 ms passed in, not the sum of the flows, which would be
// 4.200. A plain pass loses its message, and the flow's screenshot is attached beside the failed
// leaf's own image.
TEST(FlowReportJunitTest, WritesEveryLeafAsATestCaseExactly) {
    const std::string expected =
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
        "<testsuites name=\"tolvane-cli run\" tests=\"6\" failures=\"1\" errors=\"0\" time=\"5.000\">\n"
        "  <testsuite name=\"Log &quot;in&quot; &amp; &lt;out&gt;\" tests=\"6\" failures=\"1\" errors=\"0\" skipped=\"2\" "
        "time=\"4.200\" timestamp=\"2025-03-04T05:06:07Z\" file=\"flows/login.yaml\">\n"
        "    <properties>\n"
        "      <property name=\"device\" value=\"iPhone 17\"/>\n"
        "      <property name=\"udid\" value=\"UDID-1\"/>\n"
        "    </properties>\n"
        "    <testcase classname=\"Log &quot;in&quot; &amp; &lt;out&gt;\" name=\"1 launch_app com.x\" time=\"1.234\"/>\n"
        "    <testcase classname=\"Log &quot;in&quot; &amp; &lt;out&gt;\" name=\"2.1 tap Maybe\" time=\"0.100\">\n"
        "      <system-out>Optional step failed: gone</system-out>\n"
        "      <system-out>[[ATTACHMENT|/art/2.1-tap.png]]</system-out>\n"
        "    </testcase>\n"
        "    <testcase classname=\"Log &quot;in&quot; &amp; &lt;out&gt;\" name=\"2.2 tap Later\" time=\"0.000\">\n"
        "      <skipped message=\"Not run: an earlier step failed.\"/>\n"
        "    </testcase>\n"
        "    <testcase classname=\"Log &quot;in&quot; &amp; &lt;out&gt;\" name=\"3.1#1 tap Next\" time=\"0.500\"/>\n"
        "    <testcase classname=\"Log &quot;in&quot; &amp; &lt;out&gt;\" name=\"3.1#2 tap Next\" time=\"2.000\">\n"
        "      <failure message=\"Not found\" type=\"tap\">Not found\nsecond line\nlogin.yaml:9 (2 attempts)</failure>\n"
        "      <system-out>[[ATTACHMENT|/art/3.1-tap-2.png]]\n[[ATTACHMENT|/art/login/failure.png]]</system-out>\n"
        "    </testcase>\n"
        "    <testcase classname=\"Log &quot;in&quot; &amp; &lt;out&gt;\" name=\"4 it&apos;s done\" time=\"0.000\">\n"
        "      <skipped message=\"Not run: an earlier step failed.\"/>\n"
        "    </testcase>\n"
        "  </testsuite>\n"
        "  <testsuite name=\"Empty\" tests=\"0\" failures=\"0\" errors=\"0\" skipped=\"0\" time=\"0.000\" "
        "timestamp=\"2025-03-04T05:06:07Z\">\n"
        "  </testsuite>\n"
        "</testsuites>\n";
    const std::string junit = FlowReport::junit({failedLogin(), emptyPass()}, 5000);
    EXPECT_EQ(junit, expected);

    // Equal strings prove the layout but not that it is XML, so a real parser reads the file as
    // well. With --noout xmllint prints no document, and its exit status is the answer; its error
    // text is shown if the check fails.
    TempDir dir;
    testing::writeFile(dir / "report.xml", junit);
    testing::ChildProcess lint("/usr/bin/xmllint", {"xmllint", "--noout", (dir / "report.xml").string()}, dir.path());
    EXPECT_EQ(lint.waitForEnd(), testing::ChildProcess::exitedWith(0)) << lint.standardError();
}

TEST(FlowReportJunitTest, CutsTheFailureAttributeButKeepsTheWholeMessageInside) {
    FlowResult r = emptyPass();
    // No FlowResult::failure is set in this test, so the failure elements come from the status of
    // the steps alone.
    r.passed = false;
    const std::string long500(500, 'x');
    r.steps = {leaf("1", "tap", "tap", Status::failed, 10, 1, long500)};
    const std::string junit = FlowReport::junit({r}, 10);
    // The attribute holds 299 characters and the ellipsis, 300 together, while the element's text
    // keeps all 500.
    EXPECT_NE(junit.find("message=\"" + std::string(299, 'x') + "…\" type=\"tap\">" + long500 + "\nlogin.yaml:3</failure>"),
              std::string::npos)
        << junit;
    // A failure without a message of its own, and no screenshot: no
    // attachments line.
    r.steps = {leaf("1", "tap", "tap", Status::failed, 10, 1)};
    // The searched text runs on to the closing testcase tag, so an attachments line in between
    // would make the search fail.
    EXPECT_NE(FlowReport::junit({r}, 10).find(
                  "<failure message=\"Failed.\" type=\"tap\">Failed.\nlogin.yaml:3</failure>\n    </testcase>"),
              std::string::npos);

    // The flow's screenshot goes with a failed leaf, never with an
    // optional failure; an optional failure without images has no
    // attachments line.
    r.failureScreenshot = "/art/failure.png";
    // Here the leaf itself is failedOptional, unlike step 2.1 of failedLogin(), which is optional
    // through its block.
    r.steps = {leaf("1", "tap", "tap", Status::failedOptional, 10, 1, "Maybe."),
               leaf("2", "tap", "tap", Status::failed, 10, 1, "No.")};
    const std::string both = FlowReport::junit({r}, 20);
    EXPECT_NE(both.find("<system-out>Optional step failed: Maybe.</system-out>\n    </testcase>"), std::string::npos) << both;
    EXPECT_NE(both.find("login.yaml:3</failure>\n      <system-out>[[ATTACHMENT|/art/failure.png]]</system-out>\n"),
              std::string::npos)
        << both;
    // The optional failure still counts as a test, just not as a failure.
    EXPECT_NE(both.find("tests=\"2\" failures=\"1\""), std::string::npos);
}

TEST(FlowReportJsonTest, LeavesOutWhatIsAbsent) {
    // A run without flows counts as passed, and the duration is the one handed in, 7.
    const nlohmann::json empty = FlowReport::json({}, 7);
    EXPECT_EQ(empty, nlohmann::json::parse(
                         R"({"passed":true,"durationMs":7,"flows":[],"totals":{"flows":0,"passed":0,"failed":0}})"));

    const nlohmann::json report = FlowReport::json({failedLogin(), emptyPass()}, 5000);
    EXPECT_EQ(report["passed"], false);
    // These totals count flows, not steps. The comparison is of the whole object, so it also shows
    // that notChecked is left out when no step needs it.
    EXPECT_EQ(report["totals"], nlohmann::json::parse(R"({"flows":2,"passed":1,"failed":1})"));
    const auto& login = report["flows"][0];
    EXPECT_EQ(login["name"], "Log \"in\" & <out>\r");
    EXPECT_EQ(login["path"], "flows/login.yaml");
    EXPECT_EQ(login["device"], nlohmann::json::parse(R"({"name":"iPhone 17","udid":"UDID-1"})"));
    EXPECT_EQ(login["failedStep"], "3");
    EXPECT_EQ(login["error"], "Not found\nsecond line");
    EXPECT_EQ(login["failureScreenshot"], "/art/login/failure.png");
    // contains() asks for the key without reading it. The document is const, and nlohmann's [] may
    // not be given a missing key on a const object.
    EXPECT_FALSE(login.contains("stopped"));
    // The seven keys every step has, and nothing else when the rest is absent.
    EXPECT_EQ(login["steps"][3], nlohmann::json::parse(R"({"step":"4","title":"it's done","kind":"assert_visible",
        "status":"skipped","durationMs":0,"attempts":0,"place":"login.yaml:11"})"));
    // The second round of the repeat: the JSON keeps the full message, line break included, and
    // states the iteration as a number rather than as part of the step's number.
    EXPECT_EQ(login["steps"][2]["steps"][1], nlohmann::json::parse(R"({"step":"3.1","title":"tap Next","kind":"tap",
        "status":"failed","durationMs":2000,"attempts":2,"place":"login.yaml:9","message":"Not found\nsecond line",
        "images":["/art/3.1-tap-2.png"],"iteration":2})"));
    EXPECT_EQ(login["steps"][1]["status"], "failed_optional");
    EXPECT_EQ(login["steps"][1]["steps"].size(), 2u);
    // Comparing the whole object also shows that the start time isn't written, although
    // emptyPass() sets it, and that the missing path and device leave no null behind.
    EXPECT_EQ(report["flows"][1], nlohmann::json::parse(R"({"name":"Empty","passed":true,"durationMs":0,"steps":[]})"));

    FlowResult stopped = emptyPass();
    stopped.stopped = true;
    EXPECT_EQ(FlowReport::json({stopped}, 0)["flows"][0]["stopped"], true);
}

TEST(FlowReportTextTest, WritesDurations) {
    // Below 1000 ms the number is shown as it is, below 60000 in tenths of a second, and from
    // there in minutes and whole seconds. The unit is chosen before rounding, so 59999 becomes
    // 60.0 s and not 1 min. 89500 rounds up to 90 seconds, 1 min 30 s; 119600 rounds to 120, and
    // the zero seconds are dropped, leaving 2 min.
    const std::pair<std::int64_t, const char*> cases[] = {
        {0, "0 ms"},       {999, "999 ms"},        {1000, "1.0 s"}, {12340, "12.3 s"},        {59999, "60.0 s"},
        {60000, "1 min"},  {89500, "1 min 30 s"},  {119600, "2 min"}, {125000, "2 min 5 s"}, {180499, "3 min"},
    };
    for (const auto& [ms, text] : cases) EXPECT_EQ(FlowReport::durationText(ms), text) << ms;
}

TEST(FlowReportTextTest, ShortensMessagesToTheirFirstLine) {
    // Empty lines at the start are passed over. A message of nothing but line breaks has no first
    // line to give, so it comes back unchanged.
    EXPECT_EQ(FlowReport::shortMessage("\n\nfirst\nsecond"), "first");
    EXPECT_EQ(FlowReport::shortMessage("\n\n"), "\n\n");
    EXPECT_EQ(FlowReport::shortMessage(std::string(300, 'a')), std::string(300, 'a'));
    // 300 characters fit, 301 don't. The ellipsis takes one of the 300 places, which is why 299
    // are kept.
    EXPECT_EQ(FlowReport::shortMessage(std::string(301, 'a')), std::string(299, 'a') + "…");
    // Characters, not bytes: 301 accented letters keep 299 of them.
    std::string accented;
    for (int i = 0; i < 301; ++i) accented += "é";
    // substr() counts bytes and é takes two in UTF-8, so 299 characters are 598 bytes. A cut by
    // bytes would keep too few letters and could split one.
    EXPECT_EQ(FlowReport::shortMessage(accented), accented.substr(0, 299 * 2) + "…");
}

TEST(FlowReportTextTest, WritesStepLines) {
    // Depth 0 is indented by two spaces, and each further level by two more; message lines stand
    // four deeper than their step. The blank line inside this message is dropped, and the attempts
    // are named because there was more than one.
    auto failed = leaf("3", "tap Sign in", "tap", Status::failed, 4200, 3, "No button\n\nTake a screenshot.");
    auto inRepeat = leaf("2.1", "tap Next", "tap", Status::passed, 850, 1);
    inRepeat.iteration = 2;
    // Two attempts are set on purpose: a skipped step reads "not run", with neither a duration nor
    // attempts.
    auto skipped = leaf("4", "tap Done", "tap", Status::skipped, 0, 2);
    auto optional = leaf("5", "tap Maybe", "tap", Status::failedOptional, 1500, 1, "gone");
    // A failed block is printed without its message, unlike a failed leaf; the expected line below
    // ends after the duration.
    auto failedBlock = block(leaf("6", "repeat 2×", "repeat", Status::failed, 1000, 1, "Time 1 of 2: step 6.1 failed."),
                             {leaf("6.1", "tap", "tap", Status::failed, 1000, 1, "x")});
    EXPECT_EQ(FlowReport::line(failed, 0),
              "  ✗ 3  tap Sign in  (4.2 s, 3 attempts)\n      No button\n      Take a screenshot.");
    EXPECT_EQ(FlowReport::line(inRepeat, 1), "    ✓ 2.1 (#2)  tap Next  (850 ms)");
    EXPECT_EQ(FlowReport::line(skipped, 0), "  - 4  tap Done  (not run)");
    EXPECT_EQ(FlowReport::line(optional, 2), "      ! 5  tap Maybe  (1.5 s)\n          gone");
    EXPECT_EQ(FlowReport::line(failedBlock, 0), "  ✗ 6  repeat 2×  (1.0 s)");
}

TEST(FlowReportTextTest, WritesHeadersAndFooters) {
    PreparedFlow prepared;
    prepared.name = "Login";
    EXPECT_EQ(FlowReport::header(prepared), "▶ Login");
    // This path isn't under the directory the tests run in, so the header shows it in full. Parts
    // that aren't set, as in the first header above, take their separator with them.
    prepared.path = "/nowhere/flows/login.yaml";
    prepared.device = "iPhone 17";
    EXPECT_EQ(FlowReport::header(prepared), "▶ Login · /nowhere/flows/login.yaml · iPhone 17");

    // The passed flag stays false and a failed leaf stays in the tree, yet the footer reports a
    // pass once failure is reset. The six steps it counts include the two skipped ones.
    FlowResult passed = failedLogin();
    passed.failure.reset();
    passed.failureScreenshot.reset();
    passed.durationMs = 2100;
    // Counted by leaves, and the failure alone decides the form.
    EXPECT_EQ(FlowReport::footer(passed), "✓ Log \"in\" & <out>\r passed: 6 steps in 2.1 s");

    FlowResult failed = failedLogin();
    failed.name = "Login";
    // The footer takes just the first line of the failure's message; "second line" must not
    // appear.
    EXPECT_EQ(FlowReport::footer(failed),
              "✗ Login failed at step 3 after 4.2 s: Not found\n  Screenshot: /art/login/failure.png");
}

// A step that passed while its tool says it couldn't check what it did is
// warned of wherever the run is reported, not shown as a plain pass.
TEST(FlowReportTextTest, WarnsOfAStepThatPassedUnchecked) {
    // This text has no character that XML would escape and no line break, so the same string can
    // be looked for unchanged in the console line and in the JUnit report.
    const std::string nowhere =
        "Typed 5 characters. Not checked: no text field on screen has the cursor or changed after the keys, so they "
        "may have gone nowhere. If the text belongs in a field, fill it (fill) or tap it first, then read it back "
        "(list_elements).";
    auto typed = leaf("4", "type_text ${NAME}", "type_text", Status::passed, 300, 1, nowhere, "counter.yaml:10");
    EXPECT_TRUE(FlowReport::unchecked(typed));
    EXPECT_EQ(FlowReport::line(typed, 0), "  ⚠ 4  type_text ${NAME}  (300 ms)\n      " + nowhere);

    // A check that merely names the words, or a failure, isn't one.
    EXPECT_FALSE(FlowReport::unchecked(leaf("5", "tap", "tap", Status::passed, 1, 1, "Tapped \"Not\".")));
    // The same message on a failed step: the status has to be passed as well, since a failure is
    // already reported as one.
    EXPECT_FALSE(FlowReport::unchecked(leaf("5", "tap", "tap", Status::failed, 1, 1, nowhere)));

    FlowResult result;
    result.name = "Counter";
    result.passed = true;
    result.durationMs = 2100;
    result.startedAt = at(1741064767);
    // The unchecked step sits inside a block, so the footer and the totals must look through the
    // tree to find it. The block isn't counted, which leaves two steps.
    result.steps = {leaf("1", "launch_app com.x", "launch_app", Status::passed, 1000, 1, "Launched."),
                    block(leaf("2", "repeat 1×", "repeat", Status::passed, 300, 1), {typed})};
    EXPECT_EQ(FlowReport::footer(result), "✓ Counter passed: 2 steps in 2.1 s (1 not checked: ⚠ above)");

    const auto junit = FlowReport::junit({result}, 2100);
    // The plain pass closes its element at once: neither a property nor its message is written for
    // it.
    EXPECT_NE(junit.find("<testcase classname=\"Counter\" name=\"1 launch_app com.x\" time=\"1.000\"/>\n"),
              std::string::npos)
        << junit;
    EXPECT_NE(junit.find("<testcase classname=\"Counter\" name=\"4 type_text ${NAME}\" time=\"0.300\">\n"
                         "      <properties>\n        <property name=\"notChecked\" value=\"true\"/>\n      </properties>\n"
                         "      <system-out>" + nowhere + "</system-out>\n    </testcase>\n"),
              std::string::npos)
        << junit;
    EXPECT_NE(junit.find("failures=\"0\""), std::string::npos) << junit;

    // The JSON report keeps the status and marks the step, as the console's ⚠ does.
    // (Read through at() and value(): a part the report lacks fails the test
    // with what it holds, where [] on a const document would end the program.)
    const auto json = FlowReport::json({result}, 2100);
    const auto& steps = json.at("flows").at(0).at("steps");
    EXPECT_FALSE(steps.at(0).contains("notChecked")) << steps.at(0);
    EXPECT_FALSE(steps.at(1).contains("notChecked")) << "a block isn't a step that was checked or not";
    const auto& typedStep = steps.at(1).at("steps").at(0);
    EXPECT_EQ(typedStep.value("status", ""), "passed") << typedStep;
    EXPECT_EQ(typedStep.value("notChecked", false), true) << typedStep;
    // Unlike the other totals, this one counts steps. The run as a whole still passes.
    EXPECT_EQ(json.at("totals").value("notChecked", 0), 1) << json.at("totals");
    EXPECT_EQ(json.value("passed", false), true);

    // One step is one step.
    result.steps.pop_back();
    EXPECT_EQ(FlowReport::footer(result), "✓ Counter passed: 1 step in 2.1 s");
}

// The current directory moved for one test, and back.
class ScopedCurrentPath {
public:
    // The old directory is read in the initializer, before the body moves away from it. The
    // current directory belongs to the whole process, so nothing else should depend on it while
    // this object lives.
    explicit ScopedCurrentPath(const std::filesystem::path& path) : saved_(std::filesystem::current_path()) {
        std::filesystem::current_path(path);
    }
    ~ScopedCurrentPath() { std::filesystem::current_path(saved_); }

private:
    std::filesystem::path saved_;
};

TEST(FlowReportTextTest, ShowsPathsUnderTheCurrentDirectoryRelativeToIt) {
    TempDir dir;
    // The temporary directory may itself lie behind a link. Starting from its real path leaves
    // "link" as the one link in the test.
    const auto real = std::filesystem::weakly_canonical(dir.path());
    std::filesystem::create_directories(real / "work" / "flows");
    // "workshop" begins with the letters of "work" but isn't inside it. Comparing paths as plain
    // strings would wrongly shorten it.
    std::filesystem::create_directories(real / "workshop");
    std::filesystem::create_directory_symlink(real / "work", real / "link");
    // Declared after dir and so destroyed before it: the process has left the temporary directory
    // by the time dir goes away.
    ScopedCurrentPath cwd(real / "link");  // links resolved on both sides

    // Just the directories were created, none of the YAML files, so displayPath must cope with a
    // path whose last part doesn't exist.
    EXPECT_EQ(FlowReport::displayPath((real / "work/flows/login.yaml").string()), "flows/login.yaml");
    EXPECT_EQ(FlowReport::displayPath((real / "link/flows/new.yaml").string()), "flows/new.yaml");
    EXPECT_EQ(FlowReport::displayPath("flows/login.yaml"), "flows/login.yaml");
    const std::string sharesPrefix = (real / "workshop/a.yaml").string();
    EXPECT_EQ(FlowReport::displayPath(sharesPrefix), sharesPrefix);
    EXPECT_EQ(FlowReport::displayPath("/elsewhere/a.yaml"), "/elsewhere/a.yaml");

    PreparedFlow prepared;
    prepared.name = "Login";
    prepared.path = (real / "work/flows/login.yaml").string();
    EXPECT_EQ(FlowReport::header(prepared), "▶ Login · flows/login.yaml");
}

// Two things must hold before a wait: the code says that the element wasn't there, and the call is
// known to have sent no input. An unknown inputSent is treated like a sent one, and a timeout
// doesn't wait even when nothing was sent.
TEST(FlowCallFailureTest, WaitsForTheScreenOnlyWhenNothingWasSent) {
    struct Case {
        std::optional<std::string> code;
        std::optional<bool> inputSent;
        bool waits;
    };
    const Case cases[] = {
        {"notFound", false, true},          {"elementGone", false, true}, {"notFound", true, false},
        {"notFound", std::nullopt, false},  {std::nullopt, false, false}, {"timeout", false, false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(FlowCallFailure("x", false, c.code, c.inputSent).waitsForScreen(), c.waits)
            << c.code.value_or("-") << " " << (c.inputSent ? (*c.inputSent ? "sent" : "not sent") : "unknown");
    EXPECT_STREQ(FlowCallFailure("No such button.").what(), "No such button.");
}

// Reading is strict: a different case or a number throws. The enum macro that comes with nlohmann
// would quietly turn an unknown value into its first entry.
TEST(FlowStepStatusJsonTest, IsWrittenAndReadAsItsText) {
    EXPECT_EQ(nlohmann::json(Status::failedOptional), "failed_optional");
    EXPECT_EQ(nlohmann::json("skipped").get<Status>(), Status::skipped);
    EXPECT_THROW(nlohmann::json("Passed").get<Status>(), nlohmann::json::exception);
    EXPECT_THROW(nlohmann::json(1).get<Status>(), nlohmann::json::exception);
}

}  // namespace
}  // namespace tolvane
