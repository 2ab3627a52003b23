#pragma once
// The one place that knows every device: simulators, Android emulators,
// Android phones and real Apple devices reached over usbmuxd or CoreDevice.
// It owns the sources that report them, keeps one merged list of device
// records in device order, and lets the app and the agent tools look a
// device up by UDID.
//
// The registry lives on the main thread: its state is read and changed only
// there, and every operation is called there unless it says otherwise.
// Blocking device work (usbmuxd listings, readiness probes, Wi-Fi requests,
// lockdown reads) runs on the concurrent "tolvane.readiness" queue or on a
// task of its own; results come back to the main thread and are applied only
// while the device's generation, which every drop of the device raises, is
// unchanged. Tasks hold the registry weakly, so make it with create().
#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "android/AndroidList.h"
#include "devices/CoreDeviceInfo.h"
#include "devices/DeviceProbe.h"
#include "devices/DeviceRecord.h"
#include "devices/NativeTransport.h"
#include "devices/SimulatorTypes.h"
#include "foundation/Clock.h"
#include "foundation/DeviceIdentifier.h"
#include "foundation/Signal.h"
#include "foundation/Snapshot.h"
#include "foundation/Task.h"
#include "foundation/Uuid.h"
#include "protocols/usbmux/Usbmux.h"
#include "registry/RemovedDevice.h"

namespace tolvane {

class AndroidSource;
class CoreDeviceSource;
class DispatchQueue;
class PairedWatchSource;
class SimulatorSource;
class UserDefaults;
class UsbmuxListener;

class DeviceRegistry : public std::enable_shared_from_this<DeviceRegistry> {
public:
    // Reads lockdown values of a usbmuxd device from its default domain: the
    // whole domain, or only `key`, as a JSON object; blocks, may fail,
    // callable from any thread.
    using LoadValues = std::function<nlohmann::json(std::int64_t deviceID, const std::optional<std::string>& key)>;
    // The readiness probe of one UDID; blocks, never fails.
    using RunProbe = std::function<DeviceProbe(const std::string& udid)>;
    // Turns on a device's Wi-Fi connections; blocks, throws when it can't.
    using EnableWiFi = std::function<void(const std::string& udid)>;
    // The devices usbmuxd reports now; blocks, may fail.
    using ListUsbmuxDevices = std::function<std::vector<Usbmux::Device>()>;
    using MakeListener =
        std::function<std::shared_ptr<UsbmuxListener>(std::function<void(const Usbmux::Event&)> handler)>;

    // What the registry is made of. An absent source is simply not watched.
    struct Sources {
        std::shared_ptr<SimulatorSource> simulatorSource;
        std::shared_ptr<AndroidSource> androidSource;
        std::shared_ptr<CoreDeviceSource> coreDeviceSource;
        std::shared_ptr<PairedWatchSource> pairedWatchSource;  // no phone is asked without one
        std::shared_ptr<UserDefaults> defaults;  // the standard user defaults when absent
        MakeListener makeListener;               // the usbmuxd event listener
        ListUsbmuxDevices listUsbmuxDevices;     // the usbmuxd client's listing
        LoadValues loadValues;                   // the lockdown value reader
        // The address USBMUXD_SOCKET_ADDRESS names, when the listener's
        // daemon is the one it names: one it can't reach is told.
        std::optional<std::string> namedUsbmuxdAddress;
        RunProbe runProbe = DeviceProbe::run;
        EnableWiFi enableWiFi = DeviceProbe::enableWiFiConnections;

        // The usbmuxd daemon listening at `address` (the system's daemon,
        // or the one USBMUXD_SOCKET_ADDRESS names, when empty) as the event
        // listener, the device listing and the way to the devices' lockdown
        // values.
        void useUsbmuxd(const std::string& address = {});

        // Every device source there is: simulators through xcrun, Android
        // phones and emulators through the user's adb (the server that
        // ANDROID_ADB_SERVER_PORT names) with USB watched through udev, real
        // Apple devices through usbmuxd and CoreDevice.
        static Sources all(std::shared_ptr<UserDefaults> defaults);
        // Simulators and Android devices alone.
        static Sources simulatorsAndAndroid(std::shared_ptr<UserDefaults> defaults);
    };

