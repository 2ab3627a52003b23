/*
 * Gathers the Android phones and emulators a user can pick, from adb's device list, the USB bus
 * and the remembered Wi-Fi addresses. A timer and the USB source call the watcher's handler, and
 * list() does the work: it asks the adb server, starts it when there is a reason to, links lost
 * Wi-Fi phones again, reads phone details and merges what it found. Slow work runs in detached
 * tasks that hold the source weakly and write their results back under the lock. State shared
 * between list() and the tasks is guarded by that lock, and the change handler is called after it
 * is released. What is remembered from one list to the next (device count, Wi-Fi serials,
 * listening sockets, phones) is how a stopped or restarted server is noticed.
 */
#include "android/ADBAndroidSource.h"

#include <algorithm>

#include <fmt/format.h>

#include "android/AndroidWiFi.h"
#include "android/EmulatorEndpoint.h"
#include "foundation/Clock.h"
#include "foundation/Text.h"
#include "foundation/UserDefaults.h"
#include "logging/Log.h"
#include "logging/Redactor.h"
#include "platform/ProcessList.h"
#include "platform/Shell.h"

namespace tolvane {
namespace {

using namespace std::chrono_literals;

// The two double values are time-outs in seconds handed to the ADB functions; the chrono values
// are spacings and waits measured in this code.
constexpr double serverStartTimeout = 30;
constexpr double infoTimeout = 15;
// A failing start isn't repeated at each two-second tick of the watch timer, but at most once in
// this span.
constexpr auto serverStartSpacing = 60s;
// Shared by all phone readings of one list, and shorter than infoTimeout: a slow phone may still
// be answering when the list is returned. Such a reading is marked late, and record() calls for a
// new list when it ends.
constexpr auto readWait = 4s;
constexpr auto readFailureSpacing = 10s;
// How long phones a stopped server had are awaited once it answers again:
// a new server finds USB phones and mDNS services within seconds.
constexpr auto relistingWait = 10s;

// The clock behind the spacings of server starts, failed readings, Wi-Fi attempts and the
// relisting wait. The wait for tasks in readPhones uses the real steady clock instead.
std::chrono::steady_clock::time_point now() { return Clock::shared()->monotonic(); }

}  // namespace

// One command for all the details, so that a phone costs one round trip. The order of the parts
// matters to whoever splits the output at the separator. The closing "true" keeps the exit status
// zero when grep finds no line, which would otherwise make the whole reading count as failed. The
// doubled backslash reaches grep as one, making the brace a literal character.
const std::string& ADBAndroidSource::infoCommand() {
    static const std::string command =
        "getprop; echo __TOLVANE__; settings get global device_name; echo __TOLVANE__; wm density; echo "
        "__TOLVANE__; dumpsys display | grep -E 'DisplayDeviceInfo\\{'; true";
    return command;
}

std::shared_ptr<ADBAndroidSource> ADBAndroidSource::create(std::shared_ptr<AndroidUSBSource> usb) {
    return create(std::move(usb), Environment());
}

// The background tasks reach the source through weak_from_this(), which stays empty unless a
// shared_ptr owns the object. Without that owner their results would be dropped without a word.
std::shared_ptr<ADBAndroidSource> ADBAndroidSource::create(std::shared_ptr<AndroidUSBSource> usb,
                                                           Environment environment) {
    return std::shared_ptr<ADBAndroidSource>(new ADBAndroidSource(std::move(usb), std::move(environment)));
}

// Starts from the present restart count, so that restarts made before this source existed don't
// look like an outage to its first list.
ADBAndroidSource::ADBAndroidSource(std::shared_ptr<AndroidUSBSource> usb, Environment environment)
    : environment(std::move(environment)), usb(std::move(usb)), restartsSeen(ADB::serverRestarts()) {}

ADBAndroidSource::~ADBAndroidSource() {
    if (timer) timer->cancel();
}

// A store given in the environment wins over the standard one; the remembered Wi-Fi addresses are
// read from it and forgotten in it.
std::shared_ptr<UserDefaults> ADBAndroidSource::defaults() const {
    return environment.defaults ? environment.defaults : UserDefaults::standard();
}

std::map<std::string, std::string> ADBAndroidSource::remembered() const {
    return AndroidWiFi::rememberedAddresses(*defaults());
}

// None means that no server answered or that asking failed; an empty vector means that a server
// answered and has no devices. list() treats the two quite differently, so they must not be
// merged.
std::optional<std::vector<ADBDevice>> ADBAndroidSource::adbDevices() const {
    try {
        return ADB::listDevices(environment.server());
    } catch (const TolvaneError&) {
        return std::nullopt;
    }
}

// Stops an earlier watch first, so that one timer runs at a time. The handler is copied before
// onChange is moved away: the timer and the USB source use the copy, while `changed` serves late
// readings and finished reconnections.
void ADBAndroidSource::watch(std::function<void()> onChange) {
    stopWatching();
    auto handler = onChange;
    auto item = DispatchQueue::global().repeating(2s, [handler] { handler(); });
    {
        std::lock_guard guard(lock);
        timer = item;
        changed = std::move(onChange);
    }
    if (usb) usb->watch(handler);
}

void ADBAndroidSource::stopWatching() {
    // The timer is taken out under the lock but cancelled after it, so that cancelling never waits
    // for anything while other threads need the lock.
    std::optional<DispatchWorkItem> stopped;
    {
        std::lock_guard guard(lock);
        stopped.swap(timer);
        changed = nullptr;
    }
    if (stopped) stopped->cancel();
    if (usb) usb->stopWatching();
}

// Empty also when the listeners can't be told. noteServerListeners takes an empty result as
// "unknown" and draws no conclusion from it.
std::vector<std::uint64_t> ADBAndroidSource::defaultServerListeners(const ADBServer& server) {
    return ProcessList::machine().listenersOn(server.port, {server.host}).value_or(std::vector<std::uint64_t>{});
}

// Blocks its caller: start-server may take up to 30 seconds and the phone readings up to 4 more.
// The order of the steps counts: an outage is noted before the answer is judged, lost links are
// reconnected before remembered ones, and noteListed comes last because it compares the finished
// lists.
AndroidList ADBAndroidSource::list() {
    auto [sdk, installed] = installedAVDs();
    std::vector<AndroidUSBDevice> usbDevices;
    if (usb) {
        usb->refresh();
        usbDevices = usb->devices();
    }
    // Without an adb just the USB devices can be shown. Passing false for hasADB gives a phone
    // with USB debugging on the state needsADB instead of connecting.
    if (!sdk.adb) {
        AndroidList list;
        list.phones = phones({}, {}, usbDevices, false, {}, {});
        return list;
    }

    // A restart by the app (Restart adb, a Wi-Fi link's) loses the phones
    // as an outage does, though no list may fall in its gap.
    if (const auto restarts = ADB::serverRestarts(); restarts != restartsSeen) {
        std::lock_guard guard(lock);
        restartsSeen = restarts;
        beginRelisting();
    }
    auto devices = adbDevices();
    // Judged before serverAnswered runs below: a restart found here opens an outage that
    // serverAnswered then handles within the same list.
    if (devices) noteServerListeners(true);
    if (!devices) {
        // Called for its effect as well: it opens the outage when the silent server had devices at
        // the last look. With no outage, no USB device offering adb and no remembered address,
        // there is no reason to start a server and adb is left alone.
        const bool gone = serverGone(environment.server());
        bool cause = std::any_of(usbDevices.begin(), usbDevices.end(), [](const auto& d) { return d.hasADB; }) ||
                     !remembered().empty();
        bool start = false;
        if (cause || gone) {
            std::lock_guard guard(lock);
            // The time is set before the attempt, under the lock. A start that fails therefore
            // counts too, and of two lists running at once one starts the server.
            if (!serverStartedAt || now() - *serverStartedAt > serverStartSpacing) {
                serverStartedAt = now();
                start = true;
            }
        }
        if (start) {
            Log::info(cause ? "USB: an Android device with USB debugging on: starting the adb server"
                            : "adb: starting the adb server again");
            // A failed start isn't passed on, since asking for the devices again shows whether a
            // server answers now. A cancellation does go up to the caller.
            try {
                ADB::run({"start-server"}, std::nullopt, sdk, serverStartTimeout);
            } catch (const CancellationError&) {
                throw;
            } catch (...) {
            }
            devices = adbDevices();
            // The server just started is this source's own: its socket is
            // the one the next look compares with, else that look takes it
            // for a second restart and connects the Wi-Fi phones again.
            if (devices) noteServerListeners(false);
        }
    }

    if (devices) {
        // The lost links go first, so that relinking doesn't try the same
        // remembered address alongside.
        reconnectLost(serverAnswered(*devices));
        // The lambda holds the store itself, not this source, so a detached task can still forget
        // an address after the source is gone. The tasks relinkWiFi returns are dropped here: the
        // list doesn't wait for them.
        auto store = defaults();
        relinkWiFi(*devices, remembered(), wifiRunner(), network(),
                   [store](const std::string& phone) { AndroidWiFi::forget(phone, *store); });
    }

    AndroidList list;
    // With a silent server this is empty, and the phones come from the USB devices alone. They are
    // asked for again in the next step, as starting the server may have taken a while.
    const auto listed = devices.value_or(std::vector<ADBDevice>{});
    list.phones = readPhones(listed, usb ? usb->devices() : usbDevices, sdk);

    auto merge = mergeEmulators(listed, std::move(installed), sdk);
    markUnlisted(merge.emulators, merge.running, environment.server(), devices.has_value(), merge.unnamed, now());
    {
        std::lock_guard guard(lock);
        pruneEmulatorState(merge.seen);
    }
    // Stable, so that emulators whose names compare equal keep the order the merge gave them and
    // don't swap places between lists.
    std::stable_sort(merge.emulators.begin(), merge.emulators.end(),
                     [](const AndroidEmulator& a, const AndroidEmulator& b) {
                         return text::localizedStandardCompare(a.name, b.name) < 0;
                     });
    list.emulators = std::move(merge.emulators);
    list.hasADB = true;
    list.canStartEmulators = sdk.emulator.has_value();
    noteListed(list, devices.has_value());
    return list;
}

// With judge false the sockets are just recorded as the new reference. With judge true, different
// sockets than last time mean another server process.
void ADBAndroidSource::noteServerListeners(bool judge) {
    // A server killed and started anew between two looks answers as if
    // nothing happened, without the phones the old one listed: that is an
    // outage too, whose Wi-Fi phones are connected again.
    const auto server = environment.server();
    const auto listeners = environment.serverListeners(server);
    bool restarted = false;
    {
        std::lock_guard guard(lock);
        // Both sides must be known for a verdict. Sockets {41}, then an unknown look, then {57}
        // still count as a restart, because the empty look in between doesn't replace the {41}
        // kept for comparison.
        restarted = judge && !listeners.empty() && !serverListenersSeen.empty() && listeners != serverListenersSeen;
        if (!listeners.empty()) serverListenersSeen = listeners;
    }
    // After the locked block, because serverGone takes the lock itself.
    if (restarted) serverGone(server);
}

// The caller holds the lock. When phones are already awaited, the first set is kept and only the
// end of the wait is reset: a second restart in a row must not replace that set with a list that
// was still incomplete.
void ADBAndroidSource::beginRelisting() {
    if (relisting) {
        relisting->settled.reset();
        return;
    }
    if (!listedPhones.empty()) relisting = Relisting{listedPhones, std::nullopt};
}

void ADBAndroidSource::noteListed(AndroidList& list, bool serverAnswered) {
    std::set<std::string> listed;
    for (const auto& phone : list.phones) listed.insert(phone.id);
    // An emulator comes back to a new server by itself too (it announces
    // itself), by the UDID of its record.
    for (const auto& emulator : list.emulators)
        if (emulator.serial) listed.insert(emulator.avdName);
    // From here on the awaited phones are compared with those just listed. Each one found again is
    // struck off, and the waiting ends when none is left or the time is up.
    std::lock_guard guard(lock);
    list.adbStopped = outage;
    if (relisting) {
        for (const auto& id : listed) relisting->phones.erase(id);
        // The wait begins once the server answers and the outage is over, so time spent
        // reconnecting Wi-Fi phones doesn't use it up. A server that answers at second 0 with its
        // last link finished at second 6 is given until about second 16.
        if (serverAnswered && !outage && !relisting->settled) relisting->settled = now();
        if (relisting->phones.empty() || (relisting->settled && now() - *relisting->settled > relistingWait))
            relisting.reset();
    }
    if (relisting) {
        // While phones are awaited, listedPhones stays as it was. It is replaced only by a list
        // from an answering server, since a list made from USB alone would lose the phones to wait
        // for next time.
        list.relisting.assign(relisting->phones.begin(), relisting->phones.end());
    } else if (serverAnswered) {
        listedPhones = std::move(listed);
    }
}

// ---- The server going away

ADBRunner ADBAndroidSource::wifiRunner() const {
    // The runner and the network check given in the environment replace the real ones, here and in
    // network().
    return environment.wifiRunner ? environment.wifiRunner : ADBRunner(AndroidWiFi::adb);
}

ADBLocalNetwork ADBAndroidSource::network() const {
    return environment.network ? *environment.network : ADBLocalNetwork::live();
}

// True while an outage lasts, whether it began now or earlier. False when the server had listed
// nothing at the last answer: its silence then costs no device and isn't an outage.
bool ADBAndroidSource::serverGone(const ADBServer& server) {
    std::size_t devices = 0, wiFi = 0;
    {
        std::lock_guard guard(lock);
        if (outage) {
            // Gone again while its Wi-Fi phones were being connected: they
            // wait for the next server, with what this one had listed.
            if (outage->back) {
                outage->back = false;
                for (const auto& serial : listedWiFi)
                    if (std::find(outage->wiFi.begin(), outage->wiFi.end(), serial) == outage->wiFi.end())
                        outage->wiFi.push_back(serial);
            }
            return true;
        }
        if (listedCount == 0) return false;
        outage = ADBOutage{server.description(), listedWiFi, false};
        beginRelisting();
        devices = listedCount;
        wiFi = listedWiFi.size();
    }
    Log::info(fmt::format("adb: the adb server on {} stopped (it listed {} device{}, {} over Wi-Fi)",
                          server.description(), devices, devices == 1 ? "" : "s", wiFi));
    return true;
}

// Records what the server lists now and returns the Wi-Fi serials to connect again. The result is
// empty without an outage, and also while an earlier round of reconnecting is under way, so that a
// link isn't tried twice at once.
std::vector<std::string> ADBAndroidSource::serverAnswered(const std::vector<ADBDevice>& devices) {
    std::vector<std::string> wiFi;
    std::set<std::string> usable;
    for (const auto& device : devices) {
        // mDNS services adb finds and links again by itself; a host:port
        // link is made only by an "adb connect", which a new server forgets.
        if (device.isNetwork() && device.serial.find(':') != std::string::npos) wiFi.push_back(device.serial);
        if (AndroidPhone::state(device.state) != AndroidPhone::State::offline) usable.insert(device.serial);
    }
    std::vector<std::string> lost;
    {
        std::lock_guard guard(lock);
        // Set before the early return below, as serverGone needs the latest count and serials at
        // the next silence even when all is well now.
        listedCount = devices.size();
        listedWiFi = wiFi;
        if (!outage || outage->back) return {};
        // A link the server lists as offline counts as lost like one it doesn't list. Of two links
        // before the outage, one now offline and one online, only the first is returned.
        for (const auto& serial : outage->wiFi)
            if (!usable.contains(serial)) lost.push_back(serial);
        if (lost.empty()) {
            outage.reset();
        } else {
            // The outage stays open, now marked as answered, until reconnectEnded has seen the
            // last of these serials. With nothing lost it ends at once.
            outage->back = true;
            outage->wiFi = lost;
            const auto at = now();
            for (const auto& serial : lost) {
                reconnecting.insert(serial);
                // An attempt for a remembered address all the same.
                reconnectTried[serial] = at;
            }
        }
    }
    if (lost.empty())
        Log::info("adb: the adb server answers again");
    else
        Log::info(
            fmt::format("adb: the adb server answers again: connecting {} over Wi-Fi again", fmt::join(lost, ", ")));
    return lost;
}

// One detached task for each link, so that a phone that doesn't answer holds up neither the others
// nor the list. The runner and network are copied into the task, which may outlive the source.
void ADBAndroidSource::reconnectLost(const std::vector<std::string>& serials) {
    if (serials.empty()) return;
    std::weak_ptr<ADBAndroidSource> weak = weak_from_this();
    const auto run = wifiRunner();
    const auto checker = network();
    for (const auto& serial : serials) {
        Task<void>::detached(
            [weak, serial, run, checker] {
                try {
                    AndroidWiFi::connect(serial, run, checker);
                    Log::info("android: Wi-Fi link " + serial + " connected again after the adb server's restart");
                } catch (const std::exception& error) {
                    Log::info("android: Wi-Fi link " + serial + " not back after the adb server's restart: " +
                              error.what());
                }
                // Reached after success and after a logged failure alike. A serial left in
                // `reconnecting` would keep the outage open and the list reporting a stopped adb.
                if (auto self = weak.lock()) self->reconnectEnded(serial);
            },
            "tolvane.android.wifi");
    }
}

void ADBAndroidSource::reconnectEnded(const std::string& serial) {
    std::function<void()> handler;
    {
        std::lock_guard guard(lock);
        reconnecting.erase(serial);
        // With three links the first two calls return here and the third closes the outage. If the
        // server has gone again meanwhile, `back` is false and the outage stays open for the next
        // server.
        if (!reconnecting.empty() || !outage || !outage->back) return;
        outage.reset();
        handler = changed;
    }
    // The phones it connected are listed at once, not at the next tick.
    if (handler) handler();
}

// ---- Phone details

std::optional<AndroidPhoneInfo> ADBAndroidSource::readInfo(const std::string& serial, const AndroidSDK& sdk) {
    // A failure and a cancellation both give none. record() notes the time of it, which keeps
    // readPhones from asking the same phone again at once.
    try {
        return AndroidPhoneInfo(ADB::shell(serial, infoCommand(), sdk, infoTimeout), infoSeparator);
    } catch (const CancellationError&) {
        return std::nullopt;
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

void ADBAndroidSource::record(const std::string& key, const ADBDevice& device,
                              const std::optional<AndroidPhoneInfo>& info) {
    bool wasLate = false;
    std::function<void()> handler;
    {
        std::lock_guard guard(lock);
        // Removed in the same locked step that stores the details. readPhones relies on it: a key
        // no longer in `reading` has its result in place already.
        reading.erase(key);
        // Three outcomes: no details delay the next attempt, details of a booted phone are kept,
        // and those of a phone still starting are neither kept nor counted as a failure, so the
        // next list reads it again.
        if (!info) {
            readFailures[key] = now();
        } else if (info->booted()) {
            phoneInfo[key] = *info;
            if (auto serial = info->serialNumber()) {
                // Kept by the phone's own serial number, so the details survive a change of cable
                // or address. networkSerials ties a Wi-Fi transport to that number for times when
                // its details can't be read.
                lastKnown[*serial] = *info;
                if (device.isNetwork()) networkSerials[device.serial] = *serial;
            }
        }
        // Marked late means that a list was returned without these details, so the handler is
        // called to have a new one made. A reading that ended in time needs no call.
        wasLate = lateReads.erase(key) > 0;
        if (wasLate) handler = changed;
    }
    // The log line names the phone by its model and a short hash, not by the serial number itself.
    if (info && info->booted()) {
        auto model = info->property("ro.product.model").value_or("android");
        std::replace(model.begin(), model.end(), ' ', '_');
        Log::info("[" + model + "#" + Redactor::shortHash(info->serialNumber().value_or(device.serial)) +
                  "] Android " + info->property("ro.build.version.release").value_or("?") + " phone by " +
                  info->property("ro.product.manufacturer").value_or("?") +
                  (device.isNetwork() ? ", over Wi-Fi" : ", on USB"));
    }
    if (handler) handler();
}

// Drops the details and the noted failures, so the next list reads the phone at once. A reading
// already under way goes on and stores its result.
void ADBAndroidSource::readAgain(const std::string& serial) {
    // The details are kept by connection, whatever transport adb gave it.
    const std::string connection = serial + " ";
    const auto ofThePhone = [&](const auto& entry) { return entry.first.starts_with(connection); };
    std::lock_guard guard(lock);
    std::erase_if(phoneInfo, ofThePhone);
    std::erase_if(readFailures, ofThePhone);
}

// Finds the details of the connected phones, from earlier readings where possible, and hands them
// to phones(). Devices not online aren't asked, and emulators are left to mergeEmulators.
std::vector<AndroidPhone> ADBAndroidSource::readPhones(const std::vector<ADBDevice>& devices,
                                                       const std::vector<AndroidUSBDevice>& usbDevices,
                                                       const AndroidSDK& sdk) {
    struct Pending {
        std::string serial;
        std::string key;
        Task<std::optional<AndroidPhoneInfo>> task;
    };
    std::map<std::string, AndroidPhoneInfo> infos;
    std::vector<Pending> pending;
    std::set<std::string> seen;
    std::weak_ptr<ADBAndroidSource> weak = weak_from_this();

    for (const auto& device : devices) {
        if (device.isEmulator()) continue;
        const auto key = device.connectionKey();
        // Noted before any of the exits below, so that a phone that is offline for a moment keeps
        // its details when the unlisted ones are dropped at the end.
        seen.insert(key);
        bool start = false;
        {
            std::lock_guard guard(lock);
            if (auto it = phoneInfo.find(key); it != phoneInfo.end()) {
                infos[device.serial] = it->second;
                continue;
            }
            if (AndroidPhone::state(device.state) != AndroidPhone::State::online) continue;
            auto failed = readFailures.find(key);
            // One reading at a time for a connection, also when two lists overlap; after a failure
            // the next one waits for the spacing.
            if (!reading.contains(key) && (failed == readFailures.end() || now() - failed->second > readFailureSpacing)) {
                reading.insert(key);
                start = true;
            }
        }
        if (!start) continue;
        auto task = Task<std::optional<AndroidPhoneInfo>>::detached(
            [weak, key, device, sdk] {
                auto info = readInfo(device.serial, sdk);
                // Recorded before the task ends, so a list that sees the task finished can count
                // on the stored state as well.
                if (auto self = weak.lock()) self->record(key, device, info);
                return info;
            },
            "tolvane.android.info");
        pending.push_back({device.serial, key, std::move(task)});
    }

    // One deadline for all: if the first phone takes 3 seconds, the second has 1 left. Past it the
    // wait is zero, which still picks up readings that are already done.
    const auto deadline = std::chrono::steady_clock::now() + readWait;
    for (const auto& read : pending) {
        auto left = deadline - std::chrono::steady_clock::now();
        if (read.task.waitFor(std::max(left, std::chrono::steady_clock::duration::zero()))) {
            const auto info = [&]() -> std::optional<AndroidPhoneInfo> {
                try {
                    return read.task.value();
                } catch (...) {
                    return std::nullopt;
                }
            }();
            if (info && info->booted()) infos[read.serial] = *info;
            continue;
        }
        // The reading may have ended between the time-out and this lock. Still running, it is
        // marked late for record() to see; already ended, its details are taken now, as no call
        // for a new list would come.
        std::lock_guard guard(lock);
        if (reading.contains(read.key))
            lateReads.insert(read.key);
        else if (auto it = phoneInfo.find(read.key); it != phoneInfo.end())
            infos[read.serial] = it->second;
    }

    // Turned from phone-to-address into address-to-phone. When two phones were remembered at one
    // address, the first in the map's order is kept.
    std::map<std::string, std::string> turnedAround;
    for (const auto& [phone, address] : remembered()) turnedAround.emplace(address, phone);

    std::map<std::string, std::string> serials;
    std::map<std::string, AndroidPhoneInfo> known;
    {
        std::lock_guard guard(lock);
        // Details are kept for as long as adb lists the connection. A phone that is plugged in
        // again is read anew, while lastKnown still has the earlier details to show.
        std::erase_if(phoneInfo, [&](const auto& entry) { return !seen.contains(entry.first); });
        std::erase_if(readFailures, [&](const auto& entry) { return !seen.contains(entry.first); });
        serials = networkSerials;
        // emplace doesn't overwrite: a serial number read from the phone itself wins over the
        // remembered one for the same address.
        for (const auto& [address, phone] : turnedAround) serials.emplace(address, phone);
        known = lastKnown;
    }
    return phones(devices, infos, usbDevices, true, serials, known);
}

// Adds the link to the phone with this id, or makes a new phone for it. Details fill an existing
// phone only while it has no model, so the first connection that brought details decides.
void ADBAndroidSource::addLink(bool isUSB, const std::optional<std::string>& serial, AndroidPhone::State state,
                               const std::string& id, const std::optional<AndroidPhoneInfo>& info,
                               std::vector<AndroidPhone>& phones) {
    auto fill = [&](AndroidPhone& phone) {
        if (!info) return;
        phone.apply(info->properties, info->deviceName);
        if (info->display) phone.display = info->display;
    };
    AndroidPhone::Link link{isUSB, serial, state};
    for (auto& phone : phones)
        if (phone.id == id) {
            phone.links.push_back(link);
            if (info && !phone.model) fill(phone);
            return;
        }
    AndroidPhone phone(id, {link});
    fill(phone);
    // The details may name the phone by its serial number, which is the
    // identity it was looked up by: keep the one asked for.
    phone.id = id;
    phones.push_back(std::move(phone));
}

// Works from its arguments alone and needs no lock. adb's connections come first, because a USB
// device can be matched only with links that are already there; last-known details fill the
// remaining gaps at the end.
std::vector<AndroidPhone> ADBAndroidSource::phones(const std::vector<ADBDevice>& devices,
                                                   const std::map<std::string, AndroidPhoneInfo>& infos,
                                                   const std::vector<AndroidUSBDevice>& usbDevices, bool hasADB,
                                                   const std::map<std::string, std::string>& networkSerials,
                                                   const std::map<std::string, AndroidPhoneInfo>& lastKnown) {
    std::vector<AndroidPhone> phones;
    auto find = [](const auto& map, const std::string& key) -> std::optional<typename std::decay_t<decltype(map)>::mapped_type> {
        if (auto it = map.find(key); it != map.end()) return it->second;
        return std::nullopt;
    };

    // adb's connections: one link each, gathered by the phone behind them.
    for (const auto& device : devices) {
        if (device.isEmulator()) continue;
        auto info = find(infos, device.serial);
        // The identity is the serial number from the details, else the one in the network name,
        // else the one known for this address, else adb's own serial. This brings a phone on cable
        // and Wi-Fi together as one entry with two links.
        std::optional<std::string> id = info ? info->serialNumber() : std::nullopt;
        if (!id && device.isNetwork()) {
            id = AndroidPhone::serialNumber(device.serial);
            if (!id) id = find(networkSerials, device.serial);
        }
        if (!id) id = device.serial;
        addLink(!device.isNetwork(), device.serial, AndroidPhone::state(device.state), *id, info, phones);
    }

    // USB devices: the maker's name for a phone adb reaches on this cable,
    // else a link of their own that says why adb doesn't.
    auto usbPathOf = [&](const std::string& serial) -> std::optional<std::int64_t> {
        for (const auto& device : devices)
            if (device.serial == serial && device.usbPath) return device.usbLocationID();
        return std::nullopt;
    };
    for (const auto& usb : usbDevices) {
        AndroidPhone* standsFor = nullptr;
        for (auto& phone : phones) {
            for (const auto& link : phone.links) {
                if (!link.isUSB || !link.serial) continue;
                // Matched by serial number or by the place on the bus, for devices that don't give
                // a serial. The location is tested first because two missing locations would
                // compare equal and tie the device to an unrelated phone.
                if ((usb.serial && *usb.serial == *link.serial) ||
                    (usb.locationID && usbPathOf(*link.serial) == usb.locationID)) {
                    standsFor = &phone;
                    break;
                }
            }
            if (standsFor) break;
        }
        if (standsFor) {
            if (!standsFor->usbVendor) standsFor->usbVendor = usb.vendorName;
            continue;
        }
        // No adb link stands for this device, so the state says why: debugging is on and adb is
        // still connecting or absent, or else USB data or USB debugging is off.
        auto state = usb.hasADB ? (hasADB ? AndroidPhone::State::connecting : AndroidPhone::State::needsADB)
                                : (usb.dataOff ? AndroidPhone::State::usbDataOff : AndroidPhone::State::usbDebuggingOff);
        // Without a serial the identity comes from the place on the bus, or from the product id
        // when that is unknown too: location 20 gives "usb-20". Two devices of one product without
        // serial and location share an entry.
        const auto id = usb.serial ? *usb.serial : "usb-" + std::to_string(usb.locationID.value_or(usb.productID));
        AndroidPhone::Link link{true, std::nullopt, state};
        auto same = std::find_if(phones.begin(), phones.end(), [&](const AndroidPhone& p) { return p.id == id; });
        if (same != phones.end()) {
            same->links.push_back(link);
            if (!same->usbVendor) same->usbVendor = usb.vendorName;
        } else {
            AndroidPhone phone(id, {link});
            phone.usbVendor = usb.vendorName;
            phones.push_back(std::move(phone));
        }
    }

    // A phone that isn't online now keeps showing what was last known of it.
    for (auto& phone : phones) {
        // A phone with a model already has its details. One that is online without them is left as
        // it is, since its reading is under way or will be tried again.
        if (phone.model) continue;
        auto deciding = phone.decidingLink();
        if (deciding && deciding->state == AndroidPhone::State::online) continue;
        if (auto known = find(lastKnown, phone.id)) {
            // The id is put back because apply() may change it to the serial number in the
            // details, while this entry is known by the one it was looked up with.
            const auto id = phone.id;
            phone.apply(known->properties, known->deviceName);
            if (known->display) phone.display = known->display;
            phone.id = id;
        }
    }
    return phones;
}

// ---- Wi-Fi relinking

std::vector<Task<void>> ADBAndroidSource::relinkWiFi(const std::vector<ADBDevice>& devices,
                                                     const std::map<std::string, std::string>& rememberedMap,
                                                     const ADBRunner& run, const ADBLocalNetwork& network,
                                                     const std::function<void(const std::string&)>& forget) {
    // One task for each address tried, returned so that a caller can wait for them.
    std::vector<Task<void>> tasks;
    if (rememberedMap.empty()) return tasks;
    std::set<std::string> offline, usable;
    bool anyOnline = false;
    for (const auto& device : devices) {
        if (AndroidPhone::state(device.state) == AndroidPhone::State::offline)
            offline.insert(device.serial);
        else
            usable.insert(device.serial);
        // Counts each listed device, USB phones and emulators included, because restarting adb
        // would cut all of them off.
        anyOnline = anyOnline || device.state == "device";
    }
    // A set, so that an address remembered for two phones is tried once.
    std::set<std::string> addresses;
    for (const auto& [phone, address] : rememberedMap) addresses.insert(address);

    std::vector<std::string> chosen;
    {
        std::lock_guard guard(lock);
        const auto at = now();
        for (const auto& address : addresses) {
            if (usable.contains(address)) {
                reconnectFailures.erase(address);
                awaitingRestart.erase(address);
                continue;
            }
            bool attempt = false;
            // A link that waits for adb to be restarted is tried as soon as no device is online,
            // without regard to the spacing. The test for online devices comes first so that the
            // mark isn't erased too early.
            if (!anyOnline && awaitingRestart.erase(address) > 0) {
                attempt = true;
            } else {
                // The wait doubles with each failure: 30 seconds after none, 60 after one, 960
                // after five. Six would give 1920, which is cut to 1800. Capping the count keeps
                // the shift from overflowing.
                auto failures = std::min(reconnectFailures.contains(address) ? reconnectFailures[address] : 0, 6);
                auto wait = std::min(std::chrono::seconds(30 << failures), std::chrono::seconds(1800));
                auto tried = reconnectTried.find(address);
                attempt = tried == reconnectTried.end() || at - tried->second > wait;
            }
            if (!attempt) continue;
            // Stamped before the task runs, so a list made two seconds later doesn't start a
            // second attempt beside it.
            reconnectTried[address] = at;
            chosen.push_back(address);
        }
    }

    std::weak_ptr<ADBAndroidSource> weak = weak_from_this();
    for (const auto& address : chosen) {
        bool wasOffline = offline.contains(address);
        tasks.push_back(Task<void>::detached(
            [weak, address, wasOffline, run, network, forget, rememberedMap] {
                try {
                    // adb keeps a stale transport offline, even once the
                    // phone listens at its address again: it goes first.
                    if (wasOffline) AndroidWiFi::disconnect(address, run);
                    AndroidWiFi::connect(address, run, network);
                    if (auto self = weak.lock()) {
                        std::lock_guard guard(self->lock);
                        self->reconnectFailures.erase(address);
                        self->awaitingRestart.erase(address);
                        // A reading that failed on the old link must not delay the first one on
                        // the new link. The space keeps addresses that merely begin alike apart.
                        std::erase_if(self->readFailures,
                                      [&](const auto& entry) { return entry.first.starts_with(address + " "); });
                    }
                } catch (const ADBLocalNetwork::RestartPostponed&) {
                    // Not counted as a failure, as the phone isn't the cause. insert() tells
                    // whether the address is new here, so the message is logged once and not at
                    // each attempt.
                    bool added = false;
                    if (auto self = weak.lock()) {
                        std::lock_guard guard(self->lock);
                        added = self->awaitingRestart.insert(address).second;
                    }
                    if (added)
                        Log::info("adb: blocked from the local network: restarting it for a Wi-Fi link once no device "
                                  "is online");
                } catch (const std::exception& error) {
                    const std::string description = error.what();
                    // A refusal means that the host answered but nothing listens on that port, so
                    // the address is given up. Other failures, such as a time-out, and any failure
                    // of a link adb listed as offline keep the address and lengthen the wait.
                    if (wasOffline || description.find("Connection refused") == std::string::npos) {
                        if (auto self = weak.lock()) {
                            std::lock_guard guard(self->lock);
                            ++self->reconnectFailures[address];
                        }
                        Log::info("android: Wi-Fi link not back yet: " + description);
                    } else {
                        // Each phone remembered at this address is forgotten, not just the first,
                        // or the next list would try the address again.
                        for (const auto& [phone, remembered] : rememberedMap)
                            if (remembered == address) forget(phone);
                        Log::info("android: a remembered Wi-Fi link refused (the phone restarted): forgotten");
                    }
                }
            },
            "tolvane.android.wifi"));
    }
    return tasks;
}

// Connects one link anew and waits for it, unlike relinkWiFi. The disconnect comes first to drop a
// transport adb may still hold. A failure is only logged; a cancellation reaches the caller.
void ADBAndroidSource::relink(const std::string& serial) {
    const ADBRunner run = wifiRunner();
    try {
        AndroidWiFi::disconnect(serial, run);
        AndroidWiFi::connect(serial, run, network());
        Log::info("android: Wi-Fi link " + serial + " connected again");
    } catch (const CancellationError&) {
        throw;
    } catch (const std::exception& error) {
        Log::info("android: Wi-Fi link " + serial + " not back yet: " + error.what());
    }
}

// ---- Diagnostics

std::vector<std::string> ADBAndroidSource::report() {
    const auto environment = Shell::processEnvironment();
    const auto server = ADBServer::current(environment);
    // Only the names of the variables that are set are reported, not their values. With two of
    // them set the text becomes " (from first, second)"; with none it stays empty.
    std::vector<std::string> named;
    for (const char* name : {"ADB_SERVER_SOCKET", "ANDROID_ADB_SERVER_ADDRESS", "ANDROID_ADB_SERVER_PORT"})
        if (environment.contains(name)) named.emplace_back(name);
    std::string origin;
    if (!named.empty()) {
        origin = " (from ";
        for (std::size_t i = 0; i < named.size(); ++i) origin += (i ? ", " : "") + named[i];
        origin += ")";
    }
    std::string adbText;
    // A failure becomes part of the text, so the report still gives its second line when the
    // server can't be asked.
    try {
        if (auto devices = ADB::listDevices(server)) {
            std::string emulators;
            std::size_t others = 0;
            // Emulators are named with their state; other devices are only counted, which keeps
            // phone serials out of the report.
            for (const auto& device : *devices) {
                if (!device.isEmulator()) {
                    ++others;
                    continue;
                }
                if (!emulators.empty()) emulators += ", ";
                emulators += device.serial + " " + device.state;
            }
            adbText = emulators.empty() ? "no emulators" : emulators;
            if (others > 0) adbText += ", " + std::to_string(others) + " other device" + (others == 1 ? "" : "s");
        } else {
            adbText = "no server answers";
        }
    } catch (const std::exception& error) {
        adbText = std::string("failed: ") + error.what();
    }
    std::string running;
    // Taken from the emulators' own discovery files and not from adb, so that an emulator that
    // runs but isn't listed by the server shows up as a difference between the two lines. One
    // without a console port is named by its process id.
    for (const auto& entry : EmulatorEndpoint::running(EmulatorEndpoint::discoveryFolders(AndroidSDK::locate().avdHome))) {
        if (!running.empty()) running += ", ";
        running += entry.console ? "emulator-" + std::to_string(*entry.console) : "pid " + std::to_string(entry.pid);
    }
    return {"adb server " + server.host + ":" + std::to_string(server.port) + origin + ": " + adbText,
            "Emulators running (discovery files): " + (running.empty() ? std::string("none") : running)};
}

}  // namespace tolvane
