#include <gtest/gtest.h>

#include <pthread.h>

#include <condition_variable>
#include <mutex>
#include <stdexcept>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "DeviceTasks.h"
#include "protocols/quellink/Async.h"
#include "FileTasks.h"
#include "TestSupport.h"
#include "WebViewHolder.h"
#include "tolvane_bridge.h"

namespace tolvane::bridge {
namespace {

using Json = nlohmann::json;
using ::tolvane::testing::waitUntil;

// Every event the task callback receives, with the thread it came on.
struct TaskEvents {
    struct Event {
        std::uint64_t taskId;
        int kind;
        std::string text;
        std::vector<std::uint8_t> bytes;
        std::string thread;
        std::size_t stack = 0;  // the calling thread's stack, in bytes
    };

    mutable std::mutex mutex;
    std::vector<Event> events;

    static void record(void* userData, std::uint64_t taskId, int kind, const char* text, const unsigned char* bytes,
                       std::uint64_t length) {
        char thread[16] = {};
        pthread_getname_np(pthread_self(), thread, sizeof thread);
        std::size_t stack = 0;
        pthread_attr_t attributes;
        if (pthread_getattr_np(pthread_self(), &attributes) == 0) {
            pthread_attr_getstacksize(&attributes, &stack);
            pthread_attr_destroy(&attributes);
        }
        auto* self = static_cast<TaskEvents*>(userData);
        std::lock_guard lock(self->mutex);
        self->events.push_back({taskId, kind, text, std::vector<std::uint8_t>(bytes, bytes + length), thread, stack});
    }

    std::vector<Event> waitFor(std::size_t count) const {
        EXPECT_TRUE(waitUntil([&] {
            std::lock_guard lock(mutex);
            return events.size() >= count;
        })) << "waited for " << count << " events";
        std::lock_guard lock(mutex);
        return events;
    }
};

TEST(DeviceTasks, RefusesBadArgumentsWithoutCallingBack) {
    TaskEvents seen;
    EXPECT_EQ(tb_device_task("UDID", 1, R"({"op":"list_apps"})", &seen, nullptr), -1);
    EXPECT_EQ(tb_device_task(nullptr, 1, R"({"op":"list_apps"})", &seen, TaskEvents::record), -1);
    EXPECT_EQ(tb_device_task("UDID", 1, nullptr, &seen, TaskEvents::record), -1);
    EXPECT_EQ(tb_device_task("\xc3\x28", 1, R"({"op":"list_apps"})", &seen, TaskEvents::record), -1);
    EXPECT_EQ(tb_device_task("UDID", 1, "{\"op\":\"\xff\"}", &seen, TaskEvents::record), -1);
    EXPECT_EQ(tb_device_task("UDID", 1, R"({"op":"webview_list"})", &seen, nullptr), -1);
    // Give a wrongly started task every chance to show itself.
    EXPECT_EQ(tb_device_task("UDID", 2, "not json", &seen, TaskEvents::record), 0);
    auto events = seen.waitFor(1);
    EXPECT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].taskId, 2u);
}

// While it lives, a thread started without a stack size of its own gets
// 256 KiB: four times that is still less than 2 MiB.
class SmallDefaultStacks {
public:
    SmallDefaultStacks() {
        pthread_getattr_default_np(&before_);
        pthread_attr_t small;
        pthread_attr_init(&small);
        pthread_attr_setstacksize(&small, 256u << 10);
        pthread_setattr_default_np(&small);
        pthread_attr_destroy(&small);
    }
    ~SmallDefaultStacks() {
        pthread_setattr_default_np(&before_);
        pthread_attr_destroy(&before_);
    }
    SmallDefaultStacks(const SmallDefaultStacks&) = delete;
    SmallDefaultStacks& operator=(const SmallDefaultStacks&) = delete;

private:
    pthread_attr_t before_;
};