    static std::shared_ptr<DeviceRegistry> create(Sources sources);
    ~DeviceRegistry();
    DeviceRegistry(const DeviceRegistry&) = delete;
    DeviceRegistry& operator=(const DeviceRegistry&) = delete;

    // The process-wide concurrent queue "tolvane.readiness".
    static DispatchQueue& readinessQueue();

    // Begin and end watching every source. start() does nothing while
    // started; stop() keeps the device list as it is.
    void start();
    void stop();

    // ---- The device list

    // allDevices less the real devices the user removed, in device order.
    std::vector<DeviceRecord> devices() const;
    // The record devices() shows for this UDID (exact case).
    std::optional<DeviceRecord> device(std::string_view udid) const;
    // The first record of allDevices with exactly this UDID, removed or not.
    std::optional<DeviceRecord> anyRecord(std::string_view udid) const;
    // The name the device goes by, listed or not: its record's (a removed
    // device's too), the name kept for a removed device that is away, or
    // the simulator's or emulator's of its listing where the list leaves it
    // out (hidden, or a simulator never booted); none for a device the app
    // doesn't know of.
    std::optional<std::string> knownName(std::string_view udid) const;
    // A real device whose UDID (in any case) the user removed.
    bool isRemoved(const DeviceRecord& record) const;

    // What agents read of the list, as the main thread last left it: kept
    // up to date with every change of the devices, the removed ones and
    // Android's list, so that calls from every agent read it at once from
    // their own threads instead of each waiting its turn on the main thread.
    // (usbmuxdProblem() changes only where the listing is made again.)
    struct Listing {
        std::vector<DeviceRecord> devices;      // devices()
        std::vector<DeviceRecord> removedHere;  // removedDevicesHere()
        AndroidList android;                    // androidList()
        std::optional<std::string> usbmuxdProblem;  // usbmuxdProblem()
    };
    // Any thread.
    std::shared_ptr<const Listing> listing() const { return listing_.get(); }

    // Observed values: reading gives the current value; each signal tells of
    // every change except the assignment of an equal value.
    const std::vector<DeviceRecord>& allDevices() const { return allDevices_.get(); }
    const SimulatorList& simulatorList() const { return simulatorList_.get(); }
    const std::set<std::string>& hiddenSimulators() const { return hiddenSimulators_.get(); }
    const std::vector<RemovedDevice>& removedDevices() const { return removedDevices_.get(); }
    const AndroidList& androidList() const { return androidList_.get(); }
    const std::set<std::string>& hiddenEmulators() const { return hiddenEmulators_.get(); }
    // Why the usbmuxd that USBMUXD_SOCKET_ADDRESS names can't be reached (an
    // address of no form it takes, no socket there, nothing answering), as
    // a sentence for the user; none while it is reached, before the first
    // try, and when the variable names none.
    const std::optional<std::string>& usbmuxdProblem() const { return usbmuxdProblem_; }
    Signal<std::vector<DeviceRecord>>& allDevicesChanged() { return allDevices_.changed; }
    Signal<SimulatorList>& simulatorListChanged() { return simulatorList_.changed; }
    Signal<std::set<std::string>>& hiddenSimulatorsChanged() { return hiddenSimulators_.changed; }
    Signal<std::vector<RemovedDevice>>& removedDevicesChanged() { return removedDevices_.changed; }
    Signal<AndroidList>& androidListChanged() { return androidList_.changed; }
    Signal<std::set<std::string>>& hiddenEmulatorsChanged() { return hiddenEmulators_.changed; }
    // Tells the UDID of each device usbmuxd attaches (a cable, the network,
    // or the same device again on a fresh usbmuxd), on the main thread,
    // once its record is stored.
    Signal<std::string>& deviceAttached() { return deviceAttached_; }

    // The user's choice of link for real devices. Setting a new value asks
    // every cabled device whose Wi-Fi connections are off to turn them on.
    NativeTransport transport() const { return transport_; }
    void setTransport(NativeTransport transport);

    // Puts one record into the list: replaces the record with the same UDID
    // or appends it, then keeps the list in device order. Observers hear of
    // it only when the list really changed.
    void store(const DeviceRecord& record);

