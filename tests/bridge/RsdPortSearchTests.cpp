/*
 * Checks how candidate ports for a tunnel's RSD service are found and how failed tries are
 * recorded. The text tests feed made-up netstat and log output to the parsers and compare the
 * ports and their order, so each row that must be skipped sits beside rows that must be kept. The
 * table tests work on state that lasts as long as the process, keyed by tunnel address, which is
 * why they use addresses of their own. The last one runs several threads against one address to
 * show that searches of a tunnel do not overlap.
 */
#include <gtest/gtest.h>

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <thread>

#include "Callbacks.h"
#include "NetstatJob.h"
#include "RpTunnel.h"
#include "RsdPortSearch.h"
#include "RunAwaitable.h"
#include "StepFailure.h"
#include "TestSupport.h"
#include "protocols/quellink/IoError.h"
#include "protocols/quellink/QuellinkError.h"
#include "Deadlines.h"

namespace tolvane::bridge::coredevice {
namespace {

using quellink::IoError;
using quellink::QuellinkError;
using tolvane::testing::runAwaitable;

// The result is dereferenced unchecked, so pass only literals that parse.
Ipv6Bytes ipv6(const char* text) {
    return *parseIpv6(text);
}

TEST(RsdPortSearchText, RemotedsConnectionsToTheTunnel) {
    const auto tunnel = ipv6("fd00::1");
    // Two rows name port 58783, one with a zone suffix and one with a CRLF ending, and it is
    // expected once. The other skipped rows each break one condition: not established, another
    // process, a row cut short, another remote address, a port above 65535, a protocol that isn't
    // TCP. The last row is kept although its address is spelled fd00:0::1 and its port has a plus
    // sign, so addresses match by value, not by text.
    const std::string netstat =
        "Active Internet connections (including servers)\n"
        "Proto Recv-Q Send-Q  Local Address   Foreign Address   (state)\n"
        "tcp6 0 0 fd00::2.50000 fd00::1%utun4.58783 ESTABLISHED 1 2 3 4 remoted:312\n"
        "tcp6 0 0 fd00::2.50001 fd00::1.58783 ESTABLISHED 1 2 remoted:312\r\n"
        "tcp6 0 0 fd00::2.50002 fd00::1.49200 CLOSE_WAIT 1 2 remoted:312\n"
        "tcp6 0 0 fd00::2.50003 fd00::1.49201 ESTABLISHED 1 2 launchd:1\n"
        "tcp6 0 0 fd00::2.50004 fd00::1.49202\n"
        "tcp6 0 0 fd00::2.50005 fd00::9.49203 ESTABLISHED remoted:312\n"
        "tcp6 0 0 fd00::2.50006 fd00::1.70000 ESTABLISHED remoted:312\n"
        "tc 0 0 fd00::2.50007 fd00::1.49204 ESTABLISHED remoted:312\n"
        "udp6 0 0 fd00::2.50008 fd00::1.49205 ESTABLISHED remoted:312\n"
        "tcp6 0 0 fd00::2.50009 fd00:0::1.+49206 ESTABLISHED remoted:312\n";
    EXPECT_EQ(remotedPorts(netstat, tunnel), (std::vector<std::uint16_t>{58783, 49206}));
    EXPECT_TRUE(remotedPorts("", tunnel).empty());
}

TEST(RsdPortSearchText, RemotepairingdsConnectionsInTheOrderOfTheirSeventhField) {
    // The seventh field is the number after ESTABLISHED. Sorted by it, 49300 (5) comes first, then
    // 49152 and 49400, which tie at 20 and keep their input order. The row giving 49300 with 900
    // is a duplicate and adds nothing. The final row has the process name in that position, so it
    // has no number to sort by and goes last instead of being dropped.
    const std::string netstat =
        "tcp6 0 0 fd00::2.50000 fd00::1.49300 ESTABLISHED 900 1 remotepairingd:401\n"
        "tcp6 0 0 fd00::2.50001 fd00::1.49152 ESTABLISHED 20 1 remotepairingd:401\n"
        "tcp6 0 0 fd00::2.50002 fd00::1.49400 ESTABLISHED 20 1 remotepairingd:401\n"
        "tcp6 0 0 fd00::2.50003 fd00::1.49300 ESTABLISHED 5 1 remotepairingd:401\n"
        "tcp6 0 0 fd00::2.50004 fd00::1.49500 ESTABLISHED 1 1 remoted:312\n"
        "tcp6 0 0 fd00::2.50005 fd00::1.49600 ESTABLISHED remotepairingd:401\n";
    EXPECT_EQ(rpTunnel::remotepairingdPorts(netstat), (std::vector<std::uint16_t>{49300, 49152, 49400, 49600}));
}

TEST(RsdPortSearchText, RemotepairingdsLoggedPortsNewestFirst) {
    const std::string udid = "00008150-2FD40ACFBA0FEEC6";
    // Read from the bottom up: "x" is no number, 100 and 200 are taken, 70000 doesn't fit a port,
    // 300 belongs to another device, and the oldest line repeats 100. A repeated port keeps the
    // place of its newest line, hence 100 before 200.
    const std::string log =
        "Timestamp               Ty Process[PID:TID]\n"
        "10:00:00 remotepairingd Created client device for server port 100 for device 00008150-2fd40acfba0feec6\n"
        "10:00:01 remotepairingd Created client device for server port 300 for device 00008150-1111111111111111\n"
        "10:00:02 remotepairingd Created client device for server port 70000 for device " + udid + "\n"
        "10:00:03 remotepairingd Created client device for server port 200 for device " + udid + "\n"
        "10:00:04 remotepairingd Created client device for server port 100 for device " + udid + "\n"
        "10:00:05 remotepairingd client device for server port x for device " + udid + "\n";
    EXPECT_EQ(loggedRsdPorts(log, udid), (std::vector<std::uint16_t>{100, 200}));
    EXPECT_EQ(logPredicate(udid),
              "process == \"remotepairingd\" AND eventMessage CONTAINS \"" + udid +
                  "\" AND eventMessage CONTAINS \"server port\"");
}

TEST(RsdPortSearchText, LogWindows) {
    using namespace std::chrono;
    // Without a known age the search widens in three steps. With one, the expected window is the
    // whole seconds plus two: 7900 ms is cut to 7 and gives 9s, 10700 ms gives 12s, and zero still
    // gives 2s.
    EXPECT_EQ(logWindows(std::nullopt), (std::vector<std::string>{"5m", "2h", "24h"}));
    EXPECT_EQ(logWindows(seconds(0)), (std::vector<std::string>{"2s"}));
    EXPECT_EQ(logWindows(milliseconds(7900)), (std::vector<std::string>{"9s"}));
    EXPECT_EQ(logWindows(milliseconds(10700)), (std::vector<std::string>{"12s"}));
}

TEST(RsdPortSearchText, MissesAndTheirBook) {
    struct Case {
        IoError::Kind kind;
        Miss::Kind miss;
    };
    // A connection that was made and then broke counts as Reset; one that was refused or timed out
    // counts as NotRsd.
    const Case cases[] = {
        {IoError::Kind::ConnectionReset, Miss::Kind::Reset},   {IoError::Kind::ConnectionAborted, Miss::Kind::Reset},
        {IoError::Kind::BrokenPipe, Miss::Kind::Reset},        {IoError::Kind::UnexpectedEof, Miss::Kind::Reset},
        {IoError::Kind::ConnectionRefused, Miss::Kind::NotRsd}, {IoError::Kind::TimedOut, Miss::Kind::NotRsd},
    };
    for (const auto& c : cases)
        EXPECT_EQ(Miss::of(QuellinkError::socket(IoError(c.kind))).kind, c.miss) << IoError::kindName(c.kind);
    // An answer that arrives but makes no sense is also NotRsd, so this kind isn't limited to
    // socket errors.
    EXPECT_EQ(Miss::of(QuellinkError::unexpectedResponse("no table")).kind, Miss::Kind::NotRsd);

    EXPECT_EQ((Miss{Miss::Kind::Closed, {}}.describe()), "closed");
    EXPECT_EQ((Miss{Miss::Kind::NoAnswer, {}}.describe()), "no answer in 4 s");
    EXPECT_EQ((Miss{Miss::Kind::NotRsd, {}}.describe()), "not RSD");
    EXPECT_EQ((Miss{Miss::Kind::OtherDevice, "00008150-1111"}.describe()), "another device's (00008150-1111)");

    Asked asked;
    // The last argument is the number of tries. It is shown only above one: 49152 reads "reset",
    // while 49153, tried three times, gets the count appended.
    asked.missed(49152, {Miss::Kind::Reset, {}}, 1);
    asked.missed(49153, {Miss::Kind::Reset, {}}, 3);
    asked.missed(58783, {Miss::Kind::NoAnswer, {}}, 4);
    EXPECT_EQ(asked.ports, (std::vector<std::uint16_t>{49152, 49153, 58783}));
    EXPECT_EQ(asked.lines, (std::vector<std::string>{"49152 reset", "49153 reset \u00d73", "58783 no answer in 4 s \u00d74"}));
    EXPECT_TRUE(asked.asked(49153));
    EXPECT_FALSE(asked.asked(1));
}

TEST(RsdPortSearchTables, TurnsAndKnownPortsLastThroughTheProcess) {
    auto a = ipv6("fd00::a");
    EXPECT_EQ(turns(a), turns(a));
    EXPECT_NE(turns(a), turns(ipv6("fd00::b")));
    // Holds only while nothing else in this process has remembered a port for fd00::a, since the
    // table is never reset here.
    EXPECT_EQ(knownPorts().find(a), std::nullopt);
    knownPorts().remember(a, 100);
    // A second port for the same address replaces the first; the table keeps one per tunnel.
    knownPorts().remember(a, 200);
    EXPECT_EQ(knownPorts().find(a), 200);
}

// Two sessions on threads of their own search one tunnel: the second waits
// for the first to give the turn back.
TEST(RsdPortSearchTables, ATurnIsHeldByOneSearchAtATime) {
    auto turn = turns(ipv6("fd00::c"));
    std::atomic<int> inside{0};
    std::atomic<int> most{0};
    auto search = [&] {
        // The coroutine reads its captures through this temporary lambda, which lives until
        // runAwaitable returns, so it must finish within that call.
        runAwaitable([&]() -> quellink::Awaitable<void> {
            // Held until the coroutine's body ends, so the decrement below happens before the next
            // search can enter.
            auto held = co_await turn->take();
            most = std::max(most.load(), ++inside);
            // Staying inside for a while gives the other threads time to overlap; if two were let
            // in together, the count would reach 2.
            co_await quellink::sleepFor(std::chrono::milliseconds(100));
            --inside;
        }());
    };
    tolvane::testing::EndingThread one(search), two(search), three(search);
    one.join();
    two.join();
    three.join();
    EXPECT_EQ(most.load(), 1);
}

}  // namespace
}  // namespace tolvane::bridge::coredevice
