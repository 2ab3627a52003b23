#include "appledevice/RtpSender.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <thread>
#include <utility>

#include "appledevice/DeviceScreen.h"
#include "screens/VideoEncoder.h"
#include "foundation/ThreadStart.h"

namespace tolvane::appledevice {

namespace {

using Clock = std::chrono::steady_clock;

// Seconds from 1900 (NTP) to 1970 (Unix).
constexpr std::uint64_t ntpEpochOffset = 2208988800ULL;

void put16(std::vector<std::uint8_t>& out, std::uint32_t value) {
    out.push_back(static_cast<std::uint8_t>(value >> 8));
    out.push_back(static_cast<std::uint8_t>(value));
}

void put32(std::vector<std::uint8_t>& out, std::uint32_t value) {
    put16(out, value >> 16);
    put16(out, value & 0xFFFF);
}

// The NAL units of an Annex B byte stream (3- or 4-byte start codes).
std::vector<std::span<const std::uint8_t>> nalUnits(std::span<const std::uint8_t> stream) {
    std::vector<std::span<const std::uint8_t>> units;
    std::size_t i = 0, start = std::string::npos;
    auto close = [&](std::size_t end) {
        if (start == std::string::npos) return;
        // Trailing zero bytes belong to the next start code.
        while (end > start && stream[end - 1] == 0) --end;
        if (end > start) units.push_back(stream.subspan(start, end - start));
    };
    while (i + 2 < stream.size()) {
        if (stream[i] == 0 && stream[i + 1] == 0 && stream[i + 2] == 1) {
            close(i);
            i += 3;
            start = i;
        } else {
            ++i;
        }
    }
    close(stream.size());
    return units;
}

std::size_t headerBytes(VideoCodec codec) { return codec == VideoCodec::H264 ? 1 : 2; }

// The aggregation packet of units first..last: STAP-A or AP.
std::vector<std::uint8_t> aggregate(VideoCodec codec, std::span<const std::span<const std::uint8_t>> units) {
    std::vector<std::uint8_t> out;
    if (codec == VideoCodec::H264) {
        std::uint8_t nri = 0;
        for (auto unit : units) nri = std::max<std::uint8_t>(nri, unit[0] & 0x60);
        out.push_back(static_cast<std::uint8_t>(nri | 24));
    } else {
        // Type 48 with the lowest layer and temporal id of the units.
        std::uint8_t tid = 7;
        for (auto unit : units) tid = std::min<std::uint8_t>(tid, unit[1] & 0x07);
        out.push_back(48 << 1);
        out.push_back(tid);
    }
    for (auto unit : units) {
        put16(out, static_cast<std::uint32_t>(unit.size()));
        out.insert(out.end(), unit.begin(), unit.end());
    }
    return out;
}

void fragment(VideoCodec codec, std::span<const std::uint8_t> unit, std::size_t maxPayload,
              std::vector<RtpPayload>& out) {
    std::vector<std::uint8_t> header;
    std::uint8_t type = 0;
    if (codec == VideoCodec::H264) {
        header = {static_cast<std::uint8_t>((unit[0] & 0xE0) | 28)};
        type = unit[0] & 0x1F;
    } else {
        header = {static_cast<std::uint8_t>((unit[0] & 0x81) | (49 << 1)), unit[1]};
        type = (unit[0] >> 1) & 0x3F;
    }
    auto data = unit.subspan(headerBytes(codec));
    std::size_t chunk = maxPayload - header.size() - 1;
    for (std::size_t offset = 0; offset < data.size(); offset += chunk) {
        std::size_t size = std::min(chunk, data.size() - offset);
        RtpPayload payload;
        payload.bytes = header;
        std::uint8_t bits = type;
        if (offset == 0) bits |= 0x80;
        if (offset + size == data.size()) bits |= 0x40;
        payload.bytes.push_back(bits);
        payload.bytes.insert(payload.bytes.end(), data.begin() + static_cast<std::ptrdiff_t>(offset),
                             data.begin() + static_cast<std::ptrdiff_t>(offset + size));
        out.push_back(std::move(payload));
    }
}

std::uint32_t read32(const std::uint8_t* p) {
    return static_cast<std::uint32_t>(p[0]) << 24 | static_cast<std::uint32_t>(p[1]) << 16 |
           static_cast<std::uint32_t>(p[2]) << 8 | p[3];
}

}  // namespace

std::vector<RtpPayload> packetize(VideoCodec codec, std::span<const std::uint8_t> accessUnit, std::size_t maxPayload) {
    const std::size_t header = headerBytes(codec);
    maxPayload = std::max<std::size_t>(maxPayload, header + 2);
    std::vector<RtpPayload> out;
    auto units = nalUnits(accessUnit);
    std::erase_if(units, [&](auto unit) { return unit.size() < header; });
    std::size_t i = 0;
    while (i < units.size()) {
        if (units[i].size() > maxPayload) {
            fragment(codec, units[i], maxPayload, out);
            ++i;
            continue;
        }
        // As many following units as fit one aggregation packet.
        std::size_t size = header + 2 + units[i].size(), j = i + 1;
        while (j < units.size() && size + 2 + units[j].size() <= maxPayload) size += 2 + units[j++].size();
        if (j - i == 1) {
            out.push_back({std::vector<std::uint8_t>(units[i].begin(), units[i].end()), false});
        } else {
            out.push_back({aggregate(codec, std::span(units).subspan(i, j - i)), false});
        }
        i = j;
    }
    if (!out.empty()) out.back().marker = true;
    return out;
}

std::vector<std::uint8_t> rtpPacket(std::uint8_t payloadType, bool marker, std::uint16_t sequence,
                                    std::uint32_t timestamp, std::uint32_t ssrc, std::span<const std::uint8_t> payload) {
    std::vector<std::uint8_t> out;
    out.reserve(12 + payload.size());
    out.push_back(0x80);
    out.push_back(static_cast<std::uint8_t>((marker ? 0x80 : 0) | (payloadType & 0x7F)));
    put16(out, sequence);
    put32(out, timestamp);
    put32(out, ssrc);
    out.insert(out.end(), payload.begin(), payload.end());
    return out;
}

namespace {

constexpr auto keepAliveInterval = std::chrono::seconds(20);

}  // namespace

struct RtpSender::Impl {
    Impl(DeviceScreen& screen, RtpSenderSettings settings) : screen(screen), settings(std::move(settings)) {}
    ~Impl() {
        stop();
        if (settings.socket >= 0) ::close(settings.socket);
        for (int fd : wake)
            if (fd >= 0) ::close(fd);
    }

