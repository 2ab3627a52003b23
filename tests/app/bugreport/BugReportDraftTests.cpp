// The bug report draft over a real app model, real files in a temporary
// directory of the test's own and the reporting service played on
// loopback: the window's picture written in the background and put first,
// the files added within the limits with the sentences for those refused,
// sending with its phases, the remembered address and the diagnostics the
// user saw, failures and cancellation, the diagnostics preview, the issue
// page instead, closing once, and the sweep of folders left behind.
#include <gtest/gtest.h>

#include <QtGui/QImage>
#include <QtTest/QSignalSpy>

#include <atomic>
#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "LoggedErrors.h"
#include "LoopbackWebServer.h"
#include "QtTestSupport.h"
#include "ScopedManualClock.h"
#include "TestSupport.h"
#include "WindowTestModel.h"
#include "appmodel/AppModel.h"
#include "bugreport/BugReportDraft.h"
#include "foundation/UserDefaults.h"
#include "Deadlines.h"

using namespace tolvane;
using namespace tolvane::testing;
namespace fs = std::filesystem;

namespace {

// A picture file of the given size in pixels.
fs::path draftPictureFile(const fs::path& file, int width = 40, int height = 30) {
    // A new QImage holds uninitialised pixels, so the fill below is what gives the file a known
    // colour. The format is named when saving, so the file holds PNG data whatever its name ends
    // in.
    QImage picture(width, height, QImage::Format_RGB32);
    picture.fill(QColor(200, 40, 40));
    picture.save(QString::fromStdString(file.string()), "PNG");
    return file;
}

// A movie's first bytes (an MPEG-4 file type box) and `bytes` in all.
fs::path draftMovieFile(const fs::path& file, std::uintmax_t bytes = 64) {
    // The length is given because the literal holds NUL bytes: built from the pointer alone, the
    // string would end at the first byte and be empty. The 24 bytes are 4 of size, 8 of
    // "ftypisom", 4 of version and 8 of "isomiso2", and the size field says the same, 0x18. The
    // first piece is a literal of its own because the "f" of "ftyp" would otherwise be read as
    // part of the hex escape.
    const std::string head(
        "\x00\x00\x00\x18"
        "ftypisom\x00\x00\x02\x00"
        "isomiso2",
        24);
    // 24 bytes of head and 32 zeros make 56 bytes; the resize below brings the file to the size
    // asked for. The default of 64 adds 8 zeros, and a size of 50 MiB needs no buffer of that
    // length here. A size under 24 would cut into the head.
    writeFile(file, head + std::string(32, '\0'));
    fs::resize_file(file, bytes);
    return file;
}

std::string draftPart(const std::string& body, const std::string& name) {
    const std::string field = "name=\"" + name + "\"\r\n\r\n";
    const auto at = body.find(field);
    if (at == std::string::npos) return {};
    const auto start = at + field.size();
    // Without a closing boundary, find gives npos, and the huge count that results makes substr
    // take all that is left.
    return body.substr(start, body.find("\r\n--", start) - start);
}

// Gives a test its own temporary root, settings in memory and an app model. Members are built in
// the order declared and destroyed in reverse, so `tmp` has to stand before `tmpdir`, whose
// initialiser reads its path, and `defaults` is there before SetUp hands it to the model.
struct BugReportDraftFixture : ::testing::Test {
    TempDir files;
    TempDir tmp;
    ScopedEnv tmpdir{"TMPDIR", tmp.path().string()};
    std::shared_ptr<UserDefaults> defaults = UserDefaults::inMemory();
    std::shared_ptr<AppModel> model;
    // Names the model reported through its featureUsed hook, in order. The hook appends without a
    // lock, unlike the reveal service below.
    std::vector<std::string> features;
    std::vector<std::vector<fs::path>> revealed;
    // Guards `revealed`, which the reveal service fills; tests read it through revealedFiles().
    std::mutex revealedMutex;

