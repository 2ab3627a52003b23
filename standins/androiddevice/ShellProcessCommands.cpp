// Who the shell runs as and what runs on the phone: id, whoami, ps, pidof,
// pgrep, kill, run-as, app_process; the phone's kernel, uname; and its
// clock, date.
#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <ctime>
#include <utility>
#include <vector>

#include "foundation/Regex.h"
#include "foundation/Text.h"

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

struct Process {
    int pid;
    int parent;
    std::string user;
    std::string name;
    long long memory;    // the virtual size, in KiB
    long long resident;  // KiB
};

constexpr int zygotePid = 640;

// What runs: the system's processes, the launcher and every app started and
// not stopped since, each app under its own user, all forked from zygote.
std::vector<Process> processes(ShellCommand& command) {
    std::vector<Process> all = {{1, 0, "root", "init", 10904472, 12236},
                                {zygotePid, 1, "root", "zygote64", 15108216, 98304},
                                {812, zygotePid, "system", "system_server", 17854316, 301264},
                                {1430, zygotePid, "u0_a150", "com.google.android.apps.nexuslauncher", 15212080, 165204}};
    for (const auto& [package, pid] : command.screen.runningApps())
        all.push_back({pid, zygotePid, "u0_a" + std::to_string(appUid(command.state, package) - 10000), package, 14867712,
                       112640});
    return all;
}

// pidof NAME…: the ids of the processes of those names, on one line.
int pidof(ShellCommand& command) {
    std::string ids;
    for (std::size_t k = 1; k < command.args.size(); ++k)
        for (const auto& p : processes(command))
            if (p.name == command.args[k]) ids += (ids.empty() ? "" : " ") + std::to_string(p.pid);
    if (ids.empty()) return 1;
    return command.outLine(ids), 0;
}

// pgrep [-f] [-l] [-x] PATTERN: the processes whose names match.
int pgrep(ShellCommand& command) {
    bool names = false, whole = false;
    std::string pattern;
    for (std::size_t k = 1; k < command.args.size(); ++k) {
        const auto& a = command.args[k];
        if (a.size() > 1 && a.front() == '-') {
            names = names || a.find('l') != std::string::npos;
            whole = whole || a.find('x') != std::string::npos;
        } else {
            pattern = a;
        }
    }
    if (pattern.empty()) return command.io.err("pgrep: Needs 1 argument\n"), 2;
    std::optional<text::Regex> re;
    try {
        re.emplace(whole ? "^(?:" + pattern + ")$" : pattern, text::Regex::Options{.timeLimit = 100000});
    } catch (const std::invalid_argument&) {
        return command.io.err("pgrep: bad regex '" + pattern + "'\n"), 2;
    }
    bool any = false;
    for (const auto& p : processes(command)) {
        bool hit = false;
        try {
            hit = re->search(p.name);
        } catch (const text::RegexTimeOut&) {
        }
        if (!hit) continue;
        any = true;
        command.outLine(std::to_string(p.pid) + (names ? " " + p.name : ""));
    }
    return any ? 0 : 1;
}

// A column of toybox's ps: its heading, its width (negative: the text is
// left-aligned) and what it shows of a process.
struct PsColumn {
    const char* heading;
    int width;
    std::string (*shown)(const Process&);
};

const std::vector<PsColumn>& psColumns() {
    static const std::vector<PsColumn> columns = {
        {"USER", -12, [](const Process& p) { return p.user; }},
        {"PID", 5, [](const Process& p) { return std::to_string(p.pid); }},
        {"PPID", 5, [](const Process& p) { return std::to_string(p.parent); }},
        {"VSZ", 10, [](const Process& p) { return std::to_string(p.memory); }},
        {"RSS", 6, [](const Process& p) { return std::to_string(p.resident); }},
        {"WCHAN", -16, [](const Process&) { return std::string("do_epoll_wait"); }},
        {"ADDR", 4, [](const Process&) { return std::string("0"); }},
        {"S", 1, [](const Process&) { return std::string("S"); }},
        {"NAME", -27, [](const Process& p) { return p.name; }},
    };
    return columns;
}

