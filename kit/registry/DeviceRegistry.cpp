/*
 * Keeps the list of devices, fed by usbmuxd events, simulator and Android listings, CoreDevice and
 * readiness probes. Its state is changed on the main thread: slow reads run in tasks or on the
 * readiness queue and post their answers back there. Meanwhile a device may leave or a newer
 * request may start, so late answers are matched against a generation, a token or a listing number
 * before they count. A change of the device, removed or Android list rebuilds the published
 * listing. start() begins the watching and stop() ends it.
 */
#include "registry/DeviceRegistry.h"

#include <sys/socket.h>

#include <algorithm>
#include <cmath>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "android/AndroidSource.h"
#include "devices/DeviceIssue.h"
#include "foundation/DeviceIdentifier.h"
#include "foundation/DispatchQueue.h"
#include "foundation/HostWords.h"
#include "foundation/JsonMembers.h"
#include "foundation/MainQueue.h"
#include "foundation/Text.h"
#include "foundation/TolvaneError.h"
#include "foundation/UserDefaults.h"
#include "logging/Log.h"
#include "logging/Redactor.h"
#include "native/CoreDeviceSource.h"
#include "protocols/usbmux/UsbmuxListener.h"
#include "registry/RegistryMainThread.h"

namespace tolvane {

using namespace std::chrono_literals;
using nlohmann::json;

namespace {

using registry::onMain;
using registry::postToMain;
using registry::Weak;

// A lockdown value as text: texts as they are, anything else as written.
std::optional<std::string> describeValue(const json& value) {
    // A JSON null counts as no value. dump() would put quotes around a text, so texts are taken
    // out directly; the number 1 becomes the text 1.
    if (value.is_null()) return std::nullopt;
    if (value.is_string()) return value.get<std::string>();
    return value.dump();
}


}  // namespace

// ---- Listing kinds

template <>
struct DeviceRegistry::ListingKind<SimulatorList> {
    // Pointers to the registry's members let refreshListing() and runListing() serve both kinds
    // with the same code, while each kind keeps its own counters and flags.
    static constexpr auto started = &DeviceRegistry::listsStarted;
    static constexpr auto applied = &DeviceRegistry::listsApplied;
    static constexpr auto listedOnce = &DeviceRegistry::simulatorsListedOnce;
    static constexpr auto running = &DeviceRegistry::listingSimulators;
    static constexpr auto again = &DeviceRegistry::listSimulatorsAgain;
    static constexpr auto source = &DeviceRegistry::simulatorSource;
    static constexpr const char* failurePrefix = "simulators: ";
    static void apply(DeviceRegistry& r, const SimulatorList& list) { r.applySimulatorList(list); }
};

template <>
struct DeviceRegistry::ListingKind<AndroidList> {
    static constexpr auto started = &DeviceRegistry::emulatorListsStarted;
    static constexpr auto applied = &DeviceRegistry::emulatorListsApplied;
    static constexpr auto listedOnce = &DeviceRegistry::emulatorsListedOnce;
    static constexpr auto running = &DeviceRegistry::listingEmulators;
    static constexpr auto again = &DeviceRegistry::listEmulatorsAgain;
    static constexpr auto source = &DeviceRegistry::androidSource;
    static constexpr const char* failurePrefix = "emulators: ";
    static void apply(DeviceRegistry& r, const AndroidList& list) { r.applyAndroidList(list); }
};

// ---- Making and running

void DeviceRegistry::Pending::cancel() const {
    // Cancelling the task ends a sleep that is still going on. Once the sleep is over and the body
    // waits in the main queue, the flag is what keeps it from running.
    if (cancelled) *cancelled = true;
    task.cancel();
}

std::shared_ptr<DeviceRegistry> DeviceRegistry::create(Sources sources) {
    return std::shared_ptr<DeviceRegistry>(new DeviceRegistry(std::move(sources)));
}

DeviceRegistry::DeviceRegistry(Sources sources)
    : simulatorSource(std::move(sources.simulatorSource)),
      androidSource(std::move(sources.androidSource)),
      coreDeviceSource(std::move(sources.coreDeviceSource)),
      pairedWatchSource(std::move(sources.pairedWatchSource)),
      defaults(sources.defaults ? std::move(sources.defaults) : UserDefaults::standard()),
      makeListener(std::move(sources.makeListener)),
      listUsbmuxDevices(std::move(sources.listUsbmuxDevices)),
      loadValues(std::move(sources.loadValues)),
      runProbe(std::move(sources.runProbe)),
      enableWiFi(std::move(sources.enableWiFi)),
      namedUsbmuxdAddress(std::move(sources.namedUsbmuxdAddress)) {
    transport_ = preferredNativeTransport(*defaults);
    hiddenSimulators_.set(loadTextSet(*defaults, "hiddenSimulators"));
    hiddenEmulators_.set(loadTextSet(*defaults, "hiddenEmulators"));
    removedDevices_.set(loadRemovedDevices(*defaults));
    // Connected before anyone else can be, so that a listener told of a
    // change finds the listing already made over it (or, inside a change
    // of several steps, still the one from before them all).
    listingUpdates_.push_back(allDevices_.changed.connect([this](const auto&) { updateListing(); }));
    listingUpdates_.push_back(removedDevices_.changed.connect([this](const auto&) { updateListing(); }));
    listingUpdates_.push_back(androidList_.changed.connect([this](const auto&) { updateListing(); }));
    updateListing();
}

void DeviceRegistry::updateListing() {
    // While a hold is in place the change is just noted as stale, and the next call without a hold
    // makes one listing that covers it. Each listing is a new constant object, so a reader that
    // kept an earlier one sees it unchanged.
    listingStale_ = listingHolds_ > 0;
    if (listingStale_) return;
    listing_.set(std::make_shared<const Listing>(Listing{devices(), removedDevicesHere(), androidList_.get(), usbmuxdProblem_}));
}

DeviceRegistry::~DeviceRegistry() { stop(); }

DispatchQueue& DeviceRegistry::readinessQueue() {
    // Kept for the life of the process: a probe still blocked at exit must
    // not hold the exit up.
    static auto* queue = new DispatchQueue("tolvane.readiness", DispatchQueue::Kind::concurrent);
    return *queue;
}

// Runs body on the main thread after the delay, unless the returned Pending was cancelled or the
// registry is gone by then. The sleep runs in a task of its own and holds the registry weakly.
// body gets the flag of its own Pending, by which it can tell whether a map entry is still its own
// or that of a later call for the same device.
DeviceRegistry::Pending DeviceRegistry::later(
    std::chrono::nanoseconds delay,
    std::function<void(DeviceRegistry&, const std::shared_ptr<std::atomic<bool>>& flag)> body) {
    Pending pending;
    pending.cancelled = std::make_shared<std::atomic<bool>>(false);
    auto flag = pending.cancelled;
    Weak weak = weak_from_this();
    pending.task = Task<void>::spawn(
        [weak, flag, delay, body = std::move(body)] {
            try {
                this_task::sleep(delay);
            } catch (const CancellationError&) {
                return;
            }
            MainQueue::post([weak, flag, body] {
                if (*flag) return;
                if (auto self = weak.lock()) body(*self, flag);
            });
        },
        "tolvane.registry");
    return pending;
}

void DeviceRegistry::start() {
    // Its own flag: a registry without a usbmuxd listener has nothing else
    // that tells a second start apart from the first.
    if (watching) return;
    watching = true;
    lookStarted = true;
    Weak weak = weak_from_this();
    if (makeListener) {
        listener = makeListener([weak](const Usbmux::Event& event) {
            postToMain(weak, [event](DeviceRegistry& r) { r.handleUsbmuxEvent(event); });
        });
        // Hooked up before the listener starts, so a problem met while it starts is told too. This
        // is done just for a named usbmuxd address.
        if (listener && namedUsbmuxdAddress)
            listener->reachChanged = [weak](const std::optional<std::string>& problem) {
                postToMain(weak, [problem](DeviceRegistry& r) { r.usbmuxdReachChanged(problem); });
            };
        if (listener) listener->start();
    }
    if (simulatorSource) {
        simulatorSource->watch([weak] { postToMain(weak, [](DeviceRegistry& r) { r.restartSimulatorRefresh(); }); });
        refreshSimulators();
    }
    if (androidSource) {
        androidSource->watch([weak] { postToMain(weak, [](DeviceRegistry& r) { r.refreshEmulators(); }); });
        refreshEmulators();
    }
    startCoreDevicePolling();
}

// Also the destructor's whole work, so it must cope with a registry that was not started: each
// part is checked before use. Removals and checks still waiting are cancelled through Pending,
// which also stops bodies already queued. Probes and reads under way are not waited for.
void DeviceRegistry::stop() {
    watching = false;
    if (listener) {
        int fd = -1;
        listener->lock.around([&] {
            listener->running = false;
            fd = listener->fd;
        });
        // Ends the listener's blocking read.
        if (fd >= 0) ::shutdown(fd, SHUT_RDWR);
        listener.reset();
    }
    if (simulatorSource) simulatorSource->stopWatching();
    if (androidSource) androidSource->stopWatching();
    if (simulatorRefresh) simulatorRefresh->cancel();
    simulatorRefresh.reset();
    if (coreDevicePolling) coreDevicePolling->cancel();
    coreDevicePolling.reset();
    for (auto& [udid, task] : pendingRemoval) task.cancel();
    pendingRemoval.clear();
    for (auto& [udid, task] : recheckTasks) task.cancel();
    recheckTasks.clear();
}

// ---- The device list

std::vector<DeviceRecord> DeviceRegistry::devices() const {
    if (removedDevices_.get().empty()) return allDevices_.get();
    std::vector<DeviceRecord> shown;
    for (const auto& record : allDevices_.get())
        if (!isRemoved(record)) shown.push_back(record);
    return shown;
}

// Matches the exact text and passes over removed devices. anyRecord() finds those as well, and the
// checks and reads below use it, so a removed device's record stays current.
std::optional<DeviceRecord> DeviceRegistry::device(std::string_view udid) const {
    for (const auto& record : allDevices_.get())
        if (record.udid.text() == udid && !isRemoved(record)) return record;
    return std::nullopt;
}

std::optional<DeviceRecord> DeviceRegistry::anyRecord(std::string_view udid) const {
    for (const auto& record : allDevices_.get())
        if (record.udid.text() == udid) return record;
    return std::nullopt;
}

// The first source with a non-empty name wins: the device list, the removed devices, then the
// simulator and Android listings, which can name a device that has no record. Removed devices are
// compared as identifiers, the others by exact text.
std::optional<std::string> DeviceRegistry::knownName(std::string_view udid) const {
    if (const auto record = anyRecord(udid); record && !record->name.empty()) return record->name;
    const DeviceIdentifier device(udid);
    for (const auto& removed : removedDevices_.get())
        if (removed.udid == device && !removed.name.empty()) return removed.name;
    for (const auto& simulator : simulatorList_.get().simulators)
        if (simulator.udid.text() == udid && !simulator.name.empty()) return simulator.name;
    for (const auto& emulator : androidList_.get().emulators)
        if (emulator.avdName == udid && !emulator.name.empty()) return emulator.name;
    return std::nullopt;
}

bool DeviceRegistry::isRemoved(const DeviceRecord& record) const {
    if (record.isVirtual()) return false;
    const auto& removed = removedDevices_.get();
    const DeviceIdentifier device(record.udid);
    return std::any_of(removed.begin(), removed.end(),
                       [&](const RemovedDevice& r) { return r.udid == device; });
}

void DeviceRegistry::store(const DeviceRecord& record) {
    // Its UDID and name never reach the log as they are.
    Redactor::registerNames(record.redactedNames(), record.logTag());
    if (!removedDevices_.get().empty()) refreshRemovedEntry(record);
    // Works on a copy and sets it once, after sorting, so listeners get one change with the list
    // complete and in order. A record with the same UDID text is replaced, not added a second
    // time.
    auto list = allDevices_.get();
    auto it = std::find_if(list.begin(), list.end(),
                           [&](const DeviceRecord& r) { return r.udid.text() == record.udid.text(); });
    if (it != list.end())
        *it = record;
    else
        list.push_back(record);
    sortDevices(list);
    allDevices_.set(std::move(list));
}

// Devices on a cable come first, then those reached otherwise, then simulators, then emulators.
// The virtual kinds are tested first, so the cable test decides among physical devices alone.
int DeviceRegistry::orderRank(const DeviceRecord& record) {
    if (record.isEmulator()) return 3;
    if (record.isSimulator()) return 2;
    if (record.usbDeviceID || (record.androidPhone && record.androidPhone->isUSB())) return 0;
    return 1;
}

std::string DeviceRegistry::watchStatusText(const std::optional<WatchStatus>& status) {
    if (!status) return "?";
    std::string text = status->needsXcode       ? "no Xcode on " TOLVANE_THIS_COMPUTER
                       : !status->pairedWithMac ? "not paired with " TOLVANE_THIS_COMPUTER
                       : status->reachable      ? "reached by CoreDevice over Wi-Fi"
                                                : "paired, not nearby";
    if (!status->phones.empty()) text += fmt::format("; paired with {}", fmt::join(status->phones, ", "));
    return text;
}

// Rank decides first, then the name, then the system version, where a missing one counts as an
// empty text. Devices equal in all three keep their order, as sortDevices() sorts stably, so they
// don't change places from one update to the next.
bool DeviceRegistry::precedes(const DeviceRecord& a, const DeviceRecord& b) {
    int ra = orderRank(a), rb = orderRank(b);
    if (ra != rb) return ra < rb;
    if (int byName = text::localizedStandardCompare(a.name, b.name)) return byName < 0;
    return text::compareNumeric(a.osVersion.value_or(""), b.osVersion.value_or("")) < 0;
}

void DeviceRegistry::sortDevices(std::vector<DeviceRecord>& records) {
    std::stable_sort(records.begin(), records.end(), precedes);
}

void DeviceRegistry::sortRemovedDevices(std::vector<RemovedDevice>& removed) {
    std::stable_sort(removed.begin(), removed.end(), [](const RemovedDevice& a, const RemovedDevice& b) {
        return text::localizedStandardCompare(a.name, b.name) < 0;
    });
}

void DeviceRegistry::sortCoreDeviceListings(std::vector<CoreDeviceInfo>& listings) {
    std::stable_sort(listings.begin(), listings.end(), [](const CoreDeviceInfo& a, const CoreDeviceInfo& b) {
        return a.udid.text() < b.udid.text();
    });
}

void DeviceRegistry::setTransport(NativeTransport transport) {
    if (transport == transport_) return;
    transport_ = transport;
    // A device whose probe said false was passed over while the transport was USB, as
    // connectOverWiFi() then returns at once; a change away from USB catches up on it here. One
    // already asked during this attachment is not asked again.
    const auto records = allDevices_.get();
    for (const auto& record : records)
        if (record.probe && record.probe->wifiConnections == false) connectOverWiFi(record.udid.text());
}

// ---- Listings

void DeviceRegistry::refreshSimulators() { refreshListing<SimulatorList>(); }
void DeviceRegistry::refreshEmulators() { refreshListing<AndroidList>(); }
void DeviceRegistry::listSimulators() { runListing<SimulatorList>(weak_from_this()); }
void DeviceRegistry::listAndroid() { runListing<AndroidList>(weak_from_this()); }

void DeviceRegistry::restartSimulatorRefresh() {
    // Notices at 0, 100 and 200 ms each restart the wait, so one listing begins at about 350 ms.
    if (simulatorRefresh) simulatorRefresh->cancel();
    // A burst of change notices yields one listing, shortly after the last.
    simulatorRefresh = later(150ms, [](DeviceRegistry& r, const auto&) { r.refreshSimulators(); });
}

// Lets one background listing of a kind run at a time. Calls that come while it runs set again,
// and however many there are, one more listing follows. That one starts after the last of them, so
// it sees the changes they were made for: ten calls during a run give two listings in all.
template <class List>
void DeviceRegistry::refreshListing() {
    using Kind = ListingKind<List>;
    if (!(this->*Kind::source)) return;
    if (this->*Kind::running) {
        this->*Kind::again = true;
        return;
    }
    this->*Kind::running = true;
    Weak weak = weak_from_this();
    Task<void>::spawn(
        [weak] {
            try {
                runListing<List>(weak);
            } catch (const CancellationError&) {
            }
            // A cancelled listing gets here too. If running stayed set, later refreshes would just
            // set again and none would start.
            postToMain(weak, [](DeviceRegistry& r) {
                r.*Kind::running = false;
                if (std::exchange(r.*Kind::again, false)) r.refreshListing<List>();
            });
        },
        "tolvane.registry.list");
}

// Takes a number and the source on the main thread, lists on the calling thread, then applies the
// result on the main thread. The shared_ptr keeps the source alive while list() runs, even if the
// registry goes meanwhile.
template <class List>
void DeviceRegistry::runListing(const Weak& weak) {
    using Kind = ListingKind<List>;
    using Source = typename std::remove_reference_t<decltype(std::declval<DeviceRegistry&>().*Kind::source)>::element_type;
    struct Started {
        std::int64_t number = 0;
        std::shared_ptr<Source> source;
    };
    auto started = onMain<Started>(weak, [](DeviceRegistry& r) {
        if (!(r.*Kind::source)) return Started{};
        return Started{++(r.*Kind::started), r.*Kind::source};
    });
    if (!started || !started->source) return;

    try {
        List list = started->source->list();
        onMain<bool>(weak, [number = started->number, list = std::move(list)](DeviceRegistry& r) {
            // Numbered: a listing started earlier never overwrites a later one.
            if (r.*Kind::applied < number) {
                // With listings 4 and 5 under way and 5 done first, applied is 5, so 4 fails the
                // test above and is thrown away.
                r.*Kind::applied = number;
                Kind::apply(r, list);
            }
            // Counted in the step that applies it: whoever sees the listing
            // on the main thread also sees it counted by waitUntilListed.
            r.*Kind::listedOnce = true;
            return true;
        });
        return;
    } catch (const CancellationError&) {
        throw;
    } catch (const std::exception& e) {
        Log::info(std::string(Kind::failurePrefix) + displayDescription(e));
    }
    // A failure counts as listed too: otherwise waitUntilListed() could use up its timeout on a
    // source that can't list. A cancelled listing was rethrown above and doesn't count.
    onMain<bool>(weak, [](DeviceRegistry& r) {
        r.*Kind::listedOnce = true;
        return true;
    });
}

// True once each source the registry has was listed and each of the given UDIDs has a record. A
// source that isn't there is not waited for, and an empty udids passes. Removed devices count, as
// anyRecord() finds them.
bool DeviceRegistry::firstListingIn(const std::vector<std::string>& udids) const {
    if (simulatorSource && !simulatorsListedOnce) return false;
    if (androidSource && !emulatorsListedOnce) return false;
    if (coreDeviceSource && !coreDevicesListedOnce) return false;
    return std::all_of(udids.begin(), udids.end(), [&](const std::string& udid) { return anyRecord(udid).has_value(); });
}

// Asks usbmuxd on the readiness queue and blocks the caller until the answer is there. Each path
// has to resolve the waiter, or the caller would go on waiting; that is why any exception ends as
// an empty list.
std::vector<std::string> DeviceRegistry::usbmuxUDIDs() const {
    if (!listUsbmuxDevices) return {};
    Waiter<std::vector<std::string>> result;
    readinessQueue().async([list = listUsbmuxDevices, result] {
        std::vector<std::string> udids;
        try {
            for (const auto& device : list()) udids.push_back(device.udid);
        } catch (...) {
            udids.clear();  // a failed listing counts as an empty one
        }
        result.resolve(std::move(udids));
    });
    return result.wait();
}

// Blocks until the first listings are in or the timeout has passed, and marks the look as done in
// both cases, so later calls return at once. Before start() there is nothing to wait for and it
// returns without the mark. It must not block the main thread, where the listings it waits for are
// applied.
void DeviceRegistry::waitUntilListed(double timeout) {
    if (listedOnce) return;
    Weak weak = weak_from_this();
    try {
        struct Begin {
            bool wait = false;
            bool usbmux = false;
        };
        auto begin = onMain<Begin>(weak, [](DeviceRegistry& r) {
            return Begin{r.lookStarted && !r.listedOnce, r.listener != nullptr};
        });
        if (!begin || !begin->wait) return;
        auto clock = Clock::shared();
        auto deadline =
            clock->monotonic() + std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::duration<double>(timeout));
        std::vector<std::string> udids;
        if (begin->usbmux) udids = usbmuxUDIDs();
        while (clock->monotonic() < deadline) {
            auto done = onMain<bool>(weak, [udids](DeviceRegistry& r) { return r.firstListingIn(udids); });
            if (!done) return;
            if (*done) break;
            clock->sleep(50ms);
        }
        onMain<bool>(weak, [](DeviceRegistry& r) {
            r.listedOnce = true;
            return true;
        });
    } catch (const CancellationError&) {
        // The caller went away; a later wait still waits.
    }
}

