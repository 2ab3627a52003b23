#include "WebViewHolder.h"

#include <pthread.h>

#include <atomic>
#include <deque>
#include <thread>
#include <utility>

#include <asio/experimental/awaitable_operators.hpp>
#include <asio/experimental/channel.hpp>
#include <asio/io_context.hpp>
#include <asio/post.hpp>
#include <nlohmann/json.hpp>

#include "StepFailure.h"
#include "WebDebugConnect.h"
#include "WebDebugSession.h"
#include "foundation/ThreadStart.h"

namespace tolvane::bridge::webinspector {

using Json = nlohmann::json;
using namespace std::chrono_literals;

namespace {

const char* const closedBeforeAnswering = "the web inspector's connection closed before answering";

// A holder's job queue: unbounded; senders on any thread, one receiver on
// the holder's runtime, which a send wakes. Closed by the holder as it
// ends, after which every send fails and hands the job back.
class JobQueue {
public:
    using Signal = asio::experimental::channel<void(asio::error_code, bool)>;

    // Fails (handing the job back) once the queue is closed.
    std::optional<Job> send(Job job) {
        std::lock_guard lock(mutex_);
        if (closed_) return job;
        jobs_.push_back(std::move(job));
        if (signal_) asio::post(signal_->get_executor(), [signal = signal_] { signal->try_send(asio::error_code{}, true); });
        return std::nullopt;
    }

    // Called on the holder's runtime before the first receive.
    void attach(std::shared_ptr<Signal> signal) {
        std::lock_guard lock(mutex_);
        signal_ = std::move(signal);
    }

    std::optional<Job> tryReceive() {
        std::lock_guard lock(mutex_);
        if (jobs_.empty()) return std::nullopt;
        Job job = std::move(jobs_.front());
        jobs_.pop_front();
        return job;
    }

    // Returns once a job waits, taking none: a wait that loses a race
    // must not take a job with it.
    quellink::Awaitable<void> waitForJob() {
        for (;;) {
            std::shared_ptr<Signal> signal;
            {
                std::lock_guard lock(mutex_);
                if (!jobs_.empty()) co_return;
                signal = signal_;
            }
            co_await signal->async_receive(asio::use_awaitable);
        }
    }

    // The next job; waits for a send.
    quellink::Awaitable<Job> receive() {
        for (;;) {
            if (auto job = tryReceive()) co_return std::move(*job);
            co_await waitForJob();
        }
    }

