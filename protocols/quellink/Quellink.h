#pragma once
// The framed connection to a device port that speaks property lists
// (lockdown and most services it starts): each frame is a 4-byte big-endian
// length and a property list, XML when sent, XML or binary when received.
// It turns a device's "Error" answers into library errors, reads raw bytes,
// upgrades its stream to TLS with the host's pairing record and performs
// the RSD check-in.
//
// One task uses a connection at a time; requests and answers alternate.
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "QuellinkError.h"
#include "ReadWrite.h"
#include "protocols/plist/PropertyList.h"

namespace tolvane::quellink {

struct PairingFile;

class Quellink {
public:
    // A received frame longer than this is refused before its buffer is
    // allocated (Socket, kind InvalidData): no lockdown answer or service
    // frame comes near it.
    static constexpr std::uint32_t frameLimit = 64u << 20;

    Quellink(OwnedStream socket, std::string label);
    Quellink(Quellink&&) noexcept;
    Quellink& operator=(Quellink&&) noexcept;
    ~Quellink();

    // Writes one frame of the value's XML form.
    Awaitable<void> sendPlist(PropertyList value);
    // Reads one frame, whatever its value.
    Awaitable<PropertyList> readPlistValue();
    // Reads one frame that must be a dictionary; an "Error" answer fails
    // with the kind it stands for.
    Awaitable<PlistDictionary> readPlist();
    // Exactly `count` bytes of the stream.
    Awaitable<std::vector<std::uint8_t>> readRaw(std::size_t count);
    // Writes the bytes in pieces of `rawPiece` (the last one shorter), then
    // flushes once; NoEstablishedConnection without a stream, Socket when a
    // write or the flush fails.
    static constexpr std::size_t rawPiece = 65536;
    Awaitable<void> sendRawWithProgress(std::span<const std::uint8_t> bytes);
    // Upgrades the stream to TLS with the record's host certificate and key,
    // trusting its root. A failure leaves the connection without a stream.
    Awaitable<void> startSession(const PairingFile& pairingFile, bool legacy);
    // The check-in lockdown expects when it is reached through RSD.
    Awaitable<void> rsdCheckin();

    // Gives the stream up (nothing once it has gone); the connection is empty.
    OwnedStream getSocket() &&;

    bool hasSocket() const { return socket_ != nullptr; }
    const std::string& label() const { return label_; }
    const std::optional<std::string>& udid() const { return udid_; }
    void setUdid(std::string udid) { udid_ = std::move(udid); }
    // The stream, for a service that reads it in its own way.
    ReadWrite* socket() { return socket_.get(); }

    // Quellink { socket: Some(...), label: "...", udid: None }
    std::string debugText() const;

private:
    ReadWrite& stream();

    OwnedStream socket_;
    std::string label_;
    std::optional<std::string> udid_;
};

// Exactly `length` bytes of the stream, the buffer growing only as bytes
// arrive, so a peer that announces a long frame and sends little makes
// nothing large. An early end is IoError Kind(UnexpectedEof).
Awaitable<std::vector<std::uint8_t>> readFrameBody(ReadWrite& stream, std::size_t length);

// A property list's readable multi-line form, for debug lines: data values
// show their size, not their bytes.
std::string readableText(const PropertyList& value);
// The same on one line: Dictionary({"Code": Integer(3), "Text": String("no")}).
std::string compactText(const PropertyList& value);

// A property-list reader's or writer's failure as the library's Plist error.
QuellinkError plistError(const std::exception& error);

// The failure a device's answer stands for, per the device error rules;
// nothing when the answer carries no "Error".
std::optional<QuellinkError> deviceError(const PlistDictionary& answer);

}  // namespace tolvane::quellink
