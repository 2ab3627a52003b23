// The agent pane's activity log over a real app model's log: the empty
// state and Clear, a call's line with its summary, redactions and error,
// the details and what Copy Details puts on the clipboard, a batch call with
// its steps (one run through the tool server, whose steps' errors show and
// whose secrets never do), and Save as Flow… writing a file that the flow
// reader reads back, for one agent, for several, and when the write fails.
#include <gtest/gtest.h>

#include <QtWidgets/QFileDialog>

#include <QtCore/QDateTime>
#include <QtGui/QAccessible>
#include <QtGui/QAction>
#include <QtTest/QTest>
#include <QtWidgets/QFileDialog>
#include <QtWidgets/QLabel>
#include <QtWidgets/QMenu>
#include <QtWidgets/QScrollArea>
#include <QtWidgets/QToolButton>

#include <filesystem>

#include "AgentPaneRig.h"
#include "FakeAgentHost.h"
#include "LoggedErrors.h"
#include "PNGBytes.h"
#include "XvfbDisplay.h"
#include "app/common/DrawnOrder.h"
#include "agent/ActivityDetails.h"
#include "agent/ActivityLine.h"
#include "agent/ActivityList.h"
#include "agent/ActivityRow.h"
#include "agent/AgentPane.h"
#include "agent/FlowExport.h"
#include "appmodel/SharedMembers.h"
#include "approvals/ApprovalGate.h"
#include "common/CopyButton.h"
#include "flows/FlowParser.h"
#include "foundation/Task.h"
#include "foundation/TolvaneError.h"
#include "mcp/MCPCall.h"
#include "mcp/MCPServer.h"
#include "mcp/MCPTool.h"
#include "tools/ToolTable.h"
#include "appmodel/ToolCallService.h"
#include "common/OutsideText.h"

using namespace tolvane;
using namespace tolvane::testing;

namespace {

struct ActivityFixture : ::testing::Test {
    AgentPaneRig rig;
    AppModel& model = rig.makeModel();

    // A batch call of three steps as the server records it: the steps
    // first (each ends before the batch does), then the batch call itself.
    Uuid recordBatch() {
        const Uuid batch = Uuid::random();
        for (const char* tool : {"tap", "swipe", "type_text"}) {
            auto step = agentCall(tool, {{"x", 1}});
            step.batchID = batch;
            model.toolCalls().record(step);
        }
        auto call = agentCall("batch_commands", {{"commands", "3 commands"}});
        call.id = batch;
        model.toolCalls().record(call);
        return batch;
    }

    static QStringList activityTools(const ActivityList& list) {
        QStringList tools;
        for (auto* row : list.rows()) tools << QString::fromStdString(row->group().call.tool);
        return tools;
    }
};

}  // namespace

TEST_F(ActivityFixture, AnEmptyLogShowsTheEmptyStateAndClearingBringsItBack) {
    ActivityList list(shareService(rig.model, &AppModel::toolCalls));
    list.show();
    EXPECT_TRUE(list.emptyState()->isVisible());
    EXPECT_FALSE(list.clearButton()->isVisible());
    EXPECT_FALSE(list.saveAsFlowButton()->isVisible());
    EXPECT_TRUE(list.rows().empty());

    model.toolCalls().record(agentCall("tap", {{"x", 10}}));
    model.toolCalls().record(agentCall("launch_app", {{"name", "Shop"}}));
    ASSERT_TRUE(runEventsUntil([&] { return list.rows().size() == 2; }));
    // Newest first.
    EXPECT_EQ(activityTools(list), (QStringList{"launch_app", "tap"}));
    EXPECT_FALSE(list.emptyState()->isVisible());
    EXPECT_TRUE(list.clearButton()->isVisible());
    EXPECT_EQ(list.clearButton()->toolTip(), QStringLiteral("Clear the list of tool calls"));

    QTest::mouseClick(list.clearButton(), Qt::LeftButton);
    EXPECT_TRUE(model.toolCalls().activity().get().empty());
    ASSERT_TRUE(runEventsUntil([&] { return list.rows().empty(); }));
    EXPECT_TRUE(list.emptyState()->isVisible());
    EXPECT_FALSE(list.clearButton()->isVisible());
}

TEST_F(ActivityFixture, NoMoreThanAHundredCallsShowHoweverLongTheLog) {
    for (int i = 0; i < 105; ++i) model.toolCalls().record(agentCall("tap", {{"x", i}}));
    ActivityList list(shareService(rig.model, &AppModel::toolCalls));
    const auto rows = list.rows();
    ASSERT_EQ(rows.size(), ActivityList::shownLimit);
    // The newest hundred.
    EXPECT_EQ(rows.front()->group().call.id, model.toolCalls().activity().get().front().id);
    EXPECT_EQ(rows.back()->group().call.id, model.toolCalls().activity().get()[99].id);
}

TEST_F(ActivityFixture, TheTimingShowsTheStartTimeWhereThereIsRoomAndTheDurationAlways) {
    model.toolCalls().record(agentCall("launch_app"));
    ActivityList list(shareService(rig.model, &AppModel::toolCalls));
    auto* line = list.rows().front()->line();
    const auto candidates = ActivityLine::timingCandidates(line->call(), false);
    ASSERT_EQ(candidates.size(), 2);
    EXPECT_TRUE(candidates[0].endsWith(QStringLiteral(" · 42 ms"))) << candidates[0].toStdString();
    EXPECT_EQ(candidates[1], QStringLiteral("42 ms"));

    // The line on its own, as wide as it can shrink.
    ActivityLine alone(line->call(), {}, std::nullopt);
    alone.resize(600, alone.sizeHint().height());
    alone.show();
    EXPECT_TRUE(runEventsUntil([&] { return alone.timingLabel()->text() == candidates[0]; }));
    // Short of room: the duration alone.
    alone.resize(alone.minimumSizeHint().width() + 4, alone.sizeHint().height());
    EXPECT_TRUE(runEventsUntil([&] { return alone.timingLabel()->text() == candidates[1]; }))
        << line->timingLabel()->text().toStdString();
}

