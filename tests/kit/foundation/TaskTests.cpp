#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "TestSupport.h"
#include "foundation/DispatchQueue.h"
#include "foundation/Task.h"
#include "foundation/ThreadStart.h"
#include "foundation/Waiter.h"
#include "Deadlines.h"

using namespace tolvane;
using namespace std::chrono_literals;
using tolvane::testing::waitUntil;

namespace {

const TaskLocal<std::string> agent;
const TaskLocal<int> depth;

std::string agentName() {
    auto v = agent.get();
    return v ? *v : "none";
}

// Blocks the calling thread until opened (real threads, no sleeping).
class Gate {
public:
    void open() {
        std::lock_guard lock(mutex_);
        open_ = true;
        cv_.notify_all();
    }
    void wait() {
        std::unique_lock lock(mutex_);
        tolvane::testing::waitOn(cv_, lock, [&] { return open_; });
    }

private:
    std::mutex mutex_;
    std::condition_variable cv_;
    bool open_ = false;
};

}  // namespace

TEST(TaskLocal, SpawnedTasksInheritTheBindingsOfTheirStart) {
    EXPECT_EQ(agentName(), "none");
    Task<std::string> inner;
    auto outer = agent.withValue("claude-1", [&] {
        return depth.withValue(1, [&] {
            // Started inside the binding: sees it, even after the binding ended.
            inner = Task<std::string>::spawn([] {
                std::string nested = agent.withValue("nested", [] {
                    auto grandchild = Task<std::string>::spawn([] { return agentName() + "/" + std::to_string(*depth.get()); });
                    return tolvane::testing::within(grandchild);
                });
                return nested + " then " + agentName();
            });
            return Task<std::string>::spawn([] { return agentName(); });
        });
    });
    EXPECT_EQ(tolvane::testing::within(outer), "claude-1");
    EXPECT_EQ(tolvane::testing::within(inner), "nested/1 then claude-1");
    // A binding made inside a task never leaks back to the thread that started it.
    EXPECT_EQ(agentName(), "none");
    EXPECT_EQ(depth.get(), nullptr);

    auto after = Task<std::string>::spawn([] { return agentName(); });
    EXPECT_EQ(tolvane::testing::within(after), "none");
}

TEST(TaskLocal, WithValueRestoresThePreviousValueOnBothPaths) {
    agent.withValue("outer", [] {
        EXPECT_THROW(agent.withValue("inner", []() -> int { throw std::runtime_error("failed"); }), std::runtime_error);
        EXPECT_EQ(agentName(), "outer");
        agent.withValue("inner", [] { EXPECT_EQ(agentName(), "inner"); });
        EXPECT_EQ(agentName(), "outer");
        // Another value bound inside leaves with its scope, on both paths,
        // and the outer one stays.
        depth.withValue(2, [] { agent.withValue("deeper", [] { EXPECT_EQ(*depth.get(), 2); }); });
        EXPECT_THROW(depth.withValue(3, []() -> int { throw std::runtime_error("failed"); }), std::runtime_error);
        EXPECT_EQ(depth.get(), nullptr);
        EXPECT_EQ(agentName(), "outer");
        // A detached task starts with no bindings at all.
        EXPECT_EQ(Task<std::string>::detached([] { return agentName(); }).value(), "none");
    });
    EXPECT_EQ(agentName(), "none");
}

