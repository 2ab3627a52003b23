// Running adb commands against one device.
#include "android/ADB.h"

#include "foundation/Shell.h"

namespace tolvane::ADB {

Shell::Output run(const std::vector<std::string>& arguments, const std::string& serial, const AndroidSDK& sdk,
                  double timeout, const std::optional<std::vector<std::uint8_t>>& input) {
    if (!sdk.adb) throw TolvaneError(AndroidSDK::missingMessage());
    std::vector<std::string> words{"-s", serial};
    words.insert(words.end(), arguments.begin(), arguments.end());
    auto output = Shell::run(*sdk.adb, words, std::nullopt, timeout, input, false, std::nullopt, nullptr);
    if (output.status != 0 || output.timedOut)
        throw Failure(failureText(output, arguments.empty() ? std::string("adb") : arguments.front()),
                      output.stderrText() + output.stdoutText());
    return output;
}

std::string shell(const std::string& serial, const std::string& command, const AndroidSDK& sdk, double timeout) {
    return run({"shell", command}, serial, sdk, timeout).stdoutText();
}

}  // namespace tolvane::ADB