// ---- Persisted values

std::vector<RemovedDevice> DeviceRegistry::loadRemovedDevices(UserDefaults& defaults) {
    std::vector<RemovedDevice> removed;
    if (auto bytes = defaults.data("removedDevices")) {
        removed = decodeRemovedDevices(*bytes);
    }
    // The older form: a plain list of UDIDs, moved in once.
    std::vector<std::string> older;
    if (auto stored = defaults.object("hiddenUnsupportedDevices"); stored && stored->is_array())
        for (const auto& entry : *stored)
            if (entry.is_string()) older.push_back(entry.get<std::string>());
    if (older.empty()) return removed;
    for (const auto& udid : older) {
        const DeviceIdentifier device(udid);
        bool known = std::any_of(removed.begin(), removed.end(),
                                 [&](const RemovedDevice& r) { return r.udid == device; });
        // The older list holds just UDIDs, so the UDID serves as the name too. The check above
        // also keeps a UDID listed twice from being added twice.
        if (!known) removed.push_back({device, udid, "iphone"});
    }
    // Saved before the older key is removed: if the process ends between the two, the next load
    // finds the older entries again and skips those already known.
    defaults.setData("removedDevices", encodeRemovedDevices(removed));
    defaults.remove("hiddenUnsupportedDevices");
    return removed;
}

