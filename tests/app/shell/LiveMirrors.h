#pragma once
// The shell's windows over devices whose mirrors are live: each device's
// engine shows a grey picture and takes input, so the windows draw its
// screen as they would a phone's.
#include <QtTest/QTest>

#include <map>
#include <memory>
#include <string>
#include <utility>

#include "ScriptedEngine.h"
#include "ShellFixture.h"
#include "appmodel/DeviceSession.h"
#include "media/RGBAImage.h"
#include "shell/ContentView.h"
#include "shell/MainWindow.h"
#include "support/ImageSurface.h"

namespace tolvane::testing {

// A device whose mirror is live: a grey picture, and input that reaches it.
class LiveEngine : public ScriptedEngine {
  public:
    explicit LiveEngine(DeviceRecord record) : ScriptedEngine(std::move(record)) {
        auto image = std::make_shared<RGBAImage>();
        image->width = 390;
        image->height = 844;
        image->pixels.assign(image->bytesPerRow() * image->height, 0x80);
        picture->display(image);
    }
    std::shared_ptr<MirrorSurface> surface() const override { return picture; }
    std::shared_ptr<ImageSurface> picture = std::make_shared<ImageSurface>();
};

struct LiveMirrorsFixture : ShellFixture {
    std::map<std::string, std::shared_ptr<LiveEngine>> engines;

    void SetUp() override {
        ShellFixture::SetUp();
        model->engineFactory = [this](const DeviceRecord& device) {
            auto engine = std::make_shared<LiveEngine>(device);
            engines[device.udid.text()] = engine;
            return engine;
        };
    }
    // The device's session streams its picture.
    void goLive(const std::string& udid) {
        ASSERT_TRUE(runEventsUntil([&] { return engines.count(udid) && model->sessions().count(udid); }));
        const EngineStatus live(EngineStatus::Phase::streaming, "", true, "Shared memory", "");
        engines[udid]->onStatusChange()(live);
        ASSERT_TRUE(runEventsUntil([&] { return model->sessions().at(udid)->status().get() == live; }));
    }
    // The main window at that size, its detail view mirroring the device
    // live; none, and a failure, when it doesn't come to that.
    MainWindow* mainMirroring(const std::string& udid, int width, int height) {
        auto* main = qobject_cast<MainWindow*>(windows().open("main"));
        if (!main || !QTest::qWaitForWindowExposed(main)) {
            ADD_FAILURE() << "the main window didn't show";
            return nullptr;
        }
        main->resize(width, height);
        model->select(udid);
        model->startMirroring(udid);
        if (!runEventsUntil([&] { return main->content()->route() == DetailRoute::Detail::deviceDetail; })) {
            ADD_FAILURE() << "the main window doesn't show the device's mirror";
            return nullptr;
        }
        goLive(udid);
        return ::testing::Test::HasFatalFailure() ? nullptr : main;
    }
    // A device's own window, mirroring it live; none, and a failure, when
    // it doesn't come to that.
    QWidget* deviceWindowMirroring(const std::string& udid) {
        auto* window = windows().openValue(QString::fromStdString(udid));
        if (!window || !QTest::qWaitForWindowExposed(window)) {
            ADD_FAILURE() << "the device's window didn't show";
            return nullptr;
        }
        model->startMirroring(udid);
        goLive(udid);
        return ::testing::Test::HasFatalFailure() ? nullptr : window;
    }
    // "Main Phone" live in the main window at 1280×900, "Own Phone" live in
    // a window of its own; nulls, and a failure, where one doesn't show.
    std::pair<MainWindow*, QWidget*> mainAndOwnWindows() {
        model->registry()->store(readyPhone("PHONE-MAIN", "Main Phone"));
        model->registry()->store(readyPhone("PHONE-OWN", "Own Phone"));
        auto* main = mainMirroring("PHONE-MAIN", 1280, 900);
        return {main, main ? deviceWindowMirroring("PHONE-OWN") : nullptr};
    }
    void TearDown() override {
        for (auto& [udid, session] : model->sessions()) session->stop();
        for (auto& open : windows().openWindows()) delete open.widget.data();
        ShellFixture::TearDown();
    }
};

}  // namespace tolvane::testing
