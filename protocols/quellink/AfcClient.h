#pragma once
// The core of an AFC client (the device's file service, spoken on a
// connection another piece of code opened: an app's container, the crash
// report store): each request is one packet, header then header data then
// payload, answered by one packet; a Status answer with a non-zero code is
// the device's error. On top of it the path operations (information,
// listing, folders, removal, renaming, links, device information); opening
// a file gives a FileDescriptor on the client.
//
// One request and its answer at a time; a FileDescriptor holds its client
// for its whole life.
#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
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

// One file's information as the device lists it (GetFileInfo). Sizes and
// counts are decimal digits with an optional leading "+"; times are signed
// nanoseconds since 1970-01-01 UTC.
struct FileInfo {
    using Time = std::chrono::time_point<std::chrono::system_clock, std::chrono::nanoseconds>;

    std::uint64_t stSize = 0;
    std::uint64_t stBlocks = 0;
    Time stBirthtime{};
    Time stMtime{};
    std::string stNlink;
    // "S_IFDIR", "S_IFREG", "S_IFLNK", or whatever else the device names.
    std::string stIfmt;
    // Only for a link.
    std::optional<std::string> stLinkTarget;

    bool operator==(const FileInfo&) const = default;
};

// What GetDevInfo answers about the file system the service reaches.
struct DeviceInfo {
    std::string model;
    std::uint64_t totalBytes = 0;
    std::uint64_t freeBytes = 0;
    std::uint64_t blockSize = 0;

    bool operator==(const DeviceInfo&) const = default;
};

// The kind of link MakeLink makes.
enum class LinkType : std::uint64_t { hard = 1, symbolic = 2 };

// A whole-file read takes the size the device reports; a file said to be
// larger than this is refused before anything is read or reserved.
inline constexpr std::uint64_t maxWholeFileRead = 256ull << 20;

class AfcClient {
public:
    // What one answer may make the client hold: header data (fixed
    // arguments, paths) and payload (file data, listings). A longer answer
    // is refused before anything is reserved for it.
    static constexpr std::uint64_t maxHeaderPayload = 64 * 1024;
    static constexpr std::uint64_t maxPayload = 64ull << 20;

    explicit AfcClient(Quellink connection) : connection_(std::move(connection)) {}
    AfcClient(AfcClient&&) noexcept = default;
    AfcClient& operator=(AfcClient&&) noexcept = default;

    // Writes a packet through the connection's raw send (65,536-byte
    // pieces, then one flush).
    Awaitable<void> send(const AfcPacket& packet);
    // Reads one answer and turns a Status with a non-zero code into the
    // Afc error it stands for.
    Awaitable<AfcPacket> read();
    // Frames a request with the next packet number, sends it and reads its answer.
    Awaitable<AfcPacket> sendOp(AfcOpcode operation, std::vector<std::uint8_t> headerPayload,
                                std::vector<std::uint8_t> payload);

    // GetFileInfo: the raw answer, and the answer read into a FileInfo
    // (MissingAttribute when a key is missing or a number doesn't parse).
    Awaitable<AfcPacket> getFileInfoRaw(const std::string& path);
    Awaitable<FileInfo> getFileInfo(const std::string& path);
    // The NUL-separated key/value list of an answer: empty pieces dropped,
    // invalid UTF-8 replaced, an odd last key ignored, a later key winning.
    static std::map<std::string, std::string> parseKvPayload(std::span<const std::uint8_t> bytes);
    // Reads a FileInfo out of a key/value list.
    static FileInfo fileInfoFrom(std::map<std::string, std::string> values);

    // ReadDir: the names in the device's order ("." and ".." included when
    // the device sends them).
    Awaitable<std::vector<std::string>> listDir(const std::string& path);
    Awaitable<void> mkDir(const std::string& path);
    // RemovePath: a file, a link or an empty folder.
    Awaitable<void> remove(const std::string& path);
    // RemovePathAndContents: a folder with everything in it.
    Awaitable<void> removeAll(const std::string& path);
    // RenamePath: moves `from` to `to` (an existing file at `to` is replaced).
    Awaitable<void> rename(const std::string& from, const std::string& to);
    // MakeLink: a link at `linkPath` to `target` (a symbolic link's target
    // is kept as given).
    Awaitable<void> makeLink(LinkType type, const std::string& target, const std::string& linkPath);
    // GetDevInfo.
    Awaitable<DeviceInfo> getDeviceInfo();

    // FileOpen: the device's descriptor wrapped as a handle on this client.
    Awaitable<FileDescriptor> open(const std::string& path, std::uint64_t mode);
    // FileOpen alone: the device's descriptor.
    Awaitable<std::uint64_t> openDescriptor(const std::string& path, std::uint64_t mode);

    std::uint64_t packageNumber() const { return packageNumber_; }
    Quellink& connection() { return connection_; }
    // AfcClient { quellink: Quellink { … }, package_number: 3 }
    std::string debugText() const;

private:
    Quellink connection_;
    std::uint64_t packageNumber_ = 0;
};

}  // namespace tolvane::quellink::afc