    // The Qt application comes first, since the model and the drafts made later work with Qt
    // objects and events. The services are set on the class, not on a draft, so they hold for the
    // drafts a test goes on to create.
    void SetUp() override {
        qtApplication();
        model = windowTestModel(defaults);
        model->featureUsed = [this](const std::string& name) { features.push_back(name); };
        // Here just reveal is replaced, by one that records the paths and reports success. A test
        // that needs known diagnostics builds a new Services and has to set reveal in it again if
        // it wants the recording.
        BugReportDraft::Services services;
        services.reveal = [this](const std::vector<fs::path>& shown) {
            std::lock_guard guard(revealedMutex);
            revealed.push_back(shown);
            return true;
        };
        BugReportDraft::setServices(std::move(services));
    }
    // The services are shared by the whole class and the installed reveal captures this fixture,
    // so they are replaced before the fixture goes. Events still queued are run last, while the
    // fixture's members are alive.
    void TearDown() override {
        BugReportDraft::setServices({});
        model.reset();
        runEvents();
    }
    // Copies the list under the lock, so a test can index and compare the result without holding
    // the mutex.
    std::vector<std::vector<fs::path>> revealedFiles() {
        std::lock_guard guard(revealedMutex);
        return revealed;
    }
    // A draft ready to send: a description and an address.
    std::unique_ptr<BugReportDraft> readyDraft() {
        // The blank before the address and the tab after it are deliberate: sending tests check
        // that they are trimmed in what is remembered and sent. The newline after the description
        // must survive, and is compared as typed.
        auto draft = std::make_unique<BugReportDraft>(" jo@example.com\t", std::nullopt);
        draft->setDescription("The mirror froze.\n");
        return draft;
    }
};

// The service: a challenge of little work, then the report.
struct DraftService {
    // Keeps the requests it received, which uploads() reads back later.
    LoopbackWebServer server;
    std::mutex mutex;
    std::condition_variable released;
    // Read by the handler under `mutex`. Set it before the draft sends; clear it through
    // release(), which also wakes the handler.
    bool holdUploads = false;
    // Atomic because the test polls it without the mutex while the handler may be holding an
    // upload.
    std::atomic<bool> uploadArrived{false};
    // What an upload is answered with. It is read after the hold ends, so the answer is the one
    // set by then.
    LoopbackWebServer::Reply uploadReply{200, R"({"id":"R-7"})", {}};

    DraftService() {
        // Answers two kinds of request: a path ending in "/challenge" gets its challenge at once,
        // and anything else counts as the report. Just the end of the path is looked at, so a
        // service address with a base path, such as "/svc", works as well.
        server.setHandler([this](const LoopbackWebServer::Request& request) {
            if (request.path.ends_with("/challenge"))
                return LoopbackWebServer::Reply{200, R"({"challenge":"abc","difficulty":4})", {}};
            // Set before the wait, so a test can tell that the report has arrived while its answer
            // is still held back.
            uploadArrived = true;
            std::unique_lock lock(mutex);
            // With holdUploads false the condition holds from the start and the answer goes out at
            // once.
            waitOn(released, lock, [&] { return !holdUploads; });
            return uploadReply;
        });
    }
    // Lets a held upload be answered. The flag changes under the mutex, so a handler between
    // testing it and going to sleep can't miss the change; the notification follows once the lock
    // is free.
    void release() {
        {
            std::lock_guard guard(mutex);
            holdUploads = false;
        }
        released.notify_all();
    }
    // The requests that weren't for a challenge, in the order the server lists them, so index 0 is
    // the first report and index 1 the second.
    std::vector<LoopbackWebServer::Request> uploads() const {
        std::vector<LoopbackWebServer::Request> found;
        for (auto& request : server.requests())
            if (!request.path.ends_with("/challenge")) found.push_back(request);
        return found;
    }
};

}  // namespace

TEST_F(BugReportDraftFixture, ADraftWithoutAPictureStartsEmptyAndMakesNoFolderYet) {
    BugReportDraft draft("jo@example.com", std::nullopt);
    EXPECT_TRUE(draft.attachments().empty());
    EXPECT_FALSE(draft.preparingScreenshot());
    EXPECT_TRUE(draft.includeDiagnostics());
    EXPECT_EQ(draft.phase(), BugReportDraft::Phase::editing());
    // The folder's path is settled with the draft's id, before anything is written there. Later
    // tests lean on this to put something in its way or to look for it after closing.
    EXPECT_EQ(draft.folder(), tmp.path() / ("Tolvane-Bug-Report-" + draft.id().string()));
    EXPECT_EQ(draft.id().string().size(), 36u);
    EXPECT_FALSE(fs::exists(draft.folder()));
    // The submission is the draft as typed.
    const auto submission = draft.submission();
    EXPECT_EQ(submission.email, "jo@example.com");
    // The address is accepted, so the first problem found is the missing description.
    EXPECT_EQ(submission.problem(), "Describe the bug.");
}

