#pragma once
// An emulator's screen read straight from its own gRPC service: the
// endpoint from the emulator's discovery file, a token or a freshly
// installed key, the streaming screenshot call asking for raw RGB888, and
// every reply turned into a pooled BGRA picture for the engine. The start
// returns once the first reply is with the engine, within 5 seconds.
#include <cstddef>
#include <cstdint>
#include <exception>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "android/EmulatorEndpoint.h"
#include "androidengine/EmulatorScreenSource.h"
#include "foundation/Lock.h"
#include "foundation/Waiter.h"

namespace tolvane {

class EmulatorJWT;
class GRPCServerStream;
class PixelBufferPool;

// The streaming screenshot method of the emulator's controller service.
inline constexpr const char* emulatorScreenshotPath = "/android.emulation.control.EmulatorController/streamScreenshot";
// The request: field 1 (the picture format) = 2, raw RGB with 8 bits a channel.
std::vector<std::uint8_t> screenshotRequest();

// A cursor over one protobuf message.
class ProtobufReader {
public:
    struct Field {
        std::uint64_t number = 0;
        int wireType = 0;
        std::uint64_t value = 0;                   // wire type 0
        std::span<const std::uint8_t> bytes;       // wire type 2
    };

    explicit ProtobufReader(std::span<const std::uint8_t> bytes) : bytes_(bytes) {}
    // Nothing at the end; fixed 32- and 64-bit fields are skipped (returned
    // with no value). Fails with "protobuf: field past the end" or
    // "protobuf: wire type <n>".
    std::optional<Field> nextField();
    // Fails with "protobuf: bad varint".
    std::uint64_t varint();
    std::size_t position() const { return position_; }

private:
    std::span<const std::uint8_t> bytes_;
    std::size_t position_ = 0;
};

// What the screen takes from one reply.
struct EmulatorImage {
    std::int64_t width = 0;
    std::int64_t height = 0;
    int rotation = 0;  // 0...3
    std::optional<std::span<const std::uint8_t>> image;
    std::int64_t sequence = 0;
    std::uint64_t timestampUs = 0;

    // Fails with the reader's errors.
    explicit EmulatorImage(std::span<const std::uint8_t> message);
};

// RGB888 rows to BGRA pictures from a pool of the current size (reader
// thread only).
class RGBFrameConverter {
public:
    RGBFrameConverter();
    ~RGBFrameConverter();
    // Nothing when no pool or buffer can be had or the conversion fails.
    std::shared_ptr<const PixelBuffer> convert(const std::uint8_t* rgb, int width, int height);
    // Pools made so far.
    int poolsMade() const { return poolsMade_; }

private:
    struct Scaler;
    std::shared_ptr<PixelBufferPool> pool_;
    int poolWidth_ = 0;
    int poolHeight_ = 0;
    int poolsMade_ = 0;
    std::unique_ptr<Scaler> scaler_;
};

// The one-shot latch between the reader thread and the waiting start.
class FirstMessage {
public:
    // True when this call stored the outcome (no error: success).
    bool finish(std::exception_ptr error);
    // Until an outcome; "The emulator sent no picture" after `timeout`
    // seconds. Rethrows a stored error.
    void wait(double timeout);

private:
    Waiter<bool> result_;
};

class EmulatorScreen final : public EmulatorScreenSource {
public:
    // `folders`: where the emulator's discovery file may lie.
    explicit EmulatorScreen(EmulatorEndpoint::Folders folders);
    explicit EmulatorScreen(const std::filesystem::path& folder) : EmulatorScreen(EmulatorEndpoint::Folders{folder}) {}
    ~EmulatorScreen() override;

    // Fails with "<serial> has no gRPC service", "<serial> runs without a
    // window (-no-window)", the key's and the connection's errors, the end
    // text of a stream that ends before its first reply, "The emulator sent
    // no picture", or CancellationError after stop().
    void start(const std::string& serial, FrameHandler onFrame, EndHandler onEnd) override;
    void stop() override;

    const EmulatorEndpoint::Folders& folders() const { return folders_; }

private:
    struct State {
        std::shared_ptr<GRPCServerStream> call;
        std::shared_ptr<EmulatorJWT> key;
        std::shared_ptr<FirstMessage> first;
        bool stopped = false;
    };

    void open(std::uint16_t port, const std::optional<std::string>& authorization, FrameHandler onFrame,
              EndHandler onEnd);

    const EmulatorEndpoint::Folders folders_;
    Protected<State> state_;
};

}  // namespace tolvane