    DeviceScreen& screen;
    RtpSenderSettings settings;
    sockaddr_storage host{};
    socklen_t hostLength = 0;
    int wake[2] = {-1, -1};  // a byte written to [1] wakes the RTCP reader

    std::mutex mutex;
    bool running = false;
    bool stopping = false;
    bool keyWanted = true;
    std::chrono::milliseconds pace{0};
    OwnThread encoder;
    OwnThread reader;
    Counters counts;
    std::uint16_t sequence = 0;
    std::uint32_t packetsSent = 0;
    std::uint32_t octetsSent = 0;
    Clock::time_point start = Clock::now();
    std::uint32_t timestampBase = 0;

    std::uint32_t rtpNow(Clock::time_point at) const {
        auto ticks = std::chrono::duration_cast<std::chrono::microseconds>(at - start).count() *
                     static_cast<std::int64_t>(settings.clockRate) / 1000000;
        return timestampBase + static_cast<std::uint32_t>(ticks);
    }

    void sendDatagram(std::span<const std::uint8_t> bytes) {
        // A datagram the network drops is as lost as one UDP drops.
        ::sendto(settings.socket, bytes.data(), bytes.size(), MSG_NOSIGNAL, reinterpret_cast<sockaddr*>(&host),
                 hostLength);
    }

    void stop() {
        {
            std::lock_guard lock(mutex);
            if (!running) return;
            stopping = true;
        }
        const std::uint8_t byte = 1;
        [[maybe_unused]] auto written = ::write(wake[1], &byte, 1);
        if (encoder.joinable()) encoder.join();
        if (reader.joinable()) reader.join();
        std::lock_guard lock(mutex);
        running = false;
    }

    bool shouldStop() {
        std::lock_guard lock(mutex);
        return stopping;
    }