// A value bound for a while lives as long as its binding, or a reader, or a
// task started inside it holds it, and no longer.
TEST(TaskLocal, AValueLastsAsLongAsAnyoneHoldsIt) {
    struct Watched {
        std::shared_ptr<std::atomic<bool>> gone;
        explicit Watched(std::shared_ptr<std::atomic<bool>> flag) : gone(std::move(flag)) {}
        Watched(Watched&& other) noexcept = default;
        ~Watched() {
            if (gone) *gone = true;
        }
    };
    static const TaskLocal<Watched> watched;
    auto readerGone = std::make_shared<std::atomic<bool>>(false);
    auto held = watched.withValue(Watched(readerGone), [] {
        // Another binding on top, gone before the read is.
        depth.withValue(1, [] { EXPECT_NE(watched.get(), nullptr); });
        return watched.get();
    });
    ASSERT_NE(held, nullptr);
    EXPECT_FALSE(*readerGone) << "the value went with its binding while a reader held it";
    EXPECT_EQ(held->gone, readerGone);
    EXPECT_EQ(watched.get(), nullptr);

    auto taskGone = std::make_shared<std::atomic<bool>>(false);
    Gate gate;
    auto inner = watched.withValue(Watched(taskGone), [&] {
        return Task<bool>::spawn([&] {
            gate.wait();
            return watched.get() && watched.get()->gone == taskGone;
        });
    });
    EXPECT_FALSE(*taskGone) << "the value went with its binding while a task started in it ran";
    gate.open();
    EXPECT_TRUE(tolvane::testing::within(inner));
    EXPECT_TRUE(waitUntil([&] { return taskGone->load(); })) << "the task's inherited value outlived the task";

    held.reset();
    EXPECT_TRUE(*readerGone) << "the value outlived its last reader";
}

TEST(Task, ValueRethrowsTheBodyFailureAndDroppingTheHandleDoesNotStopIt) {
    auto failing = Task<int>::spawn([]() -> int { throw std::runtime_error("body failed"); });
    EXPECT_THROW(tolvane::testing::within(failing), std::runtime_error);

    Waiter<int> go;
    std::atomic<int> seen{0};
    Task<>::spawn([go, &seen] { seen = go.wait(); }, "dropped");  // handle dropped at once
    go.resolve(7);
    EXPECT_TRUE(waitUntil([&] { return seen == 7; }));
    EXPECT_EQ(this_task::label(), "");
    EXPECT_EQ(Task<std::string>::spawn([] { return this_task::label(); }, "tolvane.worker").value(), "tolvane.worker");
}

TEST(Task, CancellationWakesASleepingTaskPromptly) {
    // A sleep "for ever" must not wrap round into the past either.
    for (auto duration : {std::chrono::nanoseconds(1h), std::chrono::nanoseconds::max()}) {
        std::atomic<bool> started{false};
        auto sleeper = Task<>::spawn([&] {
            started = true;
            this_task::sleep(duration);
        });
        ASSERT_TRUE(waitUntil([&] { return started.load(); }));
        EXPECT_FALSE(sleeper.waitFor(20ms));
        sleeper.cancel();
        ASSERT_TRUE(sleeper.waitFor(std::chrono::milliseconds::max()));
        EXPECT_THROW(sleeper.value(), CancellationError);
        EXPECT_TRUE(sleeper.isCancelled());
    }
}

TEST(Task, HandlersRunOnceOnTheCancellingThreadOrAtOnceWhenLate) {
    Waiter<bool> registered, finish;
    std::atomic<int> early{0}, dropped{0};
    std::thread::id earlyThread, lateThread, taskThread;
    auto task = Task<>::spawn([&] {
        taskThread = std::this_thread::get_id();
        auto keep = this_task::onCancel([&] {
            ++early;
            earlyThread = std::this_thread::get_id();
        });
        {
            auto gone = this_task::onCancel([&] { ++dropped; });
        }
        registered.resolve(true);
        try {
            finish.wait();
        } catch (const CancellationError&) {
        }
        EXPECT_TRUE(this_task::isCancelled());
        EXPECT_THROW(this_task::checkCancellation(), CancellationError);
        bool ranAtOnce = false;
        auto late = this_task::onCancel([&] {
            ranAtOnce = true;
            lateThread = std::this_thread::get_id();
        });
        EXPECT_TRUE(ranAtOnce);
    });
    ASSERT_TRUE(tolvane::testing::waitReady(registered, "the handlers' registration"));
    task.cancel();
    task.cancel();
    tolvane::testing::within(task);
    EXPECT_EQ(early, 1);
    EXPECT_EQ(dropped, 0);
    EXPECT_EQ(earlyThread, std::this_thread::get_id());
    EXPECT_EQ(lateThread, taskThread);

    // Outside any task a handler never runs.
    bool ran = false;
    auto outside = this_task::onCancel([&] { ran = true; });
    EXPECT_FALSE(ran);
    EXPECT_FALSE(this_task::isCancelled());
}

