// The activity manager: am start, force-stop and kill, crash, broadcast;
// monkey, which starts an app by its package.
#include <algorithm>
#include <cctype>
#include <ctime>
#include <optional>

#include <fmt/format.h>

#include "PhoneScreen.h"
#include "PhoneShell.h"
#include "PhoneState.h"
#include "ShellCommand.h"

namespace tolvane::androiddevice {

namespace {

// The link as an intent shows it: the scheme and what follows, but of a web
// link only its host, as the system keeps a link's details out of its logs.
std::string shownData(const std::string& data) {
    const auto colon = data.find(':');
    std::string scheme = colon == std::string::npos ? std::string() : data.substr(0, colon);
    std::string rest = data.substr(colon == std::string::npos ? 0 : colon + 1);
    rest = rest.substr(0, rest.find('#'));
    std::string lower;
    for (char c : scheme) lower += char(std::tolower(static_cast<unsigned char>(c)));
    if ((lower == "http" || lower == "https") && rest.rfind("//", 0) == 0)
        rest = "//" + rest.substr(2, rest.find_first_of("/?", 2) - 2) + "/...";
    return scheme.empty() ? rest : scheme + ":" + rest;
}

// The installed app whose activities open links of the data's scheme.
std::string claimingPackage(const PhoneState& state, const std::string& data) {
    const auto colon = data.find(':');
    if (colon == std::string::npos || colon == 0) return {};
    const std::string scheme = data.substr(0, colon);
    for (const auto& p : state.packages())
        if (std::find(p.linkSchemes.begin(), p.linkSchemes.end(), scheme) != p.linkSchemes.end()) return p.name;
    return {};
}

// am start [-W] [-n COMPONENT] [-a ACTION] [-d DATA] [other intent options]
int start(ShellCommand& command) {
    std::string component, action, data;
    bool wait = false;
    const auto& args = command.args;
    for (std::size_t k = 2; k < args.size(); ++k) {
        if (args[k] == "-n") component = command.arg(++k);
        else if (args[k] == "-a") action = command.arg(++k);
        else if (args[k] == "-d") data = command.arg(++k);
        else if (args[k] == "-W") wait = true;
        else if (args[k] == "-c" || args[k] == "-f" || args[k] == "-t" || args[k] == "--user") ++k;
        else if (args[k] == "--es" || args[k] == "--ei" || args[k] == "--ez") k += 2;
    }
    std::string package = component.substr(0, component.find('/'));
    // A link opens in the app that claims its scheme (the browser claims the
    // web's); one nobody claims opens nothing.
    if (package.empty() && action == "android.intent.action.VIEW") package = claimingPackage(command.state, data);
    // The system's settings pages are the Settings app's.
    if (package.empty() && action.rfind("android.settings.", 0) == 0) package = "com.android.settings";
    std::string shown = action.empty() ? "" : "act=" + action;
    if (!data.empty()) shown += (shown.empty() ? "" : " ") + std::string("dat=") + shownData(data);
    if (!component.empty()) shown += (shown.empty() ? "" : " ") + std::string("cmp=") + component;
    command.outLine("Starting: Intent { " + shown + " }");
    if (package.empty() || !command.screen.launch(package, data)) {
        command.io.err("Error: Activity not started, unable to resolve Intent { " + shown + " flg=0x10000000 }\n");
        return 1;
    }
    command.state.log({"main", 'I', "ActivityTaskManager", "START u0 {" + shown + " flg=0x10200000} from uid 2000",
                       double(std::time(nullptr)), 812});
    if (wait) {
        // What -W waits for: the activity drawn in front.
        const auto activity = command.screen.foregroundActivity();
        command.outLine("Status: ok");
        command.outLine("LaunchState: COLD");
        command.outLine("Activity: " + activity);
        command.outLine("TotalTime: 412");
        command.outLine("WaitTime: 415");
        command.outLine("Complete");
    }
    return 0;
}

int forceStop(ShellCommand& command) {
    const std::string package = command.arg(2);
    if (package.empty()) return command.io.err("Error: no package given\n"), 255;
    command.screen.forceStop(package);
    command.state.log({"main", 'I', "ActivityManager", fmt::format("Force stopping {} appid={} user=0: from pid 4711", package, appUid(command.state, package)),
                       double(std::time(nullptr)), 812});
    return 0;
}

// am crash [--user USER] PACKAGE|PID: the app's process, in front or
// behind, crashes as the system makes it crash for the shell; an app that
// doesn't run has nothing to crash.
int crash(ShellCommand& command) {
    std::string named;
    for (std::size_t k = 2; k < command.args.size(); ++k) {
        if (command.args[k] == "--user") ++k;
        else named = command.args[k];
    }
    if (named.empty()) return command.io.err("Error: no package or pid given\n"), 255;
    auto& screen = command.screen;
    const auto apps = screen.runningApps();
    const auto app = std::find_if(apps.begin(), apps.end(),
                                  [&](const auto& a) { return a.first == named || std::to_string(a.second) == named; });
    if (app == apps.end()) return 0;
    const auto& [package, pid] = *app;
    const bool inFront = package == screen.foregroundPackage();
    const double when = PhoneState::now();
    const std::string lines[] = {
        "FATAL EXCEPTION: main",
        fmt::format("Process: {}, PID: {}", package, pid),
        "android.app.RemoteServiceException$CrashedByAdbException: shell-induced crash",
        "\tat android.app.ActivityThread.throwRemoteServiceException(ActivityThread.java:2193)",
        "\tat android.app.ActivityThread$H.handleMessage(ActivityThread.java:2483)",
        "\tat android.os.Handler.dispatchMessage(Handler.java:107)",
        "\tat android.os.Looper.loopOnce(Looper.java:232)",
        "\tat android.os.Looper.loop(Looper.java:317)",
        "\tat android.app.ActivityThread.main(ActivityThread.java:8705)",
        "\tat java.lang.reflect.Method.invoke(Native Method)",
        "\tat com.android.internal.os.RuntimeInit$MethodAndArgsCaller.run(RuntimeInit.java:580)",
        "\tat com.android.internal.os.ZygoteInit.main(ZygoteInit.java:886)",
    };
    for (const auto& line : lines) command.state.log({"crash", 'E', "AndroidRuntime", line, when, pid});
    command.state.log({"main", 'I', "ActivityManager",
                       fmt::format("Process {} (pid {}) has died: {}", package, pid, inFront ? "fg  TOP " : "cch  CEM "),
                       when, 812});
    screen.forceStop(package);
    return 0;
}

// monkey -p PACKAGE [-c CATEGORY]… [other options] COUNT: with the
// launcher category and one event, what starts an app by its package
// alone: its launcher activity comes to the front.
int monkey(ShellCommand& command) {
    std::vector<std::string> packages;
    std::string count;
    const auto& args = command.args;
    for (std::size_t k = 1; k < args.size(); ++k) {
        command.outLine("  bash arg: " + args[k]);
        if (args[k] == "-p") packages.push_back(command.arg(++k)), command.outLine("  bash arg: " + command.arg(k));
        else if (args[k] == "-c" || args[k] == "-s" || args[k] == "--throttle" || args[k].rfind("--pct-", 0) == 0)
            command.outLine("  bash arg: " + command.arg(++k));
        else if (args[k].front() != '-') count = args[k];
    }
    if (!integerWord(count)) {
        command.io.err("** Error: Count not specified\n");
        return 1;
    }
    std::optional<InstalledPackage> app;
    for (const auto& p : command.state.packages())
        if (!p.activity.empty() && std::find(packages.begin(), packages.end(), p.name) != packages.end()) {
            app = p;
            break;
        }
    if (!app) {
        command.outLine("** No activities found to run, monkey aborted.");
        return 252;
    }
    if (*integerWord(count) > 0) command.screen.launch(app->name);
    command.outLine(fmt::format("Events injected: {}", *integerWord(count)));
    command.outLine("## Network stats: elapsed time=12ms (0ms mobile, 0ms wifi, 12ms not connected)");
    return 0;
}

int am(ShellCommand& command) {
    const std::string verb = command.arg(1);
    if (verb == "start" || verb == "start-activity") return start(command);
    if (verb == "force-stop" || verb == "kill") return forceStop(command);
    if (verb == "crash") return crash(command);
    if (verb == "broadcast") return command.outLine("Broadcast completed: result=0"), 0;
    command.io.err("Unknown command: " + verb + "\n");
    return 255;
}

}  // namespace

void addActivityCommands(ShellCommandTable& table) {
    table["am"] = am;
    table["monkey"] = monkey;
}

}  // namespace tolvane::androiddevice