    void encodeLoop() {
        screens::VideoEncoder::Options options;
        options.codec = settings.codec == VideoCodec::Hevc ? screens::VideoEncoder::Codec::Hevc
                                                           : screens::VideoEncoder::Codec::H264;
        options.width = settings.width;
        options.height = settings.height;
        options.frameRate = settings.frameRate;
        std::optional<screens::VideoEncoder> video;
        try {
            video.emplace(options);
        } catch (const std::exception&) {
            return;
        }
        std::uint64_t seen = screen.generation();
        auto lastFrame = Clock::now() - std::chrono::hours(1);
        // A still screen sends nothing, as a real device's does, but for a
        // rare keep-alive of the same picture.
        const auto repeat = keepAliveInterval;
        for (;;) {
            bool key = false;
            bool waiting = false;
            {
                std::unique_lock lock(mutex);
                if (stopping) return;
                waiting = Clock::now() - lastFrame < pace;
                if (!waiting) key = std::exchange(keyWanted, false);
            }
            std::uint64_t now = screen.generation();
            if (waiting) {
                // The picture waits for its turn on a slow link.
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
            } else if (key || now != seen || Clock::now() - lastFrame >= repeat) {
                seen = now;
                lastFrame = Clock::now();
                ScreenPicture picture = screen.picture();
                std::vector<screens::EncodedPacket> packets;
                try {
                    packets = video->encode(picture.width, picture.height, picture.pixels,
                                            std::chrono::duration_cast<std::chrono::microseconds>(lastFrame - start).count(),
                                            key);
                } catch (const std::exception&) {
                    return;
                }
                std::uint32_t timestamp = rtpNow(lastFrame);
                for (const auto& packet : packets) sendAccessUnit(packet, timestamp);
            } else {
                // A change of the screen wakes this at once; a key frame asked
                // for, a stop and the next repeat are seen within a slice.
                screen.waitForChange(seen, std::chrono::milliseconds(20));
            }
        }
    }

    void sendAccessUnit(const screens::EncodedPacket& packet, std::uint32_t timestamp) {
        auto payloads = packetize(settings.codec, packet.bytes, settings.maxPayload);
        for (const auto& payload : payloads) {
            auto datagram = rtpPacket(settings.payloadType, payload.marker, sequence, timestamp, settings.ssrc,
                                      payload.bytes);
            sendDatagram(datagram);
            std::lock_guard lock(mutex);
            ++sequence;
            ++packetsSent;
            octetsSent += static_cast<std::uint32_t>(payload.bytes.size());
            ++counts.packets;
        }
        std::lock_guard lock(mutex);
        ++counts.frames;
        if (packet.key) ++counts.keyFrames;
    }

    void senderReport() {
        auto wall = std::chrono::system_clock::now().time_since_epoch();
        auto micros = std::chrono::duration_cast<std::chrono::microseconds>(wall).count();
        std::uint64_t seconds = static_cast<std::uint64_t>(micros / 1000000) + ntpEpochOffset;
        std::uint64_t fraction = (static_cast<std::uint64_t>(micros % 1000000) << 32) / 1000000;
        std::vector<std::uint8_t> report;
        report.push_back(0x80);
        report.push_back(200);
        put16(report, 6);
        put32(report, settings.ssrc);
        put32(report, static_cast<std::uint32_t>(seconds));
        put32(report, static_cast<std::uint32_t>(fraction));
        put32(report, rtpNow(Clock::now()));
        {
            std::lock_guard lock(mutex);
            put32(report, packetsSent);
            put32(report, octetsSent);
        }
        sendDatagram(report);
    }

    // One datagram of the host's RTCP: its packets one by one.
    void hostRtcp(std::span<const std::uint8_t> datagram) {
        std::size_t offset = 0;
        while (datagram.size() - offset >= 4) {
            const std::uint8_t* p = datagram.data() + offset;
            std::size_t end = offset + 4 + 4 * static_cast<std::size_t>(p[2] << 8 | p[3]);
            if (end > datagram.size()) return;
            std::size_t size = end - offset;
            std::uint8_t subtype = p[0] & 0x1F;
            std::lock_guard lock(mutex);
            if (p[1] == 206 && (subtype == 1 || subtype == 4)) {
                // A picture loss indication or a full intra request.
                ++counts.keyFrameRequests;
                keyWanted = true;
            } else if (p[1] == 204 && size >= 12 && std::memcmp(p + 8, "RCTL", 4) == 0) {
                ++counts.receiverControls;
            } else if (p[1] == 204 && size >= 16 && read32(p + 8) == 5) {
                ++counts.frameAcknowledgements;
            } else if (p[1] == 201) {
                ++counts.receiverReports;
            }
            offset = end;
        }
    }