TEST_F(BugReportDraftFixture, TheWindowsPictureIsWrittenInTheBackgroundAndComesFirst) {
    QImage window(64, 48, QImage::Format_ARGB32);
    window.fill(QColor(10, 120, 200));
    BugReportDraft draft("jo@example.com", window);
    draft.setDescription("It froze.");
    // Still true straight after construction: the end of the writing reaches the draft through
    // this thread's events, and none have run yet. The checks up to the wait below depend on that.
    EXPECT_TRUE(draft.preparingScreenshot());
    // Nothing is sent while the picture is being written.
    draft.send(model);
    EXPECT_EQ(draft.phase(), BugReportDraft::Phase::editing());
    // A file the user adds meanwhile goes after the picture.
    draft.add({draftPictureFile(files / "mine.png")});
    // The file was added first, yet it ends up second: the picture is put at the front when it is
    // done, not appended.
    ASSERT_TRUE(runEventsUntil([&] { return !draft.preparingScreenshot(); }));
    ASSERT_EQ(draft.attachments().size(), 2u);
    EXPECT_EQ(draft.attachments()[0].name, "Tolvane Window.png");
    EXPECT_EQ(draft.attachments()[0].url, draft.folder() / "Tolvane Window.png");
    EXPECT_EQ(draft.attachments()[0].media, BugReportMedia::png);
    EXPECT_EQ(draft.attachments()[1].name, "mine.png");
    // Read back from disk, to check the file and not just the draft's record of it. PNG loses
    // nothing, so the pixel's colour can be compared exactly.
    const QImage written(QString::fromStdString((draft.folder() / "Tolvane Window.png").string()));
    EXPECT_EQ(written.size(), QSize(64, 48));
    EXPECT_EQ(written.pixelColor(3, 3), QColor(10, 120, 200));

    // The picture can be removed like any file; it stays on disk until the
    // draft closes.
    draft.remove(draft.attachments()[0]);
    EXPECT_EQ(draft.attachments().size(), 1u);
    EXPECT_TRUE(fs::exists(draft.folder() / "Tolvane Window.png"));
    // With false, the folder goes before close returns, so it can be checked on the next line.
    draft.close(false);
    EXPECT_FALSE(fs::exists(draft.folder()));
}

TEST_F(BugReportDraftFixture, APictureThatFinishesAfterTenFilesMakesElevenAndSendingWaitsForARemoval) {
    QImage window(16, 16, QImage::Format_RGB32);
    window.fill(Qt::white);
    BugReportDraft draft("jo@example.com", window);
    draft.setDescription("It froze.");
    std::vector<fs::path> ten;
    // Ten files reach the limit exactly. The picture isn't an attachment yet and isn't counted, so
    // all ten are taken, and putting it in front afterwards makes 11.
    for (int i = 0; i < 10; ++i) ten.push_back(draftPictureFile(files / ("p" + std::to_string(i) + ".png")));
    draft.add(ten);
    ASSERT_TRUE(runEventsUntil([&] { return !draft.preparingScreenshot(); }));
    ASSERT_EQ(draft.attachments().size(), 11u);
    // The picture is kept although it breaks the limit, and the submission's problem is what holds
    // sending back. Any one removal brings the count to 10 and clears it.
    EXPECT_EQ(draft.submission().problem(), "Attach 10 files at most.");
    draft.remove(draft.attachments()[5]);
    EXPECT_EQ(draft.submission().problem(), std::nullopt);
}

TEST_F(BugReportDraftFixture, FilesAreAddedWithinTheLimitsAndTheRefusedOnesAreNamed) {
    auto draft = readyDraft();
    // A text file and a movie over the limit: two sentences, media first.
    writeFile(files / "notes.txt", "hello");
    // One byte over the limit: 50 × 1024 × 1024 is 52,428,800. The messages say MB, but the limit
    // is counted in these binary units.
    draftMovieFile(files / "huge.mp4", 52'428'801);
    draft->add({files / "notes.txt", files / "huge.mp4"});
    EXPECT_TRUE(draft->attachments().empty());
    EXPECT_EQ(draft->error(),
              "Only images or videos can be attached: \u201Cnotes.txt\u201D. "
              "Over 50 MB all together: \u201Chuge.mp4\u201D not added.");

    // Exactly 50 MiB in all is taken; one byte more is not.
    draftMovieFile(files / "half.mp4", 26'214'400);
    draftMovieFile(files / "other-half.mov", 26'214'400);
    // 64 bytes long, whatever its name says. With the strip's bytes at the limit, the total would
    // be 52,428,864, so it is refused for size.
    draftMovieFile(files / "one-byte.mp4", 64);
    draft->add({files / "half.mp4", files / "other-half.mov"});
    EXPECT_EQ(draft->error(), std::nullopt);
    EXPECT_EQ(draft->submission().attachmentBytes(), 52'428'800);
    draft->add({files / "one-byte.mp4"});
    EXPECT_EQ(draft->error(), "Over 50 MB all together: \u201Cone-byte.mp4\u201D not added.");
    EXPECT_EQ(draft->attachments().size(), 2u);

    // A file already attached changes nothing, and clears the message.
    const auto before = draft->attachments();
    // The two movies already fill the limit, so this also shows that a file already attached is
    // passed over before sizes are counted; otherwise it would be refused as too large.
    draft->add({files / "half.mp4"});
    EXPECT_EQ(draft->attachments(), before);
    EXPECT_EQ(draft->error(), std::nullopt);

    // Removing takes the file out by its identity and clears the message.
    draft->add({files / "notes.txt"});
    ASSERT_TRUE(draft->error());
    // The message was about notes.txt, a file that was never attached. Removing another file
    // clears it all the same. The attachment comes from the copy made earlier, so it is matched by
    // value and not by its place in the list.
    draft->remove(before[0]);
    ASSERT_EQ(draft->attachments().size(), 1u);
    EXPECT_EQ(draft->attachments()[0].name, "other-half.mov");
    EXPECT_EQ(draft->error(), std::nullopt);
}

