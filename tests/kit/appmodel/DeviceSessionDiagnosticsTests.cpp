// The device session's diagnostics text: which lines appear for which
// state, and how each is put together.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "DeviceSessionTestEngine.h"
#include "ScopedManualClock.h"
#include "appmodel/DeviceSession.h"
#include "foundation/MainQueue.h"
#include "platform/HostSystem.h"

using namespace tolvane;
using namespace tolvane::testing;
using namespace std::chrono_literals;
using Phase = EngineStatus::Phase;

namespace {

std::vector<std::string> diagnosticsLines(const std::string& text) {
    std::vector<std::string> lines;
    std::size_t start = 0;
    while (true) {
        const auto end = text.find('\n', start);
        lines.push_back(text.substr(start, end == std::string::npos ? std::string::npos : end - start));
        if (end == std::string::npos) return lines;
        start = end + 1;
    }
}

struct DeviceSessionDiagnosticsFixture : DeviceSessionTestBase {
    DeviceSessionDiagnosticsFixture() : DeviceSessionTestBase(DeviceRecord{"00008110-DIAG", "Diag Phone"}) {}
    const DeviceRecord record = engine->device();
    std::vector<std::string> lines() { return diagnosticsLines(session->diagnosticsText(clock->now())); }
};

TEST_F(DeviceSessionDiagnosticsFixture, AQuietSessionHasTheFourLinesThatAlwaysShow) {
    const auto text = lines();
    ASSERT_EQ(text.size(), 4u);
    EXPECT_EQ(text[0].rfind("Tolvane ", 0), 0u);
    EXPECT_EQ(text[0].substr(text[0].size() - HostSystem().operatingSystemVersionString().size()),
              HostSystem().operatingSystemVersionString());
    EXPECT_EQ(text[0].find("macOS"), std::string::npos);
    // No marketing name or product type: no model part and no doubled separator.
    EXPECT_EQ(text[1], "Device: " + record.logTag() + ", " + record.platformName() + " ?, " + record.connectionLabel());
    EXPECT_EQ(text[2], "Status: Idle (idle, input unavailable)");
    EXPECT_EQ(text[3], "Picture: 0 fps");
}

TEST_F(DeviceSessionDiagnosticsFixture, TheStatusLineNamesTheStateThePhaseAndTheInput) {
    struct Case {
        EngineStatus status;
        std::string line;
    };
    const auto locked = DeviceIssue(DeviceIssue::Case::locked);
    const std::vector<Case> cases{
        {sessionStatus(Phase::needsAttention, "Waiting", false, locked),
         "Status: " + locked.label(record).localized + " (needsAttention, input unavailable)"},
        {sessionLive(), "Status: Live for less than a minute (streaming, input ready)"},
        {sessionStatus(Phase::streaming, "Starting input", false), "Status: Starting input (streaming, input unavailable)"},
    };
    for (const auto& c : cases) {
        report(c.status);
        EXPECT_EQ(lines()[2], c.line);
    }
    report(sessionLive());
    clock->advance(61min);
    EXPECT_EQ(lines()[2], "Status: Live for 1h 1m (streaming, input ready)");
}

TEST_F(DeviceSessionDiagnosticsFixture, StreamPictureAndVitalsLinesAppearWhenKnown) {
    EngineStatus status(Phase::streaming, "Live", true, "USB", "", std::nullopt);
    status.slowWiFi = true;
    report(status);
    {
        std::lock_guard lock(engine->mutex);
        engine->scale = 3.0;
        engine->bytes = 312'500;
    }
    {
        std::lock_guard lock(engine->picture->mutex);
        engine->picture->size = Size{1179, 2556};
        engine->picture->fps = 60;
    }
    session->sampleStats();
    DeviceVitals vitals;
    vitals.storageAvailable = 12'300'000'000;
    vitals.storageCapacity = 128'000'000'000;
    session->setVitals(vitals);
    auto text = lines();
    ASSERT_EQ(text.size(), 7u);
    EXPECT_EQ(text[3], "Stream: USB");
    EXPECT_EQ(text[4], "Slow Wi-Fi: streaming standard quality until the link carries high quality");
    EXPECT_EQ(text[5], "Picture: 1179×2556, @3x, 60 fps, 2.5 Mbps");
    EXPECT_EQ(text[6], "Storage: 12.3 GB free of 128 GB");

    vitals.batteryLevel = 85;
    vitals.isCharging = true;
    vitals.batteryHealth = 92;
    vitals.storageAvailable.reset();
    session->setVitals(vitals);
    text = lines();
    ASSERT_EQ(text.size(), 7u);
    EXPECT_EQ(text[6], "Battery: 85% · Charging · health 92%");
}

}  // namespace
