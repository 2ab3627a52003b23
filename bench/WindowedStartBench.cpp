// The windowed app's start, warm: from the start-up that builds the
// services and the app model to the main window shown (its content has
// started the model), under Qt's offscreen platform, in a home of its own.
// Each round's shut-down is outside the timing.
#include <benchmark/benchmark.h>

#include <QtCore/QCoreApplication>
#include <QtGui/QWindow>
#include <QtWidgets/QApplication>
#include <QtWidgets/QWidget>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>

#include "BenchRun.h"
#include "appmodel/AppModel.h"
#include "common/MainQueueBridge.h"
#include "foundation/UserDefaults.h"
#include "shell/TolvaneApp.h"
#include "shell/WindowManager.h"

using namespace tolvane;

namespace {

// Built on the first call and handed out again after that, since a process can hold one
// QApplication at a time. It is never deleted here.
QApplication& benchApplication() {
    // QApplication keeps a reference to argc and uses argv for as long as it lives, so these must
    // outlast the call.
    static int argc = 1;
    static char name[] = "WindowedStartBench";
    static char* argv[] = {name, nullptr};
    static QApplication* application = [] {
        ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
        auto* app = new QApplication(argc, argv);
        // Each round destroys its windows while the application has to serve the next round.
        app->setQuitOnLastWindowClosed(false);
        installMainQueueBridge();
        return app;
    }();
    return *application;
}

// Must run before the QApplication and the first TolvaneApp are built, so that whatever they look
// up in the environment already points into this folder. The static makes later calls do nothing.
void benchHome() {
    static const std::filesystem::path home = [] {
        // The process id keeps two runs at the same time in separate folders.
        auto folder = std::filesystem::temp_directory_path() / ("tolvane-windowed-start-" + std::to_string(::getpid()));
        for (const char* sub : {"home", "data", "config", "state", "cache", "sims"})
            std::filesystem::create_directories(folder / sub);
        ::setenv("HOME", (folder / "home").c_str(), 1);
        ::setenv("XDG_DATA_HOME", (folder / "data").c_str(), 1);
        ::setenv("XDG_CONFIG_HOME", (folder / "config").c_str(), 1);
        ::setenv("XDG_STATE_HOME", (folder / "state").c_str(), 1);
        ::setenv("XDG_CACHE_HOME", (folder / "cache").c_str(), 1);
        ::setenv("TOLVANE_SIM_HOME", (folder / "sims").c_str(), 1);
        ::setenv("TOLVANE_MCP_ENDPOINT_FILE", (folder / "data" / "mcp.json").c_str(), 1);
        ::setenv("DBUS_SESSION_BUS_ADDRESS", ("unix:path=" + (folder / "no-bus").string()).c_str(), 1);
        // Captures the path by value, because the local is gone by the time the endings run. The
        // error_code overload keeps a failed removal from throwing.
        bench::atEnd([folder] {
            std::error_code error;
            std::filesystem::remove_all(folder, error);
        });
        return folder;
    }();
    (void)home;
}

void BM_WindowedStartToMainWindowShown(benchmark::State& state) {
    benchHome();
    benchApplication();
    for (auto _ : state) {
        auto app = std::make_unique<TolvaneApp>();
        app->openLaunchWindows();
        QWidget* main = app->windows().window(QStringLiteral("main"));
        // The window may not exist on the first pass, so it is looked up again after each batch of
        // events. Existing is not enough: its native window must be exposed and the model started.
        while (!main || !main->windowHandle() || !main->windowHandle()->isExposed() || !app->model()->started()) {
            QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
            main = app->windows().window(QStringLiteral("main"));
        }
        state.PauseTiming();
        bool finished = false;
        // The callback writes to a local of this round, so the loop below must see it set before
        // the round ends and the app is destroyed.
        app->model()->shutDown([&finished] { finished = true; });
        while (!finished) QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        app.reset();
        // Handles events still queued after the destruction while the clock is stopped, so they
        // don't count towards the next start.
        QCoreApplication::processEvents();
        state.ResumeTiming();
    }
}
BENCHMARK(BM_WindowedStartToMainWindowShown)->Unit(benchmark::kMillisecond)->Iterations(bench::iterations(10));

}  // namespace