TEST_F(BugReportDraftFixture, TheLimitCountsFilesTakenEarlierInTheSameCall) {
    auto draft = readyDraft();
    std::vector<fs::path> eight;
    for (int i = 0; i < 8; ++i) eight.push_back(draftPictureFile(files / ("e" + std::to_string(i) + ".png")));
    // 8 files are in. Of the next three, a.png makes 9 and b.png makes 10, so c.png is the one
    // refused. Checking the limit just once, before the call's files are taken, would let in all
    // three or none.
    draft->add(eight);
    draft->add({draftPictureFile(files / "a.png"), draftPictureFile(files / "b.png"),
                draftPictureFile(files / "c.png")});
    ASSERT_EQ(draft->attachments().size(), 10u);
    EXPECT_EQ(draft->attachments()[8].name, "a.png");
    EXPECT_EQ(draft->attachments()[9].name, "b.png");
    EXPECT_EQ(draft->error(), "10 files at most: \u201Cc.png\u201D not added.");
}

TEST_F(BugReportDraftFixture, AWriteOfTheValueHeldTellsNobody) {
    auto draft = readyDraft();
    // Both spies start after readyDraft() has set its description, so that first change isn't
    // counted.
    QSignalSpy changes(draft.get(), &BugReportDraft::changed);
    QSignalSpy attachments(draft.get(), &BugReportDraft::attachmentsChanged);
    draft->setDescription("The mirror froze.\n");
    // The same text with its blank and tab: the comparison is with the address as typed, not with
    // the trimmed one.
    draft->setEmail(" jo@example.com\t");
    draft->setIncludeDiagnostics(true);
    draft->remove(BugReportSubmission::Attachment{});  // nothing to remove, no message to clear
    EXPECT_EQ(changes.count(), 0);
    EXPECT_EQ(attachments.count(), 0);
    draft->setIncludeDiagnostics(false);
    draft->add({draftPictureFile(files / "one.png")});
    // One change from the switch and one from the added file. Adding announces itself through both
    // signals, once each, which is why the attachments' own count is 1.
    EXPECT_EQ(changes.count(), 2);
    EXPECT_EQ(attachments.count(), 1);
}

TEST_F(BugReportDraftFixture, WithoutAServiceSendingSaysSoAndChangesNothingElse) {
    auto draft = readyDraft();
    // The settings are new and hold no service address, so there is no sender. This is found
    // before the address is remembered and before the feature is reported, as the checks below
    // show.
    draft->send(model);
    EXPECT_EQ(draft->error(), "This build has no server to send reports to. Use Open GitHub Issue instead.");
    EXPECT_EQ(draft->phase(), BugReportDraft::Phase::editing());
    EXPECT_FALSE(defaults->string("bugReportEmail"));
    EXPECT_TRUE(features.empty());
    // A submission with a problem is never sent: not even the message.
    BugReportDraft empty("jo@example.com", std::nullopt);
    // The description is missing here and there is no service either. No message appears, so the
    // submission's problem is looked at before the service.
    empty.send(model);
    EXPECT_EQ(empty.error(), std::nullopt);
}

