// The system properties: getprop and setprop.
#include <fmt/format.h>

#include "PhoneShell.h"
#include "PhoneState.h"
#include "ShellCommand.h"

namespace tolvane::androiddevice {

namespace {

// getprop [NAME [DEFAULT]]: every property as "[name]: [value]", or one's
// value (the default, or an empty line, when it has none).
int getprop(ShellCommand& command) {
    const auto props = command.state.properties();
    if (command.args.size() == 1) {
        for (auto& [k, v] : props) command.outLine(fmt::format("[{}]: [{}]", k, v));
        return 0;
    }
    auto it = props.find(command.arg(1));
    command.outLine(it != props.end() ? it->second : command.arg(2));
    return 0;
}

int setprop(ShellCommand& command) {
    if (command.args.size() != 3) return command.io.err("usage: setprop NAME VALUE\n"), 1;
    command.state.setProperty(command.arg(1), command.arg(2));
    return 0;
}

}  // namespace

void addPropertyCommands(ShellCommandTable& table) {
    table["getprop"] = getprop;
    table["setprop"] = setprop;
}

}  // namespace tolvane::androiddevice
