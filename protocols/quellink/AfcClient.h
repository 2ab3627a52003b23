#pragma once
// The core of an AFC client (the device's file service, spoken on a
// connection another piece of code opened: an app's container, the crash
// report store): each request is one packet, header then header data then
// payload, answered by one packet; a Status answer with a non-zero code is
// the device's error. Opening a file gives a FileDescriptor on the client.
//
// One request and its answer at a time; a FileDescriptor holds its client
// for its whole life.
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "AfcPacket.h"
#include "Async.h"
#include "Quellink.h"

namespace tolvane::quellink::afc {

class FileDescriptor;

enum class AfcOpcode : std::uint64_t {
    Status = 1,
    Data = 2,
    ReadDir = 3,
    ReadFile = 4,
    WriteFile = 5,
    WritePart = 6,
    Truncate = 7,
    RemovePath = 8,
    MakeDir = 9,
    GetFileInfo = 10,
    GetDevInfo = 11,
    WriteFileAtom = 12,
    FileOpen = 13,
    FileOpenRes = 14,
    Read = 15,
    Write = 16,
    FileSeek = 17,
    FileTell = 18,
    FileTellRes = 19,
    FileClose = 20,
    FileSetSize = 21,
    GetConInfo = 22,
    SetConOptions = 23,
    RenamePath = 24,
    SetFsBs = 25,
    SetSocketBs = 26,
    FileLock = 27,
    MakeLink = 28,
    GetFileHash = 29,
    SetFileTime = 30,
    RemovePathAndContents = 34,
};
// "FileOpen"; the number for one that has no name.
std::string afcOpcodeName(std::uint64_t operation);

struct AfcPacket {
    AfcPacketHeader header;
    std::vector<std::uint8_t> headerPayload;
    std::vector<std::uint8_t> payload;

    // Header, header data and payload in one buffer.
    std::vector<std::uint8_t> serialize() const;
    // AfcPacket { header: AfcPacketHeader { … }, header_payload: [..], payload: [..] }
    std::string debugText() const;
};
std::string debugText(const AfcPacketHeader& header);

// Open modes the callers use.
inline constexpr std::uint64_t openForReading = 1;
inline constexpr std::uint64_t openForWriting = 3;

class AfcClient {
public:
    // What one answer may make the client hold: header data (fixed
    // arguments, paths) and payload (file data, listings). A longer answer
    // is refused before anything is reserved for it.
    static constexpr std::uint64_t maxHeaderPayload = 64 * 1024;
    static constexpr std::uint64_t maxPayload = 64ull << 20;

    explicit AfcClient(Quellink connection) : connection_(std::move(connection)) {}

    // Writes a packet, then flushes.
    Awaitable<void> send(const AfcPacket& packet);
    // Reads one answer and turns a Status with a non-zero code into the
    // Afc error it stands for.
    Awaitable<AfcPacket> read();
    // Frames a request with the next packet number, sends it and reads its answer.
    Awaitable<AfcPacket> sendOp(AfcOpcode operation, std::vector<std::uint8_t> headerPayload,
                                std::vector<std::uint8_t> payload);

    // FileOpen: the device's descriptor wrapped as a handle on this client.
    Awaitable<FileDescriptor> open(const std::string& path, std::uint64_t mode);

    std::uint64_t packageNumber() const { return packageNumber_; }
    Quellink& connection() { return connection_; }
    // AfcClient { quellink: Quellink { … }, package_number: 3 }
    std::string debugText() const;

private:
    Quellink connection_;
    std::uint64_t packageNumber_ = 0;
};

}  // namespace tolvane::quellink::afc
