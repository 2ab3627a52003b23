#pragma once
// The phone's shell: one command line at a time, as the adb shell, exec and
// run-as services hand it over, with the small part of sh the callers use
// (quotes, ";", newlines, comments, "&&", "||", pipes, "&" and $!,
// redirections to files and between output and errors, if … then … else …
// fi, [ … ], variables, a script's $1…$9 and $#, and $?) and the commands a
// phone has, answered from the phone's state.
#include <cstdint>
#include <functional>
#include <list>
#include <memory>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tolvane::androiddevice {

class PhoneState;
class PhoneScreen;
struct ShellCommand;

// Where a command's output goes and its input comes from.
class ShellIO {
public:
    virtual ~ShellIO() = default;
    virtual void out(std::string_view bytes) = 0;
    virtual void err(std::string_view bytes) = 0;
    // The next bytes of standard input; none at its end.
    virtual std::optional<std::string> input() = 0;
    // The peer went away: commands that run until stopped end.
    virtual bool hungUp() = 0;
};

// Runs a program that app_process starts: its environment (CLASSPATH
// says where its classes are), its class and the arguments after the
// class; the exit status.
using AppProcess = std::function<int(const std::map<std::string, std::string>& environment, const std::string& className,
                                     const std::vector<std::string>& arguments, ShellIO& io)>;

class PhoneShell {
public:
    PhoneShell(PhoneState& state, PhoneScreen& screen, AppProcess appProcess = {});
    // Waits for the jobs still running in the background.
    ~PhoneShell();
    PhoneShell(const PhoneShell&) = delete;
    PhoneShell& operator=(const PhoneShell&) = delete;
    // Runs the line; the exit status of its last command. The jobs the line
    // starts in the background write to `io`, so they end before it returns
    // (as adbd holds a shell's stream open while they write to it).
    int run(std::string_view line, ShellIO& io);

    // The line's words as sh splits them (quotes removed); none when a quote
    // is left open.
    static std::optional<std::vector<std::string>> words(std::string_view line);

    struct Token;  // a word of a line, or an operator between its commands

private:
    // A command runs others through the shell it runs in (exec, run-as, app_process).
    friend struct ShellCommand;
    struct Stage;  // one command of a pipeline, with its redirections
    struct Job;    // a pipeline that "&" runs in the background
    int runTokens(const std::vector<Token>& tokens, ShellIO& io);
    // Commands joined by "|", each one's output the next one's input.
    int runPipeline(const std::vector<std::vector<Token>>& stages, ShellIO& io);
    // Runs the pipeline in the background as a job; $! names it.
    void startJob(std::vector<std::vector<Token>> stages, ShellIO& io);
    // `input`: the output of the command before it; `output`: where its own
    // goes when the next command takes it.
    int runStage(const Stage& stage, ShellIO& io, std::optional<std::string> input, std::string* output);
    // Runs the command its name names in the table of the phone's commands.
    int runCommand(ShellCommand& command);
    // The words with their parameters' values in place.
    std::vector<Token> expanded(const std::vector<Token>& tokens) const;

    PhoneState& state_;
    PhoneScreen& screen_;
    AppProcess appProcess_;
    std::string cwd_ = "/";
    std::map<std::string, std::string> variables_;  // with a script's arguments as "0", "1", …
    int lastStatus_ = 0;  // $?
    // The background jobs, oldest first; $! is the last one's process id.
    std::list<std::unique_ptr<Job>> jobs_;
    int lastJob_ = 0;
    // Waits for the job with this process id, or (0) for every one; the
    // status of the last waited for, and 127 for an id that is no job.
    int waitForJobs(int pid);
    // Sends the signal to the job with this process id while it runs;
    // false when there is none.
    bool signalJob(int pid, int signal);
};

}  // namespace tolvane::androiddevice
