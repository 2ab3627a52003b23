#include "WebViewHolder.h"

#include <pthread.h>

#include <condition_variable>
#include <deque>
#include <thread>
#include <utility>

#include <nlohmann/json.hpp>

#include "FileTasks.h"

namespace tolvane::bridge::webinspector {

using Json = nlohmann::json;

namespace {

// The holder's queue. The thread runs while jobs wait and ends when the
// queue is empty; the next job starts it again.
struct InspectorQueue {
    std::mutex mutex;
    std::deque<Job> jobs;
    bool running = false;
};

InspectorQueue& inspectorQueue() {
    static InspectorQueue* shared = new InspectorQueue;  // outlives the holder thread
    return *shared;
}

std::string opOf(const Job& job) {
    if (!job.request || !job.request->is_object()) return {};
    auto op = job.request->find("op");
    return op != job.request->end() && op->is_string() ? op->get<std::string>() : std::string();
}

void answerJob(Job job) {
    if (job.opensWindow) {
        // The window's job has ended, so the window is gone.
        auto& table = windowSessions::windows();
        std::lock_guard lock(table.mutex);
        if (auto entry = table.entries.find(job.taskId); entry != table.entries.end() && entry->second == job.endpoint)
            table.entries.erase(entry);
    }
    if (job.reporter)
        job.reporter->report(files::TaskEvent::failed("the bridge doesn't serve \"" + opOf(job) + "\" yet"));
}

void holderThread() {
    pthread_setname_np(pthread_self(), "tolvane-webinsp");
    auto& shared = inspectorQueue();
    for (;;) {
        Job job;
        {
            std::lock_guard lock(shared.mutex);
            if (shared.jobs.empty()) {
                shared.running = false;
                return;
            }
            job = std::move(shared.jobs.front());
            shared.jobs.pop_front();
        }
        try {
            answerJob(std::move(job));
        } catch (...) {
        }
    }
}

}  // namespace

void enqueue(Job job) {
    auto& shared = inspectorQueue();
    std::lock_guard lock(shared.mutex);
    shared.jobs.push_back(std::move(job));
    if (shared.running) return;
    try {
        std::thread(holderThread).detach();
        shared.running = true;
    } catch (const std::system_error&) {
        // No thread now: the job waits for the next one that starts.
    }
}

void sendToWindow(std::uint64_t session, std::uint64_t taskId, std::shared_ptr<const Json> request,
                  TaskReporter reporter) {
    (void)session;
    enqueue({Endpoint{}, taskId, std::move(request), reporter, false});
}

namespace windowSessions {
Windows& windows() {
    static Windows* table = new Windows;
    return *table;
}
}  // namespace windowSessions

}  // namespace tolvane::bridge::webinspector
