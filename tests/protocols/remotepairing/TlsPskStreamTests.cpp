// The TLS-PSK client handshake and the stream after it: against OpenSSL's
// own TLS 1.2 PSK server (the independent peer), against the tests' own
// server for what OpenSSL never sends, and record by record over scripted
// connections.
#include <sys/socket.h>
#include <unistd.h>

#include <thread>

#include <gtest/gtest.h>

#include "HexBytes.h"
#include "RunAwaitable.h"
#include "ScriptedStream.h"
#include "TlsPskPeer.h"
#include "appledevice/DeviceStream.h"
#include "protocols/quellink/IoError.h"
#include "protocols/quellink/Log.h"
#include "protocols/quellink/QuellinkError.h"
#include "protocols/remotepairing/TlsPskStream.h"
#include "Deadlines.h"

namespace tolvane::quellink::remotepairing::tlsPsk {
namespace {

using testing::hexBytes;
using testing::runAwaitable;
using testing::ScriptedStream;

// Each byte is start plus seven times its index, modulo 256. As 7 is odd, a value comes back only
// after 256 bytes, and two patterns with different starts differ at every index: patterned(10, 2)
// begins 2, 9, 16 and patterned(20, 3) begins 3, 10, 17. A record delivered in place of another
// therefore shows.
ByteString patterned(std::size_t length, std::uint8_t start) {
    ByteString bytes(length);
    for (std::size_t i = 0; i < length; ++i) bytes[i] = std::uint8_t(start + i * 7);
    return bytes;
}

// The bytes run 3, 10, 17 up to 220. Client and servers in this file share this key, except where
// a test gives the server another on purpose.
const ByteString thePsk = patterned(32, 3);

// OpenSSL's server on one end of a socket pair, on a thread of its own:
// the handshake, then every byte it receives sent back, until the client
// closes.
class OpenSslPeer {
public:
    // The thread keeps `ciphers` as a bare pointer, so the string must outlive the peer; the
    // callers pass literals or a static member. It also captures `this`, so a peer must stay where
    // it was built.
    OpenSslPeer(ByteString psk, const char* ciphers) {
        int pair[2];
        if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) != 0) throw std::runtime_error("socketpair");
        host_ = pair[0];
        // Started in the constructor's body, when handshook_ and failure_, which are declared
        // after thread_, have already been initialised. The lambda writes both.
        thread_ = tolvane::testing::EndingThread([this, fd = pair[1], psk = std::move(psk), ciphers] {
            try {
                appledevice::DeviceStream stream(fd);
                stream.startTlsPskServer(psk, ciphers);
                // Reached only when the server's handshake returned. If it throws, the flag stays
                // false and the reason lands in failure_.
                handshook_ = true;
                std::array<std::uint8_t, 4096> buffer{};
                for (;;) {
                    const auto n = stream.read(buffer);
                    if (n == 0) break;
                    // The echo goes out before the next read. The client in this file writes all
                    // its 40000 bytes before it reads any, so the echoes have to fit in the socket
                    // buffers; with far more data each side would wait for the other to read.
                    stream.writeAll(std::span<const std::uint8_t>(buffer.data(), n));
                }
            } catch (const std::exception& e) {
                failure_ = e.what();
            }
        });
    }
    // The close comes before the join: if host() was never called, the server is still waiting for
    // a hello, and only the end of the connection lets its thread finish. The join in turn has to
    // come before the members go, because the thread writes to them.
    ~OpenSslPeer() {
        if (host_ >= 0) ::close(host_);
        if (thread_.joinable()) thread_.join();
    }
    // The host's end, handed over once.
    Awaitable<OwnedStream> host() {
        // Leaves -1 behind, so the destructor doesn't close a descriptor that the adopted stream
        // now has. The body runs when the result is awaited, not when host() is called.
        const int fd = std::exchange(host_, -1);
        co_return co_await SocketStream::adopt(fd, "to OpenSSL");
    }
    // Returns once the server's side is over, which takes a failed handshake or a closed host end;
    // with the host still connected and idle it would wait for good. Afterwards the destructor
    // finds nothing to join.
    void join() { thread_.join(); }
    bool handshook() const { return handshook_; }
    const std::string& failure() const { return failure_; }

private:
    int host_ = -1;
    tolvane::testing::EndingThread thread_;
    bool handshook_ = false;
    std::string failure_;
};

