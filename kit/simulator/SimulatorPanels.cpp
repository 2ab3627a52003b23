/*
 * Polls the active display after a hinge move until the panel that suits the angle shows, and
 * names orientations for the picker. The polling takes its reader as a function, and the SimDevice
 * overload only supplies one that asks the simulator. Readings that fail or name no display use up
 * an attempt but don't end the wait.
 */
#include "simulator/SimulatorPanels.h"

#include <array>
#include <chrono>
#include <cmath>

#include "foundation/QuarterTurns.h"
#include "foundation/Task.h"
#include "logging/Log.h"
#include "simulator/SimulatorDisplayInfo.h"

namespace tolvane {

std::optional<bool> awaitShownPanel(const ActiveDisplayReader& readActiveDisplayID, double angle,
                                    std::optional<std::uint32_t> innerScreenID, bool showedInner,
                                    const std::function<bool()>& isCurrent) {
    enum class Wanted { cover, inner, either };
    const Wanted wanted = angle <= 0 ? Wanted::cover : angle >= 120 ? Wanted::inner : Wanted::either;
    // Both IDs are compared as 64-bit signed numbers. Without a known inner screen no display
    // counts as the inner one.
    auto innerShown = [&](std::int64_t id) {
        return innerScreenID && static_cast<std::int64_t>(*innerScreenID) == id;
    };
    std::optional<std::int64_t> remembered;
    for (int attempt = 0; attempt < 20; ++attempt) {
        try {
            this_task::sleep(std::chrono::milliseconds(100));
        } catch (const CancellationError&) {
            // A cancelled pause does not end the wait.
        }
        // Asked after each pause and before the reading, so a superseded move neither reads the
        // display again nor reports a panel.
        if (!isCurrent()) return std::nullopt;
        std::optional<std::int64_t> id;
        try {
            id = readActiveDisplayID();
        } catch (...) {
            continue;
        }
        if (!id) continue;
        if (wanted == Wanted::either) {
            // Either panel is right between 0 and 120 degrees, so the display counts as settled
            // once two successive usable readings agree: 1, 3, 3 returns at the third.
            if (remembered && *remembered == *id) return innerShown(*id);
        } else if (!innerScreenID) {
            if (wanted == Wanted::cover) return false;
        } else if (innerShown(*id) == (wanted == Wanted::inner)) {
            return innerShown(*id);
        }
        remembered = id;
    }
    // No reading ever named a display, so the answer is the panel the angle calls for or, in
    // between, the one that showed before the move.
    if (!remembered) return wanted == Wanted::inner ? true : wanted == Wanted::cover ? false : showedInner;
    const bool shown = innerShown(*remembered);
    // The shown panel is the opposite of the wanted one here, so the message names the cover when
    // the inner screen was wanted. An angle of 130.7 is logged as 130.
    if (wanted != Wanted::either && shown != (wanted == Wanted::inner))
        Log::info("simulator hinge " + std::to_string(static_cast<long long>(std::trunc(angle))) +
                  "\u00B0: it kept its " + (wanted == Wanted::inner ? "cover" : "inner") + " screen on");
    return shown;
}

std::optional<bool> awaitShownPanel(const SimDevice& device, double angle, std::optional<std::uint32_t> innerScreenID,
                                    bool showedInner, const std::function<bool()>& isCurrent) {
    return awaitShownPanel([&] { return SimulatorDisplayInfo::read(device).activeDisplayID; }, angle, innerScreenID,
                           showedInner, isCurrent);
}

std::string orientationControlValue(DeviceOrientation orientation, bool open) {
    static constexpr std::array<const char*, 4> names{"portrait", "landscape-right", "pud", "landscape-left"};
    // The names are indexed by quarter turns. Portrait on an open device is 0 - 1 = -1, which
    // modulo 4 is 3, "landscape-left"; landscape right is 1 - 1 = 0, "portrait".
    const std::int64_t turns = quarterTurnsModulo4(quarterTurns(orientation) - (open ? 1 : 0));
    return names[static_cast<std::size_t>(turns)];
}

}  // namespace tolvane
