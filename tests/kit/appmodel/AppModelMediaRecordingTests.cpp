// Screen recordings of the app model: the movie of a mirror's frames, the
// refusals of a second start, the one finishing task per device, a movie
// without pictures, quitting, and frames shared with a live stream.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <mutex>
#include <string>
#include <vector>

#include "AppModelMediaHarness.h"
#include "PrivateBusDaemon.h"
#include "foundation/Paths.h"
#include "livestream/LiveStream.h"
#include "logging/Log.h"
#include "Deadlines.h"
#include "FillingDisk.h"
#include "appmodel/ScreenMediaService.h"

using namespace tolvane;
using namespace tolvane::testing;

namespace {

struct AppModelRecordingFixture : ::testing::Test, AppModelMediaHarness {
    // Drains the main queue until the device's movie has left the finishing list.
    void settle(const std::string& udid) {
        ASSERT_TRUE(MainQueue::runUntil([&] { return !AppModelMediaTestAccess::finishing(*model, udid); }));
    }
};

bool appModelRecordingLogged(const std::string& text) {
    for (const auto& line : Log::recent(200))
        if (line.find(text) != std::string::npos) return true;
    return false;
}

}  // namespace

TEST_F(AppModelRecordingFixture, AMirrorsFramesBecomeAMovie) {
    auto& m = makeModel();
    auto engine = mirror("SIM-1", "Test Phone");
    EXPECT_EQ(m.media().recordingStarted("SIM-1"), std::nullopt);

    const auto file = m.media().startRecording("SIM-1");
    ASSERT_TRUE(file);
    EXPECT_EQ(file->parent_path(), movies);
    EXPECT_EQ(file->extension(), ".mp4");
    EXPECT_EQ(file->filename().string().rfind("Test Phone ", 0), 0u);
    EXPECT_TRUE(m.media().recordingStarted("SIM-1"));
    ASSERT_EQ(m.media().recorders().get().size(), 1u);
    EXPECT_EQ(engine->feed->frameSinks(), FrameSinkList{m.media().recorders().get().at("SIM-1").recorder});
    EXPECT_EQ(engine->refreshes, 1);  // asked for a first picture at once
    // A second start of the same device is refused while it records.
    EXPECT_EQ(m.media().startRecording("SIM-1"), std::nullopt);

    for (int i = 0; i < 5; ++i) engine->feed->show(mediaTestFrame(120, 80, static_cast<std::uint8_t>(40 * i)));
    std::optional<std::filesystem::path> saved;
    std::atomic<bool> stopped{false};
    // As an agent's tool thread does.
    EndingThread stopper([&] {
        if (auto movie = m.media().stopRecording("SIM-1")) saved = movie->movie;
        stopped = true;
    });
    ASSERT_TRUE(MainQueue::runUntil([&] { return stopped.load(); }, std::chrono::seconds(20)));
    stopper.join();
    EXPECT_EQ(saved, file);
    EXPECT_TRUE(m.media().recorders().get().empty());
    EXPECT_EQ(engine->feed->frameSinks(), FrameSinkList{});  // nothing feeds a finished movie
    // FFmpeg's demuxer reads it as a movie (its length is what the pictures
    // lasted, which may be no time at all here).
    EXPECT_TRUE(ScreenRecorder::duration(*file)) << "not a movie: " << *file;

    settle("SIM-1");
    // Nothing records now: stopping again answers nothing, without failing.
    EXPECT_FALSE(m.media().stopRecording("SIM-1"));
    EXPECT_EQ(m.media().finishRecording("SIM-1"), std::nullopt);
}

TEST_F(AppModelRecordingFixture, OneFinishingTaskPerDeviceKeepsNewStartsOut) {
    auto& m = makeModel();
    auto engine = mirror("SIM-1", "Test Phone");
    const auto first = m.media().startRecording("SIM-1");
    ASSERT_TRUE(first);
    engine->feed->show(mediaTestFrame());

    auto finishing = m.media().finishRecording("SIM-1");
    ASSERT_TRUE(finishing);
    auto again = m.media().finishRecording("SIM-1");
    ASSERT_TRUE(again);
    EXPECT_TRUE(finishing->sameTask(*again));
    // Until the movie is written and the main queue has heard of it, a new
    // recording of the device waits.
    EXPECT_EQ(m.media().startRecording("SIM-1"), std::nullopt);
    EXPECT_EQ(finishing->value(), *first);
    settle("SIM-1");

    // A recording started within the same second gets the next free name.
    const auto second = m.media().startRecording("SIM-1");
    ASSERT_TRUE(second);
    EXPECT_NE(*second, *first);
    engine->feed->show(mediaTestFrame());
    EXPECT_EQ(m.media().finishRecording("SIM-1")->value(), *second);
    settle("SIM-1");
}

