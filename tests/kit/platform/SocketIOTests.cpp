// Socket transfers over real socket pairs: whole transfers, short streams,
// time-outs, interrupted reads and closed peers.
#include <gtest/gtest.h>

#include <atomic>
#include <csignal>
#include <fstream>
#include <string>
#include <thread>

#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/time.h>
#include <unistd.h>

#include "foundation/TolvaneError.h"
#include "platform/SocketIO.h"
#include "support/TestSupport.h"
#include "Deadlines.h"

using namespace tolvane;
using tolvane::testing::waitUntil;

namespace {

// Owns both ends of a connected pair; -1 marks an end that is already closed. A test may close
// either end early to play a peer that has gone.
struct SocketPair {
    int a = -1;
    int b = -1;
    SocketPair() {
        int fds[2];
        if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) != 0) throw std::runtime_error("socketpair");
        a = fds[0];
        b = fds[1];
    }
    ~SocketPair() {
        closeA();
        closeB();
    }
    void closeA() {
        // The field is set to -1 as the descriptor is closed, so the destructor won't close the
        // same number again after it may have gone to another file.
        if (a >= 0) ::close(std::exchange(a, -1));
    }
    void closeB() {
        if (b >= 0) ::close(std::exchange(b, -1));
    }
};

// Returns the message of the TolvaneError that body throws and checks on the way that it carries
// no code and doesn't claim that input was sent. Other exceptions pass through and fail the test.
std::string failureOf(const std::function<void()>& body) {
    try {
        body();
    } catch (const TolvaneError& e) {
        EXPECT_EQ(e.localizedMessage(), e.message());
        EXPECT_FALSE(e.code());
        EXPECT_FALSE(e.inputSent());
        return e.message();
    }
    return "no failure";
}

std::vector<std::uint8_t> pattern(std::size_t n) {
    std::vector<std::uint8_t> bytes(n);
    // The i / 251 part breaks the repeat that i * 31 alone would have every 256 bytes: byte 0 is
    // 0, while byte 256 is 7936 + 1, which is 1 modulo 256. Blocks that are swapped or lost
    // therefore show up in the comparison.
    for (std::size_t i = 0; i < n; ++i) bytes[i] = static_cast<std::uint8_t>(i * 31 + i / 251);
    return bytes;
}

}  // namespace

TEST(SocketIO, WholeTransfersArriveInOrder) {
    SocketPair pair;
    // Far more than a socket buffer holds, so both sides go round their loops.
    const auto sent = pattern(4 << 20);
    std::vector<std::uint8_t> received;
    // Reads on a thread of its own, because writeAll blocks once the socket's buffer is full and
    // goes on only as the other end is drained.
    tolvane::testing::EndingThread reader([&] { received = readExactly(pair.b, sent.size()); });
    writeAll(pair.a, sent);
    reader.join();
    EXPECT_EQ(received, sent);

    // Nothing to move touches no descriptor at all.
    EXPECT_NO_THROW(writeAll(-1, std::span<const std::uint8_t>()));
    EXPECT_TRUE(readExactly(-1, 0).empty());
}

TEST(SocketIO, ShortStreamsAndTimeOutsFailWithTheirErrorNumber) {
    {
        SocketPair pair;
        const std::uint8_t three[] = {1, 2, 3};
        writeAll(pair.a, three);
        pair.closeA();
        // Three of four bytes arrive and then the stream ends. End of stream is not a system
        // error, hence the 0 in the message.
        EXPECT_EQ(failureOf([&] { readExactly(pair.b, 4); }), "connection closed while reading (0)");
    }
    {
        SocketPair pair;
        setSocketTimeout(pair.b, 0.05);
        // The peer is open but silent, so the read ends after 50 ms. The system reports an expired
        // socket time-out as EAGAIN.
        EXPECT_EQ(failureOf([&] { readExactly(pair.b, 1); }),
                  "connection closed while reading (" + std::to_string(EAGAIN) + ")");
    }
    {
        // A peer that never reads: the send time-out ends the write.
        SocketPair pair;
        setSocketTimeout(pair.a, 0.05);
        // 16 MiB is meant to overfill the buffers of both ends; a smaller amount could be taken in
        // whole and never meet the time-out.
        EXPECT_EQ(failureOf([&] { writeAll(pair.a, pattern(16 << 20)); }),
                  "connection closed while writing (" + std::to_string(EAGAIN) + ")");
    }
    {
        // A closed peer fails the write instead of raising SIGPIPE.
        SocketPair pair;
        pair.closeB();
        EXPECT_EQ(failureOf([&] { writeAll(pair.a, pattern(10)); }),
                  "connection closed while writing (" + std::to_string(EPIPE) + ")");
    }
}

