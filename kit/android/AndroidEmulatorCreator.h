#pragma once
// Makes new Android emulators in the background. Each request becomes a
// creation job: the SDK packages the new AVD still lacks are downloaded and
// installed, then the AVD is written and the finished job is handed to the
// app. Jobs can be paused, resumed and cancelled while they download, and
// jobs that need the same package share one download of it.
//
// Confined to the main thread (MainQueue): every operation is called there
// and every step of its tasks runs there; the installer works on task
// threads of its own and only stores byte counts from them.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "android/ADB.h"
#include "android/AndroidEmulatorDefinition.h"
#include "foundation/Signal.h"

namespace tolvane {

struct AndroidInstallItem;
class AndroidPackageInstalling;
struct AndroidRepository;

class AndroidEmulatorCreator : public std::enable_shared_from_this<AndroidEmulatorCreator> {
public:
    struct Job {
        struct State {
            enum class Case { failed, downloading, paused, installing };
            Case kind = Case::downloading;
            std::string message;  // of a failed state: shown unchanged

            static State failed(std::string message) { return {Case::failed, std::move(message)}; }
            static State downloading() { return {Case::downloading, {}}; }
            static State paused() { return {Case::paused, {}}; }
            static State installing() { return {Case::installing, {}}; }
            bool operator==(const State&) const = default;
        };

        std::string id;  // the new emulator's AVD name: the name the job reserves
        AndroidEmulatorDefinition spec;
        bool startWhenReady = false;
        State state;
        std::vector<AndroidInstallItem> items;  // in the order given at creation
        std::int64_t bytesDone = 0;             // an installed item counts in full
        std::int64_t bytesTotal = 0;            // the items' archive sizes
        double bytesPerSecond = 0;
        std::optional<double> secondsLeft;
        std::map<std::string, std::int64_t> itemBytes;  // by transfer key
        std::set<std::string> installed;                // transfer keys

        Job();
        Job(const Job&);
        Job(Job&&) noexcept;
        Job& operator=(const Job&);
        Job& operator=(Job&&) noexcept;
        ~Job();

        const std::string& name() const { return spec.name; }
        double fraction() const;  // 1 without bytes to fetch; at most 1
        int percent() const;      // rounded down
        bool isPaused() const { return state.kind == State::Case::paused; }
        std::optional<std::string> failure() const;

        bool operator==(const Job&) const;
    };

    // The hand-over of a finished job. It runs on a task thread of its own
    // (it may start the emulator and wait for it); the job leaves the list
    // once it returns.
    using ReadyHandler = std::function<void(const Job&)>;

    // `sdk` is asked afresh at each download start (on the download's task)
    // and each AVD write; `clock` gives monotonic seconds for the rates.
    // With `ticks` on, rates are measured every 0.5 s while a download runs;
    // with it off only tick() measures them.
    static std::shared_ptr<AndroidEmulatorCreator> make(std::shared_ptr<AndroidPackageInstalling> installer,
                                                        std::function<AndroidSDK()> sdk,
                                                        std::function<double()> clock, bool ticks = true);
    ~AndroidEmulatorCreator();
    AndroidEmulatorCreator(const AndroidEmulatorCreator&) = delete;
    AndroidEmulatorCreator& operator=(const AndroidEmulatorCreator&) = delete;

    // The jobs in creation order; observers are told when the list changes.
    const Observable<std::vector<Job>>& jobs() const;
    std::optional<Job> job(const std::optional<std::string>& id) const;
    // A job is downloading or installing (paused and failed ones don't count).
    bool isWorking() const;
    // The AVD names of all jobs, whatever their state.
    std::set<std::string> reservedNames() const;

    void setOnReady(ReadyHandler handler);
    const ReadyHandler& onReady() const;

    // The packages an image still needs, at most three: the image, the
    // emulator, the platform tools. Reads the file system only.
    static std::vector<AndroidInstallItem> neededItems(const AndroidSystemImage& image,
                                                       const AndroidRepository& repository, const AndroidSDK& sdk);
    // Writes the AVD (making the AVD home when missing) and registers its
    // names for redaction.
    static void write(const AndroidEmulatorDefinition& spec, const std::filesystem::path& avdHome);

    // Starts a job; the caller has chosen a free AVD name. Answers the job as
    // it was first appended.
    Job create(const AndroidEmulatorDefinition& spec, const std::vector<AndroidInstallItem>& items, bool startWhenReady);
    void pause(const std::string& id);
    void resume(const std::string& id);
    void cancel(const std::string& id);
    // Measures the rates and recomputes the jobs.
    void tick();

private:
    struct Impl;
    AndroidEmulatorCreator(std::shared_ptr<AndroidPackageInstalling> installer, std::function<AndroidSDK()> sdk,
                           std::function<double()> clock, bool ticks);

    void startTransfer(const std::string& key);
    // The outcomes of a current download, on the main thread.
    void transferDone(const std::string& key);
    void transferFailed(const std::string& key, const std::string& message);
    bool isCurrent(const std::string& key, std::uint64_t transfer, std::int64_t generation) const;
    void refresh();
    void stopTransferIfIdle(const std::string& key);
    void recoverFailedJobs();
    void finish(const std::string& id);
    void complete(const std::string& id);
    void startTicker();

    std::unique_ptr<Impl> impl_;
};

}  // namespace tolvane
