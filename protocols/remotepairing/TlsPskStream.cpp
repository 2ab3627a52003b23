#include "TlsPskStream.h"

#include <fmt/format.h>
#include <openssl/crypto.h>
#include <openssl/rand.h>

#include <algorithm>
#include <cstring>

#include "protocols/quellink/IoError.h"
#include "protocols/quellink/Log.h"
#include "protocols/quellink/QuellinkError.h"

namespace tolvane::quellink::remotepairing::tlsPsk {

namespace {

constexpr std::size_t headerLength = 5;
constexpr std::array<std::uint8_t, 4> serverHelloDoneBytes{0x0E, 0x00, 0x00, 0x00};
// The server's flight is a ServerHello and a ServerHelloDone (with perhaps an
// identity hint); a flight that runs on without its end is refused rather
// than kept in the transcript without bound.
constexpr std::size_t maxServerFlight = 65536;

QuellinkError internal(std::string text) { return QuellinkError(QuellinkError::Kind::InternalError, std::move(text)); }

std::size_t fragmentLength(const std::uint8_t* header) { return std::size_t(header[3]) << 8 | header[4]; }

void refuseLongFragment(std::size_t length) {
    if (length > maxFragment) throw internal(fmt::format("TLS record too long: {}", length));
}

const char* alertName(std::uint8_t description) {
    switch (description) {
        case 0: return "close_notify";
        case 10: return "unexpected_message";
        case 20: return "bad_record_mac";
        case 40: return "handshake_failure";
        case 47: return "illegal_parameter";
        case 70: return "protocol_version";
        case 71: return "insufficient_security";
        case 80: return "internal_error";
        default: return "unknown";
    }
}

std::pair<unsigned, unsigned> alertFields(const ByteString& fragment) {
    return {fragment.size() > 0 ? fragment[0] : 0u, fragment.size() > 1 ? fragment[1] : 0u};
}

std::string suiteBytesText(std::uint8_t high, std::uint8_t low) { return fmt::format("[{:02x}, {:02x}]", high, low); }

void append(ByteString& to, ByteView bytes) { to.insert(to.end(), bytes.begin(), bytes.end()); }

// The record or handshake step's own writes: a failing connection is the
// Socket error.
Awaitable<void> send(ReadWrite& connection, ByteView bytes) {
    try {
        co_await writeAll(connection, bytes);
        co_await connection.flush();
    } catch (const IoError& error) {
        throw QuellinkError::socket(error);
    }
}

}  // namespace

Awaitable<Record> readRecord(ReadWrite& stream) {
    std::array<std::uint8_t, headerLength> header{};
    Record record;
    try {
        co_await readExact(stream, header);
        const std::size_t length = fragmentLength(header.data());
        refuseLongFragment(length);
        record.type = header[0];
        record.fragment.resize(length);
        co_await readExact(stream, record.fragment);
    } catch (const IoError& error) {
        throw QuellinkError::socket(error);
    }
    co_return record;
}

ByteString clientHelloRecord(std::span<const std::uint8_t, 32> clientRandom) {
    ByteString body{0x03, 0x03};
    append(body, clientRandom);
    const std::uint8_t rest[] = {0x00, 0x00, 0x04, 0x00, 0xAF, 0x00, 0x8C, 0x01, 0x00};
    append(body, rest);
    return makeRecord(contentType::handshake, makeHandshake(handshakeType::clientHello, body));
}

TlsPskStream::TlsPskStream(OwnedStream connection, KeyBlock keys, std::uint64_t writeSequence,
                           std::uint64_t readSequence)
    : connection_(std::move(connection)), keys_(std::move(keys)), writeSeq_(writeSequence), readSeq_(readSequence) {}

TlsPskStream::TlsPskStream(TlsPskStream&&) noexcept = default;
TlsPskStream& TlsPskStream::operator=(TlsPskStream&&) noexcept = default;

TlsPskStream::~TlsPskStream() {
    for (auto* key : {&keys_.clientWriteKey, &keys_.serverWriteKey, &keys_.clientWriteMacKey, &keys_.serverWriteMacKey})
        if (!key->empty()) OPENSSL_cleanse(key->data(), key->size());
}

Awaitable<bool> TlsPskStream::nextRecord(Record& record) {
    for (;;) {
        if (recordLen_ == 0 && incoming_.size() >= headerLength) {
            const std::size_t length = fragmentLength(incoming_.data());
            refuseLongFragment(length);
            recordLen_ = headerLength + length;
        }
        if (recordLen_ != 0 && incoming_.size() >= recordLen_) {
            record.type = incoming_[0];
            record.fragment.assign(incoming_.begin() + headerLength, incoming_.begin() + std::ptrdiff_t(recordLen_));
            incoming_.erase(incoming_.begin(), incoming_.begin() + std::ptrdiff_t(recordLen_));
            recordLen_ = 0;
            co_return true;
        }
        // Read straight behind what is there, at most 16 KiB at a time.
        // Whatever ends the read (its failure, its cancellation, the frame
        // dropped), the buffer keeps only bytes that came.
        struct Fill {
            ByteString& buffer;
            std::size_t held;
            std::size_t got = 0;
            ~Fill() { buffer.resize(held + got); }
        } fill{incoming_, incoming_.size()};
        incoming_.resize(fill.held + maxPlaintext);
        fill.got = co_await connection_->read(std::span(incoming_).subspan(fill.held));
        const std::size_t got = fill.got;
        // A record cut short by the end of the connection stays where it is.
        if (got == 0) co_return false;
    }
}

Awaitable<std::size_t> TlsPskStream::read(std::span<std::uint8_t> buffer) {
    while (plaintextStart_ >= plaintext_.size()) {
        Record record;
        try {
            if (!co_await nextRecord(record)) co_return 0;
        } catch (const QuellinkError& error) {
            // Only an oversized record header fails here.
            throw IoError(IoError::Kind::InvalidData, fmt::format("TLS record: {}", error.debugText()));
        }
        try {
            plaintext_ = decryptRecord(keys_, true, readSeq_, record.type, record.fragment);
        } catch (const QuellinkError& error) {
            log::warning(fmt::format("TLS decrypt failed (ct={}, seq={}, body_len={}): {}", record.type, readSeq_,
                                     record.fragment.size(), error.what()));
            throw IoError(IoError::Kind::Other, std::string("TLS decrypt: ") + error.what());
        }
        plaintextStart_ = 0;
        ++readSeq_;
        // A record with no plaintext is no end of the stream: read on.
    }
    const std::size_t n = std::min(buffer.size(), plaintext_.size() - plaintextStart_);
    std::memcpy(buffer.data(), plaintext_.data() + plaintextStart_, n);
    plaintextStart_ += n;
    co_return n;
}

Awaitable<void> TlsPskStream::drainOutgoing() {
    while (outgoingStart_ < outgoing_.size()) {
        const std::size_t wrote = co_await connection_->write(Bytes(outgoing_).subspan(outgoingStart_));
        if (wrote == 0) throw IoError(IoError::Kind::WriteZero);
        outgoingStart_ += wrote;
    }
    outgoing_.clear();
    outgoingStart_ = 0;
}

Awaitable<std::size_t> TlsPskStream::write(Bytes bytes) {
    co_await drainOutgoing();
    const std::size_t k = std::min(bytes.size(), maxPlaintext);
    outgoing_ = makeRecord(contentType::applicationData,
                           encryptRecord(keys_, writeSeq_, contentType::applicationData, bytes.first(k)));
    outgoingStart_ = 0;
    ++writeSeq_;
    try {
        co_await drainOutgoing();
    } catch (...) {
        // A record not started on the wire is taken back; one partly sent
        // stays, and the stream is broken anyway.
        if (outgoingStart_ == 0) {
            outgoing_.clear();
            --writeSeq_;
        }
        throw;
    }
    co_return k;
}

Awaitable<void> TlsPskStream::flush() {
    co_await drainOutgoing();
    co_await connection_->flush();
}

Awaitable<void> TlsPskStream::shutdown() { co_await connection_->shutdown(); }

std::string TlsPskStream::debugText() const {
    return fmt::format("TlsPskStream {{ suite: {}, write_seq: {}, read_seq: {}, inner: {} }}", suiteName(keys_.suite),
                       writeSeq_, readSeq_, connection_ ? connection_->debugText() : "none");
}

Awaitable<ByteString> TlsPskStream::readApplicationRecord() {
    Record record;
    bool got = false;
    try {
        co_await drainOutgoing();
        got = co_await nextRecord(record);
    } catch (const IoError& error) {
        throw QuellinkError::socket(error);
    }
    if (!got) throw QuellinkError::socket(IoError(IoError::Kind::UnexpectedEof));
    if (record.type != contentType::applicationData)
        throw internal(fmt::format("Expected application data, got ct={}", record.type));
    auto plaintext = decryptRecord(keys_, true, readSeq_, contentType::applicationData, record.fragment);
    ++readSeq_;
    co_return plaintext;
}

Awaitable<TlsPskStream> tlsPskHandshake(OwnedStream connection, ByteView psk) {
    std::array<std::uint8_t, 32> clientRandom{};
    if (RAND_bytes(clientRandom.data(), int(clientRandom.size())) != 1) throw internal("no random bytes for a hello");
    std::array<std::uint8_t, 32> serverRandom{};
    std::uint8_t suiteHigh = 0;
    std::uint8_t suiteLow = 0;
    ByteString transcript;

    const auto hello = clientHelloRecord(clientRandom);
    append(transcript, ByteView(hello).subspan(headerLength));
    co_await send(*connection, hello);
    log::debug("Sent ClientHello");

    // The server's flight, up to the record that holds ServerHelloDone.
    for (bool done = false; !done;) {
        auto record = co_await readRecord(*connection);
        if (record.type == contentType::alert) {
            const auto [level, description] = alertFields(record.fragment);
            throw internal(fmt::format("TLS Alert: level={} desc={} ({})", level, description,
                                       alertName(std::uint8_t(description))));
        }
        if (record.type != contentType::handshake)
            throw internal(fmt::format("Expected handshake, got ct={}", record.type));
        const auto& fragment = record.fragment;
        if (transcript.size() + fragment.size() > maxServerFlight) throw internal("TLS server flight too long");
        append(transcript, fragment);
        for (const auto& message : parseHandshakeMessages(fragment)) {
            if (message.type == handshakeType::serverHello) {
                // Read at fixed offsets of the record: the ServerHello opens it.
                if (fragment.size() >= 38) std::copy(fragment.begin() + 6, fragment.begin() + 38, serverRandom.begin());
                if (fragment.size() >= 39) {
                    const std::size_t s = fragment[38];
                    if (fragment.size() >= 41 + s) {
                        suiteHigh = fragment[39 + s];
                        suiteLow = fragment[40 + s];
                    }
                }
                log::debug("Got ServerHello, cipher=" + suiteBytesText(suiteHigh, suiteLow));
            } else if (message.type == handshakeType::serverHelloDone) {
                log::debug("Got ServerHelloDone");
            } else {
                log::debug(fmt::format("Got handshake msg type {}", message.type));
            }
        }
        done = std::search(fragment.begin(), fragment.end(), serverHelloDoneBytes.begin(), serverHelloDoneBytes.end()) !=
               fragment.end();
    }

    CipherSuite suite;
    if (suiteHigh == 0x00 && suiteLow == 0xAF)
        suite = CipherSuite::Aes256CbcSha384;
    else if (suiteHigh == 0x00 && suiteLow == 0x8C)
        suite = CipherSuite::Aes128CbcSha;
    else
        throw internal("Server selected unsupported cipher: " + suiteBytesText(suiteHigh, suiteLow));
    log::debug(std::string("Using cipher suite: ") + suiteName(suite));

    auto master = deriveMasterSecret(psk, clientRandom, serverRandom, suite);
    auto keys = deriveKeyBlock(master, clientRandom, serverRandom, suite);

    const std::uint8_t emptyIdentity[] = {0x00, 0x00};
    const auto keyExchange = makeHandshake(handshakeType::clientKeyExchange, emptyIdentity);
    append(transcript, keyExchange);
    co_await send(*connection, makeRecord(contentType::handshake, keyExchange));
    log::debug("Sent ClientKeyExchange");

    const std::uint8_t changeCipherSpec[] = {0x01};
    co_await send(*connection, makeRecord(contentType::changeCipherSpec, changeCipherSpec));
    log::debug("Sent ChangeCipherSpec");

    const auto clientVerify = finishedVerifyData(master, "client finished", transcript, suite);
    const auto finished = makeHandshake(handshakeType::finished, clientVerify);
    append(transcript, finished);
    co_await send(*connection,
                  makeRecord(contentType::handshake, encryptRecord(keys, 0, contentType::handshake, finished)));
    log::debug("Sent encrypted Finished");

    std::uint64_t serverSequence = 0;
    for (;;) {
        auto record = co_await readRecord(*connection);
        if (record.type == contentType::handshake || record.type == contentType::applicationData) {
            const auto plaintext = decryptRecord(keys, true, serverSequence, contentType::handshake, record.fragment);
            ++serverSequence;
            if (plaintext.size() > 3 && plaintext[0] == handshakeType::finished) {
                const auto expected = finishedVerifyData(master, "server finished", transcript, suite);
                // A Finished that doesn't prove the key ends the handshake:
                // whoever sent it may not hold the pairing's secret.
                if (plaintext.size() != 16 || CRYPTO_memcmp(plaintext.data() + 4, expected.data(), 12) != 0)
                    throw internal("Server Finished verify_data mismatch");
                log::debug("Server Finished verified!");
                break;
            }
        } else if (record.type == contentType::changeCipherSpec) {
            log::debug("Got server ChangeCipherSpec");
        } else if (record.type == contentType::alert) {
            const auto [level, description] = alertFields(record.fragment);
            throw internal(fmt::format("TLS Alert after Finished: level={} desc={}", level, description));
        } else {
            log::debug(fmt::format("Unexpected record type {} during handshake", record.type));
        }
    }
    OPENSSL_cleanse(master.data(), master.size());
    log::debug("TLS-PSK handshake complete");
    co_return TlsPskStream(std::move(connection), std::move(keys), 1, serverSequence);
}

}  // namespace tolvane::quellink::remotepairing::tlsPsk
