#pragma once
// What the tests of simulator starts and slim states stand on: the
// lifecycle fixture with simulator operations that note every call in order
// and answer as the test says, a simulator listing the test answers, and a
// way to run the model's blocking operations off the main thread while the
// test's thread serves the main queue.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <exception>
#include <future>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "AppModelLifecycleHarness.h"
#include "FakeDeviceSources.h"
#include "foundation/TolvaneError.h"
#include "simulator/SimulatorSlimCatalog.h"
#include "Deadlines.h"

namespace tolvane::testing {

// Calls noted by name in the order they came, for fakes that several
// threads call.
class NotedCalls {
public:
    std::vector<std::string> calls() const {
        std::lock_guard lock(notesMutex_);
        return calls_;
    }
    std::size_t count(const std::string& call) const {
        std::lock_guard lock(notesMutex_);
        return static_cast<std::size_t>(std::count(calls_.begin(), calls_.end(), call));
    }
    // Waits (real time) until the call has been made `times` times.
    bool waitForCall(const std::string& call, std::size_t times = 1) const {
        std::unique_lock lock(notesMutex_);
        return notesChanged_.wait_for(lock, std::chrono::seconds(60), [&] {
            return static_cast<std::size_t>(std::count(calls_.begin(), calls_.end(), call)) >= times;
        });
    }

protected:
    void note(std::string call) {
        std::lock_guard lock(notesMutex_);
        calls_.push_back(std::move(call));
        notesChanged_.notify_all();
    }

private:
    mutable std::mutex notesMutex_;
    mutable std::condition_variable notesChanged_;
    std::vector<std::string> calls_;
};

// Simulator operations that note each call ("prepare", "boot", "wait",
// "finish", "finish waiting"; with the UDID) and answer as set. The slim
// state reads wait for the test's answer: none stands for a read that
// fails or gives no answer.
class RecordingSimulators : public SimulatorLifecycle, public NotedCalls {
public:
    struct Prepare {
        std::string udid;
        bool slim = false;
        std::set<std::string> turnOff;
    };

    bool boot(const std::string& udid) override {
        note("boot " + udid);
        if (whileBooting) whileBooting();
        if (bootFails) throw TolvaneError("Unable to boot the simulator.");
        return bootedNow;
    }
    void waitUntilBooted(const std::string& udid, double timeout) override {
        note("wait " + udid);
        waitedUpTo = timeout;
        if (waitFails) throw TolvaneError("The simulator didn't finish booting.");
        if (stillBooting) throw SimulatorStillBooting(udid);
    }
    void shutdown(const std::string& udid) override { note("shutdown " + udid); }
    // A new simulator gets the next of `newUDIDs`. A create whose task is
    // cancelled meanwhile makes it all the same and throws, as simctl's
    // service goes on making one whose client was stopped.
    std::string create(const std::string& name, const std::string&, const std::string&) override {
        note("create " + name);
        if (whileCreating) whileCreating();
        std::lock_guard lock(mutex_);
        if (newUDIDs.empty()) return {};
        auto udid = newUDIDs.front();
        newUDIDs.erase(newUDIDs.begin());
        this_task::checkCancellation();
        return udid;
    }
    void deleteSimulator(const std::string& udid) override {
        note("delete " + udid);
        if (deleteFails) throw TolvaneError("Unable to delete the simulator.");
    }
    bool prepareStart(const std::string& udid, bool slim, const std::set<std::string>& turnOff) override {
        {
            std::lock_guard lock(mutex_);
            prepares_.push_back({udid, slim, turnOff});
        }
        note("prepare " + udid);
        if (prepareFails) throw TolvaneError("The launchd store is read-only.");
        return prepareChanges;
    }
    void finishStart(const std::string& udid, bool waitForBoot) override {
        note((waitForBoot ? "finish waiting " : "finish ") + udid);
    }
    void restoreInterruptedStarts() override {}
    std::set<std::string> disabledServices(const std::string& udid) override {
        auto answer = reads.call(udid);
        if (!answer) throw TolvaneError("launchctl answered nothing.");
        return *answer;
    }

    std::vector<Prepare> prepares() const {
        std::lock_guard lock(mutex_);
        return prepares_;
    }

