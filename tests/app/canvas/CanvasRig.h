#pragma once
// A canvas of real devices for the canvas view's tests: a real app model
// over in-memory settings with iPhones listed in its registry, each
// mirrored through a recording engine that draws into its own picture
// surface, and the model's canvas holding them at places the test gives.
#include <QtCore/QRect>
#include <QtTest/QTest>
#include <map>
#include <memory>
#include <string>
#include <thread>

#include "FakeAgentHost.h"
#include "QtTestSupport.h"
#include "RecordingMirrorEngine.h"
#include "appmodel/AppModel.h"
#include "appmodel/DeviceSession.h"
#include "approvals/HandoffCenter.h"
#include "canvas/CanvasViewGeometry.h"
#include "canvas/DeviceCanvas.h"
#include "canvas/DeviceCanvasView.h"
#include "devices/DeviceProbe.h"
#include "engine/EngineStatus.h"
#include "foundation/UserDefaults.h"
#include "support/ImageSurface.h"
#include "registry/DeviceRegistry.h"
#include "Deadlines.h"
#include "StandardDefaults.h"

namespace tolvane::testing {

// An iPhone on USB, paired and ready to mirror.
inline DeviceRecord canvasPhone(const std::string& udid, const std::string& name) {
    return unlockedUSBPhone(udid, name);
}

// The corner and the size rounded to whole points, as the view places its tiles.
inline QRect wholeRect(const Rect& r) {
    return QRect(int(std::lround(r.minX())), int(std::lround(r.minY())), int(std::lround(r.width())),
                 int(std::lround(r.height())));
}

struct CanvasRig {
    CanvasRig() {
        qtApplication();
        AppModel::Services services;
        services.defaults = defaults;
        services.handoff = std::make_shared<HandoffCenter>();
        model = std::make_shared<AppModel>(false, std::move(services));
        // The picture inside the plain bezel; the frame art has tests of its own.
        model->setShowDeviceFrame(false);
        model->engineFactory = [this](const DeviceRecord& device) {
            auto surface = std::make_shared<tolvane::testing::ImageSurface>();
            auto engine = std::make_shared<RecordingMirrorEngine>(surface, device);
            engine->scale = 3;
            surfaces[device.udid.text()] = surface;
            engines[device.udid.text()] = engine;
            return engine;
        };
    }
    ~CanvasRig() {
        for (auto& [udid, session] : model->sessions()) session->stop();
        model.reset();
        runEvents();
        HandoffCenter::install(nullptr);
    }

    std::shared_ptr<DeviceCanvas> canvas() const { return model->canvas().get(); }

    // Lists the device and puts it on the canvas around `center`, mirrored
    // when asked.
    std::shared_ptr<DeviceSession> place(const std::string& udid, const std::string& name, Point center,
                                         bool mirrored = true) {
        const auto record = canvasPhone(udid, name);
        model->registry()->store(record);
        canvas()->add(udid, {120, 260}, 1, name);
        canvas()->move(udid, center);
        return mirrored ? model->session(record) : nullptr;
    }

    // The engine tells of a new status; true once the session holds it.
    bool report(const std::string& udid, EngineStatus::Phase phase) {
        const EngineStatus status(phase, {}, phase == EngineStatus::Phase::streaming, {}, {}, std::nullopt);
        if (auto callback = engines.at(udid)->onStatusChange()) callback(status);
        auto session = model->sessions().at(udid);
        return runEventsUntil([&] { return session->status().get() == status; });
    }

    // Shows a picture on the device's screen from a thread of its engine.
    void display(const std::string& udid, std::shared_ptr<RGBAImage> picture) {
        auto surface = surfaces.at(udid);
        EndingThread([&] { surface->display(picture); }).join();
    }

    std::shared_ptr<UserDefaults> defaults = UserDefaults::inMemory();
    const tolvane::testing::StandardDefaults standardDefaults{defaults};
    std::shared_ptr<AppModel> model;
    std::map<std::string, std::shared_ptr<tolvane::testing::ImageSurface>> surfaces;
    std::map<std::string, std::shared_ptr<RecordingMirrorEngine>> engines;
};

// A canvas view over the rig's model, shown at a size, with motion or
// without it.
struct CanvasViewFixture : ::testing::Test {
    CanvasViewFixture(QSize size, bool reducesMotion) : size_(size), reducesMotion_(reducesMotion) {}

    std::unique_ptr<CanvasRig> rig;
    std::unique_ptr<DeviceCanvasView> view;

    void SetUp() override { rig = std::make_unique<CanvasRig>(); }
    void TearDown() override {
        view.reset();
        runEvents();
        rig.reset();
    }

    DeviceCanvasView& show() { return show(size_); }
    DeviceCanvasView& show(QSize size) {
        view = std::make_unique<DeviceCanvasView>(rig->model);
        view->reducesMotion = reducesMotion_;
        view->resize(size);
        view->show();
        EXPECT_TRUE(QTest::qWaitForWindowExposed(view.get()));
        runEvents();
        return *view;
    }

  private:
    QSize size_;
    bool reducesMotion_;
};

}  // namespace tolvane::testing
