#include "appledevice/DisplayService.h"

#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>

#include <nlohmann/json.hpp>

#include "appledevice/CoreDeviceFeatureService.h"
#include "appledevice/DeviceScreen.h"
#include "appledevice/DeviceState.h"
#include "appledevice/RtpSender.h"
#include "appledevice/TunnelServices.h"
#include "protocols/displaystream/DisplayServiceClient.h"
#include "protocols/displaystream/Offers.h"
#include "protocols/displaystream/Protobuf.h"

namespace tolvane::appledevice {

namespace {

namespace negotiation = quellink::displaystream::negotiation;
namespace protobuf = quellink::displaystream::protobuf;
using Clock = std::chrono::steady_clock;

constexpr std::int64_t refusedCode = 9999;
constexpr std::int64_t pixelFormat420v = 875704438;

const PropertyList* entry(const PropertyList* value, std::string_view key) {
    const PlistDictionary* dictionary = value ? value->dictionary() : nullptr;
    return dictionary ? dictionary->find(key) : nullptr;
}

std::optional<std::int64_t> integerOf(const PropertyList* value) { return value ? value->int64() : std::nullopt; }

std::string textOf(const PropertyList* value) {
    const std::string* text = value ? value->string() : nullptr;
    return text ? *text : std::string();
}

// The SSRC of the offer's screen description.
std::uint64_t offeredSsrc(std::span<const std::uint8_t> blob) {
    protobuf::Decoder top(blob);
    while (auto field = top.nextField()) {
        if (field->number != 5 || field->isVarint) continue;
        protobuf::Decoder description(field->bytes);
        if (auto first = description.nextField(); first && first->number == 1 && first->isVarint) return first->varint;
    }
    return 0;
}

// The payload types the offer's screen description lists, in order.
std::vector<std::uint64_t> offeredPayloadTypes(std::span<const std::uint8_t> blob) {
    std::vector<std::uint64_t> types;
    protobuf::Decoder top(blob);
    while (auto field = top.nextField()) {
        if (field->number != 5 || field->isVarint) continue;
        protobuf::Decoder description(field->bytes);
        while (auto inner = description.nextField()) {
            if (inner->number != 3 || inner->isVarint) continue;
            protobuf::Decoder payload(inner->bytes);
            if (auto first = payload.nextField(); first && first->number == 1 && first->isVarint)
                types.push_back(first->varint);
        }
    }
    return types;
}

PlistDictionary displayFailure(const std::string& description, std::int64_t code = refusedCode) {
    return CoreDeviceFeatureService::error(description, code);
}

}  // namespace

struct MediaStreams::Stream {
    MediaStreamInfo info;
    PropertyList options;
    std::unique_ptr<RtpSender> sender;
    Clock::duration timeout = std::chrono::seconds(10);
    Clock::time_point lastHeard = Clock::now();
    std::uint64_t heard = 0;
};

MediaStreams::MediaStreams() : watcher_([this] { watch(); }) {}

MediaStreams::~MediaStreams() {
    {
        std::lock_guard lock(mutex_);
        ending_ = true;
    }
    wake_.notify_all();
    watcher_.join();
    stopAll();
}

PlistDictionary MediaStreams::start(const PropertyList& parameters, DeviceScreen* screen, const ServiceNetwork& network) {
    StreamRefusal refusal;
    {
        std::lock_guard lock(mutex_);
        refusal = refusal_;
    }
    if (refusal == StreamRefusal::Busy)
        return displayFailure("The device microphone or camera is currently in use.", 9022);
    const PropertyList* options = entry(&parameters, "options");
    auto session = tolvane::Uuid::parse(textOf(entry(entry(options, "avcMediaStreamOptionClientSessionID"), "uuid")));
    if (!session) return displayFailure("The stream has no client session.");
    auto stream = std::make_unique<Stream>();
    stream->info.session = *session;
    stream->info.type = textOf(entry(&parameters, "type"));
    stream->options = options ? *options : PropertyList(PlistDictionary{});
    StartRecord record{*session, stream->info.type, integerOf(entry(&parameters, "receiverPort")).value_or(0), 0, 0};
    std::int64_t seconds = integerOf(entry(&parameters, "timeout")).value_or(10);
    stream->timeout = std::chrono::seconds(std::clamp<std::int64_t>(seconds, 1, 3600));

    PlistDictionary config;
    if (stream->info.type == "video") {
        const PropertyList* offer = entry(&parameters, "negotiatorOffer");
        if (!offer || !offer->data()) return displayFailure("The stream has no negotiator offer.");
        std::int64_t mode = 0;
        std::vector<std::uint64_t> types;
        try {
            PropertyList offerList = PropertyList::read(*offer->data());
            mode = integerOf(entry(&offerList, negotiation::modeKey)).value_or(0);
            std::vector<std::uint8_t> blob = negotiation::answerMediaBlobBytes(*offer->data());
            types = offeredPayloadTypes(blob);
            record.ssrc = offeredSsrc(blob);
            record.mode = mode;
            std::lock_guard lock(mutex_);
            if (starts_.size() == 64) starts_.erase(starts_.begin());
            starts_.push_back(record);
        } catch (const std::exception& error) {
            return displayFailure(std::string("The negotiator offer can't be read: ") + error.what());
        }
        bool standard = mode != negotiation::highQualityVideoMode;
        if (refusal == StreamRefusal::HighQuality && !standard)
            return displayFailure("The high-quality stream isn't available now.");
        if (refusal == StreamRefusal::VideoAlone) {
            std::lock_guard lock(mutex_);
            bool withAudio = std::any_of(streams_.begin(), streams_.end(), [&](const auto& other) {
                return other->info.type == "audio" && other->info.session == *session;
            });
            if (!withAudio) return displayFailure("The video stream needs its audio stream.");
        }
        bool hevc = std::find(types.begin(), types.end(), negotiation::hevcPayloadType) != types.end();
        bool h264 = std::find(types.begin(), types.end(), negotiation::h264PayloadType) != types.end();
        if (!hevc && !h264) return displayFailure("None of the offered formats can be sent.");
        std::int64_t display = integerOf(entry(entry(options, "VideoStreamForDisplayID"), "int")).value_or(1);
        if (display != 1) return displayFailure("There is no display " + std::to_string(display) + ".");
        if (!screen) return displayFailure("The screen isn't ready.");

        ScreenPicture picture = screen->picture();
        int divisor = standard ? 2 : 1;
        RtpSenderSettings settings;
        settings.codec = hevc ? VideoCodec::Hevc : VideoCodec::H264;
        settings.payloadType = static_cast<std::uint8_t>(hevc ? negotiation::hevcPayloadType : negotiation::h264PayloadType);
        settings.width = (picture.width / divisor) & ~1;
        settings.height = (picture.height / divisor) & ~1;
        settings.frameRate = standard ? 30 : 60;
        settings.ssrc = negotiation::randomSsrc();
        settings.hostAddress = textOf(entry(&parameters, "receiverIP"));
        std::int64_t port = integerOf(entry(&parameters, "receiverPort")).value_or(0);
        if (port <= 0 || port > 65535) return displayFailure("The receiver port is out of range.");
        settings.hostPort = static_cast<std::uint16_t>(port);
        settings.socket = network.bindUdp(0);
        if (settings.socket < 0) return displayFailure("The stream's socket can't be bound.");
        try {
            stream->sender = std::make_unique<RtpSender>(*screen, settings);
        } catch (const std::exception& error) {
            return displayFailure(std::string("The stream can't be sent: ") + error.what());
        }
        {
            std::lock_guard lock(mutex_);
            stream->sender->setPace(pace_);
        }
        stream->sender->start();
        stream->info.codec = hevc ? "hevc" : "h264";
        stream->info.width = settings.width;
        stream->info.height = settings.height;
        std::int64_t maxBitrate = standard ? 6000000 : 20000000;
        config.set("PixelFormat", PropertyList(pixelFormat420v));
        config.set("TxPayloadType", PropertyList(std::int64_t{settings.payloadType}));
        config.set("CustomWidth", PropertyList(std::int64_t{settings.width}));
        config.set("CustomHeight", PropertyList(std::int64_t{settings.height}));
        config.set("Framerate", PropertyList(std::int64_t{settings.frameRate}));
        config.set("TXMaxBitrate", PropertyList(maxBitrate));
        config.set("TXMinBitrate", PropertyList(maxBitrate / 10));
    } else if (stream->info.type != "audio") {
        return displayFailure("The stream type " + stream->info.type + " isn't supported.");
    }
    PlistDictionary connection;
    connection.set("streamConfig", PropertyList(std::move(config)));
    connection.set("options", stream->options);
    PlistDictionary answer;
    answer.set("connection", PropertyList(std::move(connection)));
    {
        std::lock_guard lock(mutex_);
        streams_.push_back(std::move(stream));
    }
    wake_.notify_all();
    return CoreDeviceFeatureService::output(PropertyList(std::move(answer)));
}

PlistDictionary MediaStreams::status() const {
    std::lock_guard lock(mutex_);
    PropertyList::Array sessions;
    for (const auto& stream : streams_) {
        PlistDictionary connection;
        connection.set("options", stream->options);
        PlistDictionary session;
        session.set("connection", PropertyList(std::move(connection)));
        session.set("type", PropertyList(stream->info.type));
        sessions.push_back(PropertyList(std::move(session)));
    }
    PlistDictionary out;
    out.set("running", PropertyList(!sessions.empty()));
    out.set("sessions", PropertyList(std::move(sessions)));
    return out;
}

void MediaStreams::stopAll() {
    std::vector<std::unique_ptr<Stream>> stopped;
    {
        std::lock_guard lock(mutex_);
        stopped.swap(streams_);
    }
    for (auto& stream : stopped)
        if (stream->sender) stream->sender->stop();
}

std::vector<MediaStreamInfo> MediaStreams::list() const {
    std::lock_guard lock(mutex_);
    std::vector<MediaStreamInfo> out;
    for (const auto& stream : streams_) {
        MediaStreamInfo info = stream->info;
        if (stream->sender) info.frames = stream->sender->counters().frames;
        out.push_back(std::move(info));
    }
    return out;
}

std::vector<StartRecord> MediaStreams::starts() const {
    std::lock_guard lock(mutex_);
    return starts_;
}

void MediaStreams::setRefusal(StreamRefusal refusal) {
    std::lock_guard lock(mutex_);
    refusal_ = refusal;
}

void MediaStreams::setPace(std::chrono::milliseconds pace) {
    std::lock_guard lock(mutex_);
    pace_ = pace;
    for (const auto& stream : streams_)
        if (stream->sender) stream->sender->setPace(pace);
}

void MediaStreams::addForeign() {
    auto stream = std::make_unique<Stream>();
    stream->info.session = tolvane::Uuid::random();
    stream->info.type = "video";
    stream->info.foreign = true;
    PlistDictionary id;
    id.set("uuid", PropertyList(stream->info.session.string()));
    PlistDictionary options;
    options.set("avcMediaStreamOptionClientSessionID", PropertyList(std::move(id)));
    stream->options = PropertyList(std::move(options));
    std::lock_guard lock(mutex_);
    streams_.push_back(std::move(stream));
}

// Ends the streams whose host has gone quiet: a video stream when none of
// the host's RTCP has come for its time-out, an audio stream when no video
// stream of its session has been heard for as long.
void MediaStreams::watch() {
    std::unique_lock lock(mutex_);
    while (!ending_) {
        // Nothing to watch until a stream runs.
        wake_.wait(lock, [this] { return ending_ || !streams_.empty(); });
        wake_.wait_for(lock, std::chrono::milliseconds(200));
        if (ending_) break;
        Clock::time_point now = Clock::now();
        for (auto& stream : streams_) {
            if (!stream->sender) continue;
            RtpSender::Counters counters = stream->sender->counters();
            std::uint64_t heard = counters.receiverReports + counters.frameAcknowledgements + counters.receiverControls +
                                  counters.keyFrameRequests;
            if (heard != stream->heard) {
                stream->heard = heard;
                stream->lastHeard = now;
            }
        }
        for (auto& stream : streams_) {
            if (stream->sender || stream->info.foreign) continue;
            for (const auto& video : streams_)
                if (video->sender && video->info.session == stream->info.session)
                    stream->lastHeard = std::max(stream->lastHeard, video->lastHeard);
        }
        std::vector<std::unique_ptr<Stream>> quiet;
        for (auto it = streams_.begin(); it != streams_.end();) {
            if (!(*it)->info.foreign && now - (*it)->lastHeard > (*it)->timeout) {
                quiet.push_back(std::move(*it));
                it = streams_.erase(it);
            } else {
                ++it;
            }
        }
        if (quiet.empty()) continue;
        lock.unlock();
        for (auto& stream : quiet)
            if (stream->sender) stream->sender->stop();
        quiet.clear();
        lock.lock();
    }
}

std::shared_ptr<RemoteXpcConnection::Handler> displayServiceHandler(DeviceState& device, const ServiceNetwork& network) {
    namespace ds = quellink::displaystream;
    CoreDeviceFeatureService service;
    MediaStreams& streams = device.mediaStreams();
    // The service looks a request up by its action when it names one, else
    // by its feature: the start and the stop are taken in either form, by
    // their feature alone or with their action beside it.
    auto both = [&service](std::string_view feature, std::string_view action,
                           const CoreDeviceFeatureService::Responder& responder) {
        service.on(std::string(feature), responder);
        service.on(std::string(action), responder);
    };
    both(ds::startMediaStreamFeature, ds::startMediaStreamAction,
         [&device, &streams, &network](const CoreDeviceRequest& request) {
             return std::vector<PropertyList>{PropertyList(streams.start(request.input, device.screen(), network))};
         });
    service.on(std::string(ds::serverStatusFeature), [&streams](const CoreDeviceRequest&) {
        return std::vector<PropertyList>{CoreDeviceFeatureService::output(PropertyList(streams.status()))};
    });
    both(ds::stopMediaStreamFeature, ds::stopMediaStreamAction, [&streams](const CoreDeviceRequest&) {
        streams.stopAll();
        return std::vector<PropertyList>{CoreDeviceFeatureService::output(PropertyList(PlistDictionary{}))};
    });
    return service.handler();
}

std::optional<std::string> displayControl(DeviceState& state, const std::string& command, std::istream& arguments) {
    if (command == "streams") {
        auto list = nlohmann::json::array();
        for (const auto& stream : state.mediaStreams().list())
            list.push_back({{"session", stream.session.string()},
                            {"type", stream.type},
                            {"codec", stream.codec},
                            {"width", stream.width},
                            {"height", stream.height},
                            {"foreign", stream.foreign},
                            {"frames", stream.frames}});
        return "ok " + list.dump();
    }
    if (command == "stream-refuse") {
        std::string what;
        arguments >> what;
        const std::pair<const char*, StreamRefusal> refusals[] = {{"none", StreamRefusal::None},
                                                                  {"high", StreamRefusal::HighQuality},
                                                                  {"video-alone", StreamRefusal::VideoAlone},
                                                                  {"busy", StreamRefusal::Busy}};
        for (const auto& [name, refusal] : refusals) {
            if (what == name) {
                state.mediaStreams().setRefusal(refusal);
                return "ok";
            }
        }
        return "error stream-refuse takes none, high, video-alone or busy";
    }
    if (command == "stream-starts") {
        auto list = nlohmann::json::array();
        for (const auto& start : state.mediaStreams().starts())
            list.push_back({{"session", start.session.string()},
                            {"type", start.type},
                            {"receiverPort", start.receiverPort},
                            {"ssrc", start.ssrc},
                            {"mode", start.mode}});
        return "ok " + list.dump();
    }
    if (command == "stream-pace") {
        long long milliseconds = -1;
        arguments >> milliseconds;
        if (milliseconds < 0) return "error stream-pace takes a number of milliseconds";
        state.mediaStreams().setPace(std::chrono::milliseconds(milliseconds));
        return "ok";
    }
    if (command == "stream-foreign") {
        state.mediaStreams().addForeign();
        return "ok";
    }
    return std::nullopt;
}

namespace {

const TunnelServiceRegistration displayService{TunnelService{
    "com.apple.coredevice.displayservice",
    {coreDeviceEntitlement, 0, true, {}, 1},
    [](TunnelContext& context) { return displayServiceHandler(context.device, context.network); },
    {},
    true}};

}  // namespace

}  // namespace tolvane::appledevice
