#pragma once
// The launch header: four lines that open each launch's log file and
// describe the build, the machine and its state at launch. The app makes it
// once at launch (and again, less its first line, for the diagnostics'
// environment section). The lines are plain text; the log redacts them.
#include <optional>
#include <string>
#include <vector>

#include "foundation/Clock.h"
#include "platform/HostSystem.h"

namespace tolvane {

struct BuildInfo;

namespace LaunchReport {

// "==== Tolvane 1.4 (212), Release, launched 2025-03-04 09:15:02.417 UTC+01:00",
// then the system ("Debian GNU/Linux 12 (bookworm)") and hardware, the
// displays, and the language and decoding.
std::vector<std::string> header(const BuildInfo& build, Clock::WallTime date);
std::vector<std::string> header(const BuildInfo& build, Clock::WallTime date, const HostSystem& host);

// "nominal", "fair", "serious (the computer slows down)", "critical (the
// computer slows down a lot)"; "unknown" for any other value or none.
std::string thermalStateName(std::optional<ThermalState> state);
// "3024×1964 px (1512×982 pt) 120 Hz, built-in".
std::string displayDescription(const DisplayMode& mode, bool builtIn);

// The screens the windowed app's display server shows it on, which the
// header names in place of the kernel's display connectors (an X or Wayland
// server, a virtual or remote one above all, has screens the connectors
// don't tell). The app sets them at launch and again when they change;
// nullopt (the headless run) reads the connectors.
struct Screen {
    DisplayMode mode;
    bool builtIn = false;
};
void setScreens(std::optional<std::vector<Screen>> screens);

}  // namespace LaunchReport

}  // namespace tolvane
