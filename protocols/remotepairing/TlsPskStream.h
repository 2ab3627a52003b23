#pragma once
// The client side of the remote-pairing tunnel's TLS-PSK handshake, and the
// byte stream it leaves: application-data records protected with the
// client write keys going out, records opened with the server write keys
// coming in, one sequence number per direction.
//
// The handshake is written message by message (ClientHello with the two
// suites and no extensions, the server's flight up to ServerHelloDone,
// ClientKeyExchange with an empty identity, ChangeCipherSpec, Finished) and
// fails when the server's Finished does not carry the expected verify_data,
// so a peer without the key never gets a stream.
#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "TlsPskRecords.h"
#include "protocols/quellink/Async.h"
#include "protocols/quellink/ReadWrite.h"

namespace tolvane::quellink::remotepairing::tlsPsk {

// One record as read off the wire.
struct Record {
    std::uint8_t type = 0;
    ByteString fragment;
};

// Reads exactly one record: 5 header bytes, then the fragment the header's
// length announces (the version bytes are not examined). A read failure or
// the end of the stream is QuellinkError Socket; a fragment longer than
// maxFragment is InternalError "TLS record too long: <length>", refused
// before it is read.
Awaitable<Record> readRecord(ReadWrite& stream);

// The 52-byte ClientHello record for a client random.
ByteString clientHelloRecord(std::span<const std::uint8_t, 32> clientRandom);

class TlsPskStream : public ReadWrite {
public:
    // What the handshake hands over.
    TlsPskStream(OwnedStream connection, KeyBlock keys, std::uint64_t writeSequence, std::uint64_t readSequence);
    TlsPskStream(TlsPskStream&&) noexcept;
    TlsPskStream& operator=(TlsPskStream&&) noexcept;
    ~TlsPskStream() override;

    // Plaintext of the next records; 0 at the end of the connection. A
    // record that does not open fails with IoError Other "TLS decrypt:
    // internal error" (logged as a warning with its detail); it is consumed
    // and the read sequence number stays.
    Awaitable<std::size_t> read(std::span<std::uint8_t> buffer) override;
    // Takes up to 16384 bytes as one application-data record.
    Awaitable<std::size_t> write(Bytes bytes) override;
    // Sends what an interrupted write left over.
    Awaitable<void> flush() override;
    // Ends the connection's sending side; no closure alert.
    Awaitable<void> shutdown() override;
    std::string debugText() const override;

    // Exactly one record off the connection (after anything buffered): it
    // must be application data (else InternalError "Expected application
    // data, got ct=<type>"); opened under the read sequence number, whose
    // record-layer failure is passed on unchanged.
    Awaitable<ByteString> readApplicationRecord();

    std::uint64_t writeSequence() const noexcept { return writeSeq_; }
    std::uint64_t readSequence() const noexcept { return readSeq_; }
    CipherSuite suite() const noexcept { return keys_.suite; }

private:
    // Takes the next whole record out of `incoming_`, reading as needed;
    // false at the end of the connection.
    Awaitable<bool> nextRecord(Record& record);
    Awaitable<void> drainOutgoing();

    OwnedStream connection_;
    KeyBlock keys_;
    ByteString plaintext_;
    std::size_t plaintextStart_ = 0;
    ByteString incoming_;
    ByteString outgoing_;
    std::size_t outgoingStart_ = 0;
    std::uint64_t writeSeq_ = 0;
    std::uint64_t readSeq_ = 0;
    std::size_t recordLen_ = 0;
};

// Runs the handshake on `connection` with the pre-shared key. Fails with
// QuellinkError: Socket for the connection's failures, the record layer's
// InternalError texts, and InternalError for the handshake's own ("TLS
// Alert: …", "Expected handshake, got ct=…", "Server selected unsupported
// cipher: […]", "TLS Alert after Finished: …", "Server Finished
// verify_data mismatch", and "TLS server flight too long" for a flight of
// more than 64 KiB that never ends).
Awaitable<TlsPskStream> tlsPskHandshake(OwnedStream connection, ByteView psk);

}  // namespace tolvane::quellink::remotepairing::tlsPsk