std::map<std::string, std::string> DeviceRegistry::storedEnclosureColors() const {
    // Read entry by entry: a value that is not a text is skipped, so one
    // bad entry never hides the colours of every other device.
    std::map<std::string, std::string> colors;
    auto stored = defaults->object("deviceEnclosureColors");
    if (!stored || !stored->is_object()) return colors;
    for (const auto& [udid, color] : stored->items())
        if (color.is_string()) colors.emplace(udid, color.get<std::string>());
    return colors;
}

void DeviceRegistry::storeEnclosureColor(const std::string& udid, const std::string& color) {
    // Only this device's entry changes: whatever else the cache holds,
    // readable here or not, is written back as it was.
    auto stored = defaults->object("deviceEnclosureColors");
    json colors = stored && stored->is_object() ? *stored : json::object();
    colors[udid] = color;
    defaults->set("deviceEnclosureColors", std::move(colors));
}

void DeviceRegistry::saveHiddenEmulators() {
    const auto& hidden = hiddenEmulators_.get();
    defaults->set("hiddenEmulators", json(std::vector<std::string>(hidden.begin(), hidden.end())));
}

// ---- Readiness checks

std::int64_t DeviceRegistry::generation(const std::string& udid) const {
    // A device not dropped so far has no entry and counts as generation 0; removeRecord() makes it
    // 1, so an answer noted with 0 no longer matches. The entry must outlive the record: back at
    // 0, an old answer would match again.
    auto it = generations.find(udid);
    return it == generations.end() ? 0 : it->second;
}

