#include "Rtcp.h"

#include <algorithm>

namespace tolvane::quellink::displaystream::rtcp {

namespace {

void put16(Packet& out, std::uint32_t value) {
    out.push_back(static_cast<std::uint8_t>(value >> 8));
    out.push_back(static_cast<std::uint8_t>(value));
}

void put32(Packet& out, std::uint32_t value) {
    out.push_back(static_cast<std::uint8_t>(value >> 24));
    out.push_back(static_cast<std::uint8_t>(value >> 16));
    out.push_back(static_cast<std::uint8_t>(value >> 8));
    out.push_back(static_cast<std::uint8_t>(value));
}

std::uint32_t read32(const std::uint8_t* p) {
    return static_cast<std::uint32_t>(p[0]) << 24 | static_cast<std::uint32_t>(p[1]) << 16 |
           static_cast<std::uint32_t>(p[2]) << 8 | p[3];
}

// Starts a packet with its common header; the length is set by finish().
std::size_t begin(Packet& out, std::uint8_t first, std::uint8_t type) {
    std::size_t start = out.size();
    out.push_back(first);
    out.push_back(type);
    put16(out, 0);
    return start;
}

void finish(Packet& out, std::size_t start) {
    std::size_t words = (out.size() - start) / 4 - 1;
    out[start + 2] = static_cast<std::uint8_t>(words >> 8);
    out[start + 3] = static_cast<std::uint8_t>(words);
}

void appendReceiverReport(Packet& out, std::uint32_t ssrc, std::span<const ReportBlock> blocks) {
    std::size_t count = std::min(blocks.size(), maxReportBlocks);
    std::size_t start = begin(out, static_cast<std::uint8_t>(0x80 + count), receiverReportType);
    put32(out, ssrc);
    for (std::size_t i = 0; i < count; ++i) {
        const ReportBlock& block = blocks[i];
        put32(out, block.ssrc);
        out.push_back(block.fractionLost);
        out.push_back(static_cast<std::uint8_t>(block.cumulativeLost >> 16));
        put16(out, block.cumulativeLost & 0xFFFF);
        put32(out, block.extendedHighestSequence);
        put32(out, block.jitter);
        put32(out, block.lastSenderReport);
        put32(out, block.delaySinceSenderReport);
    }
    finish(out, start);
}

void appendSdes(Packet& out, std::uint32_t ssrc, std::span<const std::uint8_t> cname) {
    std::size_t length = std::min<std::size_t>(cname.size(), 255);
    std::size_t start = begin(out, 0x81, sourceDescriptionType);
    put32(out, ssrc);
    out.push_back(1);
    out.push_back(static_cast<std::uint8_t>(length));
    out.insert(out.end(), cname.begin(), cname.begin() + static_cast<std::ptrdiff_t>(length));
    // The item list ends with a zero byte, then the chunk is padded to a word.
    out.push_back(0);
    while ((out.size() - start) % 4 != 0) out.push_back(0);
    finish(out, start);
}

void appendPli(Packet& out, std::uint32_t senderSsrc, std::uint32_t mediaSsrc) {
    std::size_t start = begin(out, 0x81, payloadFeedbackType);
    put32(out, senderSsrc);
    put32(out, mediaSsrc);
    finish(out, start);
}

void appendFir(Packet& out, std::uint32_t senderSsrc, std::uint32_t mediaSsrc, std::uint8_t sequence) {
    std::size_t start = begin(out, 0x84, payloadFeedbackType);
    put32(out, senderSsrc);
    put32(out, 0);
    put32(out, mediaSsrc);
    out.push_back(sequence);
    out.push_back(0);
    put16(out, 0);
    finish(out, start);
}

}  // namespace

Packet buildReceiverReport(std::uint32_t ssrc, std::span<const ReportBlock> blocks) {
    Packet out;
    out.reserve(8 + 24 * std::min(blocks.size(), maxReportBlocks));
    appendReceiverReport(out, ssrc, blocks);
    return out;
}

Packet buildSdes(std::uint32_t ssrc, std::span<const std::uint8_t> cname) {
    Packet out;
    appendSdes(out, ssrc, cname);
    return out;
}

Packet buildLiveness(std::uint32_t ssrc, std::span<const std::uint8_t> cname, std::span<const ReportBlock> blocks) {
    Packet out;
    appendReceiverReport(out, ssrc, blocks);
    appendSdes(out, ssrc, cname);
    return out;
}

Packet buildPli(std::uint32_t senderSsrc, std::uint32_t mediaSsrc) {
    Packet out;
    appendPli(out, senderSsrc, mediaSsrc);
    return out;
}

Packet buildFir(std::uint32_t senderSsrc, std::uint32_t mediaSsrc, std::uint8_t sequence) {
    Packet out;
    appendFir(out, senderSsrc, mediaSsrc, sequence);
    return out;
}

Packet buildKeyframeRequest(std::uint32_t ssrc, std::span<const std::uint8_t> cname, std::uint32_t mediaSsrc,
                            std::span<const ReportBlock> blocks, std::uint8_t sequence) {
    Packet out;
    appendReceiverReport(out, ssrc, blocks);
    appendSdes(out, ssrc, cname);
    appendPli(out, ssrc, mediaSsrc);
    appendFir(out, ssrc, mediaSsrc, sequence);
    return out;
}

Packet buildRctl(std::uint32_t ssrc, std::uint32_t elapsedMilliseconds, std::uint32_t frames, std::uint32_t span) {
    Packet out;
    out.reserve(32);
    std::size_t start = begin(out, 0x80, applicationType);
    put32(out, ssrc);
    out.insert(out.end(), {'R', 'C', 'T', 'L', 0x85, 0x00, 0x00, 0x04});
    put16(out, frames & 0xFFFF);
    put16(out, 0);
    put32(out, 0);
    put16(out, elapsedMilliseconds & 0xFFFF);
    put16(out, 0);
    put16(out, span & 0xFFFF);
    put16(out, 0);
    finish(out, start);
    return out;
}

Packet buildFrameAck(std::uint32_t ssrc, std::uint32_t rtpTimestamp) {
    Packet out;
    out.reserve(16);
    std::size_t start = begin(out, 0x80, applicationType);
    put32(out, ssrc);
    put32(out, 5);
    put32(out, rtpTimestamp);
    finish(out, start);
    return out;
}

bool isRtcp(std::span<const std::uint8_t> datagram) {
    return datagram.size() >= 2 && datagram[1] >= 200 && datagram[1] <= 206;
}

std::optional<SenderReport> SenderReport::parseFirst(std::span<const std::uint8_t> datagram) {
    std::size_t offset = 0;
    while (datagram.size() - offset >= 4) {
        const std::uint8_t* p = datagram.data() + offset;
        std::size_t words = static_cast<std::size_t>(p[2] << 8 | p[3]);
        std::size_t end = offset + 4 + 4 * words;
        if (end > datagram.size()) return std::nullopt;
        if (p[1] == senderReportType && words >= 3) {
            SenderReport report;
            report.ssrc = read32(p + 4);
            report.ntpSeconds = read32(p + 8);
            report.ntpFraction = read32(p + 12);
            report.ntpMiddle = (report.ntpSeconds << 16) | (report.ntpFraction >> 16);
            if (words >= 4) report.rtpTimestamp = read32(p + 16);
            return report;
        }
        offset = end;
    }
    return std::nullopt;
}

}  // namespace tolvane::quellink::displaystream::rtcp
