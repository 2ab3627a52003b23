#pragma once
// The language, region and keyboard preferences inside a booted simulator,
// read and written with the simulated system's defaults tool through
// simctl spawn, and the restart of the processes that show them.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "devices/DeviceKeyboards.h"
#include "devices/DeviceLanguage.h"

namespace tolvane {

// The global domain's languages and locale (restarted false). Fails with the
// run's failure, the property list's reading error, or "The simulator's
// global preferences aren't a dictionary".
DeviceLanguage simulatorLanguage(const std::string& udid);

// Writes the languages, then the locale. Each is first checked as a BCP 47
// language tag (a locale may use "_" between its parts, and end in "@" and
// key=value keywords joined by ";") and refused before anything runs when it
// isn't one, or holds anything but letters, digits, "-" and "_" (and in its
// keywords "=" and ";").
void writeSimulatorLanguage(const std::string& udid, const std::vector<std::string>& languages,
                            const std::string& locale);

// Restarts chronod and SpringBoard and returns once SpringBoard has posted
// that it finished starting up, or `timeout` seconds passed.
void restartSpringBoard(const std::string& udid, double timeout);

// The output of waiting for SpringBoard's start-up notification; nothing
// when the wait failed or timed out.
std::optional<std::string> waitForSpringBoardStartup(const std::string& udid, double timeout);

// The keyboard preferences and the global domain, read leniently: only a
// failed run fails.
DeviceKeyboards readDeviceKeyboards(const std::string& udid);

// True for a BCP 47 language tag (with "_" read as "-") that ICU reads whole
// and writes back, made only of ASCII letters, digits, "-" and "_", starting
// with a letter.
bool isLanguageTag(std::string_view tag);

}  // namespace tolvane