// Sends the request to whatever knows this kind of device: the simulator listing, the Android
// source, or else a read of the missing version and a probe. check() does nothing without a
// version, so then the read calls it once it succeeds.
void DeviceRegistry::recheck(const std::string& udid) {
    auto record = anyRecord(udid);
    if (record && record->isSimulator()) return refreshSimulators();
    if (record && record->isAndroid()) return relinkOffline(*record);
    if (record && (record->isCableless() || record->isUnpairedNetworkDevice())) refreshCoreDevices();
    // Looked up again, as refreshing CoreDevice may have changed or removed the record.
    record = anyRecord(udid);
    if (record && !record->osVersion && record->muxDeviceID() && !infoRequests.contains(udid) &&
        !record->isUnpairedNetworkDevice())
        requestDeviceInfo(udid, *record->muxDeviceID(), 0);
    check(udid);
}

// Offline links that aren't USB are linked again one after another in a task, and the new listing
// follows the last, so that it shows their outcome. Without such a link the listing starts at
// once.
void DeviceRegistry::relinkOffline(const DeviceRecord& record) {
    std::vector<std::string> stale;
    if (record.androidPhone)
        for (const auto& link : record.androidPhone->links) {
            // Its name and details are read again: one changed on the phone
            // since shows.
            if (link.serial && androidSource) androidSource->readAgain(*link.serial);
            if (!link.isUSB && link.serial && link.state == AndroidPhone::State::offline) stale.push_back(*link.serial);
        }
    if (stale.empty() || !androidSource) return refreshEmulators();
    Weak weak = weak_from_this();
    Task<void>::spawn(
        [weak, source = androidSource, stale] {
            for (const auto& serial : stale) source->relink(serial);
            postToMain(weak, [](DeviceRegistry& r) { r.refreshEmulators(); });
        },
        "tolvane.registry.relink");
}

