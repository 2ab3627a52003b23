#include "cli/CLIExchange.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>

#include "cli/CLIChannel.h"
#include "cli/CLINotifications.h"
#include "foundation/Task.h"
#include "foundation/Uuid.h"
#include "CLIAnsweringApp.h"
#include "PassCountingClock.h"
#include "TestSupport.h"
#include "Deadlines.h"

namespace tolvane {
namespace {

namespace fs = std::filesystem;
using testing::PassCountingClock;
using testing::TempDir;
using testing::waitUntil;
using Kind = CLIExchangeError::Kind;

const std::string exchangeBundle = "com.vantorel.tolvane";
const std::string unreadableAnswer = "Tolvane's answer couldn't be read. Update Tolvane and try again.";

CLIRequest pingRequest() {
    return CLIRequest(CLIRequest::Command::ping, "/opt/tolvane", std::nullopt, std::nullopt, std::nullopt,
                      Uuid::random().string());
}

CLIResponse answerTo(const CLIRequest& request) {
    CLIResponse response;
    response.id = request.id;
    response.ok = true;
    response.mcp = CLIMCPStatus{true, true, 8765, "http://127.0.0.1:8765/mcp", std::nullopt};
    return response;
}

// The app's side as the server plays it: hears request notifications,
// claims each request by deleting its file and answers it.
testing::CLIAnsweringApp answeringApp(const fs::path& folder, CLIWatching watching = CLIWatching::automatic) {
    return testing::CLIAnsweringApp(folder, answerTo, std::nullopt, exchangeBundle, watching);
}

bool folderIsEmpty(const fs::path& folder) { return fs::is_empty(folder); }

TEST(CLIExchange, AnAnsweringAppsResponseComesBackAndBothFilesGo) {
    for (const auto watching : {CLIWatching::automatic, CLIWatching::polling}) {
        TempDir dir;
        const fs::path folder = dir / "cli";
        CLIChannel::prepare(folder);
        auto app = answeringApp(folder, watching);
        CLIExchange exchange(exchangeBundle, folder);
        const CLIRequest first = pingRequest();
        const CLIRequest second = pingRequest();
        EXPECT_EQ(exchange.send(first, 30, 30), answerTo(first));
        EXPECT_EQ(exchange.send(second, 30, 30), answerTo(second));
        EXPECT_EQ(app.answered(), 2);
        EXPECT_TRUE(folderIsEmpty(folder));
    }
}

TEST(CLIExchange, TwoCallsAtOnceEachGetTheirOwnAnswer) {
    TempDir dir;
    CLIChannel::prepare(dir.path());
    auto app = answeringApp(dir.path());
    CLIExchange exchange(exchangeBundle, dir.path());
    const CLIRequest one = pingRequest();
    const CLIRequest two = pingRequest();
    auto other = Task<CLIResponse>::spawn([&] { return exchange.send(two, 30, 30); });
    EXPECT_EQ(exchange.send(one, 30, 30).id, one.id);
    EXPECT_EQ(tolvane::testing::within(other).id, two.id);
    EXPECT_TRUE(folderIsEmpty(dir.path()));
}

// A response file that is broken or answers another request: the failure
// response at once, and both files gone.
TEST(CLIExchange, AnUnusableResponseFileGivesTheFailureAnswer) {
    const std::vector<std::string> contents = {"{\"id\":", "{\"id\":\"0A1B2C3D-0000-4000-8000-000000000009\",\"ok\":true}"};
    for (const auto& content : contents) {
        TempDir dir;
        const CLIRequest request = pingRequest();
        const fs::path requestFile = CLIChannel::requestURL(request.id, dir.path());
        auto call = Task<CLIResponse>::spawn(
            [&] { return CLIExchange(exchangeBundle, dir.path()).send(request, 30, 30); });
        ASSERT_TRUE(waitUntil([&] { return fs::exists(requestFile); }));
        const fs::path responseFile = CLIChannel::responseURL(request.id, dir.path());
        testing::writeFile(responseFile, content);
        ::chmod(responseFile.c_str(), 0600);
        fs::remove(requestFile);
        EXPECT_EQ(tolvane::testing::within(call), CLIResponse::failure(request.id, unreadableAnswer)) << content;
        EXPECT_TRUE(folderIsEmpty(dir.path()));
    }
}

TEST(CLIExchange, AFolderThatCantBeMadeFailsBeforeAnythingIsWritten) {
    TempDir dir;
    testing::writeFile(dir / "file", "x");
    EXPECT_THROW(CLIExchange(exchangeBundle, dir / "file" / "cli").send(pingRequest(), 1, 1), fs::filesystem_error);
}

// The time limits, on a manual clock: the ticker is its only sleeper, and
// each beat moves it 250 ms while the ticker sleeps, then waits for the
// call's pass. A limit reached exactly must end the call; were it taken for
// "not yet", the call would wait for a beat that never comes, and the
// test's wait would run out.
class CLIExchangeTimes : public ::testing::Test {
  protected:
    CLIExchangeTimes() { Clock::setShared(clock); }
    ~CLIExchangeTimes() override { Clock::setShared(nullptr); }