// `ciphers` is what the server allows, in OpenSSL's colon-separated list form; `suite` is what the
// client must find selected.
struct OpenSslCase {
    const char* ciphers;
    CipherSuite suite;
};

// GoogleTest finds this by the argument's type, so it has to stay in the type's namespace. Without
// it a failing case would be printed as raw bytes, pointer included.
void PrintTo(const OpenSslCase& c, std::ostream* out) { *out << c.ciphers; }

class AgainstOpenSsl : public ::testing::TestWithParam<OpenSslCase> {};

TEST_P(AgainstOpenSsl, HandshakesAndCarriesDataBothWays) {
    OpenSslPeer peer(thePsk, GetParam().ciphers);
    // Has to exist before the handshake runs, since the two debug lines checked at the end are
    // logged during it.
    log::LogCapture log;
    const auto sent = patterned(40000, 11);
    auto run = [&]() -> Awaitable<ByteString> {
        auto stream = co_await tlsPskHandshake(co_await peer.host(), thePsk);
        // Both sequence numbers stand at 1 because each side's Finished was the first encrypted
        // record in its direction and used number 0.
        EXPECT_EQ(stream.suite(), GetParam().suite);
        EXPECT_EQ(stream.writeSequence(), 1u);
        EXPECT_EQ(stream.readSequence(), 1u);
        // A write takes at most one record's worth.
        std::vector<std::size_t> taken;
        for (std::size_t at = 0; at < sent.size();) {
            const auto n = co_await stream.write(Bytes(sent).subspan(at));
            taken.push_back(n);
            at += n;
        }
        // Two full records of 16384 bytes make 32768, which leaves 7232 of the 40000 for a third.
        // Three records move the write sequence from 1 to 4.
        EXPECT_EQ(taken, (std::vector<std::size_t>{16384, 16384, 7232}));
        EXPECT_EQ(stream.writeSequence(), 4u);
        co_await stream.flush();
        ByteString echoed;
        // Smaller than a full record, so most reads have to be served from what is left of a
        // record already opened.
        std::array<std::uint8_t, 1000> buffer{};
        while (echoed.size() < sent.size()) {
            const auto n = co_await stream.read(buffer);
            // An early end leaves `echoed` short, and the comparison with `sent` then fails
            // instead of the loop running on.
            if (n == 0) break;
            echoed.insert(echoed.end(), buffer.begin(), buffer.begin() + std::ptrdiff_t(n));
        }
        co_await stream.shutdown();
        co_return echoed;
    };
    EXPECT_EQ(runAwaitable(run()), sent);
    EXPECT_TRUE(peer.handshook()) << peer.failure();
    EXPECT_TRUE(log.contains(log::Level::debug, "Server Finished verified!"));
    EXPECT_TRUE(log.contains(log::Level::debug, std::string("Using cipher suite: ") + suiteName(GetParam().suite)));
}

INSTANTIATE_TEST_SUITE_P(BothSuites, AgainstOpenSsl,
                         ::testing::Values(OpenSslCase{"PSK-AES256-CBC-SHA384", CipherSuite::Aes256CbcSha384},
                                           OpenSslCase{"PSK-AES128-CBC-SHA", CipherSuite::Aes128CbcSha},
                                           // Offered both, OpenSSL takes the client's preference.
                                           OpenSslCase{"PSK-AES128-CBC-SHA:PSK-AES256-CBC-SHA384",
                                                       CipherSuite::Aes256CbcSha384}),
                         [](const auto& info) {
                             // Test names must be unique within the suite. The third case expects
                             // the same suite as the first, so it would get the same name if it
                             // too were named after its suite.
                             return std::string(info.index == 2 ? "Both" : suiteName(info.param.suite));
                         });

