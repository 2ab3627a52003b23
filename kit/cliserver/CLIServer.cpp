// Hearing, claiming and answering the command-line tool's requests.
#include "cliserver/CLIServer.h"

#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <system_error>

#include "cli/CLIChannel.h"
#include "cli/CLIHost.h"
#include "cli/CLIRequest.h"
#include "foundation/Clock.h"
#include "foundation/MainQueue.h"
#include "foundation/Task.h"
#include "logging/Log.h"
#include "mcp/MCPAgent.h"
#include "mcp/MCPErrorInfo.h"
#include "platform/BuildInfo.h"
#include "platform/InstallLayout.h"

namespace tolvane {

namespace fs = std::filesystem;

namespace {

CLIAppInfo appInfoOf(const CLIBundle& bundle, bool headless) {
    CLIAppInfo info;
    info.version = bundle.version.empty() ? "?" : bundle.version;
    info.build = bundle.build.empty() ? "?" : bundle.build;
    info.pid = static_cast<std::int32_t>(::getpid());
    info.path = bundle.location.string();
    info.headless = headless;
    return info;
}

}  // namespace

CLIBundle CLIBundle::main() {
    CLIBundle bundle;
    bundle.identifier = "com.vantorel.tolvane";
    if (const auto program = InstallLayout::programPath())
        bundle.location = InstallLayout::prefixOf(*program);
    auto info = BuildInfo::current();
    bundle.version = info.version;
    bundle.build = info.buildNumber;
    return bundle;
}

CLIServer::CLIServer(std::weak_ptr<CLIHost> host, std::string bundleID, fs::path appURL, fs::path directory,
                     CLIAppInfo appInfo)
    : host_(std::move(host)),
      screens_(std::make_shared<MCPAgent>()),
      bundleID_(std::move(bundleID)),
      appURL_(std::move(appURL)),
      directory_(std::move(directory)),
      appInfo_(std::move(appInfo)),
      running_(std::make_shared<std::atomic<int>>(0)) {}

CLIServer::CLIServer(std::weak_ptr<CLIHost> host, const CLIBundle& bundle, bool headless)
    : CLIServer(std::move(host), bundle.identifier.empty() ? std::string("com.vantorel.tolvane") : bundle.identifier,
                bundle.location, CLIChannel::directory(), appInfoOf(bundle, headless)) {}

CLIServer::~CLIServer() = default;

void CLIServer::start(CLIWatching watching) {
    if (observer_) return;
    // The folder is watched, so it has to be there; the tool makes it too.
    // A folder that is a link, another user's, or can't be made private is
    // never served nor swept: whoever planted it would read the answers, or
    // have the sweep delete their choice of files.
    try {
        CLIChannel::prepare(directory_);
    } catch (const std::exception& error) {
        Log::error("tolvane-cli: not answering command-line requests: " + std::string(error.what()));
        return;
    }
    removeOldFiles();
    std::weak_ptr<CLIServer> weak = weak_from_this();
    observer_ = CLINotificationObserver::observe(
        directory_, CLIChannel::requestName(bundleID_), std::nullopt,
        [weak](const std::string& id) {
            MainQueue::post([weak, id] {
                if (auto self = weak.lock()) self->handle(id);
            });
        },
        watching);
}

void CLIServer::stop() { observer_.reset(); }

void CLIServer::removeOldFiles() const {
    const auto now = Clock::shared()->now();
    std::error_code error;
    for (fs::directory_iterator it(directory_, error), end; !error && it != end; it.increment(error)) {
        // Only what the exchange itself writes goes, whatever else is kept
        // beside it; a link is removed itself, never what it points to.
        const auto name = it->path().filename().string();
        struct stat st{};
        if (const auto id = CLIChannel::waitingMarkID(name)) {
            // A mark nobody holds is a caller's that gave up or ended: the
            // copy that claimed its request, if any, ended before this one
            // took the data folder's lock, so no answer will remove it.
            if (::lstat(it->path().c_str(), &st) == 0 && S_ISREG(st.st_mode) &&
                CLIChannel::callerGaveUp(*id, directory_)) {
                std::error_code ignored;
                fs::remove(it->path(), ignored);
            }
            continue;
        }
        if (!CLIChannel::isExchangeFileName(name)) continue;
        if (::lstat(it->path().c_str(), &st) != 0 || S_ISDIR(st.st_mode)) continue;
        const auto modified = Clock::WallTime(std::chrono::duration_cast<Clock::WallTime::duration>(
            std::chrono::seconds(st.st_mtim.tv_sec) + std::chrono::nanoseconds(st.st_mtim.tv_nsec)));
        if (now - modified > std::chrono::seconds(oldFileSeconds)) {
            std::error_code ignored;
            fs::remove(it->path(), ignored);
        }
    }
}

bool CLIServer::isSameApp(const fs::path& a, const fs::path& b) {
    auto resolved = [](const fs::path& path) {
        std::error_code ec;
        auto real = fs::weakly_canonical(path, ec);
        return (ec ? path : real).lexically_normal().string();
    };
    return resolved(a) == resolved(b);
}

void CLIServer::handle(const std::string& id) {
    if (!CLIChannel::isValidID(id)) return;
    const auto file = CLIChannel::requestURL(id, directory_);
    std::error_code ec;
    // A link is an entry too: it is claimed and refused, never followed.
    if (!fs::exists(fs::symlink_status(file, ec))) return;
    if (running_->load() >= maxRunningRequests) {
        // Claimed unread, so that a flood costs no thread and no parse.
        if (!fs::remove(file, ec) || ec) return;
        respond(CLIResponse::failure(id, "Tolvane is already running " + std::to_string(maxRunningRequests) +
                                             " command-line requests. Try again once some have finished."));
        return;
    }
    ++*running_;
    auto self = shared_from_this();
    // The file is read, checked and claimed off the main thread: however
    // big someone made it, the app stays responsive.
    Task<>::detached(
        [self, id, file, running = running_] {
            struct Finished {
                std::shared_ptr<std::atomic<int>> count;
                ~Finished() { --*count; }
            } finished{running};
            self->claimAndRun(id, file);
        },
        "tolvane.cli.request");
}

void CLIServer::claimAndRun(const std::string& id, const fs::path& file) {
    std::error_code ec;
    struct stat st{};
    if (::lstat(file.c_str(), &st) == 0 && S_ISREG(st.st_mode) &&
        static_cast<std::uint64_t>(st.st_size) > CLIChannel::maxRequestBytes) {
        if (!fs::remove(file, ec) || ec) return;
        respond(CLIResponse::failure(id, "This request is " + std::to_string(st.st_size) +
                                             " bytes, more than the " +
                                             std::to_string(CLIChannel::maxRequestBytes / (1024 * 1024)) +
                                             " MiB a request may be; it wasn't run."));
        return;
    }
    // Reads only a plain file of this user's that nobody else may read or
    // write; anything else counts as unreadable and is never run.
    const auto request = CLIChannel::read<CLIRequest>(file, CLIChannel::maxRequestBytes);
    if (request) {
        if (request->id != id) return;
        if (request->app && !request->app->empty() && !isSameApp(*request->app, appURL_)) return;
    }
    if (!fs::remove(file, ec) || ec) return;
    if (!request) {
        respond(CLIResponse::failure(id, "Tolvane " + appInfo_.version + " couldn't read this request. Update Tolvane."));
        return;
    }
    Log::info("tolvane-cli: " + request->command);
    CLIResponse response;
    try {
        response = perform(*request);
    } catch (...) {
        // The host went away under the request, or the like: the tool
        // still hears why rather than waiting for nothing.
        response = CLIResponse::failure(request->id, displayDescription(std::current_exception()));
    }
    response.app = appInfo_;
    respond(response);
}

void CLIServer::respond(const CLIResponse& response) const {
    try {
        CLIChannel::prepare(directory_);
        CLIChannel::write(response, CLIChannel::responseURL(response.id, directory_));
    } catch (...) {
        Log::error("tolvane-cli: couldn't write the answer: " + displayDescription(std::current_exception()));
        return;
    }
    // Asked after the write: a tool that gives up from now on removes the
    // answer itself, one that gave up before has unlocked its mark.
    if (CLIChannel::callerGaveUp(response.id, directory_)) {
        ::unlink(CLIChannel::responseURL(response.id, directory_).c_str());
        ::unlink(CLIChannel::waitingURL(response.id, directory_).c_str());
        Log::info("tolvane-cli: the answer came after the tool stopped waiting; removed");
        return;
    }
    CLINotifications::post(directory_, CLIChannel::responseName(bundleID_), response.id);
}

}  // namespace tolvane
