#include "platform/SocketIO.h"

#include <cerrno>
#include <cmath>
#include <string>

#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include "foundation/TolvaneError.h"

namespace tolvane {

void setSocketTimeout(int fd, double seconds) {
    // Beyond this the seconds no longer fit the time value.
    constexpr double limit = 9.2e18;
    if (!std::isfinite(seconds) || std::fabs(seconds) >= limit) return;
    timeval tv{};
    tv.tv_sec = static_cast<time_t>(std::trunc(seconds));
    tv.tv_usec = static_cast<suseconds_t>((seconds - std::floor(seconds)) * 1'000'000);
    (void)setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    (void)setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
}

namespace {

// A write that cannot raise SIGPIPE on a socket, and a plain write on
// anything else.
ssize_t writeSome(int fd, const std::uint8_t* p, std::size_t n) {
    ssize_t written = ::send(fd, p, n, MSG_NOSIGNAL);
    if (written < 0 && errno == ENOTSOCK) written = ::write(fd, p, n);
    return written;
}

}  // namespace

void writeAll(int fd, const std::uint8_t* first, const std::uint8_t* end) {
    while (first < end) {
        // The end of a stream sets no error number: what is reported then is 0.
        errno = 0;
        const ssize_t written = writeSome(fd, first, static_cast<std::size_t>(end - first));
        if (written > 0) {
            first += written;
            continue;
        }
        if (written < 0 && errno == EINTR) continue;
        throw TolvaneError("connection closed while writing (" + std::to_string(errno) + ")");
    }
}

void writeAll(int fd, std::span<const std::uint8_t> data) { writeAll(fd, data.data(), data.data() + data.size()); }

std::vector<std::uint8_t> readExactly(int fd, std::size_t count) {
    std::vector<std::uint8_t> bytes(count);
    std::size_t filled = 0;
    while (filled < count) {
        errno = 0;
        const ssize_t got = ::read(fd, bytes.data() + filled, count - filled);
        if (got > 0) {
            filled += static_cast<std::size_t>(got);
            continue;
        }
        if (got < 0 && errno == EINTR) continue;
        throw TolvaneError("connection closed while reading (" + std::to_string(errno) + ")");
    }
    return bytes;
}

}  // namespace tolvane