// The client can't notice the wrong key by itself: it sends its Finished under keys derived from
// its own PSK, and only the server's attempt to open that record shows the difference. The answer
// is a plain alert where the server's Finished was due, hence "after Finished" in the text.
TEST(TlsPskHandshake, AServerWithAnotherKeyRefusesTheClientsFinished) {
    OpenSslPeer peer(patterned(32, 99), appledevice::DeviceStream::remotePairingPskCiphers);
    auto run = [&]() -> Awaitable<void> { co_await tlsPskHandshake(co_await peer.host(), thePsk); };
    try {
        runAwaitable(run());
        FAIL() << "the handshake went through with the wrong key";
    } catch (const QuellinkError& error) {
        EXPECT_EQ(error.kind(), QuellinkError::Kind::InternalError);
        // OpenSSL can't open the client's Finished: bad_record_mac.
        EXPECT_EQ(error.text(), "TLS Alert after Finished: level=2 desc=20");
    }
    // The client's exception can arrive while the server's thread is still in its catch block, so
    // the flag is read only after the thread has ended.
    peer.join();
    EXPECT_FALSE(peer.handshook());
}

TEST(TlsPskHandshake, TheClientHelloIsTheFixedFiftyTwoBytes) {
    std::array<std::uint8_t, 32> random{};
    // Counts up from A0 to BF, so that the 32 random bytes are easy to find in the expected record
    // and a shifted copy would show.
    for (std::size_t i = 0; i < random.size(); ++i) random[i] = std::uint8_t(0xA0 + i);
    // The lengths nest: the body has 2 bytes of version, 32 of random, 1 for an empty session id,
    // 2 + 4 for the two suites and 2 for null compression, together 43 (2B). The 4-byte handshake
    // header makes that 47 (2F), and the 5-byte record header 52. AF stands before 8C, which puts
    // AES-256 first in the client's preference.
    EXPECT_EQ(clientHelloRecord(random),
              hexBytes("16 03 03 00 2F 01 00 00 2B 03 03"
                       "A0 A1 A2 A3 A4 A5 A6 A7 A8 A9 AA AB AC AD AE AF B0 B1 B2 B3 B4 B5 B6 B7 B8 B9 BA BB BC BD BE BF"
                       "00 00 04 00 AF 00 8C 01 00"));

    // What the handshake writes first, with its own random: two differ.
    std::vector<ByteString> hellos;
    for (int i = 0; i < 2; ++i) {
        auto [stream, script] = ScriptedStream::make();
        // Nothing is scripted to read, so the handshake fails right after its hello, and what was
        // written is the hello alone.
        EXPECT_THROW(runAwaitable(tlsPskHandshake(std::move(stream), thePsk)), QuellinkError);
        ASSERT_EQ(script->written.size(), 52u);
        auto fixed = script->written;
        // The random starts at offset 11, after 5 bytes of record header, 4 of handshake header
        // and 2 of version, and ends before 43. With it zeroed, the rest must equal a hello built
        // from a zero random. The size check above keeps the fill in range.
        std::fill(fixed.begin() + 11, fixed.begin() + 43, 0);
        EXPECT_EQ(fixed, clientHelloRecord(std::array<std::uint8_t, 32>{}));
        hellos.push_back(script->written);
    }
    EXPECT_NE(hellos[0], hellos[1]);
}

