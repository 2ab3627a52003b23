#include "AfcFileDescriptor.h"

#include <algorithm>
#include <cstdio>

#include "AfcClient.h"
#include "DebugText.h"
#include "IoError.h"

namespace tolvane::quellink::afc {

namespace {

void appendLittleEndian(std::vector<std::uint8_t>& out, std::uint64_t value) {
    for (std::size_t b = 0; b < 8; ++b) out.push_back(static_cast<std::uint8_t>(value >> (8 * b)));
}

// The position a FileTell answer carries.
std::uint64_t toldPosition(const AfcPacket& answer) {
    if (answer.headerPayload.size() < 8)
        throw QuellinkError::unexpectedResponse("AFC FileTell response missing position bytes");
    std::uint64_t value = 0;
    for (std::size_t b = 0; b < 8; ++b) value |= static_cast<std::uint64_t>(answer.headerPayload[b]) << (8 * b);
    return value;
}

IoError streamFailure(const QuellinkError& error) { return IoError(IoError::Kind::Other, error.what()); }

}  // namespace

InnerFileDescriptor::~InnerFileDescriptor() {
    if (!closed_) std::printf("error: AFC file descriptor dropped without calling .close().await (%s)\n", path_.c_str());
}

std::vector<std::uint8_t> InnerFileDescriptor::fdBytes() const {
    std::vector<std::uint8_t> bytes;
    appendLittleEndian(bytes, fd_);
    return bytes;
}

Awaitable<AfcPacket> InnerFileDescriptor::sendPacket(AfcOpcode operation, std::vector<std::uint8_t> headerPayload,
                                                     std::vector<std::uint8_t> payload) {
    co_return co_await client_->sendOp(operation, std::move(headerPayload), std::move(payload));
}

Awaitable<std::vector<std::uint8_t>> InnerFileDescriptor::readN(std::uint64_t count) {
    std::vector<std::uint8_t> out;
    // Reserved as the answers come, never ahead on the caller's say alone.
    out.reserve(static_cast<std::size_t>(std::min<std::uint64_t>(count, chunkSize)));
    for (std::uint64_t start = 0; start < count; start += chunkSize) {
        auto request = fdBytes();
        appendLittleEndian(request, std::min<std::uint64_t>(chunkSize, count - start));
        const auto answer = co_await sendPacket(AfcOpcode::Read, std::move(request), {});
        if (answer.payload.empty()) break;
        out.insert(out.end(), answer.payload.begin(), answer.payload.end());
    }
    co_return out;
}

Awaitable<void> InnerFileDescriptor::write(std::span<const std::uint8_t> bytes) {
    for (std::size_t start = 0; start < bytes.size(); start += chunkSize) {
        const auto piece = bytes.subspan(start, std::min(chunkSize, bytes.size() - start));
        co_await sendPacket(AfcOpcode::Write, fdBytes(), std::vector<std::uint8_t>(piece.begin(), piece.end()));
    }
}

Awaitable<std::uint64_t> InnerFileDescriptor::seek(SeekFrom position) {
    auto request = fdBytes();
    appendLittleEndian(request, static_cast<std::uint64_t>(position.whence));
    appendLittleEndian(request, static_cast<std::uint64_t>(position.offset));
    co_await sendPacket(AfcOpcode::FileSeek, std::move(request), {});
    co_return co_await seekTell();
}

Awaitable<std::uint64_t> InnerFileDescriptor::seekTell() {
    co_return toldPosition(co_await sendPacket(AfcOpcode::FileTell, fdBytes(), {}));
}

Awaitable<void> InnerFileDescriptor::close() {
    co_await sendPacket(AfcOpcode::FileClose, fdBytes(), {});
    closed_ = true;
}

std::string InnerFileDescriptor::debugText() const {
    return "InnerFileDescriptor { client: " + client_->debugText() + ", fd: " + std::to_string(fd_) +
           ", path: " + debugQuoted(path_) + " }";
}

FileDescriptor FileDescriptor::create(AfcClient& client, std::uint64_t fd, std::string path) {
    return FileDescriptor(std::make_unique<InnerFileDescriptor>(client, fd, std::move(path)));
}

Awaitable<void> FileDescriptor::close() && {
    // The handle goes whatever the device answers.
    auto inner = std::move(inner_);
    co_await inner->close();
}

Awaitable<std::size_t> FileDescriptor::read(std::span<std::uint8_t> buffer) {
    if (excess_.empty() && !buffer.empty()) {
        try {
            excess_ = co_await inner_->readN(buffer.size());
        } catch (const QuellinkError& e) {
            throw streamFailure(e);
        }
    }
    const auto count = std::min(buffer.size(), excess_.size());
    std::copy_n(excess_.begin(), count, buffer.begin());
    excess_.erase(excess_.begin(), excess_.begin() + static_cast<std::ptrdiff_t>(count));
    co_return count;
}

Awaitable<std::size_t> FileDescriptor::write(Bytes bytes) {
    try {
        co_await inner_->write(bytes);
    } catch (const QuellinkError& e) {
        throw streamFailure(e);
    }
    co_return bytes.size();
}

Awaitable<void> FileDescriptor::flush() { co_return; }

Awaitable<void> FileDescriptor::shutdown() { co_return; }

std::string FileDescriptor::debugText() const {
    return inner_ ? inner_->debugText() : std::string("FileDescriptor { closed }");
}

}  // namespace tolvane::quellink::afc