// A file task runs on its own thread and ends with exactly one failed event
// whose JSON holds "error" alone; its entry leaves the running table.
TEST(DeviceTasks, AFileTaskEndsWithOneFailureOnItsOwnThread) {
    struct Case {
        const char* request;
        const char* errorStart;
    };
    // No usbmuxd answers here, and USB only keeps CoreDevice out of it.
    tolvane::testing::TempDir nowhere;
    tolvane::testing::ScopedEnv usbmuxd("USBMUXD_SOCKET_ADDRESS", (nowhere.path() / "usbmuxd").string());
    const Case cases[] = {
        {"not json", "bad request: "},
        {R"({"op":"list_apps","transport":1})", "device is not connected"},
        {R"({"transport":1})", "device is not connected"},
    };
    std::uint64_t id = 40;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.request);
        TaskEvents seen;
        ++id;
        {
            // The system hands a new thread a stack an ended one left when
            // it is no more than four times the size asked for, so the task
            // thread's 2 MiB may come as an earlier thread's 8: only the
            // least it gets tells. Threads that ask for nothing get an eighth
            // of that meanwhile, as on a computer whose default is small.
            const SmallDefaultStacks small;
            ASSERT_EQ(tb_device_task("00008110-UDID", id, c.request, &seen, TaskEvents::record), 0);
        }
        auto events = seen.waitFor(1);
        ASSERT_EQ(events.size(), 1u);
        EXPECT_EQ(events[0].taskId, id);
        EXPECT_EQ(events[0].kind, TB_TASK_FAILED);
        // The system keeps 15 bytes of a thread's name.
        EXPECT_EQ(events[0].thread, ("tolvane-files-" + std::to_string(id)).substr(0, 15));
        EXPECT_GE(events[0].stack, std::size_t(2) << 20);
        EXPECT_TRUE(events[0].bytes.empty());
        Json failure = Json::parse(events[0].text);
        ASSERT_TRUE(failure.is_object());
        EXPECT_EQ(failure.size(), 1u);
        EXPECT_TRUE(failure["error"].get<std::string>().starts_with(c.errorStart)) << failure.dump();
        EXPECT_TRUE(waitUntil([&] { return cancelDeviceTask(id) == 0; })) << "the finished task is still listed";
    }
}

TEST(DeviceTasks, CancelSetsTheFlagOfARunningTaskOnly) {
    auto flag = std::make_shared<std::atomic<bool>>(false);
    running().insert(7001, flag);
    // The C interface gives the same answers.
    EXPECT_EQ(tb_device_task_cancel(7001), 1);
    EXPECT_TRUE(flag->load());
    running().remove(7001, flag);
    EXPECT_EQ(tb_device_task_cancel(7001), 0);
    EXPECT_EQ(cancelDeviceTask(7002), 0);
}

// Two tasks started under one id: the first one's end must not take the
// second one's entry out, or the second could no longer be cancelled.
TEST(DeviceTasks, AnEndingTaskLeavesTheEntryOfANewerTaskWithItsId) {
    auto first = std::make_shared<std::atomic<bool>>(false);
    auto second = std::make_shared<std::atomic<bool>>(false);
    running().insert(7100, first);
    running().insert(7100, second);
    running().remove(7100, first);
    EXPECT_EQ(cancelDeviceTask(7100), 1);
    EXPECT_TRUE(second->load());
    EXPECT_FALSE(first->load());
    running().remove(7100, second);
    EXPECT_EQ(cancelDeviceTask(7100), 0);
}

TEST(DeviceTasks, ACancelledTaskFailsWithCancelledAtItsNextCheck) {
    auto flag = std::make_shared<std::atomic<bool>>(false);
    TaskEvents seen;
    files::Task task(flag, std::make_shared<std::mutex>(), TaskReporter{TaskEvents::record, &seen, 9});
    EXPECT_NO_THROW(task.check());
    flag->store(true);
    try {
        task.check();
        ADD_FAILURE() << "no failure after the cancel";
    } catch (const files::TaskFailure& failure) {
        EXPECT_STREQ(failure.what(), "cancelled");
    }
}