// The server's flight ends the handshake before any key is needed.
TEST(TlsPskHandshake, FlightsThatEndItSayWhy) {
    // Builds a ServerHello whose suite is 00 followed by `suiteLow`. The session id stands before
    // the suite and moves it: the suite is at body offset 35 without an id and at 40 with five
    // bytes of one, so a parser with a fixed offset would read the wrong bytes.
    auto hello = [](std::size_t sessionId, std::uint8_t suiteLow) {
        ByteString body{0x03, 0x03};
        body.insert(body.end(), 32, 0x11);
        body.push_back(std::uint8_t(sessionId));
        body.insert(body.end(), sessionId, 0x22);
        body.push_back(0x00);
        body.push_back(suiteLow);
        body.push_back(0x00);
        return makeHandshake(handshakeType::serverHello, body);
    };
    auto record = [](std::uint8_t type, ByteString fragment) { return makeRecord(type, fragment); };
    auto joined = [](ByteString a, const ByteString& b) {
        a.insert(a.end(), b.begin(), b.end());
        return a;
    };
    // This message closes the server's flight. Cases that are to be judged by their suite need it,
    // because the client looks at the suite only once the flight is complete.
    const auto done = makeHandshake(handshakeType::serverHelloDone, {});
    ByteString cut = makeHandshake(handshakeType::serverHello, ByteString(34, 0x11));  // 38 bytes: a random, no suite
    struct Case {
        const char* name;
        std::vector<ByteString> reads;
        const char* text;
    };
    // A suite that was never read is reported as [00, 00], whether the ServerHello is absent or
    // too short to hold one. In the one-byte alert the absent description counts as 0. The last
    // case selects a suite the client offered, so only the alert can end it, and a warning (level
    // 1) does so just as a fatal one does.
    const Case cases[] = {
        {"suite 00 2f", {record(22, joined(hello(0, 0x2F), done))}, "Server selected unsupported cipher: [00, 2f]"},
        {"suite after a session id", {record(22, joined(hello(5, 0x2F), done))},
         "Server selected unsupported cipher: [00, 2f]"},
        {"no ServerHello", {record(22, done)}, "Server selected unsupported cipher: [00, 00]"},
        {"ServerHello record of 38 bytes", {record(22, cut), record(22, done)},
         "Server selected unsupported cipher: [00, 00]"},
        {"alert", {record(21, hexBytes("02 28"))}, "TLS Alert: level=2 desc=40 (handshake_failure)"},
        {"one-byte alert", {record(21, hexBytes("02"))}, "TLS Alert: level=2 desc=0 (close_notify)"},
        {"application data", {record(23, hexBytes("00"))}, "Expected handshake, got ct=23"},
        {"alert after a hello", {record(22, hello(0, 0xAF)), record(21, hexBytes("01 00"))},
         "TLS Alert: level=1 desc=0 (close_notify)"},
    };
    for (const auto& c : cases) {
        auto [stream, script] = ScriptedStream::make();
        for (const auto& read : c.reads) script->add(read);
        try {
            runAwaitable(tlsPskHandshake(std::move(stream), thePsk));
            ADD_FAILURE() << c.name << ": no failure";
        } catch (const QuellinkError& error) {
            EXPECT_EQ(error.kind(), QuellinkError::Kind::InternalError) << c.name;
            EXPECT_EQ(error.text(), c.text) << c.name;
        }
        // Nothing but the hello went out.
        EXPECT_EQ(script->written.size(), 52u) << c.name;
    }

    // A flight that never ends is refused once it passes 64 KiB.
    {
        auto [stream, script] = ScriptedStream::make();
        // Each message is 16004 bytes with its header, which still fits in one record. Four come
        // to 64016, under the limit of 65536, and the fifth brings 80020. Ten are scripted so that
        // the limit is met before the script runs out, which would give a different error.
        const auto filler = record(22, makeHandshake(12, ByteString(16000, 0x33)));
        for (int i = 0; i < 10; ++i) script->add(filler);
        try {
            runAwaitable(tlsPskHandshake(std::move(stream), thePsk));
            ADD_FAILURE() << "an endless flight was taken";
        } catch (const QuellinkError& error) {
            EXPECT_EQ(error.text(), "TLS server flight too long");
        }
        // The script has to have been read from, so the refusal comes from the flight's length and
        // not from its start.
        EXPECT_LT(script->reads.size(), 10u);
    }

    // A connection that ends is the socket error.
    auto [stream, script] = ScriptedStream::make();
    try {
        runAwaitable(tlsPskHandshake(std::move(stream), thePsk));
        ADD_FAILURE() << "no failure at the end of the stream";
    } catch (const QuellinkError& error) {
        EXPECT_EQ(error.kind(), QuellinkError::Kind::Socket);
    }
}

// Both sequence numbers stay 0 when the handshake fails, which keeps that apart from the 1 and 1
// of a finished one.
struct PeerOutcome {
    std::string failure;  // empty when the handshake went through
    std::uint64_t readSequence = 0;
    std::uint64_t writeSequence = 0;
};

