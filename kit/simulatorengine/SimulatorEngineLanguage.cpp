// The simulator's language: reading the preferred languages and region of
// an iPhone or iPad simulator, and changing them, which only shows once
// SpringBoard has started again; the change is checked by reading it back.
#include <fmt/format.h>

#include "foundation/Clock.h"
#include "foundation/Task.h"
#include "foundation/TolvaneError.h"
#include "logging/Log.h"
#include "simulator/SimulatorBackend.h"
#include "simulator/SimulatorPreferences.h"
#include "simulatorengine/SimulatorEngine.h"

namespace tolvane {

namespace {

// How long SpringBoard may take to say it has started up.
constexpr double springBoardStartup = 30;
// How long the Home Screen may take to show after that, the pause between
// two looks at it, and how many elements tell that it shows.
constexpr double homeScreenWait = 6.0;
constexpr double homeScreenPause = 0.3;
constexpr std::size_t homeScreenElements = 4;

void refuseUnlessPhoneOrPad(const SimulatorEngine& engine) {
    if (engine.platform() == SimulatorPlatform::iOS) return;
    throw TolvaneError::refusal(
        ToolErrorCode::unsupported,
        engine.device().name + " is a " + std::string(simulatorPlatformName(engine.platform())) +
            " simulator: set_language changes iPhone and iPad simulators. Change its language in its Settings "
            "app, or run one app in a language with launch_app's language.");
}

std::string secondsSince(double start) {
    return fmt::format("{:.1f} s", hostMediaTime() - start);
}

}  // namespace

DeviceLanguage SimulatorEngine::deviceLanguage() {
    refuseUnlessPhoneOrPad(*this);
    return simulatorLanguage(device_.udid.text());
}

DeviceLanguage SimulatorEngine::setLanguage(const std::string& language, const std::optional<std::string>& locale) {
    refuseUnlessPhoneOrPad(*this);
    const double start = hostMediaTime();

    const DeviceLanguage current = simulatorLanguage(device_.udid.text());
    const auto languages = DeviceLanguage::preferred(language, current.languages);
    const auto newLocale = DeviceLanguage::appleLocale(language, locale, current.locale);
    writeSimulatorLanguage(device_.udid.text(), languages, newLocale);
    Log::info(tag() + " language: " + languages.front() + " and " + newLocale + " written at " +
              secondsSince(start) + "; starting SpringBoard again");

    noteInput();
    restartSpringBoard(device_.udid.text(), springBoardStartup);
    Log::info(tag() + " language: SpringBoard started up at " + secondsSince(start));
    noteInput();

    // The Home Screen is back once a reading shows a few elements. A
    // simulator whose accessibility can't be read at all has nothing to
    // wait for.
    const double deadline = hostMediaTime() + homeScreenWait;
    while (hostMediaTime() < deadline && !isStopped() && !this_task::isCancelled()) {
        try {
            if (backend_->readAccessibility(device_.udid.text()).elements.size() >= homeScreenElements) break;
        } catch (const SimulatorAccessibility::Failure& failure) {
            if (failure.kind() == SimulatorAccessibility::Failure::Kind::unavailable) break;
        } catch (...) {
            // Not up yet: look again.
        }
        sleep(homeScreenPause);
    }

    noteInput();
    settle();
    Log::info(tag() + " language: Home Screen at " + secondsSince(start));

    DeviceLanguage reported = simulatorLanguage(device_.udid.text());
    if (DeviceLanguage::shows(language, reported.primary())) {
        reported.restarted = true;
        return reported;
    }
    throw TolvaneError("Set " + device_.name + "'s language to " + language + ", but it reports " +
                       reported.primary().value_or("none") + " first.");
}

}  // namespace tolvane