TEST(DeviceTasks, ProgressIsReportedAtMostEvery200MsUnlessForced) {
    TaskEvents seen;
    files::Task task(std::make_shared<std::atomic<bool>>(false), std::make_shared<std::mutex>(),
                     TaskReporter{TaskEvents::record, &seen, 12});
    auto start = std::chrono::steady_clock::now();
    task.progress(Json{{"bytes", 1}, {"files", 1}, {"path", "/a"}});
    task.progress(Json{{"bytes", 2}, {"files", 1}, {"path", "/b"}});
    bool inTime = std::chrono::steady_clock::now() - start < std::chrono::milliseconds(200);
    task.progress(Json{{"bytes", 3}, {"files", 2}, {"path", ""}}, true);
    auto events = seen.waitFor(2);
    if (inTime) {
        ASSERT_EQ(events.size(), 2u);
        EXPECT_EQ(events[0].text, R"({"bytes":1,"files":1,"path":"/a"})");
        EXPECT_EQ(events[1].text, R"({"bytes":3,"files":2,"path":""})");
    }
    for (const auto& e : events) {
        EXPECT_EQ(e.kind, TB_TASK_PROGRESS);
        EXPECT_TRUE(e.bytes.empty());
    }
}

// Whatever the body does, the task ends with one final event after all of
// its progress, and leaves the running table.
TEST(DeviceTasks, EveryBodyEndsWithOneFinalEventAfterItsProgress) {
    struct Case {
        const char* name;
        files::TaskBody body;
        std::vector<std::string> texts;  // every event's text, in order
        int finalKind;
        bool cancelled = false;
    };
    auto progressThen = [](auto end) {
        return [end](files::Task& task) -> quellink::Awaitable<files::Reply> {
            for (int i = 1; i <= 3; ++i) task.progress(i, 10 * i, "/f" + std::to_string(i), true);
            co_await quellink::sleepFor(std::chrono::milliseconds(1));
            co_return end();
        };
    };
    const Case cases[] = {
        {"a reply", progressThen([] { return files::Reply{Json{{"done", true}}, {1, 2}}; }),
         {R"({"bytes":10,"files":1,"path":"/f1"})", R"({"bytes":20,"files":2,"path":"/f2"})",
          R"({"bytes":30,"files":3,"path":"/f3"})", R"({"done":true})"},
         TB_TASK_FINISHED},
        {"its failure", progressThen([]() -> files::Reply { throw files::TaskFailure("disk full"); }),
         {R"({"bytes":10,"files":1,"path":"/f1"})", R"({"bytes":20,"files":2,"path":"/f2"})",
          R"({"bytes":30,"files":3,"path":"/f3"})", R"({"error":"disk full"})"},
         TB_TASK_FAILED},
        {"a fault", progressThen([]() -> files::Reply { throw std::logic_error("bug"); }),
         {R"({"bytes":10,"files":1,"path":"/f1"})", R"({"bytes":20,"files":2,"path":"/f2"})",
          R"({"bytes":30,"files":3,"path":"/f3"})", R"({"error":"the bridge failed while serving the request"})"},
         TB_TASK_FAILED},
        {"a fault before any step", [](files::Task&) -> quellink::Awaitable<files::Reply> { throw 5; },
         {R"({"error":"the bridge failed while serving the request"})"}, TB_TASK_FAILED},
        {"a cancelled task",
         [](files::Task& task) -> quellink::Awaitable<files::Reply> {
             task.check();
             co_return files::Reply{};
         },
         {R"({"error":"cancelled"})"}, TB_TASK_FAILED, true},
    };
    std::uint64_t id = 8000;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TaskEvents seen;
        auto flag = std::make_shared<std::atomic<bool>>(c.cancelled);
        running().insert(++id, flag);
        files::runTask(c.body, id, flag, TaskReporter{TaskEvents::record, &seen, id});
        EXPECT_EQ(cancelDeviceTask(id), 0) << "the ended task is still listed";
        auto events = seen.waitFor(c.texts.size());
        std::vector<std::string> texts;
        for (const auto& e : events) texts.push_back(e.text);
        EXPECT_EQ(texts, c.texts);
        for (std::size_t i = 0; i + 1 < events.size(); ++i) EXPECT_EQ(events[i].kind, TB_TASK_PROGRESS);
        EXPECT_EQ(events.back().kind, c.finalKind);
        if (c.finalKind == TB_TASK_FINISHED) {
            EXPECT_EQ(events.back().bytes, (std::vector<std::uint8_t>{1, 2}));
        }
    }
}