TEST_F(ActivityFixture, ALineShowsTheToolItsArgumentsWithSecretsRedactedAndItsError) {
    auto call = agentCall("type_text", {{"text", "<redacted>"}, {"field", "Email address"}});
    call.isError = true;
    call.error = "No text field has the focus.";
    model.toolCalls().record(call);
    ActivityList list(shareService(rig.model, &AppModel::toolCalls));
    list.show();
    ASSERT_EQ(list.rows().size(), 1u);
    auto* line = list.rows().front()->line();
    EXPECT_EQ(line->toolLabel()->text(), QStringLiteral("type_text"));
    EXPECT_EQ(line->summaryLabel()->text(), QStringLiteral("field=\"Email address\" text=<redacted>"));
    EXPECT_EQ(line->errorLabel()->text(), QStringLiteral("No text field has the focus."));
    EXPECT_FALSE(line->errorLabel()->isHidden());
    EXPECT_TRUE(line->accessibleName().startsWith(QStringLiteral("type_text, ")));

    // Hovering swaps the timing text for the details button in the same place.
    EXPECT_FALSE(line->timingLabel()->isHidden());
    EXPECT_TRUE(line->detailsButton()->isHidden());
    const QRect toolPlace = line->toolLabel()->geometry();
    QEnterEvent enter(QPointF(5, 5), QPointF(5, 5), line->mapToGlobal(QPointF(5, 5)));
    QApplication::sendEvent(line, &enter);
    EXPECT_TRUE(line->hovering());
    EXPECT_TRUE(line->timingLabel()->isHidden());
    EXPECT_FALSE(line->detailsButton()->isHidden());
    runEvents();
    EXPECT_EQ(line->toolLabel()->geometry(), toolPlace);
    QEvent leave(QEvent::Leave);
    QApplication::sendEvent(line, &leave);
    EXPECT_FALSE(line->timingLabel()->isHidden());
}

TEST_F(ActivityFixture, TheDetailsShowTheCallAndCopyDetailsPutsItsTextOnTheClipboard) {
    auto call = agentCall("tap", {{"ref", "e4"}, {"password", "<redacted>"}}, std::string("claude-code"));
    call.result = "Tapped Log in.";
    call.images.push_back(pngOf(8, 16));
    call.images.push_back({1, 2, 3});  // no picture: left out
    model.toolCalls().record(call);
    ActivityList list(shareService(rig.model, &AppModel::toolCalls));
    list.show();
    auto* line = list.rows().front()->line();

    QTest::mouseClick(line->detailsButton(), Qt::LeftButton);
    ASSERT_TRUE(line->showsDetails());
    ASSERT_TRUE(line->popover());
    auto* details = line->popover()->findChild<ActivityDetails*>();
    ASSERT_TRUE(details);
    EXPECT_EQ(details->width(), 360);
    auto text = [&](const QString& name) {
        auto* label = details->findChild<QLabel*>(name);
        return label ? label->text() : QStringLiteral("<none>");
    };
    EXPECT_EQ(text(QStringLiteral("detailsTool")), QStringLiteral("tap"));
    EXPECT_EQ(text(QStringLiteral("detailsOutcome")), QStringLiteral("Succeeded in 42 ms"));
    EXPECT_EQ(text(QStringLiteral("fact:Agent")), QStringLiteral("Claude Code"));
    EXPECT_EQ(text(QStringLiteral("fact:Device")), QStringLiteral("Agent iPhone"));
    EXPECT_EQ(text(QStringLiteral("fact:Step")), QStringLiteral("<none>"));
    EXPECT_EQ(text(QStringLiteral("argument:password")), QStringLiteral("<redacted>"));
    EXPECT_EQ(text(QStringLiteral("argument:ref")), QStringLiteral("e4"));
    EXPECT_EQ(text(QStringLiteral("detailsResult")), QStringLiteral("Tapped Log in."));
    const auto pictures = details->findChildren<QLabel*>(QStringLiteral("detailsImage"));
    ASSERT_EQ(pictures.size(), 1);
    EXPECT_EQ(pictures.front()->accessibleName(), QStringLiteral("Screenshot"));

    // The popover's Copy reports nothing; its text is the call's details.
    QTest::mouseClick(details->copyButton(), Qt::LeftButton);
    EXPECT_EQ(rig.pasteboard->strings, std::vector<std::string>{call.details()});
    EXPECT_TRUE(rig.features.empty());

    line->popover()->close();
    EXPECT_TRUE(runEventsUntil([&] { return !line->popover() && !line->showsDetails(); }));

    // Assistive technology opens them with the line's named action.
    auto* accessible = QAccessible::queryAccessibleInterface(line);
    ASSERT_TRUE(accessible && accessible->actionInterface());
    EXPECT_TRUE(accessible->actionInterface()->actionNames().contains(QStringLiteral("Show Details")));
    accessible->actionInterface()->doAction(QStringLiteral("Show Details"));
    EXPECT_TRUE(line->showsDetails());
    ASSERT_TRUE(line->popover());
    line->setShowsDetails(false);
    EXPECT_TRUE(runEventsUntil([&] { return !line->popover(); }));

    rig.pasteboard->strings.clear();
    line->copyDetails();
    EXPECT_EQ(rig.pasteboard->strings, std::vector<std::string>{call.details()});
}

