#pragma once
// The one source of Android devices the registry holds: signals a change
// every 2 seconds and on USB attach and detach, and answers each list() with
// one whole refresh: adb's device list over the host protocol, the adb server
// started when a phone needs it, remembered Wi-Fi phones brought back, and
// every online phone's details read in the background.
#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "android/ADB.h"
#include "android/ADBDevice.h"
#include "android/ADBLocalNetwork.h"
#include "android/ADBServer.h"
#include "android/AndroidSource.h"
#include "android/AndroidUSB.h"
#include "android/EmulatorEndpoint.h"
#include "android/EmulatorOrigin.h"
#include "devices/AndroidPhoneInfo.h"
#include "foundation/Clock.h"
#include "foundation/DispatchQueue.h"
#include "foundation/Task.h"

namespace tolvane {

class UserDefaults;

class ADBAndroidSource : public AndroidSource, public std::enable_shared_from_this<ADBAndroidSource> {
public:
    // What a refresh reaches; the defaults are the real ones.
    struct Environment {
        std::function<AndroidSDK()> locateSDK = [] { return AndroidSDK::locate(); };
        std::function<ADBServer()> server = [] { return ADBServer::current(); };
        std::shared_ptr<UserDefaults> defaults;  // the standard user defaults when absent
        ADBRunner wifiRunner;                    // AndroidWiFi::adb when absent
        std::optional<ADBLocalNetwork> network;  // ADBLocalNetwork::live() when absent
        // Where running emulators, those of these AVD folders among them, keep
        // their discovery files.
        std::function<EmulatorEndpoint::Folders(const EmulatorEndpoint::Folders& avdFolders)> discoveryFolders =
            [](const EmulatorEndpoint::Folders& avdFolders) { return EmulatorEndpoint::discoveryFolders(avdFolders); };
        // The inodes of the sockets listening where the server is: a server
        // started anew between two looks listens on others. Empty when
        // they can't be read.
        std::function<std::vector<std::uint64_t>(const ADBServer&)> serverListeners = defaultServerListeners;
    };
    static std::vector<std::uint64_t> defaultServerListeners(const ADBServer& server);

    // The phone-information command and its separator.
    static constexpr const char* infoSeparator = "__TOLVANE__";
    static const std::string& infoCommand();

    static std::shared_ptr<ADBAndroidSource> create(std::shared_ptr<AndroidUSBSource> usb);
    static std::shared_ptr<ADBAndroidSource> create(std::shared_ptr<AndroidUSBSource> usb, Environment environment);
    ~ADBAndroidSource() override;

    void watch(std::function<void()> onChange) override;
    void stopWatching() override;
    AndroidList list() override;
    void relink(const std::string& serial) override;
    void readAgain(const std::string& serial) override;

    // The phone list from adb's entries (emulators left out), the USB
    // devices, whether adb is there, the details by adb serial, Wi-Fi serial
    // → phone identity, and the latest details by serial number.
    static std::vector<AndroidPhone> phones(const std::vector<ADBDevice>& devices,
                                            const std::map<std::string, AndroidPhoneInfo>& infos,
                                            const std::vector<AndroidUSBDevice>& usb, bool hasADB,
                                            const std::map<std::string, std::string>& networkSerials,
                                            const std::map<std::string, AndroidPhoneInfo>& lastKnown);
    // Appends the link to the phone with the identity, or a new phone, and
    // fills its descriptive fields from the details once.
    static void addLink(bool isUSB, const std::optional<std::string>& serial, AndroidPhone::State state,
                        const std::string& id, const std::optional<AndroidPhoneInfo>& info,
                        std::vector<AndroidPhone>& phones);
    // One phone-information exchange; none when it fails.
    static std::optional<AndroidPhoneInfo> readInfo(const std::string& serial, const AndroidSDK& sdk);

    // The two diagnostic lines: the adb server and what it lists, and the
    // emulators running by their discovery files.
    static std::vector<std::string> report();

