/*
 * Routes the bridge's free-standing start and cancel calls to the one live instance, which records
 * what was asked and gives each accepted task its own thread and script. Events go back through
 * the callback and user data that came with the start call. Two locks are in play: installedMutex
 * is taken before mutex_, and scripts run with neither held, so they may wait for a cancel.
 * Recorded requests and cancels wake the waiting methods through changed_.
 */
#include "FakeDeviceTasks.h"

#include <stdexcept>

#include "foundation/DispatchQueue.h"
#include "Deadlines.h"

namespace tolvane::testing {

namespace {

// Held for the whole of a start or cancel call, so once the destructor has cleared the pointer no
// call is still adding a thread.
std::mutex installedMutex;
FakeDeviceTasks* installed = nullptr;

}  // namespace

void FakeDeviceTasks::Run::send(int kind, const char* json, const std::vector<std::uint8_t>& bytes) {
    if (ended_) throw std::logic_error("a device task sent an event after its last one");
    // Set before the callback runs, so the task already counts as ended while its last event is
    // being handled.
    if (kind != TB_TASK_PROGRESS) ended_ = true;
    callback_(userData_, id, kind, json, bytes.empty() ? nullptr : bytes.data(), bytes.size());
}

void FakeDeviceTasks::Run::sendFor(std::uint64_t otherID, int kind, const char* json) {
    // Leaves ended_ alone, so the run still needs a last event of its own, even if otherID is its
    // own id.
    callback_(userData_, otherID, kind, json, nullptr, 0);
}

void FakeDeviceTasks::Run::progress(const nlohmann::json& object) { send(TB_TASK_PROGRESS, object.dump().c_str()); }

void FakeDeviceTasks::Run::finish(const nlohmann::json& answer, const std::vector<std::uint8_t>& bytes) {
    send(TB_TASK_FINISHED, answer.dump().c_str(), bytes);
}

void FakeDeviceTasks::Run::fail(const std::string& message) {
    send(TB_TASK_FAILED, nlohmann::json{{"error", message}}.dump().c_str());
}

bool FakeDeviceTasks::Run::waitForCancel(std::chrono::milliseconds limit) {
    std::unique_lock lock(owner_->mutex_);
    // Cancelled ids stay in the set, so a cancel that came before this wait answers true at once.
    return owner_->changed_.wait_for(lock, limit, [&] { return owner_->cancelled_.contains(id); });
}

FakeDeviceTasks::FakeDeviceTasks() {
    std::lock_guard lock(installedMutex);
    if (installed) throw std::logic_error("one FakeDeviceTasks at a time");
    installed = this;
}

FakeDeviceTasks::~FakeDeviceTasks() {
    {
        std::lock_guard lock(installedMutex);
        installed = nullptr;
    }
    // No task starts any more; the ones that run end by their scripts.
    std::vector<EndingThread> threads;
    {
        std::lock_guard lock(mutex_);
        // Joined outside mutex_: a running task takes that lock to record its name and look for
        // its cancel, and would never end if it were held here.
        threads.swap(threads_);
    }
    for (auto& thread : threads) thread.join();
}

void FakeDeviceTasks::on(const std::string& op, Script script) {
    std::lock_guard lock(mutex_);
    scripts_[op] = std::move(script);
}

void FakeDeviceTasks::refuse(const std::string& udid) {
    std::lock_guard lock(mutex_);
    refused_.insert(udid);
}

DeviceTaskRunner FakeDeviceTasks::runner() { return DeviceTaskRunner::overBridge(startTask, cancelTask); }

std::vector<nlohmann::json> FakeDeviceTasks::requests() const {
    std::lock_guard lock(mutex_);
    return requests_;
}

std::vector<std::uint64_t> FakeDeviceTasks::cancels() const {
    std::lock_guard lock(mutex_);
    return cancels_;
}

std::vector<std::string> FakeDeviceTasks::threadNames() const {
    std::lock_guard lock(mutex_);
    return threadNames_;
}

bool FakeDeviceTasks::waitForRequests(std::size_t count, std::chrono::milliseconds limit) const {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, limit, [&] { return requests_.size() >= count; });
}

bool FakeDeviceTasks::waitForCancels(std::size_t count, std::chrono::milliseconds limit) const {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, limit, [&] { return cancels_.size() >= count; });
}

int FakeDeviceTasks::startTask(const char* udid, std::uint64_t id, const char* request, void* userData,
                               tb_device_task_callback callback) {
    std::lock_guard lock(installedMutex);
    // 1 means that no fake is installed; start() gives 2 to 4 for its own refusals and 0 once the
    // thread runs.
    return installed ? installed->start(udid, id, request, userData, callback) : 1;
}

std::int32_t FakeDeviceTasks::cancelTask(std::uint64_t id) {
    std::lock_guard lock(installedMutex);
    if (!installed) return 0;
    installed->cancel(id);
    return 1;
}

int FakeDeviceTasks::start(const char* udid, std::uint64_t id, const char* request, void* userData,
                           tb_device_task_callback callback) {
    if (!udid || !request || !callback) return 2;
    // With false as its last argument, parse returns a discarded value for bad JSON where it would
    // otherwise throw.
    auto parsed = nlohmann::json::parse(request, nullptr, false);
    if (parsed.is_discarded() || !parsed.is_object()) return 3;
    std::lock_guard lock(mutex_);
    // Comes before the recording, so refused requests never count for waitForRequests.
    if (refused_.contains(udid)) return 4;
    requests_.push_back(parsed);
    changed_.notify_all();
    Script script;
    const auto op = parsed.value("op", std::string());
    // The script is copied, so a later on() for the same op changes only tasks started after it.
    if (const auto found = scripts_.find(op); found != scripts_.end()) script = found->second;
    auto run = std::make_shared<Run>();
    run->request = std::move(parsed);
    run->udid = udid;
    run->id = id;
    run->owner_ = this;
    run->userData_ = userData;
    run->callback_ = callback;
    // The new thread needs mutex_ before it reaches its script, so no event is sent until start()
    // lets go of it. The callback may still run before startTask's caller has seen the 0.
    threads_.emplace_back([this, run, script, op] {
        const auto name = "tolvane-files-" + std::to_string(run->id);
        setCurrentThreadName(name);
        {
            std::lock_guard lock(mutex_);
            threadNames_.push_back(name);
        }
        if (script)
            script(*run);
        else
            run->fail("unknown op " + op);
        // A script that left its task open: it ends as the bridge's would.
        if (!run->ended()) run->fail(isCancelled(run->id) ? "cancelled" : "the task ended without an answer");
    });
    return 0;
}

void FakeDeviceTasks::cancel(std::uint64_t id) {
    std::lock_guard lock(mutex_);
    // The list keeps repeats and ids that were never started; the set only answers whether an id
    // was cancelled.
    cancels_.push_back(id);
    cancelled_.insert(id);
    changed_.notify_all();
}

bool FakeDeviceTasks::isCancelled(std::uint64_t id) const {
    std::lock_guard lock(mutex_);
    return cancelled_.contains(id);
}

}  // namespace tolvane::testing
