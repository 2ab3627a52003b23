// The bug report sheet over a real draft and app model, drawn by Qt's
// offscreen platform: the strip's add tile and drops, the send button
// following the report's problem, Escape while sending, the issue page
// instead, the thanks, the file picker and the preview; the window's
// approval sheet over it; and the window's report-bug action that holds
// the one draft while its sheet is open.
#include <gtest/gtest.h>

#include <QtCore/QMimeData>
#include <QtCore/QUrl>
#include <QtGui/QDragEnterEvent>
#include <QtGui/QImage>
#include <QtTest/QTest>
#include <QtWidgets/QCheckBox>
#include <QtWidgets/QLabel>
#include <QtWidgets/QLineEdit>
#include <QtWidgets/QPlainTextEdit>
#include <QtWidgets/QProgressBar>
#include <QtWidgets/QPushButton>

#include <atomic>
#include <condition_variable>
#include <filesystem>
#include <mutex>

#include "LoggedErrors.h"
#include "LoopbackWebServer.h"
#include "QtTestSupport.h"
#include "TestSupport.h"
#include "WindowTestModel.h"
#include "agent/ApprovalSheet.h"
#include "agent/ApprovalSheetPresenter.h"
#include "foundation/Clock.h"
#include "appmodel/AppModel.h"
#include "appmodel/ToolCallService.h"
#include "approvals/ApprovalCenter.h"
#include "bugreport/AttachmentPreview.h"
#include "bugreport/AttachmentTile.h"
#include "bugreport/BugReportCommand.h"
#include "bugreport/BugReportDraft.h"
#include "bugreport/BugReportSheet.h"
#include "foundation/Task.h"
#include "foundation/UserDefaults.h"
#include "Deadlines.h"

using namespace tolvane;
using namespace tolvane::testing;
namespace fs = std::filesystem;

namespace {

// Gives a test a shown window for sheets to open over, a model with settings in memory, and the
// approval calls it has started. Those calls must be finished before the model goes, which
// TearDown sees to.
struct BugReportSheetFixture : ::testing::Test {
    TempDir files;
    TempDir tmp;
    ScopedEnv tmpdir{"TMPDIR", tmp.path().string()};
    std::shared_ptr<UserDefaults> defaults = UserDefaults::inMemory();
    std::shared_ptr<AppModel> model;
    std::unique_ptr<QWidget> window;
    // Calls started by ask(), kept so that TearDown can wait for them.
    std::vector<Task<std::optional<std::string>>> calls;

