// The live status popover's "Copy Diagnostics" text: what the session shows
// of the app, the device, its status, stream, picture and vitals, built
// from the session's own state without asking the device.
#include <fmt/format.h>

#include "appmodel/DeviceSession.h"
#include "foundation/Text.h"
#include "logging/LogFile.h"
#include "platform/BuildInfo.h"
#include "platform/HostSystem.h"

namespace tolvane {

// The caller supplies the time, which is used for how long the session has been live. Lines are
// collected in order and joined at the end, so optional ones can be skipped without leaving gaps.
std::string DeviceSession::diagnosticsText(WallTime at) const {
    std::vector<std::string> lines;
    const auto build = BuildInfo::current();
    // A missing build number becomes an empty string instead of "()". Version 2.1 with build 40
    // reads "2.1 (40)", and without a build just "2.1".
    const auto version = text::joinedNonEmpty(
        {build.version, build.buildNumber.empty() ? "" : "(" + build.buildNumber + ")"}, " ");
    lines.push_back("Tolvane " + version + " on " + HostSystem().operatingSystemVersionString());

    const auto& device = device_.get();
    const auto model = text::joinedNonEmpty(
        {device.marketingName().value_or(""), device.productType ? "(" + *device.productType + ")" : ""},
        " ");
    // An unknown system version shows as "?", so the platform name still appears with a visible
    // gap.
    const auto system = device.platformName() + " " + device.osVersion.value_or("?");
    lines.push_back("Device: " +
                    text::joinedNonEmpty({device.logTag(), model, system, device.connectionLabel()}, ", "));

    const auto& status = status_.get();
    std::string state;
    // "Live" follows from accepting input, not from the phase. The raw phase and input readiness
    // are appended in both cases, so the text shows the state behind the wording.
    if (acceptsInput()) {
        state = "Live";
        if (auto live = liveDurationText(at)) state += " for " + *live;
    } else {
        state = statusText();
    }
    lines.push_back("Status: " + state + " (" + std::string(rawValue(status.phase)) + ", input " +
                    (status.inputReady ? "ready" : "unavailable") + ")");
    if (!status.mirrorPath.empty())
        lines.push_back("Stream: " + text::joinedNonEmpty({status.mirrorPath, status.mirrorQuality}, "; "));
    if (status.slowWiFi)
        lines.push_back("Slow Wi-Fi: streaming standard quality until the link carries high quality");

    std::vector<std::string> picture;
    const auto size = frameSize_.get();
    // The size is left out when both sides are 0, before there is a frame to measure. The casts
    // drop any fraction, so 1179.6 prints as 1179.
    if (!(size.width == 0 && size.height == 0))
        picture.push_back(fmt::format("{}×{}", static_cast<std::int64_t>(size.width),
                                      static_cast<std::int64_t>(size.height)));
    // Two significant digits without trailing zeros: a scale of 3.0 prints as "@3x" and 2.625 as
    // "@2.6x".
    if (pointScale_.get()) picture.push_back(fmt::format("@{:.2g}x", *pointScale_.get()));
    // Added unconditionally, so the Picture line has content even without a size, scale or bit
    // rate.
    picture.push_back(fmt::format("{} fps", fps_.get()));
    if (auto rate = bitRateText(bitsPerSecond_.get())) picture.push_back(*rate);
    lines.push_back("Picture: " + text::joinedNonEmpty(picture, ", "));

    // Vitals may be absent as a whole, and each reading may be absent on its own, so battery and
    // storage are tested separately.
    if (const auto& vitals = vitals_.get()) {
        if (vitals->batteryLevel)
            lines.push_back("Battery: " + text::joinedNonEmpty({std::to_string(*vitals->batteryLevel) + "%",
                                                                vitals->batteryDetail().value_or("")},
                                                               " · "));
        // Capacity is an addition to the free space: it is printed after "of" when both are known,
        // and capacity alone produces no line.
        if (vitals->storageAvailable)
            lines.push_back("Storage: " + fileByteCountText(*vitals->storageAvailable) + " free" +
                            (vitals->storageCapacity ? " of " + fileByteCountText(*vitals->storageCapacity) : ""));
    }
    return text::joinedNonEmpty(lines, "\n");
}

}  // namespace tolvane