PeerOutcome handshakeWith(testing::TlsPskPeerPlan plan) {
    // The coroutine reaches its captures through the lambda object, so the lambda has a name and
    // lives until runAwaitable returns. Awaiting a temporary lambda here would leave `plan`
    // dangling.
    auto run = [plan]() -> Awaitable<PeerOutcome> {
        auto [host, device] = co_await testing::streamPair();
        auto executor = co_await asio::this_coro::executor;
        // The server runs on the same executor as the client, and the two take turns at their
        // awaits. Its own exceptions are dropped: when the client gives up, the server may fail
        // too, and the test judges the client's view alone.
        asio::co_spawn(executor, testing::servePeer(std::move(device), thePsk, plan), [](std::exception_ptr) {});
        PeerOutcome outcome;
        try {
            auto stream = co_await tlsPskHandshake(std::move(host), thePsk);
            outcome.readSequence = stream.readSequence();
            outcome.writeSequence = stream.writeSequence();
        } catch (const QuellinkError& error) {
            // The debug form names the error's kind as well as its text, so one string comparison
            // covers both.
            outcome.failure = error.debugText();
        }
        co_return outcome;
    };
    return runAwaitable(run());
}

TEST(TlsPskHandshake, SplitAndPaddedFlightsAreAcceptedWithEitherSuite) {
    for (auto suite : {CipherSuite::Aes256CbcSha384, CipherSuite::Aes128CbcSha}) {
        for (bool split : {false, true}) {
            for (bool hint : {false, true}) {
                SCOPED_TRACE(std::string(suiteName(suite)) + (split ? " split" : "") + (hint ? " hint" : ""));
                // The two suites, split or whole flights, and a hint or none give eight
                // handshakes. The 32 goes with the split flights and the 0 with the whole ones, so
                // those two settings are not varied apart from each other.
                const auto outcome = handshakeWith({suite, split, hint, split ? 32u : 0u, false});
                EXPECT_EQ(outcome.failure, "");
                EXPECT_EQ(outcome.readSequence, 1u);
                EXPECT_EQ(outcome.writeSequence, 1u);
            }
        }
    }
}

TEST(TlsPskHandshake, AForgedServerFinishedEndsIt) {
    testing::TlsPskPeerPlan plan;
    plan.forgeFinished = true;
    // The other settings keep the plan's defaults, so the forged Finished is the one thing this
    // handshake has against it.
    EXPECT_EQ(handshakeWith(plan).failure, "InternalError(\"Server Finished verify_data mismatch\")");
}

// The stream record by record, over a scripted connection with keys of the
// test's own: `device` seals what the stream reads and opens what it writes.
struct ScriptedTlsPsk {
    KeyBlock keys;
    KeyBlock device;
    // Starts at 1, since 0 belongs to the device's Finished, as it would after a real handshake.
    std::uint64_t deviceSequence = 1;

    // No handshake takes place. The keys are derived from fixed randoms, so each run gets the same
    // ones, and the device's block is the same key material seen from the other end.
    ScriptedTlsPsk() {
        const auto clientRandom = patterned(32, 1);
        const auto serverRandom = patterned(32, 2);
        const auto suite = CipherSuite::Aes128CbcSha;
        keys = deriveKeyBlock(deriveMasterSecret(thePsk, clientRandom, serverRandom, suite), clientRandom, serverRandom,
                              suite);
        device = testing::deviceView(keys);
    }
    // Each call uses up one sequence number, so records must be scripted in the order in which
    // they were made, or they won't open.
    ByteString record(const ByteString& plaintext, std::uint8_t type = contentType::applicationData) {
        return makeRecord(type, encryptRecord(device, deviceSequence++, type, plaintext));
    }
};

// Reads once and cuts the buffer to what arrived. An empty result therefore means the end of the
// stream, as long as `room` isn't 0.
Awaitable<ByteString> readSome(ReadWrite& stream, std::size_t room) {
    ByteString buffer(room);
    const auto n = co_await stream.read(buffer);
    buffer.resize(n);
    co_return buffer;
}

