#include "Http2Client.h"

#include <fmt/format.h>

#include "protocols/quellink/IoError.h"
#include "protocols/quellink/Log.h"
#include "protocols/quellink/QuellinkError.h"

namespace tolvane::quellink::xpc::http2 {

Http2Client::Http2Client(OwnedStream stream) : stream_(std::move(stream)) {}
Http2Client::Http2Client(Http2Client&&) noexcept = default;
Http2Client& Http2Client::operator=(Http2Client&&) noexcept = default;
Http2Client::~Http2Client() = default;

Awaitable<Http2Client> Http2Client::create(OwnedStream stream) {
    Http2Client client(std::move(stream));
    co_await client.writeFlushed(
        Bytes(reinterpret_cast<const std::uint8_t*>(preface.data()), preface.size()));
    co_return client;
}

Awaitable<void> Http2Client::writeFlushed(Bytes bytes) {
    try {
        co_await writeAll(*stream_, bytes);
        co_await stream_->flush();
    } catch (const IoError& error) {
        throw QuellinkError::socket(error);
    }
}

std::int64_t& Http2Client::windowOf(std::uint32_t streamId) {
    return streamSendWindow_.try_emplace(streamId, initialStreamSendWindow_).first->second;
}

std::optional<std::int64_t> Http2Client::streamSendWindow(std::uint32_t streamId) const {
    auto found = streamSendWindow_.find(streamId);
    if (found == streamSendWindow_.end()) return std::nullopt;
    return found->second;
}

Awaitable<void> Http2Client::setSettings(std::vector<Setting> settings, std::uint32_t streamId) {
    co_await writeFlushed(SettingsFrame(std::move(settings), streamId, 0).serialize());
}

Awaitable<void> Http2Client::windowUpdate(std::uint32_t increment, std::uint32_t streamId) {
    co_await writeFlushed(WindowUpdateFrame(increment, streamId).serialize());
}

Awaitable<void> Http2Client::openStream(std::uint32_t streamId) {
    streamQueue(streamId);
    co_await writeFlushed(HeadersFrame(streamId).serialize());
}

Awaitable<void> Http2Client::send(std::uint32_t streamId, Bytes payload) {
    co_await sendInner(streamId, payload, false);
}

Awaitable<void> Http2Client::sendEndStream(std::uint32_t streamId, Bytes payload) {
    addFinishedFileStream(streamId);
    co_await sendInner(streamId, payload, true);
}

void Http2Client::addFinishedFileStream(std::uint32_t streamId) { finishedFileStreams_.insert(streamId); }

Awaitable<void> Http2Client::sendInner(std::uint32_t streamId, Bytes payload, bool endStream) {
    std::vector<std::uint8_t> frame;
    if (payload.empty()) {
        // An empty DATA frame takes no credit, so it goes out whatever the windows.
        DataFrame::serializeInto(frame, payload, streamId, endStream);
        co_await writeFlushed(frame);
        co_return;
    }
    frame.reserve(frameHeaderSize + std::min(payload.size(), maxChunk));
    try {
        for (std::size_t at = 0; at < payload.size(); at += maxChunk) {
            const auto chunk = payload.subspan(at, std::min(maxChunk, payload.size() - at));
            const auto length = static_cast<std::int64_t>(chunk.size());
            while (connSendWindow_ < length || windowOf(streamId) < length) co_await pump();
            frame.clear();
            DataFrame::serializeInto(frame, chunk, streamId, endStream && at + chunk.size() == payload.size());
            co_await writeAll(*stream_, frame);
            connSendWindow_ -= length;
            windowOf(streamId) -= length;
        }
        co_await stream_->flush();
    } catch (const IoError& error) {
        throw QuellinkError::socket(error);
    }
}

std::deque<Http2Client::Chunk>& Http2Client::streamQueue(std::uint32_t streamId) { return streamQueues_[streamId]; }

std::optional<Http2Client::Chunk> Http2Client::takeChunk(std::uint32_t streamId) {
    auto found = streamQueues_.find(streamId);
    if (found == streamQueues_.end() || found->second.empty()) return std::nullopt;
    Chunk chunk = std::move(found->second.front());
    found->second.pop_front();
    return chunk;
}

Awaitable<void> Http2Client::pump() {
    std::optional<Frame::Parsed> parsed;
    while (!(parsed = Frame::parse(readBuffer_))) {
        const auto had = readBuffer_.size();
        readBuffer_.resize(had + maxChunk);
        std::size_t got = 0;
        try {
            got = co_await stream_->read(std::span<std::uint8_t>(readBuffer_.data() + had, maxChunk));
        } catch (const IoError& error) {
            readBuffer_.resize(had);
            throw QuellinkError::socket(error);
        }
        readBuffer_.resize(had + got);
        if (got == 0) throw QuellinkError::unexpectedResponse("HTTP/2 connection closed by peer");
    }
    readBuffer_.erase(readBuffer_.begin(), readBuffer_.begin() + static_cast<std::ptrdiff_t>(parsed->used));

    auto& value = parsed->frame.value;
    if (auto* settings = std::get_if<SettingsFrame>(&value)) {
        if (settings->flags == frameFlag::ack) co_return;
        for (const auto& setting : settings->settings) {
            if (setting.id != Setting::Id::InitialWindowSize) continue;
            const std::int64_t change = std::int64_t{setting.value} - initialStreamSendWindow_;
            initialStreamSendWindow_ = setting.value;
            for (auto& [id, window] : streamSendWindow_) window += change;
        }
        co_await writeFlushed(SettingsFrame({}, settings->streamId, frameFlag::ack).serialize());
    } else if (auto* update = std::get_if<WindowUpdateFrame>(&value)) {
        if (update->streamId == 0)
            connSendWindow_ += update->increment;
        else
            windowOf(update->streamId) += update->increment;
    } else if (auto* data = std::get_if<DataFrame>(&value)) {
        const auto length = data->payload.size();
        if (log::enabled(log::Level::debug))
            log::debug(fmt::format("Got data frame for {} with {} bytes", data->streamId, length));
        streamQueues_[data->streamId].push_back(std::move(data->payload));
        if (length != 0) {
            // Credit goes back at once, on both levels, whatever the reader's pace.
            auto bytes = WindowUpdateFrame(static_cast<std::uint32_t>(length), 0).serialize();
            const auto forStream = WindowUpdateFrame(static_cast<std::uint32_t>(length), data->streamId).serialize();
            bytes.insert(bytes.end(), forStream.begin(), forStream.end());
            co_await writeFlushed(bytes);
        }
    } else if (auto* reset = std::get_if<RstStreamFrame>(&value)) {
        if (finishedFileStreams_.erase(reset->streamId) == 0)
            throw QuellinkError::xpc(XpcError{XpcErrorKind::HttpStreamReset, 0, {}});
        if (log::enabled(log::Level::debug))
            log::debug(fmt::format("Device reset finished file transfer stream {}", reset->streamId));
    }
    // HEADERS: the header block means nothing here.
}

}  // namespace tolvane::quellink::xpc::http2
