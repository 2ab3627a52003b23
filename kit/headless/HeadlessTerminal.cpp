/*
 * Reads command lines typed at the process's own terminal on a separate thread and hands each one,
 * trimmed and in lower case, to a callback that runs on that thread. The descriptor that
 * openControllingTerminal gives is owned by the object built on it, whose loop polls it together
 * with a wake pipe. The loop reads only while the process is in the foreground. Destruction wakes
 * the loop, joins the thread and only then closes the descriptors.
 */
#include "headless/HeadlessTerminal.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <optional>
#include <sstream>

#include "foundation/Paths.h"
#include "foundation/Text.h"
#include "foundation/ThreadStart.h"

namespace tolvane {

void writeText(std::string_view text, int fd) {
    while (!text.empty()) {
        const ssize_t written = ::write(fd, text.data(), text.size());
        if (written < 0 && errno == EINTR) continue;
        if (written <= 0) return;
        text.remove_prefix(static_cast<std::size_t>(written));
    }
}

// Text after the last newline stays in pending_ for the next call: "Sta" gives nothing, then
// "tus\nquit\nx" gives "status" and "quit" and keeps "x". Decoding whole lines keeps a character
// split between two reads intact.
std::vector<std::string> HeadlessInputBuffer::append(std::string_view bytes) {
    pending_.append(bytes);
    std::vector<std::string> commands;
    std::size_t newline;
    while ((newline = pending_.find('\n')) != std::string::npos) {
        const std::string line = text::fromBytesLossy(std::string_view(pending_).substr(0, newline));
        pending_.erase(0, newline + 1);
        commands.push_back(text::lowercased(text::trimmed(line)));
    }
    return commands;
}

namespace {

// The device number of this process's controlling terminal, as the kernel
// keeps it (/proc/self/stat, field 7); nothing without one.
std::optional<dev_t> headlessControllingTerminal() {
    const auto stat = paths::readContents("/proc/self/stat");
    if (!stat) return std::nullopt;
    // The program name before this parenthesis may itself contain spaces and parentheses, so
    // fields are counted from the last one.
    const auto close = stat->rfind(')');
    if (close == std::string::npos) return std::nullopt;
    std::istringstream fields(stat->substr(close + 1));
    std::string state;
    long long parent = 0, group = 0, session = 0, terminal = 0;
    if (!(fields >> state >> parent >> group >> session >> terminal) || terminal == 0) return std::nullopt;
    const auto number = static_cast<unsigned long long>(terminal);
    // The minor number is split around the major: 34817 (0x8801) gives major 136 and minor 1.
    return makedev((number >> 8) & 0xfff, (number & 0xff) | ((number >> 12) & 0xfff00));
}

}  // namespace

int HeadlessTerminalInput::openControllingTerminal(int standardInput) {
    if (!::isatty(standardInput)) return -1;
    // Standard input must be the very terminal the process runs in: a
    // terminal handed in from elsewhere is not the run's own.
    struct stat in{};
    const auto own = headlessControllingTerminal();
    if (::fstat(standardInput, &in) != 0 || !own || in.st_rdev != *own) return -1;
    // A fresh open has its own status flags, so O_NONBLOCK does not reach others sharing standard
    // input.
    return ::open("/dev/tty", O_RDONLY | O_NOCTTY | O_CLOEXEC | O_NONBLOCK);
}

bool HeadlessTerminalInput::inForeground(int fd) {
    const pid_t group = ::tcgetpgrp(fd);
    return group >= 0 && group == ::getpgrp();
}

HeadlessTerminalInput::HeadlessTerminalInput(int fd, std::function<void(const std::string&)> onCommand,
                                             IsForeground isForeground)
    : fd_(fd), onCommand_(std::move(onCommand)), isForeground_(std::move(isForeground)) {
    if (::pipe2(wake_, O_CLOEXEC | O_NONBLOCK) != 0) {
        ended_ = true;
        return;
    }
    const int flags = ::fcntl(fd_, F_GETFL);
    if (flags >= 0) ::fcntl(fd_, F_SETFL, flags | O_NONBLOCK);
    reader_ = OwnThread([this] { readLoop(); });
}

HeadlessTerminalInput::~HeadlessTerminalInput() {
    // The loop never reads this byte, so the pipe stays readable and whichever poll comes next
    // sees it.
    if (wake_[1] >= 0) writeText("x", wake_[1]);
    if (reader_.joinable()) reader_.join();
    for (int end : wake_)
        if (end >= 0) ::close(end);
    if (fd_ >= 0) ::close(fd_);
}

void HeadlessTerminalInput::readLoop() {
    HeadlessInputBuffer buffer;
    char bytes[4096];
    while (true) {
        // In the background the terminal is left alone; the foreground is
        // looked for again each second.
        paused_ = !isForeground_(fd_);
        pollfd watched[2] = {{wake_[0], POLLIN, 0}, {fd_, POLLIN, 0}};
        // While paused only the pipe is watched, as unread typing would make poll return at once,
        // over and over.
        const int ready = ::poll(watched, paused_ ? 1 : 2, paused_ ? 1000 : -1);
        if (ready < 0 && errno != EINTR) break;
        if (ready <= 0) continue;
        if (watched[0].revents) return;
        // The foreground may have changed during the unlimited wait, and a background read can
        // stop the whole process with SIGTTIN.
        if (!watched[1].revents || !isForeground_(fd_)) continue;
        const ssize_t count = ::read(fd_, bytes, sizeof bytes);
        if (count < 0) {
            if (errno == EINTR || errno == EAGAIN) continue;
            if (errno == EIO) {
                // Lost the foreground between the look and the read.
                paused_ = true;
                pollfd wake{wake_[0], POLLIN, 0};
                if (::poll(&wake, 1, 1000) > 0) return;
                continue;
            }
            break;
        }
        // End of input drops an unfinished line.
        if (count == 0) break;
        for (const auto& command : buffer.append(std::string_view(bytes, static_cast<std::size_t>(count))))
            onCommand_(command);
    }
    ended_ = true;
}

}  // namespace tolvane