    void SetUp() override {
        qtApplication();
        model = windowTestModel(defaults);
        BugReportDraft::Services services;
        // Fixed diagnostics and a reveal that reports success, so no real state is gathered and no
        // file manager is started.
        services.diagnostics = [](AppModel&) { return BugReportDraft::Files{{"app.txt", "state"}}; };
        services.reveal = [](const std::vector<fs::path>&) { return true; };
        BugReportDraft::setServices(std::move(services));
        window = std::make_unique<QWidget>();
        window->resize(900, 700);
        // Shown because a child counts as visible in Qt only while its parents are, and many
        // checks ask isVisible().
        window->show();
    }
    // Ends what a test left open, in order: waiting calls are refused and awaited, then the window
    // goes with its child sheets, then the services and the model.
    void TearDown() override {
        for (auto& call : calls) {
            model->approvals()->answerOldest(false, false);
            // Waiting for zero time just asks whether the call is finished, so events keep running
            // in between. A call the test has already answered passes here at once.
            runEventsUntil([&] { return call.waitFor(std::chrono::milliseconds(0)); },
                           std::chrono::seconds(60));
        }
        window.reset();
        BugReportDraft::setServices({});
        model.reset();
        runEvents();
        HandoffCenter::install(nullptr);
    }
    // Writes a picture of one colour and gives its path. The colour lets the preview test tell two
    // files apart by a single pixel.
    fs::path picture(const std::string& name, QColor colour = Qt::darkCyan) {
        QImage image(60, 40, QImage::Format_RGB32);
        image.fill(colour);
        const auto file = files / name;
        image.save(QString::fromStdString(file.string()), "PNG");
        return file;
    }
    // Made without a window picture, so there is nothing to wait for and, with a proper
    // description, the report can be sent at once.
    std::unique_ptr<BugReportDraft> draft(const std::string& description = "The mirror froze.") {
        auto made = std::make_unique<BugReportDraft>("jo@example.com", std::nullopt);
        made->setDescription(description);
        return made;
    }
    // Opens the sheet without blocking, and runs events so that it is laid out and shown. The
    // sheet deletes itself after closing, so tests that close it watch it through a QPointer. The
    // draft is passed as a plain pointer: it stays the caller's and must outlive the use of the
    // sheet.
    BugReportSheet* open(BugReportDraft& draft) {
        auto* sheet = new BugReportSheet(model, &draft, window.get());
        sheet->setAttribute(Qt::WA_DeleteOnClose);
        sheet->open();
        runEvents();
        return sheet;
    }
    // A risky call waiting at the model's gate.
    void ask(const std::string& summary) {
        // Taken first, so the wait below is for one request more than there was, and ask() can be
        // used while another is still pending.
        const std::size_t before = model->approvals()->pending().get().size();
        // The task gets its own share of the model, so the model stays alive for as long as the
        // call runs. The call runs as a task because it waits for an answer that this thread has
        // yet to give.
        auto held = model;
        calls.push_back(Task<std::optional<std::string>>::spawn([held, summary] {
            return held->toolCalls().authorizeToolCall({"get_clipboard", summary}, false);
        }));
        ASSERT_TRUE(runEventsUntil([&] { return model->approvals()->pending().get().size() == before + 1; }));
    }
    // Files dropped on the strip as a file manager drops them.
    static void drop(BugReportSheet* sheet, const std::vector<fs::path>& dropped) {
        QMimeData data;
        QList<QUrl> urls;
        for (const auto& file : dropped) urls << QUrl::fromLocalFile(QString::fromStdString(file.string()));
        data.setUrls(urls);
        // The strip scrolls, and in Qt's scroll areas drag and drop events go to the viewport, not
        // to the area itself.
        QWidget* target = sheet->strip()->viewport();
        const QPoint at = target->rect().center();
        QDragEnterEvent enter(at, Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
        // sendEvent delivers before it returns, so the highlight can be checked right away. The
        // mime data lives on this stack and serves both events.
        QApplication::sendEvent(target, &enter);
        EXPECT_TRUE(sheet->strip()->dropTargeted());
        // The drop has to follow an enter, as it would from a file manager, and it is also what
        // ends the highlight.
        QDropEvent dropped_(at, Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(target, &dropped_);
        EXPECT_FALSE(sheet->strip()->dropTargeted());
    }
};

}  // namespace

TEST_F(BugReportSheetFixture, TheAddTileShowsWhileFewerThanTenAndADropOnAFullStripIsRefusedByTheDraft) {
    auto report = draft();
    std::vector<fs::path> nine;
    for (int i = 0; i < 9; ++i) nine.push_back(picture("n" + std::to_string(i) + ".png"));
    // Added before the sheet exists, so the tiles must be built from what the draft already holds,
    // not just from its later changes.
    report->add(nine);
    auto* sheet = open(*report);
    EXPECT_EQ(sheet->tiles().size(), 9u);
    EXPECT_TRUE(sheet->addTile()->isVisible());
    EXPECT_EQ(sheet->addTile()->toolTip(), "Add images or videos (or drop them here)");
    // The tenth file is taken and reaches the limit: the add tile goes, with no message, since
    // nothing was refused.
    drop(sheet, {picture("tenth.png")});
    EXPECT_EQ(sheet->tiles().size(), 10u);
    EXPECT_FALSE(sheet->addTile()->isVisible());
    EXPECT_FALSE(sheet->errorLabel()->isVisible());
    // The strip still accepts drops without its add tile. The draft does the refusing, and the
    // sheet shows the draft's message.
    drop(sheet, {picture("eleventh.png")});
    EXPECT_EQ(report->attachments().size(), 10u);
    EXPECT_TRUE(sheet->errorLabel()->isVisible());
    EXPECT_EQ(sheet->errorLabel()->text(),
              "10 files at most: \u201C"
              "eleventh.png\u201D not added.");
    // The tiles follow the draft's order; a tile's button removes its file.
    EXPECT_EQ(sheet->tiles()[9]->attachment().name, "tenth.png");
    // Removing n0.png leaves 9 files, so n1.png moves to the front, the add tile returns, and the
    // message about the limit goes with the removal.
    sheet->tiles()[0]->removeButton()->click();
    EXPECT_EQ(report->attachments().size(), 9u);
    EXPECT_EQ(sheet->tiles()[0]->attachment().name, "n1.png");
    EXPECT_TRUE(sheet->addTile()->isVisible());
    EXPECT_FALSE(sheet->errorLabel()->isVisible());
}

TEST_F(BugReportSheetFixture, TheSendButtonFollowsTheReportsProblem) {
    // Blanks and a line break count as no description, yet the editor shows them as they are,
    // since the draft's text isn't trimmed for display.
    auto report = draft("   \n ");
    auto* sheet = open(*report);
    EXPECT_FALSE(sheet->sendButton()->isEnabled());
    EXPECT_EQ(sheet->sendButton()->toolTip(), "Describe the bug.");
    EXPECT_EQ(sheet->descriptionEditor()->toPlainText(), "   \n ");
    // Typing reaches the draft, and the button follows.
    sheet->descriptionEditor()->setPlainText("It crashed when I rotated.");
    EXPECT_EQ(report->description(), "It crashed when I rotated.");
    EXPECT_TRUE(sheet->sendButton()->isEnabled());
    EXPECT_EQ(sheet->sendButton()->toolTip(), "Send the report to the Tolvane team");
    // Asks whether the label would show if the sheet did, so the answer rests on the label being
    // hidden itself and not on the state of the window.
    EXPECT_FALSE(sheet->lengthLabel()->isVisibleTo(sheet));
    // Past the limit, the sheet says the count and the limit in the open
    // (counted as the limit counts: one emoji is two).
    sheet->descriptionEditor()->setPlainText(QString(9999, QLatin1Char('x')) + QStringLiteral("\U0001F600"));
    EXPECT_TRUE(sheet->lengthLabel()->isVisibleTo(sheet));
    // The numbers are put in the user's locale, as the label does, so the check holds whatever the
    // grouping sign is.
    EXPECT_EQ(sheet->lengthLabel()->text(), QStringLiteral("%1 of %2 characters: the description is too long.")
                                                .arg(QLocale().toString(10001), QLocale().toString(10000)));
    EXPECT_FALSE(sheet->sendButton()->isEnabled());
    EXPECT_EQ(sheet->sendButton()->toolTip(), "The description is too long.");
    sheet->descriptionEditor()->setPlainText("It crashed when I rotated.");
    EXPECT_FALSE(sheet->lengthLabel()->isVisibleTo(sheet));
    // Selecting everything makes the typing replace the address; otherwise it would be added to
    // the one there, which is valid.
    sheet->emailField()->selectAll();
    QTest::keyClicks(sheet->emailField(), "nobody");
    EXPECT_EQ(report->email(), "nobody");
    EXPECT_FALSE(sheet->sendButton()->isEnabled());
    EXPECT_EQ(sheet->sendButton()->toolTip(), "Enter your email address.");
    // The toggle is the draft's switch.
    sheet->diagnosticsToggle()->click();
    EXPECT_FALSE(report->includeDiagnostics());

    // While the window's picture is written, the button waits for it.
    QImage shot(20, 20, QImage::Format_RGB32);
    shot.fill(Qt::red);
    BugReportDraft withPicture("jo@example.com", shot);
    withPicture.setDescription("Frozen.");
    // Shown before the picture's job can report back to this thread.
    auto* second = new BugReportSheet(model, &withPicture, window.get());
    second->setAttribute(Qt::WA_DeleteOnClose);
    second->open();
    EXPECT_TRUE(second->savingPlaceholder()->isVisible());
    EXPECT_FALSE(second->sendButton()->isEnabled());
    EXPECT_EQ(second->sendButton()->toolTip(), "Saving the window's screenshot…");
    ASSERT_TRUE(runEventsUntil([&] { return !withPicture.preparingScreenshot(); }));
    EXPECT_FALSE(second->savingPlaceholder()->isVisible());
    ASSERT_EQ(second->tiles().size(), 1u);
    EXPECT_EQ(second->tiles()[0]->attachment().name, "Tolvane Window.png");
    EXPECT_TRUE(second->sendButton()->isEnabled());
    // Both drafts belong to this test and the sheets hold plain pointers to them, so the sheets
    // are closed while the drafts still exist.
    second->reject();
    sheet->reject();
}

TEST_F(BugReportSheetFixture, TheComposedTextsShowWholePercentsAndTheTrimmedAddress) {
    struct Case {
        double fraction;
        const char* shown;
    };
    // The percent is rounded down: 0.999 gives 99, so 100% appears only when everything has gone.
    for (const Case& c : {Case{0, "Sending… 0%"}, Case{0.5, "Sending… 50%"}, Case{0.999, "Sending… 99%"},
                          Case{1, "Sending… 100%"}})
        EXPECT_EQ(BugReportSheet::progressTooltip(c.fraction).toStdString(), c.shown) << c.fraction;
    EXPECT_EQ(BugReportSheet::thanksText(" jo@example.com\t").toStdString(),
              "Thanks! We'll reply to jo@example.com if we need more details.");
    // Blanks and tabs are trimmed but a line break isn't, so it stays in the sentence where the
    // address ends.
    EXPECT_EQ(BugReportSheet::thanksText("jo@example.com\n").toStdString(),
              "Thanks! We'll reply to jo@example.com\n if we need more details.");
}

TEST_F(BugReportSheetFixture, EscapeWhileSendingStopsTheUploadClosesTheDraftAndRemovesItsFolder) {
    LoopbackWebServer server;
    std::mutex mutex;
    std::condition_variable released;
    // Guarded by `mutex`, since the server's handler reads it while the test changes it at the
    // end.
    bool hold = true;
    std::atomic<bool> arrived{false};
    server.setHandler([&](const LoopbackWebServer::Request& request) {
        if (request.path.ends_with("/challenge"))
            return LoopbackWebServer::Reply{200, R"({"challenge":"x","difficulty":2})", {}};
        // Told before the handler waits, so the test knows the upload has really begun when it
        // presses Escape.
        arrived = true;
        std::unique_lock lock(mutex);
        waitOn(released, lock, [&] { return !hold; });
        return LoopbackWebServer::Reply{200, R"({"id":"R"})", {}};
    });
    defaults->set("bugReportServiceAddress", server.url());
    auto report = draft();
    report->add({picture("a.png")});
    // A draft without a window picture has no folder yet, and the check after Escape would prove
    // nothing without one.
    report->showDiagnostics(model);  // makes the folder
    ASSERT_TRUE(runEventsUntil([&] { return fs::exists(report->folder() / "Diagnostics"); }));
    auto* sheet = open(*report);
    // Becomes null when the sheet is deleted, which is how the test sees the end of it without
    // touching a dangling pointer.
    QPointer<BugReportSheet> guard(sheet);
    // A click is handled before it returns, so the whole sending state of the sheet can be checked
    // without running events. Cancel is the button that stays enabled.
    sheet->sendButton()->click();
    EXPECT_TRUE(report->phase().isSending());
    EXPECT_FALSE(sheet->form()->isEnabled());
    EXPECT_FALSE(sheet->gitHubButton()->isEnabled());
    EXPECT_TRUE(sheet->progressBar()->isVisible());
    EXPECT_EQ(sheet->sendButton()->text(), "Sending…");
    EXPECT_FALSE(sheet->sendButton()->isEnabled());
    EXPECT_TRUE(sheet->cancelButton()->isEnabled());
    ASSERT_TRUE(runEventsUntil([&] { return arrived.load(); }, std::chrono::seconds(30)));
    // The draft is closed and its folder removed while the key is being handled. The sheet's
    // deletion and the phase's return to editing come later, through events, and are waited for.
    QTest::keyClick(sheet, Qt::Key_Escape);
    EXPECT_TRUE(report->isClosed());
    EXPECT_FALSE(fs::exists(report->folder()));
    EXPECT_TRUE(runEventsUntil([&] { return !guard; }));
    EXPECT_TRUE(runEventsUntil([&] { return report->phase() == BugReportDraft::Phase::editing(); }));
    {
        std::lock_guard lock(mutex);
        hold = false;
    }
    released.notify_all();
}

TEST_F(BugReportSheetFixture, ASentReportShowsTheThanksAndDoneCloses) {
    LoopbackWebServer server;
    server.setHandler([](const LoopbackWebServer::Request& request) {
        if (request.path.ends_with("/challenge"))
            return LoopbackWebServer::Reply{200, R"({"challenge":"x","difficulty":2})", {}};
        return LoopbackWebServer::Reply{200, R"({"id":"R"})", {}};
    });
    defaults->set("bugReportServiceAddress", server.url());
    auto report = draft();
    // With a blank and a tab around it, to show that the thanks give the trimmed address.
    report->setEmail(" jo@example.com\t");
    auto* sheet = open(*report);
    QPointer<BugReportSheet> guard(sheet);
    // Sent from the email field and not from the button, so this relies on Send being the sheet's
    // default button. Once the report is sent, Done is the default in its place.
    QTest::keyClick(sheet->emailField(), Qt::Key_Return);  // Return sends
    ASSERT_TRUE(runEventsUntil([&] { return sheet->sentFace()->isVisible(); }))
        << report->error().value_or("");
    EXPECT_FALSE(sheet->form()->isVisible());
    EXPECT_EQ(sheet->thanksLabel()->text(), "Thanks! We'll reply to jo@example.com if we need more details.");
    EXPECT_TRUE(sheet->doneButton()->isDefault());
    sheet->doneButton()->click();
    EXPECT_TRUE(report->isClosed());
    EXPECT_TRUE(runEventsUntil([&] { return !guard; }));
}

TEST_F(BugReportSheetFixture, AnIssueInsteadKeepsTheFolderForTheFileManagerAndALaterCloseChangesNothing) {
    std::mutex mutex;
    std::vector<std::string> opened;
    model->openURL = [&](const std::string& url) {
        std::lock_guard lock(mutex);
        opened.push_back(url);
    };
    QImage shot(20, 20, QImage::Format_RGB32);
    shot.fill(Qt::red);
    BugReportDraft report("jo@example.com", shot);
    report.setDescription("Rotating crashed.");
    // The picture has to be on disk first, as its file in the draft's folder is what must still be
    // there after the sheet has closed.
    ASSERT_TRUE(runEventsUntil([&] { return !report.preparingScreenshot(); }));
    auto* sheet = open(report);
    QPointer<BugReportSheet> guard(sheet);
    EXPECT_EQ(sheet->gitHubButton()->text(), "Open GitHub Issue");
    // Closes the sheet and the draft but keeps the folder, since a file manager may still be
    // showing the picture inside it.
    sheet->gitHubButton()->click();
    EXPECT_TRUE(runEventsUntil([&] { return !guard; }));
    EXPECT_TRUE(report.isClosed());
    // The draft is closed already, so this call must not remove the folder as a first close(false)
    // would.
    report.close(false);
    EXPECT_TRUE(fs::exists(report.folder() / "Tolvane Window.png"));
    // The issue's text reads the devices on this thread.
    EXPECT_TRUE(runEventsUntil([&] {
        std::lock_guard lock(mutex);
        return opened.size() == 1;
    }));
}

TEST_F(BugReportSheetFixture, PickedFilesAreAddedAndACancelledPickerChangesNothing) {
    auto report = draft();
    auto* sheet = open(*report);
    // missing.png is never written. It is refused with the sentence for files that aren't pictures
    // or videos, while the real one beside it is taken.
    std::vector<fs::path> answer{picture("picked.png"), files / "missing.png"};
    bool pickingSeen = false;
    // Stands in for the file dialog and answers at once. It also looks at picking() from inside
    // the call, the one moment when it should be true.
    sheet->chooseFiles = [&](QWidget*) {
        pickingSeen = sheet->picking();
        return answer;
    };
    sheet->addTile()->click();
    EXPECT_TRUE(pickingSeen);
    EXPECT_FALSE(sheet->picking());
    ASSERT_EQ(report->attachments().size(), 1u);
    EXPECT_EQ(report->error(), "Only images or videos can be attached: \u201Cmissing.png\u201D.");
    // An empty answer is what a cancelled picker gives. The earlier message stays, whereas adding
    // files would have cleared or replaced it, so the draft isn't called at all.
    answer.clear();
    sheet->addTile()->click();
    EXPECT_EQ(report->attachments().size(), 1u);
    EXPECT_TRUE(report->error().has_value());
    // The picker offers the types the desktop knows, pictures first.
    const auto& types = BugReportDraft::attachableTypes();
    ASSERT_FALSE(types.empty());
    EXPECT_EQ(types.front(), "image/png");
    sheet->reject();
}

TEST_F(BugReportSheetFixture, AClickOnATilePreviewsItAmongTheOthersAndClosingForgetsIt) {
    auto report = draft();
    report->add({picture("one.png", Qt::red), picture("two.png", Qt::blue)});
    auto* sheet = open(*report);
    // The second of two tiles is clicked, so the preview opens at the end of the list: there is no
    // next picture, and going back leads to one.png.
    QTest::mouseClick(sheet->tiles()[1]->box(), Qt::LeftButton, {}, QPoint(30, 50));
    ASSERT_TRUE(sheet->preview());
    EXPECT_EQ(sheet->previewURL(), files / "two.png");
    EXPECT_EQ(sheet->preview()->current(), files / "two.png");
    EXPECT_FALSE(sheet->preview()->nextButton()->isEnabled());
    sheet->preview()->previousButton()->click();
    EXPECT_EQ(sheet->preview()->current(), files / "one.png");
    const QImage shown = sheet->preview()->picture()->pixmap().toImage();
    // The preview may scale the picture, so the middle is measured from the size shown. Red is the
    // colour of one.png, which proves the picture changed along with the path.
    EXPECT_EQ(shown.pixelColor(shown.width() / 2, shown.height() / 2), QColor(Qt::red));
    QPointer<AttachmentPreview> preview = sheet->preview();
    // The sheet forgets the previewed file at once, while the preview itself is deleted later,
    // through events.
    preview->reject();
    EXPECT_EQ(sheet->previewURL(), std::nullopt);
    EXPECT_TRUE(runEventsUntil([&] { return !preview; }));
    EXPECT_TRUE(sheet->isVisible());
    sheet->reject();
}

TEST_F(BugReportSheetFixture, AnApprovalThatArrivesIsShownOverTheSheetAndAnsweringItReturnsToIt) {
    // The presenter is given the window, not the bug report, so the parent checked below shows
    // that it finds the sheet on top by itself.
    auto* presenter =
        ApprovalSheet::follow(model->approvals(), model->registry(), model->clock(), window.get());
    auto report = draft();
    auto* sheet = open(*report);
    ask("Read the clipboard");
    ASSERT_TRUE(runEventsUntil([&] { return presenter->sheet() && presenter->sheet()->isVisible(); }));
    EXPECT_EQ(presenter->sheet()->parentWidget(), sheet);
    // The user goes to it with a click, once it has stood still: a click as
    // it maps was aimed at what was there.
    const auto shown = Clock::shared()->monotonic();
    // Waits out the arming interval from the moment the sheet was seen. A click before that would
    // not be taken as meant for it.
    ASSERT_TRUE(runEventsUntil(
        [&] { return Clock::shared()->monotonic() >= shown + ApprovalSheet::armingInterval; }));
    QTest::mouseClick(presenter->sheet(), Qt::LeftButton, {}, QPoint(4, 4));
    ASSERT_TRUE(runEventsUntil([&] { return !presenter->sheet()->awaitsUser(); }));
    // Asked while the first request is still open, so two are pending and the second has to wait
    // its turn.
    ask("Read it again");
    // Each answered once the sheet has armed for it.
    ASSERT_TRUE(runEventsUntil([&] { return presenter->sheet()->isArmed(); }));
    presenter->sheet()->allowOnceButton()->click();
    // The next request takes its place, still over the bug report.
    ASSERT_TRUE(runEventsUntil(
        [&] { return presenter->sheet() && presenter->sheet()->request().question.summary == "Read it again"; }));
    EXPECT_EQ(presenter->sheet()->parentWidget(), sheet);
    ASSERT_TRUE(runEventsUntil([&] { return presenter->sheet()->isArmed(); }));
    presenter->sheet()->denyButton()->click();
    // With no request left the approval sheet goes, and the bug report under it is still open and
    // unclosed.
    ASSERT_TRUE(runEventsUntil([&] { return !presenter->sheet(); }));
    EXPECT_TRUE(sheet->isVisible());
    EXPECT_FALSE(report->isClosed());
    sheet->reject();
}

TEST_F(BugReportSheetFixture, TheWindowsActionHoldsOneDraftWithThePictureAndClosesItWithTheSheet) {
    std::vector<std::string> features;
    model->featureUsed = [&](const std::string& name) { features.push_back(name); };
    defaults->set("bugReportEmail", "kept@example.com");
    // The command is given an inner widget, while the sheet's parent and the picture's size
    // checked below are those of the whole window.
    auto* content = new QWidget(window.get());
    content->resize(300, 200);
    content->show();
    BugReportCommand command(model, content);
    // Made before the command runs, so that the line about the screenshot is caught.
    LoggedInfo info;
    command.run();
    ASSERT_TRUE(command.draft());
    ASSERT_TRUE(command.sheet());
    EXPECT_EQ(features, std::vector<std::string>{"report_bug"});
    EXPECT_EQ(command.draft()->email(), "kept@example.com");
    EXPECT_EQ(command.sheet()->parentWidget(), window.get());
    EXPECT_TRUE(command.sheet()->isVisible());
    EXPECT_TRUE(command.draft()->preparingScreenshot());
    // The command owns the draft; this pointer is good until the sheet closes and the command lets
    // the draft go.
    BugReportDraft* first = command.draft();
    // A second run while the draft is held does nothing.
    command.run();
    EXPECT_EQ(command.draft(), first);
    // The second run stops before it reports the feature, so one report is counted once.
    EXPECT_EQ(features.size(), 1u);
    ASSERT_TRUE(runEventsUntil([&] { return !first->attachments().empty(); }));
    const QImage written(QString::fromStdString(first->attachments()[0].url.string()));
    EXPECT_EQ(written.size(), window->size());
    // Copied now, because the draft that knows the path is gone by the time the folder is checked.
    const auto folder = first->folder();
    EXPECT_TRUE(waitUntil([&] {
        for (const auto& line : info.lines())
            if (line == "bug report: window screenshot drawn from its views") return true;
        return false;
    }));

    // The window closing the sheet closes the draft and lets it go.
    command.sheet()->close();
    // The draft is let go through events after the sheet closes, so its end is waited for. The
    // folder must be gone by then.
    ASSERT_TRUE(runEventsUntil([&] { return !command.draft(); }));
    EXPECT_FALSE(fs::exists(folder));

    // While an approval waits, nothing starts.
    ask("Read the clipboard");
    command.run();
    EXPECT_FALSE(command.draft());
    // The waiting request is refused and has left the list before the next check, so that the
    // other sheet is the one thing left to hold the command back.
    model->approvals()->answerOldest(false, false);
    ASSERT_TRUE(runEventsUntil([&] { return model->approvals()->pending().get().empty(); }));
    // Nor while another sheet asks the user something.
    command.otherSheetShown = [] { return true; };
    command.run();
    EXPECT_FALSE(command.draft());
}