TEST_F(ActivityFixture, ACallsLineNamesTheAgentThatMadeIt) {
    struct Case {
        std::optional<std::string> client;
        QString shown;  // empty: no agent shown
    };
    const std::vector<Case> cases{
        {"claude-code", QStringLiteral("Claude Code")},
        {"Builder Agent", QStringLiteral("Builder Agent")},
        {std::nullopt, QString()},
    };
    for (const auto& c : cases) model.toolCalls().record(agentCall("tap", {{"x", 1}}, c.client));
    recordBatch();
    ActivityList list(shareService(rig.model, &AppModel::toolCalls));
    list.show();
    const auto rows = list.rows();
    ASSERT_EQ(rows.size(), 4u);
    // Newest first: the batch, then the calls in the order opposite to the cases'.
    for (std::size_t index = 0; index < cases.size(); ++index) {
        const auto& c = cases[cases.size() - 1 - index];
        SCOPED_TRACE(c.client.value_or("no client"));
        auto* line = rows[index + 1]->line();
        EXPECT_EQ(line->agentLabel()->text(), c.shown);
        EXPECT_EQ(line->agentLabel()->isVisible(), !c.shown.isEmpty());
        EXPECT_EQ(line->accessibleName(), c.shown.isEmpty() ? QStringLiteral("tap, x=1")
                                                            : QStringLiteral("tap, ") + c.shown + ", x=1");
    }
    // A step's line leaves the agent to its batch call's.
    EXPECT_EQ(rows[0]->line()->agentLabel()->text(), QStringLiteral("Claude Code"));
    rows[0]->setShowsSteps(true);
    for (auto* step : rows[0]->stepLines()) EXPECT_FALSE(step->agentLabel()->isVisible());
}

// An agent's name of markup and an override, in a line too narrow for it:
// written out as text, and where it is cut the "…" is drawn within the
// label, never cut off itself, nor the override written out cut in two.
TEST_F(ActivityFixture, AnAgentsNameCutToItsRoomEndsInAnEllipsisAndHoldsItsControlsWrittenOut) {
    const std::string agent = "Agt <b>B</b>\u202E gnp.exe with a long tail of words";
    model.toolCalls().record(agentCall("set_clipboard", {{"text", "<10 characters>"}}, agent));
    ActivityList list(shareService(rig.model, &AppModel::toolCalls));
    list.show();
    ASSERT_EQ(list.rows().size(), 1u);
    auto* line = list.rows().front()->line();
    int cuts = 0;
    std::vector<int> widths{700};
    for (int width = 400; width >= 240; width -= 3) widths.push_back(width);
    for (const int width : widths) {
        SCOPED_TRACE(width);
        list.resize(width, 400);
        runEvents();
        const QLabel* label = line->agentLabel();
        const QString shown = label->text();
        EXPECT_FALSE(shown.contains(QChar(0x202E))) << shown.toStdString();
        EXPECT_EQ(shown.count(QLatin1Char('\\')), shown.count(QStringLiteral("\\u{202E}"))) << shown.toStdString();
        if (shown.isEmpty()) continue;
        EXPECT_TRUE(shown.startsWith(QStringLiteral("Agt"))) << shown.toStdString();
        if (shown == OutsideText::isolated(QString::fromStdString(agent))) continue;
        ++cuts;
        EXPECT_TRUE(shown.endsWith(QChar(0x2026))) << shown.toStdString();
        EXPECT_LE(label->fontMetrics().horizontalAdvance(shown), label->width()) << shown.toStdString();
    }
    EXPECT_GT(cuts, 0) << "the name was never cut";
}

// What a screen reader hears of a call's line, and what its agent label
// holds, when the agent's name and its arguments carry an override, an
// isolate, a stray closer, a line break or markup: written out, never a raw
// control a reader would obey.
TEST_F(ActivityFixture, ALinesAccessibleNameAndAgentLabelWriteOutWhatTheAgentSent) {
    const std::vector<std::pair<const char*, std::string>> cases{
        {"an override", "Agt \u202Egnp.exe"},
        {"an isolate opened", "Agt \u2066evil"},
        {"a stray closer", "Agt\u2069 tail"},
        {"a line break", "Agt\nsecond line"},
        {"markup", "Agt <b>B</b> &amp;"},
    };
    const auto raw = [](const QString& text) {
        QString found;
        for (const char32_t c : text.toUcs4())
            if (c < 0x20 || (c >= 0x7F && c < 0xA0) || c == 0x200E || c == 0x200F || (c >= 0x202A && c <= 0x202E) ||
                (c >= 0x2066 && c <= 0x2069))
                found += QStringLiteral("U+%1 ").arg(uint(c), 4, 16, QLatin1Char('0'));
        return found.toStdString();
    };
    for (const auto& [what, text] : cases) model.toolCalls().record(agentCall("open_url", {{"url", text}}, text));
    ActivityList list(shareService(rig.model, &AppModel::toolCalls));
    list.resize(900, 600);
    list.show();
    const auto rows = list.rows();
    ASSERT_EQ(rows.size(), cases.size());
    for (std::size_t index = 0; index < cases.size(); ++index) {
        const auto& [what, text] = cases[cases.size() - 1 - index];
        SCOPED_TRACE(what);
        auto* line = rows[index]->line();
        EXPECT_EQ(raw(line->accessibleName()), "") << line->accessibleName().toStdString();
        EXPECT_EQ(raw(line->agentLabel()->text()), "") << line->agentLabel()->text().toStdString();
        EXPECT_TRUE(line->accessibleName().contains(OutsideText::isolated(QString::fromStdString(text))))
            << line->accessibleName().toStdString();
    }
}

