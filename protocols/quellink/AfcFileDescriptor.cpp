#include "AfcFileDescriptor.h"

#include <algorithm>
#include <cstdio>
#include <stdexcept>

#include <fmt/format.h>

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

// What a counted read reserves before the device has sent anything.
constexpr std::uint64_t readReservation = 16ull << 20;

IoError streamFailure(const QuellinkError& error) { return IoError(IoError::Kind::Other, error.what()); }

// The client an owning handle holds, made before the handle's state that
// points at it.
struct HeldClient {
    explicit HeldClient(AfcClient client) : held(std::move(client)) {}
    AfcClient held;
};

class OwnedInnerFileDescriptor : private HeldClient, public InnerFileDescriptor {
public:
    OwnedInnerFileDescriptor(AfcClient client, std::uint64_t fd, std::string path)
        : HeldClient(std::move(client)), InnerFileDescriptor(held, fd, std::move(path)) {}

    void openedAs(std::uint64_t fd) { setFd(fd); }
    // The client goes; one without a connection stays behind, and the
    // handle counts as closed.
    AfcClient takeClient() {
        markClosed();
        AfcClient taken = std::move(held);
        held = AfcClient(Quellink(nullptr, std::string()));
        return taken;
    }

protected:
    const char* typeName() const override { return "OwnedInnerFileDescriptor"; }
};

}  // namespace

std::vector<std::pair<std::uint64_t, std::uint64_t>> chunkNumber(std::uint64_t total, std::uint64_t chunkSize) {
    if (chunkSize == 0) throw std::invalid_argument("chunkNumber: a chunk size of 0");
    std::vector<std::pair<std::uint64_t, std::uint64_t>> chunks;
    for (std::uint64_t start = 0; start < total; start += std::min(chunkSize, total - start))
        chunks.emplace_back(start, std::min(chunkSize, total - start));
    return chunks;
}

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

Awaitable<std::vector<std::uint8_t>> InnerFileDescriptor::read() {
    const auto position = co_await seekTell();
    const auto info = co_await client_->getFileInfo(path_);
    const auto rest = info.stSize > position ? info.stSize - position : 0;
    // The counted read reserves the whole rest at once: a size no file of
    // the device's could have is refused before that.
    if (rest > maxWholeFileRead)
        throw QuellinkError::unexpectedResponse(
            fmt::format("AFC file of {} bytes is over the {}-byte limit of a whole-file read", rest, maxWholeFileRead));
    co_return co_await readN(rest);
}

Awaitable<std::vector<std::uint8_t>> InnerFileDescriptor::readN(std::uint64_t count) {
    std::vector<std::uint8_t> out;
    // Reserved for the whole count up front when it is modest; a larger
    // count (a size the device claims) grows with the bytes that come.
    out.reserve(static_cast<std::size_t>(std::min<std::uint64_t>(count, readReservation)));
    for (const auto& [start, length] : chunkNumber(count, chunkSize)) {
        auto request = fdBytes();
        appendLittleEndian(request, length);
        const auto answer = co_await sendPacket(AfcOpcode::Read, std::move(request), {});
        if (answer.payload.empty()) break;
        out.insert(out.end(), answer.payload.begin(), answer.payload.end());
    }
    co_return out;
}

Awaitable<void> InnerFileDescriptor::write(std::span<const std::uint8_t> bytes) {
    for (const auto& [start, length] : chunkNumber(bytes.size(), chunkSize)) {
        const auto piece = bytes.subspan(static_cast<std::size_t>(start), static_cast<std::size_t>(length));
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
    return std::string(typeName()) + " { client: " + client_->debugText() + ", fd: " + std::to_string(fd_) +
           ", path: " + debugQuoted(path_) + " }";
}

FileStreamFace::FileStreamFace(std::unique_ptr<InnerFileDescriptor> inner) : inner_(std::move(inner)) {}

FileStreamFace::~FileStreamFace() = default;

Awaitable<std::size_t> FileStreamFace::read(std::span<std::uint8_t> buffer) {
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

Awaitable<std::size_t> FileStreamFace::write(Bytes bytes) {
    try {
        co_await inner_->write(bytes);
    } catch (const QuellinkError& e) {
        throw streamFailure(e);
    }
    co_return bytes.size();
}

Awaitable<void> FileStreamFace::flush() { co_return; }

Awaitable<void> FileStreamFace::shutdown() { co_return; }

void FileStreamFace::startSeek(SeekFrom position) { pendingSeek_ = position; }

Awaitable<std::uint64_t> FileStreamFace::pollSeek() {
    if (!pendingSeek_) co_return 0;
    const auto position = *pendingSeek_;
    pendingSeek_.reset();
    try {
        co_return co_await inner_->seek(position);
    } catch (const QuellinkError& e) {
        throw streamFailure(e);
    }
}

std::string FileStreamFace::debugText() const {
    return inner_ ? inner_->debugText() : std::string("FileDescriptor { closed }");
}

FileDescriptor FileDescriptor::create(AfcClient& client, std::uint64_t fd, std::string path) {
    return FileDescriptor(std::make_unique<InnerFileDescriptor>(client, fd, std::move(path)));
}

Awaitable<void> FileDescriptor::close() && {
    // The handle goes whatever the device answers.
    auto inner = std::move(inner_);
    co_await inner->close();
}

OwnedFileDescriptor OwnedFileDescriptor::create(AfcClient client, std::uint64_t fd, std::string path) {
    return OwnedFileDescriptor(std::make_unique<OwnedInnerFileDescriptor>(std::move(client), fd, std::move(path)));
}

Awaitable<OwnedFileDescriptor> OwnedFileDescriptor::open(AfcClient client, std::string path, std::uint64_t mode) {
    const auto fd = co_await client.openDescriptor(path, mode);
    co_return create(std::move(client), fd, std::move(path));
}

Awaitable<void> OwnedFileDescriptor::close() && {
    auto inner = std::move(inner_);
    co_await inner->close();
}

AfcClient OwnedFileDescriptor::intoInnerAfc() { return static_cast<OwnedInnerFileDescriptor&>(*inner_).takeClient(); }

AfcClient OwnedFileDescriptor::getInnerAfc() && {
    auto inner = std::move(inner_);
    return static_cast<OwnedInnerFileDescriptor&>(*inner).takeClient();
}

}  // namespace tolvane::quellink::afc
