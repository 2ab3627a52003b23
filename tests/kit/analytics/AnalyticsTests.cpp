#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <mutex>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "analytics/Analytics.h"
#include "foundation/Json.h"
#include "foundation/UserDefaults.h"
#include "foundation/Uuid.h"
#include "support/LoggedErrors.h"
#include "support/LoopbackWebServer.h"
#include "support/TestSupport.h"

using namespace tolvane;
using nlohmann::json;
using tolvane::testing::LoopbackWebServer;

namespace {

using Date = Analytics::Date;

Date at(const std::string& text) { return *Analytics::date(text); }

Analytics::Configuration configurationFor(const LoopbackWebServer& server) {
    return {server.url("/api/analytics/events"), "beta", "1.4.0", "812", "12.0", "x86_64"};
}

// A recorder that posts to the loopback service, with its own defaults,
// its own pending file and a clock the test moves.
struct Recorder {
    LoopbackWebServer server;
    tolvane::testing::TempDir folder;
    std::shared_ptr<UserDefaults> defaults = UserDefaults::inMemory();
    std::filesystem::path store = folder / "Tolvane/analytics-pending.json";
    std::mutex clockMutex;
    Date clock = at("2025-01-31T09:15:00Z");
    std::shared_ptr<Analytics> analytics = make();