// Starts a probe of the device. While one is under way a request is just kept in checkAgain, which
// finishCheck() turns into one more probe, however many requests came. Devices that CoreDevice
// alone knows get a probe made from stored state, at once and without the queue.
void DeviceRegistry::check(const std::string& udid) {
    auto record = anyRecord(udid);
    // Without its version the device is not probed yet: its information
    // read checks it once it knows the version.
    if (!record || !record->osVersion) return;
    auto osIssue = DeviceSupport::osIssue(record->osVersion);
    if (osIssue && osIssue->is(DeviceIssue::Case::osTooOld)) return;

    if (record->isCoreDeviceOnly()) {
        // CoreDevice already says what the probe would.
        DeviceProbe probe;
        probe.connected = true;
        bool unpaired = unpairedAt.contains(udid);
        probe.paired = !unpaired;
        probe.trusted = !unpaired;
        if (auto it = coreDevices.find(udid); it != coreDevices.end()) probe.developerMode = it->second.developerMode;
        applyProbe(probe, udid);
        return;
    }

    if (checking.contains(udid)) {
        checkAgain.insert(udid);
        return;
    }
    checking.insert(udid);
    if (auto it = recheckTasks.find(udid); it != recheckTasks.end()) {
        it->second.cancel();
        recheckTasks.erase(it);
    }
    auto noted = generation(udid);
    auto startedAt = Clock::shared()->now();
    Weak weak = weak_from_this();
    readinessQueue().async([weak, probe = runProbe, udid, noted, startedAt] {
        auto answer = probe(udid);
        postToMain(weak, [udid, noted, startedAt, answer](DeviceRegistry& r) { r.finishCheck(udid, noted, startedAt, answer); });
    });
}

