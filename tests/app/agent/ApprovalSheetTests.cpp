// The approval sheet over a real app model: a risky call made through the
// model's gate waits while the sheet shows its texts; Allow Once and Return
// let it go on, Deny and Escape refuse it with the declined text, Always
// Allow lets it go on and remembers the key (never for "unpair"); several
// requests are shown oldest first in the same sheet; a request answered
// elsewhere closes the sheet; the sheet opens over a sheet the window has
// open; a sheet that waits for the user to come arms only once they have.
#include <gtest/gtest.h>

#include <QtCore/QTimer>
#include <QtGui/QCursor>
#include <QtGui/QEnterEvent>
#include <QtGui/QKeyEvent>
#include <QtTest/QTest>
#include <QtWidgets/QApplication>
#include <QtWidgets/QDialog>
#include <QtWidgets/QLabel>
#include <QtWidgets/QLineEdit>
#include <QtWidgets/QPushButton>

#include <algorithm>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "FakeAgentHost.h"
#include "NotificationServiceOnBus.h"
#include "PostedNotifications.h"
#include "PrivateBusDaemon.h"
#include "QtTestSupport.h"
#include "WindowTestModel.h"
#include "XvfbDisplay.h"
#include "agent/ApprovalNotifications.h"
#include "agent/ApprovalDetails.h"
#include "agent/ApprovalSheet.h"
#include "agent/ApprovalSheetPresenter.h"
#include "app/common/DrawnOrder.h"
#include "appmodel/AppModel.h"
#include "appmodel/ToolCallService.h"
#include "approvals/ApprovalCenter.h"
#include "common/OutsideText.h"
#include "devices/AndroidPhone.h"
#include "devices/DeviceRecord.h"
#include "foundation/Clock.h"
#include "foundation/Task.h"
#include "foundation/TextDisplay.h"
#include "foundation/UserDefaults.h"
#include "mcp/ArgumentTexts.h"
#include "mcp/MCPAgent.h"
#include "mcp/ToolDispatch.h"
#include "platform/FreedesktopNotifications.h"

using namespace tolvane;
using namespace tolvane::testing;

namespace {

struct ApprovalSheetFixture : ::testing::Test {
    void SetUp() override {
        qtApplication();
        model = windowTestModel(defaults, clock);
        window = std::make_unique<QWidget>();
        window->resize(800, 600);
        window->show();
        presenter =
            ApprovalSheet::follow(model->approvals(), model->registry(), model->clock(), window.get());
    }
    void TearDown() override {
        // Calls still waiting end unanswered with the centre.
        for (auto& call : calls) {
            model->approvals()->answerOldest(false, false);
            runEventsUntil([&] { return call.waitFor(std::chrono::milliseconds(0)); },
                           std::chrono::seconds(60));
        }
        window.reset();
        model.reset();
        runEvents();
        HandoffCenter::install(nullptr);
    }

    // A tool call that reaches the model's gate on a task of its own; gives
    // once its request waits.
    std::size_t ask(const std::string& key, const std::string& summary,
                    std::shared_ptr<MCPAgent> agent = nullptr) {
        const std::size_t before = model->approvals()->pending().get().size();
        auto held = model;
        calls.push_back(Task<std::optional<std::string>>::spawn([held, key, summary, agent] {
            return MCPAgent::withCurrent(agent, [&] {
                return held->toolCalls().authorizeToolCall({key, summary}, false);
            });
        }));
        EXPECT_TRUE(runEventsUntil([&] { return model->approvals()->pending().get().size() == before + 1; }));
        return calls.size() - 1;
    }
    // The call's answer: none lets it go on, a text refuses it. A call that
    // is never answered fails the test, and its answer then reads as one no
    // case expects.
    std::optional<std::string> outcome(std::size_t call) {
        if (!runEventsUntil([&] { return calls[call].waitFor(std::chrono::milliseconds(0)); })) {
            ADD_FAILURE() << "call " << call << " was never answered";
            return "(never answered)";
        }
        return calls[call].value();
    }
    // The sheet as it shows while the user is in the window: beside what
    // they do, waiting for them to go to it.
    ApprovalSheet* awaitingSheet() {
        EXPECT_TRUE(runEventsUntil([&] { return presenter->sheet() && presenter->sheet()->isVisible(); }));
        ApprovalSheet* sheet = presenter->sheet();
        if (sheet) {
            EXPECT_TRUE(sheet->awaitsUser());
        }
        return sheet;
    }
    // The user goes to the sheet that waits for them (`go`: a click on it,
    // a key): whether it takes them, shown as the window's sheet. It does so
    // as the app deals with the act (a key at once, a click by what it
    // posts), so it fails as soon as the app has dealt with all the act
    // posted and the sheet isn't so.
    static ::testing::AssertionResult wentToSheet(ApprovalSheet* sheet, const std::function<void()>& go) {
        go();
        auto dealtWith = std::make_shared<bool>(false);
        QMetaObject::invokeMethod(qApp, [dealtWith] { *dealtWith = true; }, Qt::QueuedConnection);
        auto result = runEventsUnless(
            [&] { return !sheet->awaitsUser() && sheet->isVisible() && sheet->isModal(); },
            "the app dealt with the act and the sheet didn't take the user", [&] { return *dealtWith; });
        if (!result)
            result << " (waits for the user: " << sheet->awaitsUser() << ", shown: " << sheet->isVisible()
                   << ", modal: " << sheet->isModal() << ")";
        return result;
    }
    static void clickOn(ApprovalSheet* sheet) { QTest::mouseClick(sheet, Qt::LeftButton, {}, QPoint(4, 4)); }
    // The sheet once the user has gone to it with a click on it, not yet
    // armed.
    ApprovalSheet* unarmedSheet() {
        EXPECT_TRUE(runEventsUntil([&] { return presenter->sheet() && presenter->sheet()->isVisible(); }));
        ApprovalSheet* sheet = presenter->sheet();
        if (!sheet) return nullptr;
        if (sheet->awaitsUser()) {
            // A press as it maps was meant for what was there: the user's
            // comes once it has stood still.
            clock->advance(ApprovalSheet::armingInterval);
            EXPECT_TRUE(wentToSheet(sheet, [&] { clickOn(sheet); }));
        }
        EXPECT_TRUE(sheet->isModal());
        return sheet;
    }
    // Whether the sheet arms, once its interval has passed on the clock.
    // The sheet looks at the clock on a timer until it arms: a timer gone
    // quiet on an unarmed sheet is a sheet that won't arm.
    static ::testing::AssertionResult arms(ApprovalSheet* sheet) {
        return runEventsUnless(
            [&] { return sheet->isArmed(); }, "the sheet stopped looking at its clock unarmed",
            [&] {
                const auto timers = sheet->look()->findChildren<QTimer*>(Qt::FindDirectChildrenOnly);
                return std::none_of(timers.begin(), timers.end(),
                                    [](const QTimer* timer) { return timer->isActive(); });
            });
    }
    // The sheet left still for its arming interval: whether it armed.
    static ::testing::AssertionResult arm(ApprovalSheet* sheet, ManualClock& clock) {
        clock.advance(ApprovalSheet::armingInterval);
        return arms(sheet);
    }
    // The sheet once armed; none, and a failure, when it doesn't arm.
    ApprovalSheet* armedSheet() {
        ApprovalSheet* sheet = unarmedSheet();
        if (!sheet) return nullptr;
        const auto armed = arm(sheet, *clock);
        EXPECT_TRUE(armed);
        return armed ? sheet : nullptr;
    }
    // The user looks at the armed sheet: a click on it, away from its
    // buttons. Return and Space answer only then.
    static void lookAt(ApprovalSheet* sheet) {
        clickOn(sheet);
        EXPECT_TRUE(sheet->isLookedAt());
    }
    // The sheet armed and looked at.
    ApprovalSheet* shownSheet() {
        ApprovalSheet* sheet = armedSheet();
        if (sheet) lookAt(sheet);
        return sheet;
    }