TEST_F(ActivityFixture, ABatchCallFoldsItsStepsOldestFirstAndAStepWithoutItsBatchStandsAlone) {
    recordBatch();
    auto orphan = agentCall("press_key", {{"key", "return"}});
    orphan.batchID = Uuid::random();  // its batch call is no longer in the log
    model.toolCalls().record(orphan);
    ActivityList list(shareService(rig.model, &AppModel::toolCalls));
    list.show();
    EXPECT_EQ(activityTools(list), (QStringList{"press_key", "batch_commands"}));

    auto* row = list.rows()[1];
    EXPECT_EQ(row->line()->summaryLabel()->text(), QStringLiteral("tap, swipe, type_text"));
    EXPECT_EQ(row->stepsButton()->text(), QStringLiteral("Show 3 Steps"));
    EXPECT_TRUE(row->stepLines().empty());
    EXPECT_TRUE(list.rows()[0]->stepsButton()->isHidden());

    QTest::mouseClick(row->stepsButton(), Qt::LeftButton);
    EXPECT_EQ(row->stepsButton()->text(), QStringLiteral("Hide Steps"));
    const auto steps = row->stepLines();
    ASSERT_EQ(steps.size(), 3u);
    EXPECT_EQ(steps[0]->call().tool, "tap");
    EXPECT_EQ(steps[2]->call().tool, "type_text");
    // A step's timing is its duration alone.
    EXPECT_EQ(ActivityLine::timingCandidates(steps[1]->call(), true), QStringList{QStringLiteral("42 ms")});

    steps[1]->setShowsDetails(true);
    auto* details = steps[1]->popover()->findChild<ActivityDetails*>();
    ASSERT_TRUE(details);
    EXPECT_EQ(details->findChild<QLabel*>(QStringLiteral("fact:Step"))->text(),
              QStringLiteral("2 of 3 in batch_commands"));

    // The batch call's details number its steps from 1, oldest first.
    row->line()->setShowsDetails(true);
    auto* batchDetails = row->line()->popover()->findChild<ActivityDetails*>();
    QStringList numbered;
    for (auto* label : batchDetails->findChildren<QLabel*>(QStringLiteral("stepNumber")))
        numbered << label->text();
    QStringList tools;
    for (auto* label : batchDetails->findChildren<QLabel*>(QStringLiteral("stepTool")))
        tools << label->text();
    EXPECT_EQ(numbered, (QStringList{"1.", "2.", "3."}));
    EXPECT_EQ(tools, (QStringList{"tap", "swipe", "type_text"}));

    // A new call keeps the batch's row, still unfolded.
    model.toolCalls().record(agentCall("launch_app"));
    ASSERT_TRUE(runEventsUntil([&] { return list.rows().size() == 3; }));
    EXPECT_EQ(list.rows()[2], row);
    EXPECT_TRUE(row->showsSteps());

    EXPECT_EQ(ActivityRow::stepsButtonText(1, false), QStringLiteral("Show 1 Step"));
}

// A right-to-left override in one value an agent sent reverses neither the
// device the call names after it nor its identifier: on the call's line, on
// a batch step's line and in the batch's details, as drawn and as a screen
// reader reads the line; written out, the override turns not even its own
// value around.
TEST_F(ActivityFixture, AnOverrideInOneValueReordersNothingAfterIt) {
    const std::string udid = "4C3E1A2B-SIM-PLAIN";
    const nlohmann::json arguments = {{"url", "https://evil.example/?\u202Emoc.elgoog.www//:sptth"},
                                      {"device", udid}};
    const Uuid batch = Uuid::random();
    auto step = agentCall("open_url", arguments);
    step.batchID = batch;
    model.toolCalls().record(step);
    auto call = agentCall("batch_commands", {{"commands", "1 command"}});
    call.id = batch;
    model.toolCalls().record(call);
    model.toolCalls().record(agentCall("open_url", arguments));
    ActivityList list(shareService(rig.model, &AppModel::toolCalls));
    list.show();
    ASSERT_EQ(list.rows().size(), 2u);
    const QString device = QStringLiteral("device=") + QString::fromStdString(udid);

    auto* line = list.rows()[0]->line();
    auto* batchRow = list.rows()[1];
    batchRow->setShowsSteps(true);
    ASSERT_EQ(batchRow->stepLines().size(), 1u);
    batchRow->line()->setShowsDetails(true);
    ASSERT_TRUE(batchRow->line()->popover());
    QLabel* detailsStep = nullptr;
    for (auto* label : batchRow->line()->popover()->findChildren<QLabel*>())
        if (label->text().contains(device)) detailsStep = label;
    ASSERT_TRUE(detailsStep);
    const std::vector<std::pair<const char*, QLabel*>> shown{
        {"the call's line", line->summaryLabel()},
        {"the step's line", batchRow->stepLines().front()->summaryLabel()},
        {"the step in the batch's details", detailsStep},
    };
    for (const auto& [what, label] : shown) {
        SCOPED_TRACE(what);
        // A line cut to its room holds its whole text for the tooltip and
        // draws its lines from it.
        auto* outside = qobject_cast<OutsideTextLabel*>(label);
        const QString text = outside ? outside->wholeText() : label->text();
        EXPECT_TRUE(drawnInOrderAfterTheRest(text, device, label->font())) << text.toStdString();
        EXPECT_TRUE(text.contains(QStringLiteral("?\\u{202E}moc.elgoog"))) << text.toStdString();
        EXPECT_TRUE(drawnInOrder(text, label->font()));
    }
    EXPECT_TRUE(drawnInOrderAfterTheRest(line->accessibleName(), device, line->font()))
        << line->accessibleName().toStdString();
}