    void readLoop() {
        auto nextReport = Clock::now();
        std::vector<std::uint8_t> buffer(65536);
        for (;;) {
            if (shouldStop()) return;
            auto now = Clock::now();
            if (now >= nextReport) {
                senderReport();
                nextReport = now + std::chrono::seconds(1);
            }
            pollfd fds[2] = {{settings.socket, POLLIN, 0}, {wake[0], POLLIN, 0}};
            auto wait = std::chrono::duration_cast<std::chrono::milliseconds>(nextReport - now).count();
            int ready = ::poll(fds, 2, static_cast<int>(std::max<std::int64_t>(wait, 1)));
            if (ready < 0 && errno != EINTR) return;
            if (fds[1].revents) return;
            if (fds[0].revents & POLLIN) {
                ssize_t n = ::recv(settings.socket, buffer.data(), buffer.size(), MSG_DONTWAIT);
                if (n > 0) hostRtcp(std::span(buffer.data(), static_cast<std::size_t>(n)));
            }
        }
    }
};

RtpSender::RtpSender(DeviceScreen& screen, RtpSenderSettings settings)
    : impl_(std::make_unique<Impl>(screen, std::move(settings))) {
    auto& s = *impl_;
    if (s.settings.socket < 0) throw std::runtime_error("the RTP sender has no socket");
    if (s.settings.width <= 0 || s.settings.height <= 0) throw std::runtime_error("the RTP sender has no picture size");
    auto* v6 = reinterpret_cast<sockaddr_in6*>(&s.host);
    auto* v4 = reinterpret_cast<sockaddr_in*>(&s.host);
    if (::inet_pton(AF_INET6, s.settings.hostAddress.c_str(), &v6->sin6_addr) == 1) {
        v6->sin6_family = AF_INET6;
        v6->sin6_port = htons(s.settings.hostPort);
        s.hostLength = sizeof(sockaddr_in6);
    } else if (::inet_pton(AF_INET, s.settings.hostAddress.c_str(), &v4->sin_addr) == 1) {
        v4->sin_family = AF_INET;
        v4->sin_port = htons(s.settings.hostPort);
        s.hostLength = sizeof(sockaddr_in);
    } else {
        throw std::runtime_error("not an address: " + s.settings.hostAddress);
    }
    if (::pipe2(s.wake, O_CLOEXEC | O_NONBLOCK) != 0) throw std::runtime_error("no pipe for the RTP sender");
    // A random start, as RFC 3550 asks.
    s.sequence = static_cast<std::uint16_t>(s.settings.ssrc * 2654435761u >> 16);
    s.timestampBase = s.settings.ssrc * 40503u;
}

RtpSender::~RtpSender() = default;

void RtpSender::start() {
    auto& s = *impl_;
    std::lock_guard lock(s.mutex);
    if (s.running || s.stopping) return;
    s.running = true;
    s.keyWanted = true;
    s.encoder = OwnThread([&s] { s.encodeLoop(); });
    s.reader = OwnThread([&s] { s.readLoop(); });
}

void RtpSender::stop() { impl_->stop(); }

void RtpSender::requestKeyFrame() {
    auto& s = *impl_;
    std::lock_guard lock(s.mutex);
    s.keyWanted = true;
}

void RtpSender::setPace(std::chrono::milliseconds pace) {
    std::lock_guard lock(impl_->mutex);
    impl_->pace = pace;
}

RtpSender::Counters RtpSender::counters() const {
    std::lock_guard lock(impl_->mutex);
    return impl_->counts;
}

std::uint16_t RtpSender::localPort() const {
    sockaddr_storage local{};
    socklen_t length = sizeof(local);
    if (::getsockname(impl_->settings.socket, reinterpret_cast<sockaddr*>(&local), &length) != 0) return 0;
    if (local.ss_family == AF_INET6) return ntohs(reinterpret_cast<sockaddr_in6*>(&local)->sin6_port);
    return ntohs(reinterpret_cast<sockaddr_in*>(&local)->sin_port);
}

const RtpSenderSettings& RtpSender::settings() const { return impl_->settings; }

}  // namespace tolvane::appledevice
