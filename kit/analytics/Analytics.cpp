#include "analytics/Analytics.h"

#include <date/date.h>

#include <algorithm>
#include <numeric>
#include <sstream>

#include <nlohmann/json.hpp>

#include "analytics/WebService.h"
#include "foundation/Json.h"
#include "foundation/OwnerOnlyFile.h"
#include "foundation/Paths.h"
#include "foundation/StoredFile.h"
#include "foundation/UserDefaults.h"
#include "foundation/Uuid.h"
#include "logging/Log.h"
#include "platform/BuildInfo.h"
#include "platform/HostSystem.h"

namespace tolvane {

namespace {

constexpr JsonStyle analyticsJson{.sortedKeys = true, .pretty = false};

// The architecture this program was built for.
constexpr const char* builtArchitecture() {
#if defined(__x86_64__)
    return "x86_64";
#elif defined(__aarch64__)
    return "arm64";
#elif defined(__i386__)
    return "i386";
#else
    return "unknown";
#endif
}

// The least counted, then the oldest, go first when the list is too long.
void dropExcess(std::vector<Analytics::Record>& records) {
    if (records.size() <= Analytics::maxPending) return;
    const std::size_t excess = records.size() - Analytics::maxPending;
    std::vector<std::size_t> order(records.size());
    std::iota(order.begin(), order.end(), std::size_t{0});
    std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
        if (records[a].count != records[b].count) return records[a].count < records[b].count;
        return records[a].timestamp < records[b].timestamp;
    });
    std::vector<bool> dropped(records.size(), false);
    for (std::size_t i = 0; i < excess; ++i) dropped[order[i]] = true;
    std::vector<Analytics::Record> kept;
    kept.reserve(Analytics::maxPending);
    for (std::size_t i = 0; i < records.size(); ++i)
        if (!dropped[i]) kept.push_back(std::move(records[i]));
    records = std::move(kept);
}

}  // namespace

std::optional<Analytics::Configuration> Analytics::Configuration::bundled() {
    return bundled(WebService::baseAddress());
}

std::optional<Analytics::Configuration> Analytics::Configuration::bundled(
    const std::optional<std::string>& baseAddress) {
    if (!baseAddress) return std::nullopt;
    const BuildInfo build = BuildInfo::current();
    const auto os = HostSystem().operatingSystemVersion();
    Configuration configuration;
    configuration.endpoint = WebService::appending(*baseAddress, "api/analytics/events");
    configuration.environment = Analytics::environment();
    configuration.appVersion = build.version.empty() ? "0" : build.version;
    configuration.appBuild = build.buildNumber;
    configuration.osVersion = std::to_string(os.majorVersion) + "." + std::to_string(os.minorVersion);
    configuration.arch = builtArchitecture();
    return configuration;
}

std::shared_ptr<Analytics> Analytics::shared() {
    static const std::shared_ptr<Analytics> recorder =
        create(UserDefaults::standard(), defaultStoreURL(), URLLoading::load, [] { return Clock::shared()->now(); });
    return recorder;
}

std::shared_ptr<Analytics> Analytics::create(std::shared_ptr<UserDefaults> defaults, std::filesystem::path storeURL,
                                             Transport transport, std::function<Date()> now) {
    return std::shared_ptr<Analytics>(
        new Analytics(std::move(defaults), std::move(storeURL), std::move(transport), std::move(now)));
}

Analytics::Analytics(std::shared_ptr<UserDefaults> defaults, std::filesystem::path storeURL, Transport transport,
                     std::function<Date()> now)
    : defaults_(std::move(defaults)),
      storeURL_(std::move(storeURL)),
      transport_(std::move(transport)),
      now_(std::move(now)) {
    defaults_->registerDefaults({{enabledKey, true}});
}

Analytics::~Analytics() {
    // The loop holds the recorder weakly; it ends at its next wake.
    state_.read([](const State& state) { state.flushLoop.cancel(); });
}

std::filesystem::path Analytics::defaultStoreURL() {
    return paths::applicationSupport() / "Tolvane" / "analytics-pending.json";
}

std::string Analytics::environment() {
    // The build names no environment of its own.
    return environment(std::nullopt);
}

std::string Analytics::environment(const std::optional<nlohmann::json>& entry) {
    if (entry && entry->is_string()) {
        const auto& name = entry->get_ref<const std::string&>();
        if (name == "production" || name == "beta" || name == "development") return name;
    }
    return "production";
}

bool Analytics::isEnabled() const { return defaults_->boolean(enabledKey).value_or(true); }

