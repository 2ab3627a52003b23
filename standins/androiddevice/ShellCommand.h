#pragma once
// One command as the phone's shell runs it, and the table of the commands
// the phone has, by name. A handler gets the command's words, where its
// output goes, the phone it works on and the shell it runs in; each family
// of commands (pm, am, input, the file commands, …) has a file of its own
// that adds its handlers to the table.
#include <sys/types.h>

#include <cstddef>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tolvane::androiddevice {

class PhoneScreen;
class PhoneShell;
class PhoneState;
class ShellIO;

struct ShellCommand {
    std::vector<std::string> args;  // the command's name first
    ShellIO& io;
    PhoneShell& shell;
    PhoneState& state;
    PhoneScreen& screen;
    std::string cwd;                                 // where relative paths start
    std::map<std::string, std::string> environment;  // the assignments before the command

    const std::string& name() const { return args.front(); }
    // The word at `n`, or an empty one past the last.
    std::string arg(std::size_t n) const { return n < args.size() ? args[n] : std::string(); }
    void outLine(std::string_view text) const;
    // The path on the phone: an absolute one as it is, a relative one from cwd.
    std::string resolve(const std::string& path) const;
    // The bytes of the regular file at the path (resolved as above); none
    // when there is no such file or it can't be read.
    std::optional<std::string> readFile(const std::string& path) const;

    // What the shell does for a command that runs others.
    // A whole line, as sh -c runs it, with this command's input and output.
    int runLine(std::string_view line);
    // Another command in this one's place (exec, nohup), with its folder
    // and assignments.
    int runInstead(std::vector<std::string> words);
    // Another command with `folder` as the shell's folder while it runs, in
    // the shells it starts too (run-as).
    int runInFolder(const std::string& folder, std::vector<std::string> words);
    // The program that runs app_process's class, when the phone has one.
    bool hasAppProcess() const;
    int runAppProcess(const std::string& className, std::vector<std::string> arguments);
    // The shell's answer to a command it doesn't have.
    int notFound();
    // The shell's background jobs, by process id: a signal to one still
    // running (false when there is none), and waiting for one or (0) all,
    // with the status of the last.
    bool signalJob(int pid, int signal);
    int waitForJobs(int pid);
    // A variable of the shell the command runs in (read).
    void setVariable(const std::string& name, const std::string& value);
    // A script run by a shell of its own, with its name and arguments as
    // $0, $1, …: its status.
    int runScript(const std::string& text, const std::vector<std::string>& arguments);
};

using ShellHandler = int (*)(ShellCommand&);
using ShellCommandTable = std::map<std::string, ShellHandler, std::less<>>;

// Every command the phone's shell has.
const ShellCommandTable& shellCommands();

// The families, each adding its commands to the table.
void addShellBuiltins(ShellCommandTable& table);     // echo, test, sh, exec, exit, …
void addFileCommands(ShellCommandTable& table);      // ls, stat, cat, rm, mkdir, df
void addTextCommands(ShellCommandTable& table);      // head, tail, grep
void addProcessCommands(ShellCommandTable& table);   // id, ps, pidof, kill, run-as, app_process, date
void addPropertyCommands(ShellCommandTable& table);  // getprop, setprop
void addSettingsCommands(ShellCommandTable& table);  // settings, svc
void addServiceCommands(ShellCommandTable& table);   // cmd, media, content, ip
void addPackageCommands(ShellCommandTable& table);   // pm
void addActivityCommands(ShellCommandTable& table);  // am
void addInputCommands(ShellCommandTable& table);     // input
void addWindowCommands(ShellCommandTable& table);    // wm, locksettings
void addDumpsysCommands(ShellCommandTable& table);   // dumpsys
void addLogCommands(ShellCommandTable& table);       // logcat, log
void addScreenCommands(ShellCommandTable& table);    // screencap, uiautomator

// The commands a family hands to another: "cmd package" is pm, "cmd
// lock_settings" is locksettings (the words from the verb on, at 1).
int packageCommand(ShellCommand& command);
int lockSettingsCommand(ShellCommand& command);

// Words as the commands read them.
std::optional<long> integerWord(const std::string& text);  // decimal, 0x hex, 0 octal; the whole word
std::optional<double> decimalWord(const std::string& text);  // a finite number; the whole word
// Text cut at its line ends (a last line without one counts).
std::vector<std::string> textLines(std::string_view text);
// All of standard input, to its end.
std::string allInput(ShellIO& io);
// A file's mode as ls -l shows it: "drwxr-xr-x".
std::string modeText(mode_t mode);

}  // namespace tolvane::androiddevice
