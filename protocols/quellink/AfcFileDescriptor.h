#pragma once
// One open AFC file: the device's 64-bit descriptor, the path it was opened
// with, and the client it was opened on, which the handle holds for its
// whole life. Reads ask for at most 1 MiB per request, writes send at most
// 1 MiB per packet. As a byte stream, each read asks for the buffer's free
// space and each write sends the whole buffer.
//
//   auto file = co_await client.open("/Documents/a.txt", openForReading);
//   auto bytes = co_await file.readN(size);
//   co_await std::move(file).close();
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "Async.h"
#include "ReadWrite.h"

namespace tolvane::quellink::afc {

class AfcClient;
struct AfcPacket;
enum class AfcOpcode : std::uint64_t;

// Where a seek counts from; the offset of `fromStart` is unsigned on the
// device's side, the others signed.
struct SeekFrom {
    enum class Whence : std::uint64_t { start = 0, current = 1, end = 2 };
    Whence whence = Whence::start;
    std::int64_t offset = 0;
};

// The handle's state, at one fixed place for its whole life.
class InnerFileDescriptor {
public:
    static constexpr std::size_t chunkSize = 1024 * 1024;

    InnerFileDescriptor(AfcClient& client, std::uint64_t fd, std::string path)
        : client_(&client), fd_(fd), path_(std::move(path)) {}
    ~InnerFileDescriptor();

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

private:
    std::vector<std::uint8_t> fdBytes() const;

    AfcClient* client_;
    std::uint64_t fd_;
    std::string path_;
    bool closed_ = false;
};

// The caller's handle. Dropping it without close() leaves the device's
// descriptor open and says so on standard output.
class FileDescriptor : public ReadWrite {
public:
    static FileDescriptor create(AfcClient& client, std::uint64_t fd, std::string path);

    FileDescriptor(FileDescriptor&&) noexcept = default;
    FileDescriptor& operator=(FileDescriptor&&) noexcept = default;
    ~FileDescriptor() override = default;

    InnerFileDescriptor& inner() { return *inner_; }
    Awaitable<std::vector<std::uint8_t>> readN(std::uint64_t count) { return inner_->readN(count); }
    Awaitable<void> writeBytes(std::span<const std::uint8_t> bytes) { return inner_->write(bytes); }
    Awaitable<std::uint64_t> seek(SeekFrom position) { return inner_->seek(position); }
    Awaitable<std::uint64_t> seekTell() { return inner_->seekTell(); }
    // Closes on the device and releases the handle.
    Awaitable<void> close() &&;

    // The byte-stream face. A failure is an IoError (Other) carrying the
    // library error's text. Bytes a device sends past the amount asked for
    // wait for the next read.
    Awaitable<std::size_t> read(std::span<std::uint8_t> buffer) override;
    Awaitable<std::size_t> write(Bytes bytes) override;
    Awaitable<void> flush() override;
    Awaitable<void> shutdown() override;
    std::string debugText() const override;

private:
    explicit FileDescriptor(std::unique_ptr<InnerFileDescriptor> inner) : inner_(std::move(inner)) {}

    std::unique_ptr<InnerFileDescriptor> inner_;
    std::vector<std::uint8_t> excess_;
};

}  // namespace tolvane::quellink::afc