    // Device order: cabled devices, other real devices, simulators,
    // emulators; then by name as a file browser sorts; then by OS version.
    static bool precedes(const DeviceRecord& a, const DeviceRecord& b);
    // 0 for a device on a cable (usbmuxd USB link, Android phone on USB), 1
    // for other real devices, 2 for simulators, 3 for emulators.
    static int orderRank(const DeviceRecord& record);
    // How log lines describe a watch's status: "paired, not nearby; paired
    // with Lab iPhone"; "?" without a status.
    static std::string watchStatusText(const std::optional<WatchStatus>& status);
    static void sortDevices(std::vector<DeviceRecord>& records);
    static void sortRemovedDevices(std::vector<RemovedDevice>& removed);
    static void sortCoreDeviceListings(std::vector<CoreDeviceInfo>& listings);

    // ---- Listings

    // Waits until the first complete listing is in, or the timeout (seconds)
    // passes; later calls return at once. Blocks: call it off the main
    // thread. Never fails.
    void waitUntilListed(double timeout);

    // Asks for a new simulator (Android) listing; at most one runs, and at
    // most one more follows it.
    void refreshSimulators();
    void refreshEmulators();
    // One numbered listing and its application; a listing that finishes
    // after a later-started one was applied is dropped. Block until done:
    // call them off the main thread.
    void listSimulators();
    void listAndroid();
    void applySimulatorList(const SimulatorList& list);
    void applyAndroidList(const AndroidList& list);
    // Lists now and applies the listing, beside any coalesced refresh. Block
    // until done: call them off the main thread.
    void reloadSimulators();
    void reloadEmulators();
    // The phone half of the Android merge.
    void applyPhones(const std::vector<AndroidPhone>& phones);

    // ---- Simulators and emulators the user can put on the list

    // Simulators of the last listing that are not listed and may be added,
    // in listing order.
    std::vector<SimulatorInfo> addableSimulators() const;
    // Emulators of the last listing that are not listed (in practice the
    // hidden ones), in listing order.
    std::vector<AndroidEmulator> addableEmulators() const;
    // Un-hides a simulator and puts it on the list.
    void showSimulator(const std::string& udid);
    // Forgets a simulator that was deleted.
    void simulatorDeleted(const std::string& udid);

    // ---- Hiding, removing and forgetting

    // Leaves a simulator (emulator, by AVD name) off the list until it is
    // shown again or starts running; persisted.
    void hideSimulator(const std::string& udid);
    void hideEmulator(const std::string& udid);
    // Takes any kind of device off the list: hides simulators and emulators,
    // drops other devices and remembers for the rest of the run that the
    // user forgot them.
    void forget(const std::string& udid);
    // Keeps a real device known but off the shown list; persisted with its
    // name and symbol so the app can offer it back.
    void removeFromList(const std::string& udid);
    // Undoes a removal (the UDID in any case).
    void addToList(const std::string& udid);
    // Removed real devices that are present now, in list order.
    std::vector<DeviceRecord> removedDevicesHere() const;
    // Keeps a removed entry's name and symbol current with its record.
    void refreshRemovedEntry(const DeviceRecord& record);

    // ---- Persisted values

    // The removed devices under "removedDevices", with the UDIDs of the
    // older "hiddenUnsupportedDevices" moved in. Never fails.
    static std::vector<RemovedDevice> loadRemovedDevices(UserDefaults& defaults);
    // UDID → enclosure colour text, as stored under "deviceEnclosureColors";
    // an entry whose colour is not a text is skipped. Never fails.
    std::map<std::string, std::string> storedEnclosureColors() const;
    // Sets one device's entry of that cache, leaving every other as it is.
    void storeEnclosureColor(const std::string& udid, const std::string& color);
    void saveHiddenEmulators();
    void saveHiddenSimulators();
    void saveRemovedDevices();
    // The text array under `key` as a set; entries that are not texts are
    // skipped, so one bad entry never costs the others.
    static std::set<std::string> loadTextSet(UserDefaults& defaults, const std::string& key);
    // The removed devices in their stored JSON form, read entry by entry:
    // an entry that can't be read is skipped. Never fails.
    static std::vector<RemovedDevice> decodeRemovedDevices(const std::vector<std::uint8_t>& bytes);
    // The JSON form; an entry that can't be written (text that is not
    // UTF-8) is left out rather than losing the whole list.
    static std::vector<std::uint8_t> encodeRemovedDevices(const std::vector<RemovedDevice>& removed);

    // ---- Real devices

