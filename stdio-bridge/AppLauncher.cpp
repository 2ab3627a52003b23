#include "AppLauncher.h"

#include <sys/stat.h>

#include <system_error>

#include "foundation/Clock.h"
#include "foundation/Task.h"
#include "foundation/UserDefaults.h"
#include "headless/AnotherCopyRuns.h"
#include "headless/DetachedProcess.h"

namespace tolvane::bridge {

AppLauncher::AppLauncher(BridgeEnvironment environment, BridgeLog log, Timing timing)
    : environment_(std::move(environment)), log_(log), timing_(timing) {}

std::optional<std::filesystem::path> AppLauncher::appProgram() const {
    if (!environment_.appProgram.empty()) return std::filesystem::path(environment_.appProgram);
    if (environment_.endpointOverride) return std::nullopt;
    return appProgramBeside(environment_.executable);
}

namespace {

// How long ago the file's contents last changed, when that can be read.
std::optional<Clock::WallTime> contentsChanged(const std::filesystem::path& file) {
    struct stat st{};
    if (::stat(file.c_str(), &st) != 0) return std::nullopt;
    return Clock::WallTime(std::chrono::duration_cast<Clock::WallTime::duration>(
        std::chrono::seconds(st.st_mtim.tv_sec) + std::chrono::nanoseconds(st.st_mtim.tv_nsec)));
}

}  // namespace

std::vector<std::string> AppLauncher::launchArguments() const {
    std::vector<std::string> arguments;
    if (environment_.headless) arguments.emplace_back("--headless");
    // The machine-wide default port may be another user's copy: without a
    // port of the user's own, the system picks a free one for this run and
    // the endpoint file, which this bridge reads, names it.
    if (!UserDefaults::standard()->contains("mcpPort")) arguments.insert(arguments.end(), {"-mcpPort", "0"});
    return arguments;
}

std::optional<MCPEndpoint> AppLauncher::startAppAndWait(const EndpointReader& readEndpoint) const {
    const auto program = appProgram();
    if (!program) return std::nullopt;
    log_.line(std::string("a tool was called: starting Tolvane") + (environment_.headless ? " headless" : "") + "…");
    const auto arguments = launchArguments();
    std::string commandLine = program->string();
    for (const auto& argument : arguments) commandLine += " " + argument;
    pid_t started = -1;
    try {
        // What it writes is kept: when it ends at once, its last lines say why.
        started = startDetached(*program, arguments, DetachedOutput::kept);
    } catch (const std::system_error& error) {
        failWith("Tolvane couldn't be started (" + commandLine + "): " + error.code().message() + ".");
    }
    // When the copy started here ends because another copy runs, that copy
    // serves this agent too: it may have taken the lock a moment ago (another
    // agent's bridge started it) and not serve yet, so the wait goes on for
    // its server.
    std::optional<DetachedEnding> leftToOther;
    for (int poll = 0; poll < timing_.polls; ++poll) {
        if (const auto endpoint = readEndpoint()) {
            if (isServing(*endpoint)) return endpoint;
            if (isSwitchedOffByItsApp(*endpoint, environment_.endpointFile)) {
                const auto changed = contentsChanged(environment_.endpointFile);
                if (changed && Clock::shared()->now() - *changed < timing_.freshOff) failWith(offMessage);
            }
        }
        if (leftToOther) {
            this_task::sleep(timing_.pause);
        } else if (const auto ending = detachedEnding(started, timing_.pause)) {
            // The pause between polls ends early when the app does.
            if (const auto endpoint = readEndpoint(); endpoint && isServing(*endpoint)) return endpoint;
            if (!endedForAnotherCopy(ending->status, ending->lastOutput))
                failWith(quitAsItStartedText(commandLine, ending->status, ending->lastOutput));
            leftToOther = ending;
        }
        this_task::checkCancellation();
    }
    // The other copy never served: its words say which copy that is.
    if (leftToOther) failWith(quitAsItStartedText(commandLine, leftToOther->status, leftToOther->lastOutput));
    return std::nullopt;
}

}  // namespace tolvane::bridge
