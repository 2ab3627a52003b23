#include "headless/ConsoleWriter.h"

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "logging/Log.h"
#include "foundation/ThreadStart.h"

namespace tolvane {

struct ConsoleWriter::State {
    using Time = std::chrono::steady_clock::time_point;
    // The most the writer joins into one write, but for one text alone.
    static constexpr std::size_t writeBytes = 65'536;
    // How long the writer waits for more once something came.
    static constexpr std::chrono::milliseconds gatherFor{1};

    const int fd;
    const GapLine gapLine;
    const std::size_t queueBytes;

    std::mutex mutex;  // guards what follows
    std::condition_variable work;      // something to write, or the end
    std::condition_variable progress;  // bytes went out
    // A text, and the texts it stands for: itself, or the ones a gap line tells.
    struct Queued {
        std::string text;
        std::int64_t texts = 1;
    };
    std::deque<Queued> queue;
    std::size_t queued = 0;        // bytes queued, the text being written included
    std::int64_t unwritten = 0;    // texts not out whole, dropped ones not yet told included
    std::int64_t gap = 0;          // texts dropped since the last gap line
    std::int64_t dropped = 0;      // texts dropped in all
    std::uint64_t accepted = 0;    // texts queued so far, gap lines included
    std::uint64_t written = 0;     // of those, the ones done with
    Time lastProgress = std::chrono::steady_clock::now();
    bool stopping = false;

    State(int descriptor, GapLine line, std::size_t bytes)
        : fd(descriptor), gapLine(std::move(line)), queueBytes(bytes) {}

    // Under `mutex`: the line telling the gap goes before what follows it.
    void queueGap() {
        std::string line = gapLine ? gapLine(gap) : std::string();
        queued += line.size();
        queue.push_back({std::move(line), gap});
        gap = 0;
        ++accepted;
    }

    void noteProgress() {
        std::lock_guard guard(mutex);
        lastProgress = std::chrono::steady_clock::now();
        progress.notify_all();
    }

    // The whole text, however slowly the reader takes it; given up when the
    // descriptor fails (the reader went away) or the writer is told to stop.
    // How many of its bytes went.
    std::size_t writeWhole(std::string_view text) {
        std::size_t out = 0;
        while (out < text.size()) {
            const ssize_t count = ::write(fd, text.data() + out, text.size() - out);
            if (count > 0) {
                out += static_cast<std::size_t>(count);
                // The end of the whole text is noted by the caller; only a
                // reader taking it a little at a time is noted on the way.
                if (out < text.size()) noteProgress();
                continue;
            }
            if (count < 0 && errno == EINTR) continue;
            // A descriptor someone else made non-blocking: wait for room.
            if (count < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
                pollfd room{fd, POLLOUT, 0};
                if (::poll(&room, 1, 1000) < 0 && errno != EINTR) return out;
                std::lock_guard guard(mutex);
                if (stopping) return out;
                continue;
            }
            return out;
        }
        return out;
    }

    // Writes the texts taken from the queue, joined up to writeBytes a
    // write, and counts those that went out whole. False once the writer is
    // told to stop.
    bool writeTaken(std::deque<Queued>& taken) {
        std::vector<Queued> batch;
        std::string text;
        while (!taken.empty()) {
            batch.clear();
            text.clear();
            while (!taken.empty() && (batch.empty() || text.size() + taken.front().text.size() <= writeBytes)) {
                text += taken.front().text;
                batch.push_back(std::move(taken.front()));
                taken.pop_front();
            }
            const std::size_t out = writeWhole(text);
            std::lock_guard guard(mutex);
            std::size_t end = 0;
            for (const auto& done : batch) {
                end += done.text.size();
                if (end <= out) unwritten -= done.texts;
            }
            queued -= std::min(queued, text.size());
            written += batch.size();
            lastProgress = std::chrono::steady_clock::now();
            progress.notify_all();
            if (stopping) return false;
        }
        return true;
    }

    void run() {
        // A reader that went away ends a write with EPIPE here, not the
        // process: the signal stays pending on this thread alone.
        sigset_t pipe;
        sigemptyset(&pipe);
        sigaddset(&pipe, SIGPIPE);
        pthread_sigmask(SIG_BLOCK, &pipe, nullptr);
        std::deque<Queued> taken;
        for (;;) {
            {
                std::unique_lock lock(mutex);
                work.wait(lock, [this] { return stopping || !queue.empty() || gap > 0; });
                // What comes in the next moment goes with it, unless a
                // write's worth is there already: agents calling at once
                // each have a line, and a write and a wake of the reader a
                // line cost them more than the lines.
                if (queued < writeBytes) work.wait_for(lock, gatherFor, [this] { return stopping; });
                if (stopping) break;
                if (queue.empty()) queueGap();
                // Taken whole and joined outside the lock, so that those
                // queueing texts never wait for the joining.
                taken.swap(queue);
            }
            if (!writeTaken(taken)) break;
        }
        ::close(fd);
    }
};

ConsoleWriter::ConsoleWriter(int fd, GapLine gapLine, std::size_t queueBytes)
    : state_(std::make_shared<State>(::fcntl(fd, F_DUPFD_CLOEXEC, 3), std::move(gapLine), queueBytes)) {
    if (state_->fd < 0) {
        state_->stopping = true;
        return;
    }
    startDetachedThreadSoon([state = state_] { state->run(); });
}

ConsoleWriter::~ConsoleWriter() {
    std::lock_guard guard(state_->mutex);
    state_->stopping = true;
    state_->queue.clear();
    state_->work.notify_all();
    state_->progress.notify_all();
}

void ConsoleWriter::write(std::string text) {
    if (text.empty()) return;
    auto& state = *state_;
    std::lock_guard guard(state.mutex);
    if (state.stopping) return;
    // A text larger than the whole queue still goes when nothing waits.
    ++state.unwritten;
    if (state.queued > 0 && state.queued + text.size() > state.queueBytes) {
        ++state.gap;
        ++state.dropped;
        return;
    }
    // Only a writer that found nothing waits for work; one gathering a
    // moment's texts is left to gather.
    const bool first = state.queue.empty();
    if (state.gap > 0) state.queueGap();
    state.queued += text.size();
    state.queue.push_back({std::move(text), 1});
    ++state.accepted;
    if (first) state.work.notify_one();
}

bool ConsoleWriter::flush(std::chrono::milliseconds stall, std::chrono::milliseconds atMost) {
    auto& state = *state_;
    std::unique_lock lock(state.mutex);
    const auto target = state.accepted + (state.gap > 0 ? 1 : 0);
    const auto since = std::chrono::steady_clock::now();
    while (state.written < target) {
        if (state.stopping) return false;
        const auto until = std::min(std::max(state.lastProgress, since) + stall, since + atMost);
        if (std::chrono::steady_clock::now() >= until) return false;
        state.progress.wait_until(lock, until);
    }
    return true;
}

bool ConsoleWriter::finish(std::chrono::milliseconds stall, std::chrono::milliseconds atMost) {
    flush(stall, atMost);
    const auto left = unwritten();
    if (left == 0) return true;
    Log::error(fmt::format("console: {} {} of this run's output never went out: nothing read the output in time",
                           left, left == 1 ? "line" : "lines"));
    return false;
}

std::int64_t ConsoleWriter::dropped() const {
    std::lock_guard guard(state_->mutex);
    return state_->dropped;
}

std::int64_t ConsoleWriter::unwritten() const {
    std::lock_guard guard(state_->mutex);
    return state_->unwritten;
}

}  // namespace tolvane
