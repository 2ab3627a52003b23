#pragma once
// The terminal side of a run without a window: writing whole texts to a
// descriptor, and reading the commands a person types at the run's own
// terminal.
#include <atomic>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "foundation/ThreadStart.h"

namespace tolvane {

// Writes the text whole to the descriptor: retried after an interruption,
// and dropped silently on any other failure. An empty text writes nothing.
void writeText(std::string_view text, int fd);

// Bytes typed so far, cut into commands at each line feed.
class HeadlessInputBuffer {
  public:
    // Adds the bytes; gives every command they complete, in order, each
    // decoded as UTF-8 (bad sequences replaced), trimmed of white space and
    // line breaks and lower-cased. Bytes after the last line feed wait.
    std::vector<std::string> append(std::string_view bytes);
    const std::string& pending() const { return pending_; }

  private:
    std::string pending_;
};

// Reads typed commands from the run's controlling terminal on a thread of
// its own and hands each to `onCommand` there. Commands are taken only from
// the terminal this process belongs to, never from a file or a pipe that
// someone else could fill. While the process is not in the terminal's
// foreground, reading pauses and the foreground is looked for again once a
// second. A read error other than an interruption ends reading for the run.
class HeadlessTerminalInput {
  public:
    using IsForeground = std::function<bool(int fd)>;

    // The controlling terminal opened for reading, when standard input
    // (`standardInput`) is that terminal; -1 otherwise.
    static int openControllingTerminal(int standardInput = 0);
    // Whether this process's group is the terminal's foreground group.
    static bool inForeground(int fd);

    // Takes ownership of `fd` (a terminal) and starts reading at once.
    HeadlessTerminalInput(int fd, std::function<void(const std::string&)> onCommand,
                          IsForeground isForeground = inForeground);
    // Stops reading and closes the terminal.
    ~HeadlessTerminalInput();
    HeadlessTerminalInput(const HeadlessTerminalInput&) = delete;
    HeadlessTerminalInput& operator=(const HeadlessTerminalInput&) = delete;

    bool paused() const { return paused_; }
    bool ended() const { return ended_; }

  private:
    void readLoop();

    int fd_ = -1;
    int wake_[2] = {-1, -1};
    std::function<void(const std::string&)> onCommand_;
    IsForeground isForeground_;
    std::atomic<bool> paused_{false};
    std::atomic<bool> ended_{false};
    OwnThread reader_;
};

}  // namespace tolvane
