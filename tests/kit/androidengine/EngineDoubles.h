#pragma once
// Parts an Android engine is made with in place of the device's, beside
// the recording transport: the real transport with its messages counted,
// and adb actions the test answers.
#include <condition_variable>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <vector>

#include "android/ADBCommands.h"
#include "android/AndroidBackend.h"
#include "androidengine/AndroidEngine.h"
#include "foundation/Task.h"
#include "foundation/TolvaneError.h"

namespace tolvane::testing {

// The real transport, with the messages it took counted by their type.
class CountingBackend final : public AndroidBackend {
public:
    explicit CountingBackend(std::shared_ptr<AndroidBackend> inner) : inner_(std::move(inner)) {}

    void start(const std::string& serial, bool video, ScrcpyHandlers handlers) override {
        inner_->start(serial, video, std::move(handlers));
    }
    void send(std::vector<std::uint8_t> message) override {
        const auto type = message.empty() ? 0 : message[0];
        inner_->send(std::move(message));
        std::lock_guard lock(mutex_);
        ++sent_[type];
        changed_.notify_all();
    }
    void stop() override { inner_->stop(); }

    bool waitForSent(std::uint8_t type, int count, std::chrono::seconds limit = std::chrono::seconds(20)) const {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, limit, [&] { return sent_.count(type) && sent_.at(type) >= count; });
    }

private:
    std::shared_ptr<AndroidBackend> inner_;
    mutable std::mutex mutex_;
    mutable std::condition_variable changed_;
    std::map<std::uint8_t, int> sent_;
};

// adb actions answered by the test's functions; an unset one fails.
class AnsweredCommands final : public AndroidCommands {
public:
    std::function<std::vector<std::uint8_t>(const std::string& command, double timeout)> onExecOut;
    std::function<std::vector<DeviceCtl::AppInfo>()> onListApps;
    std::function<bool(const std::string& text, const std::string& helper)> onInsertText;

    std::vector<std::uint8_t> execOut(const std::string& command, const std::string&, double timeout) const override {
        if (!onExecOut) throw TolvaneError("exec-out isn't answered here");
        return onExecOut(command, timeout);
    }
    void push(const std::filesystem::path&, const std::string&, const std::string&, double) const override {
        throw TolvaneError("push isn't answered here");
    }
    std::string emulatorConsole(const std::vector<std::string>&, const std::string&) const override {
        throw TolvaneError("the console isn't answered here");
    }
    std::vector<DeviceCtl::AppInfo> listApps(const std::string&) const override {
        if (!onListApps) throw TolvaneError("the app list isn't answered here");
        return onListApps();
    }
    bool insertText(const std::string& text, const std::string&, const std::string& helper) const override {
        if (!onInsertText) throw TolvaneError("the text helper isn't answered here");
        return onInsertText(text, helper);
    }
};

// Takes input away from the engine, as a mirror still connecting does.
inline void stopInput(AndroidEngine& engine) {
    engine.setStatus(EngineStatus::Phase::connecting, "Connecting", false);
}

// How the body failed: the error's text, with " [not sent]" when it says
// no input was sent; "cancelled" for a cancellation.
inline std::string failureOf(const std::function<void()>& body) {
    try {
        body();
    } catch (const TolvaneError& error) {
        return error.message() + (error.inputSent() == false ? " [not sent]" : "");
    } catch (const CancellationError&) {
        return "cancelled";
    } catch (const std::exception& error) {
        return error.what();
    }
    return "(no error)";
}

}  // namespace tolvane::testing