TEST(SocketIO, TimeOutIsSetInBothDirections) {
    SocketPair pair;
    setSocketTimeout(pair.a, 2.5);
    for (int option : {SO_RCVTIMEO, SO_SNDTIMEO}) {
        timeval tv{};
        socklen_t size = sizeof tv;
        ASSERT_EQ(::getsockopt(pair.a, SOL_SOCKET, option, &tv, &size), 0);
        // 2.5 s is split into 2 whole seconds and 500000 microseconds; losing the fraction would
        // show in the second check.
        EXPECT_EQ(tv.tv_sec, 2);
        EXPECT_EQ(tv.tv_usec, 500'000);
    }
    // Nonsense leaves the socket as it was.
    setSocketTimeout(pair.a, std::numeric_limits<double>::quiet_NaN());
    timeval tv{};
    socklen_t size = sizeof tv;
    ::getsockopt(pair.a, SOL_SOCKET, SO_RCVTIMEO, &tv, &size);
    EXPECT_EQ(tv.tv_sec, 2);
}

namespace {
// Atomic because the handler adds to it on the reader's thread while the test polls it from its
// own.
std::atomic<int> signalsSeen{0};
void countSignal(int) { ++signalsSeen; }

// Gives the one-letter state the kernel lists for a thread, or '?' when the line is missing or too
// short, as when the thread has ended.
char threadState(pid_t tid) {
    std::ifstream stat("/proc/self/task/" + std::to_string(tid) + "/stat");
    std::string line;
    std::getline(stat, line);
    // The thread's name stands in brackets and may itself hold brackets or spaces, so the last one
    // is taken. In "42 (io) S 1" it is at index 6 and the state at 8.
    const auto close = line.rfind(')');
    return close == std::string::npos || close + 2 >= line.size() ? '?' : line[close + 2];
}
}  // namespace

TEST(SocketIO, ReadInterruptedBySignalCarriesOn) {
    // A handler without SA_RESTART, so the blocked read returns EINTR.
    struct sigaction action {};
    action.sa_handler = countSignal;
    sigemptyset(&action.sa_mask);
    struct sigaction previous {};
    ASSERT_EQ(::sigaction(SIGUSR1, &action, &previous), 0);

    SocketPair pair;
    std::atomic<pid_t> readerTid{0};
    pthread_t readerThread{};
    std::string failure;
    std::vector<std::uint8_t> got;
    tolvane::testing::EndingThread reader([&] {
        readerThread = pthread_self();
        // /proc lists threads by kernel id, not by pthread handle, so both are needed. The id is
        // stored last: once the test sees it nonzero, the handle written before it is visible too.
        readerTid = static_cast<pid_t>(::syscall(SYS_gettid));
        try {
            got = readExactly(pair.b, 2);
        } catch (const TolvaneError& e) {
            failure = e.message();
        }
    });
    // State S means the thread sleeps, here in its blocked read. A signal sent before that would
    // run the handler without interrupting anything.
    ASSERT_TRUE(waitUntil([&] { return readerTid != 0 && threadState(readerTid) == 'S'; }));
    signalsSeen = 0;
    pthread_kill(readerThread, SIGUSR1);
    // The bytes are sent only after the handler has run, so the read can't have been satisfied
    // before the interruption.
    ASSERT_TRUE(waitUntil([&] { return signalsSeen == 1; }));
    const std::uint8_t two[] = {7, 9};
    writeAll(pair.a, two);
    reader.join();
    ::sigaction(SIGUSR1, &previous, nullptr);
    // An interrupted read passed on as an error would leave its message here.
    EXPECT_EQ(failure, "");
    EXPECT_EQ(got, (std::vector<std::uint8_t>{7, 9}));
}
