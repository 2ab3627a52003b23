// The settings provider's three namespaces: settings, and svc, which turns
// the radios on and off through their settings.
#include "PhoneShell.h"
#include "PhoneState.h"
#include "ShellCommand.h"

namespace tolvane::androiddevice {

namespace {

// settings [--user USER] get|put|delete|list NAMESPACE [KEY [VALUE]]
int settings(ShellCommand& command) {
    std::size_t at = 1;
    if (command.arg(at) == "--user") at += 2;
    const std::string verb = command.arg(at), space = command.arg(at + 1), key = command.arg(at + 2);
    if (space != "system" && space != "secure" && space != "global") {
        command.io.err("Invalid namespace '" + space + "'\n");
        return 255;
    }
    auto& state = command.state;
    if (verb == "get") return command.outLine(state.setting(space, key).value_or("null")), 0;
    if (verb == "put" && command.args.size() >= at + 4) return state.putSetting(space, key, command.arg(at + 3)), 0;
    if (verb == "delete") return command.outLine(state.deleteSetting(space, key) ? "Deleted 1 rows" : "Deleted 0 rows"), 0;
    if (verb == "list") {
        for (auto& [k, v] : state.settings(space)) command.outLine(k + "=" + v);
        return 0;
    }
    command.io.err("usage:  settings [--user <USER_ID> | current] get namespace key\n");
    return 255;
}

// svc wifi|bluetooth|data enable|disable
int svc(ShellCommand& command) {
    const std::string radio = command.arg(1), verb = command.arg(2);
    const char* key = radio == "wifi"      ? "wifi_on"
                      : radio == "bluetooth" ? "bluetooth_on"
                      : radio == "data"      ? "mobile_data"
                                             : nullptr;
    if (!key || (verb != "enable" && verb != "disable")) {
        command.io.err("Unknown command '" + radio + "'\n");
        return 1;
    }
    command.state.putSetting("global", key, verb == "enable" ? "1" : "0");
    return 0;
}

}  // namespace

void addSettingsCommands(ShellCommandTable& table) {
    table["settings"] = settings;
    table["svc"] = svc;
}

}  // namespace tolvane::androiddevice