TEST_F(BugReportDraftFixture, ASentReportCarriesWhatTheUserWroteSawAndAttached) {
    DraftService service;
    // An address with a base path, which the service's handler accepts because it looks at the end
    // of the path.
    defaults->set("bugReportServiceAddress", service.server.url("/svc"));
    // Each gathering differs, as the app's state would.
    std::atomic<int> gathered{0};
    BugReportDraft::Services services;
    services.diagnostics = [&](AppModel&) {
        const int n = ++gathered;
        // The number in the text tells gatherings apart: "state 1" in the upload proves that the
        // preview's files were sent, where a second gathering would say "state 2".
        return BugReportDraft::Files{{"app.txt", "state " + std::to_string(n)}};
    };
    services.reveal = [](const std::vector<fs::path>&) { return true; };
    BugReportDraft::setServices(std::move(services));

    auto draft = readyDraft();
    draft->add({draftPictureFile(files / "shot.png")});
    draft->showDiagnostics(model);
    // The preview must be complete before sending, since what is sent below is the set the draft
    // holds as shown.
    ASSERT_TRUE(runEventsUntil([&] { return draft->shownDiagnostics().has_value(); }));
    EXPECT_EQ(gathered, 1);
    draft->send(model);
    // send() changes the phase before it returns; what follows arrives through events. The
    // remembered address and the reported feature can be checked without waiting for the same
    // reason.
    EXPECT_EQ(draft->phase(), BugReportDraft::Phase::sending(0));
    // The address is remembered at once, blanks and tabs trimmed.
    EXPECT_EQ(defaults->string("bugReportEmail"), "jo@example.com");
    EXPECT_EQ(features, std::vector<std::string>{"send_bug_report"});
    std::vector<double> fractions;
    // Connected after send(), so the first step, sending(0), isn't in the list. The fractions
    // recorded are the ones delivered while events run.
    QObject::connect(draft.get(), &BugReportDraft::changed, [&] {
        if (draft->phase().isSending()) fractions.push_back(draft->phase().fraction);
    });
    ASSERT_TRUE(runEventsUntil([&] { return draft->phase() == BugReportDraft::Phase::sent(); }))
        << draft->error().value_or("");
    // What the user saw is what went, not a fresh gathering.
    EXPECT_EQ(gathered, 1);
    const auto uploads = service.uploads();
    ASSERT_EQ(uploads.size(), 1u);
    const auto& body = uploads[0].body;
    EXPECT_EQ(draftPart(body, "email"), "jo@example.com");
    EXPECT_EQ(draftPart(body, "description"), "The mirror froze.\n");
    EXPECT_NE(body.find("filename=\"shot.png\""), std::string::npos);
    // Compared as parsed JSON, so spacing and the order of keys don't matter. The field is an
    // object with file names as keys and their contents as values.
    EXPECT_EQ(nlohmann::json::parse(draftPart(body, "diagnostics")),
              (nlohmann::json{{"app.txt", "state 1"}}));
    ASSERT_FALSE(fractions.empty());
    // The full fraction is announced while the phase is still sending, before it turns to sent.
    EXPECT_DOUBLE_EQ(fractions.back(), 1.0);
}

TEST_F(BugReportDraftFixture, DiagnosticsAreGatheredWhenSentUnlessTheSwitchIsOff) {
    DraftService service;
    defaults->set("bugReportServiceAddress", service.server.url());
    std::atomic<int> gathered{0};
    BugReportDraft::Services services;
    services.diagnostics = [&](AppModel&) {
        ++gathered;
        return BugReportDraft::Files{{"log.txt", "lines"}};
    };
    BugReportDraft::setServices(std::move(services));

    // No preview was shown for this draft, so sending has to gather the files itself, once.
    auto gathering = readyDraft();
    gathering->send(model);
    ASSERT_TRUE(runEventsUntil([&] { return gathering->phase() == BugReportDraft::Phase::sent(); }));
    EXPECT_EQ(gathered, 1);
    ASSERT_EQ(service.uploads().size(), 1u);
    EXPECT_EQ(nlohmann::json::parse(draftPart(service.uploads()[0].body, "diagnostics")),
              (nlohmann::json{{"log.txt", "lines"}}));

    // Off: nothing is gathered or sent, even after a preview.
    auto without = readyDraft();
    without->showDiagnostics(model);
    // Waits for the preview's files to be held, so that the switch is turned off with diagnostics
    // ready to send. That gathering brings the count from 1 to 2, and sending mustn't make it 3.
    ASSERT_TRUE(runEventsUntil([&] { return without->shownDiagnostics().has_value(); }));
    without->setIncludeDiagnostics(false);
    without->send(model);
    ASSERT_TRUE(runEventsUntil([&] { return without->phase() == BugReportDraft::Phase::sent(); }));
    EXPECT_EQ(gathered, 2);  // the preview's alone
    ASSERT_EQ(service.uploads().size(), 2u);
    // draftPart() gives "" for a field that isn't in the body as well as for an empty one, so this
    // accepts either.
    EXPECT_EQ(draftPart(service.uploads()[1].body, "diagnostics"), "");
}