    // Starts one attempt per remembered address adb doesn't list as usable,
    // spaced out after failures. The tasks are returned, not awaited.
    std::vector<Task<void>> relinkWiFi(const std::vector<ADBDevice>& devices,
                                       const std::map<std::string, std::string>& remembered, const ADBRunner& run,
                                       const ADBLocalNetwork& network,
                                       const std::function<void(const std::string& phone)>& forget);
    std::vector<AndroidPhone> readPhones(const std::vector<ADBDevice>& devices,
                                         const std::vector<AndroidUSBDevice>& usb, const AndroidSDK& sdk);

    // The located SDK and the AVDs of its AVD home (none without adb), read
    // again only when the home changed or 10 seconds went by.
    std::pair<AndroidSDK, std::vector<AndroidEmulator>> installedAVDs();

    // What the emulator merge of one refresh yields: the emulators, the
    // serials of those whose AVD nothing named, the emulator keys seen (the
    // serial, a blank and adb's transport id) and the discovery entries.
    struct EmulatorMerge {
        std::vector<AndroidEmulator> emulators;
        std::vector<std::string> unnamed;
        std::set<std::string> seen;
        std::vector<EmulatorEndpoint::Running> running;
    };
    // adb's emulators put on the installed AVDs they run, with boot state,
    // Android version and why their mirror would be slow: an installed AVD
    // goes only to an emulator known to run from its folder. An emulator of
    // an AVD not installed (described by its files where its discovery file,
    // its console or its process tells where they are), a second one of an
    // AVD, or one of another folder, gets an entry of its own (another
    // user's can't be used); one whose AVD nothing names is listed under its
    // serial with why. Names come from the cache, the discovery files, the
    // console, then the emulator's command line.
    // One adb lists while it isn't online counts only while an emulator
    // process still runs behind it.
    EmulatorMerge mergeEmulators(const std::vector<ADBDevice>& devices, std::vector<AndroidEmulator> installed,
                                 const AndroidSDK& sdk);
    // The AVD an emulator adb lists runs: from the cache, the discovery
    // files, the console, then its command line; none (and why in `why`)
    // when nothing names it.
    std::optional<std::string> emulatorAVD(const ADBDevice& device, const std::string& key,
                                           const EmulatorEndpoint::Folders& folders,
                                           const std::vector<EmulatorEndpoint::Running>& running,
                                           const AndroidSDK& sdk, std::string& why);
    // The AVD the emulator's console names; none (logged once per emulator,
    // and why told in `why`) when it names none or can't be asked.
    std::optional<std::string> consoleAVDName(const ADBDevice& device, const std::string& key, const AndroidSDK& sdk,
                                              std::string& why);
    // Emulators that run (by their discovery file or their AVD's lock) while
    // adb doesn't list them show as starting, and after 20 seconds with why.
    void markUnlisted(std::vector<AndroidEmulator>& emulators, const std::vector<EmulatorEndpoint::Running>& running,
                      const ADBServer& server, bool serverAnswered, const std::vector<std::string>& unnamed,
                      std::chrono::steady_clock::time_point now);

private:
    using Instant = std::chrono::steady_clock::time_point;

    struct AVDCache {
        Instant read;
        AndroidSDK sdk;
        std::optional<Clock::WallTime> folderModified;
        std::vector<AndroidEmulator> emulators;
    };
    // One adb entry of the emulator merge: named, then put on the installed
    // AVD it runs from or given an entry of its own.
    void mergeEmulator(const ADBDevice& device, const EmulatorEndpoint::Folders& folders, const AndroidSDK& sdk,
                       EmulatorMerge& merge);
    // Its boot state and the Android version known for it (empty when none).
    std::pair<AndroidEmulator::State, std::string> emulatorBootState(const ADBDevice& device, const std::string& key,
                                                                     const AndroidSDK& sdk);
    // Where it runs from, read once per key once its folder is known.
    EmulatorOrigin emulatorOrigin(const std::string& key, const std::string& serial, const std::string& avd,
                                  const EmulatorEndpoint::Folders& folders, const AndroidSDK& sdk);
    // The installed AVD takes the serial, the state, the version and why its
    // mirror would be slow.
    void claimInstalled(AndroidEmulator& installed, const ADBDevice& device, const std::string& key,
                        AndroidEmulator::State state, const std::string& version,
                        const EmulatorEndpoint::Folders& folders);
    // The entry of an emulator that runs no installed AVD of its name free
    // for it: named by its serial beside an entry of that name (saying so
    // when it runs from another folder), described by its AVD's files, and
    // unusable when it is another user's.
    AndroidEmulator entryOfItsOwn(const ADBDevice& device, const std::string& key, const std::string& avd,
                                  const EmulatorOrigin& origin, AndroidEmulator::State state,
                                  const std::string& version, const std::vector<AndroidEmulator>& listed);
    // Keeps the per-emulator caches of the keys seen; the lock is held.
    void pruneEmulatorState(const std::set<std::string>& keeping);