void DeviceRegistry::finishCheck(const std::string& udid, std::int64_t noted, Clock::WallTime startedAt,
                                 const DeviceProbe& answer) {
    // Dropped meanwhile: the drop already cleared `checking`.
    if (generation(udid) != noted) return;
    checking.erase(udid);
    if (answer.trusted == true) {
        auto it = unpairedAt.find(udid);
        // A probe begun before the unpairing may still have seen the old trust, so it doesn't lift
        // the mark. Unpaired at 12:00:05, a probe started at 12:00:03 leaves it; one started at
        // 12:00:06 that finds trust removes it.
        if (it != unpairedAt.end() && it->second < startedAt) unpairedAt.erase(it);
    }
    applyProbe(answer, udid);
    // Comes after checking has let go of the UDID; otherwise the new check would just be noted
    // again.
    if (checkAgain.erase(udid) > 0) check(udid);
}

// Takes a probe's answer into the record and decides what follows: another look soon, a request
// for Wi-Fi connections, a look-up of watches. An answer for a device that has gone or
// disconnected is dropped. The record is stored just when the answer differs from the last, so
// repeated checks don't stir the listeners.
void DeviceRegistry::applyProbe(const DeviceProbe& probe, const std::string& udid) {
    auto record = anyRecord(udid);
    if (!record || !record->isConnected()) return;

    // A device that just appeared is often not found at once: ask again a
    // few times before believing it.
    if (!probe.connected && !probe.error) {
        auto& missed = misses[udid];
        // missed goes 0, 1, 2, 3: three answers in a row without the device are put off by a
        // second each, and the fourth is believed. An answer with an error is believed at once,
        // and any believed answer clears the count.
        if (missed <= 2) {
            ++missed;
            scheduleCheck(udid, 1s);
            return;
        }
    }
    misses.erase(udid);

    auto issue = probe.issue();
    if (record->probe != probe) {
        std::optional<std::string> what = issue ? std::optional<std::string>(std::string(rawValue(issue->kind())))
                                          : probe.error ? probe.error
                                                        : probe.lockdownError;
        if (what) Log::info("[" + record->logTag() + "] readiness: " + *what);
        record->probe = probe;
        if (probe.wifiConnections == true) record->wifiConnectionsError.reset();
        store(*record);
    }
    connectOverWiFi(udid);
    lookUpWatches(udid, false);

    // While the user has something to do on the device (trust, unlock,
    // Developer Mode), keep looking, less often after two minutes.
    if (issue && issue->resolvesOnDevice()) {
        auto now = Clock::shared()->now();
        // try_emplace keeps the time of the first such answer, so the wait is measured from there:
        // after 119 s the next check comes in 2 s, after 120 s in 10 s. An answer without such an
        // issue erases the time, and a later issue starts afresh.
        auto since = waitingSince.try_emplace(udid, now).first->second;
        double waited = std::chrono::duration<double>(now - since).count();
        scheduleCheck(udid, 120.0 > waited ? 2s : 10s);
    } else {
        waitingSince.erase(udid);
    }
}

void DeviceRegistry::scheduleCheck(const std::string& udid, std::chrono::nanoseconds delay) {
    if (auto it = recheckTasks.find(udid); it != recheckTasks.end()) {
        it->second.cancel();
        recheckTasks.erase(it);
    }
    recheckTasks[udid] = later(delay, [udid](DeviceRegistry& r, const std::shared_ptr<std::atomic<bool>>& flag) {
        auto it = r.recheckTasks.find(udid);
        // The flag shows whether the entry is still this call's own; one that a later call put
        // there must stay, so that it can still be cancelled.
        if (it != r.recheckTasks.end() && it->second.cancelled == flag) r.recheckTasks.erase(it);
        r.check(udid);
    });
}

// ---- Lockdown reads

