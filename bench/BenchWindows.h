#pragma once
// The X display a window benchmark runs on (Debian's Xvfb, started with
// -displayfd as the window tests start it) and the Qt application on it,
// made once per program on first use; both end as the program does.
#include <QtWidgets/QApplication>
#include <cstdlib>
#include <memory>

#include "TestSupport.h"
#include "XvfbDisplay.h"
#include "common/MainQueueBridge.h"

namespace tolvane::bench {

struct WindowedApplication {
    testing::TempDir folder;
    std::unique_ptr<testing::XvfbDisplay> display;
    std::unique_ptr<QApplication> application;
};

inline WindowedApplication& windowedApplication() {
    static int argc = 1;
    static char name[] = "bench";
    static char* argv[] = {name, nullptr};
    static WindowedApplication* app = [] {
        auto* made = new WindowedApplication;
        // Sets DISPLAY and QT_QPA_PLATFORM=xcb for the application.
        made->display = std::make_unique<testing::XvfbDisplay>(made->folder / "x", "1280x1024x24");
        made->application = std::make_unique<QApplication>(argc, argv);
        installMainQueueBridge();
        std::atexit([] {
            app->application.reset();
            app->display.reset();
        });
        return made;
    }();
    return *app;
}

}  // namespace tolvane::bench
