#pragma once
// Anonymous usage events, counted and sent to the vendor's web service in
// batches. Identical events waiting in the queue are one record with a
// count and the time of the first; the queue holds at most 500 records and a
// batch at most 100. A batch the server refuses is dropped, one that could
// not be delivered goes back to the front of the queue, and what is unsent
// at quit waits in a file for the next launch. Events carry only fixed
// words, classifications, setting values and tool names, never the user's
// own text.
//
// One process-wide recorder; nothing happens until start() is given a
// configuration, and a build that names no web service never gives one.
// Every call is safe from any thread; the state lock is never held across a
// request or a file access.
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "analytics/AnalyticsEvent.h"
#include "foundation/Lock.h"
#include "foundation/Task.h"
#include "platform/URLLoading.h"

namespace tolvane {

class UserDefaults;

class Analytics : public std::enable_shared_from_this<Analytics> {
public:
    using Date = std::chrono::system_clock::time_point;
    // Performs one request: the answer, or URLError (or another error) when
    // there is none.
    using Transport = std::function<URLLoading::Response(const URLRequest&)>;

    struct Configuration {
        std::string endpoint;  // where batches are posted
        std::string environment;
        std::string appVersion;
        std::string appBuild;
        std::string osVersion;
        std::string arch;
        bool operator==(const Configuration&) const = default;

        // From the build's web-service address; none when it names none.
        static std::optional<Configuration> bundled();
        static std::optional<Configuration> bundled(const std::optional<std::string>& baseAddress);
    };

    struct Record {
        std::string name;
        std::map<std::string, std::string> properties;
        std::int64_t count = 1;  // 1 to 10000 identical events
        Date timestamp;          // the earliest of them
        bool operator==(const Record&) const = default;
    };

    // How a batch fared.
    enum class Outcome { accepted, refused, retryLater };

    static constexpr std::size_t maxPending = 500;
    static constexpr std::size_t maxBatch = 100;
    static constexpr std::int64_t maxCount = 10000;
    static constexpr const char* enabledKey = "analyticsEnabled";
    static constexpr const char* installationIDKey = "analyticsInstallationID";

    // The recorder of the process: the standard defaults, the default store
    // and the system clock, requests through libcurl.
    static std::shared_ptr<Analytics> shared();
    static std::shared_ptr<Analytics> create(std::shared_ptr<UserDefaults> defaults, std::filesystem::path storeURL,
                                             Transport transport, std::function<Date()> now);
    ~Analytics();
    Analytics(const Analytics&) = delete;
    Analytics& operator=(const Analytics&) = delete;

    // "Tolvane/analytics-pending.json" under Application Support.
    static std::filesystem::path defaultStoreURL();
    // "production", "beta" or "development" as the build names it; else
    // "production".
    static std::string environment();
    static std::string environment(const std::optional<nlohmann::json>& entry);

    // Reading and writing "analyticsEnabled"; turning it off also empties
    // the queue, forgets the installation id and deletes the pending file.
    bool isEnabled() const;
    void setEnabled(bool enabled);
    bool isStarted() const;

    // The first call sets the configuration for the rest of the process and
    // takes in the previous launch's unsent records; with `schedule` a
    // background loop flushes after 60 seconds and then every 15 minutes.
    void start(const Configuration& configuration, bool schedule);
    // Queues the event; in memory only, returns at once. Dropped before
    // start() and while analytics are off. A queue of 100 records or more
    // starts an early flush.
    void track(const AnalyticsEvent& event);
    // Sends batches until nothing more can be sent now; blocks.
    void flush();
    // Stops the periodic flush and keeps what is unsent (the batch in flight
    // first) in the pending file, on the calling thread.
    void saveForNextLaunch();

    // Folds the new records into the list: an identical record (same name
    // and properties) adds its count (at most 10000) and keeps the earlier
    // time; others are appended. Past 500 records the least counted, then
    // the oldest, are dropped; the rest keep their order.
    static void fold(std::vector<Record>& base, const std::vector<Record>& added);
    // The outcome of an answer's HTTP status.
    static Outcome outcome(int status);

    // Dates as the batches and the pending file write them:
    // "2025-01-31T09:15:00Z".
    static std::string dateText(Date date);
    static std::optional<Date> date(const std::string& text);
    // A record's JSON object; reading throws unless all four keys are there
    // with the right types.
    static nlohmann::json json(const Record& record);
    static Record record(const nlohmann::json& object);

private:
    Analytics(std::shared_ptr<UserDefaults> defaults, std::filesystem::path storeURL, Transport transport,
              std::function<Date()> now);

    struct State {
        std::optional<Configuration> configuration;
        std::vector<Record> pending;
        std::vector<Record> inFlight;
        bool sending = false;
        bool flushQueued = false;
        Task<> flushLoop;
    };
    struct Batch {
        std::vector<Record> records;
        Configuration configuration;
        std::string installationID;
    };

    std::optional<Batch> prepareBatch();
    Outcome send(const Batch& batch);
    // The stored id when it is a UUID; else a new one, stored. Under the lock.
    std::string installationID();
    std::vector<Record> loadPendingFile();
    void deletePendingFile() const;

    Protected<State> state_;
    std::shared_ptr<UserDefaults> defaults_;
    std::filesystem::path storeURL_;
    Transport transport_;
    std::function<Date()> now_;
};

}  // namespace tolvane
