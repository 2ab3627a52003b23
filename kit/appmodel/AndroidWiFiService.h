#pragma once
// Moving a cabled Android phone to adb over Wi-Fi and back. The phone must be
// online on USB and unlocked (it asks on its screen whether to allow this
// computer); it stays on the list while adb changes over, and its Wi-Fi
// address is remembered for reconnecting. Disconnecting forgets the address
// and drops every Wi-Fi link. Lives on the main thread; its blocking calls
// are made off it.
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "android/AndroidWiFi.h"
#include "appmodel/ModelProperty.h"

namespace tolvane {

class DeviceRegistry;
class UserDefaults;

class AndroidWiFiService {
public:
    // What the service needs from the rest of the app.
    struct Needs {
        // Lists the phones, holds one on the list while adb changes over, and
        // reads adb's list again afterwards.
        std::shared_ptr<DeviceRegistry> registry;
        // Where the phones' Wi-Fi addresses are remembered.
        std::shared_ptr<UserDefaults> defaults;
        // Told the name of a feature the user starts ("connect_wifi").
        std::function<void(const std::string&)> featureUsed;
    };

    explicit AndroidWiFiService(Needs needs);
    AndroidWiFiService(const AndroidWiFiService&) = delete;
    AndroidWiFiService& operator=(const AndroidWiFiService&) = delete;

    // Switches a phone online on USB to adb over Wi-Fi and remembers its
    // address; refuses a phone without such a link or one that is locked.
    // Blocks: call it off the main thread. Throws the connector's failure.
    void connect(const std::string& udid);
    // Forgets the phone's address and drops every Wi-Fi link; never fails.
    // Blocks: call it off the main thread.
    void disconnect(const std::string& udid);
    // Phones whose change-over to Wi-Fi is under way.
    const ModelProperty<std::set<std::string>>& connecting() const { return connecting_; }

    // The first line of the phone's trust dump that names the current user
    // (USB serial in). Off the main thread; may throw.
    std::function<std::string(const std::string&)> trustDump;
    // adb's change-over to Wi-Fi (USB serial, serials of offline Wi-Fi
    // links); may throw.
    std::function<AndroidWiFi::Outcome(const std::string&, const std::vector<std::string>&)> adbConnect;
    // "adb disconnect" of one serial; may throw.
    std::function<void(const std::string&)> adbDisconnect;

private:
    Needs needs_;
    ModelProperty<std::set<std::string>> connecting_;
};

}  // namespace tolvane
