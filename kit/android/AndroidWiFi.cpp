/*
 * Drives adb to move a phone from its cable to Wi-Fi, to reconnect a known address and to drop
 * one, and keeps a map of phones to addresses in the user defaults. Commands go through the `run`
 * the caller passes in, and pauses through `wait`. Results of "connect" are judged by adb's text,
 * because a failed connection can come back as ordinary output. When that text says there is no
 * route to the host, the local-network checker gets a say before the answer is judged.
 * Cancellation passes through every step, while other failures are either swallowed by `tryRun` or
 * reach the caller.
 */
#include "android/AndroidWiFi.h"

#include "android/ADB.h"
#include "devices/AndroidPhone.h"
#include "foundation/Localization.h"
#include "foundation/Task.h"
#include "foundation/Text.h"
#include "foundation/UserDefaults.h"
#include "platform/Shell.h"

namespace tolvane::AndroidWiFi {
namespace {

// For commands whose failure is just one more answer: it becomes empty text, which callers treat
// as nothing found or no reply.
std::string tryRun(const ADBRunner& run, const std::vector<std::string>& arguments,
                   const std::optional<std::string>& serial) {
    try {
        return run(arguments, serial);
    } catch (const CancellationError&) {
        throw;
    } catch (...) {
        return {};
    }
}

bool isSuccess(const std::string& answer) {
    return answer.starts_with("connected to") || answer.starts_with("already connected to");
}

// adb has no route although this computer may reach the phone: ask the
// local-network checker. Returns the answer to judge, or throws.
std::string checkLocalNetwork(const std::string& target, const std::string& answer, const ADBRunner& run,
                              const ADBLocalNetwork& network, bool restartNow) {
    // The last colon separates the port. A target without one, or with a port that isn't a number
    // from 0 to 65535, leaves adb's answer as it was.
    auto colon = target.rfind(':');
    if (colon == std::string::npos) return answer;
    auto port = ADB::decimal(std::string_view(target).substr(colon + 1));
    if (!port || *port < 0 || *port > 65535 || target[colon + 1] == '+') return answer;
    switch (network.reach(target.substr(0, colon), static_cast<std::uint16_t>(*port))) {
        case ADBLocalNetwork::Reach::reached:
            // The answer of this second connect replaces adb's first one, and the caller judges it
            // in the same way.
            return network.turns->run([&] { return network.connect(target, run, restartNow); });
        case ADBLocalNetwork::Reach::denied: throw TolvaneError(ADBLocalNetwork::deniedText());
        case ADBLocalNetwork::Reach::unreachable: return answer;
    }
    return answer;
}

Outcome awaitDevice(const std::string& target, const ADBRunner& run, const Wait& wait) {
    // Up to 20 looks with 19 pauses of 0.25 s, so at most 4.75 s of waiting besides adb's own
    // time. A failed "devices" lists nothing and simply uses up a look.
    for (int look = 1; look <= 20; ++look) {
        for (const auto& device : ADB::devices(tryRun(run, {"devices"}, std::nullopt))) {
            if (device.serial != target) continue;
            if (device.state == "device") return {Outcome::Kind::connected, target};
            // Any other state, such as offline, may still change, so the search goes on.
            if (device.state == "unauthorized") return {Outcome::Kind::waitingForApproval, target};
        }
        if (look < 20) wait(0.25);
    }
    // adb had already reported success before this wait, so a phone that isn't listed in time
    // still counts as connected.
    return {Outcome::Kind::connected, target};
}

}  // namespace

std::string adb(const std::vector<std::string>& arguments, const std::optional<std::string>& serial) {
    return ADB::run(arguments, serial, AndroidSDK::locate(), 30).stdoutText();
}

std::optional<std::string> inetAddress(const std::string& output) {
    for (auto line : text::nonEmptyLines(output)) {
        auto words = text::blankSeparatedWords(line);
        for (std::size_t i = 0; i + 1 < words.size(); ++i) {
            // The word must match exactly, which skips "inet6" lines.
            if (words[i] != "inet") continue;
            // Cuts the prefix length: "a.b.c.d/24" becomes "a.b.c.d". Without a slash the whole
            // word is kept.
            auto address = words[i + 1].substr(0, words[i + 1].find('/'));
            int parts = 0;
            std::size_t start = 0;
            while (start <= address.size()) {
                auto dot = address.find('.', start);
                if (dot == std::string_view::npos) dot = address.size();
                ++parts;
                start = dot + 1;
            }
            // The loop above counts the pieces between dots, and four mark an IPv4 address. With
            // another count the search moves on to the next line.
            if (parts == 4) return std::string(address);
            break;
        }
    }
    return std::nullopt;
}

std::string failureMessage(const std::string& answer) {
    // The order matters: the more specific causes come first, then adb's own words, and the
    // general text only for an empty answer.
    if (answer.find("failed to authenticate") != std::string::npos)
        return Localization::lookup("The phone didn't allow this computer over Wi-Fi: unlock it and tap Allow, then try again.");
    if (answer.find("Connection refused") != std::string::npos || answer.find("No route") != std::string::npos ||
        answer.find("timed out") != std::string::npos)
        return Localization::lookup("Couldn't reach the phone over Wi-Fi (") + answer +
               Localization::lookup("). Check it's on the same network as this computer; after it restarts, connect it "
                                    "with the cable again.");
    if (!answer.empty()) return answer;
    return Localization::lookup("adb couldn't connect to the phone over Wi-Fi.");
}

// The phone's address and port are read over the cable first, because "tcpip" restarts adb on the
// phone and interrupts that link.
Outcome connect(const std::string& usbSerial, const std::vector<std::string>& offlineLinks, const ADBRunner& run,
                const ADBLocalNetwork& network, const Wait& wait) {
    auto address = AndroidPhone::wifiAddress(tryRun(run, {"shell", "ip route"}, usbSerial));
    if (!address) {
        try {
            // A second way to the address, for when "ip route" fails or names none. Failures here
            // end in the same message as finding no address.
            address = inetAddress(run({"shell", "ip -4 addr show wlan0"}, usbSerial));
        } catch (const CancellationError&) {
            throw;
        } catch (...) {
        }
        if (!address)
            throw TolvaneError(Localization::lookup(
                "The phone isn't on Wi-Fi: join the same Wi-Fi network as this computer, then try again."));
    }
    auto listening = ADB::decimal(text::trimmed(tryRun(run, {"shell", "getprop service.adb.tcp.port"}, usbSerial)));
    std::string target;
    bool restarted = false;
    // A phone already listening keeps its port and needs no restart. Unset, unreadable or below 1
    // means it has to be switched first.
    if (listening && *listening >= 1) {
        target = *address + ":" + std::to_string(*listening);
    } else {
        // Uses `run` directly, since without this step there is nothing to connect to and its
        // failure must reach the caller.
        run({"tcpip", std::to_string(port)}, usbSerial);
        target = *address + ":" + std::to_string(port);
        restarted = true;
    }
    // Stale links go before "connect", as adb could otherwise hold on to the offline entry for the
    // same address. One that is already gone does no harm.
    for (const auto& serial : offlineLinks) tryRun(run, {"disconnect", serial}, std::nullopt);
    if (restarted) wait(1);

    for (int attempts = 1;; ++attempts) {
        auto answer = text::trimmed(tryRun(run, {"connect", target}, std::nullopt));
        if (answer.find("No route to host") != std::string::npos)
            answer = checkLocalNetwork(target, answer, run, network, true);
        if (isSuccess(answer)) return awaitDevice(target, run, wait);
        // Not an error here: the phone is reached and its user still has to allow this computer.
        if (answer.find("failed to authenticate") != std::string::npos)
            return {Outcome::Kind::waitingForApproval, target};
        // Only a phone just restarted gets more tries, as it may not be listening yet: 20 attempts
        // with 19 pauses of 0.5 s, 9.5 s in all. A phone that was listening already fails at the
        // first refusal.
        if (restarted && (answer.empty() || answer.find("Connection refused") != std::string::npos) && attempts < 20) {
            wait(0.5);
            continue;
        }
        throw TolvaneError(failureMessage(answer));
    }
}

void connect(const std::string& address, const ADBRunner& run, const ADBLocalNetwork& network) {
    // Unlike the cabled version, this lets a failing adb command throw its own error, and it
    // reports a missing approval as an error as well.
    auto answer = text::trimmed(run({"connect", address}, std::nullopt));
    if (answer.find("No route to host") != std::string::npos)
        answer = checkLocalNetwork(address, answer, run, network, false);
    if (!isSuccess(answer)) throw TolvaneError(failureMessage(answer));
}

void disconnect(const std::string& serial, const ADBRunner& run) { run({"disconnect", serial}, std::nullopt); }

std::map<std::string, std::string> rememberedAddresses(const UserDefaults& defaults) {
    return defaults.stringMap(addressesKey).value_or(std::map<std::string, std::string>{});
}

void remember(const std::string& address, const std::string& phone, UserDefaults& defaults) {
    auto addresses = rememberedAddresses(defaults);
    // One address per phone: a new one replaces the old.
    addresses[phone] = address;
    defaults.set(addressesKey, addresses);
}

void forget(const std::string& phone, UserDefaults& defaults) {
    auto addresses = rememberedAddresses(defaults);
    // An unknown phone changes nothing, so the defaults aren't written.
    if (addresses.erase(phone) == 0) return;
    defaults.set(addressesKey, addresses);
}

}  // namespace tolvane::AndroidWiFi