    std::shared_ptr<Analytics> make() {
        return Analytics::create(defaults, store, URLLoading::load, [this] {
            std::lock_guard guard(clockMutex);
            return clock;
        });
    }
    void advance(std::chrono::seconds by) {
        std::lock_guard guard(clockMutex);
        clock += by;
    }
    void start() { analytics->start(configurationFor(server), false); }
    // Starts with so many distinct records left by the previous launch:
    // more than one batch without an early flush.
    void startWithSaved(int count) {
        json list = json::array();
        for (int i = 0; i < count; ++i)
            list.push_back({{"name", "feature_used"},
                            {"properties", {{"feature", "f" + std::to_string(i)}}},
                            {"count", 1},
                            {"timestamp", "2025-01-31T09:00:00Z"}});
        tolvane::testing::writeFile(store, list.dump());
        start();
    }
    void track(const std::string& name, std::map<std::string, std::string> properties = {}) {
        analytics->track(AnalyticsEvent{name, std::move(properties)});
    }
    // The events of every batch the service got, in order.
    std::vector<json> batches() const {
        std::vector<json> out;
        for (const auto& request : server.requests()) out.push_back(json::parse(request.body));
        return out;
    }
    // Answers the statuses in turn, then 200.
    void answer(std::vector<int> statuses) {
        auto queue = std::make_shared<std::vector<int>>(std::move(statuses));
        auto mutex = std::make_shared<std::mutex>();
        server.setHandler([queue, mutex](const LoopbackWebServer::Request&) {
            std::lock_guard guard(*mutex);
            LoopbackWebServer::Reply reply;
            if (!queue->empty()) {
                reply.status = queue->front();
                queue->erase(queue->begin());
            }
            return reply;
        });
    }
    void trackDistinct(int count) {
        for (int i = 0; i < count; ++i) track("feature_used", {{"feature", "f" + std::to_string(i)}});
    }
};

std::vector<std::string> featuresOf(const json& batch) {
    std::vector<std::string> out;
    for (const auto& event : batch["events"]) out.push_back(event["properties"]["feature"]);
    return out;
}

TEST(AnalyticsRecorder, PostsOneBatchWithItsExactBodyAndHeaders) {
    Recorder r;
    r.track("app_launched");  // before start: dropped
    r.start();
    r.track("feature_used", {{"feature", "home"}});
    r.advance(std::chrono::seconds(30));
    r.track("feature_used", {{"feature", "home"}});
    r.track("tool_called", {{"tool", "tap"}, {"result", "ok"}});
    r.advance(std::chrono::seconds(5));
    r.analytics->flush();

    ASSERT_EQ(r.server.requests().size(), 1u);
    const auto request = r.server.requests()[0];
    EXPECT_EQ(request.method, "POST");
    EXPECT_EQ(request.path, "/api/analytics/events");
    EXPECT_EQ(request.header("content-type"), "application/json");
    EXPECT_EQ(request.header("accept"), "application/json");
    EXPECT_FALSE(request.hasHeader("expect"));
    const std::string id = *r.defaults->string(Analytics::installationIDKey);
    ASSERT_TRUE(Uuid::parse(id));
    EXPECT_EQ(id, Uuid::parse(id)->string());  // upper-case canonical form
    EXPECT_EQ(request.body,
              R"({"app":{"build":"812","version":"1.4.0"},"environment":"beta","events":[)"
              R"({"count":2,"name":"feature_used","properties":{"feature":"home"},"timestamp":"2025-01-31T09:15:00Z"},)"
              R"({"count":1,"name":"tool_called","properties":{"result":"ok","tool":"tap"},"timestamp":"2025-01-31T09:15:30Z"}],)"
              R"("installationId":")" + id + R"(","os":{"arch":"x86_64","version":"12.0"},"sentAt":"2025-01-31T09:15:35Z"})");

    // Nothing left: a second flush sends nothing.
    r.analytics->flush();
    EXPECT_EQ(r.server.requests().size(), 1u);
}

TEST(AnalyticsRecorder, IdenticalEventsAreCountedUpToTheCapAndKeepTheEarliestTime) {
    Recorder r;
    r.start();
    for (int i = 0; i < 100; ++i) r.track("feature_used", {{"feature", "home"}});
    // One record of 100 is no reason for an early flush.
    EXPECT_EQ(r.server.requests().size(), 0u);

    std::vector<Analytics::Record> list{{"a", {}, 9999, at("2025-01-31T10:00:00Z")}};
    Analytics::fold(list, {{"a", {}, 5, at("2025-01-31T08:00:00Z")}, {"a", {}, 3, at("2025-01-31T11:00:00Z")}});
    ASSERT_EQ(list.size(), 1u);
    EXPECT_EQ(list[0].count, 10000);
    EXPECT_EQ(list[0].timestamp, at("2025-01-31T08:00:00Z"));

    r.analytics->flush();
    ASSERT_EQ(r.batches().size(), 1u);
    EXPECT_EQ(r.batches()[0]["events"][0]["count"], 100);
}

TEST(AnalyticsRecorder, AFullQueueDropsTheLeastCountedThenTheOldest) {
    const Date base = at("2025-01-31T09:00:00Z");
    std::vector<Analytics::Record> list;
    for (int i = 0; i < 500; ++i)
        list.push_back({"e" + std::to_string(i), {}, i == 7 || i == 3 ? 1 : 2, base + std::chrono::seconds(i)});
    // Two records counted once: the older (e3) goes, e7 stays where it was.
    Analytics::fold(list, {{"new", {}, 2, base + std::chrono::hours(1)}});
    ASSERT_EQ(list.size(), 500u);
    EXPECT_EQ(list[3].name, "e4");
    EXPECT_EQ(list[6].name, "e7");
    EXPECT_EQ(list.back().name, "new");

    // When every other record counts more, the new record itself goes.
    for (auto& record : list) record.count = 2;
    Analytics::fold(list, {{"newest", {}, 1, base}});
    ASSERT_EQ(list.size(), 500u);
    EXPECT_EQ(list.back().name, "new");
}

TEST(AnalyticsRecorder, SendsBatchesOfAHundredAndDropsARefusedOne) {
    Recorder r;
    tolvane::testing::LoggedLines info('I');
    r.answer({404});
    r.startWithSaved(250);
    r.analytics->flush();

    const auto batches = r.batches();
    ASSERT_EQ(batches.size(), 3u);
    EXPECT_EQ(batches[0]["events"].size(), 100u);
    EXPECT_EQ(batches[1]["events"].size(), 100u);
    EXPECT_EQ(batches[2]["events"].size(), 50u);
    EXPECT_EQ(featuresOf(batches[1]).front(), "f100");
    EXPECT_EQ(featuresOf(batches[2]).back(), "f249");
    const auto lines = info.lines();
    EXPECT_NE(std::find(lines.begin(), lines.end(), "Analytics: the server refused a batch of 100 events; dropped it"),
              lines.end());
    r.analytics->flush();
    EXPECT_EQ(r.server.requests().size(), 3u);  // the refused batch is gone
}

TEST(AnalyticsRecorder, ABatchThatWasNotDeliveredGoesBackToTheFront) {
    struct Case {
        int status;
        bool kept;
    };
    for (const Case c : {Case{429, true}, Case{408, true}, Case{503, true}, Case{302, true}, Case{101, true},
                         Case{404, false}, Case{400, false}, Case{204, false}}) {
        SCOPED_TRACE(c.status);
        Recorder r;
        r.start();
        r.answer({c.status});
        // 98 and one more stay under the early flush's 100.
        r.trackDistinct(98);
        r.analytics->flush();
        ASSERT_EQ(r.server.requests().size(), 1u);
        r.track("feature_used", {{"feature", "later"}});
        r.analytics->flush();
        if (!c.kept) {
            ASSERT_EQ(r.batches().size(), 2u);
            EXPECT_EQ(featuresOf(r.batches()[1]), std::vector<std::string>{"later"});
            continue;
        }
        // Put back first; the event tracked meanwhile comes after it.
        ASSERT_EQ(r.batches().size(), 2u);
        const auto resent = featuresOf(r.batches()[1]);
        ASSERT_EQ(resent.size(), 99u);
        EXPECT_EQ(resent.front(), "f0");
        EXPECT_EQ(resent[97], "f97");
        EXPECT_EQ(resent.back(), "later");
    }
}

TEST(AnalyticsRecorder, ARetryLaterStopsTheFlush) {
    Recorder r;
    r.answer({429});
    r.startWithSaved(250);
    r.analytics->flush();
    // Nothing more goes out in this flush; the next sends all, the first
    // batch again at the front.
    EXPECT_EQ(r.server.requests().size(), 1u);
    r.analytics->flush();
    const auto batches = r.batches();
    ASSERT_EQ(batches.size(), 4u);
    EXPECT_EQ(featuresOf(batches[1]), featuresOf(batches[0]));
    EXPECT_EQ(featuresOf(batches[3]).back(), "f249");

    // A transport that fails, or gives no HTTP status, keeps the batch as well.
    int calls = 0;
    auto failing = Analytics::create(UserDefaults::inMemory(), r.folder / "other.json",
                                     [&](const URLRequest&) -> URLLoading::Response {
                                         ++calls;
                                         if (calls == 1) throw URLError(URLError::Code::cannotConnect, "down");
                                         return {};
                                     },
                                     [] { return at("2025-01-31T09:00:00Z"); });
    failing->start(configurationFor(r.server), false);
    failing->track({"app_launched", {}});
    failing->flush();
    failing->flush();
    failing->flush();
    EXPECT_EQ(calls, 3);  // the same record each time: never dropped
}

TEST(AnalyticsRecorder, AHundredDistinctRecordsStartAnEarlyFlush) {
    Recorder r;
    r.start();
    r.trackDistinct(99);
    EXPECT_EQ(r.server.requests().size(), 0u);
    r.trackDistinct(100);  // the 100th record is new
    ASSERT_TRUE(r.server.waitForRequests(1));
    EXPECT_EQ(r.batches()[0]["events"].size(), 100u);
}

TEST(AnalyticsRecorder, TheInstallationIDIsKeptWhenItIsAUUIDAndMadeAnewOtherwise) {
    for (const std::string stored : {"not-a-uuid", "e621e1f8-c36c-495a-93fc-0c247a3e6e5f"}) {
        SCOPED_TRACE(stored);
        Recorder r;
        r.defaults->set(Analytics::installationIDKey, stored);
        r.start();
        r.track("app_launched");
        r.analytics->flush();
        const std::string sent = r.batches().at(0)["installationId"];
        if (Uuid::parse(stored)) {
            EXPECT_EQ(sent, stored);  // as stored, lower case and all
        } else {
            EXPECT_TRUE(Uuid::parse(sent));
            EXPECT_EQ(r.defaults->string(Analytics::installationIDKey), sent);
        }
    }
}

TEST(AnalyticsRecorder, TurningItOffForgetsEverythingAndOnAgainSendsUnderANewID) {
    Recorder r;
    r.start();
    r.track("app_launched");
    r.analytics->flush();
    const std::string first = r.batches().at(0)["installationId"];
    r.track("feature_used", {{"feature", "home"}});
    tolvane::testing::writeFile(r.store, "[]");

    r.analytics->setEnabled(false);
    EXPECT_EQ(r.defaults->boolean(Analytics::enabledKey), false);
    EXPECT_FALSE(r.defaults->contains(Analytics::installationIDKey));
    EXPECT_FALSE(std::filesystem::exists(r.store));
    r.track("feature_used", {{"feature", "lock"}});
    r.analytics->flush();
    r.analytics->saveForNextLaunch();
    EXPECT_EQ(r.server.requests().size(), 1u);
    EXPECT_FALSE(std::filesystem::exists(r.store));

    r.analytics->setEnabled(true);
    r.track("feature_used", {{"feature", "siri"}});
    r.analytics->flush();
    ASSERT_EQ(r.batches().size(), 2u);
    EXPECT_NE(r.batches()[1]["installationId"], first);
    EXPECT_EQ(featuresOf(r.batches()[1]), std::vector<std::string>{"siri"});
}

TEST(AnalyticsRecorder, TurningItOffWhileABatchIsOutDoesNotPutItBack) {
    Recorder r;
    r.start();
    r.trackDistinct(3);
    r.server.setHandler([&](const LoopbackWebServer::Request&) {
        r.analytics->setEnabled(false);
        return LoopbackWebServer::Reply{503, "", {}};
    });
    r.analytics->flush();
    r.server.setHandler({});
    r.analytics->setEnabled(true);
    r.analytics->flush();
    EXPECT_EQ(r.server.requests().size(), 1u);
}

TEST(AnalyticsRecorder, UnsentRecordsWaitInTheFileForTheNextLaunch) {
    Recorder r;
    r.start();
    r.trackDistinct(2);
    // Quit while the first batch is out: it is saved first, the queue after it.
    r.server.setHandler([&](const LoopbackWebServer::Request&) {
        r.track("feature_used", {{"feature", "meanwhile"}});
        r.analytics->saveForNextLaunch();
        return LoopbackWebServer::Reply{503, "", {}};
    });
    r.analytics->flush();
    ASSERT_TRUE(std::filesystem::exists(r.store));
    EXPECT_EQ(tolvane::testing::modeOf(r.store), 0600u);
    const json saved = json::parse(tolvane::testing::readFile(r.store));
    ASSERT_EQ(saved.size(), 3u);
    EXPECT_EQ(saved[0].dump(),
              R"({"count":1,"name":"feature_used","properties":{"feature":"f0"},"timestamp":"2025-01-31T09:15:00Z"})");
    EXPECT_EQ(saved[2]["properties"]["feature"], "meanwhile");

    // The next launch takes them in and deletes the file.
    r.server.setHandler({});
    auto next = r.make();
    next->start(configurationFor(r.server), false);
    EXPECT_FALSE(std::filesystem::exists(r.store));
    next->flush();
    ASSERT_EQ(r.batches().size(), 2u);
    EXPECT_EQ(featuresOf(r.batches()[1]), (std::vector<std::string>{"f0", "f1", "meanwhile"}));

    // Nothing unsent: the quit deletes a file that is there.
    tolvane::testing::writeFile(r.store, "[]");
    next->saveForNextLaunch();
    EXPECT_FALSE(std::filesystem::exists(r.store));
}

TEST(AnalyticsRecorder, AQuitBeforeStartLeavesTheFileAlone) {
    Recorder r;
    r.track("app_launched");
    tolvane::testing::writeFile(r.store, "[1]");
    r.analytics->saveForNextLaunch();
    EXPECT_EQ(tolvane::testing::readFile(r.store), "[1]");
}

TEST(AnalyticsRecorder, APendingFileThatDoesNotDecodeIsDiscardedWhole) {
    for (const std::string broken :
         {R"([{"name":"a","properties":{},"count":1,"timestamp":"2025-01-31T09:00:00Z"},)"
          R"({"name":"b","properties":{},"timestamp":"2025-01-31T09:00:00Z"}])",
          R"([{"name":"a","properties":{"k":1},"count":1,"timestamp":"2025-01-31T09:00:00Z"}])",
          R"([{"name":"a","properties":{},"count":1,"timestamp":"yesterday"}])", "{}", "not json"}) {
        SCOPED_TRACE(broken);
        Recorder r;
        tolvane::testing::writeFile(r.store, broken);
        r.start();
        EXPECT_FALSE(std::filesystem::exists(r.store));
        r.analytics->flush();
        EXPECT_EQ(r.server.requests().size(), 0u);
    }
}

TEST(AnalyticsRecorder, ALaterStartChangesNothingButStillDeletesAFile) {
    Recorder r;
    r.start();
    tolvane::testing::writeFile(
        r.store, R"([{"name":"late","properties":{},"count":1,"timestamp":"2025-01-31T09:00:00Z"}])");
    auto other = configurationFor(r.server);
    other.environment = "development";
    r.analytics->start(other, false);
    EXPECT_FALSE(std::filesystem::exists(r.store));
    r.track("app_launched");
    r.analytics->flush();
    ASSERT_EQ(r.batches().size(), 1u);
    EXPECT_EQ(r.batches()[0]["environment"], "beta");
    EXPECT_EQ(r.batches()[0]["events"].size(), 1u);
}

TEST(AnalyticsRecorder, ThePeriodicFlushEndsWithTheQuit) {
    Recorder r;
    r.analytics->start(configurationFor(r.server), true);
    r.track("app_launched");
    r.analytics->saveForNextLaunch();
    EXPECT_TRUE(std::filesystem::exists(r.store));
}

TEST(AnalyticsConfiguration, NamesTheEnvironmentAndTheEndpointOfTheBuild) {
    EXPECT_EQ(Analytics::environment(json("beta")), "beta");
    EXPECT_EQ(Analytics::environment(json("development")), "development");
    EXPECT_EQ(Analytics::environment(json("Beta")), "production");
    EXPECT_EQ(Analytics::environment(json(3)), "production");
    EXPECT_EQ(Analytics::environment(std::nullopt), "production");

    // This build names no web service, so analytics never start.
    EXPECT_FALSE(Analytics::Configuration::bundled());
    const auto named = Analytics::Configuration::bundled(std::string("https://service.test/base"));
    ASSERT_TRUE(named);
    EXPECT_EQ(named->endpoint, "https://service.test/base/api/analytics/events");
    EXPECT_EQ(named->environment, "production");
    EXPECT_FALSE(named->appVersion.empty());
    EXPECT_EQ(named->osVersion.find('.'), named->osVersion.rfind('.'));  // major.minor only
}

}  // namespace
