/*
 * Turns an emulator's gRPC replies into frames for the engine. start() finds the endpoint and its
 * authorization, then open() starts the call and blocks until the FirstMessage latch has an
 * outcome. Each message is parsed by EmulatorImage on top of ProtobufReader, converted by
 * RGBFrameConverter and passed to the frame handler, and then the latch is released. The call, the
 * key and the latch sit in one locked state, so stop() can cancel a start that is still under way.
 */
#include "androidengine/EmulatorScreen.h"

extern "C" {
#include <libswscale/swscale.h>
}

#include <limits>
#include <tuple>
#include <utility>

#include <fmt/format.h>

#include "android/EmulatorEndpoint.h"
#include "android/EmulatorTokens.h"
#include "android/GRPCServerStream.h"
#include "foundation/Task.h"
#include "foundation/TolvaneError.h"
#include "media/FFmpegLibraries.h"
#include "media/PixelBuffer.h"

namespace tolvane {

namespace {

// Bounds both sides before they are multiplied or narrowed to int: 16384 * 16384 * 3 is 805306368,
// which still fits.
constexpr std::int64_t largestSide = 16'384;
constexpr double keyWait = 3;
constexpr double firstPictureWait = 5;

// A plain cast would turn a huge unsigned value negative. Clamped, a width of 2^63 becomes the
// largest int64 and fails the size check as too large.
std::int64_t clampedToSigned(std::uint64_t value) {
    return value > std::uint64_t(std::numeric_limits<std::int64_t>::max()) ? std::numeric_limits<std::int64_t>::max()
                                                                           : std::int64_t(value);
}

}  // namespace

std::vector<std::uint8_t> screenshotRequest() {
    return {0x08, 0x02};
}

// ---- ProtobufReader ---------------------------------------------------------------

std::uint64_t ProtobufReader::varint() {
    std::uint64_t value = 0;
    // Each byte carries seven bits, lowest group first, and its top bit says whether another
    // follows. The bytes AC 02 give 44 + (2 << 7) = 300. Ten groups are enough for 64 bits, so a
    // tenth byte that still asks for more is an error.
    for (int group = 0; group < 10; ++group) {
        if (position_ >= bytes_.size()) throw TolvaneError("protobuf: bad varint");
        const std::uint8_t byte = bytes_[position_++];
        value |= std::uint64_t(byte & 0x7F) << (7 * group);
        if (!(byte & 0x80)) return value;
    }
    throw TolvaneError("protobuf: bad varint");
}

std::optional<ProtobufReader::Field> ProtobufReader::nextField() {
    if (position_ >= bytes_.size()) return std::nullopt;
    const std::uint64_t key = varint();
    Field field;
    // The key packs both parts: 0x08 is field 1 (8 >> 3) with wire type 0 (8 & 7).
    field.number = key >> 3;
    field.wireType = int(key & 7);
    const auto skip = [&](std::uint64_t count) {
        // Compares with what is left instead of adding to the position, since a length near 2^64
        // would wrap the sum round and pass. position_ therefore stays within the message.
        if (count > bytes_.size() - position_) throw TolvaneError("protobuf: field past the end");
        position_ += std::size_t(count);
    };
    switch (field.wireType) {
    case 0:
        field.value = varint();
        break;
    case 1:
        skip(8);
        break;
    case 2: {
        const std::uint64_t length = varint();
        // Taken after the length was read and before skip() moves on, so it marks the first byte
        // of the content.
        const std::size_t at = position_;
        skip(length);
        // A view into the message, not a copy: it is valid only as long as the caller's bytes are.
        field.bytes = bytes_.subspan(at, std::size_t(length));
        break;
    }
    case 5:
        skip(4);
        break;
    default:
        throw TolvaneError(fmt::format("protobuf: wire type {}", field.wireType));
    }
    return field;
}

// ---- EmulatorImage ----------------------------------------------------------------

EmulatorImage::EmulatorImage(std::span<const std::uint8_t> message) {
    ProtobufReader reply(message);
    while (auto field = reply.nextField()) {
        if (field->number == 1 && field->wireType == 2) {
            ProtobufReader format(field->bytes);
            while (auto part = format.nextField()) {
                if (part->number == 2 && part->wireType == 2) {
                    ProtobufReader turn(part->bytes);
                    while (auto inner = turn.nextField())
                        if (inner->number == 1 && inner->wireType == 0) rotation = int(inner->value % 4);
                } else if (part->number == 3 && part->wireType == 0) {
                    width = clampedToSigned(part->value);
                } else if (part->number == 4 && part->wireType == 0) {
                    height = clampedToSigned(part->value);
                }
            }
        } else if (field->number == 4 && field->wireType == 2) {
            // Still a view into the reply, so the pixels have to be converted before the message's
            // bytes go away. If a field comes twice, the later one wins.
            image = field->bytes;
        } else if (field->number == 5 && field->wireType == 0) {
            sequence = clampedToSigned(field->value);
        } else if (field->number == 6 && field->wireType == 0) {
            timestampUs = field->value;
        }
    }
}

// ---- RGBFrameConverter ------------------------------------------------------------

struct RGBFrameConverter::Scaler {
    // Null until the first conversion, which sws_freeContext accepts.
    SwsContext* context = nullptr;
    ~Scaler() { sws_freeContext(context); }
};

// Constructor and destructor are defined here because unique_ptr needs the complete Scaler, which
// the header only declares.
RGBFrameConverter::RGBFrameConverter() : scaler_(std::make_unique<Scaler>()) {}
RGBFrameConverter::~RGBFrameConverter() = default;

std::shared_ptr<const PixelBuffer> RGBFrameConverter::convert(const std::uint8_t* rgb, int width, int height) {
    // Pool and scaler are kept while the size stays the same, and a turned screen (1080 x 2400 to
    // 2400 x 1080) gets new ones. A pool that couldn't be made is tried again with the next
    // picture.
    if (!pool_ || poolWidth_ != width || poolHeight_ != height) {
        pool_ = PixelBufferPool::make(width, height, pixelFormatBGRA);
        poolWidth_ = width;
        poolHeight_ = height;
        if (pool_) ++poolsMade_;
        FFmpegLibraries::initialise();
        // Same size, RGB24 to BGRA: swscale's unscaled, vectorised path.
        scaler_->context = sws_getCachedContext(scaler_->context, width, height, AV_PIX_FMT_RGB24, width, height,
                                                AV_PIX_FMT_BGRA, SWS_POINT, nullptr, nullptr, nullptr);
    }
    if (!pool_ || !scaler_->context) return nullptr;
    auto buffer = pool_->take();
    if (!buffer || buffer->bytes.empty()) return nullptr;
    const std::uint8_t* source[4] = {rgb, nullptr, nullptr, nullptr};
    // Source rows are packed without padding: 1080 pixels take 3240 bytes. The caller must have
    // checked that rgb holds width * height * 3 bytes.
    const int sourceStride[4] = {width * 3, 0, 0, 0};
    std::uint8_t* destination[4] = {buffer->bytes.data(), nullptr, nullptr, nullptr};
    // The buffer's own row length is used, as its rows may be longer than width * 4.
    const int destinationStride[4] = {int(buffer->bytesPerRow), 0, 0, 0};
    // sws_scale returns the number of rows written, so anything but the full height is an
    // incomplete picture.
    if (sws_scale(scaler_->context, source, sourceStride, 0, height, destination, destinationStride) != height)
        return nullptr;
    buffer->colorPrimaries = ColorPrimaries::bt709;
    buffer->transferFunction = TransferFunction::sRGB;
    return buffer;
}

// ---- FirstMessage -----------------------------------------------------------------

bool FirstMessage::finish(std::exception_ptr error) {
    return error ? result_.fail(std::move(error)) : result_.resolve(true);
}

void FirstMessage::wait(double timeout) {
    // A reply may arrive just as the time runs out. finish() then stores nothing, and the wait()
    // below returns the success already there instead of the timeout.
    if (!result_.waitFor(std::chrono::duration<double>(timeout)))
        finish(std::make_exception_ptr(TolvaneError("The emulator sent no picture")));
    result_.wait();
}

// ---- EmulatorScreen ---------------------------------------------------------------

EmulatorScreen::EmulatorScreen(EmulatorEndpoint::Folders folders) : folders_(std::move(folders)) {}

EmulatorScreen::~EmulatorScreen() {
    stop();
}

// Blocks the caller until the first reply or a failure. An endpoint whose auth is neither a token
// nor a JWT is called without authorization.
void EmulatorScreen::start(const std::string& serial, FrameHandler onFrame, EndHandler onEnd) {
    const auto endpoint = EmulatorEndpoint::forSerial(serial, folders_);
    if (!endpoint) throw TolvaneError(serial + " has no gRPC service");
    if (endpoint->headless) throw TolvaneError(serial + " runs without a window (-no-window)");

    std::optional<std::string> authorization;
    if (const auto* token = std::get_if<EmulatorEndpoint::Token>(&endpoint->auth)) {
        authorization = "Bearer " + token->value;
    } else if (const auto* jwt = std::get_if<EmulatorEndpoint::JWT>(&endpoint->auth)) {
        auto key = std::make_shared<EmulatorJWT>(jwt->keys);
        // The key goes into the state before it is installed, so a stop() during the installation
        // finds it and can remove it. Reading `stopped` in the same write catches a stop() that
        // came earlier.
        const bool stopped = state_.write([&](State& state) {
            state.key = key;
            return state.stopped;
        });
        if (stopped) throw CancellationError();
        key->install(jwt->active, keyWait);
        authorization = "Bearer " + key->token(emulatorScreenshotPath, Clock::shared()->now());
    }

    try {
        open(endpoint->port, authorization, std::move(onFrame), std::move(onEnd));
    } catch (...) {
        // Exchanging under the lock hands the call and the key either to this clean-up or to
        // stop(), not to both. They are closed and removed after the lock is released.
        auto [call, key] = state_.write([](State& state) {
            state.first.reset();
            return std::pair(std::exchange(state.call, nullptr), std::exchange(state.key, nullptr));
        });
        if (call) call->close();
        if (key) key->remove();
        throw;
    }
}

void EmulatorScreen::open(std::uint16_t port, const std::optional<std::string>& authorization,
                          FrameHandler onFrame, EndHandler onEnd) {
    auto call = std::make_shared<GRPCServerStream>(port);
    auto first = std::make_shared<FirstMessage>();
    // Storing the call and reading `stopped` are one step: either stop() finds the call and closes
    // it, or this sees the flag and does so itself.
    const bool stopped = state_.write([&](State& state) {
        state.call = call;
        state.first = first;
        return state.stopped;
    });
    if (stopped) {
        call->close();
        throw CancellationError();
    }

    auto converter = std::make_shared<RGBFrameConverter>();
    // Captures the converter and the latch as shared pointers and not the screen, so the handler
    // doesn't depend on the screen's lifetime.
    const auto handleMessage = [converter, first, onFrame = std::move(onFrame)](std::span<const std::uint8_t> message) {
        std::optional<EmulatorImage> image;
        try {
            image.emplace(message);
        } catch (const TolvaneError&) {
            return;  // a reply that does not parse is dropped
        }
        // A reply without a usable picture still reaches the engine, with `picture` empty, and
        // counts as the first reply.
        EmulatorFrame frame;
        if (image->width >= 1 && image->width <= largestSide && image->height >= 1 && image->height <= largestSide &&
            image->image && std::int64_t(image->image->size()) >= image->width * image->height * 3)
            frame.picture = converter->convert(image->image->data(), int(image->width), int(image->height));
        // Turns the rotation into the opposite direction: 1 becomes 3, 3 becomes 1, while 0 and 2
        // stay as they are.
        frame.quarterTurns = (4 - image->rotation) % 4;
        // Counts the whole reply, not just its pixels.
        frame.bytes = std::int64_t(message.size());
        // Microseconds to seconds: 1500000 becomes 1.5. Zero is also what a missing field leaves,
        // so it gives no time.
        if (image->timestampUs != 0) frame.presentationTime = double(image->timestampUs) / 1'000'000;
        // The frame is handed over before the latch is released, which is why the engine has the
        // first one when start() returns. On later replies finish() changes nothing.
        onFrame(frame);
        first->finish(nullptr);
    };
    const auto handleEnd = [first, onEnd = std::move(onEnd)](const std::string& text) {
        // Before the first reply the end is the start's failure, not an end.
        if (first->finish(std::make_exception_ptr(TolvaneError(text)))) return;
        onEnd(text);
    };
    call->start(emulatorScreenshotPath, authorization, screenshotRequest(), handleMessage, handleEnd);
    // An error stored in the latch is rethrown here and reaches the clean-up in start().
    first->wait(firstPictureWait);
}

void EmulatorScreen::stop() {
    auto [call, key, first] = state_.write([](State& state) {
        // Not reset anywhere, so a stopped screen can't be started again. A second stop(), such as
        // the destructor's, finds the pointers empty and does nothing more.
        state.stopped = true;
        return std::tuple(std::exchange(state.call, nullptr), std::exchange(state.key, nullptr),
                          std::exchange(state.first, nullptr));
    });
    if (call) call->close();
    if (key) key->remove();
    // Wakes a start() still waiting for its first reply. If an outcome is already stored, this has
    // no effect.
    if (first) first->finish(std::make_exception_ptr(CancellationError()));
}

}  // namespace tolvane
