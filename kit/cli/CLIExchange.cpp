#include "cli/CLIExchange.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <memory>
#include <optional>

#include "cli/CLIChannel.h"
#include "cli/CLINotifications.h"
#include "foundation/Channel.h"
#include "foundation/Clock.h"
#include "foundation/Task.h"

namespace tolvane {

namespace fs = std::filesystem;

const char* CLIExchangeError::what() const noexcept {
    switch (kind_) {
        case Kind::notAnswering: return "notAnswering";
        case Kind::timedOut: return "timedOut";
        case Kind::appQuit: return "appQuit";
        case Kind::appGone: return "appGone";
    }
    return "notAnswering";
}

CLIExchange::CLIExchange(std::string bundleID, fs::path directory)
    : bundleID(std::move(bundleID)), directory(std::move(directory)) {}

namespace {

constexpr auto tickerBeat = std::chrono::milliseconds(250);

// Whether a file of that name is there, whatever it is (a link included).
bool fileIsThere(const fs::path& file) {
    struct stat st{};
    return ::lstat(file.c_str(), &st) == 0;
}

double secondsBetween(Clock::Instant from, Clock::Instant to) {
    return std::chrono::duration<double>(to - from).count();
}

// Everything one send sets going, undone on every way out: the ticker
// stops, the wake-up queue ends, the observer goes, then both files.
// The waiting mark is unlocked before the answer goes: an answer the app
// writes after that finds the mark free and is removed by the app.
struct ExchangeCleanup {
    fs::path requestFile;
    fs::path responseFile;
    Channel<int> marks;
    std::unique_ptr<CLINotificationObserver> observer;
    Task<> ticker;
    fs::path waitingFile;
    int waiting = -1;          // the locked mark, when it could be made
    bool answerMayCome = false;  // claimed, not answered, the app not known gone

    ~ExchangeCleanup() {
        ticker.cancel();
        marks.finish();
        observer.reset();
        if (waiting >= 0) {
            if (!answerMayCome) ::unlink(waitingFile.c_str());
            ::close(waiting);
        }
        ::unlink(requestFile.c_str());
        ::unlink(responseFile.c_str());
    }
};

}  // namespace

CLIResponse CLIExchange::send(const CLIRequest& request, double claimTimeout, double timeout,
                              const std::function<bool()>& isAlive, double waitingAfter,
                              const std::function<void()>& onWaiting) const {
    CLIChannel::prepare(directory);
    const fs::path requestFile = CLIChannel::requestURL(request.id, directory);
    const fs::path responseFile = CLIChannel::responseURL(request.id, directory);
    const fs::path waitingFile = CLIChannel::waitingURL(request.id, directory);
    // Held before the request can be claimed, so that no answer is taken for
    // one nobody waits for.
    int waiting = ::open(waitingFile.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW | O_NOCTTY, 0600);
    if (waiting >= 0 && ::flock(waiting, LOCK_EX) != 0) {
        ::close(waiting);
        ::unlink(waitingFile.c_str());
        waiting = -1;
    }
    ExchangeCleanup cleanup{requestFile, responseFile, {}, {}, {}, waitingFile, waiting};
    CLIChannel::write(request, requestFile);

    const Channel<int> marks = cleanup.marks;
    cleanup.observer = CLINotificationObserver::observe(directory, CLIChannel::responseName(bundleID), request.id,
                                                        [marks](const std::string&) { marks.send(1); });
    cleanup.ticker = Task<>::spawn(
        [marks] {
            while (!this_task::isCancelled()) {
                try {
                    this_task::sleep(tickerBeat);
                } catch (const CancellationError&) {
                }
                marks.send(1);
            }
        },
        "tolvane.cli.ticker");

    const auto clock = Clock::shared();
    const Clock::Instant start = clock->monotonic();
    Clock::Instant lastProbe = start;
    Clock::Instant lastPost = start;
    std::optional<Clock::Instant> claimed;
    CLINotifications::post(directory, CLIChannel::requestName(bundleID), request.id);
    bool waitingNoted = false;

    for (;;) {
        if (!marks.next()) throw CancellationError();
        const Clock::Instant now = clock->monotonic();
        if (fileIsThere(responseFile)) {
            auto response = CLIChannel::read<CLIResponse>(responseFile);
            cleanup.answerMayCome = false;
            if (response && response->id == request.id) return *response;
            return CLIResponse::failure(request.id, "Tolvane's answer couldn't be read. Update Tolvane and try again.");
        }
        if (fileIsThere(requestFile)) {
            if (secondsBetween(start, now) >= claimTimeout) throw CLIExchangeError(CLIExchangeError::Kind::notAnswering);
            // A process that is gone claims nothing: no use waiting out the limit.
            if (isAlive && secondsBetween(lastProbe, now) >= 1) {
                lastProbe = now;
                if (!isAlive() && fileIsThere(requestFile)) throw CLIExchangeError(CLIExchangeError::Kind::appGone);
            }
            if (secondsBetween(lastPost, now) >= 1) {
                CLINotifications::post(directory, CLIChannel::requestName(bundleID), request.id);
                lastPost = now;
            }
            continue;
        }
        if (!claimed) {
            claimed = now;
            cleanup.answerMayCome = true;
        }
        if (secondsBetween(*claimed, now) >= timeout) throw CLIExchangeError(CLIExchangeError::Kind::timedOut);
        if (isAlive && secondsBetween(lastProbe, now) >= 1) {
            lastProbe = now;
            if (!isAlive() && !fileIsThere(responseFile)) {
                cleanup.answerMayCome = false;
                throw CLIExchangeError(CLIExchangeError::Kind::appQuit);
            }
        }
        if (!waitingNoted && onWaiting && secondsBetween(*claimed, now) >= waitingAfter) {
            onWaiting();
            waitingNoted = true;
        }
    }
}

}  // namespace tolvane