void DeviceRegistry::requestDeviceInfo(const std::string& udid, std::int64_t muxID, int attempt) {
    // The token marks the newest read for this UDID: a second request overwrites it, and the
    // answer to the first is then dropped in finishDeviceInfo().
    auto token = Uuid::random();
    infoRequests[udid] = token;
    if (!loadValues) return;
    auto noted = generation(udid);
    Weak weak = weak_from_this();
    readinessQueue().async([weak, read = loadValues, udid, muxID, attempt, token, noted] {
        const auto values = [&]() -> std::optional<json> {
            try {
                return read(muxID, std::nullopt);
            } catch (...) {
                return std::nullopt;
            }
        }();
        postToMain(weak, [=](DeviceRegistry& r) { r.finishDeviceInfo(udid, muxID, attempt, token, noted, values); });
    });
}

void DeviceRegistry::finishDeviceInfo(const std::string& udid, std::int64_t muxID, int attempt, Uuid token,
                                      std::int64_t noted, const std::optional<json>& values) {
    auto request = infoRequests.find(udid);
    if (request == infoRequests.end() || request->second != token || generation(udid) != noted) return;
    infoRequests.erase(request);

    if (!values || !values->is_object()) {
        // Retry while the same link stays and the version is still unknown:
        // after 1, 2, 4, 8, 16 s, then every 30 s.
        auto delay = std::chrono::seconds(attempt >= 5 ? 30 : std::min(30, 1 << attempt));
        later(delay, [udid, muxID, attempt, noted](DeviceRegistry& r, const auto&) {
            // When the delay is over the device may have been dropped, another read may be
            // running, the version may be known, or the device may have a new link with another
            // mux ID. Each of these makes this retry needless.
            if (r.generation(udid) != noted || r.infoRequests.contains(udid)) return;
            auto record = r.anyRecord(udid);
            if (!record || record->osVersion || record->muxDeviceID() != muxID) return;
            r.requestDeviceInfo(udid, muxID, attempt + 1);
        });
        return;
    }

    auto record = anyRecord(udid);
    if (!record) return;
    // A missing name leaves the known one, while the other three take over whatever was read, even
    // nothing. Without a version, check() below returns at once.
    if (auto name = jsonmember::text(*values, "DeviceName")) record->name = *name;
    record->productType = jsonmember::text(*values, "ProductType");
    record->osVersion = jsonmember::text(*values, "ProductVersion");
    record->deviceClass = jsonmember::text(*values, "DeviceClass");
    store(*record);
    std::string model = record->marketingName().value_or(record->deviceClass.value_or("?"));
    std::string line = "[" + record->logTag() + "] " + model + ", " + record->platformName() + " " +
                       record->osVersion.value_or("?");
    if (attempt >= 1) line += " (read on attempt " + std::to_string(attempt + 1) + ")";
    Log::info(line);
    check(udid);
}

// Reads the colour apart from the other values, with a token of its own and no generation:
// removeRecord() erases the token, and that alone makes a late answer void.
void DeviceRegistry::requestEnclosureColor(const std::string& udid, std::int64_t muxID) {
    auto token = Uuid::random();
    colorRequests[udid] = token;
    if (!loadValues) return;
    Weak weak = weak_from_this();
    readinessQueue().async([weak, read = loadValues, udid, muxID, token] {
        const auto color = [&]() -> std::optional<std::string> {
            try {
                auto values = read(muxID, std::string("DeviceEnclosureColor"));
                if (values.is_object())
                    if (auto it = values.find("DeviceEnclosureColor"); it != values.end()) return describeValue(*it);
            } catch (...) {
            }
            return std::nullopt;
        }();
        postToMain(weak, [=](DeviceRegistry& r) { r.finishEnclosureColor(udid, token, color); });
    });
}

void DeviceRegistry::finishEnclosureColor(const std::string& udid, Uuid token, const std::optional<std::string>& color) {
    auto request = colorRequests.find(udid);
    if (request == colorRequests.end() || request->second != token) return;
    if (!color) {
        // Read again at the next USB attachment.
        colorRequests.erase(request);
        return;
    }
    storeEnclosureColor(udid, *color);
    auto record = anyRecord(udid);
    if (record && record->enclosureColor != color) {
        record->enclosureColor = color;
        store(*record);
    }
}

// ---- Leaving the list

void DeviceRegistry::scheduleRemoval(const std::string& udid) {
    // Gives the device removalDelay to come back, so a short break in the link doesn't take it off
    // the list. A second call starts the delay anew. The record is looked at when the delay is
    // over, and one that is connected again stays.
    if (auto it = pendingRemoval.find(udid); it != pendingRemoval.end()) it->second.cancel();
    pendingRemoval[udid] = later(removalDelay, [udid](DeviceRegistry& r, const std::shared_ptr<std::atomic<bool>>& flag) {
        auto it = r.pendingRemoval.find(udid);
        if (it != r.pendingRemoval.end() && it->second.cancelled == flag) r.pendingRemoval.erase(it);
        auto record = r.anyRecord(udid);
        if (!record || !record->isConnected()) r.removeRecord(udid);
    });
}

void DeviceRegistry::removeRecord(const std::string& udid) {
    // Scheduled checks can be cancelled, but probes and reads already running can't be stopped
    // from here. Erasing their tokens and moving the generation on makes their answers void
    // instead.
    infoRequests.erase(udid);
    colorRequests.erase(udid);
    wifiRequests.erase(udid);
    allDevices_.modify([&](std::vector<DeviceRecord>& list) {
        std::erase_if(list, [&](const DeviceRecord& r) { return r.udid.text() == udid; });
    });
    if (auto it = recheckTasks.find(udid); it != recheckTasks.end()) {
        it->second.cancel();
        recheckTasks.erase(it);
    }
    checking.erase(udid);
    checkAgain.erase(udid);
    misses.erase(udid);
    waitingSince.erase(udid);
    // Answers started for the earlier generation are thrown away.
    ++generations[udid];
    watchLookups.erase(udid);
    // The watches only this phone named go with it.
    if (phoneWatches.erase(udid) > 0) mergeWatches();
}

