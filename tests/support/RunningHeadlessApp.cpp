#include "RunningHeadlessApp.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <ostream>
#include <sstream>
#include <stdexcept>
#include <system_error>

#include "cli/CLIExchange.h"
#include "cli/CLIRequest.h"
#include "foundation/Uuid.h"
#include "headless/HeadlessTerminal.h"

namespace fs = std::filesystem;

namespace tolvane::testing {

namespace {

bool runsAsRoot() { return ::geteuid() == 0; }

// The first child of a process, once it has one.
std::optional<pid_t> firstChild(pid_t parent) {
    std::ifstream children("/proc/" + std::to_string(parent) + "/task/" + std::to_string(parent) + "/children");
    pid_t child = 0;
    if (children >> child) return child;
    return std::nullopt;
}

std::string programOf(pid_t pid) {
    std::error_code error;
    return fs::read_symlink("/proc/" + std::to_string(pid) + "/exe", error).string();
}

// The process's id in the innermost process space it is in, when that is
// not this one's; none for one of this space or one that has gone.
std::optional<pid_t> idInItsSpace(pid_t pid) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    for (std::string line; std::getline(status, line);) {
        if (!line.starts_with("NSpid:")) continue;
        std::istringstream ids(line.substr(6));
        std::vector<pid_t> seen;
        for (pid_t id = 0; ids >> id;) seen.push_back(id);
        if (seen.size() < 2) return std::nullopt;
        return seen.back();
    }
    return std::nullopt;
}

// The processes whose parent is `parent`, from each of its threads.
std::vector<pid_t> childrenOf(pid_t parent) {
    std::vector<pid_t> found;
    std::error_code error;
    for (const auto& task : fs::directory_iterator("/proc/" + std::to_string(parent) + "/task", error)) {
        std::ifstream children(task.path() / "children");
        for (pid_t child = 0; children >> child;) found.push_back(child);
    }
    return found;
}

std::vector<nlohmann::json> jsonLines(const std::string& text) {
    std::vector<nlohmann::json> found;
    std::istringstream lines(text);
    for (std::string line; std::getline(lines, line);) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (auto parsed = nlohmann::json::parse(line, nullptr, false); parsed.is_object()) found.push_back(parsed);
    }
    return found;
}

}  // namespace

std::optional<std::string> ProcessSpace::unavailable() {
    static const std::optional<std::string> reason = []() -> std::optional<std::string> {
        TempDir folder;
        std::vector<std::string> words{"unshare", "--pid", "--fork", "--mount-proc"};
        if (!runsAsRoot()) words.insert(words.end(), {"--user", "--map-root-user"});
        words.insert(words.end(), {"/bin/true"});
        try {
            ChildProcess probe("/usr/bin/unshare", words, folder.path());
            const auto end = probe.waitForEnd(std::chrono::seconds(30));
            if (end == ChildProcess::exitedWith(0)) return std::nullopt;
            return "no PID namespace for this user: " + probe.standardError();
        } catch (const std::exception& error) {
            return std::string("no unshare: ") + error.what();
        }
    }();
    return reason;
}

ProcessSpace::ProcessSpace(const fs::path& outputs) {
    std::vector<std::string> words{"unshare", "--pid", "--fork", "--mount-proc", "--kill-child=SIGKILL"};
    if (!runsAsRoot()) words.insert(words.end(), {"--user", "--map-root-user"});
    words.push_back(binPath("process-space-init").string());
    holder_ = std::make_unique<ChildProcess>("/usr/bin/unshare", words, outputs, "/dev/null");
    // The space is ready once its first process runs its init: /proc is
    // mounted in it by then.
    const bool ready = waitUntil(
        [&] {
            if (auto child = firstChild(holder_->pid()); child && programOf(*child).ends_with("/process-space-init")) {
                init_ = *child;
                return true;
            }
            return false;
        },
        std::chrono::seconds(30));
    if (!ready)
        throw std::runtime_error("the process space didn't start: " + holder_->standardError());
}

ProcessSpace::~ProcessSpace() {
    // The space's first process ends with its holder, and everything in the
    // space with it.
    holder_->signal(SIGKILL);
    holder_->waitForEnd(std::chrono::seconds(30));
    // The first process of a space is reaped only once every other process
    // in it has ended: then nothing of the space writes into the test's
    // folders any more.
    waitUntil([&] { return !fs::exists("/proc/" + std::to_string(init_)); }, std::chrono::seconds(30));
}

