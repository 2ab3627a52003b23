// What is on the screen, as files or output: screencap's PNG and
// uiautomator dump's XML.
#include <fstream>

#include "PhoneScreen.h"
#include "PhoneShell.h"
#include "PhoneState.h"
#include "ShellCommand.h"

namespace tolvane::androiddevice {

namespace {

// uiautomator dump [--compressed] [FILE]: the screen's elements, in a file
// (/sdcard/window_dump.xml unless named) or on /dev/tty.
int uiautomator(ShellCommand& command) {
    if (command.arg(1) != "dump") {
        command.io.err("Usage: uiautomator <subcommand> [options]\n");
        return 1;
    }
    std::string target = "/sdcard/window_dump.xml";
    for (std::size_t k = 2; k < command.args.size(); ++k)
        if (command.args[k].front() != '-') target = command.args[k];
    const auto xml = command.screen.uiAutomatorXml();
    if (target == "/dev/tty" || target == "/dev/stdout") {
        command.io.out(xml);
    } else {
        auto path = command.state.hostPath(target);
        std::ofstream file;
        if (path) file.open(*path, std::ios::binary | std::ios::trunc);
        if (!file.is_open()) return command.io.err("ERROR: could not write to " + target + "\n"), 1;
        file << xml;
    }
    command.outLine("UI hierchary dumped to: " + target);
    return 0;
}

// screencap [-p] [-d DISPLAY] [FILE]: the screen as PNG, in the file or as
// the output.
int screencap(ShellCommand& command) {
    std::string target;
    for (std::size_t k = 1; k < command.args.size(); ++k) {
        if (command.args[k] == "-d") ++k;
        else if (command.args[k].front() != '-') target = command.args[k];
    }
    const auto png = command.screen.png();
    const std::string_view bytes(reinterpret_cast<const char*>(png.data()), png.size());
    if (target.empty()) {
        command.io.out(bytes);
        return 0;
    }
    auto path = command.state.hostPath(target);
    std::ofstream file;
    if (path) file.open(*path, std::ios::binary | std::ios::trunc);
    if (!file.is_open()) return command.io.err("Error opening file: " + target + " (No such file or directory)\n"), 1;
    file << bytes;
    return 0;
}

}  // namespace

void addScreenCommands(ShellCommandTable& table) {
    table["uiautomator"] = uiautomator;
    table["screencap"] = screencap;
}

}  // namespace tolvane::androiddevice