void Analytics::setEnabled(bool enabled) {
    defaults_->set(enabledKey, enabled);
    if (enabled) return;
    state_.write([](State& state) { state.pending.clear(); });
    defaults_->remove(installationIDKey);
    deletePendingFile();
}

bool Analytics::isStarted() const {
    return state_.read([](const State& state) { return state.configuration.has_value(); });
}

void Analytics::fold(std::vector<Record>& base, const std::vector<Record>& added) {
    for (const Record& record : added) {
        auto same = std::find_if(base.begin(), base.end(), [&](const Record& existing) {
            return existing.name == record.name && existing.properties == record.properties;
        });
        if (same == base.end()) {
            base.push_back(record);
            continue;
        }
        same->count = std::min(maxCount, same->count + record.count);
        same->timestamp = std::min(same->timestamp, record.timestamp);
    }
    dropExcess(base);
}

Analytics::Outcome Analytics::outcome(int status) {
    if (status >= 200 && status <= 299) return Outcome::accepted;
    if (status == 408 || status == 429) return Outcome::retryLater;
    if (status >= 400 && status <= 499) return Outcome::refused;
    return Outcome::retryLater;
}

std::string Analytics::dateText(Date date) {
    return date::format("%FT%TZ", std::chrono::floor<std::chrono::seconds>(date));
}

std::optional<Analytics::Date> Analytics::date(const std::string& text) {
    std::istringstream in(text);
    date::sys_seconds parsed;
    // g++ 12 at -O2 takes a seconds field inside the date library's parser
    // for unset on one path; it is set before it is read.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif
    in >> date::parse("%FT%TZ", parsed);
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic pop
#endif
    if (in.fail() || in.peek() != std::char_traits<char>::eof()) return std::nullopt;
    return Date(parsed);
}

nlohmann::json Analytics::json(const Record& record) {
    return {{"name", record.name},
            {"properties", record.properties},
            {"count", record.count},
            {"timestamp", dateText(record.timestamp)}};
}

Analytics::Record Analytics::record(const nlohmann::json& object) {
    const auto fail = [] { throw std::invalid_argument("not an analytics record"); };
    if (!object.is_object()) fail();
    const auto name = object.find("name");
    const auto properties = object.find("properties");
    const auto count = object.find("count");
    const auto timestamp = object.find("timestamp");
    if (name == object.end() || !name->is_string()) fail();
    if (properties == object.end() || !properties->is_object()) fail();
    if (count == object.end() || !count->is_number_integer()) fail();
    if (timestamp == object.end() || !timestamp->is_string()) fail();
    Record record;
    record.name = name->get<std::string>();
    for (const auto& [key, value] : properties->items()) {
        if (!value.is_string()) fail();
        record.properties[key] = value.get<std::string>();
    }
    record.count = count->get<std::int64_t>();
    const auto when = date(timestamp->get<std::string>());
    if (!when) fail();
    record.timestamp = *when;
    return record;
}

void Analytics::track(const AnalyticsEvent& event) {
    if (!isEnabled()) return;
    const bool startsFlush = state_.write([&](State& state) {
        if (!state.configuration) return false;
        fold(state.pending, {Record{event.name, event.properties, 1, now_()}});
        if (state.pending.size() < maxBatch || state.sending || state.flushQueued) return false;
        state.flushQueued = true;
        return true;
    });
    if (!startsFlush) return;
    std::weak_ptr<Analytics> weak = weak_from_this();
    Task<>::detached(
        [weak] {
            if (auto recorder = weak.lock()) recorder->flush();
        },
        "tolvane.analytics.flush");
}

std::vector<Analytics::Record> Analytics::loadPendingFile() {
    // A list of at most 500 records, written by this program for this user
    // alone: anything else in its place is told and left where it is.
    const auto stored = StoredFile::read(storeURL_, StoredFile::settingsLimit,
                                         [](const struct stat& st) { return notTheUsersAlone(st, 022); });
    if (stored.state == StoredFile::State::refused) {
        Log::info("Analytics: the events saved for this launch aren't read: " + stored.sentence(storeURL_));
        return {};
    }
    if (stored.state != StoredFile::State::read) return {};
    deletePendingFile();
    try {
        const auto list = readJson(stored.bytes, true);
        if (!list.is_array()) return {};
        std::vector<Record> records;
        for (const auto& object : list) records.push_back(record(object));
        return records;
    } catch (const std::exception&) {
        return {};
    }
}

