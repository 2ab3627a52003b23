/*
 * Starts a screen stream on the device, keeps its receive tasks going and releases it. A start
 * first tries to stop a stream already running, then binds a UDP port and makes an offer, falling
 * back step by step when the device refuses. Once an offer is accepted, the socket moves into a
 * receive task, and a shared record ties the tasks and the control connection to the functions
 * Media carries for key frames, stopping and ownership. The session identifier sent with the
 * starts is what a later stop uses to release only this session's stream.
 */
#include "ScreenStream.h"

#include <nlohmann/json.hpp>

#include "Callbacks.h"
#include "ConnectionAttempt.h"
#include "FailureVocabulary.h"
#include "StreamControl.h"
#include "StreamOffer.h"
#include "TaskHandle.h"
#include "VideoReceive.h"
#include "protocols/displaystream/DisplayServiceClient.h"
#include "protocols/quellink/QuellinkError.h"

namespace tolvane::bridge {

namespace {

namespace negotiation = quellink::displaystream::negotiation;
namespace displayservice = quellink::displaystream;
using StartClock = std::chrono::steady_clock;

// The sender-side ports, sent beside the device's address; the receiver-side ports are those the
// bound sockets got.
constexpr std::uint16_t audioSenderPort = 50000;
constexpr std::uint16_t videoSenderPort = 50001;
constexpr std::uint64_t clientSupportedFeatures = 140;
// Applies to the status query and to the stop separately, so a take-over can hold up the start for
// about twice this long.
constexpr auto takeOverLimit = std::chrono::seconds(2);
// Covers connecting and stopping together.
constexpr auto releaseLimit = std::chrono::seconds(4);

constexpr const char* takeOverText =
    "a stream was still running on the device (another app's, or ours from before a reconnect); stopped it to "
    "start ours";

// What a running stream's operations share: the link, its display-service
// connection, its tasks and its key-frame channel.
struct Running {
    Link link;
    quellink::rsd::RsdHandshake rsd;
    std::unique_ptr<stream::StreamControl> client;
    std::vector<TaskHandle> tasks;
    Callbacks callbacks;
    stream::KeyframeSender keyframes;
    tolvane::Uuid sessionId;
    // Set only from a confirmed release, so a stop that failed can be tried again.
    bool stopped = false;
};

// The start's sockets and flags, kept across its attempts.
struct StartState {
    stream::Endpoints endpoints;
    // Bound anew for each attempt, while the audio socket is bound once, when the audio leg is
    // first needed.
    std::optional<Udp> video;
    std::optional<Udp> audio;
    std::uint32_t audioSsrc = 0;
    std::uint16_t audioPort = 0;
    bool standard = false;
    bool withAudio = false;
    bool audioBound = false;
};

// A refusal lets the start go on to its next fallback; a fatal outcome ends it at once.
enum class Outcome { Success, Refusal, Fatal };

// The text is filled for failures, the negotiated answer for Success only. Fatal is the default,
// so an attempt nobody filled in can't pass for a stream.
struct Attempt {
    Outcome outcome = Outcome::Fatal;
    std::string text;
    stream::Negotiated negotiated;
};

Attempt fatal(std::string text) { return Attempt{Outcome::Fatal, std::move(text), {}}; }

// Stops a stream the device may have started in part; what happens is no
// matter to the start.
quellink::Awaitable<void> cleanUp(stream::StreamControl& control, const tolvane::Uuid& sessionId) {
    try {
        co_await stream::stopIfOurs(control, sessionId);
    } catch (const StepFailure&) {
    }
}

// Makes one attempt: the audio leg first when the start has one, then the video leg. An audio
// failure is fatal, while a video failure is sorted by its text. Both legs carry the same session
// identifier, under which cleanUp later asks for the stop.
quellink::Awaitable<Attempt> negotiate(stream::StreamControl& control, StartState& state, const displays::Shown& display,
                                       const tolvane::Uuid& sessionId) {
    const stream::Endpoints& ends = state.endpoints;
    if (state.withAudio && state.audioBound) {
        std::string callId = tolvane::Uuid::random().string();
        std::vector<std::uint8_t> offer;
        try {
            offer = negotiation::buildScreenAudioOfferWithSsrc(callId, ends.callInfo, state.audioSsrc);
        } catch (const quellink::QuellinkError& error) {
            co_return fatal("audio offer: " + error.debugText());
        }
        quellink::xpc::XPCDictionary parameters = stream::withTimeout(
            displayservice::buildStartAudioParameters(ends.receiverAddress, state.audioPort, ends.senderAddress,
                                                      audioSenderPort, offer, clientSupportedFeatures, sessionId));
        try {
            co_await control.start(std::move(parameters));
        } catch (const StepFailure& failure) {
            co_return fatal("audio startMediaStream: " + failure.text());
        }
    }

    // The video offer gets a call identifier of its own, apart from the audio one.
    std::string callId = tolvane::Uuid::random().string();
    std::vector<std::uint8_t> offer;
    try {
        offer = stream::videoOffer(callId, ends.callInfo, ends.videoSsrc,
                                   state.standard ? negotiation::standardVideoMode : negotiation::highQualityVideoMode);
    } catch (const StepFailure& failure) {
        co_return fatal(failure.text());
    }
    quellink::xpc::XPCDictionary parameters = stream::withTimeout(displayservice::buildStartVideoParameters(
        ends.receiverAddress, ends.videoPort, ends.senderAddress, videoSenderPort, offer, clientSupportedFeatures,
        sessionId, static_cast<std::uint64_t>(display.displayId)));
    std::optional<PropertyList> answer;
    // Carries the failure out of the handler, because co_await isn't allowed inside a catch block
    // and the clean-up has to be awaited.
    std::optional<std::string> failed;
    try {
        answer = co_await control.start(std::move(parameters));
    } catch (const StepFailure& failure) {
        failed = "video startMediaStream: " + failure.text();
    }
    if (failed) {
        // After a disconnect the clean-up would have to go over the same lost connection, so it is
        // left out; a busy answer skips it too. Any other failure may have left a stream half
        // started.
        if (!session::isDisconnect(*failed) && session::classify(*failed) != TB_FAILURE_BUSY)
            co_await cleanUp(control, sessionId);
        co_return Attempt{stream::isRefusal(*failed) ? Outcome::Refusal : Outcome::Fatal, *failed, {}};
    }

    // The device accepted, but its codec still has to be one this profile can use. H.264 passes
    // with the standard profile only; with high quality it counts as a refusal, so that the start
    // asks again with the standard one.
    stream::Negotiated read = stream::negotiated(*answer, state.standard);
    const char* message = nullptr;
    if (read.codec == stream::Codec::Other)
        message = "the device chose a codec Tolvane can't decode";
    else if (read.codec == stream::Codec::H264 && !state.standard)
        message = "the device answered the high-quality profile with H.264";
    if (!message) co_return Attempt{Outcome::Success, {}, std::move(read)};
    // The device has already started this stream, so it is stopped before the next attempt starts
    // another.
    co_await cleanUp(control, sessionId);
    co_return Attempt{Outcome::Refusal, std::string(message) + ": " + read.info.dump(), {}};
}

// The take-over: a stream already running is stopped, whoever owns it.
quellink::Awaitable<void> takeOver(stream::StreamControl& control, const Callbacks& callbacks) {
    // Stays empty when the query times out; that is treated like a device with nothing running,
    // and the start goes on.
    std::optional<PropertyList> status;
    try {
        quellink::Awaitable<PropertyList> asked = control.status();
        status = co_await quellink::withTimeout(std::move(asked), takeOverLimit);
    } catch (const StepFailure&) {
        co_return;
    }
    if (!status || !stream::runsStreams(*status)) co_return;
    try {
        quellink::Awaitable<void> stopping = control.stopAll();
        co_await quellink::withTimeout(std::move(stopping), takeOverLimit);
    } catch (const StepFailure&) {
    }
    callbacks.log(takeOverText);
}

// Turns a bind error into a StepFailure naming the leg, such as "bind_udp(video): " and the cause.
quellink::Awaitable<Udp> bindSocket(Link& link, const char* leg) {
    try {
        co_return co_await link.bindUdp();
    } catch (const UdpBindError& error) {
        throw StepFailure(std::string("bind_udp(") + leg + "): " + error.what());
    }
}

}  // namespace

namespace stream {

quellink::displaystream::negotiation::CallInfoBlob streamCallInfo() {
    quellink::displaystream::negotiation::CallInfoBlob info;
    info.field1 = 0;
    info.field2 = 1;
    // The bytes are the characters alone, with no terminating zero.
    auto bytes = [](std::string_view text) { return std::vector<std::uint8_t>(text.begin(), text.end()); };
    info.field3 = bytes("Mac17,7");
    info.field4 = bytes("2205.3.1");
    info.field5 = bytes("25F71");
    return info;
}

// Each of the three functions may be empty: requestKeyframe and stop then do nothing, and owner
// throws. The health must not be null, as idle, takeLink and health() dereference it.
Media::Media(Profile profile, displays::Shown display, std::string streamId, std::shared_ptr<Health> health,
             std::function<void()> keyframe, std::function<quellink::Awaitable<void>()> stop,
             std::function<quellink::Awaitable<Owner>()> owner)
    : profile_(profile),
      display_(std::move(display)),
      streamId_(std::move(streamId)),
      health_(std::move(health)),
      keyframe_(std::move(keyframe)),
      stop_(std::move(stop)),
      owner_(std::move(owner)) {}

void Media::requestKeyframe() const {
    if (keyframe_) keyframe_();
}

quellink::Awaitable<void> Media::stop() {
    if (stop_) co_await stop_();
}

quellink::Awaitable<Owner> Media::owner() {
    if (!owner_) throw StepFailure("server status: no display service");
    co_return co_await owner_();
}

std::chrono::steady_clock::duration Media::idle() const { return std::chrono::steady_clock::now() - health_->lastPacket; }

// The lost count can stand below zero, and it is then reported as 0: cast to unsigned, -1 would
// become an enormous loss. Nothing is awaited between reading and resetting, so on a
// single-threaded executor no packet is counted in between and dropped.
LinkNumbers Media::takeLink() {
    LinkNumbers numbers{health_->lost > 0 ? static_cast<std::uint64_t>(health_->lost) : 0, health_->packets,
                        health_->late};
    health_->lost = 0;
    health_->packets = 0;
    health_->late = {};
    return numbers;
}

// The steps are: connect the control, take over, attempt until one succeeds, announce the stream,
// then spawn the receivers. Everything before the spawning works on locals, so a failure there
// leaves no task behind.
quellink::Awaitable<Media> Media::start(Link& link, const quellink::rsd::RsdHandshake& rsd, const Callbacks& callbacks,
                                        displays::Shown display, const tolvane::Uuid& sessionId, bool standard) {
    std::unique_ptr<StreamControl> control;
    try {
        control = co_await DisplayControl::connect(link, rsd);
    } catch (...) {
        throw StepFailure("no display service: " + libraryDiagnostic(std::current_exception()));
    }

    StartState state;
    state.endpoints.receiverAddress = link.hostAddress();
    state.endpoints.senderAddress = link.deviceAddress();
    state.endpoints.callInfo = streamCallInfo();
    state.endpoints.videoSsrc = negotiation::randomSsrc();
    state.standard = standard;

    co_await takeOver(*control, callbacks);

    Attempt attempt;
    // From high quality, the attempts are high quality, standard video alone, then standard with
    // audio; a start asked for standard begins at the second. A refusal of the last one has no
    // fallback left and is thrown.
    for (;;) {
        // Frees the old socket before the new bind; emplace alone would evaluate the bind first
        // and hold two sockets for a while.
        state.video.reset();
        state.video.emplace(co_await bindSocket(link, "video"));
        state.endpoints.videoPort = state.video->localPort();
        attempt = co_await negotiate(*control, state, display, sessionId);
        if (attempt.outcome == Outcome::Success) break;
        if (attempt.outcome == Outcome::Fatal || (state.standard && state.withAudio)) throw StepFailure(attempt.text);
        std::string why = reason(attempt.text);
        callbacks.log(state.standard ? "the video stream alone was refused (" + why + "); asking with the system-audio leg"
                                     : "high-quality stream refused (" + why + "); using the standard profile");
        // Must come before standard is set: it adds the audio leg only when the refused attempt
        // was already a standard one. In the other order, a refused high-quality attempt would
        // skip the video-only attempt.
        state.withAudio = state.standard || state.withAudio;
        state.standard = true;
        if (state.withAudio && !state.audio) {
            state.audio.emplace(co_await bindSocket(link, "audio"));
            state.audioSsrc = negotiation::randomSsrc();
            state.audioPort = state.audio->localPort();
        }
        state.audioBound = state.withAudio;
    }

    if (!state.video) throw StepFailure("no video port");
    nlohmann::json info = std::move(attempt.negotiated.info);
    info["displayId"] = display.displayId;
    // Sent before the receive task is spawned, so the client hears of the stream before its first
    // frame. The mode is the one negotiated, which may be standard although high quality was asked
    // for.
    callbacks.event(TB_EVENT_STREAM_INFO,
                    state.standard ? negotiation::standardVideoMode : negotiation::highQualityVideoMode, info.dump());

    auto health = std::make_shared<Health>();
    auto executor = co_await asio::this_coro::executor;
    auto [keyframes, requests] = KeyframeRequests::make(executor);
    // Holds its own copies of the link, the handshake and the callbacks, since the caller's
    // references may be gone when the stream is stopped.
    auto running = std::make_shared<Running>(Running{link, rsd, std::move(control), {}, callbacks, keyframes, sessionId, false});
    // Only the info was moved out of the negotiated answer above, so the codec can still be read.
    bool h264 = attempt.negotiated.codec == Codec::H264;
    running->tasks.push_back(TaskHandle::spawn(
        executor, receiveVideo(std::move(*state.video), callbacks, std::move(requests), health, state.endpoints.videoSsrc, h264)));
    if (state.withAudio && state.audio)
        running->tasks.push_back(TaskHandle::spawn(executor, drainAudio(std::move(*state.audio), state.audioSsrc)));

    // The three functions share Running, which lives as long as one of them does.
    std::function<void()> keyframe = [running] { running->keyframes.request(); };
    // A coroutine lambda keeps its captures in the closure, not in the coroutine's frame. The
    // Media holding it must therefore not be moved or destroyed while a stop or owner call is
    // being awaited.
    std::function<quellink::Awaitable<void>()> stop = [running]() -> quellink::Awaitable<void> {
        if (running->stopped) co_return;
        // The receivers end first, so none is left waiting for datagrams while the release runs. A
        // second stop finds the list empty and only repeats the release.
        for (auto& task : running->tasks) task.end();
        running->tasks.clear();
        running->stopped = co_await stopOnTunnel(running->link, running->rsd, running->callbacks, running->sessionId);
    };
    std::function<quellink::Awaitable<Owner>()> owner = [running]() -> quellink::Awaitable<Owner> {
        std::optional<PropertyList> status;
        try {
            // Asks over the connection made at the start, unlike stop, which opens a new one.
            status = co_await running->client->status();
        } catch (const StepFailure& failure) {
            throw StepFailure("server status: " + failure.text());
        }
        co_return stream::owner(*status, running->sessionId);
    };
    std::string streamId = sessionId.string();
    co_return Media(standard ? Profile::Standard : Profile::High, std::move(display), std::move(streamId), health,
                    std::move(keyframe), std::move(stop), std::move(owner));
}

quellink::Awaitable<Media> Media::start(const displays::Shown& display, const session::Tunnel& connection,
                                        const Callbacks& callbacks, bool standard, std::string streamId) {
    // The text is parsed before anything is sent, so a malformed identifier never reaches the
    // device.
    std::optional<tolvane::Uuid> sessionId = tolvane::Uuid::parse(streamId);
    if (!sessionId) throw StepFailure("the stream identifier " + streamId + " is no UUID");
    Link link = connection.link;
    co_return co_await start(link, connection.rsd, callbacks, display, *sessionId, standard);
}

quellink::Awaitable<bool> stopOnTunnel(Link& link, const quellink::rsd::RsdHandshake& rsd, const Callbacks& callbacks,
                                       const tolvane::Uuid& sessionId) {
    std::optional<std::string> failed;
    // Leaves its outcome in failed instead of throwing a StepFailure, so that the timeout and the
    // failure can each be logged below.
    auto release = [&]() -> quellink::Awaitable<void> {
        std::unique_ptr<StreamControl> control;
        try {
            control = co_await DisplayControl::connect(link, rsd);
        } catch (...) {
            failed = "display connection: " + libraryDiagnostic(std::current_exception());
            co_return;
        }
        try {
            co_await stopIfOurs(*control, sessionId);
        } catch (const StepFailure& failure) {
            failed = failure.text();
        }
    };
    quellink::Awaitable<void> bounded = release();
    bool inTime = co_await quellink::withTimeout(std::move(bounded), releaseLimit);
    // Checked before failed, which says nothing about a release that was cut short.
    if (!inTime) {
        callbacks.log("screen stream release timed out; waiting for the device's 10 s stream timeout");
        co_return false;
    }
    if (failed) {
        callbacks.log("could not confirm screen stream release: " + *failed +
                      "; waiting for the device's 10 s stream timeout");
        co_return false;
    }
    callbacks.log("screen stream released on the device");
    co_return true;
}

quellink::Awaitable<void> stopOnTunnel(const session::Tunnel& connection, const Callbacks& callbacks,
                                       const std::string& streamId) {
    std::optional<tolvane::Uuid> sessionId = tolvane::Uuid::parse(streamId);
    // An identifier that is no UUID can't have started a stream here, so there is nothing to
    // release. The outcome of a release shows only in the log.
    if (!sessionId) co_return;
    Link link = connection.link;
    co_await stopOnTunnel(link, connection.rsd, callbacks, *sessionId);
}

}  // namespace stream

}  // namespace tolvane::bridge
