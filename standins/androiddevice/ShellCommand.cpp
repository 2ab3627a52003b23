/*
 * Lets a phone command reach back into the shell that runs it, and builds the table that maps
 * command names to their handlers. Output goes through io, file reads through the phone's host
 * paths, and nested commands through shell, so they all act on the same phone state and screen.
 * The free functions at the end parse numbers, split text and format modes; the number parsers
 * return an empty optional instead of throwing.
 */
#include "ShellCommand.h"

#include <sys/stat.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <utility>

#include "PhoneShell.h"
#include "PhoneState.h"

namespace tolvane::androiddevice {

void ShellCommand::outLine(std::string_view text) const {
    std::string line(text);
    line += '\n';
    io.out(line);
}

// An empty path stays empty, and cwd must not be empty because its last character is read. From
// "/sdcard", "a.txt" gives "/sdcard/a.txt"; from "/" it gives "/a.txt".
std::string ShellCommand::resolve(const std::string& path) const {
    return path.empty() || path.front() == '/' ? path : cwd + (cwd.back() == '/' ? "" : "/") + path;
}

std::optional<std::string> ShellCommand::readFile(const std::string& path) const {
    auto host = state.hostPath(resolve(path));
    std::error_code ec;
    std::ifstream in;
    // A folder can open as a stream on Linux, so the type is checked first and a folder counts as
    // unreadable.
    if (host && std::filesystem::is_regular_file(*host, ec)) in.open(*host, std::ios::binary);
    if (!in.is_open()) return std::nullopt;
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

int ShellCommand::runLine(std::string_view line) { return shell.run(line, io); }

int ShellCommand::runInstead(std::vector<std::string> words) {
    ShellCommand instead{std::move(words), io, shell, state, screen, cwd, environment};
    return shell.runCommand(instead);
}

int ShellCommand::runInFolder(const std::string& folder, std::vector<std::string> words) {
    // The shell's own folder is switched, not just the command's, so a line the command runs
    // through the shell starts there too; it is put back afterwards.
    const auto outer = std::exchange(shell.cwd_, folder);
    ShellCommand inFolder{std::move(words), io, shell, state, screen, shell.cwd_, environment};
    const int status = shell.runCommand(inFolder);
    shell.cwd_ = outer;
    return status;
}

bool ShellCommand::hasAppProcess() const { return bool(shell.appProcess_); }

// Needs hasAppProcess() to be true, as the handler is called unchecked.
int ShellCommand::runAppProcess(const std::string& className, std::vector<std::string> arguments) {
    return shell.appProcess_(environment, className, arguments, io);
}

int ShellCommand::notFound() {
    io.err("/system/bin/sh: " + name() + ": inaccessible or not found\n");
    return 127;
}

bool ShellCommand::signalJob(int pid, int signal) { return shell.signalJob(pid, signal); }

int ShellCommand::waitForJobs(int pid) { return shell.waitForJobs(pid); }

void ShellCommand::setVariable(const std::string& name, const std::string& value) { shell.variables_[name] = value; }

// A separate shell works on copies of the folder and variables, so what the script sets does not
// come back to the caller.
int ShellCommand::runScript(const std::string& text, const std::vector<std::string>& arguments) {
    PhoneShell script(shell.state_, shell.screen_, shell.appProcess_);
    script.cwd_ = shell.cwd_;
    script.variables_ = shell.variables_;
    for (std::size_t k = 0; k < arguments.size(); ++k) script.variables_[std::to_string(k)] = arguments[k];
    // The script's name is $0 and is not counted: "a.sh x y" gives $1 = x, $2 = y and $# = 2.
    script.variables_["#"] = std::to_string(arguments.empty() ? 0 : arguments.size() - 1);
    return script.run(text, io);
}

const ShellCommandTable& shellCommands() {
    static const ShellCommandTable table = [] {
        ShellCommandTable t;
        for (auto add : {addShellBuiltins, addFileCommands, addTextCommands, addProcessCommands, addPropertyCommands,
                         addSettingsCommands, addServiceCommands, addPackageCommands, addActivityCommands,
                         addInputCommands, addWindowCommands, addDumpsysCommands, addLogCommands, addScreenCommands})
            add(t);
        return t;
    }();
    return table;
}

std::optional<long> integerWord(const std::string& text) {
    try {
        std::size_t used = 0;
        // Base 0 reads the prefix: "0x1f" is 31 and "010" is 8. Empty or overflowing text throws
        // and ends as no value; "12a" fails the length check.
        const long value = std::stol(text, &used, 0);
        if (used != text.size()) return std::nullopt;
        return value;
    } catch (...) {
        return std::nullopt;
    }
}

std::optional<double> decimalWord(const std::string& text) {
    try {
        std::size_t used = 0;
        const double value = std::stod(text, &used);
        // stod accepts "inf" and "nan", which are refused here.
        if (used != text.size() || !std::isfinite(value)) return std::nullopt;
        return value;
    } catch (...) {
        return std::nullopt;
    }
}

std::vector<std::string> textLines(std::string_view text) {
    std::vector<std::string> out;
    std::string line;
    for (char c : text) {
        if (c == '\n') {
            out.push_back(line);
            line.clear();
        } else {
            line += c;
        }
    }
    // A final newline adds no empty line, but blank lines between others stay: "a\n\nb\n" gives
    // "a", "" and "b".
    if (!line.empty()) out.push_back(line);
    return out;
}

std::string allInput(ShellIO& io) {
    std::string all;
    while (auto bytes = io.input()) all += *bytes;
    return all;
}

std::string modeText(mode_t mode) {
    std::string s = S_ISDIR(mode) ? "d" : S_ISLNK(mode) ? "l" : "-";
    const char* letters = "rwxrwxrwx";
    // The mask moves from the owner's read bit down to the others' execute bit: 0640 gives
    // "rw-r-----".
    for (int i = 0; i < 9; ++i) s += (mode & (0400 >> i)) ? letters[i] : '-';
    return s;
}

}  // namespace tolvane::androiddevice