void Analytics::deletePendingFile() const {
    std::error_code ignored;
    std::filesystem::remove(storeURL_, ignored);
}

void Analytics::start(const Configuration& configuration, bool schedule) {
    const std::vector<Record> loaded = isEnabled() ? loadPendingFile() : std::vector<Record>{};
    const bool first = state_.write([&](State& state) {
        if (state.configuration) return false;
        state.configuration = configuration;
        fold(state.pending, loaded);
        return true;
    });
    if (!first || !schedule) return;
    std::weak_ptr<Analytics> weak = weak_from_this();
    auto loop = Task<>::detached(
        [weak] {
            auto wait = std::chrono::seconds(60);
            for (;;) {
                this_task::sleep(wait);
                auto recorder = weak.lock();
                if (!recorder) return;
                recorder->flush();
                wait = std::chrono::seconds(900);
            }
        },
        "tolvane.analytics.loop");
    state_.write([&](State& state) { state.flushLoop = std::move(loop); });
}

std::string Analytics::installationID() {
    if (auto stored = defaults_->string(installationIDKey); stored && Uuid::parse(*stored)) return *stored;
    std::string made = Uuid::random().string();
    defaults_->set(installationIDKey, made);
    return made;
}

std::optional<Analytics::Batch> Analytics::prepareBatch() {
    const bool enabled = isEnabled();
    return state_.write([&](State& state) -> std::optional<Batch> {
        state.flushQueued = false;
        if (!enabled || !state.configuration || state.sending || state.pending.empty()) return std::nullopt;
        state.sending = true;
        const auto end = state.pending.begin() + static_cast<std::ptrdiff_t>(std::min(maxBatch, state.pending.size()));
        state.inFlight.assign(state.pending.begin(), end);
        state.pending.erase(state.pending.begin(), end);
        return Batch{state.inFlight, *state.configuration, installationID()};
    });
}

Analytics::Outcome Analytics::send(const Batch& batch) {
    URLRequest request;
    request.url = batch.configuration.endpoint;
    request.timeout = 30;
    request.method = "POST";
    request.headers = {{"Content-Type", "application/json"}, {"Accept", "application/json"}};
    try {
        nlohmann::json events = nlohmann::json::array();
        for (const Record& record : batch.records) events.push_back(json(record));
        const nlohmann::json body = {
            {"installationId", batch.installationID},
            {"environment", batch.configuration.environment},
            {"app", {{"version", batch.configuration.appVersion}, {"build", batch.configuration.appBuild}}},
            {"os", {{"version", batch.configuration.osVersion}, {"arch", batch.configuration.arch}}},
            {"sentAt", dateText(now_())},
            {"events", std::move(events)}};
        request.body = writeJson(body, analyticsJson);
        const auto response = transport_(request);
        if (response.status < 100 || response.status > 599) return Outcome::retryLater;
        return outcome(response.status);
    } catch (const std::exception&) {
        return Outcome::retryLater;
    }
}

void Analytics::flush() {
    for (;;) {
        auto batch = prepareBatch();
        if (!batch) return;
        const Outcome result = send(*batch);
        const bool enabled = isEnabled();
        const bool more = state_.write([&](State& state) {
            state.sending = false;
            state.inFlight.clear();
            if (result == Outcome::retryLater) {
                if (enabled) {
                    std::vector<Record> back = batch->records;
                    fold(back, state.pending);
                    state.pending = std::move(back);
                }
                return false;
            }
            return !state.pending.empty();
        });
        if (result == Outcome::refused)
            Log::info("Analytics: the server refused a batch of " + std::to_string(batch->records.size()) +
                      " events; dropped it");
        if (!more) return;
    }
}

void Analytics::saveForNextLaunch() {
    bool started = false;
    std::vector<Record> keep = state_.write([&](State& state) {
        state.flushLoop.cancel();
        state.flushLoop = Task<>();
        started = state.configuration.has_value();
        std::vector<Record> records = state.inFlight;
        fold(records, state.pending);
        return records;
    });
    if (!isEnabled() || !started) return;
    if (keep.empty()) {
        deletePendingFile();
        return;
    }
    try {
        nlohmann::json list = nlohmann::json::array();
        for (const Record& record : keep) list.push_back(json(record));
        writeOwnerOnlyFile(storeURL_, writeJson(list, analyticsJson));
    } catch (const std::exception& failure) {
        Log::error("Analytics: couldn't save " + std::to_string(keep.size()) +
                   " events for the next launch: " + failure.what());
    }
}

}  // namespace tolvane