TEST(DeviceTasks, TheReporterCarriesTextWithoutNulsAndTheResultBytes) {
    TaskEvents seen;
    TaskReporter reporter{TaskEvents::record, &seen, 77};
    reporter.report(files::TaskEvent::finished(Json{{"name", "crash.ips"}}, {1, 0, 2}));
    reporter.report(files::TaskEvent::failed(std::string("bad\0byte", 8)));
    auto events = seen.waitFor(2);
    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(events[0].kind, TB_TASK_FINISHED);
    EXPECT_EQ(events[0].text, R"({"name":"crash.ips"})");
    EXPECT_EQ(events[0].bytes, (std::vector<std::uint8_t>{1, 0, 2}));
    EXPECT_EQ(events[1].kind, TB_TASK_FAILED);
    EXPECT_EQ(Json::parse(events[1].text)["error"], std::string("bad\0byte", 8));
    EXPECT_EQ(events[1].text.find('\0'), std::string::npos);
}

// A "webview_" op goes to the web-inspector holder: no task thread, no
// running entry, and its answer comes from the holder's thread.
TEST(DeviceTasks, WebViewOpsGoToTheInspectorHolder) {
    TaskEvents seen;
    ASSERT_EQ(tb_device_task("UDID", 300, R"({"op":"webview_list","socket":"/nonexistent/rwi"})", &seen,
                             TaskEvents::record),
              0);
    EXPECT_EQ(cancelDeviceTask(300), 0);
    auto events = seen.waitFor(1);
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].kind, TB_TASK_FAILED);
    EXPECT_EQ(events[0].thread, "tolvane-webinsp");
    EXPECT_EQ(events[0].text, R"({"error":"the simulator's web inspector: No such file or directory"})");
}

TEST(DeviceTasks, AnInspectWindowIsListedUntilItsJobEnds) {
    // Nothing answers the windows: their socket lies in a folder of the
    // test's own. (A window of a device would be closed through usbmuxd, on
    // the holder's thread, after the test has gone.)
    tolvane::testing::TempDir nowhere;
    const auto socket = (nowhere.path() / "x.sock").string();
    const auto inspect = Json{{"op", "webview_inspect"}, {"socket", socket}}.dump();
    TaskEvents seen;
    ASSERT_EQ(tb_device_task("UDID", 310, inspect.c_str(), &seen, TaskEvents::record), 0);
    seen.waitFor(1);
    EXPECT_TRUE(waitUntil([] { return cancelDeviceTask(310) == 0; })) << "the ended window is still listed";

    // An open window is closed by a cancel, which reports to nobody.
    auto& windows = webinspector::windowSessions::windows();
    {
        std::lock_guard lock(windows.mutex);
        windows.entries[311] = webinspector::Endpoint{webinspector::Endpoint::Socket{socket}};
    }
    EXPECT_EQ(cancelDeviceTask(311), 1);
    {
        std::lock_guard lock(windows.mutex);
        windows.entries.erase(311);
    }
    EXPECT_EQ(cancelDeviceTask(311), 0);
    EXPECT_EQ(seen.waitFor(1).size(), 1u);
}

TEST(DeviceTasks, ASendToAWindowIsAnsweredToTheSendingTask) {
    TaskEvents seen;
    ASSERT_EQ(tb_device_task("UDID", 320, R"({"op":"webview_inspect_send","session":310,"message":{}})", &seen,
                             TaskEvents::record),
              0);
    auto events = seen.waitFor(1);
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].taskId, 320u);
    EXPECT_EQ(events[0].kind, TB_TASK_FAILED);
    EXPECT_EQ(events[0].text, R"({"error":"that Web Inspector window's session has ended"})");
}

}  // namespace
}  // namespace tolvane::bridge