TEST_F(AppModelRecordingFixture, AMovieWithoutPicturesFailsAndIsLogged) {
    auto& m = makeModel();
    m.setRecordingFormat(RecordingFormat::mov);
    mirror("SIM-1", "Test Phone");
    const auto file = m.media().startRecording("SIM-1");
    ASSERT_TRUE(file);
    EXPECT_EQ(file->extension(), ".mov");

    std::optional<std::string> failure;
    std::atomic<bool> stopped{false};
    EndingThread stopper([&] {
        try {
            m.media().stopRecording("SIM-1");
            failure = "";
        } catch (const std::exception& error) {
            failure = error.what();
        }
        stopped = true;
    });
    ASSERT_TRUE(MainQueue::runUntil([&] { return stopped.load(); }, std::chrono::seconds(20)));
    stopper.join();
    EXPECT_EQ(*failure, "No picture came from the device while recording.");
    EXPECT_TRUE(appModelRecordingLogged("Recording could not be saved (" + file->string() + "): No picture"));
    EXPECT_FALSE(std::filesystem::exists(*file));
    settle("SIM-1");
    EXPECT_TRUE(m.media().recorders().get().empty());
    // The mirror shows why.
    const auto& warning = m.sessions().at("SIM-1")->actionWarning().get();
    ASSERT_TRUE(warning);
    EXPECT_EQ(warning->title, "Couldn't save the recording");
    EXPECT_EQ(warning->message, *failure);
}

// A device whose screen stands still sends no picture while it records, and
// its engine's refresh brings none in time: the movie holds the picture it
// showed as the recording started.
TEST_F(AppModelRecordingFixture, AStillScreensMovieKeepsThePictureShownAtTheStart) {
    auto& m = makeModel();
    auto engine = mirror("SIM-1", "Test Phone");
    engine->feed->show(mediaTestFrame(120, 80, 200));
    const auto file = m.media().startRecording("SIM-1");
    ASSERT_TRUE(file);
    std::optional<std::filesystem::path> saved;
    std::string failure;
    std::atomic<bool> stopped{false};
    EndingThread stopper([&] {
        try {
            if (auto movie = m.media().stopRecording("SIM-1")) saved = movie->movie;
        } catch (const std::exception& error) {
            failure = error.what();
        }
        stopped = true;
    });
    ASSERT_TRUE(MainQueue::runUntil([&] { return stopped.load(); }, std::chrono::seconds(20)));
    stopper.join();
    EXPECT_EQ(failure, "");
    EXPECT_EQ(saved, file);
    EXPECT_TRUE(file && ScreenRecorder::duration(*file)) << "not a movie";
    settle("SIM-1");
}

TEST_F(AppModelRecordingFixture, StartsAreRefusedWithoutAMirrorAndWhileQuitting) {
    auto& m = makeModel();
    EXPECT_EQ(m.media().startRecording("NOBODY"), std::nullopt);
    auto engine = mirror("SIM-1", "Test Phone");
    engine->refreshShowsPicture = true;
    auto other = mirror("SIM-2", "Other Phone");
    other->refreshShowsPicture = true;
    ASSERT_TRUE(m.media().startRecording("SIM-1"));
    ASSERT_TRUE(m.media().startRecording("SIM-2"));

    // The quit sequence: no new start, and every running movie is written
    // before it is told.
    AppModelMediaTestAccess::setShuttingDown(m, true);
    EXPECT_EQ(m.media().startRecording("SIM-3"), std::nullopt);
    mirror("SIM-3", "Third");
    EXPECT_EQ(m.media().startRecording("SIM-3"), std::nullopt);
    std::atomic<bool> finished{false};
    m.media().finishAllRecordings([&] { finished = true; });
    EXPECT_TRUE(m.media().recorders().get().empty());
    ASSERT_TRUE(MainQueue::runUntil([&] { return finished.load(); }, std::chrono::seconds(20)));
    std::size_t movies = 0;
    for (const auto& entry : std::filesystem::directory_iterator(this->movies)) {
        EXPECT_TRUE(ScreenRecorder::duration(entry.path())) << entry.path();
        ++movies;
    }
    EXPECT_EQ(movies, 2u);
}

