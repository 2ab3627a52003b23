#pragma once
// adb over Wi-Fi: moving a cabled phone to Wi-Fi, reconnecting remembered
// addresses, disconnecting, and the remembered addresses themselves (user
// defaults "androidWiFiAddresses": phone identity → "host:port").
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "android/ADBLocalNetwork.h"

namespace tolvane {

class UserDefaults;

namespace AndroidWiFi {

constexpr int port = 5555;
constexpr const char* addressesKey = "androidWiFiAddresses";

struct Outcome {
    enum class Kind { connected, waitingForApproval };
    Kind kind = Kind::connected;
    std::string serial;  // address:port
    bool operator==(const Outcome&) const = default;
};

// A pause of the given seconds (cancellable).
using Wait = std::function<void(double seconds)>;

// The located SDK's adb, 30 s, standard output on status 0; otherwise
// ADB::Failure (or the missing-SDK error).
std::string adb(const std::vector<std::string>& arguments, const std::optional<std::string>& serial);

// The phone's cabled serial and the serials of its Wi-Fi links adb lists as
// offline; the phone's address from "ip route" (else "ip -4 addr show
// wlan0"), "tcpip 5555" unless it listens already, "connect" until it
// answers, then the wait for adb to list it.
Outcome connect(const std::string& usbSerial, const std::vector<std::string>& offlineLinks, const ADBRunner& run,
                const ADBLocalNetwork& network, const Wait& wait);
// Reconnects one remembered "host:port"; no retry, no waiting.
void connect(const std::string& address, const ADBRunner& run, const ADBLocalNetwork& network);
void disconnect(const std::string& serial, const ADBRunner& run);

// The address in "ip -4 addr show" output.
std::optional<std::string> inetAddress(const std::string& output);
// The user's text for a connect answer that isn't a success.
std::string failureMessage(const std::string& answer);

std::map<std::string, std::string> rememberedAddresses(const UserDefaults& defaults);
void remember(const std::string& address, const std::string& phone, UserDefaults& defaults);
void forget(const std::string& phone, UserDefaults& defaults);

}  // namespace AndroidWiFi
}  // namespace tolvane
