#pragma once
// The virtual iPhone's state shared by its usbmuxd side, lockdown and the
// services: who it is, the lockdown values hosts read and set, the pairings
// it trusts, whether it is locked, and the Trust prompt. Safe to use from
// every connection's thread.
#include <condition_variable>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <type_traits>
#include <typeindex>
#include <vector>

#include "appledevice/DeviceHome.h"
#include "appledevice/DeviceIdentity.h"
#include "appledevice/PairRecord.h"
#include "protocols/plist/PropertyList.h"

namespace tolvane::appledevice {

class CoreDeviceSettings;
class DevicePasteboard;
class DeviceProcesses;
class MediaStreams;
class DeviceScreen;

class DeviceState {
  public:
    // Reads what the home holds (identity, values, pairings); the identity's
    // empty fields are filled from it or made up on a first start.
    DeviceState(DeviceHome home, DeviceIdentity identity);
    ~DeviceState();

    const DeviceHome& home() const { return home_; }
    const DeviceIdentity& identity() const { return identity_; }
    // The usbmuxd side's SystemBUID (the host's identifier in pair records).
    const std::string& systemBUID() const { return systemBUID_; }

    // Lockdown values. A value set by a host overrides the device's own; a
    // domain's values together form what GetValue without a key answers.
    // The empty domain is lockdown's top level.
    std::optional<PropertyList> value(const std::string& domain, const std::string& key) const;
    PlistDictionary domainValues(const std::string& domain) const;
    // Kept in the home's values file.
    void setValue(const std::string& domain, const std::string& key, PropertyList value);
    void removeValue(const std::string& domain, const std::string& key);

    // Pairings the device trusts, by HostID.
    std::optional<PairRecord> pairing(const std::string& hostID) const;
    // The host's record as usbmuxd hands it out, if the user trusted it.
    std::optional<std::vector<std::uint8_t>> usbmuxdPairRecord() const;
    void saveUsbmuxdPairRecord(std::span<const std::uint8_t> bytes);
    bool deleteUsbmuxdPairRecord();
    // Withdraws the device's trust in a host (its copy of the pairing goes;
    // the host's record stays with usbmuxd, as when a user resets trust).
    void forgetPairing(const std::string& hostID);

    // The device's own key, for life: the private one (PEM) and the public
    // one as lockdown's DevicePublicKey tells it.
    const std::string& devicePrivateKey() const { return deviceKey_; }
    std::string devicePublicKey() const;

    // A host's own pairing (lockdown's Pair): the record it made for the
    // device's key. Trusted at once when the device already trusts its
    // HostID; else the device asks its user (or the open prompt's answer
    // counts for it), and the host's next Pair after a Trust succeeds.
    // Succeeding, the device keeps the record with its own key and returns
    // the escrow bag; usbmuxd's copy is the host's to save.
    enum class PairResult { paired, pending, denied, invalidRecord };
    PairResult pairWith(PairRecord offered, std::vector<std::uint8_t>& escrowBag);

    // The Trust prompt. requestTrust() shows "Trust This Computer?" for the
    // host unless it is already open; the answer comes from a tap (or at once
    // with --trust). Trusting makes the pairing (keys and certificates) and
    // saves both copies, unless a host asked with Pair while it was open:
    // that host's pairing is then the one trusted.
    enum class Trust { none, pending, trusted, denied };
    Trust trustState() const;
    void requestTrust();
    void answerTrust(bool trust);
    // Waits until the prompt is answered or `timeout` passes.
    Trust waitForTrust(std::chrono::milliseconds timeout) const;
    void setAutoTrust(bool trust);

    // A passcode lock: while locked, sessions are refused with PasswordProtected.
    // The device is locked too while its screen sleeps (the side button put
    // it to sleep), as an iPhone with a passcode locks when it sleeps; it
    // wakes unlocked, as when Face ID knows its user (an Apple TV never locks).
    bool locked() const;
    void setLocked(bool locked);

    // What the screen shows; set once by the program. Every app the home
    // screen has an icon of is installed from then on, as on a real device,
    // where an app shows on the home screen only once it is installed.
    void attachScreen(DeviceScreen* screen);
    // The screen, or null before one is attached.
    DeviceScreen* screen() const;

    // Whether the developer disk image is mounted: the developer services
    // (the display stream, HID, instruments) are listed only while it is.
    bool developerImageMounted() const;
    void setDeveloperImageMounted(bool mounted);

    // What the device's services share across connections: its running
    // processes, its pasteboard, and the settings, orientation and apps the
    // CoreDevice services read and change.
    DeviceProcesses& processes() const { return *processes_; }
    DevicePasteboard& pasteboard() const { return *pasteboard_; }
    CoreDeviceSettings& coreDeviceSettings() const { return *coreDeviceSettings_; }
    // The screen streams the display service runs.
    MediaStreams& mediaStreams() const { return *mediaStreams_; }

    // Starts the app's process unless it runs (its executable where the
    // installed app lies), and tells the system log of the launch; its
    // process id.
    std::uint32_t launchProcess(const std::string& bundle);

    // State a service keeps across its connections and shares with the
    // control socket (its location, its files, its log...), made on first
    // use: T(DeviceState&) when T has that constructor, else T(). Each
    // service's state lives in the service's own files, not here.
    template <class T>
    T& part() const {
        std::lock_guard lock(partsMutex_);
        auto& slot = parts_[std::type_index(typeid(T))];
        if (!slot) {
            if constexpr (std::is_constructible_v<T, DeviceState&>)
                slot = std::make_shared<T>(const_cast<DeviceState&>(*this));
            else
                slot = std::make_shared<T>();
        }
        return *static_cast<T*>(slot.get());
    }

  private:
    void makePairing();
    void logLaunch(const std::string& bundle, std::uint32_t pid);

    DeviceHome home_;
    DeviceIdentity identity_;
    std::string systemBUID_;
    mutable std::mutex mutex_;
    mutable std::condition_variable changed_;
    PlistDictionary values_;  // domain → dictionary of key → value
    Trust trust_ = Trust::none;
    std::string deviceKey_;
    // A host's Pair waits for the prompt's answer; the answer it gets.
    bool pairAsked_ = false;
    std::optional<bool> pairAnswer_;
    bool autoTrust_ = false;
    bool locked_ = false;
    DeviceScreen* screen_ = nullptr;
    bool developerImageMounted_ = true;
    // The installed apps came from the home, as the phone left them.
    bool appsRestored_ = false;
    std::unique_ptr<DeviceProcesses> processes_;
    std::unique_ptr<DevicePasteboard> pasteboard_;
    std::unique_ptr<CoreDeviceSettings> coreDeviceSettings_;
    std::unique_ptr<MediaStreams> mediaStreams_;
    // Recursive: a part's constructor may ask for another part.
    mutable std::recursive_mutex partsMutex_;
    mutable std::map<std::type_index, std::shared_ptr<void>> parts_;
};

}  // namespace tolvane::appledevice