    // Looks at one device again: lists simulators or Android devices again
    // for those; for a real device lists CoreDevice again when it is reached
    // only that way, reads its information when its version is unknown, and
    // checks its readiness.
    void recheck(const std::string& udid);
    // Ends and makes again the offline network links of an Android phone
    // (off the main thread), then lists the Android devices again, reading
    // the phone's name and details afresh.
    void relinkOffline(const DeviceRecord& record);
    // Starts a readiness check of the device (or builds the answer from the
    // CoreDevice listing for a device reached only that way).
    void check(const std::string& udid);
    // Applies one readiness answer to the device's record.
    void applyProbe(const DeviceProbe& probe, const std::string& udid);
    // Replaces the device's scheduled readiness check by one after `delay`.
    void scheduleCheck(const std::string& udid, std::chrono::nanoseconds delay);
    // Reads name, product type, OS version and device class over lockdown.
    void requestDeviceInfo(const std::string& udid, std::int64_t muxID, int attempt);
    // Reads the enclosure colour over lockdown and saves it.
    void requestEnclosureColor(const std::string& udid, std::int64_t muxID);
    // Drops the device after removalDelay unless it is connected again.
    void scheduleRemoval(const std::string& udid);
    // Forgets everything about one UDID; answers started before are ignored.
    void removeRecord(const std::string& udid);
    // Lists CoreDevice's devices once now and applies the listing.
    void refreshCoreDevices();
    void lookForAppleTVs() { refreshCoreDevices(); }
    void startCoreDevicePolling();
    // One usbmuxd event, on the main thread.
    void handleUsbmuxEvent(const Usbmux::Event& event);
    // Applies one CoreDevice listing: keeps it, follows the Wi-Fi reach of
    // iPhones and iPads (adding those only CoreDevice reaches), then
    // rebuilds the watch and Apple TV records.
    void applyCoreDevices(const std::vector<CoreDeviceInfo>& listing);
    // Asks an iPhone on a usbmuxd link that is ready which watches are paired
    // with it, unless it was asked recently (and not `force`d).
    void lookUpWatches(const std::string& phoneUDID, bool force);
    // Asks again every phone whose watches were looked up 120 s ago or more.
    void renewWatchLookups(Clock::WallTime now);
    // Rebuilds the watch records from the phones' answers and CoreDevice.
    void mergeWatches();
    // Rebuilds the Apple TV records from CoreDevice: one per TV, usbmuxd's
    // records of TVs (by UDID or by address) taken off the list.
    void mergeAppleTVs();
    // Logs CoreDevice's TV entries when they changed since they were last
    // logged; one entry as the log describes it.
    void logTVEntries();
    static std::string tvEntryText(const CoreDeviceInfo& entry);
    // Whether CoreDevice lists the device as paired with this computer.
    bool isPairedWithCoreDevice(const std::string& udid) const;
    // The app unpaired the device (leaving Xcode's pairing in place when
    // `xcodePairingLeft`): a device reached over the network leaves the list
    // until it is plugged in and trusted, a connected one shows as not
    // trusted at once and is checked again; a watch or Apple TV is only
    // merged again.
    void unpaired(const std::string& udid, bool xcodePairingLeft);
    // Asks a cabled device once per attachment to accept Wi-Fi connections.
    void connectOverWiFi(const std::string& udid);
    bool coreDeviceListsTV(const DeviceIdentifier& udid) const;
    bool hasReachableOrUnpairedTV() const;

    // ---- Apple TVs

    // Offers the TVs that wait to be paired, those the user removed too, and
    // lists CoreDevice again.
    void showPairableTVs();
    // The TV of devices() with this CoreDevice identifier (in any case).
    std::optional<DeviceRecord> appleTV(const DeviceIdentifier& identifier) const;
    // The TV a pairing just added: among the paired TVs of devices() whose
    // UDID is not in `before`, the first with this name in any letter case,
    // else the first whose name matches loosely, else the only one.
    std::optional<DeviceRecord> newlyPairedTV(std::string_view name, const std::set<DeviceIdentifier>& before) const;