// Whatever an outside value holds (an override, an isolate left open, a
// line break of either kind), the call's line reads in the order it was
// written, the value's controls written out, and stays one line.
TEST_F(ActivityFixture, EveryPartOfAHostileValueReadsInOrder) {
    for (const auto& hostile : hostileValues()) {
        SCOPED_TRACE(hostile.what);
        model.toolCalls().record(agentCall("set_clipboard", {{"text", hostile.value}, {"device", "Sim Plain"}}));
        ActivityList list(shareService(rig.model, &AppModel::toolCalls));
        list.show();
        ASSERT_FALSE(list.rows().empty());
        auto* label = list.rows().front()->line()->summaryLabel();
        auto* outside = qobject_cast<OutsideTextLabel*>(label);
        const QString text = outside ? outside->wholeText() : label->text();
        EXPECT_TRUE(readsInOrder(text, hostile, label->font()));
        // As drawn, wrapped where the row wraps.
        for (const QString& shown : label->text().split(QLatin1Char('\n'))) EXPECT_TRUE(drawnInOrder(shown, label->font()));
    }
}

// A batch an agent ran through the tool server, whose steps failed: a
// typing step whose error repeats the secret text it was given, and a
// launch the user declined. The batch's line names the failed steps, each
// step's line shows its own error (the denial in the user's words), and
// nothing the list shows, reads out or copies, nor any line of the log,
// holds the secret.
TEST_F(ActivityFixture, ABatchsStepErrorsShowAndTheSecretsOfItsStepsNeverDo) {
    const std::string secret = "hunter2-xyzzy";
    const std::string declined = ApprovalGate::declinedText("launch_app", false);
    auto server = MCPServer::create(0, "token", "tolvane", "1.0", TolvaneTools::instructions());
    TolvaneTools::registerTools(server, std::make_shared<FakeAgentHost>());
    server->registerTool(
        MCPTool("type_secure", "Types into a secure field.", {{"text", {{"type", "string"}}}}, {"text"},
                {"text"}, false, [](const nlohmann::json& arguments) -> std::vector<MCPContent> {
                    throw TolvaneError("Couldn't type " + arguments.at("text").get<std::string>() +
                                       ": the secure field lost the focus.");
                }));
    server->toolGate = [declined](const ApprovalQuestion& question) -> std::optional<std::string> {
        const auto& key = question.key;
        if (key == "launch_app") return declined;
        return std::nullopt;
    };
    // As the app model's server hands its rows on: to the main thread, in order.
    server->onActivity = [this](MCPActivity row) {
        MainQueue::post([this, row = std::move(row)]() mutable { model.toolCalls().record(std::move(row)); });
    };
    LoggedInfo logged;
    const nlohmann::json commands = {
        {{"tool", "type_secure"}, {"arguments", {{"text", secret}}}},
        {{"tool", "launch_app"},
         {"arguments", {{"bundle_id", "com.example.shop"}, {"arguments", {"--token=" + secret}}}}}};
    auto call = Task<MCPCallOutcome>::spawn([&] {
        return server->callTool("batch_commands", {{"commands", commands}, {"stop_on_error", false}},
                                std::make_shared<MCPCall>(std::nullopt, false));
    });
    ASSERT_TRUE(runEventsUntil([&] { return call.waitFor(std::chrono::milliseconds(0)); }));
    ASSERT_TRUE(call.value().error);
    ASSERT_TRUE(runEventsUntil([&] { return model.toolCalls().activity().get().size() == 3; }));

    ActivityList list(shareService(rig.model, &AppModel::toolCalls));
    list.resize(380, 400);
    list.show();
    ASSERT_EQ(list.rows().size(), 1u);
    auto* row = list.rows().front();
    EXPECT_EQ(row->line()->toolLabel()->text(), QStringLiteral("batch_commands"));
    // What the eye reads, over as many lines as the text wraps onto.
    const auto shown = [](QLabel* label) {
        return label->text().replace(QLatin1Char('\n'), QLatin1Char(' ')).toStdString();
    };
    EXPECT_EQ(shown(row->line()->errorLabel()), "Steps 1, 2 of 2 failed (type_secure, launch_app)");
    EXPECT_FALSE(row->line()->errorLabel()->isHidden());
    QTest::mouseClick(row->stepsButton(), Qt::LeftButton);
    const auto steps = row->stepLines();
    ASSERT_EQ(steps.size(), 2u);
    EXPECT_EQ(shown(steps[0]->errorLabel()), "Couldn't type <redacted>: the secure field lost the focus.");
    EXPECT_EQ(shown(steps[1]->errorLabel()), declined);
    for (auto* step : steps) EXPECT_FALSE(step->errorLabel()->isHidden());
    // As tall as the pane's scroll area lets it be.
    list.resize(380, list.heightForWidth(380) > 0 ? list.heightForWidth(380) : list.sizeHint().height());
    runEvents();
    list.grab().save(QString::fromStdString(artifactPath("batch-step-errors.png").string()));

    // Everything the list offers eye and ear, its details and what Copy
    // Details puts on the clipboard.
    std::vector<std::string> offered;
    for (auto* label : list.findChildren<QLabel*>()) {
        offered.push_back(label->text().toStdString());
        offered.push_back(label->toolTip().toStdString());
    }
    for (auto* widget : list.findChildren<QWidget*>()) {
        if (auto* heard = QAccessible::queryAccessibleInterface(widget)) {
            offered.push_back(heard->text(QAccessible::Name).toStdString());
            offered.push_back(heard->text(QAccessible::Description).toStdString());
        }
    }
    std::vector<std::string> copied;
    for (auto* line : {row->line(), steps[0], steps[1]}) {
        line->copyDetails();
        ASSERT_EQ(rig.pasteboard->strings.size(), 1u);
        copied.push_back(rig.pasteboard->strings.front());
        offered.push_back(copied.back());
    }
    // The batch's details carry its steps' errors.
    EXPECT_NE(copied[0].find(declined), std::string::npos) << copied[0];
    EXPECT_NE(copied[0].find("Couldn't type <redacted>"), std::string::npos) << copied[0];
    for (const auto& text : offered) EXPECT_EQ(text.find(secret), std::string::npos) << text;

    // The log has a line for each call, the declined step's with its
    // denial, and none with the secret.
    std::vector<std::string> mcpLines;
    std::string all;
    for (const auto& line : logged.lines())
        if (line.rfind("MCP ", 0) == 0) {
            mcpLines.push_back(line);
            all += line + "\n";
        }
    ASSERT_EQ(mcpLines.size(), 3u) << all;
    EXPECT_TRUE(std::any_of(mcpLines.begin(), mcpLines.end(), [&](const std::string& line) {
        return line.rfind("MCP launch_app (", 0) == 0 && line.find(declined) != std::string::npos;
    })) << all;
    for (const auto& line : logged.lines()) EXPECT_EQ(line.find(secret), std::string::npos) << line;
}

