// Running adb commands against one device.
#include "android/ADB.h"

#include <atomic>

#include "android/ADBServer.h"
#include "foundation/Task.h"
#include "platform/Shell.h"

namespace tolvane::ADB {

Shell::Output run(const std::vector<std::string>& arguments, const std::optional<std::string>& serial,
                  const AndroidSDK& sdk, double timeout, const std::optional<std::vector<std::uint8_t>>& input,
                  int stdoutTo) {
    if (!sdk.adb) throw TolvaneError(AndroidSDK::missingMessage());
    std::vector<std::string> words;
    if (serial) words = {"-s", *serial};
    words.insert(words.end(), arguments.begin(), arguments.end());
    auto output = Shell::run(*sdk.adb, words, std::nullopt, timeout, input, false, std::nullopt, nullptr, stdoutTo);
    if (output.status != 0 || output.timedOut)
        throw Failure(failureText(output, arguments.empty() ? std::string("adb") : arguments.front()),
                      output.stderrText() + output.stdoutText());
    return output;
}

std::string shell(const std::string& serial, const std::string& command, const AndroidSDK& sdk, double timeout) {
    return run({"shell", command}, serial, sdk, timeout).stdoutText();
}

std::string quote(std::string_view text) {
    std::string quoted = "'";
    for (char c : text) {
        if (c == '\'') quoted += "'\\''";
        else quoted += c;
    }
    return quoted + "'";
}

namespace {

std::atomic<std::uint64_t> restartsBegun{0};

}  // namespace

std::uint64_t serverRestarts() { return restartsBegun.load(); }

void restartServer(const AndroidSDK& sdk) {
    constexpr double serverCommandTimeout = 30;
    ++restartsBegun;
    try {
        run({"kill-server"}, std::nullopt, sdk, serverCommandTimeout);
    } catch (const CancellationError&) {
        throw;
    } catch (...) {
    }
    // kill-server may return while the old server still takes connections:
    // a start that reached it fails ("protocol fault ... Connection reset by
    // peer") and starts nothing, so a failed start is tried once more.
    std::exception_ptr startFailure;
    for (int attempt = 1; attempt <= 2; ++attempt) {
        try {
            run({"start-server"}, std::nullopt, sdk, serverCommandTimeout);
            startFailure = nullptr;
            break;
        } catch (const CancellationError&) {
            throw;
        } catch (...) {
            startFailure = std::current_exception();
        }
        if (attempt == 1) this_task::sleep(std::chrono::milliseconds(500));
    }
    const auto server = ADBServer::current();
    for (int poll = 1; poll <= 20; ++poll) {
        try {
            if (listDevices(server)) return;
        } catch (const TolvaneError&) {
        }
        if (poll < 20) this_task::sleep(std::chrono::milliseconds(250));
    }
    if (startFailure) std::rethrow_exception(startFailure);
}

}  // namespace tolvane::ADB
