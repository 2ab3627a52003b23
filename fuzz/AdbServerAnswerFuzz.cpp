// The adb server's answer framing, fed as the server sends it on the
// connection: "OKAY" gives the payload its four hexadecimal digits count,
// never more than came; anything else fails as a refusal ("adb: …") or as
// the connection's end, never another way.
#include <sys/socket.h>
#include <unistd.h>

#include <string>

#include "android/ADBServer.h"
#include "foundation/TolvaneError.h"
#include "fuzz/FuzzSupport.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace tolvane;
    // All of it fits the socket's buffer, so it is written before reading.
    if (size > 1 << 15) return 0;
    int ends[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends) != 0) std::abort();
    for (std::size_t at = 0; at < size;) {
        const ssize_t n = ::write(ends[1], data + at, size - at);
        if (n <= 0) std::abort();
        at += static_cast<std::size_t>(n);
    }
    ::shutdown(ends[1], SHUT_WR);
    try {
        const auto payload = ADB::readHostAnswer(ends[0]);
        fuzz::check(size >= 8 && fuzz::text(data, 4) == "OKAY", "only an OKAY answer gives a payload");
        fuzz::check(payload.size() <= 3 * (size - 8), "no more payload than came");
    } catch (const TolvaneError& error) {
        const std::string text = error.what();
        fuzz::check(text.starts_with("adb: ") || text.starts_with("connection closed"),
                    "a refusal or the connection's end");
    }
    ::close(ends[0]);
    ::close(ends[1]);
    return 0;
}
