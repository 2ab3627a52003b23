// How the session draws the device's picture and how well its stream runs:
// the geometry read from the engine and its surface, the pose, the
// statistics sampled twice a second and the lines they write to the log.
#include <fmt/format.h>

#include <algorithm>
#include <numeric>

#include "appmodel/DeviceSession.h"
#include "engine/DeviceEngine.h"
#include "foundation/Clock.h"
#include "logging/Log.h"
#include "media/MirrorSurface.h"
#include "simulatorengine/SimulatorEngine.h"

namespace tolvane {
namespace {

constexpr std::size_t geometryHistoryLength = 60;   // 30 s of samples
constexpr std::size_t geometrySummarySamples = 120;  // one minute of samples

// C++ keeps the dividend's sign in %, so 4 is added and the sum reduced again: -1 gives 3, and 5
// gives 1.
std::int64_t geometryQuarter(std::int64_t turns) { return ((turns % 4) + 4) % 4; }

}  // namespace

// Without a surface the frame size and content rectangle keep their last values, while the turns
// below are refreshed all the same. It ends in logPicture(), which stays silent while the
// description is unchanged, so it can run at each sample.
void DeviceSession::updateGeometry() {
    auto surface = engine->surface();
    if (surface) {
        frameSize_.value_.set(surface->frameSize());
        contentRect_.value_.set(surface->contentRect());
    }
    orientationTurns_.value_.set(engine->orientationTurns());
    const auto reported = engine->deviceTurns();
    // A pending rotation outranks the engine's reading until the engine reports the same turns.
    // With a request for 1 and a report of 0, 1 is published. Once the engine reports 1 the
    // request is dropped, and from then on the engine's readings pass through.
    if (rotation_ && reported && *reported == rotation_->turns) rotation_.reset();
    deviceTurns_.value_.set(rotation_ ? std::optional<std::int64_t>(rotation_->turns) : reported);
    // For other engines, or a simulator without panel pictures, the chassis turns are left as they
    // were.
    if (auto* simulator = dynamic_cast<SimulatorEngine*>(engine.get()); simulator && simulator->panelPictures()) {
        // This relies on the reset above having run: a request that was just fulfilled no longer
        // supplies the chassis turns, and the simulator is asked instead.
        simulatorChassisTurns_.value_.set(rotation_ && rotation_->chassis ? rotation_->chassis
                                                                          : simulator->chassisTurns(std::nullopt));
    }
    logPicture();
}

void DeviceSession::logPicture() {
    const auto size = frameSize_.get();
    // Before the first surface both sides are zero and there is nothing worth a line.
    if (size.width == 0 && size.height == 0) return;
    std::vector<std::string> parts;
    parts.push_back(fmt::format("{}×{} px", static_cast<std::int64_t>(size.width),
                                static_cast<std::int64_t>(size.height)));
    const auto content = contentRect_.get();
    if (!(content == unitRect))
        parts.push_back(fmt::format("content {:.3f},{:.3f} {:.3f}×{:.3f}", content.minX(), content.minY(),
                                    content.width(), content.height()));
    if (auto scale = engine->pointScale()) parts.push_back(fmt::format("@{:.2g}x", *scale));
    const auto interfaceTurns = orientationTurns_.get();
    const auto bodyTurns = deviceTurns_.get();
    if (interfaceTurns) parts.push_back(fmt::format("interface {}°", *interfaceTurns * 90));
    // The body's turns are written only where they add something: when the interface turns are
    // unknown or differ from them.
    if (bodyTurns && (!interfaceTurns || *interfaceTurns != *bodyTurns))
        parts.push_back(fmt::format("device {}°", *bodyTurns * 90));
    if (auto posture = engine->foldPosture()) parts.push_back("fold " + std::string(rawValue(*posture)));
    std::string description;
    for (std::size_t i = 0; i < parts.size(); ++i) description += (i ? ", " : "") + parts[i];
    // The whole text is compared, so a change in any one part, such as the fold, writes a complete
    // new line.
    if (description == loggedPicture_) return;
    loggedPicture_ = description;
    Log::info(logPrefix() + "picture " + description);
}

// Publishes a pose the engine reports by itself, without waiting for sampleStats(). The fold
// posture is derived from the same pose so that the two agree. An equal pose changes nothing, and
// neither does one that arrives after the session stopped.
void DeviceSession::enginePoseChanged(const DevicePose& pose) {
    if (stopped_) return;
    if (pose_.get() && *pose_.get() == pose) return;
    pose_.value_.set(pose);
    foldPosture_.value_.set(pose.foldPosture());
}

void DeviceSession::sampleStats() {
    auto surface = engine->surface();
    const int framesPerSecond = surface ? surface->framesPerSecond() : 0;
    fps_.value_.set(framesPerSecond);
    updateGeometry();
    pointScale_.value_.set(engine->pointScale());
    foldPosture_.value_.set(engine->foldPosture());
    pose_.value_.set(engine->pose());
    const auto bytes = engine->bytesPerSecond();
    // An unknown rate stays empty instead of becoming 0, which lets logFrameRate() leave it out of
    // the average.
    const auto bits = bytes ? std::optional<std::int64_t>(*bytes * 8) : std::nullopt;
    bitsPerSecond_.value_.set(bits);
    auto history = fpsHistory_.get();
    history.push_back(framesPerSecond);
    // Drops the oldest entries from the front. With 61 samples, end - 60 is the second one, so
    // exactly one goes.
    if (history.size() > geometryHistoryLength)
        history.erase(history.begin(), history.end() - static_cast<std::ptrdiff_t>(geometryHistoryLength));
    fpsHistory_.value_.set(std::move(history));
    // Samples without frames leave the time alone, so it keeps marking the last sample in which
    // the picture moved.
    if (framesPerSecond > 0) lastFrameAt_.value_.set(Clock::shared()->now());
    logFrameRate(framesPerSecond, bits);
}

// Collects one sample per call while the device streams and writes a summary when 120 are there,
// then starts over. Any other phase throws the collected samples away, so a summary covers one
// unbroken stretch of streaming.
void DeviceSession::logFrameRate(int fps, std::optional<std::int64_t> bits) {
    if (status_.get().phase != EngineStatus::Phase::streaming) {
        streamSamples_.clear();
        return;
    }
    streamSamples_.push_back({fps, bits});
    if (streamSamples_.size() < geometrySummarySamples) return;
    logPicture();
    // Frame rates are averaged over the moving samples alone. With 30 samples at 60 fps and 90 at
    // 0, movingSum is 1800, the average 1800 / 30 = 60, and the moving share 30 * 100 / 120 = 25%.
    std::int64_t moving = 0, movingSum = 0, most = 0, bitSum = 0, bitCount = 0;
    for (const auto& sample : streamSamples_) {
        most = std::max<std::int64_t>(most, sample.fps);
        if (sample.fps > 0) {
            ++moving;
            movingSum += sample.fps;
        }
        if (sample.bits) {
            ++bitCount;
            bitSum += *sample.bits;
        }
    }
    const auto count = static_cast<std::int64_t>(streamSamples_.size());
    std::string summary = "last minute: ";
    if (moving > 0)
        summary += fmt::format("{} fps on average while it moved, {} at most, moving {}% of the time",
                               movingSum / moving, most, moving * 100 / count);
    else
        summary += "no frames (a still screen)";
    // Only samples that had a reading count here, and the check keeps the division from meeting
    // zero. An average of 0 gives no text and adds nothing to the line.
    if (bitCount > 0)
        if (auto rate = bitRateText(bitSum / bitCount)) summary += ", " + *rate + " on average";
    Log::info(logPrefix() + summary);
    streamSamples_.clear();
}

// Whole units are cut, not rounded: 999,999 gives "999 kbps" and 12,900,000 gives "12 Mbps", while
// 2,500,000 gives "2.5 Mbps". Rates under 1000 show as 1 kbps, and zero, negative or unknown rates
// have no text.
std::optional<std::string> DeviceSession::bitRateText(std::optional<std::int64_t> bitsPerSecond) {
    if (!bitsPerSecond || *bitsPerSecond <= 0) return std::nullopt;
    const auto rate = *bitsPerSecond;
    if (rate < 1'000'000) return fmt::format("{} kbps", std::max<std::int64_t>(1, rate / 1000));
    if (rate < 10'000'000) return fmt::format("{:.1f} Mbps", static_cast<double>(rate) / 1'000'000);
    return fmt::format("{} Mbps", rate / 1'000'000);
}

// A preset request names its posture; any other kind carries a value that is converted to one.
// Empty when nothing is requested.
std::optional<FoldPosture> DeviceSession::requestedFoldPosture() const {
    const auto& request = hingeRequest_.get();
    if (!request) return std::nullopt;
    if (request->kind == HingePosition::Kind::preset) return request->posture;
    return tolvane::foldPosture(request->value);
}

// What was asked for comes first, then the angle measured in the pose, and last the angle that
// stands for the bare posture.
std::optional<double> DeviceSession::hingeAngle() const {
    if (const auto& request = hingeRequest_.get()) return request->degrees();
    if (const auto& pose = pose_.get(); pose && pose->hingeAngle) return pose->hingeAngle;
    // The namespace is spelled out because the member of the same name would hide the free
    // function.
    if (const auto& posture = foldPosture_.get()) return tolvane::hingeAngle(*posture);
    return std::nullopt;
}

// Gives nothing for a device without a fold posture. A simulator's chassis turns are returned as
// they are. Otherwise the device's turns, or failing those the interface's, are used with three
// quarters added unless the fold is closed: 1 turn gives 1 when closed and (1 + 3) % 4 = 0 in any
// other posture.
std::optional<std::int64_t> DeviceSession::foldTurns() const {
    const auto& posture = foldPosture_.get();
    if (!posture) return std::nullopt;
    if (device_.get().isSimulator() && simulatorChassisTurns_.get()) return simulatorChassisTurns_.get();
    auto turns = deviceTurns_.get() ? deviceTurns_.get() : orientationTurns_.get();
    if (!turns) return std::nullopt;
    return geometryQuarter(*turns + (*posture == FoldPosture::closed ? 0 : 3));
}

}  // namespace tolvane
