// The shell's own commands: those that run others (exec, nohup, command,
// sh -c), those that only give a status, echo, and test with its [ form.
#include <filesystem>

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

// Only "sh -c LINE": the shell is never started to read commands itself.
int shCommand(ShellCommand& command) {
    if (command.arg(1) != "-c") return command.notFound();
    return command.runLine(command.arg(2));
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
    for (auto name : {"exec", "nohup", "command"}) table[name] = runRest;
    for (auto name : {"true", "export", "cd", ":"}) table[name] = succeed;
    table["false"] = fail;
    table["exit"] = exitCommand;
    table["echo"] = echo;
    table["sh"] = shCommand;
    table["["] = testCommand;
    table["test"] = testCommand;
}

}  // namespace tolvane::androiddevice
