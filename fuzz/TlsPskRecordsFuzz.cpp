// The remote-pairing tunnel's TLS-PSK readers fed the device's side of a
// connection: records off the wire, the handshake messages inside them, and
// the secured stream's plaintext (under a fixed key block, so seeds can hold
// records that open). Records and plaintext come out the same however the
// input is cut; every message lies inside its record; the handshake ends
// with a library error, never anything worse.
#include <optional>
#include <string>
#include <vector>

#include "fuzz/FuzzSupport.h"
#include "fuzz/QuellinkStreamFuzz.h"
#include "protocols/quellink/IoError.h"
#include "protocols/quellink/QuellinkError.h"
#include "protocols/remotepairing/TlsPskRecords.h"
#include "protocols/remotepairing/TlsPskStream.h"

namespace {

using namespace tolvane;
namespace tlsPsk = quellink::remotepairing::tlsPsk;

// The seeds' keys: pre-shared key 0x01 0x02 … 0x20, client random 0x40 …,
// server random 0x80 …, the suite named by the input's first byte.
tlsPsk::KeyBlock fixedKeys(tlsPsk::CipherSuite suite) {
    tlsPsk::ByteString psk(32), client(32), server(32);
    for (std::size_t i = 0; i < 32; ++i) {
        psk[i] = std::uint8_t(1 + i);
        client[i] = std::uint8_t(0x40 + i);
        server[i] = std::uint8_t(0x80 + i);
    }
    return tlsPsk::deriveKeyBlock(tlsPsk::deriveMasterSecret(psk, client, server, suite), client, server, suite);
}

struct Records {
    std::vector<tlsPsk::Record> records;
    std::optional<std::string> failure;
    bool operator==(const Records& other) const {
        if (failure != other.failure || records.size() != other.records.size()) return false;
        for (std::size_t i = 0; i < records.size(); ++i)
            if (records[i].type != other.records[i].type || records[i].fragment != other.records[i].fragment) return false;
        return true;
    }
};

Records readRecords(std::span<const std::uint8_t> bytes, fuzz::Delivery how) {
    fuzz::ChunkStream stream(bytes, how);
    Records out;
    fuzz::runToEnd([&]() -> quellink::Awaitable<void> {
        try {
            for (;;) {
                auto record = co_await tlsPsk::readRecord(stream);
                fuzz::check(record.fragment.size() <= tlsPsk::maxFragment, "a record longer than the cap");
                out.records.push_back(std::move(record));
            }
        } catch (const quellink::QuellinkError& error) {
            out.failure = error.debugText();
        }
    }());
    return out;
}

struct Plaintext {
    std::vector<std::uint8_t> bytes;
    std::vector<std::string> failures;
    bool operator==(const Plaintext&) const = default;
};

Plaintext readStream(std::span<const std::uint8_t> bytes, fuzz::Delivery how, tlsPsk::CipherSuite suite) {
    Plaintext out;
    fuzz::runToEnd([&]() -> quellink::Awaitable<void> {
        tlsPsk::TlsPskStream stream(std::make_unique<fuzz::ChunkStream>(bytes, how), fixedKeys(suite), 1, 1);
        std::array<std::uint8_t, 700> buffer{};
        // A record that doesn't open is skipped; an oversized one ends the stream.
        for (int failures = 0; failures < 64;) {
            try {
                const auto n = co_await stream.read(buffer);
                if (n == 0) co_return;
                out.bytes.insert(out.bytes.end(), buffer.begin(), buffer.begin() + std::ptrdiff_t(n));
            } catch (const quellink::IoError& error) {
                out.failures.push_back(error.debugText());
                if (error.kind() != quellink::IoError::Kind::Other) co_return;
                ++failures;
            }
        }
    }());
    return out;
}

// The entry point only calls this: g++ gives the coroutine lambdas of a
// function that is extern "C" clashing names.
int readTlsPsk(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    const auto suite = data[0] & 1 ? tlsPsk::CipherSuite::Aes256CbcSha384 : tlsPsk::CipherSuite::Aes128CbcSha;
    const std::span<const std::uint8_t> wire(data + 1, size - 1);

    const auto records = fuzz::sameHoweverCut(wire, readRecords, "records differ with the cut");
    const auto keys = fixedKeys(suite);
    for (const auto& record : records.records) {
        // The messages are the record's bytes, one after the other, from its start.
        std::size_t at = 0;
        for (const auto& message : tlsPsk::parseHandshakeMessages(record.fragment)) {
            fuzz::check(message.bytes.size() >= 4 && at + message.bytes.size() <= record.fragment.size() &&
                            std::equal(message.bytes.begin(), message.bytes.end(), record.fragment.begin() + std::ptrdiff_t(at)),
                        "a message that isn't its record's bytes");
            at += message.bytes.size();
        }
        try {
            const auto plaintext = tlsPsk::decryptRecord(keys, true, 1, record.type, record.fragment);
            fuzz::check(plaintext.size() + 16 <= record.fragment.size(), "more plaintext than the record holds");
        } catch (const quellink::QuellinkError& error) {
            fuzz::check(error.kind() == quellink::QuellinkError::Kind::InternalError, "another kind of record failure");
        }
    }

    for (const auto how : fuzz::deliveries)
        fuzz::check(readStream(wire, how, suite) == readStream(wire, fuzz::Delivery::whole, suite),
                    "plaintext differs with the cut");

    // The client's handshake on the same bytes as the device's answer.
    fuzz::runToEnd([&]() -> quellink::Awaitable<void> {
        try {
            tlsPsk::ByteString psk(32, 7);
            co_await tlsPsk::tlsPskHandshake(std::make_unique<fuzz::ChunkStream>(wire, fuzz::Delivery::whole), psk);
        } catch (const quellink::QuellinkError&) {
        }
    }());
    return 0;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    return readTlsPsk(data, size);
}
