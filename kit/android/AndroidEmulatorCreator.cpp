#include "android/AndroidEmulatorCreator.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>

#include "android/AndroidInstallItem.h"
#include "android/AndroidPackageInstalling.h"
#include "android/AndroidRepository.h"
#include "foundation/Localization.h"
#include "foundation/Lock.h"
#include "foundation/MainQueue.h"
#include "foundation/Task.h"
#include "foundation/TolvaneError.h"
#include "logging/Log.h"
#include "logging/Redactor.h"

namespace fs = std::filesystem;

namespace tolvane {

namespace {

using CreatorJob = AndroidEmulatorCreator::Job;
using ReceivedBytes = Protected<std::map<std::string, std::int64_t>>;

// One download-and-install of one package, shared by every job that needs it.
struct CreatorTransfer {
    AndroidInstallItem item;     // as the first job that needed it gave it
    std::set<std::string> users;  // ids of the jobs that need it
    Task<void> task;              // the running download, when one runs
    Task<void> stopping;          // cancelled by a pause, maybe still winding down
    std::int64_t generation = 0;  // download tasks started so far
    // Tells this transfer from an earlier one of the same package that a
    // cancel removed, whose late outcome must not land on this one.
    std::uint64_t serial = 0;
    TransferRate rate;
    bool done = false;
    std::optional<std::string> failure;  // of the last failed attempt
};

bool jobNeedsKey(const CreatorJob& job, const std::string& key) {
    return std::any_of(job.items.begin(), job.items.end(), [&](const auto& item) { return item.id() == key; });
}

std::vector<CreatorJob>::iterator findCreatorJob(std::vector<CreatorJob>& jobs, const std::string& id) {
    return std::find_if(jobs.begin(), jobs.end(), [&](const CreatorJob& job) { return job.id == id; });
}

// Waits for each task in turn; their outcomes don't matter.
void waitForEach(const std::vector<Task<void>>& tasks) {
    for (const auto& task : tasks) task.wait();
}

}  // namespace

// ---- Job

CreatorJob::Job() = default;
CreatorJob::Job(const CreatorJob&) = default;
CreatorJob::Job(CreatorJob&&) noexcept = default;
CreatorJob& CreatorJob::operator=(const CreatorJob&) = default;
CreatorJob& CreatorJob::operator=(CreatorJob&&) noexcept = default;
CreatorJob::~Job() = default;
bool CreatorJob::operator==(const CreatorJob&) const = default;

double CreatorJob::fraction() const {
    if (bytesTotal <= 0) return 1;
    return std::min(1.0, static_cast<double>(bytesDone) / static_cast<double>(bytesTotal));
}

int CreatorJob::percent() const {
    if (bytesTotal <= 0) return 100;
    return static_cast<int>(std::floor(fraction() * 100));
}

std::optional<std::string> CreatorJob::failure() const {
    if (state.kind == State::Case::failed) return state.message;
    return std::nullopt;
}

// ---- The creator's state

struct AndroidEmulatorCreator::Impl {
    Observable<std::vector<CreatorJob>> jobs;
    ReadyHandler onReady;
    std::map<std::string, CreatorTransfer> transfers;
    std::uint64_t transfersMade = 0;
    // Written by download progress from any thread, under the box's lock.
    std::shared_ptr<ReceivedBytes> received = std::make_shared<ReceivedBytes>();
    Task<void> ticker;
    std::shared_ptr<std::atomic<bool>> tickerRuns;  // the running ticker's own flag
    std::set<std::string> finishing;
    std::map<std::string, Task<void>> draining;
    std::shared_ptr<AndroidPackageInstalling> installer;
    std::function<AndroidSDK()> sdk;
    std::function<double()> clock;
    bool ticks = true;