TEST(TlsPskStreamReading, RecordsArriveInAnyPiecesAndBuffersOfAnySize) {
    ScriptedTlsPsk peer;
    auto [connection, script] = ScriptedStream::make();
    const auto first = peer.record(patterned(100, 1));
    // The header alone, then the fragment in three pieces.
    script->add(ByteString(first.begin(), first.begin() + 5));
    script->add(ByteString(first.begin() + 5, first.begin() + 30));
    script->add(ByteString(first.begin() + 30, first.begin() + 31));
    script->add(ByteString(first.begin() + 31, first.end()));
    // Then an empty record, a record and another in a single read.
    auto both = peer.record({});
    // A braced list is evaluated from left to right, which fixes the numbers: the 100-byte record
    // has 1, the empty one 2, and these two 3 and 4.
    for (const auto& r : {peer.record(patterned(10, 2)), peer.record(patterned(20, 3))}) both.insert(both.end(), r.begin(), r.end());
    script->add(both);

    // The first number is the next to write, the second the next to read; 1 and 1 is the state a
    // handshake leaves.
    TlsPskStream stream(std::move(connection), peer.keys, 1, 1);
    const auto whole = patterned(100, 1);
    auto run = [&]() -> Awaitable<void> {
        EXPECT_EQ(co_await readSome(stream, 60), ByteString(whole.begin(), whole.begin() + 60));
        // Counting the connection's reads is what tells a stream that kept the other 40 bytes from
        // one that went back for more.
        const int callsBefore = script->readCalls;
        // The rest of the record comes without touching the connection.
        EXPECT_EQ(co_await readSome(stream, 100), ByteString(whole.begin() + 60, whole.end()));
        EXPECT_EQ(script->readCalls, callsBefore);
        // An empty record is no end of the stream.
        EXPECT_EQ(co_await readSome(stream, 100), patterned(10, 2));
        EXPECT_EQ(co_await readSome(stream, 100), patterned(20, 3));
        // Four records were opened from number 1 on, the empty one included: it gives the reader
        // no bytes but still uses a number.
        EXPECT_EQ(stream.readSequence(), 5u);
        // The end of the connection is the end of the stream.
        EXPECT_EQ((co_await readSome(stream, 100)).size(), 0u);
    };
    runAwaitable(run());
}

TEST(TlsPskStreamReading, ARecordThatDoesNotOpenFailsTheReadAndIsSkipped) {
    ScriptedTlsPsk peer;
    auto [connection, script] = ScriptedStream::make();
    auto spoiled = peer.record(patterned(30, 1));
    // Changes the last byte of the ciphertext and leaves the header alone, so the record is still
    // read in full and fails only when it is opened.
    spoiled.back() ^= 1;
    --peer.deviceSequence;  // the next record reuses the number the bad one did not consume
    script->add(spoiled);
    script->add(peer.record(patterned(8, 4)));
    TlsPskStream stream(std::move(connection), peer.keys, 1, 1);
    log::LogCapture log;
    auto run = [&]() -> Awaitable<void> {
        try {
            co_await readSome(stream, 100);
            ADD_FAILURE() << "the spoiled record opened";
        } catch (const IoError& error) {
            EXPECT_EQ(error.kind(), IoError::Kind::Other);
            EXPECT_EQ(std::string(error.what()), "TLS decrypt: internal error");
        }
        // The failed record left the read sequence at 1. That's why the next one, sealed with 1 as
        // well, opens in the read that follows.
        EXPECT_EQ(stream.readSequence(), 1u);
        EXPECT_EQ(co_await readSome(stream, 100), patterned(8, 4));
    };
    runAwaitable(run());
    // The logged length is that of the fragment, so the 5 bytes of header are taken off.
    EXPECT_TRUE(log.contains(log::Level::warning, "TLS decrypt failed (ct=23, seq=1, body_len=" +
                                                      std::to_string(spoiled.size() - 5) + "): internal error"));
}