TEST_F(BugReportDraftFixture, ARefusedReportGoesBackToEditingWithTheServicesWordsAndKeepsEverything) {
    DraftService service;
    // Set before the draft sends, so the first upload meets the refusal. The service's message,
    // not its error code, is what the user is to read.
    service.uploadReply = {400, R"({"error":"bad_email","message":"That address bounces."})", {}};
    defaults->set("bugReportServiceAddress", service.server.url());
    BugReportDraft::Services services;
    services.diagnostics = [](AppModel&) { return BugReportDraft::Files{}; };
    BugReportDraft::setServices(std::move(services));
    LoggedErrors errors;

    auto draft = readyDraft();
    draft->add({draftPictureFile(files / "kept.png")});
    draft->send(model);
    // The error is the sign that sending has failed. The phase alone wouldn't do as a condition,
    // since editing is also where the draft began.
    ASSERT_TRUE(runEventsUntil([&] { return draft->error().has_value(); }));
    EXPECT_EQ(draft->error(), "That address bounces.");
    EXPECT_EQ(draft->phase(), BugReportDraft::Phase::editing());
    EXPECT_EQ(draft->description(), "The mirror froze.\n");
    EXPECT_EQ(draft->attachments().size(), 1u);
    EXPECT_TRUE(waitUntil([&] {
        // rfind with position 0 tests whether the line starts with the prefix. The lines are
        // polled because the log need not have them at the moment the error appears.
        for (const auto& line : errors.lines())
            if (line.rfind("bug report: ", 0) == 0 && line.find("That address bounces.") != std::string::npos)
                return true;
        return false;
    })) << ::testing::PrintToString(errors.lines());
    // It can be sent again.
    service.uploadReply = {200, R"({"id":"R-8"})", {}};
    draft->send(model);
    // The old message goes as soon as sending starts again, before any answer can have come.
    EXPECT_EQ(draft->error(), std::nullopt);
    ASSERT_TRUE(runEventsUntil([&] { return draft->phase() == BugReportDraft::Phase::sent(); }));
}

TEST_F(BugReportDraftFixture, ClosingWhileSendingCancelsTheUploadAndRemovesTheFolderAtOnce) {
    DraftService service;
    // Set before sending, so the handler is sure to hold the upload and the draft is still sending
    // when it is closed.
    service.holdUploads = true;
    defaults->set("bugReportServiceAddress", service.server.url());
    BugReportDraft::Services services;
    services.diagnostics = [](AppModel&) { return BugReportDraft::Files{}; };
    BugReportDraft::setServices(std::move(services));
    QImage window(8, 8, QImage::Format_RGB32);
    window.fill(Qt::black);
    BugReportDraft draft("jo@example.com", window);
    draft.setDescription("Stuck.");
    // Needed twice over: send() does nothing while the picture is being written, and the written
    // picture is what gives this draft a folder to remove.
    ASSERT_TRUE(runEventsUntil([&] { return !draft.preparingScreenshot(); }));
    ASSERT_TRUE(fs::exists(draft.folder()));
    draft.send(model);
    // The report is at the service, which holds its answer.
    ASSERT_TRUE(waitUntil([&] { return service.uploadArrived.load(); }, std::chrono::seconds(30)));
    EXPECT_TRUE(draft.phase().isSending());
    // The folder is gone when close returns, but the cancelled upload ends later, through events;
    // hence a direct check for the one and a wait for the other.
    draft.close(false);
    EXPECT_FALSE(fs::exists(draft.folder()));
    ASSERT_TRUE(runEventsUntil([&] { return draft.phase() == BugReportDraft::Phase::editing(); }));
    // A cancellation the user asked for isn't shown as a failure.
    EXPECT_EQ(draft.error(), std::nullopt);
    // The handler is still waiting for this flag; without the release it would not return its
    // answer.
    service.release();
}