// The record action on a disk without room starts nothing and says why in
// the device's window.
TEST_F(AppModelRecordingFixture, TheRecordActionOnAFullDiskSaysSoInTheWindow) {
    auto& m = makeModel();
    mirror("SIM-1", "Test Phone");
    FillingDisk disk(0);
    m.media().toggleRecording("SIM-1");
    EXPECT_TRUE(m.media().recorders().get().empty());
    const auto& warning = m.sessions().at("SIM-1")->actionWarning().get();
    ASSERT_TRUE(warning);
    EXPECT_EQ(warning->title, "Couldn't start recording");
    EXPECT_EQ(warning->message.rfind("The disk /", 0), 0u) << warning->message;
    EXPECT_NE(warning->message.find(" is full (0 KB free)"), std::string::npos) << warning->message;
}

TEST_F(AppModelRecordingFixture, ARecordingAndALiveStreamShareTheFramesAndOutliveEachOther) {
    auto& m = makeModel();
    listBooted("SIM-1", "Test Phone");
    auto engine = mirror("SIM-1", "Test Phone");
    m.setLiveStreamEnabled(true);
    // The device's stream, as a browser's request would make it.
    EndingThread starter([&] {
        try {
            m.media().startLiveStream("SIM-1");
        } catch (const std::exception& error) {
            ADD_FAILURE() << error.what();
        }
    });
    ASSERT_TRUE(MainQueue::runUntil([&] { return m.media().liveStream("SIM-1") != nullptr; }));
    starter.join();
    auto stream = m.media().liveStream("SIM-1");
    EXPECT_EQ(engine->refreshes, 1);

    EXPECT_EQ(engine->feed->frameSinks(), FrameSinkList{stream});
    ASSERT_TRUE(m.media().startRecording("SIM-1"));
    const auto recorder = m.media().recorders().get().at("SIM-1").recorder;
    // Both take the mirror's frames, the stream as it did before.
    EXPECT_EQ(engine->feed->frameSinks(), (FrameSinkList{stream, recorder}));
    engine->feed->show(mediaTestFrame());
    // The stream keeps showing what it got, so it keeps making segments.
    ASSERT_TRUE(waitUntil([&] { return stream->segmentsMade() >= 1; }, std::chrono::seconds(60)));

    // Finishing the recording leaves the stream fed.
    auto finishing = m.media().finishRecording("SIM-1");
    ASSERT_TRUE(finishing);
    EXPECT_TRUE(ScreenRecorder::duration(finishing->value()));
    EXPECT_EQ(engine->feed->frameSinks(), FrameSinkList{stream});
    settle("SIM-1");

    // Stopping the stream while a new recording runs leaves the recording fed.
    ASSERT_TRUE(m.media().startRecording("SIM-1"));
    const auto next = m.media().recorders().get().at("SIM-1").recorder;
    m.media().stopLiveStream("SIM-1");
    EXPECT_TRUE(stream->stopped());
    EXPECT_EQ(m.media().liveStream("SIM-1"), nullptr);
    EXPECT_EQ(engine->feed->frameSinks(), FrameSinkList{next});
    engine->feed->show(mediaTestFrame());
    EXPECT_TRUE(ScreenRecorder::duration(m.media().finishRecording("SIM-1")->value()));
    EXPECT_EQ(engine->feed->frameSinks(), FrameSinkList{});
    settle("SIM-1");
}

// The record action's stop shows the saved movie in the file manager, or,
// where none answers, says in the device's window where the movie is; a
// movie that couldn't be saved shows nothing.
TEST_F(AppModelRecordingFixture, TheRecordActionShowsTheSavedMovieInTheFileManager) {
    auto& m = makeModel();
    std::mutex mutex;
    std::vector<std::filesystem::path> shown;
    std::atomic<bool> answers{true};
    m.showInFileManager = [&](const std::filesystem::path& file) {
        std::lock_guard lock(mutex);
        shown.push_back(file);
        return answers.load();
    };
    auto shownNow = [&] {
        std::lock_guard lock(mutex);
        return shown;
    };
    auto engine = mirror("SIM-1", "Test Phone");

    m.media().toggleRecording("SIM-1");
    const auto started = m.media().recorders().get();
    ASSERT_EQ(started.size(), 1u);
    const auto file = started.at("SIM-1").recorder->url();
    engine->feed->show(mediaTestFrame());
    m.media().toggleRecording("SIM-1");
    ASSERT_TRUE(MainQueue::runUntil([&] { return !shownNow().empty(); }, std::chrono::seconds(20)));
    EXPECT_EQ(shownNow(), std::vector<std::filesystem::path>{file});
    settle("SIM-1");
    MainQueue::drain();
    EXPECT_FALSE(m.sessions().at("SIM-1")->actionWarning().get());

    // No file manager answers: the mirror's window says where the movie is.
    answers = false;
    m.media().toggleRecording("SIM-1");
    const auto unshown = m.media().recorders().get().at("SIM-1").recorder->url();
    engine->feed->show(mediaTestFrame());
    m.media().toggleRecording("SIM-1");
    ASSERT_TRUE(MainQueue::runUntil([&] { return m.sessions().at("SIM-1")->actionWarning().get().has_value(); },
                                    std::chrono::seconds(20)));
    const auto notice = *m.sessions().at("SIM-1")->actionWarning().get();
    EXPECT_TRUE(notice.isNotice);
    EXPECT_EQ(notice.title, "Recording Saved");
    EXPECT_EQ(notice.message, "The movie is at " + paths::shown(unshown) + ". No file manager answered to show it.");
    EXPECT_TRUE(ScreenRecorder::duration(unshown));
    EXPECT_EQ(shownNow().back(), unshown);
    m.sessions().at("SIM-1")->clearActionWarning();
    settle("SIM-1");
    answers = true;

    // A mirror that never showed a picture makes no movie: the warning
    // tells, nothing is shown.
    mirror("SIM-2", "Other Phone");
    m.media().toggleRecording("SIM-2");
    ASSERT_EQ(m.media().recorders().get().size(), 1u);
    m.media().toggleRecording("SIM-2");
    ASSERT_TRUE(MainQueue::runUntil([&] { return m.sessions().at("SIM-2")->actionWarning().get().has_value(); },
                                    std::chrono::seconds(20)));
    settle("SIM-2");
    MainQueue::drain();
    EXPECT_EQ(shownNow().size(), 2u);
}