    bool bootedNow = true;
    bool bootFails = false;
    bool waitFails = false;
    bool stillBooting = false;  // the wait ends at its time-out, the boot going on
    std::atomic<double> waitedUpTo{0};  // the last wait's time-out, in seconds
    bool prepareFails = false;
    bool prepareChanges = true;
    bool deleteFails = false;
    std::vector<std::string> newUDIDs;
    // Runs in each create, before the simulator is made.
    std::function<void()> whileCreating;
    // Runs in each boot.
    std::function<void()> whileBooting;
    ScriptedCalls<std::optional<std::set<std::string>>> reads;

private:
    mutable std::mutex mutex_;
    std::vector<Prepare> prepares_;
};

inline SimulatorInfo simulatorsInfo(const std::string& udid, const std::string& name, SimulatorState state) {
    return lifecycleSimulatorInfo(udid, name, state);
}

struct AppModelSimulatorsFixture : AppModelLifecycleFixture {
    std::shared_ptr<RecordingSimulators> recording = std::make_shared<RecordingSimulators>();
    std::shared_ptr<FakeSimulatorSource> listing = std::make_shared<FakeSimulatorSource>();
    std::vector<std::string> features;

    void adjustSources(DeviceRegistry::Sources& sources) override { sources.simulatorSource = listing; }
    void SetUp() override {
        AppModelLifecycleFixture::SetUp();
        model->simulators = recording;
        model->featureUsed = [this](const std::string& name) { features.push_back(name); };
        MainQueue::drain();  // this thread is the main thread
    }
    void TearDown() override {
        recording->reads.close();
        listing->listing.close();
        AppModelLifecycleFixture::TearDown();
    }

    // The registry's simulator list now, and what every later listing answers.
    void list(std::vector<SimulatorInfo> simulators, std::map<DeviceIdentifier, DeviceIdentifier> pairedPhones = {}) {
        SimulatorList shown;
        shown.simulators = std::move(simulators);
        shown.pairedPhones = std::move(pairedPhones);
        registry->applySimulatorList(shown);
        listing->listing.answerAll(shown);
    }
    // What listings answer from now on, while the registry keeps its list.
    void listLater(std::vector<SimulatorInfo> simulators) {
        SimulatorList shown;
        shown.simulators = std::move(simulators);
        listing->listing.answerAll(shown);
    }

    // Runs the model's blocking work on a thread of its own while this
    // thread, the main thread, serves the main queue; its failure is
    // rethrown here.
    template <class Work>
    void offMain(Work&& work) {
        std::packaged_task<void()> task(std::forward<Work>(work));
        auto done = task.get_future();
        EndingThread worker(std::move(task));
        const bool finished = MainQueue::runUntil(
            [&] { return done.wait_for(std::chrono::seconds(0)) == std::future_status::ready; },
            std::chrono::seconds(30));
        if (!finished) recording->reads.close();
        worker.join();
        ASSERT_TRUE(finished) << "the work didn't finish";
        done.get();
    }
    // Ends what the fakes still wait for, and fails what comes later.
    virtual void closeScripts() {
        recording->reads.close();
        listing->listing.close();
    }
    // Work begun off the main thread that the test goes on with. Going, it
    // lets the work end: the reads and listings still waiting fail, and the
    // main queue is served until the work is over.
    class Running {
    public:
        Running(AppModelSimulatorsFixture& fixture, Aside<void> done)
            : fixture_(fixture), done_(std::move(done)) {}
        Running(Running&&) = default;
        ~Running() {
            if (!done_.valid() || ready()) return;
            fixture_.closeScripts();
            MainQueue::runUntil([&] { return ready(); }, std::chrono::seconds(30));
        }
        bool ready() const { return done_.wait_for(std::chrono::seconds(0)) == std::future_status::ready; }
        // Serves the main queue until the work ends, then rethrows its failure.
        void finish() {
            ASSERT_TRUE(MainQueue::runUntil([&] { return ready(); }, std::chrono::seconds(30))) << "still running";
            done_.get();
        }

    private:
        AppModelSimulatorsFixture& fixture_;
        Aside<void> done_;
    };
    template <class Work>
    Running begin(Work&& work) {
        return Running(*this, aside(std::forward<Work>(work)));
    }
    bool serveUntil(const std::function<bool()>& done) { return MainQueue::runUntil(done, std::chrono::seconds(30)); }
};

}  // namespace tolvane::testing