TEST(Task, DroppingAHandlerWaitsForItsRunOnTheCancellingThread) {
    Gate release;
    std::atomic<bool> registered{false}, inHandler{false}, leaving{false}, handlerDone{false};
    auto task = Task<bool>::spawn([&] {
        {
            auto handler = this_task::onCancel([&] {
                inHandler = true;
                release.wait();
                handlerDone = true;
            });
            registered = true;
            while (!inHandler) std::this_thread::yield();
            leaving = true;
        }  // must not return while the handler still uses this scope
        return handlerDone.load();
    });
    ASSERT_TRUE(waitUntil([&] { return registered.load(); }));
    tolvane::testing::EndingThread canceller([&] { task.cancel(); });
    EXPECT_TRUE(waitUntil([&] { return leaving.load(); }));
    release.open();
    EXPECT_TRUE(tolvane::testing::within(task));
    canceller.join();
}

TEST(Task, HandlersMayCancelEachOtherInACycle) {
    // a's handler cancels b, whose handler cancels a again and takes a lock
    // that the cancelling thread does not hold: nothing deadlocks.
    Waiter<bool> aReady, bReady;
    std::mutex shared;
    Task<> b;
    std::mutex bSet;
    auto a = Task<>::spawn([&] {
        auto h = this_task::onCancel([&] {
            std::lock_guard lock(bSet);
            b.cancel();
        });
        aReady.resolve(true);
        this_task::sleep(1h);
    });
    {
        std::lock_guard lock(bSet);
        b = Task<>::spawn([&] {
            auto h = this_task::onCancel([&] {
                std::lock_guard lock(shared);
                a.cancel();
            });
            bReady.resolve(true);
            this_task::sleep(1h);
        });
    }
    ASSERT_TRUE(tolvane::testing::waitReady(aReady, "a's start"));
    ASSERT_TRUE(tolvane::testing::waitReady(bReady, "b's start"));
    a.cancel();
    EXPECT_THROW(tolvane::testing::within(a), CancellationError);
    EXPECT_THROW(tolvane::testing::within(b), CancellationError);
}

TEST(Task, ChildTasksAreCancelledWithTheirParentAndSpawnedOnesAreNot) {
    Waiter<bool> started;
    Task<> child, independent, lateChild;
    Waiter<bool> independentGo;
    auto parent = Task<>::spawn([&] {
        child = Task<>::child([] { this_task::sleep(1h); }, "child");
        independent = Task<>::spawn([independentGo] { independentGo.wait(); }, "independent");
        started.resolve(true);
        try {
            this_task::sleep(1h);
        } catch (const CancellationError&) {
        }
        // Started by a parent that is already cancelled: cancelled from the start.
        lateChild = Task<>::child([] { this_task::checkCancellation(); });
    });
    ASSERT_TRUE(tolvane::testing::waitReady(started, "the parent's start"));
    parent.cancel();
    tolvane::testing::within(parent);
    EXPECT_THROW(tolvane::testing::within(child), CancellationError);
    EXPECT_THROW(tolvane::testing::within(lateChild), CancellationError);
    EXPECT_FALSE(independent.isCancelled());
    independentGo.resolve(true);
    EXPECT_NO_THROW(tolvane::testing::within(independent));
}

TEST(Task, TasksEndingWhileBeingCancelledLeaveNothingBehind) {
    // Tasks that end at the moment they are cancelled, with handlers that use
    // their stack: run under the sanitizers this shows any use after free.
    for (int round = 0; round < 200; ++round) {
        std::atomic<bool> registered{false};
        auto t = Task<int>::spawn([&] {
            std::atomic<int> local{0};
            auto h = this_task::onCancel([&local] { local = 1; });
            registered = true;
            return local.load();
        });
        const auto deadline = std::chrono::steady_clock::now() + tolvane::testing::waitLimit;
        while (!registered && std::chrono::steady_clock::now() < deadline) std::this_thread::yield();
        ASSERT_TRUE(registered) << "round " << round << ": the task never ran";
        t.cancel();
        int v = tolvane::testing::within(t);
        EXPECT_TRUE(v == 0 || v == 1);
    }
}