TEST_F(ActivityFixture, ResultsAndStepListsScrollOnlyPastTheirLimits) {
    struct Case {
        std::string result;
        bool scrolls;
    };
    const std::string tenBreaks = std::string(590, 'x') + std::string(10, '\n');  // 600 characters
    const std::vector<Case> cases = {
        {tenBreaks, false},
        {tenBreaks + "x", true},
        {std::string(589, 'x') + std::string(11, '\n'), true},
        {std::string(600, 'x'), false},
        {std::string(601, 'x'), true},
        // Characters, not bytes: 600 two-byte letters still show in place.
        {[] {
             std::string text;
             for (int i = 0; i < 600; ++i) text += "\xC3\xA9";
             return text;
         }(),
         false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.result.size());
        EXPECT_EQ(ActivityDetails::resultScrolls(c.result), c.scrolls);
        auto call = agentCall("describe_screen");
        call.result = c.result;
        ActivityDetails details(call, {}, std::nullopt);
        auto* box = details.findChild<QLabel*>(QStringLiteral("detailsResult"));
        ASSERT_TRUE(box);
        auto* scroll =
            qobject_cast<QScrollArea*>(box->parentWidget() ? box->parentWidget()->parentWidget() : nullptr);
        EXPECT_EQ(scroll != nullptr, c.scrolls);
        if (scroll) {
            EXPECT_EQ(scroll->height(), 200);
        }
    }

    // Eight steps in place, nine in a scroll view.
    for (std::size_t count : {8u, 9u}) {
        SCOPED_TRACE(count);
        auto call = agentCall("batch_commands");
        std::vector<MCPActivity> steps;
        for (std::size_t i = 0; i < count; ++i) steps.push_back(agentCall("tap"));
        ActivityDetails details(call, steps, std::nullopt);
        auto* list = details.findChild<QWidget*>(QStringLiteral("detailsSteps"));
        ASSERT_TRUE(list);
        auto* scroll =
            qobject_cast<QScrollArea*>(list->parentWidget() ? list->parentWidget()->parentWidget() : nullptr);
        EXPECT_EQ(scroll != nullptr, count == 9);
        if (scroll) {
            EXPECT_EQ(scroll->height(), 260);
        }
    }
}

TEST_F(ActivityFixture, TheStartShowsTheDateOnlyWhenItWasNotToday) {
    const QDateTime now(QDate(2026, 12, 19), QTime(14, 5));
    const QDateTime earlier(QDate(2026, 12, 19), QTime(9, 30));
    const QDateTime yesterday(QDate(2026, 12, 18), QTime(23, 59));
    const QLocale locale;
    EXPECT_EQ(ActivityDetails::startedText(earlier, now),
              locale.toString(QTime(9, 30), QLocale::ShortFormat));
    const QString older = ActivityDetails::startedText(yesterday, now);
    EXPECT_TRUE(older.contains(locale.toString(QDate(2026, 12, 18), QStringLiteral("MMM d, yyyy"))))
        << older.toStdString();
    EXPECT_TRUE(older.endsWith(locale.toString(QTime(23, 59), QLocale::ShortFormat)));
}