// The app's own way to show a saved movie: a folder the desktop's opener
// showed, where no file manager serves the bus, counts as shown; an opener
// that fails doesn't.
TEST_F(AppModelRecordingFixture, TheDefaultShowCountsTheOpenersFolderAndNotItsFailure) {
    if (!PrivateBusDaemon::available()) GTEST_SKIP() << "no dbus-daemon";
    PrivateBusDaemon bus;
    ASSERT_TRUE(bus.start(dir.path()));
    ScopedEnv session("DBUS_SESSION_BUS_ADDRESS", bus.address());
    const auto tools = dir / "tools";
    std::filesystem::create_directories(tools);
    ScopedEnv path("PATH", tools.string());
    const auto opener = [&](int status) {
        writeFile(tools / "xdg-open", "#!/bin/sh\nexit " + std::to_string(status) + "\n");
        std::filesystem::permissions(tools / "xdg-open", std::filesystem::perms::owner_all);
    };
    auto& m = makeModel();
    const auto movie = dir / "Movies" / "Test Phone.mp4";
    opener(0);
    EXPECT_TRUE(m.showInFileManager(movie));
    opener(1);
    EXPECT_FALSE(m.showInFileManager(movie));
}

namespace {

// Counts the frames it gets.
class CountingSink : public FrameSink {
public:
    std::atomic<int> frames{0};
    void append(const MirrorFrame&) override { ++frames; }
};

}  // namespace

// A consumer of a device's frames other than the recording and the stream
// comes and goes as they do, beside them; a session that takes over the
// device's mirror feeds them all.
TEST_F(AppModelRecordingFixture, EveryConsumerOfAMirrorsFramesFollowsTheDevicesSessions) {
    auto& m = makeModel();
    auto engine = mirror("SIM-1", "Test Phone");
    auto counter = std::make_shared<CountingSink>();
    m.media().attachFrameSink("SIM-1", counter);
    engine->feed->show(mediaTestFrame());
    EXPECT_EQ(counter->frames, 1);
    ASSERT_TRUE(m.media().startRecording("SIM-1"));
    const auto recorder = m.media().recorders().get().at("SIM-1").recorder;
    EXPECT_EQ(engine->feed->frameSinks(), (FrameSinkList{counter, recorder}));

    // The device's mirror restarts: the new session's surface takes both.
    AppModelMediaTestAccess::removeSession(m, "SIM-1");
    auto next = mirror("SIM-1", "Test Phone");
    EXPECT_TRUE(m.media().routeFrames("SIM-1"));
    EXPECT_EQ(next->feed->frameSinks(), (FrameSinkList{counter, recorder}));
    next->feed->show(mediaTestFrame());
    EXPECT_EQ(counter->frames, 2);

    m.media().detachFrameSink("SIM-1", counter);
    next->feed->show(mediaTestFrame());
    EXPECT_EQ(counter->frames, 2);
    EXPECT_EQ(next->feed->frameSinks(), FrameSinkList{recorder});
    EXPECT_TRUE(ScreenRecorder::duration(m.media().finishRecording("SIM-1")->value()));
    EXPECT_EQ(next->feed->frameSinks(), FrameSinkList{});
    settle("SIM-1");
    // Nothing is left for a later session.
    EXPECT_FALSE(m.media().routeFrames("SIM-1"));
}