TEST(TlsPskStreamReading, AnOversizedRecordIsRefusedBeforeItsFragmentIsRead) {
    ScriptedTlsPsk peer;
    auto [connection, script] = ScriptedStream::make();
    // A header that claims 65535 bytes, with nothing after it.
    script->add(hexBytes("17 03 03 FF FF"));
    TlsPskStream stream(std::move(connection), peer.keys, 1, 1);
    EXPECT_THROW(runAwaitable(readSome(stream, 100)), IoError);

    auto [raw, rawScript] = ScriptedStream::make();
    // 48 01 is 18433, one more than the 16384 + 2048 bytes that TLS 1.2 allows an encrypted
    // fragment. Here readRecord is called directly and throws a QuellinkError; the same refusal
    // through the stream above comes out as an IoError.
    rawScript->add(hexBytes("16 03 03 48 01"));
    try {
        runAwaitable(readRecord(*raw));
        ADD_FAILURE() << "an 18433-byte record was taken";
    } catch (const QuellinkError& error) {
        EXPECT_EQ(error.text(), "TLS record too long: 18433");
    }
}

// Takes at most a few bytes per write, as a full socket buffer would.
class TrickleStream : public ReadWrite {
public:
    explicit TrickleStream(std::shared_ptr<ByteString> written) : written_(std::move(written)) {}
    Awaitable<std::size_t> read(std::span<std::uint8_t>) override { co_return 0; }
    Awaitable<std::size_t> write(Bytes bytes) override {
        // Seven bytes never line up with the 5-byte header, so the first write already ends inside
        // the fragment. A caller that ignored the returned count would lose the rest and break the
        // framing.
        const auto n = std::min<std::size_t>(bytes.size(), 7);
        written_->insert(written_->end(), bytes.begin(), bytes.begin() + std::ptrdiff_t(n));
        co_return n;
    }
    Awaitable<void> flush() override { co_return; }
    Awaitable<void> shutdown() override { co_return; }
    std::string debugText() const override { return "TrickleStream"; }

private:
    // Shared with the test, which looks at the bytes after the stream itself has been moved into
    // the TlsPskStream.
    std::shared_ptr<ByteString> written_;
};

TEST(TlsPskStreamWriting, RecordsGoOutWholeWithConsecutiveSequenceNumbers) {
    ScriptedTlsPsk peer;
    auto written = std::make_shared<ByteString>();
    // The write sequence starts at 2 and the read sequence at 1, so mixing up the two would show
    // when the device opens the first record.
    TlsPskStream stream(std::make_unique<TrickleStream>(written), peer.keys, 2, 1);
    const auto data = patterned(20000, 5);
    auto run = [&]() -> Awaitable<std::vector<std::size_t>> {
        std::vector<std::size_t> taken;
        taken.push_back(co_await stream.write(data));
        taken.push_back(co_await stream.write(Bytes(data).subspan(taken[0])));
        taken.push_back(co_await stream.write({}));
        co_return taken;
    };
    // 16384 + 3616 makes the 20000 bytes. The empty write takes nothing but still sends a record,
    // so three numbers are used and the write sequence goes from 2 to 5.
    EXPECT_EQ(runAwaitable(run()), (std::vector<std::size_t>{16384, 3616, 0}));
    EXPECT_EQ(stream.writeSequence(), 5u);

    // The device opens every record once, in order, from sequence number 2.
    ByteString opened;
    std::uint64_t sequence = 2;
    std::size_t at = 0;
    while (at + 5 <= written->size()) {
        // The length is the header's last two bytes, high byte first: 40 20 would be 16416.
        const std::size_t length = std::size_t((*written)[at + 3]) << 8 | (*written)[at + 4];
        ASSERT_LE(at + 5 + length, written->size());
        EXPECT_EQ((*written)[at], contentType::applicationData);
        const ByteView fragment(written->data() + at + 5, length);
        const auto plaintext = decryptRecord(peer.device, true, sequence++, contentType::applicationData, fragment);
        opened.insert(opened.end(), plaintext.begin(), plaintext.end());
        at += 5 + length;
    }
    // Ending exactly at the last byte shows that no piece of a record was left over, which the
    // loop's own condition would pass over in silence.
    EXPECT_EQ(at, written->size());
    EXPECT_EQ(sequence, 5u);
    EXPECT_EQ(opened, data);
}

}  // namespace
}  // namespace tolvane::quellink::remotepairing::tlsPsk