TEST_F(ActivityFixture, SaveAsFlowWritesTheOnlyAgentsCallsAsAFlowThatReadsBack) {
    model.toolCalls().record(agentCall("launch_app", {{"name", "Shop"}}, std::string("claude-code"), 3));
    model.toolCalls().record(agentCall("tap", {{"x", 120}, {"y", 600}}, std::string("claude-code"), 2));
    model.toolCalls().record(
        agentCall("take_screenshot", nlohmann::json::object(), std::string("claude-code"), 1));
    AgentPane pane(rig.model);
    pane.show();
    std::vector<QString> proposed;
    const auto target = rig.dir / "saved" / "shop.yaml";
    std::filesystem::create_directories(target.parent_path());
    pane.chooseSaveFile = [&](const QString& name, AgentPane::SaveFileChosen chosen) {
        proposed.push_back(name);
        EXPECT_TRUE(pane.flowFile());  // waiting while the panel shows
        chosen(target);
    };
    auto* save = pane.activityList()->saveAsFlowButton();
    EXPECT_TRUE(save->isVisible());
    EXPECT_TRUE(save->isEnabled());
    EXPECT_FALSE(pane.activityList()->saveAsFlowMenu());
    EXPECT_EQ(save->text(), QStringLiteral("Save as Flow…"));

    QTest::mouseClick(save, Qt::LeftButton);
    EXPECT_EQ(proposed, std::vector<QString>{QStringLiteral("claude-code-flow.yaml")});
    EXPECT_FALSE(pane.flowFile());
    ASSERT_TRUE(std::filesystem::is_regular_file(target));

    const auto read = FlowParser::read(target);
    ASSERT_TRUE(read.flow) << (read.problems.empty() ? "" : read.problems.front().message);
    EXPECT_TRUE(read.problems.empty());
    std::vector<std::string> tools;
    for (const auto& step : read.flow->steps)
        if (const auto* tool = std::get_if<FlowStep::Tool>(&step.action)) tools.push_back(tool->name);
    EXPECT_EQ(tools, (std::vector<std::string>{"launch_app", "tap"}));
    EXPECT_NE(readFile(target).find("Claude Code"), std::string::npos);

    // Cancelling the panel writes nothing and leaves no file waiting.
    std::filesystem::remove(target);
    pane.chooseSaveFile = [](const QString&, AgentPane::SaveFileChosen chosen) { chosen(std::nullopt); };
    QTest::mouseClick(save, Qt::LeftButton);
    EXPECT_FALSE(std::filesystem::exists(target));
    EXPECT_FALSE(pane.flowFile());
}

TEST_F(ActivityFixture, SeveralAgentsGetAMenuBusiestFirstAndCallsWithoutAnAgentCountAsAgent) {
    model.toolCalls().record(agentCall("tap", {{"x", 1}}, std::string("codex")));
    model.toolCalls().record(agentCall("tap", {{"x", 2}}, std::nullopt));
    model.toolCalls().record(agentCall("tap", {{"x", 3}}, std::nullopt));
    model.toolCalls().record(agentCall("tap", {{"x", 4}}, std::string("claude-code")));
    auto failed = agentCall("tap", {{"x", 5}}, std::string("claude-code"));
    failed.isError = true;  // kept by no flow, counts for nobody
    model.toolCalls().record(failed);
    AgentPane pane(rig.model);
    pane.show();
    std::vector<QString> proposed;
    pane.chooseSaveFile = [&](const QString& name, AgentPane::SaveFileChosen chosen) {
        proposed.push_back(name);
        chosen(rig.dir / name.toStdString());
    };
    auto* save = pane.activityList()->saveAsFlowButton();
    auto* menu = pane.activityList()->saveAsFlowMenu();
    ASSERT_TRUE(menu);
    QStringList items;
    for (auto* action : menu->actions()) items << action->text();
    EXPECT_EQ(items, (QStringList{"Agent's Calls…", "Claude Code's Calls…", "Codex's Calls…"}));
    // A press of the button opens the menu and returns at once.
    save->click();
    EXPECT_TRUE(menu->isVisible());
    menu->hide();

    menu->actions()[0]->trigger();
    menu->actions()[2]->trigger();
    EXPECT_EQ(proposed, (std::vector<QString>{"agent-flow.yaml", "codex-flow.yaml"}));
    const auto agentFlow = FlowParser::read(rig.dir / "agent-flow.yaml");
    ASSERT_TRUE(agentFlow.flow);
    EXPECT_EQ(agentFlow.flow->steps.size(), 2u);
    const auto codexFlow = FlowParser::read(rig.dir / "codex-flow.yaml");
    ASSERT_TRUE(codexFlow.flow);
    EXPECT_EQ(codexFlow.flow->steps.size(), 1u);
}

// The real panel: it shows without holding the press that opened it (an
// assistive tool's press waits for its answer), keeps the flow waiting
// while it shows, takes no second ask meanwhile, and writes only on Save.
TEST_F(ActivityFixture, TheSavePanelShowsWithoutBlockingAndWritesOnlyOnSave) {
    model.toolCalls().record(agentCall("tap", {{"x", 7}}, std::string("codex")));
    QWidget window;
    auto* pane = new AgentPane(rig.model, &window);
    window.show();
    const auto panelOf = [&] { return window.findChild<QFileDialog*>(); };

    // Closed without Save: nothing written, nothing waiting.
    pane->activityList()->saveAsFlowButton()->click();
    QFileDialog* panel = panelOf();
    ASSERT_TRUE(panel);
    EXPECT_TRUE(panel->isVisible());
    EXPECT_EQ(panel->windowModality(), Qt::WindowModal);
    EXPECT_TRUE(pane->flowFile());
    pane->saveAsFlow("codex");  // ignored while the panel shows
    EXPECT_EQ(window.findChildren<QFileDialog*>().size(), 1);
    panel->reject();
    QTRY_VERIFY(!panelOf());
    EXPECT_FALSE(pane->flowFile());

    // A panel gone without closing leaves nothing waiting: the next opens.
    pane->activityList()->saveAsFlowButton()->click();
    ASSERT_TRUE(panelOf());
    delete panelOf();
    EXPECT_FALSE(pane->flowFile());

    // Saved: the chosen file holds the flow.
    pane->activityList()->saveAsFlowButton()->click();
    panel = panelOf();
    ASSERT_TRUE(panel);
    const auto target = rig.dir / "chosen.yaml";
    panel->selectFile(QString::fromStdString(target.string()));
    static_cast<QDialog*>(panel)->accept();  // as its Save button does
    QTRY_VERIFY(!panelOf());
    EXPECT_FALSE(pane->flowFile());
    ASSERT_TRUE(std::filesystem::is_regular_file(target));
    EXPECT_NE(readFile(target).find("tap"), std::string::npos);
}