    void beat(int times = 1) {
        for (int i = 0; i < times; ++i) {
            ASSERT_TRUE(clock->manual->waitForSleepers(1)) << "beat " << i;
            const int before = clock->reads;
            clock->manual->advance(std::chrono::milliseconds(250));
            ASSERT_TRUE(waitUntil([&] { return clock->reads > before; })) << "beat " << i;
        }
    }

    // Starts the call in a task of its own and waits for its request file
    // and its first look at the clock, from which its limits count: a beat
    // before that look would not count towards them.
    Task<CLIResponse> start(double claimTimeout, double timeout, std::function<bool()> isAlive = {},
                            double waitingAfter = 0, std::function<void()> onWaiting = {}) {
        const int before = clock->reads;
        auto call = Task<CLIResponse>::spawn([=, this] {
            clock->caller = std::this_thread::get_id();
            return CLIExchange(exchangeBundle, dir.path())
                .send(request, claimTimeout, timeout, isAlive, waitingAfter, onWaiting);
        });
        EXPECT_TRUE(waitUntil([&] { return fs::exists(requestFile) && clock->reads > before; }));
        return call;
    }

    void claim() { ASSERT_TRUE(fs::remove(requestFile)); }

    void answer() { CLIChannel::write(answerTo(request), responseFile); }

    // Whether the call ended in time; one that did not is cancelled.
    static bool ends(const Task<CLIResponse>& call) {
        if (call.waitFor(std::chrono::seconds(20))) return true;
        ADD_FAILURE() << "the call went on past its limit";
        call.cancel();
        tolvane::testing::waitReady(call, "the cancelled call's end");
        return false;
    }

    static std::optional<Kind> failureOf(const Task<CLIResponse>& call) {
        if (!ends(call)) return std::nullopt;
        try {
            tolvane::testing::within(call);
        } catch (const CLIExchangeError& error) {
            return error.kind();
        }
        ADD_FAILURE() << "the call did not fail with an exchange error";
        return std::nullopt;
    }

    static std::optional<CLIResponse> answerOf(const Task<CLIResponse>& call) {
        if (!ends(call)) return std::nullopt;
        return tolvane::testing::within(call);
    }

