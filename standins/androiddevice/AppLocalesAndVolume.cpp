/*
 * Answers the locale and volume commands from settings held in PhoneState, so that what one call
 * sets a later one reports. Both functions check their words before touching a setting, write
 * results and errors through ShellIO and return the exit status. A volume that was never set is
 * reported as the start level in the streams table.
 */
#include "AppLocalesAndVolume.h"

#include <charconv>
#include <optional>

#include <fmt/format.h>

#include "PhoneShell.h"
#include "PhoneState.h"

namespace tolvane::androiddevice {

namespace {

// The apps' own languages, by package, in a namespace the settings command
// doesn't reach (the system keeps them apart from the settings too).
constexpr const char* appLocalesSpace = "app_locales";

// The stream names volume reports, and the settings key of each stream's
// level on the speaker.
struct Stream {
    int number;
    const char* name;
    const char* key;
    int highest;
    // The level reported while the setting is absent or isn't a whole number.
    int start;
};
constexpr Stream streams[] = {
    {0, "STREAM_VOICE_CALL", "volume_voice_speaker", 7, 4}, {1, "STREAM_SYSTEM", "volume_system_speaker", 7, 5},
    {2, "STREAM_RING", "volume_ring_speaker", 7, 5},        {3, "STREAM_MUSIC", "volume_music_speaker", 15, 7},
    {4, "STREAM_ALARM", "volume_alarm_speaker", 7, 6},      {5, "STREAM_NOTIFICATION", "volume_notification_speaker", 7, 5},
};

// The whole text must be a number that fits an int: "12x", "+5" and empty text give none, while
// "-1" passes and is left to the caller's range check.
std::optional<int> wholeNumber(const std::string& text) {
    int value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (text.empty() || error != std::errc() || end != text.data() + text.size()) return std::nullopt;
    return value;
}

}  // namespace

int localeCommand(PhoneState& state, const std::vector<std::string>& args, ShellIO& io) {
    // Words past the end read as empty, so a short command line fails the checks below.
    auto arg = [&](std::size_t n) { return n < args.size() ? args[n] : std::string(); };
    const std::string verb = arg(2), package = arg(3);
    if (verb != "set-app-locales" && verb != "get-app-locales") {
        io.err("Unknown command: " + verb + "\n");
        return 255;
    }
    if (package.empty() || package.front() == '-') {
        io.err("Error: no package specified\n");
        return 255;
    }
    if (!state.package(package)) {
        io.err("Unknown package name: " + package + "\n");
        return 255;
    }
    if (verb == "get-app-locales") {
        io.out(fmt::format("Locales for {} for user 0 are [{}]\n", package,
                           state.setting(appLocalesSpace, package).value_or("")));
        return 0;
    }
    std::string locales;
    for (std::size_t k = 4; k < args.size(); ++k) {
        // Steps over the user's number, so that it isn't read as an option; the locales are kept
        // by package alone.
        if (args[k] == "--user") ++k;
        else if (args[k] == "--locales") locales = arg(++k);
    }
    // Also empty when --locales is absent or is the last word: the app's own languages are then
    // cleared, and get-app-locales reports [].
    if (locales.empty()) state.deleteSetting(appLocalesSpace, package);
    else state.putSetting(appLocalesSpace, package, locales);
    return 0;
}

int volumeCommand(PhoneState& state, const std::vector<std::string>& args, ShellIO& io) {
    std::optional<int> streamNumber = 3, level;
    bool get = false, set = false;
    for (std::size_t k = 0; k < args.size(); ++k) {
        // Moves k onto the value, so the loop doesn't read it as an option; a missing value
        // becomes empty text, which wholeNumber refuses.
        const auto next = [&] { return k + 1 < args.size() ? args[++k] : std::string(); };
        if (args[k] == "--stream")
            streamNumber = wholeNumber(next());
        else if (args[k] == "--get") get = true;
        else if (args[k] == "--set")
            set = true, level = wholeNumber(next());
    }
    const Stream* stream = nullptr;
    for (const auto& s : streams)
        if (streamNumber && s.number == *streamNumber) stream = &s;
    // get == set holds when neither or both were given. A --stream value that isn't a number
    // leaves streamNumber empty, so no table entry matches.
    if (!stream || get == set || (set && !level)) {
        io.err("usage: volume [--stream STREAM_NUM] [--set INDEX] [--get]\n");
        return 1;
    }
    io.out(fmt::format("[V] will control stream={} ({})\n", stream->number, stream->name));
    if (set) {
        // Level 16 for stream 3 is above 15: the error goes to the ordinary output, the setting
        // stays as it was and the status is still 0.
        if (*level < 0 || *level > stream->highest) {
            io.out(fmt::format("[V] Error: volume index {} out of range [0..{}]\n", *level, stream->highest));
            return 0;
        }
        io.out(fmt::format("[V] will set volume to index={}\n", *level));
        state.putSetting("system", stream->key, std::to_string(*level));
        return 0;
    }
    const auto current =
        wholeNumber(state.setting("system", stream->key).value_or("")).value_or(stream->start);
    io.out("[V] will get volume\n");
    io.out(fmt::format("[V] volume is {} in range [0..{}]\n", current, stream->highest));
    return 0;
}

}  // namespace tolvane::androiddevice
