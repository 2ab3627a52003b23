// What an Android device's shell prints, read as the Android engine and the
// device data read it: the crash buffer into reports, battery and storage
// into vitals, logcat's threadtime lines, an `ls -la` listing, `ps`, the
// trust service's lock state, key and accelerometer replies, the rotation
// settings, the API level, the volume range, radio states, the locale
// helper's reply and the display settings. Any output is read or refused,
// never a crash, and what is read keeps the readers' own promises.
#include <string>

#include "android/AndroidFiles.h"
#include "androidengine/AndroidEngine.h"
#include "devicedata/AppFiles.h"
#include "devicedata/DeviceLog.h"
#include "devicedata/PSProcesses.h"
#include "foundation/Text.h"
#include "fuzz/FuzzSupport.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace tolvane;
    const auto text = fuzz::text(data, size);

    const auto crashes = AndroidFiles::crashes(text, AndroidFiles::TimeZone::fixed(std::chrono::seconds(0)));
    const auto reports = AndroidFiles::reports(crashes);
    fuzz::check(reports.size() == crashes.size(), "every crash is one report");
    // Battery and storage answers split where the vitals command splits them.
    const auto split = text.find("\n--\n");
    (void)AndroidFiles::vitals(text.substr(0, split),
                               split == std::string_view::npos ? std::string_view() : text.substr(split + 4));

    for (const auto& line : threadtimeLines(text)) fuzz::check(line.level.size() == 1, "a log line has one level");
    for (const auto& entry : AppFileEntry::entriesInListing(text))
        fuzz::check(!entry.name.empty() && entry.name != "." && entry.name != "..", "a listed entry has a name");
    const auto processes = processesFromPS(text);
    for (std::size_t i = 1; i < processes.size(); ++i)
        fuzz::check(processes[i - 1].pid <= processes[i].pid, "processes come in pid order");

    (void)AndroidEngine::deviceLocked(text);
    (void)AndroidEngine::keyPresses(text);
    (void)AndroidEngine::accelerationValues(text);
    (void)AndroidEngine::rotationSettings(text);
    fuzz::check(AndroidEngine::apiLevelReply(text) == text::decimalInteger(text::trimmed(text)),
                "the API level is the trimmed decimal");
    (void)AndroidEngine::volumeRange(text);
    (void)AndroidEngine::radioStates(text);
    (void)AndroidEngine::looksRefused(text);
    const auto reply = AndroidEngine::languageHelperReply(text);
    fuzz::check(!(reply.locales && reply.refusal), "a helper reply is a list or a refusal, not both");
    (void)AndroidEngine::settingsFromAnswer(text);
    return 0;
}
