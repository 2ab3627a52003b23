/*
 * Gathers the settings the bridge runs with, answers --help and --version, words what agents read
 * about the app, and probes the app's process and health URL. Failures travel as JSON-RPC
 * exceptions: failWith() makes them and errorText() turns any failure back into its text, which
 * callers may compare with the message constants. The probes build on one another, from process
 * checks to isServing(), which sends its HTTP request last. Apart from libcurl's one-time set-up
 * nothing is kept between calls, so every probe looks at the machine afresh.
 */
#include "BridgeSupport.h"

#include <curl/curl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <memory>
#include <mutex>
#include <set>
#include <stdexcept>

#include "foundation/HostWords.h"
#include "foundation/Paths.h"
#include "foundation/TextDisplay.h"
#include "foundation/Text.h"
#include "headless/DetachedProcess.h"
#include "headless/AgentSetup.h"
#include "headless/HeadlessOptions.h"
#include "foundation/Lock.h"
#include "mcp/JSONRPC.h"
#include "platform/BuildInfo.h"
#include "platform/CurlTransfer.h"
#include "platform/InstallLayout.h"
#include "mcp/MCPEndpointHolder.h"
#include "platform/ProcessList.h"

namespace tolvane::bridge {

// An endpoint variable that is set but empty counts as unset and leads to the default file. The
// override flag is kept beside the path because AppLauncher::appProgram() then looks for no app
// beside this program.
BridgeEnvironment BridgeEnvironment::from(const std::vector<std::string>& arguments,
                                          const std::map<std::string, std::string>& environment) {
    BridgeEnvironment settings;
    const auto value = [&](const char* key) -> std::optional<std::string> {
        const auto found = environment.find(key);
        if (found == environment.end()) return std::nullopt;
        return found->second;
    };
    // A relative path names a file under the folder the bridge started in.
    if (const auto chosen = value("TOLVANE_MCP_ENDPOINT_FILE"); chosen && !chosen->empty()) {
        // Made absolute here, so that a later change of working directory can't make the same
        // setting name another file.
        settings.endpointFile = std::filesystem::absolute(*chosen);
        settings.endpointOverride = true;
    } else {
        const auto support = paths::applicationSupport();
        // A relative data folder is refused like an empty one: the endpoint file would otherwise
        // depend on where the bridge was started.
        if (support.empty() || !support.is_absolute())
            throw std::runtime_error("there is no folder for application data (set HOME or XDG_DATA_HOME)");
        settings.endpointFile = paths::tolvaneSupport() / "mcp.json";
    }
    settings.headless = HeadlessLaunch::isRequested(arguments) || HeadlessLaunch::isRequested(environment);
    settings.appProgram = value("TOLVANE_APP").value_or("");
    settings.executable = InstallLayout::programPath().value_or(std::filesystem::path());
    // Unset and empty are both stored as "". reachedAppText() reads the app's variables the same
    // way, so the two never count as a difference.
    for (const auto& name : AgentSetup::passedVariables()) settings.shared.emplace_back(name, value(name.c_str()).value_or(""));
    return settings;
}

// Works from one snapshot of the process list, in which each fact may be missing: an unknown
// program is shown as "?", and arguments and variables that can't be read count as not headless.
std::string reachedAppText(std::int32_t pid, bool startedHere, const BridgeEnvironment& environment) {
    const auto processes = ProcessList::machine();
    const auto program = processes.executablePath(pid);
    const auto arguments = processes.arguments(pid);
    const auto variables = processes.variables(pid);
    // The empty map only serves the headless check. Whether the variables could be read stays in
    // `variables`: without the early return below, each setting this bridge has would be reported
    // as unset in the app.
    const auto its = variables.value_or(std::map<std::string, std::string>{});
    const bool headless =
        (arguments && HeadlessLaunch::isRequested(*arguments)) || HeadlessLaunch::isRequested(its);
    std::string text = "It reached Tolvane pid " + std::to_string(pid) + " (" + program.value_or("?") + ", " +
                       (headless ? "headless" : "with its window") + "), " +
                       (startedHere ? "which this bridge started." : "which was already running.");
    // Its environment is the one it started with: what an env block changed
    // since reaches it only when it starts again.
    if (!variables) return text;
    std::vector<std::string> differences;
    for (const auto& [key, here] : environment.shared) {
        const auto found = its.find(key);
        const auto there = found == its.end() ? std::string() : found->second;
        if (there == here) continue;
        // With KEY missing in the app and "1" in this bridge, this gives "KEY: unset there, 1
        // here".
        differences.push_back(key + ": " + (there.empty() ? "unset" : there) + " there, " +
                              (here.empty() ? "unset" : here) + " here");
    }
    if (differences.empty()) return text;
    std::string joined;
    for (const auto& difference : differences) joined += (joined.empty() ? "" : "; ") + difference;
    return text + " It runs with other settings than this bridge's (" + joined +
           "): they reach it only once it quits (tolvane-cli app quit); the next tool call then starts it "
           "with this "
           "bridge's.";
}

// Help is looked for first, so it wins when --version is given as well.
std::optional<std::string> commandLineAnswer(const std::vector<std::string>& arguments,
                                             const std::filesystem::path& executable,
                                             const std::map<std::string, std::string>& environment) {
    const auto given = [&](std::initializer_list<std::string_view> names) {
        // Starts at 1 because the first argument is the program itself. Only whole arguments
        // match: "--help=x" is no request for help.
        for (std::size_t i = 1; i < arguments.size(); ++i)
            for (const auto name : names)
                if (arguments[i] == name) return true;
        return false;
    };
    if (given({"--help", "-h"})) {
        const auto added = AgentSetup::setupLine(AgentClient::claude, executable, environment);
        return "tolvane: the MCP server coding agents start. It speaks MCP on its standard input and output and\n"
               "forwards to Tolvane's own MCP server, starting Tolvane when a tool is called and it isn't running.\n"
               "\n"
               "Usage: tolvane [--headless]\n"
               "\n"
               "  --headless    Start Tolvane without its window, where it serves agents at once (with its\n"
               "                window, its MCP server is off until you turn it on in " TOLVANE_MCP_SETTINGS_PATH ").\n"
               "                Also TOLVANE_HEADLESS=1.\n"
               "  --help, -h    This help.\n"
               "  --version     Tolvane's version.\n"
               "\n"
               "Add it to an agent (tolvane-cli mcp setup claude or codex does; tolvane-cli mcp config prints the\n"
               "JSON other MCP clients take):\n"
               "  " + added + "\n"
               "\n"
               "TOLVANE_MCP_ENDPOINT_FILE names the file Tolvane's server is found through (its URL and bearer\n"
               "token; by default Tolvane/mcp.json in the data folder), TOLVANE_APP the Tolvane to start.\n";
    }
    if (given({"--version"})) {
        const auto info = BuildInfo::current();
        return "tolvane " + (info.version.empty() ? std::string("?") : info.version) + " (" +
               (info.buildNumber.empty() ? std::string("?") : info.buildNumber) + ")\n";
    }
    return std::nullopt;
}

void BridgeLog::line(std::string_view text) const {
    std::string whole = "tolvane: ";
    whole.append(text);
    whole.push_back('\n');
    // One write, so that lines of several threads never mix.
    std::size_t written = 0;
    // A short write goes on from where it stopped and an interrupted one is repeated. On any other
    // outcome the rest of the line is dropped without a word, so a closed standard error can't
    // fail the caller.
    while (written < whole.size()) {
        const auto count = ::write(descriptor_, whole.data() + written, whole.size() - written);
        if (count > 0)
            written += static_cast<std::size_t>(count);
        else if (count < 0 && errno == EINTR)
            continue;
        else
            return;
    }
}

// The text must reach the error unchanged: StdioBridge::savedToolList() recognises an app that
// isn't running by comparing it with notRunningMessage.
void failWith(std::string_view text) {
    throw JSONRPCException(JSONRPCError{static_cast<int>(JSONRPCErrorCode::internalError), std::string(text), std::nullopt});
}

std::string errorText(const std::exception& error) {
    if (const auto* rpc = dynamic_cast<const JSONRPCException*>(&error); rpc && !rpc->error().message.empty())
        return rpc->error().message;
    return error.what();
}

// Rethrowing is the way to get at the exception's type. The pointer must not be null, which
// std::rethrow_exception() doesn't allow.
std::string errorText(const std::exception_ptr& error) {
    try {
        std::rethrow_exception(error);
    } catch (const std::exception& failure) {
        return errorText(failure);
    } catch (...) {
        return "unknown error";
    }
}

// Signal 0 delivers nothing and only checks that the process could be signalled; EPERM means it
// exists but belongs to someone else. Ids of 0 and below are kept out because kill() takes them
// for groups of processes.
bool isAlive(std::optional<std::int32_t> pid) {
    if (!pid || *pid <= 0) return false;
    return ::kill(*pid, 0) == 0 || errno == EPERM;
}

bool isSwitchedOffByItsApp(const MCPEndpoint& endpoint, const std::filesystem::path& file) {
    if (endpoint.enabled || !endpoint.pid || *endpoint.pid <= 0) return false;
    const auto processes = ProcessList::machine();
    const auto process = processes.process(*endpoint.pid);
    // An ended process that is still listed can't hold the server off, and another user's process
    // can't be the writer of this user's file.
    if (!process || process->ended || process->uid != ::getuid()) return false;
    struct stat st{};
    const auto started = processes.startTime(*endpoint.pid);
    if (::stat(file.c_str(), &st) != 0 || !started) return false;
    // The start is read from the kernel's boot time, in whole seconds: a
    // second's grace keeps the writer from being taken for a later process.
    const auto changed = static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1'000'000 + st.st_mtim.tv_nsec / 1000;
    // Both sides are in microseconds. A file changed at 1000.4 s gives 1,000,400,000, so a start
    // read as 1001 s still passes (1,001,000,000 against 1,001,400,000), while one at 1002 s is a
    // later process and fails.
    return static_cast<std::int64_t>(*started) <= changed + 1'000'000;
}

std::string quitAsItStartedText(const std::string& commandLine, int status, std::string_view lastOutput) {
    constexpr std::size_t mostLines = 6;
    std::vector<std::string> lines;
    for (const auto piece : text::nonEmptyLines(lastOutput)) {
        auto line = text::trimmed(piece);
        // The app's own refusals begin with its name, which the answer names already.
        if (line.starts_with("Tolvane: ")) line.erase(0, 9);
        if (!line.empty()) lines.push_back(text::escapedForDisplay(line));
    }
    // Cut only after blank lines are gone, so they don't use up the six: of nine lines with text,
    // the last six stay, in their order.
    if (lines.size() > mostLines) lines.erase(lines.begin(), lines.end() - mostLines);
    std::string text = "Tolvane (" + commandLine + ") quit as it started" + endedHow(status);
    if (lines.empty()) return text + " and said nothing.";
    text += ". It said:";
    for (const auto& line : lines) text += "\n" + line;
    return text;
}

// Any status the server sends is returned, 404 and 500 included; judging it is the caller's part.
// Nothing comes back when the handle can't be made, the connection fails, the time runs out or
// `checkServer` says no. The body needs a callback of its own because libcurl would otherwise
// write it to standard output, where the bridge speaks MCP.
std::optional<long> httpStatus(const char* method, const std::string& url, const HTTPHeaders& headers,
                               std::chrono::milliseconds timeout, const std::function<bool()>& checkServer) {
    static std::once_flag once;
    // Must come before the first handle is made. Threads that arrive together wait here until one
    // of them has done it.
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
    CURL* easy = curl_easy_init();
    if (!easy) return std::nullopt;
    curl_slist* list = nullptr;
    // libcurl keeps a pointer to this list rather than a copy, so it is freed only after the
    // transfer.
    for (const auto& [name, value] : headers) list = curl_slist_append(list, (name + ": " + value).c_str());
    curl_easy_setopt(easy, CURLOPT_URL, url.c_str());
    // The URL can come from the endpoint file: one with another scheme, such as file:, fails
    // instead of being opened.
    curl_easy_setopt(easy, CURLOPT_PROTOCOLS_STR, "http,https");
    prepareCurlTransfer(easy, url);
    // Keeps libcurl from using signals for its timeouts, which doesn't go with several threads.
    curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(easy, CURLOPT_CUSTOMREQUEST, method);
    curl_easy_setopt(easy, CURLOPT_HTTPHEADER, list);
    curl_easy_setopt(easy, CURLOPT_TIMEOUT_MS, static_cast<long>(timeout.count()));
    if (checkServer) {
        // libcurl calls this once connected and before it sends the request, so on a no the
        // headers, and any token in them, stay here. The plus sign turns the lambda into the plain
        // function pointer that this variadic call needs.
        curl_easy_setopt(easy, CURLOPT_PREREQFUNCTION, +[](void* check, char*, char*, int, int) -> int {
            return (*static_cast<const std::function<bool()>*>(check))() ? CURL_PREREQFUNC_OK : CURL_PREREQFUNC_ABORT;
        });
        curl_easy_setopt(easy, CURLOPT_PREREQDATA, &checkServer);
    }
    // The status is all we want: the body is skipped as it comes.
    curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, +[](char*, size_t size, size_t count, void*) { return size * count; });
    std::optional<long> status;
    if (curl_easy_perform(easy) == CURLE_OK) {
        long code = 0;
        curl_easy_getinfo(easy, CURLINFO_RESPONSE_CODE, &code);
        // A code of 0 means that no HTTP response was received, so it is reported as nothing.
        if (code > 0) status = code;
    }
    curl_slist_free_all(list);
    curl_easy_cleanup(easy);
    return status;
}

// The order matters: the health request goes out only to a server whose app has been found to hold
// it.
bool isServing(const MCPEndpoint& endpoint) {
    return !endpoint.url.empty() && isHeldByItsApp(endpoint) && isHealthy(endpoint.url);
}

// Only 200 counts; a redirect or a 401 doesn't, nor does silence, since an empty status never
// equals 200. An endpoint that yields no health URL fails without a request.
bool isHealthy(const std::string& endpointURL) {
    const auto url = healthURL(endpointURL);
    return !url.empty() && httpStatus("GET", url, {}, std::chrono::milliseconds(1500)) == 200;
}

}  // namespace tolvane::bridge