TEST_F(ActivityFixture, SaveAsFlowIsDisabledWhenNoCallCanBeKept) {
    auto failed = agentCall("tap", {{"x", 1}});
    failed.isError = true;
    model.toolCalls().record(failed);
    model.toolCalls().record(agentCall("take_screenshot"));
    ActivityList list(shareService(rig.model, &AppModel::toolCalls));
    list.show();
    EXPECT_TRUE(list.saveAsFlowButton()->isVisible());
    EXPECT_FALSE(list.saveAsFlowButton()->isEnabled());
    EXPECT_TRUE(list.agents().empty());
}

TEST_F(ActivityFixture, AWriteThatFailsLeavesNoFileAndIsOnlyLogged) {
    model.toolCalls().record(agentCall("tap", {{"x", 1}}));
    AgentPane pane(rig.model);
    pane.show();
    const auto target = rig.dir / "missing-folder" / "flow.yaml";
    pane.chooseSaveFile = [&](const QString&, AgentPane::SaveFileChosen chosen) { chosen(target); };
    LoggedErrors errors;
    pane.saveAsFlow("Claude Code");
    EXPECT_FALSE(std::filesystem::exists(target));
    EXPECT_FALSE(pane.flowFile());
    const auto lines = errors.lines();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines.front().rfind("Save as Flow: ", 0), 0u) << lines.front();
}

TEST_F(ActivityFixture, AFlowFileReadsItsTextLeniently) {
    const auto file = rig.dir / "odd.yaml";
    writeFile(file, std::string("name: a\xff\n"));
    const auto read = FlowFile::read(file);
    EXPECT_EQ(read.text, "name: a\xEF\xBF\xBD\n");
    EXPECT_EQ(read.name, "odd.yaml");
    EXPECT_EQ(FlowExport::proposedName(std::nullopt), "agents-flow.yaml");
    EXPECT_EQ(FlowExport::proposedName(std::string("VS Code")), "vs-code-flow.yaml");
}

// A long tool's name keeps the line's room before anything else but the
// duration: the start time and then the agent's name give way first, and
// only a line too narrow for the whole name beside the duration cuts it,
// in its middle, to the room left. The device the call names reads from
// its start in the arguments under it, as far as their two lines go.
TEST_F(ActivityFixture, ALongToolNameAndTheDeviceItNamesShowAsFarAsTheLineAllows) {
    const std::string tool = "inspect_webview_element", device = "Pixel 9 Pro Fold on the lab bench by the window";
    model.toolCalls().record(agentCall(tool, {{"device", device}}, std::string("Claude Code")));
    ActivityList list(shareService(rig.model, &AppModel::toolCalls));
    list.show();
    ASSERT_EQ(list.rows().size(), 1u);
    auto* line = list.rows().front()->line();
    const QString whole = QString::fromStdString(tool);
    const QString arguments = QStringLiteral("device=\"") + QString::fromStdString(device) + QStringLiteral("\"");
    bool cut = false, wholeBesideAgent = false;
    for (const int width : {700, 420, 360, 320, 290, 260, 230, 200}) {
        SCOPED_TRACE(width);
        list.resize(width, 400);
        runEvents();
        const QLabel* name = line->toolLabel();
        const QLabel* timing = line->timingLabel();
        // What the row leaves the name beside the duration and the gap.
        const int room = timing->geometry().left() - 8 - name->geometry().left();
        const bool fits = name->fontMetrics().horizontalAdvance(whole) + 2 <= room;
        if (fits) {
            EXPECT_EQ(name->text(), whole);
            wholeBesideAgent = wholeBesideAgent || !line->agentLabel()->text().isEmpty();
        } else {
            cut = true;
            EXPECT_TRUE(name->text().contains(QChar(0x2026))) << name->text().toStdString();
            EXPECT_TRUE(name->text().startsWith(QStringLiteral("insp"))) << name->text().toStdString();
            EXPECT_GE(name->width(), room - 2) << "the name is cut with room to spare";
            EXPECT_LE(name->fontMetrics().horizontalAdvance(name->text()), name->width());
            EXPECT_EQ(line->agentLabel()->text(), QString()) << "the agent's name shows while the tool's is cut";
        }
        // The arguments from their start, whole where two lines hold them.
        QString shown = line->summaryLabel()->text();
        shown.replace(QLatin1Char('\n'), QLatin1Char(' '));
        const bool argumentsCut = shown.endsWith(QChar(0x2026));
        if (argumentsCut) shown.chop(1);
        EXPECT_TRUE(arguments.startsWith(shown.trimmed())) << shown.toStdString();
        EXPECT_GE(shown.size(), std::min<qsizetype>(arguments.size(), 20)) << shown.toStdString();
        if (width >= 420) {
            EXPECT_FALSE(argumentsCut) << shown.toStdString();
        }
    }
    EXPECT_TRUE(cut) << "no width cut the name";
    EXPECT_TRUE(wholeBesideAgent) << "the agent's name never showed beside the whole tool name";
}
