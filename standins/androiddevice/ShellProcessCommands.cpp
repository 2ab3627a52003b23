// Who the shell runs as and what runs on the phone: id, whoami, ps, pidof,
// kill, run-as, app_process; and the phone's clock, date.
#include <algorithm>
#include <ctime>

#include "PhoneScreen.h"
#include "PhoneShell.h"
#include "PhoneState.h"
#include "ShellCommand.h"

namespace tolvane::androiddevice {

namespace {

int id(ShellCommand& command) {
    command.outLine("uid=2000(shell) gid=2000(shell) groups=2000(shell) context=u:r:shell:s0");
    return 0;
}

int whoami(ShellCommand& command) { return command.outLine("shell"), 0; }

// The app in front is the one app process here, pid 4242.
int pidof(ShellCommand& command) {
    if (command.screen.foregroundPackage() == command.arg(1)) return command.outLine("4242"), 0;
    return 1;
}

int ps(ShellCommand& command) {
    command.outLine("  PID USER           NAME");
    command.outLine("    1 root           init");
    command.outLine("  812 system         system_server");
    command.outLine(" 1430 u0_a150        com.google.android.apps.nexuslauncher");
    if (command.screen.foregroundPackage() != "com.google.android.apps.nexuslauncher")
        command.outLine(" 4242 u0_a200        " + command.screen.foregroundPackage());
    return 0;
}

// The processes here are the phone's pretence: there is nothing to end.
int killProcess(ShellCommand&) { return 0; }

// run-as PACKAGE [COMMAND…]: as a debuggable app, in its data folder.
int runAs(ShellCommand& command) {
    const std::string package = command.arg(1);
    auto installed = command.state.package(package);
    if (!installed) return command.io.err("run-as: unknown package: " + package + "\n"), 1;
    if (installed->system) return command.io.err("run-as: package not debuggable: " + package + "\n"), 1;
    const auto& args = command.args;
    std::vector<std::string> rest(args.begin() + std::min<std::ptrdiff_t>(2, std::ptrdiff_t(args.size())), args.end());
    if (rest.empty()) return 0;
    // Relative paths are the app's data folder's, in nested shells too.
    return command.runInFolder("/data/data/" + package, std::move(rest));
}

// app_process <parent dir> [options] <class> [arguments…]
int appProcess(ShellCommand& command) {
    if (!command.hasAppProcess()) return command.notFound();
    const auto& args = command.args;
    std::size_t at = 2;
    while (at < args.size() && args[at].rfind("-", 0) == 0) ++at;
    if (args.size() < 2 || at >= args.size()) {
        command.io.err("Usage: app_process [java-options] cmd-dir start-class-name [options]\n");
        return 1;
    }
    return command.runAppProcess(args[at], std::vector<std::string>(args.begin() + long(at) + 1, args.end()));
}

// date's format with %s, the seconds since the epoch, filled in first: the
// C library would read the phone's UTC time as local time.
std::string dateText(std::string format, const std::tm& utc, std::time_t now) {
    for (auto at = format.find("%s"); at != std::string::npos; at = format.find("%s", at))
        if (at == 0 || format[at - 1] != '%') format.replace(at, 2, std::to_string(now));
        else at += 2;
    char text[128];
    std::strftime(text, sizeof text, format.c_str(), &utc);
    return text;
}

// date [+FORMAT]: the phone's clock, which keeps UTC.
int date(ShellCommand& command) {
    const auto t = std::time(nullptr);
    std::tm tm{};
    gmtime_r(&t, &tm);
    std::string format = command.arg(1).empty() ? "+%a %b %e %H:%M:%S %Z %Y" : command.arg(1);
    if (format.front() != '+') return command.io.err("date: bad date '" + format + "'\n"), 1;
    return command.outLine(dateText(format.substr(1), tm, std::time(nullptr))), 0;
}

}  // namespace

void addProcessCommands(ShellCommandTable& table) {
    table["id"] = id;
    table["whoami"] = whoami;
    table["pidof"] = pidof;
    table["ps"] = ps;
    table["kill"] = killProcess;
    table["run-as"] = runAs;
    table["app_process"] = appProcess;
    table["date"] = date;
}

}  // namespace tolvane::androiddevice