// ---- Unpairing

bool DeviceRegistry::isPairedWithCoreDevice(const std::string& udid) const {
    auto it = coreDevices.find(udid);
    return it != coreDevices.end() && it->second.paired;
}

// Brings the list in line after a device was unpaired. For a watch or TV, merging the changed
// CoreDevice state again is enough. A physical device connected without a cable leaves the list;
// one on a cable stays, shown as untrusted, and is checked again. With xcodePairingLeft set, the
// CoreDevice entry keeps its pairing.
void DeviceRegistry::unpaired(const std::string& udid, bool xcodePairingLeft) {
    // Our copy of the listing forgets the pairing at once, not at the next
    // listing.
    auto clearCoreDevicePairing = [&] {
        if (xcodePairingLeft) return;
        if (auto it = coreDevices.find(udid); it != coreDevices.end()) it->second.paired = false;
    };
    auto record = anyRecord(udid);
    if (record && record->watch) {
        clearCoreDevicePairing();
        return mergeWatches();
    }
    if (record && record->tv) {
        clearCoreDevicePairing();
        return mergeAppleTVs();
    }
    // Noted before recheck(), as check() reads it for devices that CoreDevice alone knows, and
    // finishCheck() uses it to tell older probes from newer ones.
    unpairedAt[udid] = Clock::shared()->now();
    if (record && record->isConnected() && !record->isVirtual() && !record->isUSB()) {
        Log::info("[" + record->logTag() + "] unpaired on Wi-Fi: off the list until it's plugged in and trusted");
        forget(udid);
        clearCoreDevicePairing();
        return;
    }
    clearCoreDevicePairing();
    if (record && record->isConnected() && !record->isVirtual()) {
        // Shown as not trusted at once; the check below confirms it.
        DeviceProbe untrusted = record->probe.value_or(DeviceProbe());
        untrusted.connected = true;
        untrusted.paired = false;
        untrusted.trusted = false;
        record->probe = untrusted;
        store(*record);
    }
    recheck(udid);
}

// ---- Wi-Fi connections

bool DeviceRegistry::isCabled(const DeviceRecord& record) const { return record.isUSB(); }

void DeviceRegistry::connectOverWiFi(const std::string& udid) {
    if (transport_ == NativeTransport::usb) return;
    auto record = anyRecord(udid);
    if (!record || record->isVirtual() || !isCabled(*record)) return;
    // wifiConnections has three states: false means off and is what brings a request, while no
    // value means the probe didn't learn it and is left alone, just like true.
    if (!record->probe || record->probe->wifiConnections != false) return;
    // Once per USB attachment: a USB detach takes the UDID out again.
    if (!wifiRequests.insert(udid).second) return;
    auto noted = generation(udid);
    Weak weak = weak_from_this();
    readinessQueue().async([weak, enable = enableWiFi, udid, noted] {
        std::optional<std::string> failure;
        try {
            enable(udid);
        } catch (const std::exception& e) {
            failure = e.what();
        }
        postToMain(weak, [udid, noted, failure](DeviceRegistry& r) { r.finishWiFiRequest(udid, noted, failure); });
    });
}

void DeviceRegistry::finishWiFiRequest(const std::string& udid, std::int64_t noted,
                                       const std::optional<std::string>& failure) {
    if (generation(udid) != noted) return;
    auto record = anyRecord(udid);
    if (!record || !isCabled(*record)) return;
    if (failure) {
        Log::info("[" + record->logTag() + "] Wi-Fi connections are off and couldn't be turned on: " + *failure);
        record->wifiConnectionsError = failure;
    } else {
        Log::info("[" + record->logTag() + "] Wi-Fi connections were off: turned them on, so it connects over Wi-Fi too");
        if (record->probe) record->probe->wifiConnections = true;
        record->wifiConnectionsError.reset();
    }
    store(*record);
}

// ---- Android

void DeviceRegistry::holdAndroidPhone(const std::string& id, double seconds) {
    heldPhones[id] = Clock::shared()->now() +
                     std::chrono::duration_cast<Clock::WallTime::duration>(std::chrono::duration<double>(seconds));
}

void DeviceRegistry::releaseAndroidPhone(const std::string& id) { heldPhones.erase(id); }

// Takes the emulator out of the hidden set and, if the last Android listing has it, stores its
// record at once instead of waiting for the next listing.
void DeviceRegistry::showEmulator(const std::string& udid) {
    bool wasHidden = hiddenEmulators_.get().contains(udid);
    hiddenEmulators_.modify([&](std::set<std::string>& hidden) { hidden.erase(udid); });
    if (wasHidden) saveHiddenEmulators();
    const auto& emulators = androidList_.get().emulators;
    auto it = std::find_if(emulators.begin(), emulators.end(), [&](const AndroidEmulator& e) { return e.avdName == udid; });
    if (it != emulators.end()) store(DeviceRecord(*it));
}

}  // namespace tolvane
