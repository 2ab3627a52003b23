// The system services that the shell reaches by name: cmd SERVICE …, and
// the older commands for some of them (media volume, content query for the
// messages provider, ip and ifconfig for the network).
#include <cstdint>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "AppLocalesAndVolume.h"
#include "PhoneShell.h"
#include "PhoneState.h"
#include "ShellCommand.h"

namespace tolvane::androiddevice {

namespace {

// cmd uimode night [yes|no]: dark mode, kept as the secure setting.
int nightMode(ShellCommand& command) {
    auto& state = command.state;
    if (!command.arg(3).empty()) state.putSetting("secure", "ui_night_mode", command.arg(3) == "yes" ? "2" : "1");
    command.outLine(std::string("Night mode: ") + (state.setting("secure", "ui_night_mode") == "2" ? "yes" : "no"));
    return 0;
}

// cmd SERVICE …; "cmd package" is pm and "cmd lock_settings" locksettings.
int cmd(ShellCommand& command) {
    const std::string service = command.arg(1), verb = command.arg(2);
    auto& state = command.state;
    if (service == "lock_settings" || service == "package") {
        command.args.erase(command.args.begin());
        return service == "package" ? packageCommand(command) : lockSettingsCommand(command);
    }
    if (service == "uimode" && verb == "night") return nightMode(command);
    if (service == "locale") return localeCommand(state, command.args, command.io);
    if (service == "media_session" && verb == "volume") return volumeCommand(state, command.args, command.io);
    if (service == "bluetooth_manager") {
        if (verb == "enable" || verb == "disable") state.putSetting("global", "bluetooth_on", verb == "enable" ? "1" : "0");
        return 0;
    }
    if (service == "wifi" && verb == "set-wifi-enabled")
        return state.putSetting("global", "wifi_on", command.arg(3) == "enabled" ? "1" : "0"), 0;
    if (service == "clipboard") {
        if (verb == "get") return command.outLine(state.clipboard()), 0;
        if (verb == "set") return state.setClipboard(command.arg(3)), 0;
    }
    command.io.err("cmd: Can't find service: " + service + "\n");
    return 20;
}

int media(ShellCommand& command) {
    if (command.arg(1) == "volume") return volumeCommand(command.state, command.args, command.io);
    return 1;
}

// content query --uri URI: the messages provider's inbox, the texts the
// phone received.
int content(ShellCommand& command) {
    if (command.arg(1) != "query") return command.notFound();
    std::string uri;
    for (std::size_t k = 2; k + 1 < command.args.size(); ++k)
        if (command.args[k] == "--uri") uri = command.args[k + 1];
    if (uri != "content://sms/inbox" && uri != "content://sms") {
        command.io.err("Error while accessing provider:" + uri.substr(0, uri.find('/', 10)) + "\n");
        return 1;
    }
    const auto messages = command.state.messages();
    if (messages.empty()) return command.outLine("No result found."), 0;
    for (std::size_t k = 0; k < messages.size(); ++k) {
        const auto& m = messages[k];
        const auto millis = std::int64_t(m.time * 1000);
        command.outLine(fmt::format("Row: {} _id={}, thread_id=1, address={}, person=NULL, date={}, date_sent={}, "
                                    "protocol=0, read=0, status=-1, type=1, reply_path_present=0, subject=NULL, body={}, "
                                    "service_center=NULL, locked=0, sub_id=1, error_code=0, creator=com.android.phone, seen=0",
                                    k, k + 1, m.address, millis, millis, m.body));
    }
    return 0;
}

// The Wi-Fi interface as ip and ifconfig describe it: its address (the
// one the phone listens on), with a whole class A network for a loopback
// one and a /24 otherwise.
struct WifiInterface {
    bool up = false;
    std::string address, broadcast, mask, network;
    int prefix = 24;
};

WifiInterface wifiInterface(const PhoneState& state) {
    WifiInterface wifi;
    wifi.up = state.setting("global", "wifi_on").value_or("1") == "1";
    wifi.address = state.networkAddress();
    const auto last = wifi.address.rfind('.'), first = wifi.address.find('.');
    if (wifi.address.rfind("127.", 0) == 0) {
        wifi.prefix = 8;
        wifi.network = "127.0.0.0";
        wifi.broadcast = "127.255.255.255";
        wifi.mask = "255.0.0.0";
    } else if (first != std::string::npos && last != std::string::npos) {
        wifi.network = wifi.address.substr(0, last) + ".0";
        wifi.broadcast = wifi.address.substr(0, last) + ".255";
        wifi.mask = "255.255.255.0";
    }
    return wifi;
}

constexpr const char* wifiHardware = "02:00:00:44:55:66";

// ip route; ip [-4] addr|address|a [show] [dev] [NAME]: the loopback and
// the Wi-Fi network, its address while Wi-Fi is on.
int ip(ShellCommand& command) {
    const auto wifi = wifiInterface(command.state);
    std::vector<std::string> words(command.args.begin() + 1, command.args.end());
    bool inet4Only = false;
    while (!words.empty() && words.front().front() == '-') {
        inet4Only = inet4Only || words.front() == "-4";
        words.erase(words.begin());
    }
    const std::string object = words.empty() ? std::string() : words.front();
    if (object == "route" || object == "r") {
        if (wifi.up)
            command.outLine(fmt::format("{}/{} dev wlan0 proto kernel scope link src {}", wifi.network, wifi.prefix,
                                        wifi.address));
        return 0;
    }
    if (object == "addr" || object == "address" || object == "a") {
        std::string device;
        for (std::size_t k = 1; k < words.size(); ++k) {
            if (words[k] == "show" || words[k] == "list" || words[k] == "dev") continue;
            device = words[k];
        }
        if (!device.empty() && device != "lo" && device != "wlan0") {
            command.io.err("Device \"" + device + "\" does not exist.\n");
            return 1;
        }
        if (device.empty() || device == "lo") {
            command.outLine("1: lo: <LOOPBACK,UP,LOWER_UP> mtu 65536 qdisc noqueue state UNKNOWN group default qlen 1000");
            if (!inet4Only) command.outLine("    link/loopback 00:00:00:00:00:00 brd 00:00:00:00:00:00");
            command.outLine("    inet 127.0.0.1/8 scope host lo");
            command.outLine("       valid_lft forever preferred_lft forever");
            if (!inet4Only) {
                command.outLine("    inet6 ::1/128 scope host");
                command.outLine("       valid_lft forever preferred_lft forever");
            }
        }
        if (device.empty() || device == "wlan0") {
            // ip -4 lists only interfaces with an IPv4 address.
            if (inet4Only && !wifi.up) return 0;
            command.outLine(wifi.up ? "30: wlan0: <BROADCAST,MULTICAST,UP,LOWER_UP> mtu 1500 qdisc mq state UP group default qlen 3000"
                                    : "30: wlan0: <BROADCAST,MULTICAST> mtu 1500 qdisc mq state DOWN group default qlen 3000");
            if (!inet4Only) command.outLine(fmt::format("    link/ether {} brd ff:ff:ff:ff:ff:ff", wifiHardware));
            if (wifi.up) {
                command.outLine(fmt::format("    inet {}/{} brd {} scope global wlan0", wifi.address, wifi.prefix,
                                            wifi.broadcast));
                command.outLine("       valid_lft forever preferred_lft forever");
                if (!inet4Only) {
                    command.outLine("    inet6 fe80::ff:fe44:5566/64 scope link");
                    command.outLine("       valid_lft forever preferred_lft forever");
                }
            }
        }
        return 0;
    }
    command.io.err("Object \"" + object + "\" is unknown, try \"ip help\".\n");
    return 1;
}

// ifconfig [NAME]: the interfaces that are up, as toybox prints them.
int ifconfig(ShellCommand& command) {
    const auto wifi = wifiInterface(command.state);
    const std::string device = command.arg(1);
    if (!device.empty() && device != "lo" && device != "wlan0") {
        command.io.err("ifconfig: " + device + ": No such device\n");
        return 1;
    }
    auto counters = [&](const char* txqueuelen) {
        command.outLine("          RX packets:0 errors:0 dropped:0 overruns:0 frame:0 ");
        command.outLine("          TX packets:0 errors:0 dropped:0 overruns:0 carrier:0 ");
        command.outLine(fmt::format("          collisions:0 txqueuelen:{} ", txqueuelen));
        command.outLine("          RX bytes:0 TX bytes:0 ");
        command.outLine("");
    };
    if (device.empty() || device == "lo") {
        command.outLine("lo        Link encap:Local Loopback ");
        command.outLine("          inet addr:127.0.0.1  Mask:255.0.0.0 ");
        command.outLine("          inet6 addr: ::1/128 Scope: Host");
        command.outLine("          UP LOOPBACK RUNNING  MTU:65536  Metric:1");
        counters("1000");
    }
    if ((device.empty() && wifi.up) || device == "wlan0") {
        command.outLine(fmt::format("wlan0     Link encap:Ethernet  HWaddr {}", wifiHardware));
        if (wifi.up) {
            command.outLine(fmt::format("          inet addr:{}  Bcast:{}  Mask:{} ", wifi.address, wifi.broadcast, wifi.mask));
            command.outLine("          inet6 addr: fe80::ff:fe44:5566/64 Scope: Link");
        }
        command.outLine(wifi.up ? "          UP BROADCAST RUNNING MULTICAST  MTU:1500  Metric:1"
                                : "          BROADCAST MULTICAST  MTU:1500  Metric:1");
        counters("3000");
    }
    return 0;
}

}  // namespace

void addServiceCommands(ShellCommandTable& table) {
    table["cmd"] = cmd;
    table["media"] = media;
    table["content"] = content;
    table["ip"] = ip;
    table["ifconfig"] = ifconfig;
}

}  // namespace tolvane::androiddevice
