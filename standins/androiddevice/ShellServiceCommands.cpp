// The system services that the shell reaches by name: cmd SERVICE …, and
// the older commands for some of them (media volume, content query for the
// messages provider, ip for the Wi-Fi network).
#include <cstdint>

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

// ip route, ip -4 addr: the Wi-Fi network while Wi-Fi is on.
int ip(ShellCommand& command) {
    const bool wifi = command.state.setting("global", "wifi_on").value_or("1") == "1";
    if (command.arg(1) == "route") {
        if (wifi) command.outLine("10.0.2.0/24 dev wlan0 proto kernel scope link src 10.0.2.16");
        return 0;
    }
    if (command.arg(1) == "-4" && command.arg(2) == "addr") {
        if (wifi) {
            command.outLine("30: wlan0: <BROADCAST,MULTICAST,UP,LOWER_UP> mtu 1500 qdisc mq state UP group default qlen 3000");
            command.outLine("    inet 10.0.2.16/24 brd 10.0.2.255 scope global wlan0");
            command.outLine("       valid_lft forever preferred_lft forever");
        }
        return 0;
    }
    command.io.err("Object \"" + command.arg(1) + "\" is unknown, try \"ip help\".\n");
    return 1;
}

}  // namespace

void addServiceCommands(ShellCommandTable& table) {
    table["cmd"] = cmd;
    table["media"] = media;
    table["content"] = content;
    table["ip"] = ip;
}

}  // namespace tolvane::androiddevice
