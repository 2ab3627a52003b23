/*
 * Sets a socket's receive timeout from milliseconds: 1500 becomes 1 second and 500,000
 * microseconds.
 */
#include "Deadlines.h"

#include <sys/socket.h>
#include <sys/time.h>

namespace tolvane::testing {

void readsEndAfter(int fd, std::chrono::milliseconds limit) {
    // A limit of zero means no timeout to the system.
    timeval time{};
    time.tv_sec = static_cast<time_t>(limit.count() / 1000);
    time.tv_usec = static_cast<suseconds_t>(limit.count() % 1000 * 1000);
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &time, sizeof time);
}

}  // namespace tolvane::testing
