#pragma once
// An Android engine whose readiness a test sets, without a mirror, and the
// parts it is made with in place of the device's: a backend that keeps the
// control messages and hands each to the test, and adb actions the test
// answers.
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

class RecordingBackend final : public AndroidBackend {
public:
    using Message = std::vector<std::uint8_t>;

    void start(const std::string&, bool, ScrcpyHandlers) override {}
    void send(Message message) override {
        std::function<void(const Message&)> answer;
        {
            std::lock_guard lock(mutex_);
            if (!connected_) throw TolvaneError("The mirror isn't connected");
            sent_.push_back(message);
            answer = answer_;
            changed_.notify_all();
        }
        if (answer) answer(message);
    }
    void stop() override {}

    // Called, outside the backend's lock, with every message sent.
    void setAnswer(std::function<void(const Message&)> answer) {
        std::lock_guard lock(mutex_);
        answer_ = std::move(answer);
    }
    void setConnected(bool connected) {
        std::lock_guard lock(mutex_);
        connected_ = connected;
    }
    std::vector<Message> sent() const {
        std::lock_guard lock(mutex_);
        return sent_;
    }
    bool waitForCount(std::size_t count, std::chrono::seconds limit = std::chrono::seconds(20)) const {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, limit, [&] { return sent_.size() >= count; });
    }

private:
    mutable std::mutex mutex_;
    mutable std::condition_variable changed_;
    std::vector<Message> sent_;
    std::function<void(const Message&)> answer_;
    bool connected_ = true;
};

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

// The engine with its status set by the test: streaming with input ready,
// or not.
class ReadyEngine final : public AndroidEngine {
public:
    static std::shared_ptr<ReadyEngine> make(const DeviceRecord& device, Parts parts) {
        return std::shared_ptr<ReadyEngine>(new ReadyEngine(device, std::move(parts)));
    }
    void setInputReady(bool ready) {
        lock_.around([&] {
            status_.phase = ready ? EngineStatus::Phase::streaming : EngineStatus::Phase::connecting;
            status_.inputReady = ready;
        });
    }

private:
    using AndroidEngine::AndroidEngine;
};

// An emulator or phone record reached as `serial`, of the API level given.
inline DeviceRecord emulatorRecord(const std::string& serial, std::optional<std::int64_t> apiLevel) {
    AndroidEmulator emulator;
    emulator.avdName = "Pixel_9";
    emulator.name = "Pixel 9";
    emulator.serial = serial;
    emulator.apiLevel = apiLevel;
    emulator.state = AndroidEmulator::State::booted;
    return DeviceRecord(emulator);
}

inline DeviceRecord phoneRecord(const std::string& serial, std::optional<std::int64_t> apiLevel) {
    AndroidPhone phone("phone-1", {AndroidPhone::Link{false, serial, AndroidPhone::State::online}});
    phone.model = "Pixel 9";
    phone.apiLevel = apiLevel;
    return DeviceRecord(phone);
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
