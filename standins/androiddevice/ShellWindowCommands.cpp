// The window manager's size and density overrides and the keyguard (wm),
// and the lock screen's PIN (locksettings, cmd lock_settings).
#include <fmt/format.h>

#include "PhoneScreen.h"
#include "PhoneShell.h"
#include "ShellCommand.h"

namespace tolvane::androiddevice {

namespace {

// wm size [WxH|reset]
int size(ShellCommand& command) {
    auto& screen = command.screen;
    const std::string value = command.arg(2);
    if (value == "reset") return screen.overrideSize(std::nullopt), 0;
    if (!value.empty()) {
        const auto x = value.find('x');
        auto w = integerWord(value.substr(0, x));
        auto h = x == std::string::npos ? std::nullopt : integerWord(value.substr(x + 1));
        if (!w || !h || *w <= 0 || *h <= 0) return command.io.err("Error: bad size " + value + "\n"), 255;
        screen.overrideSize(std::pair{int(*w), int(*h)});
        return 0;
    }
    command.outLine(fmt::format("Physical size: {}x{}", screen.width(), screen.height()));
    if (auto o = screen.sizeOverride()) command.outLine(fmt::format("Override size: {}x{}", o->first, o->second));
    return 0;
}

// wm density [DPI|reset]
int density(ShellCommand& command) {
    auto& screen = command.screen;
    const std::string value = command.arg(2);
    if (value == "reset") return screen.overrideDensity(std::nullopt), 0;
    if (!value.empty()) {
        auto d = integerWord(value);
        if (!d || *d <= 0) return command.io.err("Error: bad density " + value + "\n"), 255;
        screen.overrideDensity(int(*d));
        return 0;
    }
    command.outLine(fmt::format("Physical density: {}", screen.physicalDensity()));
    if (auto o = screen.densityOverride()) command.outLine(fmt::format("Override density: {}", *o));
    return 0;
}

int wm(ShellCommand& command) {
    const std::string verb = command.arg(1);
    if (verb == "size") return size(command);
    if (verb == "density") return density(command);
    if (verb == "dismiss-keyguard") return command.screen.dismissKeyguard(), 0;
    command.io.err("Unknown command: " + verb + "\n");
    return 255;
}

}  // namespace

// locksettings set-pin [--old <pin>] <pin>, clear [--old <pin>]; the old
// PIN must be given while one is set.
int lockSettingsCommand(ShellCommand& command) {
    const auto& args = command.args;
    auto& screen = command.screen;
    const std::string verb = command.arg(1);
    std::size_t at = 2;
    std::optional<std::string> old;
    if (args.size() > at + 1 && args[at] == "--old") old = args[at + 1], at += 2;
    if (const auto pin = screen.lockPin(); pin && old != pin)
        return command.outLine("Old password '" + old.value_or("") + "' didn't match"), 255;
    if (verb == "set-pin" && at < args.size()) {
        screen.setLockPin(args[at]);
        command.outLine("Pin set to '" + args[at] + "'");
        return 0;
    }
    if (verb == "clear") {
        screen.setLockPin(std::nullopt);
        command.outLine("Lock credential cleared");
        return 0;
    }
    command.io.err("Unknown command: " + verb + "\n");
    return 255;
}

void addWindowCommands(ShellCommandTable& table) {
    table["wm"] = wm;
    table["locksettings"] = lockSettingsCommand;
}

}  // namespace tolvane::androiddevice