    ADBAndroidSource(std::shared_ptr<AndroidUSBSource> usb, Environment environment);
    std::shared_ptr<UserDefaults> defaults() const;
    std::map<std::string, std::string> remembered() const;
    std::optional<std::vector<ADBDevice>> adbDevices() const;
    ADBRunner wifiRunner() const;
    ADBLocalNetwork network() const;

    // The server didn't answer: an outage begins when its last answer listed
    // devices. True while one lasts.
    bool serverGone(const ADBServer& server);
    // It answered: what it lists is kept for the next loss, and after an
    // outage the Wi-Fi serials it had and doesn't list usable now are
    // returned, to connect again.
    std::vector<std::string> serverAnswered(const std::vector<ADBDevice>& devices);
    // Notes the sockets the server listens on. Judged, other sockets than at
    // the last answer mean another server runs, and the last one's phones
    // are lost as in an outage; the source's own start is not judged.
    void noteServerListeners(bool judge);
    // The phones of the last list begin their relisting: the server stopped
    // or was restarted. The lock is held.
    void beginRelisting();
    // The list's outage and the phones still being relisted; the phones it
    // lists are relisted, and while none are, they are the ones a lost
    // server had.
    void noteListed(AndroidList& list, bool serverAnswered);
    // One background connect each; the outage ends once all have ended.
    void reconnectLost(const std::vector<std::string>& serials);
    void reconnectEnded(const std::string& serial);
    void record(const std::string& key, const ADBDevice& device, const std::optional<AndroidPhoneInfo>& info);

    Environment environment;
    mutable std::mutex lock;
    std::optional<DispatchWorkItem> timer;
    std::shared_ptr<AndroidUSBSource> usb;
    std::map<std::string, AndroidPhoneInfo> phoneInfo;
    std::map<std::string, std::string> networkSerials;
    std::map<std::string, AndroidPhoneInfo> lastKnown;
    std::optional<Instant> serverStartedAt;
    std::size_t listedCount = 0;          // devices in the server's last answer
    std::vector<std::string> listedWiFi;  // the host:port serials of that answer
    std::optional<ADBOutage> outage;
    std::set<std::string> listedPhones;  // the phone and emulator UDIDs of the last list, while none are relisted
    struct Relisting {
        std::set<std::string> phones;
        std::optional<Instant> settled;  // when the server answered with its outage over
    };
    std::optional<Relisting> relisting;
    std::uint64_t restartsSeen = 0;  // ADB::serverRestarts() when last looked at
    std::vector<std::uint64_t> serverListenersSeen;  // at the last answer
    std::set<std::string> reconnecting;   // lost Wi-Fi serials being connected again
    std::map<std::string, Instant> reconnectTried;
    std::map<std::string, int> reconnectFailures;
    std::set<std::string> awaitingRestart;
    std::map<std::string, Instant> readFailures;
    std::set<std::string> reading;
    std::set<std::string> lateReads;
    std::function<void()> changed;
    std::map<std::string, std::string> avdNames;  // by emulator key
    std::set<std::string> booted;
    std::map<std::string, std::string> versions;
    std::map<std::string, std::optional<std::string>> slowMirrors;
    // The files of the AVD an emulator of another AVD home runs, by key.
    std::map<std::string, std::optional<AndroidEmulator>> elsewhere;
    std::map<std::string, EmulatorOrigin> origins;  // where each emulator runs from, by key
    std::set<std::string> unnamed;
    std::map<std::string, Instant> unlistedSince;  // by AVD name
    std::map<std::string, Instant> lastListed;     // by AVD name
    std::map<std::string, std::string> notInADBLogged;
    std::optional<AVDCache> avdCache;
};

}  // namespace tolvane
