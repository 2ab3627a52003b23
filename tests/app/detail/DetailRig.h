#pragma once
// One mirrored device for the device window's views: a real app model over
// in-memory settings, a recording engine behind a real session (the status
// it reports reaches the session as an engine's would), the app's features
// and the windows asked for written down, and a pasteboard that keeps what
// is put on it.
#include <QtCore/QString>
#include <QtWidgets/QWidget>

#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "QtTestSupport.h"
#include "RecordingMirrorEngine.h"
#include "StandardDefaults.h"
#include "appmodel/AppModel.h"
#include "appmodel/DeviceSession.h"
#include "appmodel/HostPasteboard.h"
#include "approvals/HandoffCenter.h"
#include "common/OpenWindowAction.h"
#include "engine/EngineStatus.h"
#include "engine/RunningApp.h"
#include "foundation/UserDefaults.h"
#include "support/ImageSurface.h"
#include "registry/DeviceRegistry.h"

namespace tolvane::testing {

class KeptPasteboard : public HostPasteboard {
  public:
    void clearContents() override { strings.clear(); }
    void writeImage(std::shared_ptr<const RGBAImage>) override {}
    void writeString(const std::string& text) override { strings.push_back(text); }
    std::vector<std::string> strings;
};

// The recording engine that also lists the apps running on the device, and
// counts how often they were asked for (each sensor check asks first).
class DetailEngine : public RecordingMirrorEngine {
  public:
    using RecordingMirrorEngine::RecordingMirrorEngine;
    std::optional<std::vector<RunningApp>> runningApps() const override {
        std::lock_guard lock(appsMutex_);
        ++runningAsked_;
        return running_;
    }
    void setRunning(std::vector<RunningApp> apps) {
        std::lock_guard lock(appsMutex_);
        running_ = std::move(apps);
    }
    int runningAsked() const {
        std::lock_guard lock(appsMutex_);
        return runningAsked_;
    }

  private:
    mutable std::mutex appsMutex_;
    std::vector<RunningApp> running_;
    mutable int runningAsked_ = 0;
};

inline DeviceRecord detailIPhone(const std::string& udid = "00008110-DETAIL") {
    DeviceRecord record(udid, "Detail iPhone");
    record.deviceClass = "iPhone";
    record.productType = "iPhone17,1";
    return record;
}

inline EngineStatus detailStatus(EngineStatus::Phase phase, std::string message = {},
                                 std::optional<DeviceIssue> issue = std::nullopt) {
    return EngineStatus(phase, std::move(message), phase == EngineStatus::Phase::streaming, {}, {},
                        std::move(issue));
}

struct DetailRig {
    explicit DetailRig(DeviceRecord record = detailIPhone()) {
        qtApplication();
        HostPasteboard::setGeneral(pasteboard);
        AppModel::Services services;
        services.defaults = defaults;
        services.handoff = std::make_shared<HandoffCenter>();
        model = std::make_shared<AppModel>(false, std::move(services));
        model->featureUsed = [this](const std::string& feature) { features.push_back(feature); };
        // Listed, so that the model's mirror operations know it; a mirror
        // the model starts itself gets an engine that does nothing.
        model->engineFactory = [](const DeviceRecord& device) {
            return std::make_shared<ScriptedEngine>(device);
        };
        model->registry()->store(record);
        engine = std::make_shared<DetailEngine>(surface, std::move(record));
        session = DeviceSession::make(engine->device(), engine);
        session->featureUsed = [this](std::string_view feature) { sessionFeatures.emplace_back(feature); };
    }
    ~DetailRig() {
        session->stop();
        model.reset();
        runEvents();
        HostPasteboard::setGeneral(nullptr);
        HandoffCenter::install(nullptr);
    }

    // The engine tells of a new status; true once the session holds it.
    bool report(const EngineStatus& status) {
        if (auto callback = engine->onStatusChange()) callback(status);
        return runEventsUntil([&] { return session->status().get() == status; });
    }

    OpenWindowAction openWindow() {
        return [this](const QString& identifier, const QString& value) {
            opened.emplace_back(identifier, value);
        };
    }

    std::shared_ptr<UserDefaults> defaults = UserDefaults::inMemory();
    const tolvane::testing::StandardDefaults standardDefaults{defaults};
    std::shared_ptr<KeptPasteboard> pasteboard = std::make_shared<KeptPasteboard>();
    std::shared_ptr<AppModel> model;
    std::shared_ptr<tolvane::testing::ImageSurface> surface = std::make_shared<tolvane::testing::ImageSurface>();
    std::shared_ptr<DetailEngine> engine;
    std::shared_ptr<DeviceSession> session;
    std::vector<std::string> features;         // the app model's, in order
    std::vector<std::string> sessionFeatures;  // the session's, in order
    std::vector<std::pair<QString, QString>> opened;
};

}  // namespace tolvane::testing
