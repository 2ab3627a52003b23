#pragma once
// One open AFC file: the device's 64-bit descriptor, the path it was opened
// with, and the client it was opened on, which the handle holds for its
// whole life (borrowed by a FileDescriptor, owned by an
// OwnedFileDescriptor). Reads ask for at most 1 MiB per request, writes
// send at most 1 MiB per packet. As a byte stream, each read asks for the
// buffer's free space and each write sends the whole buffer.
//
//   auto file = co_await client.open("/Documents/a.txt", openForReading);
//   auto bytes = co_await file.read();   // the rest of the file
//   co_await std::move(file).close();
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "AfcClient.h"
#include "Async.h"
#include "ReadWrite.h"

namespace tolvane::quellink::afc {

struct AfcPacket;

// Where a seek counts from; the offset of `fromStart` is unsigned on the
// device's side, the others signed.
struct SeekFrom {
    enum class Whence : std::uint64_t { start = 0, current = 1, end = 2 };
    Whence whence = Whence::start;
    std::int64_t offset = 0;
};

// The chunks of `total` bytes, `chunkSize` at most each: (start, length)
// pairs, ceil(total / chunkSize) of them. A chunk size of 0 is the caller's
// mistake (std::invalid_argument).
std::vector<std::pair<std::uint64_t, std::uint64_t>> chunkNumber(std::uint64_t total, std::uint64_t chunkSize);

// The handle's state, at one fixed place for its whole life.
class InnerFileDescriptor {
public:
    static constexpr std::size_t chunkSize = 1024 * 1024;

    InnerFileDescriptor(AfcClient& client, std::uint64_t fd, std::string path)
        : client_(&client), fd_(fd), path_(std::move(path)) {}
    virtual ~InnerFileDescriptor();
    InnerFileDescriptor(const InnerFileDescriptor&) = delete;
    InnerFileDescriptor& operator=(const InnerFileDescriptor&) = delete;

    // The rest of the file from the current position: FileTell, the path's
    // st_size, then a counted read of what lies between.
    Awaitable<std::vector<std::uint8_t>> read();
    // Up to `count` bytes from the current position, one Read per MiB; an
    // empty answer ends it early.
    Awaitable<std::vector<std::uint8_t>> readN(std::uint64_t count);
    // The bytes in pieces of at most 1 MiB, each answered before the next.
    Awaitable<void> write(std::span<const std::uint8_t> bytes);
    // FileSeek then FileTell: the new position.
    Awaitable<std::uint64_t> seek(SeekFrom position);
    // FileTell: the current position.
    Awaitable<std::uint64_t> seekTell();
    // FileClose; the closed flag is set once it succeeded.
    Awaitable<void> close();
    // A request on the handle's client.
    Awaitable<AfcPacket> sendPacket(AfcOpcode operation, std::vector<std::uint8_t> headerPayload,
                                    std::vector<std::uint8_t> payload);

    std::uint64_t fd() const { return fd_; }
    const std::string& path() const { return path_; }
    bool closed() const { return closed_; }
    // InnerFileDescriptor { client: AfcClient { … }, fd: 3, path: "/a" }
    std::string debugText() const;

protected:
    // The name the debug form starts with.
    virtual const char* typeName() const { return "InnerFileDescriptor"; }
    void setFd(std::uint64_t fd) { fd_ = fd; }
    void markClosed() { closed_ = true; }
    AfcClient& client() { return *client_; }

private:
    std::vector<std::uint8_t> fdBytes() const;

    AfcClient* client_;
    std::uint64_t fd_;
    std::string path_;
    bool closed_ = false;
};

// What the handle's byte-stream face shares between a borrowing and an
// owning handle: the inner handle, the bytes a device sent past what a
// read asked for, and a seek started and not yet polled.
class FileStreamFace : public ReadWrite {
public:
    FileStreamFace(FileStreamFace&&) noexcept = default;
    FileStreamFace& operator=(FileStreamFace&&) noexcept = default;
    ~FileStreamFace() override;

    InnerFileDescriptor& inner() { return *inner_; }
    Awaitable<std::vector<std::uint8_t>> read() { return inner_->read(); }
    Awaitable<std::vector<std::uint8_t>> readN(std::uint64_t count) { return inner_->readN(count); }
    Awaitable<void> writeBytes(std::span<const std::uint8_t> bytes) { return inner_->write(bytes); }
    Awaitable<std::uint64_t> seek(SeekFrom position) { return inner_->seek(position); }
    Awaitable<std::uint64_t> seekTell() { return inner_->seekTell(); }

    // The byte-stream face. A failure is an IoError (Other) carrying the
    // library error's text. Bytes a device sends past the amount asked for
    // wait for the next read.
    Awaitable<std::size_t> read(std::span<std::uint8_t> buffer) override;
    Awaitable<std::size_t> write(Bytes bytes) override;
    Awaitable<void> flush() override;
    Awaitable<void> shutdown() override;
    std::string debugText() const override;
    // Starts a seek, dropping one started before and not yet polled;
    // pollSeek() runs it to its end and gives the new position, or 0 when
    // no seek was started.
    void startSeek(SeekFrom position);
    Awaitable<std::uint64_t> pollSeek();

protected:
    explicit FileStreamFace(std::unique_ptr<InnerFileDescriptor> inner);

    std::unique_ptr<InnerFileDescriptor> inner_;

private:
    std::vector<std::uint8_t> excess_;
    std::optional<SeekFrom> pendingSeek_;
};

// The caller's handle on a borrowed client. Dropping it without close()
// leaves the device's descriptor open and says so on standard output.
class FileDescriptor : public FileStreamFace {
public:
    static FileDescriptor create(AfcClient& client, std::uint64_t fd, std::string path);

    FileDescriptor(FileDescriptor&&) noexcept = default;
    FileDescriptor& operator=(FileDescriptor&&) noexcept = default;

    using FileStreamFace::read;
    using FileStreamFace::write;
    // Closes on the device and releases the handle, whatever the device answers.
    Awaitable<void> close() &&;

private:
    using FileStreamFace::FileStreamFace;
};

// The same handle holding its client by value, which it can give back.
class OwnedFileDescriptor : public FileStreamFace {
public:
    static OwnedFileDescriptor create(AfcClient client, std::uint64_t fd, std::string path);
    // FileOpen on the client, which the handle then owns.
    static Awaitable<OwnedFileDescriptor> open(AfcClient client, std::string path, std::uint64_t mode);

    OwnedFileDescriptor(OwnedFileDescriptor&&) noexcept = default;
    OwnedFileDescriptor& operator=(OwnedFileDescriptor&&) noexcept = default;

    using FileStreamFace::read;
    using FileStreamFace::write;
    Awaitable<void> close() &&;
    // Takes the client out, counting the handle as closed without a
    // FileClose (the device's descriptor stays open); the handle keeps a
    // client without a connection.
    AfcClient intoInnerAfc();
    // The same, and the handle goes.
    AfcClient getInnerAfc() &&;

private:
    using FileStreamFace::FileStreamFace;
};

}  // namespace tolvane::quellink::afc
