// The emulator's side of the screen stream's HTTP/2 connection as a peer
// may send it, read by the client's frame reader over a socket pair. Whatever
// the bytes, the reader ends with one of its end texts, hands over no
// message larger than gRPC's limit nor more message bytes than came in, and
// answers only with whole frames.
#include <sys/socket.h>
#include <unistd.h>

#include <set>
#include <string>
#include <vector>

#include "android/GRPCServerStream.h"
#include "fuzz/FuzzSupport.h"
#include "platform/SocketIO.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using tolvane::fuzz::check;
    // A socket buffer holds the input whole, so it goes in before the read.
    if (size > 100'000) return 0;
    int ends[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends) != 0) return 0;
    const int buffer = 1 << 20;
    ::setsockopt(ends[0], SOL_SOCKET, SO_SNDBUF, &buffer, sizeof buffer);
    ::setsockopt(ends[1], SOL_SOCKET, SO_SNDBUF, &buffer, sizeof buffer);
    tolvane::writeAll(ends[0], data, data + size);
    ::shutdown(ends[0], SHUT_WR);

    std::size_t delivered = 0;
    const auto text = tolvane::GRPCServerStream::readFrames(ends[1], [&](std::span<const std::uint8_t> message) {
        check(message.size() <= tolvane::GRPCMessages::largestMessage, "a message over the limit");
        delivered += message.size();
    });
    check(delivered <= size, "more message bytes than came in");
    static const std::set<std::string> fixedEnds = {
        "The mirror ended", "The emulator refused to stream its screen", "The emulator sent a bad HTTP/2 frame"};
    check(fixedEnds.count(text) || (text.starts_with("The emulator sent a ") && text.ends_with("-byte HTTP/2 frame")) ||
              (text.starts_with("The emulator ended the screen stream (") && text.ends_with(")")),
          "an end text the reader doesn't give");

    // What it wrote back: whole SETTINGS, PING and WINDOW_UPDATE frames.
    ::shutdown(ends[1], SHUT_WR);
    std::vector<std::uint8_t> answers;
    std::uint8_t chunk[4096];
    for (ssize_t got; (got = ::read(ends[0], chunk, sizeof chunk)) > 0;) answers.insert(answers.end(), chunk, chunk + got);
    for (std::size_t at = 0; at < answers.size();) {
        check(answers.size() - at >= 9, "half a frame written");
        const std::size_t length = std::size_t(answers[at]) << 16 | std::size_t(answers[at + 1]) << 8 | answers[at + 2];
        const auto type = answers[at + 3];
        check(type == 4 || type == 6 || type == 8, "an answer of another type");
        check(answers.size() - at - 9 >= length, "half a frame written");
        at += 9 + length;
    }
    ::close(ends[0]);
    ::close(ends[1]);
    return 0;
}
