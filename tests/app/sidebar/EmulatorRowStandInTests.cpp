// An emulator's row in the sidebar over a real app model and registry, with
// the stand-in SDK's emulator behind Debian's adb server: an emulator that
// ends (killed, or quit through its console) reads as shut down, never as
// starting, also while adb still lists its serial offline.
#include <gtest/gtest.h>

#include <QtWidgets/QLabel>
#include <atomic>
#include <csignal>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "Deadlines.h"
#include "QtTestSupport.h"
#include "StandInAppModel.h"
#include "StandInEmulator.h"
#include "XvfbDisplay.h"
#include "android/ADBAndroidSource.h"
#include "registry/DeviceRegistry.h"
#include "sidebar/DeviceRow.h"
#include "sidebar/SidebarView.h"

using namespace tolvane;
using namespace tolvane::testing;

TEST(EmulatorRowStandIn, AnEmulatorThatEndedNeverReadsStarting) {
    struct Case {
        const char* how;
        const char* picture;
        std::function<void(EmulatorMachine&, StandInEmulator&)> end;
    };
    const std::vector<Case> cases{
        {"killed", "ended-killed.png", [](auto&, auto& emulator) { emulator.process().signal(SIGKILL); }},
        {"quit through its console", "ended-quit.png",
         [](auto& machine, auto& emulator) {
             machine.adb.run({"-s", emulator.serial(), "emu", "kill"});
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.how);
        EmulatorMachine machine;
        machine.writeAVD();
        StandInEmulator emulator(machine);
        ASSERT_TRUE(emulator.waitForBoot());
        DeviceRegistry::Sources sources;
        sources.androidSource = ADBAndroidSource::create(nullptr);
        StandInAppModel app(std::move(sources));
        // Every AVD in the list, not only those used lately.
        app.defaults->set(SidebarView::showsAllEmulatorsKey, true);
        SidebarView sidebar(app.model);
        sidebar.resize(260, 600);
        sidebar.show();
        const std::string avd = "Pixel_9_API_35";
        const auto line = [&]() -> std::string {
            const auto* row = qobject_cast<DeviceRow*>(sidebar.rowWidget(avd));
            return row ? row->lineLabel()->text().toStdString() : std::string();
        };
        const auto state = [&]() -> std::optional<AndroidEmulator::State> {
            const auto record = app.registry->device(avd);
            if (!record || !record->emulator) return std::nullopt;
            return record->emulator->state;
        };

        ASSERT_TRUE(standInOffMain([&] { app.registry->reloadEmulators(); }));
        ASSERT_TRUE(runEventsUntil([&] {
            return state() == AndroidEmulator::State::booted && line() == "Emulator";
        })) << "the row reads '"
            << line() << "'";

        c.end(machine, emulator);
        ASSERT_TRUE(emulator.process().waitForEnd(std::chrono::seconds(30)));
        // The list refreshed again and again, as adb goes on listing the
        // serial offline and then lets it go.
        std::atomic<bool> released{false};
        EndingThread refreshing([&] {
            while (!released) {
                const bool listed = !machine.adb.stateOf(emulator.serial()).empty();
                app.registry->reloadEmulators();
                released = !listed;
            }
        });
        int startingShown = 0;
        const bool wasReleased = runEventsUntil(
            [&] {
                if (line() == "Starting") ++startingShown;
                return released.load();
            },
            std::chrono::seconds(60));
        released = true;
        refreshing.join();
        ASSERT_TRUE(wasReleased);
        ASSERT_TRUE(runEventsUntil([&] { return state() == AndroidEmulator::State::shutdown; }));
        EXPECT_EQ(startingShown, 0);
        EXPECT_EQ(line(), "Emulator");
        sidebar.grab().save(QString::fromStdString(artifactPath(c.picture).string()));
    }
}
