#pragma once
// The writer of a run's console output (standard output, as a rule): texts
// are queued and written in order by a thread of the writer's own, so a
// reader that stops reading (a pipe nobody drains, a terminal held with
// Ctrl+S or that nobody reads) never holds up the thread that has something
// to say: an agent's call, the main loop, the quit.
//
// The queue is bounded. A text that finds it full is dropped, not waited
// for, and the drop is told: once room comes back, before the next text
// (or by itself when none comes), the writer writes the line `gapLine` makes
// of how many texts went missing.
//
//   auto out = std::make_shared<ConsoleWriter>(1, [](std::int64_t n) { return note(n) + "\n"; });
//   out->write("ready\n");                  // returns at once
//   out->flush(200ms, 1s);                  // at the end, bounded
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

namespace tolvane {

class ConsoleWriter {
  public:
    // The whole text (its line feed included) telling that `dropped` texts
    // were left out.
    using GapLine = std::function<std::string(std::int64_t dropped)>;

    static constexpr std::size_t defaultQueueBytes = 1'048'576;

    // Writes to its own duplicate of `fd`, which the caller may close.
    ConsoleWriter(int fd, GapLine gapLine, std::size_t queueBytes = defaultQueueBytes);
    // Returns at once: what is still queued is dropped, and a write the
    // reader holds up is left to finish (or not) on its own.
    ~ConsoleWriter();
    ConsoleWriter(const ConsoleWriter&) = delete;
    ConsoleWriter& operator=(const ConsoleWriter&) = delete;

    // Queues the text whole, or drops it when the queue has no room for it.
    // Never waits for the reader. Callable from any thread.
    void write(std::string text);
    // Waits until everything queued before is written, or until the writer
    // has got no byte out for `stall`, or `atMost` has passed; true when all
    // of it went.
    bool flush(std::chrono::milliseconds stall, std::chrono::milliseconds atMost);
    // At the end of the run: flushes as flush() does, then, when texts are
    // left that never went out whole, says in the log how many (as lines,
    // which is what a console's texts are); true when none is.
    bool finish(std::chrono::milliseconds stall, std::chrono::milliseconds atMost);
    // Texts dropped so far in this run.
    std::int64_t dropped() const;
    // Texts that have not gone out whole: those queued or being written, and
    // those dropped that no written gap line has told yet.
    std::int64_t unwritten() const;

  private:
    struct State;
    std::shared_ptr<State> state_;
};

}  // namespace tolvane