    // The records of devices() with a TV part that is not paired with this
    // computer, in list order.
    std::vector<DeviceRecord> pairableTVs() const;
    // The UDIDs of the records of devices() with a TV part paired with it.
    std::set<DeviceIdentifier> pairedTVs() const;
    // The CoreDevice identifier listed under exactly this UDID.
    std::optional<DeviceIdentifier> coreDeviceIdentifier(std::string_view udid) const;
    // The unpaired advertised TV listings that the shown TV listings leave
    // out (they share their name with another listing), sorted by UDID.
    std::vector<DeviceRecord> sameNamePairableTVs() const;
    // Tells, on the main thread, of each CoreDevice listing that changed
    // what sameNamePairableTVs() gives: those TVs are left out of the device
    // list, so its own signal may stay silent.
    Signal<>& sameNamePairableTVsChanged() { return sameNamePairableTVsChanged_; }

    // ---- Android and emulators

    // Keeps the phone listed for `seconds` although adb no longer lists it.
    void holdAndroidPhone(const std::string& id, double seconds);
    void releaseAndroidPhone(const std::string& id);
    // Un-hides an emulator (by AVD name) and lists it again.
    void showEmulator(const std::string& udid);

    // ---- Tuning

    std::chrono::nanoseconds removalDelay{10'000'000'000};

private:
    // Work started for later or in the background: a cancellation flag that
    // the main thread reads before the work takes effect, and the task.
    struct Pending {
        std::shared_ptr<std::atomic<bool>> cancelled;
        Task<void> task;
        void cancel() const;
    };

    explicit DeviceRegistry(Sources sources);

    // A task that sleeps `delay` on the process clock, then runs `body` on
    // the main thread unless cancelled meanwhile or the registry is gone.
    Pending later(std::chrono::nanoseconds delay,
                  std::function<void(DeviceRegistry&, const std::shared_ptr<std::atomic<bool>>& flag)> body);
    void restartSimulatorRefresh();
    // The simulator and Android listings share one shape; ListingKind says
    // which source, counters and merge a listing uses.
    template <class List>
    struct ListingKind;
    template <class List>
    void refreshListing();
    template <class List>
    static void runListing(const std::weak_ptr<DeviceRegistry>& weak);
    void finishCheck(const std::string& udid, std::int64_t generation, Clock::WallTime startedAt,
                     const DeviceProbe& answer);
    void finishDeviceInfo(const std::string& udid, std::int64_t muxID, int attempt, Uuid token,
                          std::int64_t generation, const std::optional<nlohmann::json>& values);
    void finishEnclosureColor(const std::string& udid, Uuid token, const std::optional<std::string>& color);
    void finishWatchLookup(const std::string& phoneUDID, std::int64_t generation, const std::string& tag,
                           const std::vector<PairedWatch>& watches);
    void finishWiFiRequest(const std::string& udid, std::int64_t generation, const std::optional<std::string>& failure);
    // The two halves of handleUsbmuxEvent.
    void usbmuxAttached(const Usbmux::Device& device);
    void usbmuxDetached(std::int64_t deviceID);
    // Forgets usbmuxd's device ids of a UDID whose record leaves the list.
    void forgetMuxLinks(const std::string& udid);
    // One pass of the CoreDevice polling on the main thread; the pause before
    // the next pass.
    std::chrono::nanoseconds coreDevicePass(const std::optional<std::vector<CoreDeviceInfo>>& listing,
                                            const std::string& failure);
    std::int64_t generation(const std::string& udid) const;
    bool isCabled(const DeviceRecord& record) const;
    std::vector<std::string> usbmuxUDIDs() const;
    bool firstListingIn(const std::vector<std::string>& usbmuxUDIDs) const;
    // The listing merges: a hidden simulator or emulator that was just
    // started leaves the hidden set (with every other one just started);
    // true when the set changed and must be saved.
    static bool unhideStarted(Observable<std::set<std::string>>& hidden, const std::set<std::string>& wasRunning,
                              const std::set<std::string>& running);
    // Stores the record only when it is new or differs from the current one.
    void storeIfChanged(const DeviceRecord& record);

    // Observed.
    Observable<std::vector<DeviceRecord>> allDevices_;
    Signal<std::string> deviceAttached_;
    Signal<> sameNamePairableTVsChanged_;
    Observable<SimulatorList> simulatorList_;
    Observable<std::set<std::string>> hiddenSimulators_;
    Observable<std::vector<RemovedDevice>> removedDevices_;
    Observable<AndroidList> androidList_;
    Observable<std::set<std::string>> hiddenEmulators_;
    // listing(), made again on the main thread whenever what it holds changed.
    Snapshot<Listing> listing_{std::make_shared<const Listing>()};
    std::vector<Connection> listingUpdates_;
    // While held, changes wait to be put in the listing together, so no
    // agent reads a step of them alone.
    int listingHolds_ = 0;
    bool listingStale_ = false;
    struct ListingHold {
        DeviceRegistry& registry;
        explicit ListingHold(DeviceRegistry& r) : registry(r) { ++registry.listingHolds_; }
        ~ListingHold() {
            if (--registry.listingHolds_ == 0 && registry.listingStale_) registry.updateListing();
        }
        ListingHold(const ListingHold&) = delete;
        ListingHold& operator=(const ListingHold&) = delete;
    };
    void updateListing();

    // Sources.
    std::shared_ptr<SimulatorSource> simulatorSource;
    std::shared_ptr<AndroidSource> androidSource;
    std::shared_ptr<CoreDeviceSource> coreDeviceSource;
    std::shared_ptr<PairedWatchSource> pairedWatchSource;
    std::shared_ptr<UserDefaults> defaults;
    MakeListener makeListener;
    ListUsbmuxDevices listUsbmuxDevices;
    LoadValues loadValues;
    RunProbe runProbe;
    EnableWiFi enableWiFi;
    std::shared_ptr<UsbmuxListener> listener;
    std::optional<std::string> namedUsbmuxdAddress;
    std::optional<std::string> usbmuxdProblem_;
    void usbmuxdReachChanged(const std::optional<std::string>& problem);
    bool watching = false;  // between start() and stop()
    NativeTransport transport_ = NativeTransport::automatic;

    // The tables below that are keyed by text hold a device's identifier as
    // its record tells it: every key comes from a record or from the listing
    // that made it, and the list itself finds a record by that exact text,
    // since an Android serial or AVD name that differs only in case is
    // another device. A key compared without case would part from the list.

    // Devices taken off the list or kept on it.
    std::set<std::string> addedSimulators;
    std::set<std::string> forgottenPhones;
    std::map<std::string, Clock::WallTime> heldPhones;

    // Real devices.
    std::map<std::int64_t, std::pair<std::string, Usbmux::ConnectionType>> muxToUDID;
    std::map<std::string, Uuid> infoRequests;
    std::map<std::string, Uuid> colorRequests;
    std::set<std::string> wifiRequests;
    std::map<std::string, CoreDeviceInfo> coreDevices;
    std::optional<Pending> coreDevicePolling;
    bool coreDevicesListedOnce = false;
    int coreDeviceFailures = 0;
    std::set<std::string> forgottenCoreDevices;
    std::map<std::string, Clock::WallTime> unpairedAt;
    std::map<std::string, Clock::WallTime> watchLookups;
    std::map<std::string, std::vector<PairedWatch>> phoneWatches;
    bool coreDeviceAnswered = false;
    bool devicectlMissing = false;
    std::set<DeviceIdentifier> forgottenWatches;
    std::map<DeviceIdentifier, bool> forgottenTVs;
    std::set<std::string> leftOutAddresses;
    std::vector<std::string> loggedTVEntries;
    std::set<std::string> usbmuxdTVs;

    // Listings.
    bool listingSimulators = false;
    bool listSimulatorsAgain = false;
    std::int64_t listsStarted = 0;
    std::int64_t listsApplied = 0;
    std::optional<Pending> simulatorRefresh;
    bool listingEmulators = false;
    bool listEmulatorsAgain = false;
    std::int64_t emulatorListsStarted = 0;
    std::int64_t emulatorListsApplied = 0;
    bool lookStarted = false;
    bool simulatorsListedOnce = false;
    bool emulatorsListedOnce = false;
    // Set on the main thread, once for good; read anywhere, so a wait after
    // the first needs no trip to the main thread.
    std::atomic<bool> listedOnce{false};

    // Readiness checks.
    std::set<std::string> checking;
    std::set<std::string> checkAgain;
    std::map<std::string, std::int64_t> generations;
    std::map<std::string, int> misses;
    std::map<std::string, Clock::WallTime> waitingSince;
    std::map<std::string, Pending> recheckTasks;
    std::map<std::string, Pending> pendingRemoval;
};

}  // namespace tolvane