// ps [-A] [-o FIELD,…]: every process, in the columns asked for, else in
// toybox's own (USER PID PPID VSZ RSS WCHAN ADDR S NAME).
int ps(ShellCommand& command) {
    std::vector<const PsColumn*> shown;
    for (std::size_t k = 1; k < command.args.size(); ++k) {
        if (command.args[k] != "-o") continue;
        std::size_t from = 0;
        const std::string fields = command.arg(++k);
        while (from <= fields.size()) {
            const auto comma = std::min(fields.find(',', from), fields.size());
            const std::string field = fields.substr(from, comma - from);
            const auto& columns = psColumns();
            const auto column = std::find_if(columns.begin(), columns.end(),
                                             [&](const PsColumn& c) { return text::equalsCaseInsensitive(c.heading, field); });
            if (column == columns.end()) return command.io.err("ps: bad -o " + field + "\n"), 1;
            shown.push_back(&*column);
            from = comma + 1;
        }
    }
    if (shown.empty())
        for (const auto& column : psColumns()) shown.push_back(&column);
    auto line = [&](auto&& cell) {
        std::string out;
        for (std::size_t c = 0; c < shown.size(); ++c) {
            std::string text = cell(*shown[c]);
            const auto width = std::size_t(std::abs(shown[c]->width));
            const auto pad = std::string(text.size() < width ? width - text.size() : 0, ' ');
            if (c > 0) out += ' ';
            // The last column, left-aligned, keeps no trailing blanks.
            if (shown[c]->width < 0) out += c + 1 == shown.size() ? text : text + pad;
            else out += pad + text;
        }
        command.outLine(out);
    };
    line([](const PsColumn& c) { return std::string(c.heading); });
    for (const auto& p : processes(command)) line([&](const PsColumn& c) { return c.shown(p); });
    return 0;
}

// The signal a kill option names ("-INT", "-SIGINT", "-2", "-s INT"); 0
// for none it knows.
int signalNumber(std::string name) {
    if (name.rfind("SIG", 0) == 0) name.erase(0, 3);
    if (auto number = integerWord(name)) return int(*number);
    const std::pair<const char*, int> names[] = {{"HUP", 1}, {"INT", 2}, {"QUIT", 3}, {"KILL", 9},
                                                 {"USR1", 10}, {"USR2", 12}, {"TERM", 15}};
    for (const auto& [known, number] : names)
        if (name == known) return number;
    return 0;
}

// kill [-SIGNAL | -s SIGNAL] PID…: a signal to the shell's own jobs. The
// phone's other processes are its pretence: there is nothing there to end.
int killProcess(ShellCommand& command) {
    int signal = 15, status = 0;
    for (std::size_t k = 1; k < command.args.size(); ++k) {
        const auto& a = command.args[k];
        if (a == "-s" || (a.size() > 1 && a.front() == '-' && !std::isdigit(static_cast<unsigned char>(a[1])))) {
            signal = signalNumber(a == "-s" ? command.arg(++k) : a.substr(1));
            if (!signal) return command.io.err("kill: unknown signal '" + a + "'\n"), 1;
            continue;
        }
        if (a.size() > 1 && a.front() == '-' && k == 1 && command.args.size() > 2) {
            signal = signalNumber(a.substr(1));
            continue;
        }
        const auto pid = integerWord(a);
        if (!pid) {
            command.io.err("kill: not a pid: " + a + "\n");
            status = 1;
        } else if (!command.signalJob(int(*pid), signal)) {
            const auto all = processes(command);
            if (std::none_of(all.begin(), all.end(), [&](const Process& p) { return p.pid == *pid; })) {
                command.io.err("kill: " + a + ": No such process\n");
                status = 1;
            }
        }
    }
    return status;
}

// uname [-snrvmoa]: the phone's kernel, for its processor.
int uname(ShellCommand& command) {
    const std::string abi = command.state.property("ro.product.cpu.abi").value_or("arm64-v8a");
    const std::string machine = abi == "x86_64" ? "x86_64" : abi == "x86" ? "i686" : "aarch64";
    const std::vector<std::pair<char, std::string>> fields = {
        {'s', "Linux"},
        {'n', "localhost"},
        {'r', "6.1.99-android14-11-g2c6e0a5b8f43-ab12737840"},
        {'v', "#1 SMP PREEMPT Fri Jan 10 08:16:35 UTC 2025"},
        {'m', machine},
        {'o', "Toybox"},
    };
    std::string wanted;
    for (std::size_t k = 1; k < command.args.size(); ++k) {
        const auto& a = command.args[k];
        if (a.size() < 2 || a.front() != '-' || a.find_first_not_of("snrvmoap", 1) != std::string::npos) {
            command.io.err("uname: Unknown option '" + a + "'\n");
            return 1;
        }
        wanted += a.substr(1);
    }
    if (wanted.find('a') != std::string::npos) wanted = "snrvmo";
    if (wanted.empty()) wanted = "s";
    std::string line;
    for (const auto& [letter, text] : fields)
        if (wanted.find(letter) != std::string::npos || (letter == 'm' && wanted.find('p') != std::string::npos))
            line += (line.empty() ? "" : " ") + text;
    return command.outLine(line), 0;
}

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
    table["pgrep"] = pgrep;
    table["uname"] = uname;
    table["ps"] = ps;
    table["kill"] = killProcess;
    table["run-as"] = runAs;
    table["app_process"] = appProcess;
    table["date"] = date;
}

}  // namespace tolvane::androiddevice
