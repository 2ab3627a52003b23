// The reports tab over a real app model: a simulator's crash report,
// written by the test app's crash launch, listed by the framework's
// device-files service with its process and kind; the kind picker and its
// stored setting, the filter, and what stands in the list's place while
// nothing is shown (a read running, a failed read, no device, no report of
// the kind), with a real iPhone's list read through the bridge's tasks.
#include <gtest/gtest.h>

#include <QtTest/QTest>
#include <QtWidgets/QComboBox>
#include <QtWidgets/QLabel>
#include <QtWidgets/QLineEdit>
#include <QtWidgets/QListView>
#include <QtWidgets/QProgressBar>
#include <QtWidgets/QToolButton>
#include <condition_variable>
#include <mutex>

#include "ReportsTabRig.h"
#include "appmodel/DeviceReportsService.h"
#include "devicepanel/DevicePanel.h"
#include "devicepanel/DevicePanelTab.h"
#include "devicepanel/PaneMessage.h"
#include "devicepanel/ReportRow.h"
#include "Deadlines.h"

namespace tolvane {
namespace {

using testing::ReportsTabRig;
using Kind = DeviceReport::Kind;
using nlohmann::json;

// A report of the iPhone's list as the bridge gives it.
json reportsTabEntry(const std::string& name, std::int64_t size, double modified,
                     const char* bugType = nullptr) {
    json entry = {{"path", "/Retired/" + name}, {"name", name}, {"size", size}, {"modified", modified}};
    if (bugType) entry["header"] = {{"bug_type", bugType}};
    return entry;
}

std::vector<std::string> reportsTabNames(const std::vector<DeviceReport>& reports) {
    std::vector<std::string> names;
    for (const auto& report : reports) names.push_back(report.name);
    return names;
}

TEST(ReportsTab, ASimulatorsCrashIsListedWithItsProcessAndTheKindPickerAndFilterChooseWhatIsShown) {
    ReportsTabRig rig;
    const auto udid = rig.addSimulator();
    auto& tab = rig.show(udid);
    ASSERT_TRUE(rig.readDone());
    // Nothing crashed yet.
    ASSERT_NE(tab.message(), nullptr);
    EXPECT_EQ(tab.message()->title(), "No Crash Reports");
    EXPECT_EQ(tab.message()->symbol(), "doc.text");

    ASSERT_TRUE(rig.crash(udid));
    QTest::mouseClick(tab.reloadButton(), Qt::LeftButton);
    ASSERT_TRUE(rig.readDone());
    ASSERT_TRUE(tab.showsList());
    ASSERT_EQ(tab.listModel()->rowCount(), 1);
    const auto report = tab.listModel()->reports().front();
    EXPECT_EQ(report.kind(), Kind::crash);
    EXPECT_EQ(report.path, rig.reportFiles().front().string());
    const auto row = tab.listModel()->index(0);
    EXPECT_EQ(row.data(ReportRow::processRole).toString(), "TolvaneTest");
    EXPECT_EQ(row.data(Qt::ToolTipRole).toString().toStdString(), report.path);
    EXPECT_EQ(row.data(ReportRow::detailRole).toString(), ReportRow::detailText(report));
    EXPECT_TRUE(row.data(ReportRow::detailRole).toString().contains(QStringLiteral(" • ")));
    // The list is the model's, kept for the device.
    EXPECT_EQ(rig.model->deviceReports().lists().get().at(udid), tab.listModel()->reports());

    // Filters: the process in another case, a piece of the file name's
    // date, and one that matches neither.
    const auto year = QString::fromStdString(report.name).section(QLatin1Char('-'), 1, 1);
    struct Case {
        QString filter;
        int rows;
    };
    for (const auto& c :
         {Case{"tolvanetest", 1}, Case{"-" + year + "-", 1}, Case{"Springboard", 0}, Case{"", 1}}) {
        SCOPED_TRACE(c.filter.toStdString());
        tab.filterField()->setText(c.filter);
        EXPECT_EQ(tab.listModel()->rowCount(), c.rows);
        if (c.rows == 0) {
            ASSERT_NE(tab.message(), nullptr);
            EXPECT_EQ(tab.message()->title(), "No Crash Reports");
        }
    }

    // Another kind shows its own message at once, without a read, and is
    // stored.
    ASSERT_EQ(tab.kindPicker()->count(), 4);
    EXPECT_EQ(tab.kindPicker()->itemText(0), "Crashes");
    tab.kindPicker()->setCurrentIndex(2);
    EXPECT_EQ(tab.kindPicker()->currentText(), "Logs");
    EXPECT_FALSE(tab.loading());
    ASSERT_NE(tab.message(), nullptr);
    EXPECT_EQ(tab.message()->title(), "No Log Reports");
    EXPECT_EQ(tab.message()->symbol(), "doc.text");
    EXPECT_EQ(rig.defaults->string(ReportsTab::kindKey), "Logs");

    // A new tab over the same device shows the kept list before reading.
    rig.tab->kindPicker()->setCurrentIndex(0);
    rig.tab.reset();
    rig.tab = std::make_unique<ReportsTab>(rig.model);
    EXPECT_EQ(rig.tab->listModel()->rowCount(), 1);
}

TEST(ReportsTab, TheInspectorsReportsTabListsTheSelectedSimulatorsCrash) {
    ReportsTabRig rig;
    const auto udid = rig.addSimulator();
    ASSERT_TRUE(rig.crash(udid));
    rig.defaults->set(inspectorTabKey, "Reports");
    rig.model->select(udid);
    DevicePanel inspector(rig.model, nullptr);
    inspector.show();
    runEvents();
    auto* tab = qobject_cast<ReportsTab*>(inspector.content());
    ASSERT_NE(tab, nullptr);
    ASSERT_TRUE(runEventsUntil([&] { return !tab->loading() && tab->listModel()->rowCount() == 1; }));
    EXPECT_EQ(tab->listModel()->index(0).data(ReportRow::processRole).toString(), "TolvaneTest");
}

TEST(ReportsTab, TheStoredKindIsOneOfTheFourRawValuesElseCrashes) {
    struct Case {
        std::optional<std::string> stored;
        Kind kind;
        const char* title;
    };
    const Case cases[] = {
        {std::nullopt, Kind::crash, "Crashes"},
        {"Spins", Kind::spin, "Spins"},
        {"Diagnostics", Kind::diagnostic, "Diagnostics"},
        {"logs", Kind::crash, "Crashes"},
        {"crash", Kind::crash, "Crashes"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.stored.value_or("(none)"));
        ReportsTabRig rig;
        if (c.stored) rig.defaults->set(ReportsTab::kindKey, *c.stored);
        EXPECT_EQ(ReportsTab::storedKind(*rig.defaults), c.kind);
        ReportsTab tab(rig.model);
        EXPECT_EQ(tab.kindPicker()->currentText(), c.title);
    }
}

TEST(ReportsTab, WithoutADeviceItSaysSoAndCannotReload) {
    ReportsTabRig rig;
    auto& tab = rig.show(std::nullopt);
    rig.readDone();
    ASSERT_NE(tab.message(), nullptr);
    EXPECT_EQ(tab.message()->title(), "No device selected");
    EXPECT_EQ(tab.message()->symbol(), "iphone");
    EXPECT_FALSE(tab.message()->detail());
    EXPECT_FALSE(tab.reloadButton()->isEnabled());
    EXPECT_TRUE(rig.bridge.requests().empty());
}

// A read that fails while nothing is shown says why; the spinner stands in
// its place while the next read runs; a good read clears it; a failed
// reload over a shown list keeps the list and shows nothing of the error.
TEST(ReportsTab, AFailedReadIsShownOnlyWhileNothingElseIsAndNeverEmptiesTheList) {
    ReportsTabRig rig;
    std::mutex mutex;
    std::condition_variable changed;
    std::string answer = "fail";
    bool held = false;
    rig.bridge.on("crash_list", [&](testing::FakeDeviceTasks::Run& run) {
        std::unique_lock lock(mutex);
        tolvane::testing::waitOn(changed, lock, [&] { return !held; });
        if (answer == "fail") {
            run.fail("The device is locked.");
            return;
        }
        run.finish(
            {{"reports", json::array({reportsTabEntry("MyApp-2026-12-01-101010.ips", 2048, 1.8e9, "309"),
                                      reportsTabEntry("stacks-2026-12-01-101010.ips", 10, 1.7e9)})}});
    });
    const auto phone = rig.addPhone();
    auto& tab = rig.show(phone);
    ASSERT_TRUE(rig.readDone());
    ASSERT_NE(tab.message(), nullptr);
    EXPECT_EQ(tab.message()->title(), "Couldn't read the reports");
    EXPECT_EQ(tab.message()->detail(), QString("The device is locked."));
    EXPECT_EQ(tab.message()->symbol(), "exclamationmark.triangle");

    {
        std::lock_guard lock(mutex);
        held = true;
        answer = "list";
    }
    QTest::mouseClick(tab.reloadButton(), Qt::LeftButton);
    EXPECT_TRUE(tab.loading());
    EXPECT_FALSE(tab.reloadButton()->isEnabled());
    EXPECT_EQ(tab.message(), nullptr);
    EXPECT_TRUE(tab.spinner()->isVisible());
    {
        std::lock_guard lock(mutex);
        held = false;
    }
    changed.notify_all();
    ASSERT_TRUE(rig.readDone());
    EXPECT_FALSE(tab.error());
    ASSERT_TRUE(tab.showsList());
    EXPECT_EQ(reportsTabNames(tab.shownReports()), std::vector<std::string>{"MyApp-2026-12-01-101010.ips"});
    EXPECT_EQ(tab.listModel()->index(0).data(ReportRow::processRole).toString(), "MyApp");
    tab.kindPicker()->setCurrentIndex(1);
    EXPECT_EQ(reportsTabNames(tab.shownReports()), std::vector<std::string>{"stacks-2026-12-01-101010.ips"});
    EXPECT_EQ(tab.listModel()->index(0).data(ReportRow::processRole).toString(), "stacks");

    {
        std::lock_guard lock(mutex);
        answer = "fail";
    }
    QTest::mouseClick(tab.reloadButton(), Qt::LeftButton);
    ASSERT_TRUE(rig.readDone());
    EXPECT_EQ(tab.error(), QString("The device is locked."));
    EXPECT_TRUE(tab.showsList());
    EXPECT_EQ(rig.model->deviceReports().lists().get().at(phone).size(), 2u);
    // Every read asks the device to flush its reports first.
    for (const auto& request : rig.bridge.requests()) EXPECT_EQ(request["flush"], true);
}

// Switching devices shows the other's kept list at once and reads it; a
// read of the device left behind no longer decides what the tab shows.
TEST(ReportsTab, SwitchingDevicesShowsEachDevicesKeptListAndReadsItAgain) {
    ReportsTabRig rig;
    std::mutex mutex;
    std::condition_variable changed;
    bool held = false;
    rig.bridge.on("crash_list", [&](testing::FakeDeviceTasks::Run& run) {
        std::unique_lock lock(mutex);
        tolvane::testing::waitOn(changed, lock, [&] { return !held; });
        run.finish(
            {{"reports", json::array({reportsTabEntry("Phone-2026-12-01-101010.ips", 20, 1.8e9, "309")})}});
    });
    const auto simulator = rig.addSimulator();
    ASSERT_TRUE(rig.crash(simulator));
    const auto phone = rig.addPhone();
    auto& tab = rig.show(simulator);
    ASSERT_TRUE(rig.readDone());
    ASSERT_EQ(tab.listModel()->rowCount(), 1);

    {
        std::lock_guard lock(mutex);
        held = true;
    }
    rig.model->select(phone);
    ASSERT_TRUE(runEventsUntil([&] { return tab.loading(); }));
    EXPECT_TRUE(tab.spinner()->isVisible());
    {
        std::lock_guard lock(mutex);
        held = false;
    }
    changed.notify_all();
    ASSERT_TRUE(rig.readDone());
    EXPECT_EQ(reportsTabNames(tab.shownReports()), std::vector<std::string>{"Phone-2026-12-01-101010.ips"});

    // Back to the simulator: its list at once, while it is read again.
    rig.model->select(simulator);
    EXPECT_EQ(tab.listModel()->rowCount(), 1);
    EXPECT_EQ(tab.listModel()->reports().front().path, rig.reportFiles().front().string());
    ASSERT_TRUE(rig.readDone());
    EXPECT_EQ(tab.listModel()->rowCount(), 1);
}

TEST(ReportsTab, ARowsDateNamesTheDaysNearTodayAndItsSizeIsAFileByteCount) {
    const auto now = QDateTime(QDate(2026, 12, 29), QTime(15, 0, 0));
    const auto at = [](QDate day, QTime time) {
        return std::chrono::system_clock::time_point(
            std::chrono::milliseconds(QDateTime(day, time).toMSecsSinceEpoch()));
    };
    struct Case {
        std::chrono::system_clock::time_point date;
        const char* startsWith;
    };
    const Case cases[] = {
        {at(QDate(2026, 12, 29), QTime(9, 5, 7)), "Today at "},
        {at(QDate(2026, 12, 28), QTime(23, 59, 59)), "Yesterday at "},
        {at(QDate(2026, 11, 3), QTime(9, 5, 7)), "Nov 3, 2026 at "},
    };
    for (const auto& c : cases) {
        const auto text = ReportRow::dateText(c.date, now);
        SCOPED_TRACE(text.toStdString());
        EXPECT_TRUE(text.startsWith(QString::fromLatin1(c.startsWith)));
        EXPECT_TRUE(text.contains(QStringLiteral(":")));
    }
    DeviceReport report;
    report.size = 10500000;
    report.modified = at(QDate(2026, 11, 3), QTime(9, 5, 7));
    EXPECT_TRUE(ReportRow::detailText(report).endsWith(QStringLiteral(" • 10.5 MB")));
}

}  // namespace
}  // namespace tolvane