TEST(InlineTask, RunsOnTheCallingThreadAsAChildThatOthersCanCancelAlone) {
    // Cancelled from another thread while it sleeps: only this body stops,
    // the calling task goes on.
    auto outer = Task<std::string>::spawn([] {
        return agent.withValue("ada", [] {
            InlineTask call("call");
            const auto caller = std::this_thread::get_id();
            Waiter<bool> started;
            auto canceller = tolvane::testing::EndingThread([call, started] {
                started.wait();
                call.cancel();
            });
            std::string seen;
            EXPECT_THROW(call.run([&] {
                             EXPECT_EQ(std::this_thread::get_id(), caller);
                             seen = agentName();
                             started.resolve(true);
                             this_task::sleep(1h);
                         }),
                         CancellationError);
            canceller.join();
            EXPECT_FALSE(this_task::isCancelled());
            EXPECT_TRUE(call.isCancelled());
            return seen;
        });
    });
    EXPECT_EQ(tolvane::testing::within(outer), "ada");

    // Cancelled before it runs: the body sees it at once. Its answer passes
    // through.
    InlineTask early("early");
    early.cancel();
    EXPECT_TRUE(early.run([] { return this_task::isCancelled(); }));
    EXPECT_EQ(InlineTask("plain").run([] { return 7; }), 7);
    EXPECT_FALSE(this_task::isCancelled());
}

TEST(InlineTask, IsCancelledWithTheTaskThatRunsIt) {
    Waiter<bool> running;
    auto parent = Task<bool>::spawn([&] {
        InlineTask call("call");
        return call.run([&] {
            running.resolve(true);
            try {
                this_task::sleep(1h);
            } catch (const CancellationError&) {
                return true;
            }
            return false;
        });
    });
    ASSERT_TRUE(tolvane::testing::waitReady(running, "the inline task's start"));
    parent.cancel();
    EXPECT_TRUE(tolvane::testing::within(parent));
}

// A task the system makes no thread for (a limit on processes or on address
// space) still runs, on a worker the process has, with its label, its
// task-local values and its cancellation; nothing ends the program.
TEST(Task, ATaskTheSystemMakesNoThreadForRunsOnAWorkerThereIs) {
    DispatchQueue::global().sync([] {});  // a worker of the global queue is there
    RefusedThreadStarts refused;
    auto named = agent.withValue("agent-7", [&] {
        return Task<std::string>::spawn([] { return this_task::label() + " for " + *agent.get(); }, "tolvane.refused");
    });
    EXPECT_EQ(tolvane::testing::within(named, "the task's value", 10s), "tolvane.refused for agent-7");
    std::atomic<bool> started{false};
    auto waiting = Task<>::spawn([&] {
        started = true;
        this_task::sleep(1h);
    });
    ASSERT_TRUE(waitUntil([&] { return started.load(); }, 10s));
    waiting.cancel();
    ASSERT_TRUE(waiting.waitFor(10s));
    EXPECT_THROW(waiting.value(), CancellationError);
}

// Tasks the system made no thread for, more than the global queue has
// workers, each waiting for a task it started after it: the waiting ones
// hold every worker there is and those they wait for queue behind them.
// Once the system makes threads again, the waited-for tasks get threads of
// their own and every task ends.
TEST(Task, TasksWaitingForTasksQueuedBehindThemEndOnceThreadsCanBeStarted) {
    DispatchQueue::global().sync([] {});  // a worker of the global queue is there
    std::vector<Task<int>> outer;
    {
        RefusedThreadStarts refused;
        for (int i = 0; i < 70; ++i)
            outer.push_back(Task<int>::spawn([i] { return Task<int>::spawn([i] { return i; }).value(); }));
        ASSERT_TRUE(waitUntil([&] { return refused.refusals() >= 70; }, 10s));
    }
    for (int i = 0; i < 70; ++i)
        EXPECT_EQ(tolvane::testing::within(outer[i], "a task that waits for its own", 10s), i);
}
