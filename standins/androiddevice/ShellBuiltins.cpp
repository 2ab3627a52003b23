// The shell's own commands: those that run others (exec, nohup, command,
// sh -c and sh with a script, timeout), those that only give a status,
// echo and printf, test with its [ form, read, sleep and wait, and which.
#include <chrono>
#include <filesystem>
#include <set>
#include <thread>

#include <fmt/format.h>
#include <fmt/printf.h>

#include "PhoneShell.h"
#include "PhoneState.h"
#include "ShellCommand.h"

namespace tolvane::androiddevice {

namespace fs = std::filesystem;

namespace {

int runRest(ShellCommand& command) {
    std::vector<std::string> rest(command.args.begin() + 1, command.args.end());
    return rest.empty() ? 0 : command.runInstead(std::move(rest));
}

int succeed(ShellCommand&) { return 0; }
int fail(ShellCommand&) { return 1; }

int exitCommand(ShellCommand& command) { return int(integerWord(command.arg(1)).value_or(0)); }

int echo(ShellCommand& command) {
    std::size_t from = 1;
    bool newline = true;
    if (command.arg(1) == "-n") newline = false, from = 2;
    std::string text;
    for (std::size_t k = from; k < command.args.size(); ++k) text += (k > from ? " " : "") + command.args[k];
    command.io.out(newline ? text + "\n" : text);
    return 0;
}

// "sh -c LINE", or "sh SCRIPT [ARGUMENTS…]": the script's lines with its
// arguments as $1…. The shell is never started to read commands from its
// input.
int shCommand(ShellCommand& command) {
    if (command.arg(1) == "-c") return command.runLine(command.arg(2));
    if (command.args.size() < 2) return command.notFound();
    const std::string script = command.arg(1);
    const auto text = command.readFile(script);
    if (!text) {
        command.io.err("/system/bin/sh: " + script + ": No such file or directory\n");
        return 127;
    }
    return command.runScript(*text, std::vector<std::string>(command.args.begin() + 1, command.args.end()));
}

// The commands that are the shell's own rather than programs in
// /system/bin: which finds none of them, and command -v names them.
const std::set<std::string, std::less<>> shellOnly = {"read", "wait", "cd", "export", "exit", "command", ":", "exec"};
// Programs in /system/bin that the shell runs itself all the same.
const std::set<std::string, std::less<>> alsoShell = {"echo", "test", "[", "true", "false", "kill", "printf"};

// which NAME…: the path of each program.
int which(ShellCommand& command) {
    int status = command.args.size() > 1 ? 0 : 1;
    for (std::size_t k = 1; k < command.args.size(); ++k) {
        const auto& name = command.args[k];
        if (shellCommands().count(name) && !shellOnly.count(name)) command.outLine("/system/bin/" + name);
        else status = 1;
    }
    return status;
}

// command -v NAME… names each as the shell would run it; command COMMAND…
// runs it.
int commandCommand(ShellCommand& command) {
    if (command.arg(1) != "-v" && command.arg(1) != "-V") return runRest(command);
    int status = command.args.size() > 2 ? 0 : 1;
    for (std::size_t k = 2; k < command.args.size(); ++k) {
        const auto& name = command.args[k];
        if (!shellCommands().count(name)) status = 1;
        else if (shellOnly.count(name) || alsoShell.count(name)) command.outLine(name);
        else command.outLine("/system/bin/" + name);
    }
    return status;
}

// Waits out the time, or until the caller goes or a signal ends the job it
// runs in; false for the latter.
bool waitOut(ShellCommand& command, std::chrono::steady_clock::duration time) {
    const auto end = std::chrono::steady_clock::now() + time;
    while (!command.io.hungUp()) {
        const auto now = std::chrono::steady_clock::now();
        if (now >= end) return true;
        std::this_thread::sleep_for(std::min<std::chrono::steady_clock::duration>(end - now, std::chrono::milliseconds(20)));
    }
    return false;
}

// A duration as sleep and timeout take it: seconds, with a fraction and an
// s, m, h or d unit.
std::optional<std::chrono::steady_clock::duration> durationWord(std::string word) {
    double unit = 1;
    if (!word.empty() && std::string("smhd").find(word.back()) != std::string::npos) {
        unit = word.back() == 'm' ? 60 : word.back() == 'h' ? 3600 : word.back() == 'd' ? 86400 : 1;
        word.pop_back();
    }
    auto seconds = decimalWord(word);
    if (!seconds || *seconds < 0) return std::nullopt;
    return std::chrono::duration_cast<std::chrono::steady_clock::duration>(std::chrono::duration<double>(*seconds * unit));
}

int sleepCommand(ShellCommand& command) {
    if (command.args.size() < 2) return command.io.err("sleep: Needs 1 argument\n"), 1;
    std::chrono::steady_clock::duration total{};
    for (std::size_t k = 1; k < command.args.size(); ++k) {
        auto time = durationWord(command.args[k]);
        if (!time) return command.io.err("sleep: bad duration '" + command.args[k] + "'\n"), 1;
        total += *time;
    }
    waitOut(command, total);
    return 0;
}

// A command's view of its output that hangs up when its time is up.
class TimedIO : public ShellIO {
public:
    TimedIO(ShellIO& outer, std::chrono::steady_clock::time_point end) : outer_(outer), end_(end) {}
    void out(std::string_view bytes) override { outer_.out(bytes); }
    void err(std::string_view bytes) override { outer_.err(bytes); }
    std::optional<std::string> input() override { return outer_.input(); }
    bool hungUp() override { return expired() || outer_.hungUp(); }
    bool expired() const { return std::chrono::steady_clock::now() >= end_; }

private:
    ShellIO& outer_;
    std::chrono::steady_clock::time_point end_;
};

// timeout [-s SIGNAL] DURATION COMMAND…: the command, stopped when the time
// is up, which gives 124.
int timeoutCommand(ShellCommand& command) {
    std::size_t at = 1;
    while (at < command.args.size() && command.args[at].front() == '-' && command.args[at].size() > 1) {
        if (command.args[at] == "-s" || command.args[at] == "-k") ++at;
        ++at;
    }
    auto time = durationWord(command.arg(at));
    if (!time || at + 1 >= command.args.size()) {
        command.io.err("timeout: Needs 2 arguments\n");
        return 125;
    }
    TimedIO timed(command.io, std::chrono::steady_clock::now() + *time);
    ShellCommand inner{{command.args.begin() + long(at) + 1, command.args.end()}, timed, command.shell, command.state,
                       command.screen, command.cwd, command.environment};
    const int status = inner.runInstead(inner.args);
    return timed.expired() ? 124 : status;
}

// read [-r] NAME…: a line of the input, cut into words for the names (the
// last takes the rest); 1 at the input's end.
int readCommand(ShellCommand& command) {
    std::vector<std::string> names;
    for (std::size_t k = 1; k < command.args.size(); ++k)
        if (command.args[k] != "-r") names.push_back(command.args[k]);
    if (names.empty()) names.push_back("REPLY");
    std::string line;
    bool ended = true;
    while (auto bytes = command.io.input()) {
        line += *bytes;
        if (auto newline = line.find('\n'); newline != std::string::npos) {
            line.erase(newline);
            ended = false;
            break;
        }
    }
    std::size_t at = line.find_first_not_of(" \t");
    for (std::size_t n = 0; n < names.size(); ++n) {
        std::string value;
        if (at != std::string::npos) {
            const auto end = n + 1 == names.size() ? std::string::npos : line.find_first_of(" \t", at);
            value = line.substr(at, end == std::string::npos ? std::string::npos : end - at);
            at = end == std::string::npos ? end : line.find_first_not_of(" \t", end);
        }
        if (n + 1 == names.size()) value.erase(value.find_last_not_of(" \t") + 1);
        command.setVariable(names[n], value);
    }
    return ended && line.empty() ? 1 : 0;
}

// wait [PID…]: the jobs, or those named, to their end; the last one's status.
int waitCommand(ShellCommand& command) {
    if (command.args.size() == 1) return command.waitForJobs(0);
    int status = 0;
    for (std::size_t k = 1; k < command.args.size(); ++k) {
        const auto pid = integerWord(command.args[k]);
        status = pid && *pid > 0 ? command.waitForJobs(int(*pid)) : 127;
    }
    return status;
}

// printf FORMAT [ARGUMENT…]: the format with the arguments in its %s, %d,
// %i, %u, %x, %X, %o, %c and %% (with flags, width and precision) and its
// backslash escapes; the format again while arguments are left.
int printfCommand(ShellCommand& command) {
    if (command.args.size() < 2) return command.io.err("printf: Needs 1 argument\n"), 1;
    const std::string& format = command.args[1];
    std::size_t next = 2;
    int status = 0;
    std::string out;
    auto escape = [&](const std::string& text, std::size_t& i) {
        const char c = text[++i];
        switch (c) {
            case 'n': return out += '\n', true;
            case 't': return out += '\t', true;
            case 'r': return out += '\r', true;
            case 'a': return out += '\a', true;
            case 'b': return out += '\b', true;
            case 'f': return out += '\f', true;
            case 'v': return out += '\v', true;
            case '\\': return out += '\\', true;
            case 'c': return false;
            default:
                if (c >= '0' && c <= '7') {
                    int value = 0, digits = 0;
                    while (digits < 3 && i < text.size() && text[i] >= '0' && text[i] <= '7')
                        value = value * 8 + (text[i++] - '0'), ++digits;
                    --i;
                    return out += char(value), true;
                }
                return out += '\\', out += c, true;
        }
    };
    do {
        for (std::size_t i = 0; i < format.size(); ++i) {
            const char c = format[i];
            if (c == '\\' && i + 1 < format.size()) {
                if (!escape(format, i)) return command.io.out(out), status;
                continue;
            }
            if (c != '%' || i + 1 >= format.size()) {
                out += c;
                continue;
            }
            if (format[i + 1] == '%') {
                out += '%', ++i;
                continue;
            }
            const auto end = format.find_first_of("sdiuxXoc", i + 1);
            if (end == std::string::npos) {
                command.io.err("printf: bad format '" + format.substr(i) + "'\n");
                return 1;
            }
            const std::string spec = format.substr(i, end - i);
            const char kind = format[end];
            const std::string argument = next < command.args.size() ? command.args[next++] : std::string();
            if (kind == 's' || kind == 'c') {
                const std::string text = kind == 'c' ? argument.substr(0, 1) : argument;
                out += fmt::sprintf(spec + "s", text);
            } else {
                auto number = argument.empty() ? std::optional<long>(0) : integerWord(argument);
                if (!number) {
                    command.io.err("printf: invalid number '" + argument + "'\n");
                    status = 1;
                    number = 0;
                }
                out += fmt::sprintf(spec + "l" + kind, *number);
            }
            i = end;
        }
    } while (next > 2 && next < command.args.size());
    command.io.out(out);
    return status;
}

// test's file operands; the shell user reads every file it can see here.
bool fileIs(ShellCommand& command, const std::string& operand, char what) {
    auto host = command.state.hostPath(operand.empty() || operand.front() == '/' ? operand
                                                                                 : command.cwd + "/" + operand);
    if (!host) return false;
    std::error_code ec;
    const auto st = fs::status(*host, ec);
    if (what == 'f') return fs::is_regular_file(st);
    if (what == 'd') return fs::is_directory(st);
    return fs::exists(st);
}

// test EXPRESSION and [ EXPRESSION ]: a word, a unary operator and its
// operand, or two words compared with = or !=.
int testCommand(ShellCommand& command) {
    const std::string name = command.name();
    std::vector<std::string> expression(command.args.begin() + 1, command.args.end());
    if (name == "[") {
        if (expression.empty() || expression.back() != "]") return command.io.err("[: missing ]\n"), 2;
        expression.pop_back();
    }
    bool truth = false;
    if (expression.size() == 1) {
        truth = !expression[0].empty();
    } else if (expression.size() == 2) {
        const auto& op = expression[0];
        const auto& operand = expression[1];
        if (op == "-e" || op == "-r") truth = fileIs(command, operand, 'e');
        else if (op == "-f") truth = fileIs(command, operand, 'f');
        else if (op == "-d") truth = fileIs(command, operand, 'd');
        else if (op == "-z") truth = operand.empty();
        else if (op == "-n") truth = !operand.empty();
        else return command.io.err(name + ": " + op + ": unknown operand\n"), 2;
    } else if (expression.size() == 3 && (expression[1] == "=" || expression[1] == "!=")) {
        truth = (expression[0] == expression[2]) == (expression[1] == "=");
    } else if (!expression.empty()) {
        return command.io.err(name + ": syntax error\n"), 2;
    }
    return truth ? 0 : 1;
}

}  // namespace

void addShellBuiltins(ShellCommandTable& table) {
    for (auto name : {"exec", "nohup"}) table[name] = runRest;
    table["command"] = commandCommand;
    table["which"] = which;
    table["sleep"] = sleepCommand;
    table["timeout"] = timeoutCommand;
    table["read"] = readCommand;
    table["wait"] = waitCommand;
    table["printf"] = printfCommand;
    for (auto name : {"true", "export", "cd", ":"}) table[name] = succeed;
    table["false"] = fail;
    table["exit"] = exitCommand;
    table["echo"] = echo;
    table["sh"] = shCommand;
    table["["] = testCommand;
    table["test"] = testCommand;
}

}  // namespace tolvane::androiddevice