    std::shared_ptr<ManualClock> clock = std::make_shared<ManualClock>();
    std::shared_ptr<UserDefaults> defaults = UserDefaults::inMemory();
    std::shared_ptr<AppModel> model;
    std::unique_ptr<QWidget> window;
    ApprovalSheet::Presenter* presenter = nullptr;
    std::vector<Task<std::optional<std::string>>> calls;
};

TEST_F(ApprovalSheetFixture, ShowsTheActionItsDetailsTheNoteAndTheButtonsTheKeyAllows) {
    struct Case {
        std::string tool;
        std::string summary;
        QString title;
        QString details;
        QString note;
        bool alwaysAllow;
    };
    // Always Allow is for every agent, and the sheet says so where it
    // offers it.
    const QString changeNote = QStringLiteral(
        "Always Allow lets any agent do this without asking. You can change this in Settings › MCP.");
    const std::vector<Case> cases{
        {"install_app", "com.example.shop on Pat's iPhone",
         QStringLiteral("An agent wants to: Install an app"),
         QStringLiteral("com.example.shop on Pat's iPhone"), changeNote, true},
        // No summary: the key itself in the details box.
        {"build_and_run", "", QStringLiteral("An agent wants to: Build & run a project"),
         QStringLiteral("build_and_run"), changeNote, true},
        // A key without a label shows the key.
        {"frobnicate_device", "<b>bold</b>", QStringLiteral("An agent wants to: frobnicate_device"),
         QStringLiteral("<b>bold</b>"), changeNote, true},
        {"unpair", "Pat's iPhone",
         QStringLiteral("An agent wants to: ") +
             QString::fromStdString(ApprovalCenter::localizedRiskyActionLabels().at("unpair")),
         QStringLiteral("Pat's iPhone"), QStringLiteral("Tolvane asks every time an agent wants to do this."),
         false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.tool);
        ApprovalSheet sheet(model->approvals(), model->registry(), model->clock(),
                            ApprovalCenter::Request{Uuid::random(), {c.tool, c.summary}, {}, {}});
        sheet.show();
        EXPECT_EQ(sheet.titleLabel()->text(), c.title);
        EXPECT_EQ(sheet.detailsLabel()->text(), c.details);
        // Shown as written, never as markup.
        EXPECT_EQ(sheet.detailsLabel()->textFormat(), Qt::PlainText);
        EXPECT_EQ(sheet.noteLabel()->text(), c.note);
        EXPECT_TRUE(sheet.denyButton()->isVisible());
        EXPECT_TRUE(sheet.allowOnceButton()->isVisible());
        EXPECT_EQ(sheet.alwaysAllowButton()->isVisible(), c.alwaysAllow);
        EXPECT_EQ(sheet.denyButton()->accessibleName(), QStringLiteral("Deny"));
        EXPECT_EQ(sheet.allowOnceButton()->accessibleName(), QStringLiteral("Allow Once"));
        EXPECT_EQ(sheet.alwaysAllowButton()->accessibleName(), QStringLiteral("Always Allow"));
        EXPECT_EQ(sheet.alwaysAllowButton()->accessibleDescription(),
                  QStringLiteral("Always Allow lets any agent do this without asking."));
        EXPECT_EQ(sheet.width(), ApprovalSheet::sheetWidth);
    }
}

// A name of thousands of letters, with blanks or without, neither widens
// the sheet past its width nor makes it taller than a screen: the details
// are cut, and their whole text is in the tooltip and what a screen reader
// reads.
TEST_F(ApprovalSheetFixture, AHugeNameInTheDetailsIsCutAndKeptWhole) {
    struct Case {
        const char* what;
        std::string name;
    };
    std::string words;
    while (words.size() < 10000) words += "Pixel ";
    for (const auto& c : std::vector<Case>{{"one long word", std::string(10000, 'W')},
                                           {"many words", words},
                                           {"letters beyond the basic plane", [] {
                                                std::string emoji;
                                                for (int i = 0; i < 2500; ++i) emoji += "\U0001F600";
                                                return emoji;
                                            }()}}) {
        SCOPED_TRACE(c.what);
        const std::string summary = "com.example.shop on " + c.name;
        ApprovalSheet sheet(model->approvals(), model->registry(), model->clock(),
                            ApprovalCenter::Request{Uuid::random(), {"uninstall_app", summary}, {}, {}});
        sheet.show();
        ASSERT_TRUE(runEventsUntil([&] { return sheet.isVisible(); }));
        EXPECT_EQ(sheet.width(), ApprovalSheet::sheetWidth);
        EXPECT_LE(sheet.height(), 600);
        const QLabel* details = sheet.detailsLabel();
        EXPECT_LE(details->geometry().right(), sheet.width());
        EXPECT_LE(details->sizeHint().width(), ApprovalSheet::sheetWidth);
        EXPECT_GE(details->height(), details->heightForWidth(details->width()));
        EXPECT_TRUE(details->text().startsWith(QStringLiteral("com.example.shop on ")));
        EXPECT_TRUE(details->text().endsWith(QChar(0x2026)));
        // The whole, a hover away and read out.
        const QString whole = QString::fromStdString(summary);
        EXPECT_TRUE(sheet.accessibleDescription().contains(whole));
        EXPECT_TRUE(details->toolTip().contains(QString::fromStdString(c.name.substr(c.name.size() - 40))));
    }
}

// A right-to-left override in one argument reorders neither the arguments
// after it nor the device the app names, in the details box as it is drawn,
// in its tooltip and in what a screen reader reads; written out, it turns
// not even its own value around.
TEST_F(ApprovalSheetFixture, AnOverrideInOneValueReordersNothingAfterIt) {
    struct Case {
        const char* what;
        std::string tool;
        std::string summary;
        std::vector<QString> after;  // drawn as they read, after what comes before them
    };
    const std::vector<Case> cases{
        {"a link that ends backwards", "open_url",
         "url=https://evil.example/?\u202Emoc.elgoog.www//:sptth device=\"Sim Plain\"",
         {QStringLiteral("device=\"Sim Plain\"")}},
        {"an override that opens in the first of three values", "set_clipboard",
         "text=\u202Eabc target=\"Pat's notes\" device=\"Sim Plain\"",
         {QStringLiteral("target=\"Pat's notes\""), QStringLiteral("device=\"Sim Plain\"")}},
        {"an embedding left open in a quoted value", "open_url",
         "url=\"https://a.example/ \u202Bx\" device=Lab-1",
         {QStringLiteral("device=Lab-1")}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        ApprovalSheet sheet(model->approvals(), model->registry(), model->clock(),
                            ApprovalCenter::Request{Uuid::random(), {c.tool, c.summary}, {}, {}});
        sheet.show();
        ASSERT_TRUE(runEventsUntil([&] { return sheet.isVisible(); }));
        const QFont font = sheet.detailsLabel()->font();
        // The break chances in long runs draw nothing.
        const QString drawn = QString(sheet.detailsLabel()->text()).remove(QChar(0x200B));
        // The device goes first, on a line of its own.
        EXPECT_TRUE(drawn.startsWith(QStringLiteral("device="))) << drawn.toStdString();
        const auto lineWith = [](const QString& text, const QString& piece) {
            for (const QString& line : text.split(QLatin1Char('\n')))
                if (line.contains(piece)) return line;
            return QString();
        };
        for (const auto& piece : c.after) {
            const QString line = lineWith(drawn, piece);
            EXPECT_TRUE(drawnInOrderAfterTheRest(line, piece, font)) << drawn.toStdString();
            // What a screen reader reads (and shows, in a tool that shows it).
            const QString read = lineWith(sheet.accessibleDescription(), piece);
            EXPECT_TRUE(drawnInOrderAfterTheRest(read, piece, font)) << read.toStdString();
        }
        EXPECT_EQ(sheet.accessibleName(), QStringLiteral("An agent wants to: ") + ApprovalDetails::actionLabel(c.tool));
    }
    // The link reads as it was sent, its override written out.
    ApprovalSheet sheet(model->approvals(), model->registry(), model->clock(),
                        ApprovalCenter::Request{Uuid::random(), {"open_url", cases[0].summary}, {}, {}});
    const QString drawn = QString(sheet.detailsLabel()->text()).remove(QChar(0x200B));
    EXPECT_TRUE(drawn.contains(QStringLiteral("?\\u{202E}moc.elgoog.www//:sptth"))) << drawn.toStdString();
    for (const QString& line : drawn.split(QLatin1Char('\n')))
        EXPECT_TRUE(drawnInOrder(line, sheet.detailsLabel()->font()));
}

// Whatever an outside value holds (an override, an isolate left open, a
// line break of either kind), every line of the sheet's details reads in
// the order it was written, with the value's controls written out, as
// drawn and as a screen reader reads it; a line break adds no line.
TEST_F(ApprovalSheetFixture, EveryPartOfAHostileValueReadsInOrder) {
    for (const auto& hostile : hostileValues()) {
        SCOPED_TRACE(hostile.what);
        // As the tool server words a call's arguments for the question.
        const std::string summary = summaryLineOf({{"text", hostile.value}, {"device", "Sim Plain"}}, 200);
        ApprovalSheet sheet(model->approvals(), model->registry(), model->clock(),
                            ApprovalCenter::Request{Uuid::random(), {"set_clipboard", summary}, {}, {}});
        sheet.show();
        ASSERT_TRUE(runEventsUntil([&] { return sheet.isVisible(); }));
        const QFont font = sheet.detailsLabel()->font();
        for (const QString& text : {QString(sheet.detailsLabel()->text()).remove(QChar(0x200B)),
                                    sheet.accessibleDescription()}) {
            const QStringList lines = text.split(QLatin1Char('\n'));
            const auto valueLine = std::find_if(lines.begin(), lines.end(), [&](const QString& line) {
                return line.contains(hostile.parts.front());
            });
            ASSERT_NE(valueLine, lines.end()) << text.toStdString();
            EXPECT_TRUE(readsInOrder(*valueLine, hostile, font));
            EXPECT_TRUE(std::any_of(lines.begin(), lines.end(), [](const QString& line) {
                return line.contains(QStringLiteral("device=\"Sim Plain\""));
            })) << text.toStdString();
        }
    }
}

// A value too long for the sheet is cut on its own, never the line: the
// device the action is for comes first, its name and UDID whole and in
// order, whatever the values before it and the name itself hold; and every
// isolate and override a value opens is closed before its "…", in the box,
// its tooltip, what a screen reader reads and the request's notification.
TEST_F(ApprovalSheetFixture, ALongValueOrAnOverrideInTheNameNeitherHidesNorReordersTheDevice) {
    const std::string udid = "5C1D2E3F-4A5B-4C6D-8E7F-0123456789AB";
    struct Case {
        const char* what;
        std::string tool;
        std::string deviceName;
        std::string summary;
        bool cut;  // a value runs past the sheet's limit
    };
    const std::string longURL = "https://shop.example/" + std::string(310, 'p');
    const std::string lateOverride = std::string(181, 'N') + "\u202E" + "evil name";
    const std::vector<Case> cases{
        {"a 330-character link before a hostile name", "open_url", "Plain \u202ESim <b>",
         "url=" + longURL + " device=" + udid, true},
        {"an override past character 180 of the name", "uninstall_app", lateOverride,
         "bundle_id=com.example.shop device=" + udid, false},
        {"a 300-character value before a device given by its name", "set_clipboard", "Pat's iPhone",
         "text=" + std::string(300, 't') + " device=\"Pat's iPhone\"", true},
    };
    // Each opener closed before any "…" and by the line's end.
    const auto closedBeforeEachCut = [](const QString& line) -> ::testing::AssertionResult {
        int open = 0;
        for (const QChar c : line) {
            const char16_t u = c.unicode();
            if ((u >= 0x2066 && u <= 0x2068) || (u >= 0x202A && u <= 0x202E && u != 0x202C)) ++open;
            if (u == 0x2069 || u == 0x202C) --open;
            if (u == 0x2026 && open != 0)
                return ::testing::AssertionFailure() << "a cut inside what a value opened: " << line.toStdString();
        }
        if (open != 0) return ::testing::AssertionFailure() << "left open: " << line.toStdString();
        return ::testing::AssertionSuccess();
    };
    auto posted = std::make_shared<PostedNotifications>();
    ApprovalNotifications::install(model, posted);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        model->registry()->store(bootedPhoneRecord(udid, c.deviceName));
        const auto call = ask(c.tool, c.summary);
        ApprovalSheet* sheet = shownSheet();
        ASSERT_NE(sheet, nullptr);
        const QFont font = sheet->detailsLabel()->font();
        const QString drawn = QString(sheet->detailsLabel()->text()).remove(QChar(0x200B));
        const QStringList lines = drawn.split(QLatin1Char('\n'));
        ASSERT_GE(lines.size(), 2) << drawn.toStdString();
        const bool byUDID = c.summary.find("device=" + udid) != std::string::npos;
        // The device first, whole.
        const QString name = QString::fromStdString(c.deviceName);
        EXPECT_TRUE(QString(lines.front()).remove(QChar(0x2068)).startsWith(QStringLiteral("device=")))
            << drawn.toStdString();
        EXPECT_FALSE(lines.front().contains(QChar(0x2026))) << lines.front().toStdString();
        if (byUDID) {
            EXPECT_TRUE(drawnInOrderAfterTheRest(lines.front(), QStringLiteral("(") + QString::fromStdString(udid) + ")",
                                                 font))
                << lines.front().toStdString();
            EXPECT_TRUE(lines.front().contains(OutsideText::isolated(name))) << lines.front().toStdString();
        } else {
            EXPECT_TRUE(lines.front().contains(name)) << lines.front().toStdString();
        }
        // The long value cut on its own, closed before its cut.
        EXPECT_EQ(lines[1].contains(QChar(0x2026)), c.cut) << lines[1].toStdString();
        for (const QString& line : lines) EXPECT_TRUE(closedBeforeEachCut(line));
        // The whole, a hover away and read out, the UDID after the name.
        const QString read = sheet->accessibleDescription().split(QLatin1Char('\n')).front();
        for (const QString& line : sheet->accessibleDescription().split(QLatin1Char('\n')))
            EXPECT_TRUE(closedBeforeEachCut(line));
        if (byUDID) {
            EXPECT_TRUE(drawnInOrderAfterTheRest(read, QStringLiteral("(") + QString::fromStdString(udid) + ")", font))
                << read.toStdString();
        }
        {
            // The notification names the same device, first, written out
            // as everything the agent and the device sent.
            std::lock_guard guard(posted->lock);
            ASSERT_FALSE(posted->posted.empty());
            const QString body = QString::fromStdString(posted->posted.back().body);
            const QString writtenOut = QString::fromStdString(text::escapedForDisplay(c.deviceName, true));
            EXPECT_TRUE(body.startsWith(QStringLiteral("device=\"") + writtenOut + "\"")) << body.toStdString();
            posted->posted.clear();
        }
        QTest::mouseClick(sheet->denyButton(), Qt::LeftButton);
        EXPECT_TRUE(outcome(call).has_value());
        ASSERT_TRUE(runEventsUntil([&] { return presenter->sheet() == nullptr; }));
    }
}

TEST_F(ApprovalSheetFixture, EachAnswerReachesTheWaitingCall) {
    enum class Press { allowOnce, returnKey, alwaysAllow, deny, escape, returnOnDeny, returnOnAlwaysAllow, spaceOnDeny };
    struct Case {
        const char* name;
        Press press;
        std::optional<std::string> refusal;
        bool remembered;
    };
    const std::string declined = "The user declined install_app. Don't retry; ask the user how to proceed.";
    const std::vector<Case> cases{
        {"Allow Once", Press::allowOnce, std::nullopt, false},
        {"Return", Press::returnKey, std::nullopt, false},
        {"Deny", Press::deny, declined, false},
        {"Escape", Press::escape, declined, false},
        {"Always Allow", Press::alwaysAllow, std::nullopt, true},
        // Return and Space press the button the keyboard was moved to.
        {"Tab to Deny, Return", Press::returnOnDeny, declined, false},
        {"Tab to Deny, Space", Press::spaceOnDeny, declined, false},
        {"Tab to Always Allow, Return", Press::returnOnAlwaysAllow, std::nullopt, true},
    };
    // Tab until the keyboard is on the button (it goes round the sheet).
    const auto tabTo = [](ApprovalSheet* sheet, QPushButton* button) {
        for (int i = 0; i < 8 && sheet->focusWidget() != button; ++i)
            QTest::keyClick(sheet->focusWidget() ? sheet->focusWidget() : sheet, Qt::Key_Tab);
        EXPECT_EQ(sheet->focusWidget(), button) << "Tab never reached " << button->text().toStdString();
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto call = ask("install_app", "com.example.shop");
        ApprovalSheet* sheet = shownSheet();
        ASSERT_NE(sheet, nullptr);
        EXPECT_EQ(sheet->request().question.key, "install_app");
        // The call waits for the answer.
        EXPECT_FALSE(calls[call].waitFor(std::chrono::milliseconds(50)));
        switch (c.press) {
            case Press::allowOnce:
                QTest::mouseClick(sheet->allowOnceButton(), Qt::LeftButton);
                break;
            case Press::returnKey:
                QTest::keyClick(sheet, Qt::Key_Return);
                break;
            case Press::alwaysAllow:
                QTest::mouseClick(sheet->alwaysAllowButton(), Qt::LeftButton);
                break;
            case Press::deny:
                QTest::mouseClick(sheet->denyButton(), Qt::LeftButton);
                break;
            case Press::escape:
                QTest::keyClick(sheet, Qt::Key_Escape);
                break;
            case Press::returnOnDeny:
                tabTo(sheet, sheet->denyButton());
                QTest::keyClick(sheet->denyButton(), Qt::Key_Return);
                break;
            case Press::spaceOnDeny:
                tabTo(sheet, sheet->denyButton());
                QTest::keyClick(sheet->denyButton(), Qt::Key_Space);
                break;
            case Press::returnOnAlwaysAllow:
                tabTo(sheet, sheet->alwaysAllowButton());
                QTest::keyClick(sheet->alwaysAllowButton(), Qt::Key_Return);
                break;
        }
        // The cases after a wrong answer would meet its request still waiting.
        ASSERT_EQ(outcome(call), c.refusal);
        EXPECT_EQ(model->approvals()->alwaysAllowed().get().count("install_app") > 0, c.remembered);
        const auto stored = defaults->stringArray("alwaysAllowedTools");
        EXPECT_EQ(stored && std::find(stored->begin(), stored->end(), "install_app") != stored->end(),
                  c.remembered);
        // No request is left, so the sheet goes.
        ASSERT_TRUE(runEventsUntil([&] { return presenter->sheet() == nullptr; }));
        model->approvals()->resetAlwaysAllowed();
    }
}

TEST_F(ApprovalSheetFixture, UnpairIsAskedEveryTimeAndNeverRemembered) {
    for (int round = 0; round < 2; ++round) {
        const auto call = ask("unpair", "Pat's iPhone");
        ApprovalSheet* sheet = shownSheet();
        ASSERT_NE(sheet, nullptr);
        EXPECT_FALSE(sheet->alwaysAllowButton()->isVisible());
        QTest::mouseClick(sheet->allowOnceButton(), Qt::LeftButton);
        EXPECT_EQ(outcome(call), std::nullopt);
        EXPECT_EQ(model->approvals()->alwaysAllowed().get().count("unpair"), 0u);
        EXPECT_TRUE(runEventsUntil([&] { return presenter->sheet() == nullptr; }));
    }
}

TEST_F(ApprovalSheetFixture, ShowsWaitingRequestsOldestFirstInOneSheetThenCloses) {
    const std::vector<std::string> keys{"install_app", "open_url", "get_clipboard"};
    std::vector<std::size_t> asked;
    for (const auto& key : keys) asked.push_back(ask(key, key + " details"));
    ApprovalSheet* sheet = shownSheet();
    ASSERT_NE(sheet, nullptr);
    QPointer<ApprovalSheet> first = sheet;
    for (std::size_t index = 0; index < keys.size(); ++index) {
        SCOPED_TRACE(keys[index]);
        ASSERT_TRUE(runEventsUntil(
            [&] { return presenter->sheet() && presenter->sheet()->request().question.key == keys[index]; }));
        // The same presentation, with the next request's content, armed
        // afresh for it: the Return that answered the one before, pressed
        // again at once (a key held, a double press), answers nothing.
        EXPECT_EQ(presenter->sheet(), first.data());
        EXPECT_EQ(presenter->sheet()->detailsLabel()->text(),
                  QString::fromStdString(keys[index] + " details"));
        if (index > 0) {
            EXPECT_FALSE(presenter->sheet()->isArmed());
            QTest::keyClick(presenter->sheet(), Qt::Key_Return);
            runEvents();
            EXPECT_EQ(model->approvals()->pending().get().size(), keys.size() - index);
            EXPECT_FALSE(calls[asked[index]].waitFor(std::chrono::milliseconds(0)));
            ASSERT_TRUE(presenter->sheet());
            EXPECT_EQ(presenter->sheet()->request().question.key, keys[index]);
        }
        ASSERT_TRUE(arm(presenter->sheet(), *clock));
        lookAt(presenter->sheet());
        QTest::keyClick(presenter->sheet(), Qt::Key_Return);
        EXPECT_EQ(outcome(asked[index]), std::nullopt);
    }
    EXPECT_TRUE(
        runEventsUntil([&] { return presenter->sheet() == nullptr && (!first || !first->isVisible()); }));
}

TEST_F(ApprovalSheetFixture, AnAnswerGivenElsewhereClosesTheSheet) {
    const auto call = ask("delete_simulator", "Old iPhone");
    QPointer<ApprovalSheet> sheet = shownSheet();
    ASSERT_TRUE(sheet);
    // The headless console or a notification answers the centre directly.
    ASSERT_TRUE(model->approvals()->answerOldest(false, false));
    EXPECT_EQ(outcome(call),
              std::optional<std::string>(
                  "The user declined delete_simulator. Don't retry; ask the user how to proceed."));
    EXPECT_TRUE(runEventsUntil([&] { return !sheet || !sheet->isVisible(); }));
    EXPECT_EQ(presenter->sheet(), nullptr);
    // A late press on a sheet of a request answered already changes nothing.
    EXPECT_TRUE(model->approvals()->pending().get().empty());
}

TEST_F(ApprovalSheetFixture, OpensOverTheSheetTheWindowHasOpen) {
    auto* other = new QDialog(window.get());
    other->setWindowModality(Qt::WindowModal);
    other->open();
    ASSERT_TRUE(runEventsUntil([&] { return other->isVisible(); }));
    const auto call = ask("open_url", "https://example.com");
    ApprovalSheet* sheet = shownSheet();
    ASSERT_NE(sheet, nullptr);
    EXPECT_EQ(sheet->parentWidget(), other);
    EXPECT_EQ(window->findChildren<ApprovalSheet*>().size(), 1);
    // The sheet underneath goes away while the request still waits: the
    // approval comes back over the window itself. The keyboard goes back to
    // the window, as a window manager gives it back when a dialog closes
    // (the offscreen platform leaves it nowhere).
    delete other;
    window->activateWindow();
    ASSERT_NE(unarmedSheet(), nullptr);
    EXPECT_EQ(presenter->sheet()->parentWidget(), window.get());
    ASSERT_TRUE(arm(presenter->sheet(), *clock));
    QTest::mouseClick(presenter->sheet()->allowOnceButton(), Qt::LeftButton);
    EXPECT_EQ(outcome(call), std::nullopt);
}

TEST_F(ApprovalSheetFixture, ClicksAndKeysWhileItArmsAnswerNothingAndEachStartsItsIntervalAgain) {
    const auto call = ask("uninstall_app", "com.example.shop on Pat's iPhone");
    ApprovalSheet* sheet = unarmedSheet();
    ASSERT_NE(sheet, nullptr);
    EXPECT_FALSE(sheet->isArmed());
    for (QPushButton* button : {sheet->denyButton(), sheet->alwaysAllowButton(), sheet->allowOnceButton()})
        EXPECT_FALSE(button->isEnabled()) << button->text().toStdString();
    // Keys go where the sheet has its keyboard focus.
    const auto keys = [&]() -> QWidget* { return sheet->focusWidget() ? sheet->focusWidget() : sheet; };

    struct Stray {
        const char* what;
        std::function<void()> send;
    };
    const std::vector<Stray> strays{
        {"a click on Allow Once", [&] { QTest::mouseClick(sheet->allowOnceButton(), Qt::LeftButton); }},
        {"a double click on Allow Once",
         [&] { QTest::mouseDClick(sheet->allowOnceButton(), Qt::LeftButton); }},
        {"a click on Always Allow", [&] { QTest::mouseClick(sheet->alwaysAllowButton(), Qt::LeftButton); }},
        {"a click on Deny", [&] { QTest::mouseClick(sheet->denyButton(), Qt::LeftButton); }},
        {"Return", [&] { QTest::keyClick(keys(), Qt::Key_Return); }},
        {"Enter", [&] { QTest::keyClick(keys(), Qt::Key_Enter); }},
        {"Escape", [&] { QTest::keyClick(keys(), Qt::Key_Escape); }},
        // Typing meant for the device tile that had the keyboard.
        {"\"hi\" and Return typed on",
         [&] {
             QTest::keyClicks(keys(), "hi");
             QTest::keyClick(keys(), Qt::Key_Return);
         }},
    };
    for (const auto& stray : strays) {
        SCOPED_TRACE(stray.what);
        // Each a little before the interval since the one before it ends: by
        // the last, the sheet has been up for far longer than the interval.
        clock->advance(ApprovalSheet::armingInterval - std::chrono::milliseconds(100));
        stray.send();
        runEvents();
        EXPECT_FALSE(sheet->isArmed());
        EXPECT_FALSE(calls[call].waitFor(std::chrono::milliseconds(0)));
        EXPECT_EQ(model->approvals()->pending().get().size(), 1u);
        EXPECT_EQ(presenter->sheet(), sheet);
    }
    EXPECT_TRUE(model->approvals()->alwaysAllowed().get().empty());

    // Left alone for the interval it arms, and the buttons with it.
    clock->advance(ApprovalSheet::armingInterval);
    ASSERT_TRUE(arms(sheet));
    EXPECT_TRUE(sheet->allowOnceButton()->isEnabled());
    // A Return held down since before, repeating, answers nothing.
    QKeyEvent held(QEvent::KeyPress, Qt::Key_Return, Qt::NoModifier, QStringLiteral("\r"), true);
    QApplication::sendEvent(keys(), &held);
    runEvents();
    EXPECT_FALSE(calls[call].waitFor(std::chrono::milliseconds(0)));
    // Looked at, a Return pressed now is the user's answer.
    lookAt(sheet);
    QTest::keyClick(keys(), Qt::Key_Return);
    EXPECT_EQ(outcome(call), std::nullopt);
}

// Someone typing in the window when the request came, with a pause between
// their lines longer than the interval: the pause arms the sheet, but their
// next letter is more typing, so the Return that ends the line answers
// nothing. Keys on the way to an answer (Tab, the arrows, a modifier) keep
// it armed, and a Return after a pause with no typing is the answer.
TEST_F(ApprovalSheetFixture, ATypistsPauseBetweenLinesDoesntLetTheirNextReturnAnswer) {
    const auto call = ask("set_clipboard", "text=secret");
    ApprovalSheet* sheet = unarmedSheet();
    ASSERT_NE(sheet, nullptr);
    const auto keys = [&]() -> QWidget* { return sheet->focusWidget() ? sheet->focusWidget() : sheet; };
    const auto pause = std::chrono::milliseconds(1050);
    for (int line = 0; line < 4; ++line) {
        SCOPED_TRACE(line);
        clock->advance(pause);
        runEvents();
        // The pause armed it.
        ASSERT_TRUE(arms(sheet));
        QTest::keyClicks(keys(), "abcde");
        EXPECT_FALSE(sheet->isArmed());
        QTest::keyClick(keys(), Qt::Key_Return);
        runEvents();
        EXPECT_FALSE(calls[call].waitFor(std::chrono::milliseconds(0)));
        EXPECT_EQ(presenter->sheet(), sheet);
    }
    // Other keys that answer nothing count as typing too.
    struct Typed {
        const char* what;
        Qt::Key key;
        Qt::KeyboardModifiers modifiers;
    };
    for (const auto& typed : std::vector<Typed>{{"Backspace", Qt::Key_Backspace, Qt::NoModifier},
                                                {"a digit", Qt::Key_5, Qt::NoModifier},
                                                {"Ctrl+V", Qt::Key_V, Qt::ControlModifier},
                                                {"F5", Qt::Key_F5, Qt::NoModifier}}) {
        SCOPED_TRACE(typed.what);
        clock->advance(pause);
        ASSERT_TRUE(arms(sheet));
        QTest::keyClick(keys(), typed.key, typed.modifiers);
        EXPECT_FALSE(sheet->isArmed());
    }

    // Looked at and answered: Tab to Deny and back, Shift alone, then Return.
    clock->advance(pause);
    ASSERT_TRUE(arms(sheet));
    QTest::keyClick(keys(), Qt::Key_Tab);
    QTest::keyClick(keys(), Qt::Key_Backtab, Qt::ShiftModifier);
    QTest::keyPress(keys(), Qt::Key_Shift);
    QTest::keyRelease(keys(), Qt::Key_Shift);
    EXPECT_TRUE(sheet->isArmed());
    EXPECT_FALSE(calls[call].waitFor(std::chrono::milliseconds(0)));
    QTest::keyClick(keys(), Qt::Key_Return);
    EXPECT_EQ(outcome(call), std::nullopt);
}

// A sheet that waits for the user to come from another program stays
// unarmed however long it stands, and its interval is counted from when they
// have come, not from when it showed.
TEST_F(ApprovalSheetFixture, ASheetAwaitingTheUserArmsOnlyAnIntervalAfterTheyCome) {
    const auto call = ask("uninstall_app", "com.example.shop on Pat's iPhone");
    ApprovalSheet* sheet = unarmedSheet();
    ASSERT_NE(sheet, nullptr);
    sheet->setAwaitingUser(true);
    const auto keys = [&]() -> QWidget* { return sheet->focusWidget() ? sheet->focusWidget() : sheet; };
    clock->advance(ApprovalSheet::armingInterval * 20);
    runEvents();
    EXPECT_FALSE(sheet->isArmed());
    EXPECT_FALSE(sheet->allowOnceButton()->isEnabled());
    QTest::keyClick(keys(), Qt::Key_Return);
    runEvents();
    EXPECT_FALSE(calls[call].waitFor(std::chrono::milliseconds(0)));

    sheet->setAwaitingUser(false);
    clock->advance(ApprovalSheet::armingInterval - std::chrono::milliseconds(1));
    runEvents();
    EXPECT_FALSE(sheet->isArmed());
    clock->advance(std::chrono::milliseconds(1));
    ASSERT_TRUE(arms(sheet));
    lookAt(sheet);
    QTest::keyClick(keys(), Qt::Key_Return);
    EXPECT_EQ(outcome(call), std::nullopt);
}

// Someone typing in a field of the window as an agent asks: the sheet shows
// beside the field without taking its keyboard, so their letters and the
// Return after them, whatever the pause before it, go to the field and
// answer nothing, however long the sheet then stands. Going to the sheet (a
// click on it, F6) takes them there, the key that does so reaching nothing
// else; only an interval later does Return answer, and after F6 only once
// they have looked at the buttons: armed, it has none focused, and Return
// and Space answer nothing until a move between them.
TEST_F(ApprovalSheetFixture, ASheetThatComesUnderTypingLeavesTheFieldItsKeysUntilTheUserGoesToIt) {
    auto* field = new QLineEdit(window.get());
    field->setObjectName(QStringLiteral("filter"));
    field->show();
    window->activateWindow();
    field->setFocus();
    ASSERT_TRUE(runEventsUntil([&] { return QApplication::focusWidget() == field; }));
    // Keys go where the keyboard is, as the desktop sends them.
    const auto press = [](Qt::Key key) {
        QWidget* to = QApplication::focusWidget() ? QApplication::focusWidget() : QApplication::activeWindow();
        ASSERT_NE(to, nullptr);
        QTest::keyClick(to, key, Qt::NoModifier);
    };
    const auto typeLetters = [&](const std::string& letters) {
        for (char letter : letters) {
            QTest::keyClicks(QApplication::focusWidget(), QString(QLatin1Char(letter)));
            clock->advance(std::chrono::milliseconds(200));
            runEvents();
        }
    };

    for (const auto pause : {std::chrono::milliseconds(200), std::chrono::milliseconds(750),
                             std::chrono::milliseconds(1000), std::chrono::milliseconds(2000)}) {
        SCOPED_TRACE(pause.count());
        field->clear();
        const auto call = ask("set_clipboard", "text=from the agent on Pat's iPhone");
        ApprovalSheet* sheet = awaitingSheet();
        ASSERT_NE(sheet, nullptr);
        EXPECT_FALSE(sheet->isModal());
        // It says how to go to it.
        EXPECT_TRUE(sheet->goToLabel()->isVisible());
        EXPECT_EQ(sheet->goToLabel()->text(),
                  QStringLiteral("An agent wants to: Replace the device's clipboard. To answer, click here or press F6."));
        typeLetters("abcdefgh");
        clock->advance(pause);
        runEvents();
        press(Qt::Key_Return);
        runEvents();
        EXPECT_EQ(QApplication::focusWidget(), field);
        EXPECT_EQ(field->text(), QStringLiteral("abcdefgh"));
        EXPECT_FALSE(calls[call].waitFor(std::chrono::milliseconds(0)));
        // However long it then stands.
        clock->advance(ApprovalSheet::armingInterval * 10);
        runEvents();
        EXPECT_FALSE(sheet->isArmed());
        EXPECT_TRUE(sheet->awaitsUser());
        model->approvals()->answerOldest(false, false);
        EXPECT_TRUE(outcome(call).has_value());
        EXPECT_TRUE(runEventsUntil([&] { return presenter->sheet() == nullptr; }));
    }

    struct Way {
        const char* what;
        std::function<void(ApprovalSheet*)> go;
    };
    const std::vector<Way> ways{
        {"a click on the sheet", [](ApprovalSheet* sheet) { clickOn(sheet); }},
        {"F6", [&](ApprovalSheet*) { press(Qt::Key_F6); }},
    };
    struct Look {
        const char* what;
        std::function<void(ApprovalSheet*)> look;
    };
    const std::vector<Look> looks{
        {"a click on the armed sheet", [](ApprovalSheet* sheet) { lookAt(sheet); }},
        // Onto a button: looking at them. Tab first reaches Deny, and on to
        // Allow Once.
        {"Tab to Allow Once",
         [&](ApprovalSheet* sheet) {
             press(Qt::Key_Tab);
             EXPECT_EQ(sheet->focusWidget(), sheet->denyButton());
             for (int i = 0; i < 8 && sheet->focusWidget() != sheet->allowOnceButton(); ++i)
                 press(Qt::Key_Tab);
             ASSERT_EQ(sheet->focusWidget(), sheet->allowOnceButton());
         }},
    };
    for (const auto& way : ways) for (const auto& look : looks) {
        SCOPED_TRACE(std::string(way.what) + ", then " + look.what);
        field->setFocus();
        ASSERT_TRUE(runEventsUntil([&] { return QApplication::focusWidget() == field; }));
        field->setText(QStringLiteral("kept"));
        const auto call = ask("set_clipboard", "text=from the agent on Pat's iPhone");
        ApprovalSheet* sheet = awaitingSheet();
        ASSERT_NE(sheet, nullptr);
        // Once it has stood still: a press as it maps was meant for what
        // was there before.
        clock->advance(ApprovalSheet::armingInterval);
        runEvents();
        ASSERT_TRUE(wentToSheet(sheet, [&] { way.go(sheet); }));
        EXPECT_FALSE(sheet->goToLabel()->isVisible());
        EXPECT_TRUE(runEventsUntil([&] { return QApplication::activeWindow() == sheet; }));
        EXPECT_EQ(field->text(), QStringLiteral("kept"));
        // The key went to the sheet alone: the window's keyboard stays in
        // the field, where it comes back once the sheet is answered.
        EXPECT_EQ(window->focusWidget(), field);
        EXPECT_FALSE(sheet->isArmed());
        press(Qt::Key_Return);
        runEvents();
        EXPECT_FALSE(calls[call].waitFor(std::chrono::milliseconds(0)));
        ASSERT_TRUE(arm(sheet, *clock));
        // Come to it, the user hasn't looked yet, whichever way they came:
        // the sheet says how to answer, to the eye and to a screen reader.
        EXPECT_FALSE(qobject_cast<QPushButton*>(sheet->focusWidget())) << sheet->focusWidget();
        EXPECT_TRUE(sheet->goToLabel()->isVisible());
        EXPECT_EQ(sheet->goToLabel()->text(), ApprovalSheet::lookText());
        EXPECT_TRUE(sheet->accessibleDescription().endsWith(ApprovalSheet::lookText()));
        for (const Qt::Key key : {Qt::Key_Return, Qt::Key_Space, Qt::Key_Enter}) {
            press(key);
            runEvents();
            EXPECT_FALSE(calls[call].waitFor(std::chrono::milliseconds(0))) << key;
        }
        EXPECT_TRUE(sheet->isArmed());
        look.look(sheet);
        // Looked at, nothing more to tell.
        EXPECT_FALSE(sheet->goToLabel()->isVisible());
        EXPECT_FALSE(sheet->accessibleDescription().contains(ApprovalSheet::lookText()));
        press(Qt::Key_Return);
        EXPECT_EQ(outcome(call), std::nullopt);
        EXPECT_TRUE(runEventsUntil([&] { return presenter->sheet() == nullptr; }));
    }
}

// What a person does in the app with a sheet waiting beside what they do
// there, each meant for something else: Tab on from the field, a click
// elsewhere in the window (a device's row, the mirror), the keyboard back
// from another of the app's windows. None brings them to the sheet, and a
// Return or Space an interval later answers nothing.
TEST_F(ApprovalSheetFixture, EverydayActsInTheWindowLeaveTheSheetWaitingAndAnswerNothing) {
    auto* field = new QLineEdit(window.get());
    field->setGeometry(10, 10, 200, 30);
    auto* row = new QLineEdit(window.get());
    row->setObjectName(QStringLiteral("row"));
    row->setGeometry(10, 60, 200, 30);
    field->show();
    row->show();
    QWidget other;
    other.resize(300, 200);
    other.show();
    const auto into = [](QWidget* to) {
        // Asked again while another window has the keyboard: this platform
        // gives each new window the keyboard, so the sheet, as it shows,
        // takes it and hands it back to the window it came from, and on a
        // loaded machine that hand-back can come after this request.
        ASSERT_TRUE(runEventsUntil([&] {
            if (QApplication::activeWindow() == to) return true;
            to->activateWindow();
            return false;
        }));
    };
    const auto press = [](Qt::Key key) {
        QWidget* to =
            QApplication::focusWidget() ? QApplication::focusWidget() : QApplication::activeWindow();
        ASSERT_NE(to, nullptr);
        QTest::keyClick(to, key, Qt::NoModifier);
    };
    struct Act {
        const char* what;
        std::function<void()> act;
    };
    const std::vector<Act> acts{
        {"Tab on from the field", [&] { press(Qt::Key_Tab); }},
        {"Shift+Tab back",
         [&] { QTest::keyClick(QApplication::focusWidget(), Qt::Key_Backtab, Qt::ShiftModifier); }},
        {"a click elsewhere in the window", [&] { QTest::mouseClick(row, Qt::LeftButton); }},
        {"the keyboard back from another window of the app",
         [&] {
             into(&other);
             into(window.get());
         }},
    };
    for (const Qt::Key key : {Qt::Key_Return, Qt::Key_Space}) {
        for (const auto& act : acts) {
            SCOPED_TRACE(std::string(act.what) + (key == Qt::Key_Return ? ", then Return" : ", then Space"));
            into(window.get());
            field->setFocus();
            ASSERT_TRUE(runEventsUntil([&] { return QApplication::focusWidget() == field; }));
            const auto call = ask("set_clipboard", "text=from the agent on Pat's iPhone");
            ApprovalSheet* sheet = awaitingSheet();
            ASSERT_NE(sheet, nullptr);
            act.act();
            runEvents();
            clock->advance(std::chrono::milliseconds(1000));
            runEvents();
            press(key);
            runEvents();
            EXPECT_TRUE(sheet->awaitsUser());
            EXPECT_FALSE(sheet->isModal());
            EXPECT_FALSE(sheet->isArmed());
            EXPECT_NE(QApplication::activeWindow(), sheet);
            EXPECT_FALSE(calls[call].waitFor(std::chrono::milliseconds(0)));
            model->approvals()->answerOldest(false, false);
            EXPECT_TRUE(outcome(call).has_value());
            ASSERT_TRUE(runEventsUntil([&] { return presenter->sheet() == nullptr; }));
        }
    }
}

// A request while the user works in another of the app's windows (a
// device's own): no sheet shows, so none covers the window they are in; it
// shows, waiting beside what the window shows, once they go to the window.
TEST_F(ApprovalSheetFixture, NoSheetShowsWhileTheUserIsInAnotherWindowOfTheApp) {
    QWidget device;
    device.resize(300, 200);
    device.show();
    device.activateWindow();
    ASSERT_TRUE(runEventsUntil([&] { return QApplication::activeWindow() == &device; }));
    const auto call = ask("set_clipboard", "text=secret");
    clock->advance(ApprovalSheet::armingInterval * 10);
    runEvents();
    EXPECT_TRUE(presenter->sheet() == nullptr || !presenter->sheet()->isVisible());
    EXPECT_EQ(QApplication::activeWindow(), &device);
    window->activateWindow();
    ApprovalSheet* sheet = awaitingSheet();
    ASSERT_NE(sheet, nullptr);
    EXPECT_FALSE(sheet->isArmed());
    model->approvals()->answerOldest(false, false);
    EXPECT_TRUE(outcome(call).has_value());
}

// Once the sheet has the keyboard, the letters it takes count against the
// next answer key, whatever the pause before it: that Return ends the
// typing and answers nothing, and the one after it, once armed, answers.
TEST_F(ApprovalSheetFixture, KeysTheSheetTookCountAgainstTheNextReturnWhateverThePause) {
    for (const auto pause : {std::chrono::milliseconds(200), std::chrono::milliseconds(750),
                             std::chrono::milliseconds(1000), std::chrono::milliseconds(2000)}) {
        SCOPED_TRACE(pause.count());
        const auto call = ask("set_clipboard", "text=secret");
        ApprovalSheet* sheet = unarmedSheet();
        ASSERT_NE(sheet, nullptr);
        const auto keys = [&]() -> QWidget* { return sheet->focusWidget() ? sheet->focusWidget() : sheet; };
        for (char letter : std::string("abcdefgh")) {
            QTest::keyClicks(keys(), QString(QLatin1Char(letter)));
            clock->advance(std::chrono::milliseconds(200));
            runEvents();
        }
        clock->advance(pause);
        runEvents();
        QTest::keyClick(keys(), Qt::Key_Return);
        runEvents();
        EXPECT_FALSE(calls[call].waitFor(std::chrono::milliseconds(0)));
        EXPECT_FALSE(sheet->isArmed());
        ASSERT_TRUE(arm(sheet, *clock));
        lookAt(sheet);
        QTest::keyClick(keys(), Qt::Key_Return);
        EXPECT_EQ(outcome(call), std::nullopt);
        EXPECT_TRUE(runEventsUntil([&] { return presenter->sheet() == nullptr; }));
    }
    // A click on the armed sheet after the letters is looking at it, and
    // ends the typing: the Return after it answers.
    const auto call = ask("set_clipboard", "text=secret");
    ApprovalSheet* sheet = unarmedSheet();
    ASSERT_NE(sheet, nullptr);
    const auto keys = [&]() -> QWidget* { return sheet->focusWidget() ? sheet->focusWidget() : sheet; };
    QTest::keyClicks(keys(), QStringLiteral("abc"));
    ASSERT_TRUE(arm(sheet, *clock));
    lookAt(sheet);
    QTest::keyClick(keys(), Qt::Key_Return);
    EXPECT_EQ(outcome(call), std::nullopt);
}

// The pointer rests on the phone's picture, the keyboard in a field, as a
// request comes: a click as the sheet maps (0.05, 0.25 or 0.6 s after) was
// aimed at the phone, and brings nobody; nor does a tap every 0.35 s while
// the agent asks. The click that brings the user once it has stood still is
// no look at its buttons: Return, Enter and Space a second later answer
// nothing, and the request still waits for its answer.
TEST_F(ApprovalSheetFixture, AClickAsTheSheetMapsOrTheOneThatBringsTheUserAnswersNothing) {
    auto* field = new QLineEdit(window.get());
    field->setGeometry(10, 10, 200, 30);
    field->show();
    window->activateWindow();
    field->setFocus();
    ASSERT_TRUE(runEventsUntil([&] { return QApplication::focusWidget() == field; }));
    struct Clicks {
        const char* what;
        std::vector<int> at;  // milliseconds after the sheet mapped
    };
    const std::vector<Clicks> cases{
        {"one click 0.05 s after it maps", {50}},
        {"one click 0.25 s after it maps", {250}},
        {"one click 0.6 s after it maps", {600}},
        {"a tap every 0.35 s", {150, 500, 850, 1200, 1550}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const auto call = ask("set_clipboard", "text=from the agent on Plain Sim");
        ApprovalSheet* sheet = awaitingSheet();
        ASSERT_NE(sheet, nullptr);
        int now = 0;
        for (const int at : c.at) {
            clock->advance(std::chrono::milliseconds(at - now));
            now = at;
            clickOn(sheet);
            runEvents();
            EXPECT_TRUE(sheet->awaitsUser()) << at;
            EXPECT_FALSE(sheet->isModal()) << at;
        }
        for (const Qt::Key key : {Qt::Key_Return, Qt::Key_Enter, Qt::Key_Space}) {
            clock->advance(std::chrono::milliseconds(1000));
            QTest::keyClick(QApplication::focusWidget(), key);
            runEvents();
        }
        EXPECT_FALSE(calls[call].waitFor(std::chrono::milliseconds(0)));
        EXPECT_TRUE(sheet->awaitsUser());

        // Once it has stood still, a click brings the user, and only that.
        // The buttons stay where that click found them, whatever the line
        // under them says now.
        const QPoint deny = sheet->denyButton()->mapTo(sheet, QPoint());
        ASSERT_TRUE(wentToSheet(sheet, [&] { clickOn(sheet); }));
        ASSERT_TRUE(arm(sheet, *clock));
        EXPECT_FALSE(sheet->isLookedAt());
        EXPECT_EQ(sheet->denyButton()->mapTo(sheet, QPoint()), deny);
        for (const Qt::Key key : {Qt::Key_Return, Qt::Key_Enter, Qt::Key_Space}) {
            clock->advance(std::chrono::milliseconds(1000));
            QTest::keyClick(sheet->focusWidget() ? sheet->focusWidget() : sheet, key);
            runEvents();
            EXPECT_FALSE(calls[call].waitFor(std::chrono::milliseconds(0))) << key;
        }
        // Answered from its notification.
        ASSERT_TRUE(model->approvals()->answerOldest(false, false));
        EXPECT_TRUE(outcome(call).has_value());
        ASSERT_TRUE(runEventsUntil([&] { return presenter->sheet() == nullptr; }));
        field->setFocus();
    }
}

// A sheet that couldn't stand clear of a phone's picture: the person who
// tapped the phone through it keeps tapping, a little beside the first tap
// or further, on the sheet's Allow Once, then presses Return. However near or
// far the second tap lands, nothing allows the call; only a click on a button
// after the pointer has left the sheet, come back and rested there answers,
// and a click that was no look says in the hint row what is.
TEST_F(ApprovalSheetFixture, OverAPictureNoTapNearOrFarFromTheBringingOneIsALook) {
    const std::vector<int> offsets{0, 1, 3, 8, 30};
    for (const int offset : offsets) {
        SCOPED_TRACE(std::to_string(offset) + " px from where the user was brought");
        const auto call = ask("set_clipboard", "text=from the agent");
        ApprovalSheet* sheet = awaitingSheet();
        ASSERT_NE(sheet, nullptr);
        sheet->setPlacedClear(false);
        // The pointer rests on Allow Once, wide enough for every tap here.
        QPushButton* allow = sheet->allowOnceButton();
        const QPoint brought = allow->rect().center() - QPoint(15, 0);
        ASSERT_TRUE(allow->rect().contains(brought + QPoint(offset, 0)));
        QCursor::setPos(allow->mapToGlobal(brought));
        runEvents();
        clock->advance(ApprovalSheet::armingInterval);
        ASSERT_TRUE(wentToSheet(sheet, [&] { QTest::mouseClick(allow, Qt::LeftButton, {}, brought); }));
        ASSERT_TRUE(arm(sheet, *clock));
        // Shown again as the window's sheet under the still pointer, it is
        // told (as X tells it) that the pointer left and came back.
        QEvent unmapped(QEvent::Leave);
        QApplication::sendEvent(sheet, &unmapped);
        QEnterEvent mapped(brought, brought, allow->mapToGlobal(brought));
        QApplication::sendEvent(sheet, &mapped);
        QTest::mouseClick(allow, Qt::LeftButton, {}, brought + QPoint(offset, 0));
        runEvents();
        EXPECT_FALSE(calls[call].waitFor(std::chrono::milliseconds(0))) << "the tap on Allow Once allowed";
        EXPECT_FALSE(sheet->isLookedAt());
        ASSERT_TRUE(arm(sheet, *clock));
        clock->advance(std::chrono::milliseconds(300));
        QTest::keyClick(sheet->focusWidget() ? sheet->focusWidget() : sheet, Qt::Key_Return);
        runEvents();
        EXPECT_FALSE(calls[call].waitFor(std::chrono::milliseconds(0))) << "Return allowed";
        ASSERT_TRUE(model->approvals()->answerOldest(false, false));
        EXPECT_TRUE(outcome(call).has_value());
        ASSERT_TRUE(runEventsUntil([&] { return presenter->sheet() == nullptr; }));
    }

    // The pointer taken off the sheet and brought back onto Deny: a click
    // there at once is a tap on the phone all the same; once the pointer
    // has rested there, it answers.
    const auto call = ask("set_clipboard", "text=from the agent");
    ApprovalSheet* sheet = armedSheet();
    ASSERT_NE(sheet, nullptr);
    sheet->setPlacedClear(false);
    QTest::mouseClick(sheet->denyButton(), Qt::LeftButton);
    runEvents();
    EXPECT_FALSE(calls[call].waitFor(std::chrono::milliseconds(0))) << "a click before the pointer left answered";
    for (const bool rests : {false, true}) {
        SCOPED_TRACE(rests ? "rested on Deny" : "clicked at once");
        ASSERT_TRUE(arm(sheet, *clock));
        pointerOffAndOnto(sheet, sheet->denyButton());
        EXPECT_TRUE(sheet->look()->state().restingSince().has_value());
        if (rests) clock->advance(ApprovalSheetState::pointerRest);
        QTest::mouseClick(sheet->denyButton(), Qt::LeftButton);
        runEvents();
        if (!rests) {
            EXPECT_FALSE(calls[call].waitFor(std::chrono::milliseconds(0))) << "a tap come onto Deny answered";
            EXPECT_EQ(sheet->goToLabel()->text(), ApprovalSheet::pointText());
        }
    }
    EXPECT_EQ(outcome(call), "The user declined set_clipboard. Don't retry; ask the user how to proceed.");
}

// Two agents ask, one after the other. The user answers the first; the
// second fills the same sheet, which says that another request came and
// from whom, to the eye and to a screen reader. A second Return (or one
// after Escape), pressed as if the first didn't take, answers nothing: the
// new request needs a new look.
TEST_F(ApprovalSheetFixture, TheNextAgentsRequestInTheSameSheetIsSaidAndNeedsANewLook) {
    const auto agent = [](const std::string& name) {
        auto made = std::make_shared<MCPAgent>();
        noteAgentName(name, *made);
        return made;
    };
    struct Answer {
        const char* name;
        std::vector<Qt::Key> keys;  // on the armed, looked-at sheet
        bool denies;
    };
    const std::vector<Answer> answers{
        {"A allowed with Return", {Qt::Key_Return}, false},
        {"A denied with Escape", {Qt::Key_Escape}, true},
        // From a fresh sheet Tab lands on Deny, and Space presses it.
        {"A denied with Tab, Space", {Qt::Key_Tab, Qt::Key_Space}, true},
    };
    for (const Answer& answer : answers) {
        SCOPED_TRACE(answer.name);
        const auto a = ask("set_clipboard", "text=from A", agent("Agent A"));
        clock->advance(std::chrono::milliseconds(300));
        const auto b = ask("set_clipboard", "text=from B", agent("Agent B"));
        ApprovalSheet* sheet = shownSheet();
        ASSERT_NE(sheet, nullptr);
        EXPECT_TRUE(sheet->anotherLabel()->isHidden());
        const auto keys = [&]() -> QWidget* { return sheet->focusWidget() ? sheet->focusWidget() : sheet; };
        // Where a Tab takes the keyboard on this sheet, fresh.
        QWidget* firstStop = nullptr;
        for (const Qt::Key key : answer.keys) {
            QTest::keyClick(keys(), key);
            if (key == Qt::Key_Tab) firstStop = sheet->focusWidget();
        }
        EXPECT_EQ(outcome(a).has_value(), answer.denies);
        ASSERT_TRUE(runEventsUntil([&] { return presenter->sheet() && presenter->sheet()->request().question.summary == "text=from B"; }));
        ASSERT_EQ(presenter->sheet(), sheet);
        EXPECT_FALSE(sheet->anotherLabel()->isHidden());
        EXPECT_TRUE(sheet->anotherLabel()->text().contains(QStringLiteral("Another request")));
        EXPECT_TRUE(sheet->anotherLabel()->text().contains(QStringLiteral("Agent B")));
        EXPECT_TRUE(sheet->accessibleDescription().contains(sheet->anotherLabel()->text()));
        EXPECT_FALSE(sheet->isLookedAt());
        // No button keeps the keyboard it answered A with: the same keys
        // must not press another button for B.
        for (QPushButton* button : {sheet->denyButton(), sheet->alwaysAllowButton(), sheet->allowOnceButton()})
            EXPECT_FALSE(button->hasFocus()) << button->text().toStdString() << " has the keyboard as B shows";
        clock->advance(std::chrono::milliseconds(1000));
        ASSERT_TRUE(arms(sheet));
        if (firstStop) {
            // One Tab lands where it did on the fresh sheet, and Escape then
            // denies B.
            QTest::keyClick(keys(), Qt::Key_Tab);
            EXPECT_EQ(sheet->focusWidget(), firstStop)
                << "Tab went to " << (sheet->focusWidget() ? sheet->focusWidget()->objectName().toStdString() : "none");
            QTest::keyClick(keys(), Qt::Key_Escape);
            EXPECT_TRUE(outcome(b).has_value());
            ASSERT_TRUE(runEventsUntil([&] { return presenter->sheet() == nullptr; }));
            continue;
        }
        QTest::keyClick(keys(), Qt::Key_Return);
        runEvents();
        EXPECT_FALSE(calls[b].waitFor(std::chrono::milliseconds(0)));
        // Looked at afresh, Return answers B.
        lookAt(sheet);
        QTest::keyClick(keys(), Qt::Key_Return);
        EXPECT_EQ(outcome(b), std::nullopt);
        ASSERT_TRUE(runEventsUntil([&] { return presenter->sheet() == nullptr; }));
    }
}

// A minimised window stays minimised as an agent asks, and shows no sheet
// meanwhile, however long the request waits; brought up by the user, it
// shows the sheet, which arms only an interval after that.
TEST_F(ApprovalSheetFixture, AMinimisedWindowStaysSoAndItsSheetArmsOnlyOnceTheUserBringsItUp) {
    window->showMinimized();
    ASSERT_TRUE(runEventsUntil([&] { return window->isMinimized(); }));
    const auto call = ask("set_clipboard", "text=secret");
    clock->advance(ApprovalSheet::armingInterval * 10);
    runEvents();
    EXPECT_TRUE(window->isMinimized());
    EXPECT_TRUE(presenter->sheet() == nullptr || !presenter->sheet()->isVisible());
    EXPECT_FALSE(calls[call].waitFor(std::chrono::milliseconds(0)));

    window->showNormal();
    window->activateWindow();
    ASSERT_TRUE(runEventsUntil([&] { return presenter->sheet() && presenter->sheet()->isVisible(); }));
    ApprovalSheet* sheet = presenter->sheet();
    EXPECT_FALSE(sheet->isArmed());
    clock->advance(ApprovalSheet::armingInterval - std::chrono::milliseconds(1));
    runEvents();
    EXPECT_FALSE(sheet->isArmed());
    clock->advance(std::chrono::milliseconds(1));
    if (sheet->awaitsUser()) {
        ASSERT_TRUE(wentToSheet(sheet, [&] { clickOn(sheet); }));
    }
    ASSERT_TRUE(arm(sheet, *clock));
    lookAt(sheet);
    const auto keys = [&]() -> QWidget* { return sheet->focusWidget() ? sheet->focusWidget() : sheet; };
    QTest::keyClick(keys(), Qt::Key_Return);
    EXPECT_EQ(outcome(call), std::nullopt);
}

// A window opened while a request already waits (the main window opened for
// it from a device window) shows the sheet once it is on screen.
TEST_F(ApprovalSheetFixture, AWindowOpenedWhileARequestWaitsShowsItsSheet) {
    // The user is in another window of the app.
    QWidget other;
    other.resize(300, 200);
    other.show();
    other.activateWindow();
    window->hide();
    ASSERT_TRUE(runEventsUntil([&] { return QApplication::activeWindow() == &other; }));
    const auto call = ask("set_clipboard", "text=secret");
    runEvents();
    EXPECT_TRUE(presenter->sheet() == nullptr || !presenter->sheet()->isVisible());
    window->setAttribute(Qt::WA_ShowWithoutActivating);
    window->show();
    ApprovalSheet* sheet = awaitingSheet();
    ASSERT_NE(sheet, nullptr);
    EXPECT_EQ(sheet->parentWidget(), window.get());
    model->approvals()->answerOldest(false, false);
    EXPECT_TRUE(outcome(call).has_value());
}

TEST_F(ApprovalSheetFixture, NamesTheAgentThatAsksAndIsAnnouncedByWhatIsAsked) {
    const auto agent = [](std::optional<std::string> name) {
        auto made = std::make_shared<MCPAgent>();
        if (name) noteAgentName(*name, *made);
        return made;
    };
    struct Case {
        const char* what;
        std::shared_ptr<MCPAgent> asking;
        QString shown;
    };
    const std::vector<Case> cases{
        {"a known client", agent("claude-code"), QStringLiteral("Asked by Claude Code")},
        {"a client of its own", agent("Builder Agent"), QStringLiteral("Asked by Builder Agent")},
        {"a name that looks like markup", agent("<b>Tolvane</b> <a href=\"x\">itself</a>"),
         QStringLiteral("Asked by <b>Tolvane</b> <a href=\"x\">itself</a>")},
        {"an agent that gave no name", agent(std::nullopt),
         QStringLiteral("Asked by an agent that gave no name")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const auto call = ask("install_app", "com.example.shop on Pat's iPhone", c.asking);
        ApprovalSheet* sheet = shownSheet();
        ASSERT_NE(sheet, nullptr);
        EXPECT_EQ(sheet->agentLabel()->text(), c.shown);
        EXPECT_EQ(sheet->agentLabel()->textFormat(), Qt::PlainText);
        EXPECT_TRUE(sheet->agentLabel()->isVisible());
        // Announced as the question it asks, not as the window's name.
        EXPECT_EQ(sheet->accessibleName(), QStringLiteral("An agent wants to: Install an app"));
        EXPECT_TRUE(
            sheet->accessibleDescription().contains(QStringLiteral("com.example.shop on Pat's iPhone")));
        EXPECT_TRUE(sheet->accessibleDescription().contains(c.shown));
        QTest::mouseClick(sheet->denyButton(), Qt::LeftButton);
        EXPECT_TRUE(outcome(call).has_value());
        EXPECT_TRUE(runEventsUntil([&] { return presenter->sheet() == nullptr; }));
    }
}

// The details box is as tall as its text at the usual font and at a large
// desktop font: every line of a summary that wraps, the device it names
// last among them, is drawn whole inside the box and the box inside the
// sheet.
TEST_F(ApprovalSheetFixture, EveryLineOfTheDetailsIsShownWholeAtAnyFont) {
    const QFont usual = QApplication::font();
    const std::string summary =
        "text=\"Meeting notes for the quarterly planning review, second draft\" "
        "target=\"Pat's notes\" device=\"Pat's iPhone 17 Pro Max\"";
    QFont large = usual;
    large.setPointSizeF(15);
    for (const bool isLarge : {false, true}) {
        SCOPED_TRACE(isLarge ? "at 15 pt" : "at the usual font");
        QApplication::setFont(isLarge ? large : usual);
        ApprovalSheet sheet(model->approvals(), model->registry(), model->clock(),
                            ApprovalCenter::Request{Uuid::random(), {"set_clipboard", summary}, {}, {}});
        sheet.show();
        ASSERT_TRUE(runEventsUntil([&] { return sheet.isVisible(); }));
        runEvents();
        const QLabel* details = sheet.detailsLabel();
        // What the text needs inside the box's padding, at the box's width.
        const int inner = details->width() - 2 * ApprovalSheet::detailsPadding;
        const QRect needed = details->fontMetrics().boundingRect(QRect(0, 0, inner, 100000), Qt::TextWordWrap,
                                                                 details->text());
        EXPECT_GE(details->height() - 2 * ApprovalSheet::detailsPadding, needed.height())
            << "the box is " << details->height() << " high for " << needed.height() << " of text";
        EXPECT_GT(needed.height(), 2 * details->fontMetrics().lineSpacing()) << "the summary wraps";
        const QRect box(details->mapTo(&sheet, QPoint()), details->size());
        EXPECT_TRUE(sheet.rect().contains(box)) << "the box lies past the sheet's edge";
        // Nothing after it is pushed off the sheet either.
        const QRect buttons(sheet.allowOnceButton()->mapTo(&sheet, QPoint()),
                            sheet.allowOnceButton()->size());
        EXPECT_TRUE(sheet.rect().contains(buttons));
        EXPECT_LE(box.bottom(), buttons.top());
        sheet.grab().save(QString::fromStdString(
            artifactPath(std::string("approval-sheet-") + (isLarge ? "15pt" : "usual") + ".png").string()));
    }
    QApplication::setFont(usual);
}

// A device the agent names by its UDID is named as the sidebar names it, the
// UDID beside, on the sheet and in the request's notification alike; a
// device named by its name, or by a UDID no device has, is shown as the
// agent wrote it.
TEST_F(ApprovalSheetFixture, ADeviceInEveryFormTheToolsTakeIsNamedWithItsIdBeside) {
    const std::string pats = "8F2C61A4-3B7E-4D95-A0C2-51E9D7B3F6A8";
    const std::string lowered = QString::fromStdString(pats).toLower().toStdString();
    const std::string labs = "00008140-001A2B3C4D5E6F70";
    model->registry()->store(bootedPhoneRecord(pats, "Pat's iPhone"));
    model->registry()->store(bootedPhoneRecord(labs, "Lab-1"));
    // An Android phone adb reaches over the network, by its serial.
    DeviceRecord pixel(AndroidPhone("pixel-1", {AndroidPhone::Link{false, std::string("127.0.0.1:43861"),
                                                                     AndroidPhone::State::online}}));
    pixel.name = "Desk Pixel";
    model->registry()->store(pixel);
    auto posted = std::make_shared<PostedNotifications>();
    ApprovalNotifications::install(model, posted);
    struct Case {
        const char* what;
        std::string summary;
        std::string shown;
    };
    const std::vector<Case> cases{
        // The device first, on a line of its own.
        {"a UDID", "text=<12 characters> device=" + pats,
         "device=\"Pat's iPhone\" (" + pats + ")\ntext=<12 characters>"},
        {"a UDID in other letter case", "text=<12 characters> device=" + lowered,
         "device=\"Pat's iPhone\" (" + lowered + ")\ntext=<12 characters>"},
        {"the other device's UDID, the only argument", "device=" + labs, "device=\"Lab-1\" (" + labs + ")"},
        {"a name", "text=<12 characters> device=\"Pat's iPhone\"",
         "device=\"Pat's iPhone\" (" + pats + ")\ntext=<12 characters>"},
        {"a name without blanks, unquoted", "device=Lab-1", "device=\"Lab-1\" (" + labs + ")"},
        {"an Android phone's adb serial", "url=https://a.example device=127.0.0.1:43861",
         "device=\"Desk Pixel\" (" + pixel.udid.text() + ")\nurl=https://a.example"},
        {"an Android phone's name", "device=\"Desk Pixel\" url=https://a.example",
         "device=\"Desk Pixel\" (" + pixel.udid.text() + ")\nurl=https://a.example"},
        {"a name no device has", "device=\"Nobody's Phone\"", "device=\"Nobody's Phone\""},
        {"the device between two values", "url=https://a.example device=" + labs + " note=kept",
         "device=\"Lab-1\" (" + labs + ")\nurl=https://a.example note=kept"},
        {"a UDID no device has", "device=5A0E4C1B-0000-4000-8000-000000000000",
         "device=5A0E4C1B-0000-4000-8000-000000000000"},
        {"a UDID elsewhere than the device's value", "text=" + pats, "text=" + pats},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const auto call = ask("set_clipboard", c.summary);
        ApprovalSheet* sheet = shownSheet();
        ASSERT_NE(sheet, nullptr);
        const QString drawn = QString(sheet->detailsLabel()->text()).remove(QChar(0x200B));
        EXPECT_EQ(drawn, OutsideText::argumentLines(c.shown));
        {
            std::lock_guard guard(posted->lock);
            ASSERT_FALSE(posted->posted.empty());
            EXPECT_EQ(posted->posted.back().body, c.shown);
            posted->posted.clear();
        }
        QTest::mouseClick(sheet->denyButton(), Qt::LeftButton);
        EXPECT_TRUE(outcome(call).has_value());
        EXPECT_TRUE(runEventsUntil([&] { return presenter->sheet() == nullptr; }));
    }
}

}  // namespace// A line break in a value an agent sent reads \u{A}, as every outside line
// break does: in the box, what a screen reader reads and the request's
// notification; and a value cut on the sheet never shows part of one.
TEST_F(ApprovalSheetFixture, ALineBreakInAValueIsWrittenOutWhereverTheRequestShows) {
    auto posted = std::make_shared<PostedNotifications>();
    ApprovalNotifications::install(model, posted);
    const std::string longURL = "https://a.example/" + std::string(181, 'p');
    const struct {
        const char* what;
        std::string url;
        QString shown;  // the url's line as the box shows it
        std::string body;
    } cases[] = {
        {"a line break", "line\nbreak", QStringLiteral("url=line\\u{A}break"), "url=line\\u{A}break"},
        {"a line break where the sheet cuts", longURL + "\n\ntail",
         QString::fromStdString("url=" + longURL) + QChar(0x2026),
         "url=" + longURL + "\\u{A}\\u{A}tail"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // As the tool server words a call's arguments for the question.
        const auto call = ask("open_url", summaryLineOf({{"url", c.url}}, ToolDispatcher::gateValueLimit));
        ApprovalSheet* sheet = shownSheet();
        ASSERT_NE(sheet, nullptr);
        EXPECT_EQ(QString(sheet->detailsLabel()->text()).remove(QChar(0x200B)).toStdString(), c.shown.toStdString());
        EXPECT_TRUE(sheet->accessibleDescription().contains(QString::fromStdString(c.body)))
            << sheet->accessibleDescription().toStdString();
        {
            std::lock_guard guard(posted->lock);
            ASSERT_FALSE(posted->posted.empty());
            EXPECT_EQ(posted->posted.back().body, c.body);
            posted->posted.clear();
        }
        QTest::mouseClick(sheet->denyButton(), Qt::LeftButton);
        EXPECT_TRUE(outcome(call).has_value());
        EXPECT_TRUE(runEventsUntil([&] { return presenter->sheet() == nullptr; }));
    }
}



namespace {

// The characters of `text` that a notification server or a screen reader
// would obey rather than show: controls, bidirectional marks, embeddings,
// overrides and isolates. `lines`: the app's own line feeds are allowed.
std::string rawControls(const std::string& text, bool lines) {
    std::string found;
    for (const char32_t c : QString::fromStdString(text).toUcs4()) {
        const bool control = (c < 0x20 && !(lines && c == '\n')) || (c >= 0x7F && c < 0xA0) ||
                             c == 0x200E || c == 0x200F || (c >= 0x202A && c <= 0x202E) ||
                             (c >= 0x2066 && c <= 0x2069);
        if (control) found += "U+" + QString::number(uint(c), 16).toUpper().toStdString() + " ";
    }
    return found;
}

}  // namespace

// What an agent sends, with an override, an isolate, a stray closer, a line
// break or markup in it, reaches the desktop's notification server written
// out: in an approval's details and in a handed-off step's reason. A second
// agent waiting on the same step is named in the notification, which takes
// the place of the first one's.
TEST_F(ApprovalSheetFixture, TheNotificationsBodiesWriteOutWhatTheAgentSent) {
    ASSERT_TRUE(PrivateBusDaemon::available());
    TempDir folder;
    PrivateBusDaemon bus;
    ASSERT_TRUE(bus.start(folder.path()));
    NotificationServiceOnBus desktop(bus.address());
    auto notifications =
        std::make_shared<FreedesktopNotifications>([](const std::string&) {}, bus.address(), model->clock());
    ApprovalNotifications::install(model, notifications);
    auto handoff = std::make_shared<HandoffCenter>(notifications);
    const DeviceRecord phone{"HOSTILE-PHONE-1", "Hostile Phone"};
    const struct {
        const char* what;
        std::string value;
    } cases[] = {
        {"an override", "moc.elgoog\u202E.www"},
        {"an isolate opened", "\u2066evil\u2066 text"},
        {"a stray closer", "ends\u2069 here"},
        {"a line break", "line1\nline2"},
        {"markup", "<b>bold</b> &amp; <a href=\"x\">link</a>"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string marker = "case " + std::string(c.what);
        const auto call =
            ask("open_url", summaryLineOf({{"url", c.value}, {"tag", marker}}, ToolDispatcher::gateValueLimit));
        const auto approval = desktop.waitForMatchingBody(marker, std::chrono::seconds(10));
        ASSERT_TRUE(approval);
        EXPECT_EQ(rawControls(approval->body, true), "") << approval->body;
        ASSERT_TRUE(model->approvals()->answerOldest(false, false));
        EXPECT_TRUE(outcome(call).has_value());

        handoff->request(phone, c.value + " " + marker, std::nullopt, std::nullopt, true, c.value);
        const auto step = desktop.waitForMatchingBody(marker + "”", std::chrono::seconds(10));
        ASSERT_TRUE(step);
        EXPECT_EQ(rawControls(step->body, false), "") << step->body;
        EXPECT_EQ(rawControls(step->summary, false), "") << step->summary;
        handoff->resolveAll(phone.udid.text());
    }

    // Two agents on one step: the notification, under the same number,
    // names them both.
    handoff->request(phone, "Approve the VPN", std::nullopt, std::nullopt, true, "claude-code");
    const auto first = desktop.waitForMatchingBody("Approve the VPN", std::chrono::seconds(10));
    ASSERT_TRUE(first);
    handoff->request(phone, "Approve the VPN", std::nullopt, std::nullopt, true, "Second Agent");
    const auto both = desktop.waitForMatchingBody("2 agents ask", std::chrono::seconds(10));
    ASSERT_TRUE(both) << first->body;
    EXPECT_EQ(both->number, first->number);
    handoff->resolveAll(phone.udid.text());
}
