#pragma once
// When each finger went down on an Android device, by its log: the phone's
// input logs a finger as it goes down, so a test can tell the device has
// felt a gesture that is still under way.
#include <ctime>
#include <iomanip>
#include <sstream>
#include <string>
#include <vector>

namespace tolvane::testing {

// The command that prints the log with the year in each line's time.
inline constexpr const char* touchLogCommand = "logcat -d -v year";

// The times, in seconds, of the log's touches down, from the output of
// touchLogCommand.
inline std::vector<double> touchesDownIn(const std::string& log) {
    std::vector<double> at;
    std::istringstream lines(log);
    for (std::string line; std::getline(lines, line);) {
        if (line.find("Touch down at") == std::string::npos) continue;
        std::tm when{};
        std::istringstream stamp(line);
        stamp >> std::get_time(&when, "%Y-%m-%d %H:%M:%S");
        double fraction = 0;
        stamp >> fraction;
        at.push_back(double(timegm(&when)) + fraction);
    }
    return at;
}

}  // namespace tolvane::testing