std::vector<std::string> ProcessSpace::command(const fs::path& program, const std::vector<std::string>& arguments) const {
    std::error_code error;
    const auto here = fs::current_path(error);
    std::vector<std::string> words{"/usr/bin/nsenter", "--target", std::to_string(init_), "--pid", "--mount"};
    if (!runsAsRoot()) words.insert(words.end(), {"--user", "--preserve-credentials"});
    words.push_back("--wd=" + here.string());
    words.push_back("--");
    words.push_back(program.string());
    words.insert(words.end(), arguments.begin(), arguments.end());
    return words;
}

std::ostream& operator<<(std::ostream& out, const CLIRun& run) {
    return out << run.end << "\n--- stdout:\n" << run.out << "--- stderr:\n" << run.err;
}

namespace {
fs::path madeFolder(const fs::path& folder) {
    fs::create_directories(folder);
    return folder;
}
}  // namespace

RunningHeadlessApp::RunningHeadlessApp(const fs::path& folder)
    : folder_(madeFolder(folder / "headless-app")), space_(madeFolder(folder_ / "space")) {
    fs::create_directories(folder / "home");
    typed_ = folder_ / "typed";
    if (::mkfifo(typed_.c_str(), 0600) != 0) throw std::system_error(errno, std::generic_category(), "mkfifo");
    // Read and write: opening never waits for the other end.
    keyboard_ = ::open(typed_.c_str(), O_RDWR | O_CLOEXEC);
    if (keyboard_ < 0) throw std::system_error(errno, std::generic_category(), "open the typing FIFO");
}

RunningHeadlessApp::~RunningHeadlessApp() {
    if (child_ && !child_->waitForEnd(std::chrono::milliseconds(0))) kill();
    child_.reset();
    if (keyboard_ >= 0) ::close(keyboard_);
}

fs::path RunningHeadlessApp::outputs(const std::string& name) const {
    const auto folder = folder_ / (name + "-" + std::to_string(++runs_));
    fs::create_directories(folder);
    return folder;
}

fs::path RunningHeadlessApp::exchangeFolder() const {
    const char* named = std::getenv("TOLVANE_CLI_DIR");
    if (!named || !*named) throw std::logic_error("RunningHeadlessApp needs TOLVANE_CLI_DIR (HeadlessAppHome)");
    return named;
}

void RunningHeadlessApp::start(std::chrono::seconds timeout) {
    const auto words = space_.command(binPath("pty-run"), {binPath("Tolvane").string(), "--headless", "--json",
                                                           "--port", port_.text()});
    child_ = std::make_unique<ChildProcess>(words.front(), words, outputs("app"), typed_);
    const auto started = waitForEvent("started", {}, timeout);
    if (!started) throw std::runtime_error("the app printed no start line:\n" + output());
    pid_ = started->value("pid", 0);

    // Ready once its command-line server claims and answers a ping.
    const CLIExchange exchange("com.vantorel.tolvane", exchangeFolder());
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        if (child_->waitForEnd(std::chrono::milliseconds(0)))
            throw std::runtime_error("the app ended before it answered:\n" + output());
        try {
            const CLIRequest ping(CLIRequest::Command::ping, std::nullopt, std::nullopt, std::nullopt, std::nullopt,
                                  Uuid::random().string());
            if (exchange.send(ping, 2, 30).ok) return;
        } catch (const CLIExchangeError&) {
            // not listening yet
        }
        if (std::chrono::steady_clock::now() > deadline)
            throw std::runtime_error("the app's command-line server didn't answer:\n" + output());
    }
}

pid_t RunningHeadlessApp::hostPid() const {
    if (!child_ || pid_ <= 0) return -1;
    // The app runs below the program that entered the space (nsenter, then
    // pty-run): the one there whose id in the space is the app's.
    for (std::vector<pid_t> next = childrenOf(child_->pid()); !next.empty();) {
        const pid_t at = next.back();
        next.pop_back();
        if (idInItsSpace(at) == pid_) return at;
        const auto below = childrenOf(at);
        next.insert(next.end(), below.begin(), below.end());
    }
    return -1;
}