    std::shared_ptr<PassCountingClock> clock = std::make_shared<PassCountingClock>();
    TempDir dir;
    CLIRequest request = pingRequest();
    fs::path requestFile = CLIChannel::requestURL(request.id, dir.path());
    fs::path responseFile = CLIChannel::responseURL(request.id, dir.path());
};

TEST_F(CLIExchangeTimes, NobodyClaimingEndsTheCallAtTheClaimLimitAndDeletesTheRequest) {
    auto call = start(0.5, 30);
    beat(2);
    EXPECT_EQ(failureOf(call), Kind::notAnswering);
    EXPECT_FALSE(fs::exists(requestFile)) << "a late app would still run it";
}

TEST_F(CLIExchangeTimes, AClaimLimitOfZeroEndsAtTheFirstLook) {
    auto call = start(0, 30);
    beat();
    EXPECT_EQ(failureOf(call), Kind::notAnswering);
    EXPECT_TRUE(folderIsEmpty(dir.path()));
}

TEST_F(CLIExchangeTimes, TheRequestIsAnnouncedAgainWhileItWaits) {
    std::atomic<int> heard{0};
    auto observer = CLINotificationObserver::observe(dir.path(), CLIChannel::requestName(exchangeBundle),
                                                     request.id, [&](const std::string&) { ++heard; });
    auto call = start(30, 30);
    ASSERT_TRUE(waitUntil([&] { return heard >= 1; }));
    beat(3);
    const int before = heard;
    beat();  // one second after the first announcement
    EXPECT_TRUE(waitUntil([&] { return heard > before; })) << "no second announcement after a second";
    claim();
    answer();
    EXPECT_EQ(answerOf(call), answerTo(request));
}

TEST_F(CLIExchangeTimes, AClaimedRequestTimesOutAtTheAnswerLimitCountedFromTheClaim) {
    std::atomic<int> probes{0};
    auto call = start(30, 1, [&] { return ++probes > 0; });
    claim();
    beat(5);  // claim seen at 0.25 s; the limit is at 1.25 s
    EXPECT_EQ(failureOf(call), Kind::timedOut);
    EXPECT_EQ(probes, 1) << "one probe, a second after the start";
}

TEST_F(CLIExchangeTimes, AnAppGoneAfterTheClaimEndsTheCallAsQuit) {
    std::atomic<int> probes{0};
    std::atomic<bool> alive{true};
    auto call = start(30, 30, [&] {
        ++probes;
        return alive.load();
    });
    beat(8);  // two seconds unclaimed, the app there
    EXPECT_EQ(probes, 2);
    alive = false;
    claim();
    beat(4);  // the next probe, a second after the last
    EXPECT_EQ(failureOf(call), Kind::appQuit);
    EXPECT_EQ(probes, 3);
}

// An app that went away before it claimed the request never will: the
// call ends at the next probe, not at the claim limit, and takes its
// request along.
TEST_F(CLIExchangeTimes, AnAppGoneBeforeTheClaimEndsTheCallWithinASecond) {
    std::atomic<int> probes{0};
    auto call = start(30, 30, [&] {
        ++probes;
        return false;
    });
    beat(4);
    EXPECT_EQ(failureOf(call), Kind::appGone);
    EXPECT_EQ(probes, 1);
    EXPECT_FALSE(fs::exists(requestFile));
}

TEST_F(CLIExchangeTimes, AnAnswerThatCameJustAsTheProbeFailedIsRead) {
    auto call = start(30, 30, [&] {
        answer();
        return false;
    });
    claim();
    beat(4);  // the probe at one second writes the answer and says the app is gone
    EXPECT_EQ(answerOf(call), answerTo(request));
    EXPECT_TRUE(folderIsEmpty(dir.path()));
}

TEST_F(CLIExchangeTimes, TheWaitingNoteComesOnceAfterItsTimeFromTheClaim) {
    std::atomic<int> notes{0};
    auto call = start(30, 2, {}, 0.5, [&] { ++notes; });
    beat();
    claim();
    beat();  // claim seen at 0.5 s
    beat();
    EXPECT_EQ(notes, 0) << "a note before its time";
    beat();  // 1.0 s: due; the pass reads the clock before it notes
    EXPECT_TRUE(waitUntil([&] { return notes == 1; }));
    beat(6);  // to the limit at 2.5 s
    EXPECT_EQ(failureOf(call), Kind::timedOut);
    EXPECT_EQ(notes, 1);
}

TEST_F(CLIExchangeTimes, AnAnswerBeforeTheNoteIsDueGivesNoNote) {
    std::atomic<int> notes{0};
    auto call = start(30, 30, {}, 1, [&] { ++notes; });
    claim();
    beat(2);
    answer();
    EXPECT_EQ(answerOf(call), answerTo(request));
    EXPECT_EQ(notes, 0);
}

TEST_F(CLIExchangeTimes, CancellingTheCallerDeletesTheWaitingRequest) {
    auto call = start(30, 30);
    beat(2);
    call.cancel();
    EXPECT_THROW(tolvane::testing::within(call), CancellationError);
    EXPECT_TRUE(folderIsEmpty(dir.path()));
}

TEST_F(CLIExchangeTimes, WithoutAProbeAnAppThatQuitAfterTheClaimIsOnlyATimeOut) {
    auto call = start(30, 0.5);
    claim();
    beat(3);
    EXPECT_EQ(failureOf(call), Kind::timedOut);
}

}  // namespace
}  // namespace tolvane
