/*
 * Takes a snapshot of a session's device and picture, resolves the frame to draw from it, and
 * sizes the drawn body. The turns helpers compare the picture's orientation with the drawn one, so
 * the catalogue is asked with pixels in the frame's upright order. One resolved frame is kept
 * together with the snapshot it came from, while the sizing functions work from their arguments
 * alone.
 */
#include "mirror/DeviceFrameResolution.h"

#include <algorithm>
#include <utility>

#include "appmodel/DeviceSession.h"
#include "foundation/QuarterTurns.h"
#include "frames/FrameResolution.h"
#include "mirror/SampleBufferSurface.h"
#include "simulatorengine/SimulatorEngine.h"
#include "simulatorengine/SimulatorPanelPictures.h"

namespace tolvane {

DeviceFrameResolution::State DeviceFrameResolution::State::of(const DeviceSession& session) {
    State state;
    state.record = session.device().get();
    state.frameSize = session.frameSize().get();
    state.orientationTurns = session.orientationTurns().get();
    state.deviceTurns = session.deviceTurns().get();
    state.chassisTurns = session.simulatorChassisTurns().get();
    // Panels stay unset unless a simulator has both panel pictures and a sample-buffer surface;
    // pictureTurns then measures from the orientation turns instead.
    if (auto* simulator = dynamic_cast<SimulatorEngine*>(session.engine.get())) {
        const auto& pictures = simulator->panelPictures();
        auto surface = std::dynamic_pointer_cast<SampleBufferSurface>(simulator->surface());
        if (pictures && surface) state.panels = Panels{pictures->isInner(state.frameSize), surface->frameTurns()};
    }
    return state;
}

std::optional<std::int64_t> DeviceFrameResolution::pictureBaseTurns(const State& state) {
    if (!state.chassisTurns || !state.panels) return std::nullopt;
    // This can go negative: an inner panel on a surface at 0 turns gives -1, which pictureTurns
    // brings back into range.
    return state.panels->surfaceFrameTurns - (state.panels->frameIsInner ? 1 : 0);
}

std::int64_t DeviceFrameResolution::pictureTurns(const State& state, std::optional<std::int64_t> turns) {
    if (!turns || !state.orientationTurns) return 0;
    return quarterTurnsModulo4(*turns - pictureBaseTurns(state).value_or(*state.orientationTurns));
}

DeviceFrame DeviceFrameResolution::resolveDeviceFrame(const State& state, std::optional<std::int64_t> turns) {
    const DeviceRecord& record = state.record;
    std::optional<Size> pixels;
    if (state.frameSize.width != 0 || state.frameSize.height != 0) {
        pixels = state.frameSize;
        // An odd difference swaps the sides: a 2400 × 1080 picture at orientation turns 1, drawn
        // at turns 0, is looked up as 1080 × 2400.
        if (pictureTurns(state, turns) % 2 == 1) pixels = Size{state.frameSize.height, state.frameSize.width};
    }
    std::optional<std::string> codename;
    std::optional<AndroidDisplay> panel;
    if (record.androidPhone) {
        codename = record.androidPhone->codename;
        panel = record.androidPhone->display;
    }
    bool television = false;
    if (record.emulator && record.emulator->isAndroidTV)
        television = true;
    else if (record.androidPhone)
        television = record.androidPhone->tvBuild;
    DeviceFrame frame = DeviceCatalog::frame(record.productType, record.enclosureColor, record.isTablet(), pixels,
                                             turns, record.isAndroid(), codename, panel, record.wearOS(), television);
    if (state.chassisTurns && turns) frame.turns = *turns;
    return frame;
}

const DeviceFrame& DeviceFrameResolution::cachedFrame(const State& state, std::optional<std::int64_t> effectiveTurns) {
    // The effective turns are not compared, so if they change while the state stays equal, the
    // kept frame is returned until drop() is called.
    if (!frame_ || !state_ || !(*state_ == state)) {
        frame_ = resolveDeviceFrame(state, effectiveTurns);
        state_ = state;
    }
    return *frame_;
}

void DeviceFrameResolution::drop() {
    frame_.reset();
    state_.reset();
}

double DeviceFrameResolution::bezelPadding(double base) {
    // A base of 600 gives 15; 200 would give 5 and is raised to 8; 1000 would give 25 and is held
    // at 22.
    return std::min(22.0, std::max(8.0, 0.025 * base));
}

Size DeviceFrameResolution::drawnBodySize(const BodyInputs& in) {
    if (in.screenRect.isNull() || !(in.screenRect.size.width > 0)) return {};
    if (in.showsFrameArt && in.frame) {
        // With a screen drawn 300 points wide and a frame screen 75 wide, k is 4, so bounds of 80
        // × 160 become 320 × 640.
        const double k = in.screenRect.width() / std::max(0.001, in.frame->viewScreen().width());
        const Rect bounds = in.frame->viewBounds();
        return {bounds.width() * k, bounds.height() * k};
    }
    double base = std::min(in.viewSize.width, in.viewSize.height);
    if (in.fitting && in.watchZoomLimit)
        base = std::min(base, std::max(in.screenPointSize.width, in.screenPointSize.height) * *in.watchZoomLimit + 56);
    const double margin = bezelPadding(base);
    return {in.screenRect.width() + 2 * margin, in.screenRect.height() + 2 * margin};
}

}  // namespace tolvane