    // Closes the queue and gives back what it still holds, in order.
    std::deque<Job> close() {
        std::lock_guard lock(mutex_);
        closed_ = true;
        signal_.reset();
        return std::exchange(jobs_, {});
    }

private:
    std::mutex mutex_;
    std::deque<Job> jobs_;
    bool closed_ = false;
    std::shared_ptr<Signal> signal_;
};

struct HolderEntry {
    std::uint64_t number = 0;
    std::shared_ptr<JobQueue> queue;
};

struct Holders {
    std::mutex mutex;
    std::map<std::string, HolderEntry> entries;
};

Holders& holders() {
    static Holders* table = new Holders;  // outlives every holder thread
    return *table;
}

std::atomic<std::uint64_t>& nextHolder() {
    static std::atomic<std::uint64_t> next{1};
    return next;
}

struct Held {
    std::unique_ptr<Session> session;
    std::shared_ptr<void> keeper;
    Clock::duration keep = 60s;
    Instant idleUntil;
};

// Serves one job; true when the holder must end, with the job to hand back
// (if any) in `handBack`.
quellink::Awaitable<bool> serveJob(Held& held, Job job, std::optional<Job>& handBack) {
    const bool opensWindow = job.op() == "webview_inspect";
    auto result = co_await held.session->serve(job);
    const bool broken = held.session->inspector.broken();
    if (opensWindow) {
        if (broken) co_return true;
        held.idleUntil = Clock::now() + held.keep;
        co_return false;
    }
    if (!broken) {
        if (result) job.finish(std::move(*result));
        held.idleUntil = Clock::now() + held.keep;
        co_return false;
    }
    const bool succeeded = result && std::holds_alternative<Json>(*result);
    if (succeeded || job.retried) {
        if (result) job.finish(std::move(*result));
        co_return true;
    }
    job.retried = true;
    handBack = std::move(job);
    co_return true;
}

quellink::Awaitable<std::optional<Job>> hold(Endpoint endpoint, std::shared_ptr<JobQueue> queue) {
    using namespace asio::experimental::awaitable_operators;
    Job first = co_await queue->receive();

    Held held;
    std::optional<std::string> failure;
    try {
        auto connected = co_await connect(endpoint);
        held.keeper = std::move(connected.keeper);
        held.keep = connected.keep ? Clock::duration(60s) : Clock::duration(0s);
        held.session = co_await Session::open(std::move(connected.stream));
    } catch (const StepFailure& error) {
        failure = error.text();
    } catch (const std::exception& error) {
        failure = error.what();
    }
    if (failure) {
        first.finish(*failure);
        while (auto waiting = queue->tryReceive()) waiting->finish(*failure);
        co_return std::nullopt;
    }

    std::optional<Job> handBack;
    held.idleUntil = Clock::now() + held.keep;
    bool ending = co_await serveJob(held, std::move(first), handBack);
    while (!ending) {
        auto& session = *held.session;
        if (auto deadline = session.attachDeadline(); deadline && Clock::now() >= *deadline)
            co_await session.giveUpAttaching();

        Instant limit = held.idleUntil;
        if (!session.windows.empty()) {
            held.idleUntil = Clock::now() + held.keep;
            limit = session.attachDeadline().value_or(Clock::now() + 3600s);
        }
        if (auto job = queue->tryReceive()) {
            ending = co_await serveJob(held, std::move(*job), handBack);
            continue;
        }
        std::variant<std::monostate, std::optional<Message>> event;
        std::optional<std::string> sessionFailure;
        try {
            event = co_await (queue->waitForJob() || session.next(limit));
        } catch (const StepFailure& error) {
            sessionFailure = error.text();
        }
        if (sessionFailure) break;
        // A job waits: taken at the top of the loop.
        if (event.index() == 0) continue;
        if (!std::get<1>(event)) {
            // The limit passed without an event.
            co_await session.giveUpAttaching();
            if (session.windows.empty() && Clock::now() >= held.idleUntil) break;
        }
    }
    held.keeper.reset();
    held.session.reset();
    co_return handBack;
}

// What happens to a job once its holder has ended.
void handOn(Job job) {
    const auto op = job.op();
    if (op == "webview_inspect_send" || op == "webview_inspect_close") {
        bool held = false;
        const auto* session = job.request.is_object() && job.request.contains("session") ? &job.request["session"]
                                                                                          : nullptr;
        if (session && session->is_number_integer() && (session->is_number_unsigned() || session->get<std::int64_t>() >= 0)) {
            auto& table = windowSessions::windows();
            std::lock_guard lock(table.mutex);
            held = table.entries.count(session->get<std::uint64_t>()) > 0;
        }
        if (!held) {
            job.finish(std::string("that Web Inspector window's session has ended"));
            return;
        }
    }
    enqueue(std::move(job));
}

void holdOnThread(Endpoint endpoint, std::shared_ptr<JobQueue> queue, std::uint64_t number) {
    pthread_setname_np(pthread_self(), "tolvane-webinsp");
    std::optional<Job> handBack;
    bool ran = false;
    try {
        asio::io_context runtime(1);
        auto signal = std::make_shared<JobQueue::Signal>(runtime.get_executor(), 1);
        queue->attach(signal);
        asio::co_spawn(runtime, hold(endpoint, queue), [&](std::exception_ptr, std::optional<Job> back) {
            handBack = std::move(back);
        });
        ran = true;
        runtime.run();
        // The queue closes before the runtime goes, so no send posts to it.
        {
            auto& table = holders();
            std::lock_guard lock(table.mutex);
            auto entry = table.entries.find(endpoint.key());
            if (entry != table.entries.end() && entry->second.number == number) table.entries.erase(entry);
        }
        auto left = queue->close();
        signal.reset();
        if (handBack) handOn(std::move(*handBack));
        for (auto& job : left) handOn(std::move(job));
        return;
    } catch (...) {
    }
    {
        auto& table = holders();
        std::lock_guard lock(table.mutex);
        auto entry = table.entries.find(endpoint.key());
        if (entry != table.entries.end() && entry->second.number == number) table.entries.erase(entry);
    }
    auto left = queue->close();
    if (ran && handBack) handOn(std::move(*handBack));
    // Without a runtime nothing can serve them: each fails as dropped.
    left.clear();
}

// The job's completion wrapped so that it first takes the window out of
// the window table.
Done removingWindow(std::uint64_t id, Done done) {
    return [id, done = std::move(done)](Result result) {
        {
            auto& table = windowSessions::windows();
            std::lock_guard lock(table.mutex);
            table.entries.erase(id);
        }
        if (done) done(std::move(result));
    };
}

}  // namespace

std::string Endpoint::key() const {
    if (const auto* socket = std::get_if<Socket>(&where)) return "socket:" + socket->path;
    const auto& device = std::get<Device>(where);
    return "device:" + device.udid.text() + ":" + std::to_string(device.transport);
}

Job::Job(Endpoint endpoint_, Json request_, std::uint64_t id_, Sink sink_, Done done_, bool retried_)
    : endpoint(std::move(endpoint_)),
      request(std::move(request_)),
      id(id_),
      sink(std::move(sink_)),
      done(std::move(done_)),
      retried(retried_) {}

Job::Job(Job&& other) noexcept { *this = std::move(other); }

Job& Job::operator=(Job&& other) noexcept {
    if (this == &other) return *this;
    finish(std::string(closedBeforeAnswering));
    endpoint = std::move(other.endpoint);
    request = std::move(other.request);
    id = other.id;
    sink = std::move(other.sink);
    other.sink = nullptr;
    done = std::move(other.done);
    other.done = nullptr;
    retried = other.retried;
    return *this;
}

Job::~Job() {
    try {
        finish(std::string(closedBeforeAnswering));
    } catch (...) {
    }
}

void Job::finish(Result result) {
    if (!done) return;
    auto last = std::move(done);
    done = nullptr;
    last(std::move(result));
}

std::string Job::op() const {
    if (!request.is_object()) return {};
    auto op = request.find("op");
    return op != request.end() && op->is_string() ? op->get<std::string>() : std::string();
}

void enqueue(Job job) {
    const auto key = job.endpoint.key();
    std::optional<Job> dropped;
    {
        auto& table = holders();
        std::lock_guard lock(table.mutex);
        if (auto entry = table.entries.find(key); entry != table.entries.end()) {
            auto back = entry->second.queue->send(std::move(job));
            if (!back) return;
            job = std::move(*back);
        }
        const auto number = nextHolder().fetch_add(1);
        auto queue = std::make_shared<JobQueue>();
        const bool started = startDetachedThread(
            [endpoint = job.endpoint, queue, number] { holdOnThread(endpoint, queue, number); });
        table.entries.insert_or_assign(key, HolderEntry{number, queue});
        if (!started) queue->close();
        dropped = queue->send(std::move(job));
    }
    // Outside the lock: its completion may take the window table.
    dropped.reset();
}

void submit(Endpoint endpoint, std::uint64_t id, Json request, Done done, Sink sink) {
    const bool opensWindow = request.is_object() && request.contains("op") && request["op"] == "webview_inspect";
    if (opensWindow) {
        {
            auto& table = windowSessions::windows();
            std::lock_guard lock(table.mutex);
            table.entries.insert_or_assign(id, endpoint);
        }
        done = removingWindow(id, std::move(done));
    }
    enqueue(Job(std::move(endpoint), std::move(request), id, opensWindow ? std::move(sink) : Sink(), std::move(done),
                opensWindow));
}

void sendToWindow(std::uint64_t window, std::uint64_t taskId, Json request, Done done) {
    std::optional<Endpoint> endpoint;
    {
        auto& table = windowSessions::windows();
        std::lock_guard lock(table.mutex);
        if (auto entry = table.entries.find(window); entry != table.entries.end()) endpoint = entry->second;
    }
    if (!endpoint) {
        if (done) done(std::string("that Web Inspector window's session has ended"));
        return;
    }
    enqueue(Job(std::move(*endpoint), std::move(request), taskId, Sink(), std::move(done), true));
}

bool closeWindow(std::uint64_t window) {
    std::optional<Endpoint> endpoint;
    {
        auto& table = windowSessions::windows();
        std::lock_guard lock(table.mutex);
        if (auto entry = table.entries.find(window); entry != table.entries.end()) endpoint = entry->second;
    }
    if (!endpoint) return false;
    enqueue(Job(std::move(*endpoint), Json{{"op", "webview_inspect_close"}, {"session", window}}, 0, Sink(),
                [](Result) {}, true));
    return true;
}

namespace windowSessions {
Windows& windows() {
    static Windows* table = new Windows;
    return *table;
}
}  // namespace windowSessions

}  // namespace tolvane::bridge::webinspector
