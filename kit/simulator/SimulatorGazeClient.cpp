/*
 * Builds a fixed-layout input message and passes it to SimulatorKit's legacy client, whose
 * completions come back on this object's queue. Creation goes from open through make to wrapping,
 * which turns a missing client into an error. Both ways of sending share deliver and end in
 * record, which keeps the last outcome in a cell that the completions co-own.
 */
#include "simulator/SimulatorGazeClient.h"

#include <bit>
#include <filesystem>

#include "foundation/TolvaneError.h"
#include "foundation/Waiter.h"
#include "logging/Log.h"
#include "private/SimPlatform.h"
#include "private/TLLegacyHIDClient.h"
#include "simulator/CoreSimulator.h"
#include "simulator/Offload.h"
#include "simulator/SimDevice.h"

namespace tolvane {

namespace {

// Fields at fixed, often unaligned, offsets; little-endian.
class MessageWriter {
public:
    // Keeps a reference and checks no bounds: the vector must outlive the writer and already be
    // large enough for each offset written.
    explicit MessageWriter(std::vector<std::uint8_t>& bytes) : bytes_(bytes) {}
    void u8(std::size_t at, std::uint8_t value) { bytes_[at] = value; }
    void u32(std::size_t at, std::uint32_t value) { little(at, value, 4); }
    void u64(std::size_t at, std::uint64_t value) { little(at, value, 8); }
    void f32(std::size_t at, float value) { u32(at, std::bit_cast<std::uint32_t>(value)); }
    void f32s(std::size_t at, std::initializer_list<float> values) {
        // Values are packed 4 bytes apart, so three floats at 87 fill bytes 87 to 98.
        for (float value : values) {
            f32(at, value);
            at += 4;
        }
    }

private:
    void little(std::size_t at, std::uint64_t value, int width) {
        // Lowest byte first whatever the host's order, and byte by byte, so alignment doesn't
        // matter: 0x12E becomes 2E 01 00 00.
        for (int i = 0; i < width; ++i) bytes_[at + i] = static_cast<std::uint8_t>(value >> (8 * i));
    }
    std::vector<std::uint8_t>& bytes_;
};

// The hands rest 0.15 to either side of the eye, 0.3 below it and 0.35 in
// front; the offset moves both. Sums in single precision.
constexpr float handSide = 0.15f;
// Negative because message() adds it to the offset's y; handFront likewise, as -z is ahead.
constexpr float handBelow = -0.3f;
constexpr float handFront = -0.35f;

// A send's outcome: a failure is kept (and logged when nobody waits for
// it), a success clears the last failure.
void record(Protected<std::optional<std::string>>& failed, const std::optional<std::string>& error, bool log) {
    if (error && log) Log::info("Apple Vision Pro input dropped: " + *error);
    failed.set(error);
}

}  // namespace

std::string SimulatorGazeClient::simulatorKitPath(const std::string& developerFolder) {
    // A trailing slash has to go first, or parent_path would only strip the slash.
    // "/X/Contents/Developer/" gives "/X/Contents", the folder that SharedFrameworks is looked up
    // in.
    std::string folder = developerFolder;
    while (folder.size() > 1 && folder.back() == '/') folder.pop_back();
    return (std::filesystem::path(folder).parent_path() / "SharedFrameworks/SimulatorKit.framework/SimulatorKit")
        .string();
}

std::shared_ptr<SimulatorGazeClient> SimulatorGazeClient::make(const SimDevice& device) {
    std::optional<priv::NativeError> error;
    auto client = priv::TLLegacyHIDClientCreate(*device.object(), simulatorKitPath(CoreSimulator::developerFolder()),
                                                &error);
    // The error text matters only when no client came back; wrapping ignores it otherwise.
    return wrapping(std::move(client), error ? std::optional(error->localizedDescription) : std::nullopt);
}

std::shared_ptr<SimulatorGazeClient> SimulatorGazeClient::open(const SimDevice& device) {
    // Capturing the device by reference relies on offload returning only after make has finished.
    return offload([&device] { return make(device); });
}

std::shared_ptr<SimulatorGazeClient> SimulatorGazeClient::wrapping(std::shared_ptr<priv::LegacyHIDClient> created,
                                                                   const std::optional<std::string>& creationError) {
    if (!created)
        throw TolvaneError("Apple Vision Pro input needs Xcode's SimulatorKit: " +
                           creationError.value_or("it didn't start"));
    return std::make_shared<SimulatorGazeClient>(std::move(created));
}

// The failure cell is shared, not a plain member, so that a late completion can still write to it.
SimulatorGazeClient::SimulatorGazeClient(std::shared_ptr<priv::LegacyHIDClient> client)
    : client_(std::move(client)),
      queue_(std::make_shared<DispatchQueue>("tolvane.simulator.gaze")),
      failed_(std::make_shared<Protected<std::optional<std::string>>>()) {}

std::vector<std::uint8_t> SimulatorGazeClient::message(bool pinched, std::uint64_t time, const Point& point) {
    // Zero-filled, so each byte not written below goes out as 0. The last field ends at byte 166,
    // inside the 192.
    std::vector<std::uint8_t> bytes(messageSize, 0);
    MessageWriter out(bytes);
    // The same flag is written at both 56 and 63; the two must agree.
    const std::uint8_t pinch = pinched ? 1 : 0;
    out.u32(24, 0xA0);
    out.u8(28, 1);
    out.u32(32, 1);
    out.u64(36, time);
    out.u32(48, 0x12E);
    out.u32(52, 3);
    out.u8(56, pinch);
    out.u8(57, 2);
    out.u32(59, 3);
    out.u8(63, pinch);
    out.u8(64, 1);
    out.f32s(71, {0, 0, 0});  // the eye
    out.f32s(87, {point.look[0], point.look[1], point.look[2]});
    const auto& hand = point.hand;
    // The two hands differ only in x. With no offset they are at (-0.15, -0.3, -0.35) and (0.15,
    // -0.3, -0.35); an x offset of 0.1 moves them to x -0.05 and 0.25.
    out.f32s(103, {hand[0] - handSide, hand[1] + handBelow, hand[2] + handFront});
    out.f32s(119, {0, 0, 0, 1});
    out.f32s(135, {hand[0] + handSide, hand[1] + handBelow, hand[2] + handFront});
    out.f32s(151, {0, 0, 0, 1});
    return bytes;
}

void SimulatorGazeClient::deliver(const std::vector<std::uint8_t>& message,
                                  std::function<void(std::optional<std::string>)> done) {
    // A send SimulatorKit refuses outright completes at once, on this thread.
    priv::TLLegacyHIDClientSend(*client_, message, queue_, [done](std::optional<priv::NativeError> error) {
        done(error ? std::optional(error->localizedDescription) : std::nullopt);
    });
}

void SimulatorGazeClient::send(std::vector<std::uint8_t> message) {
    // The completion may come after this client is gone: it holds the cell.
    auto failed = failed_;
    deliver(message, [failed](std::optional<std::string> error) { record(*failed, error, true); });
}

void SimulatorGazeClient::noteCompletion(const std::optional<std::string>& error) { record(*failed_, error, true); }

void SimulatorGazeClient::sendConfirmed(std::vector<std::uint8_t> message) {
    // The completion holds a copy of the waiter and resolves it from the queue, so calling this on
    // queue() could block the very completion it waits for.
    Waiter<std::optional<std::string>> outcome;
    auto failed = failed_;
    deliver(message, [failed, outcome](std::optional<std::string> error) {
        // Recorded before the waiter is resolved, so failed() is up to date once the caller wakes.
        // Not logged, since the caller gets the error as an exception.
        record(*failed, error, false);
        outcome.resolve(std::move(error));
    });
    if (auto error = outcome.wait()) throw TolvaneError("Apple Vision Pro's input was refused: " + *error);
}

}  // namespace tolvane