    bool allDone(const CreatorJob& job) const {
        return std::all_of(job.items.begin(), job.items.end(), [&](const auto& item) {
            const auto t = transfers.find(item.id());
            return t != transfers.end() && t->second.done;
        });
    }
    void forget(const std::string& key) {
        received->write([&](auto& bytes) { bytes.erase(key); });
    }
};

std::shared_ptr<AndroidEmulatorCreator> AndroidEmulatorCreator::make(std::shared_ptr<AndroidPackageInstalling> installer,
                                                                     std::function<AndroidSDK()> sdk,
                                                                     std::function<double()> clock, bool ticks) {
    return std::shared_ptr<AndroidEmulatorCreator>(
        new AndroidEmulatorCreator(std::move(installer), std::move(sdk), std::move(clock), ticks));
}

AndroidEmulatorCreator::AndroidEmulatorCreator(std::shared_ptr<AndroidPackageInstalling> installer,
                                               std::function<AndroidSDK()> sdk, std::function<double()> clock,
                                               bool ticks)
    : impl_(std::make_unique<Impl>()) {
    impl_->installer = std::move(installer);
    impl_->sdk = std::move(sdk);
    impl_->clock = std::move(clock);
    impl_->ticks = ticks;
}

AndroidEmulatorCreator::~AndroidEmulatorCreator() {
    if (impl_->tickerRuns) impl_->tickerRuns->store(false);
    impl_->ticker.cancel();
}

const Observable<std::vector<CreatorJob>>& AndroidEmulatorCreator::jobs() const { return impl_->jobs; }

std::optional<CreatorJob> AndroidEmulatorCreator::job(const std::optional<std::string>& id) const {
    if (!id) return std::nullopt;
    for (const auto& job : impl_->jobs.get())
        if (job.id == *id) return job;
    return std::nullopt;
}

bool AndroidEmulatorCreator::isWorking() const {
    const auto& jobs = impl_->jobs.get();
    return std::any_of(jobs.begin(), jobs.end(), [](const CreatorJob& job) {
        return job.state.kind == CreatorJob::State::Case::downloading || job.state.kind == CreatorJob::State::Case::installing;
    });
}

std::set<std::string> AndroidEmulatorCreator::reservedNames() const {
    std::set<std::string> names;
    for (const auto& job : impl_->jobs.get()) names.insert(job.id);
    return names;
}

void AndroidEmulatorCreator::setOnReady(ReadyHandler handler) { impl_->onReady = std::move(handler); }
const AndroidEmulatorCreator::ReadyHandler& AndroidEmulatorCreator::onReady() const { return impl_->onReady; }

// ---- What a system image needs, and writing the AVD

std::vector<AndroidInstallItem> AndroidEmulatorCreator::neededItems(const AndroidSystemImage& image,
                                                                    const AndroidRepository& repository,
                                                                    const AndroidSDK& sdk) {
    const auto& root = sdk.installRoot;
    std::vector<AndroidInstallItem> items;
    const auto add = [&](const std::optional<AndroidRepository::Package>& package) {
        if (!package) return;
        if (auto item = AndroidInstallItem::make(*package, repository.licenses, AndroidRepository::hostArch))
            items.push_back(std::move(*item));
    };

    if (!image.isInstalled(root)) add(image.package);

    AndroidRevision required;
    if (image.package) {
        if (const auto dependency = image.package->dependencies.find("emulator");
            dependency != image.package->dependencies.end())
            required = dependency->second;
    }
    const bool emulatorFits =
        sdk.emulator &&
        !AndroidRepository::isOlder(AndroidSDK::installedRevision("emulator", root).value_or(AndroidRevision{}), required);
    if (!emulatorFits) add(repository.newest("emulator", AndroidRepository::hostArch));

    if (!sdk.adb || !AndroidSDK::hasPlatformTools(root))
        add(repository.newest("platform-tools", AndroidRepository::hostArch));
    return items;
}

void AndroidEmulatorCreator::write(const AndroidEmulatorDefinition& spec, const fs::path& avdHome) {
    fs::create_directories(avdHome);
    spec.write(avdHome);
    // The tag the new emulator's device record carries in log lines.
    const auto tag = "emu:" + spec.profile.id + "#" + Redactor::shortHash(spec.avdName);
    for (const auto& text : {spec.avdName, spec.name, Redactor::plainName(spec.name)})
        if (Redactor::isPersonal(text)) Redactor::registerName(text, tag);
    Log::info("android: created " + spec.avdName + " (" + spec.image.path() + ")");
}

// ---- Jobs

CreatorJob AndroidEmulatorCreator::create(const AndroidEmulatorDefinition& spec, const std::vector<AndroidInstallItem>& items,
                                   bool startWhenReady) {
    CreatorJob job;
    job.id = spec.avdName;
    job.spec = spec;
    job.startWhenReady = startWhenReady;
    job.items = items;
    for (const auto& item : items) job.bytesTotal += item.size;
    auto list = impl_->jobs.get();
    list.push_back(job);
    impl_->jobs.set(std::move(list));

    bool allInstalled = true;
    for (const auto& item : items) {
        const auto key = item.id();
        auto [entry, made] = impl_->transfers.try_emplace(key);
        auto& transfer = entry->second;
        if (made) {
            transfer.item = item;
            transfer.serial = ++impl_->transfersMade;
        }
        transfer.users.insert(job.id);
        allInstalled = allInstalled && transfer.done;
        startTransfer(key);
    }
    refresh();
    if (allInstalled) {
        MainQueue::post([weak = weak_from_this(), id = job.id] {
            if (auto self = weak.lock()) self->finish(id);
        });
    }
    return job;
}

void AndroidEmulatorCreator::startTransfer(const std::string& key) {
    const auto found = impl_->transfers.find(key);
    if (found == impl_->transfers.end()) return;
    auto& transfer = found->second;
    if (transfer.done || transfer.task.valid()) return;
    const auto& jobs = impl_->jobs.get();
    const bool wanted = std::any_of(transfer.users.begin(), transfer.users.end(), [&](const std::string& id) {
        return std::any_of(jobs.begin(), jobs.end(), [&](const CreatorJob& job) {
            return job.id == id && job.state.kind == CreatorJob::State::Case::downloading;
        });
    });
    if (!wanted) return;

    transfer.rate.reset();
    const auto generation = ++transfer.generation;
    const auto serial = transfer.serial;
    // A new download never overlaps an older one of the same package: it
    // first waits for the task a pause cancelled and for an earlier cancel's
    // drain.
    std::vector<Task<void>> earlier;
    if (transfer.stopping.valid()) earlier.push_back(transfer.stopping);
    if (const auto drain = impl_->draining.find(key); drain != impl_->draining.end()) earlier.push_back(drain->second);
    transfer.stopping = Task<void>();

    transfer.task = Task<void>::detached(
        [weak = weak_from_this(), key, serial, generation, earlier = std::move(earlier), item = transfer.item,
         installer = impl_->installer, sdk = impl_->sdk, received = impl_->received] {
            waitForEach(earlier);
            if (weak.expired() || this_task::isCancelled()) return;
            const auto post = [weak, key, serial, generation](std::function<void(AndroidEmulatorCreator&)> step) {
                MainQueue::post([weak, key, serial, generation, step = std::move(step)] {
                    if (auto self = weak.lock(); self && self->isCurrent(key, serial, generation)) step(*self);
                });
            };
            const AndroidSDK current = sdk();
            bool cancelled = false;
            std::optional<std::string> failure;
            try {
                installer->install(item, current.installRoot, [received, key](std::int64_t bytes) {
                    received->write([&](auto& map) { map[key] = bytes; });
                });
            } catch (const CancellationError&) {
                cancelled = true;
            } catch (const std::exception& error) {
                failure = displayDescription(error);
            } catch (...) {
                failure = "Unknown error";
            }
            // A stopped download is no failure, whatever the installer threw.
            if (cancelled || (failure && this_task::isCancelled())) {
                post([key](AndroidEmulatorCreator& self) { self.impl_->transfers[key].task = Task<void>(); });
                return;
            }
            if (failure) {
                post([key, message = *failure](AndroidEmulatorCreator& self) { self.transferFailed(key, message); });
                return;
            }
            // Marked even when this download's outcome no longer counts.
            if (item.path == "platform-tools") current.markEmulatorOnlyPlatformTools();
            post([key](AndroidEmulatorCreator& self) { self.transferDone(key); });
        },
        "tolvane.android.download");
    startTicker();
}

bool AndroidEmulatorCreator::isCurrent(const std::string& key, std::uint64_t serial, std::int64_t generation) const {
    const auto found = impl_->transfers.find(key);
    return found != impl_->transfers.end() && found->second.serial == serial && found->second.generation == generation;
}

void AndroidEmulatorCreator::transferDone(const std::string& key) {
    auto& transfer = impl_->transfers[key];
    transfer.done = true;
    transfer.task = Task<void>();
    const auto size = transfer.item.size;
    impl_->received->write([&](auto& bytes) { bytes[key] = size; });
    refresh();
    std::vector<std::string> ready;
    for (const auto& job : impl_->jobs.get())
        if (jobNeedsKey(job, key) && impl_->allDone(job) && job.state.kind != CreatorJob::State::Case::paused)
            ready.push_back(job.id);
    for (const auto& id : ready) finish(id);
}

void AndroidEmulatorCreator::transferFailed(const std::string& key, const std::string& message) {
    auto& transfer = impl_->transfers[key];
    Log::error("android sdk: " + transfer.item.path + ": " + message);
    transfer.task = Task<void>();
    transfer.failure = message;
    transfer.rate.reset();
    auto list = impl_->jobs.get();
    for (auto& job : list)
        if (jobNeedsKey(job, key)) job.state = CreatorJob::State::failed(message);
    impl_->jobs.set(std::move(list));
    refresh();
}

void AndroidEmulatorCreator::refresh() {
    const auto received = impl_->received->read([](const auto& bytes) { return bytes; });
    auto list = impl_->jobs.get();
    for (auto& job : list) {
        std::int64_t sum = 0;
        bool incomplete = false;
        double rate = 0;
        for (const auto& item : job.items) {
            const auto key = item.id();
            const auto found = impl_->transfers.find(key);
            if (found == impl_->transfers.end()) continue;
            const auto& transfer = found->second;
            std::int64_t bytes = item.size;
            if (!transfer.done) {
                const auto got = received.find(key);
                bytes = std::min(got == received.end() ? 0 : got->second, item.size);
            }
            job.itemBytes[key] = bytes;
            sum += bytes;
            if (transfer.done) {
                job.installed.insert(key);
            } else if (bytes < item.size) {
                incomplete = true;
                if (transfer.task.valid()) rate += transfer.rate.bytesPerSecond;
            }
        }
        job.bytesDone = sum;
        const auto kind = job.state.kind;
        if (impl_->finishing.count(job.id)) {
            job.state = CreatorJob::State::installing();
            job.bytesPerSecond = 0;
            job.secondsLeft.reset();
        } else if (kind == CreatorJob::State::Case::paused || kind == CreatorJob::State::Case::failed) {
            job.bytesPerSecond = 0;
            job.secondsLeft.reset();
        } else {
            job.state = !incomplete && !job.items.empty() ? CreatorJob::State::installing() : CreatorJob::State::downloading();
            job.bytesPerSecond = rate;
            if (rate >= 1)
                job.secondsLeft = static_cast<double>(std::max<std::int64_t>(job.bytesTotal - job.bytesDone, 0)) / rate;
            else
                job.secondsLeft.reset();
        }
    }
    impl_->jobs.set(std::move(list));
}

void AndroidEmulatorCreator::tick() {
    const double now = impl_->clock();
    const auto received = impl_->received->read([](const auto& bytes) { return bytes; });
    for (auto& [key, transfer] : impl_->transfers) {
        if (!transfer.task.valid()) continue;
        const auto got = received.find(key);
        transfer.rate.record(got == received.end() ? 0 : got->second, now);
    }
    refresh();
}

void AndroidEmulatorCreator::startTicker() {
    if (!impl_->ticks || impl_->ticker.valid()) return;
    auto runs = std::make_shared<std::atomic<bool>>(true);
    impl_->tickerRuns = runs;
    impl_->ticker = Task<void>::detached(
        [weak = weak_from_this(), runs] {
            while (runs->load()) {
                try {
                    this_task::sleep(std::chrono::milliseconds(500));
                } catch (const CancellationError&) {
                    // An interrupted sleep counts as done.
                }
                if (weak.expired() || !runs->load()) return;
                MainQueue::post([weak, runs] {
                    auto self = weak.lock();
                    if (!self || !runs->load()) return;
                    self->tick();
                    const auto& transfers = self->impl_->transfers;
                    const bool running = std::any_of(transfers.begin(), transfers.end(),
                                                      [](const auto& entry) { return entry.second.task.valid(); });
                    if (!running) {
                        runs->store(false);
                        self->impl_->ticker = Task<void>();
                        self->impl_->tickerRuns.reset();
                    }
                });
                if (this_task::isCancelled()) return;
            }
        },
        "tolvane.android.ticker");
}

void AndroidEmulatorCreator::pause(const std::string& jobID) {
    // A copy: the caller may pass the id of a job in the list this replaces.
    const std::string id = jobID;
    auto list = impl_->jobs.get();
    const auto job = findCreatorJob(list, id);
    if (job == list.end() || job->state.kind != CreatorJob::State::Case::downloading) return;
    job->state = CreatorJob::State::paused();
    const auto items = job->items;
    impl_->jobs.set(std::move(list));
    for (const auto& item : items) stopTransferIfIdle(item.id());
    refresh();
}

void AndroidEmulatorCreator::stopTransferIfIdle(const std::string& key) {
    const auto found = impl_->transfers.find(key);
    if (found == impl_->transfers.end()) return;
    auto& transfer = found->second;
    if (transfer.done || !transfer.task.valid()) return;
    const auto& jobs = impl_->jobs.get();
    for (const auto& user : transfer.users) {
        const auto job = std::find_if(jobs.begin(), jobs.end(), [&](const CreatorJob& j) { return j.id == user; });
        if (job == jobs.end() || job->state.kind != CreatorJob::State::Case::paused) return;
    }
    // The partial download stays where the installer keeps it; the next
    // start continues from it.
    transfer.task.cancel();
    transfer.stopping = transfer.task;
    transfer.task = Task<void>();
    transfer.rate.reset();
}

void AndroidEmulatorCreator::resume(const std::string& jobID) {
    // A copy: the caller may pass the id of a job in the list this replaces.
    const std::string id = jobID;
    auto list = impl_->jobs.get();
    const auto job = findCreatorJob(list, id);
    if (job == list.end()) return;
    if (job->state.kind != CreatorJob::State::Case::paused && job->state.kind != CreatorJob::State::Case::failed) return;
    job->state = CreatorJob::State::downloading();
    const CreatorJob resumed = *job;
    impl_->jobs.set(std::move(list));
    for (const auto& item : resumed.items) {
        const auto key = item.id();
        if (const auto t = impl_->transfers.find(key); t != impl_->transfers.end()) t->second.failure.reset();
        startTransfer(key);
    }
    recoverFailedJobs();
    refresh();
    if (impl_->allDone(resumed)) finish(id);
}

void AndroidEmulatorCreator::recoverFailedJobs() {
    auto list = impl_->jobs.get();
    for (auto& job : list) {
        if (job.state.kind != CreatorJob::State::Case::failed || job.items.empty()) continue;
        // A job whose packages are all in failed writing its AVD.
        if (impl_->allDone(job)) continue;
        const bool stillFailing = std::any_of(job.items.begin(), job.items.end(), [&](const auto& item) {
            const auto t = impl_->transfers.find(item.id());
            return t != impl_->transfers.end() && t->second.failure.has_value();
        });
        if (!stillFailing) job.state = CreatorJob::State::downloading();
    }
    impl_->jobs.set(std::move(list));
}

void AndroidEmulatorCreator::cancel(const std::string& jobID) {
    // A copy: the caller may pass the id of a job in the list this replaces.
    const std::string id = jobID;
    auto list = impl_->jobs.get();
    const auto found = findCreatorJob(list, id);
    if (found == list.end()) return;
    const CreatorJob job = *found;
    list.erase(found);
    impl_->jobs.set(std::move(list));

    for (const auto& item : job.items) {
        const auto key = item.id();
        const auto t = impl_->transfers.find(key);
        if (t == impl_->transfers.end()) continue;
        t->second.users.erase(id);
        if (!t->second.users.empty()) {
            stopTransferIfIdle(key);
            continue;
        }
        CreatorTransfer removed = std::move(t->second);
        impl_->transfers.erase(t);
        impl_->forget(key);
        // An installed package stays in the SDK.
        if (removed.done) continue;

        std::vector<Task<void>> ending;
        if (removed.task.valid()) ending.push_back(removed.task);
        if (removed.stopping.valid()) ending.push_back(removed.stopping);
        if (const auto d = impl_->draining.find(key); d != impl_->draining.end()) ending.push_back(d->second);
        for (const auto& task : ending) task.cancel();
        const auto drain = Task<void>::detached([ending] { waitForEach(ending); }, "tolvane.android.drain");
        impl_->draining[key] = drain;
        // Once the cancelled downloads have ended, the partial file goes,
        // unless a new job needs the same package and continues from it.
        Task<void>::detached(
            [weak = weak_from_this(), installer = impl_->installer, item = removed.item, key, drain] {
                drain.wait();
                MainQueue::post([weak, installer, item, key, drain] {
                    const auto self = weak.lock();
                    if (!self) {
                        installer->discard(item);
                        return;
                    }
                    if (!self->impl_->transfers.count(key)) installer->discard(item);
                    const auto entry = self->impl_->draining.find(key);
                    if (entry != self->impl_->draining.end() && entry->second.sameTask(drain))
                        self->impl_->draining.erase(entry);
                });
            },
            "tolvane.android.discard");
    }
    refresh();
}

void AndroidEmulatorCreator::finish(const std::string& id) {
    auto list = impl_->jobs.get();
    const auto job = findCreatorJob(list, id);
    if (job == list.end() || impl_->finishing.count(id)) return;
    job->state = CreatorJob::State::installing();
    const auto spec = job->spec;
    try {
        write(spec, impl_->sdk().avdHome);
    } catch (const std::exception& error) {
        // Translator's note: a new emulator's AVD couldn't be written; the values are its name and the reason.
        job->state = CreatorJob::State::failed(
            Localization::lookup({"Couldn't create %@: %@", {spec.name, displayDescription(error)}}));
        impl_->jobs.set(std::move(list));
        return;
    }
    const CreatorJob ready = *job;
    impl_->jobs.set(std::move(list));
    impl_->finishing.insert(id);
    Task<void>::detached(
        [weak = weak_from_this(), ready] {
            ReadyHandler handler;
            if (const auto self = weak.lock()) handler = self->impl_->onReady;
            if (handler) {
                try {
                    handler(ready);
                } catch (const std::exception& error) {
                    Log::error("android: hand-over of " + ready.id + " failed: " + error.what());
                }
            }
            MainQueue::post([weak, id = ready.id] {
                if (const auto self = weak.lock()) self->complete(id);
            });
        },
        "tolvane.android.ready");
}

void AndroidEmulatorCreator::complete(const std::string& id) {
    impl_->finishing.erase(id);
    auto list = impl_->jobs.get();
    std::set<std::string> keys;
    for (const auto& job : list)
        if (job.id == id)
            for (const auto& item : job.items) keys.insert(item.id());
    std::erase_if(list, [&](const CreatorJob& job) { return job.id == id; });
    impl_->jobs.set(std::move(list));
    for (const auto& key : keys) {
        const auto t = impl_->transfers.find(key);
        if (t == impl_->transfers.end()) continue;
        t->second.users.erase(id);
        if (t->second.users.empty()) {
            // Its package is installed: nothing to discard.
            impl_->transfers.erase(t);
            impl_->forget(key);
        }
    }
}

}  // namespace tolvane