TEST_F(BugReportDraftFixture, ADraftClosesOnceAndAKeptFolderGoesAfterTenMinutes) {
    // Time moves by advance() alone, so the ten minutes pass without real waiting.
    ScopedManualClock clock;
    QImage window(8, 8, QImage::Format_RGB32);
    window.fill(Qt::gray);
    auto kept = std::make_unique<BugReportDraft>("jo@example.com", window);
    ASSERT_TRUE(runEventsUntil([&] { return !kept->preparingScreenshot(); }));
    // Counted before closing, so the wait below is for the one sleeper that close(true) adds,
    // whatever was asleep already.
    const int sleeping = clock->sleepers();
    kept->close(true);
    // If this call counted, it would remove the folder at once, as close(false) does on an open
    // draft.
    kept->close(false);  // a second close does nothing
    EXPECT_TRUE(fs::exists(kept->folder()));
    // The delayed removal has to be asleep before the clock moves; time advanced earlier wouldn't
    // count towards its ten minutes.
    ASSERT_TRUE(clock->waitForSleepers(sleeping + 1));
    // 599 seconds are one short of 600, so the folder must still be there. The single second after
    // them reaches the limit, and the removal is then polled for.
    clock->advance(std::chrono::seconds(599));
    EXPECT_TRUE(fs::exists(kept->folder()));
    clock->advance(std::chrono::seconds(1));
    EXPECT_TRUE(waitUntil([&] { return !fs::exists(kept->folder()); }));

    // A picture that finishes after the draft closed changes nothing.
    auto late = std::make_unique<BugReportDraft>("jo@example.com", window);
    // Closed before any events have run, so the draft can't have taken in the picture yet. The spy
    // is made after this, so signals from closing itself aren't counted.
    late->close(false);
    QSignalSpy changes(late.get(), &BugReportDraft::changed);
    // The result is left unused on purpose: the file may or may not be written for a closed draft.
    // This just gives the job up to two seconds to finish, and the events run next would deliver
    // its result.
    runEventsUntil([&] { return fs::exists(late->folder() / "Tolvane Window.png"); },
                   std::chrono::seconds(2));
    runEvents();
    EXPECT_EQ(changes.count(), 0);
    EXPECT_TRUE(late->attachments().empty());
}

TEST_F(BugReportDraftFixture, FoldersLeftOverAnHourAgoAreSweptWhenTheNextDraftStarts) {
    const auto old = tmp.path() / "Tolvane-Bug-Report-OLD";
    const auto young = tmp.path() / "Tolvane-Bug-Report-YOUNG";
    const auto other = tmp.path() / "Tolvane-Diagnostics-OLD";
    for (const auto& folder : {old, young, other}) fs::create_directories(folder);
    // A plain file with the same prefix: the sweep goes by name and age, not by whether the entry
    // is a folder.
    writeFile(tmp.path() / "Tolvane-Bug-Report-old-file", "x");
    // 3700 and 3500 seconds lie on either side of an hour's 3600. The times are set after the
    // entries are made, as making them gives them the present time.
    const auto hourAndMore = fs::file_time_type::clock::now() - std::chrono::seconds(3700);
    fs::last_write_time(old, hourAndMore);
    fs::last_write_time(other, hourAndMore);
    fs::last_write_time(tmp.path() / "Tolvane-Bug-Report-old-file", hourAndMore);
    fs::last_write_time(young, fs::file_time_type::clock::now() - std::chrono::seconds(3500));
    // The sweep is done when the constructor returns, so the checks follow without a wait. The
    // folder with the other prefix is just as old and stays.
    BugReportDraft draft("", std::nullopt);
    EXPECT_FALSE(fs::exists(old));
    EXPECT_FALSE(fs::exists(tmp.path() / "Tolvane-Bug-Report-old-file"));
    EXPECT_TRUE(fs::exists(young));
    EXPECT_TRUE(fs::exists(other));
}