std::optional<ChildProcess::End> RunningHeadlessApp::stop(std::chrono::seconds timeout) {
    if (!child_) return std::nullopt;
    if (auto end = child_->waitForEnd(std::chrono::milliseconds(0))) return end;
    inside("/bin/kill", {"-INT", std::to_string(pid_)});
    return child_->waitForEnd(timeout);
}

std::optional<ChildProcess::End> RunningHeadlessApp::ended(std::chrono::seconds timeout) {
    if (!child_) return std::nullopt;
    return child_->waitForEnd(timeout);
}

void RunningHeadlessApp::kill() {
    if (!child_ || child_->waitForEnd(std::chrono::milliseconds(0))) return;
    inside("/bin/kill", {"-KILL", std::to_string(pid_)});
    child_->waitForEnd(std::chrono::seconds(30));
}

// In /proc/<pid>/stat, after "pid (name)", the fields are: state, parent,
// group, session, terminal, the terminal's foreground group. The app's name
// has no blank.
void RunningHeadlessApp::interruptTerminal() const {
    const auto sent = inside("/bin/sh", {"-c", "s=$(cat /proc/$0/stat) && set -- $s && kill -INT -$8 || { echo \"$s\" >&2; exit 1; }", std::to_string(pid_)});
    if (sent.status() != 0) throw std::runtime_error("no Control-C reached the app's terminal: " + sent.err);
}

void RunningHeadlessApp::hangUpTerminal() const {
    const auto sent = inside("/bin/sh", {"-c", "set -- $(cat /proc/$0/stat) && kill -KILL $4", std::to_string(pid_)});
    if (sent.status() != 0) throw std::runtime_error("the app's terminal didn't hang up: " + sent.err);
}

bool RunningHeadlessApp::appGone() const {
    return inside("/bin/sh", {"-c", "test -d /proc/$0", std::to_string(pid_)}).status() != 0;
}

nlohmann::json RunningHeadlessApp::endpoint() const {
    const char* data = std::getenv("XDG_DATA_HOME");
    if (!data) return nullptr;
    nlohmann::json found;
    waitUntil(
        [&] {
            std::ifstream file(fs::path(data) / "Tolvane" / "mcp.json");
            found = nlohmann::json::parse(file, nullptr, false);
            return found.is_object() && found.value("enabled", false) && found.contains("url");
        },
        std::chrono::seconds(60));
    return found;
}

std::string RunningHeadlessApp::output() const { return child_ ? child_->standardOutput() : std::string(); }

std::vector<nlohmann::json> RunningHeadlessApp::events() const { return jsonLines(output()); }

std::optional<nlohmann::json> RunningHeadlessApp::waitForEvent(const std::string& kind,
                                                               const std::function<bool(const nlohmann::json&)>& check,
                                                               std::chrono::milliseconds timeout) const {
    std::optional<nlohmann::json> found;
    waitUntil(
        [&] {
            for (const auto& event : events())
                if (event.value("event", "") == kind && (!check || check(event))) {
                    found = event;
                    return true;
                }
            return false;
        },
        timeout);
    return found;
}

void RunningHeadlessApp::type(const std::string& line) const { writeText(line + "\n", keyboard_); }

std::unique_ptr<ChildProcess> RunningHeadlessApp::startCLI(const std::vector<std::string>& arguments,
                                                           const std::string& input) const {
    const auto folder = outputs("cli");
    writeFile(folder / "input", input);
    const auto words = space_.command(binPath("tolvane-cli"), arguments);
    return std::make_unique<ChildProcess>(words.front(), words, folder, folder / "input");
}

CLIRun RunningHeadlessApp::cli(const std::vector<std::string>& arguments, const std::string& input,
                               std::chrono::seconds timeout) const {
    auto child = startCLI(arguments, input);
    const auto end = child->waitForEnd(timeout);
    if (!end) throw std::runtime_error("tolvane-cli didn't end:\n" + child->standardError());
    return {*end, child->standardOutput(), child->standardError()};
}

CLIRun RunningHeadlessApp::inside(const fs::path& program, const std::vector<std::string>& arguments,
                                  std::chrono::seconds timeout) const {
    const auto words = space_.command(program, arguments);
    ChildProcess child(words.front(), words, outputs("inside"), "/dev/null");
    const auto end = child.waitForEnd(timeout);
    if (!end) throw std::runtime_error(program.string() + " didn't end in the app's space");
    return {*end, child.standardOutput(), child.standardError()};
}

}  // namespace tolvane::testing