TEST_F(BugReportDraftFixture, TheDiagnosticsPreviewWritesTheFilesInOrderAndShowsThem) {
    BugReportDraft::Services services;
    services.diagnostics = [](AppModel&) {
        // Given with system.txt first, while the files are expected to be shown with app.txt
        // first: the order is by name, not the order of gathering.
        return BugReportDraft::Files{{"system.txt", "tools"}, {"app.txt", "settings"}};
    };
    services.reveal = [this](const std::vector<fs::path>& shown) {
        std::lock_guard guard(revealedMutex);
        revealed.push_back(shown);
        return true;
    };
    BugReportDraft::setServices(std::move(services));
    auto draft = readyDraft();
    draft->showDiagnostics(model);
    // The condition runs events itself, so that steps posted to this thread can go on while it
    // polls for the recorded call.
    ASSERT_TRUE(waitUntil([&] {
        runEvents();
        return !revealedFiles().empty();
    }));
    const auto shown = draft->folder() / "Diagnostics";
    EXPECT_EQ(revealedFiles()[0], (std::vector<fs::path>{shown / "app.txt", shown / "system.txt"}));
    EXPECT_EQ(readFile(shown / "app.txt"), "settings");
    EXPECT_EQ(readFile(shown / "system.txt"), "tools");
    // Counts the folder's entries, so that nothing besides the two files was left there.
    EXPECT_EQ(std::distance(fs::directory_iterator(shown), fs::directory_iterator()), 2);

    // Where nothing can show them (no file manager, no opener), the user is
    // told where they are.
    BugReportDraft::Services unshown;
    unshown.diagnostics = [](AppModel&) { return BugReportDraft::Files{{"app.txt", "settings"}}; };
    // Returning false says that nothing could show the files. They have been written by then,
    // which is why the message can name their folder.
    unshown.reveal = [](const std::vector<fs::path>&) { return false; };
    BugReportDraft::setServices(std::move(unshown));
    auto nowhere = readyDraft();
    nowhere->showDiagnostics(model);
    ASSERT_TRUE(runEventsUntil([&] { return nowhere->error().has_value(); }));
    EXPECT_EQ(nowhere->error(), "No file manager could show the diagnostics files. They are in " +
                                    (nowhere->folder() / "Diagnostics").string() + ".");
    EXPECT_EQ(readFile(nowhere->folder() / "Diagnostics" / "app.txt"), "settings");

    // Where the folder can't be made, the user is told and the log says why.
    LoggedErrors errors;
    auto blocked = readyDraft();
    // A plain file at the folder's path makes creating the directory fail. This works because the
    // path is known before the draft makes anything there.
    writeFile(blocked->folder(), "a file where the folder goes");
    blocked->showDiagnostics(model);
    ASSERT_TRUE(runEventsUntil([&] { return blocked->error().has_value(); }));
    EXPECT_EQ(blocked->error(), "Tolvane couldn't save the diagnostics to show them.");
    // Saving failed, but the gathering didn't, so the draft still holds the files.
    EXPECT_TRUE(blocked->shownDiagnostics().has_value());
    EXPECT_TRUE(waitUntil([&] {
        for (const auto& line : errors.lines())
            if (line.rfind("bug report: diagnostics preview failed: ", 0) == 0) return true;
        return false;
    }));
    fs::remove(blocked->folder());
}

TEST_F(BugReportDraftFixture, AnIssueInsteadOpensThePrefilledPageAndShowsTheAttachments) {
    std::mutex opened;
    std::vector<std::string> urls;
    model->openURL = [&](const std::string& url) {
        std::lock_guard guard(opened);
        urls.push_back(url);
    };
    auto draft = readyDraft();
    // Both files lie outside the draft's folder, and the reveal below is expected to get these
    // same paths, not copies.
    draft->add({draftPictureFile(files / "a.png"), draftMovieFile(files / "b.mp4")});
    draft->openGitHubIssue(model);
    EXPECT_EQ(features, std::vector<std::string>{"open_github_issue"});
    ASSERT_TRUE(waitUntil([&] {
        runEvents();
        return !revealedFiles().empty();
    }));
    EXPECT_EQ(revealedFiles()[0], (std::vector<fs::path>{files / "a.png", files / "b.mp4"}));
    std::lock_guard guard(opened);
    // Read without another wait once the reveal was seen, so this relies on the page being opened
    // before the attachments are shown.
    ASSERT_EQ(urls.size(), 1u);
    EXPECT_NE(urls[0].find("/issues/new?"), std::string::npos) << urls[0];
    EXPECT_NE(urls[0].find("The%20mirror%20froze."), std::string::npos) << urls[0];
}

TEST_F(BugReportDraftFixture, OnlyAnHttpServiceAddressNamesASender) {
    struct Case {
        const char* address;
        bool named;
    };
    // Covers what the reading of the setting has to tell apart: http and https count, blanks
    // around the address are dropped, and another scheme, a query, an empty text or a placeholder
    // left unfilled names no sender.
    for (const Case& c : {Case{"http://127.0.0.1:8080", true},
                          Case{" https://reports.example.com/base ", true}, Case{"file:///etc/passwd", false},
                          Case{"ftp://example.com", false}, Case{"https://example.com/?to=elsewhere", false},
                          Case{"", false}, Case{"$(TOLVANE_SERVICE)", false}}) {
        defaults->set("bugReportServiceAddress", c.address);
        EXPECT_EQ(BugReportDraft::configuredSender(*defaults).has_value(), c.named) << c.address;
    }
    // A setting that isn't there at all is treated like the empty one above.
    defaults->remove("bugReportServiceAddress");
    EXPECT_FALSE(BugReportDraft::configuredSender(*defaults));
}
