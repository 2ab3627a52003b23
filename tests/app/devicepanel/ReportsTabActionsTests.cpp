// The reports tab's actions over a real app model: on a simulator's crash
// report (the test app's crash launch) opening the file in place, saving a
// copy over one of the same name, the drag's file list and deleting it from
// this computer after the confirmation; on a real iPhone, reached through
// the bridge's tasks, the failures each action tells (one report of three
// not fetched, a copy that can't be written, a refused deletion, a drag
// whose file can't be fetched) and a deletion that keeps the other rows
// selected.
#include <gtest/gtest.h>

#include <QtTest/QTest>
#include <QtWidgets/QListView>
#include <QtWidgets/QMenu>
#include <QtWidgets/QPushButton>
#include <set>

#include "ReportsTabRig.h"
#include "appmodel/DeviceReportsService.h"
#include "devicepanel/ReportActions.h"

namespace tolvane {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using testing::FakeDeviceTasks;
using testing::ReportsTabRig;

// Separators become "-" so they keep their place in the result. The positions checked this way are
// the ones the simulator test later uses to trigger entries: 1 shows the file, 2 saves, 4 deletes,
// because the separator takes 3.
std::vector<std::string> reportsActionsMenuTexts(QMenu* menu) {
    std::vector<std::string> texts;
    for (auto* action : menu->actions())
        texts.push_back(action->isSeparator() ? "-" : action->text().toStdString());
    return texts;
}

// Clicks the confirmation's Delete.
void reportsActionsConfirm(ReportActions& actions) {
    // A failed ASSERT in a helper returns from the helper alone; the calling test carries on with
    // its next line.
    ASSERT_NE(actions.confirmation(), nullptr);
    auto* remove = actions.confirmation()->findChild<QPushButton*>(QStringLiteral("delete"));
    ASSERT_NE(remove, nullptr);
    remove->click();
    // Runs what the click queued. The result of a deletion can still arrive later, so callers wait
    // for the row or the alert themselves.
    runEvents();
}

// The iPhone's reports, each pulled as "report of <path>" unless its path is
// among the failing ones.
struct ReportsActionsPhone {
    // The pull and delete handlers capture this, so the object has to stay where it was
    // constructed while the bridge can still call them.
    explicit ReportsActionsPhone(ReportsTabRig& rig, std::vector<json> reports) : rig(rig) {
        // The list is captured by value, since the parameter is gone once the constructor returns.
        // Every read gets the same answer, even after a deletion: a deleted report would come back
        // if the list were read again.
        rig.bridge.on("crash_list", [reports](FakeDeviceTasks::Run& run) {
            run.finish({{"reports", reports}});
        });
        rig.bridge.on("crash_pull", [this](FakeDeviceTasks::Run& run) {
            const auto path = run.request["path"].get<std::string>();
            // Looked up when the task runs, not when the handler is registered, so a test can name
            // the failing paths after construction, as long as it does so before the pull.
            if (failingPulls.count(path)) return run.fail("The device went away.");
            const std::string text = "report of " + path;
            run.finish({}, std::vector<std::uint8_t>(text.begin(), text.end()));
        });
        rig.bridge.on("crash_delete", [this](FakeDeviceTasks::Run& run) {
            if (refusesDeletion) return run.fail("The device is locked.");
            run.finish();
        });
        udid = rig.addPhone();
    }
    // The bug_type in the header puts the entry under the kind the tab shows at first; an entry
    // without a header is listed under another kind and would be missing from the row counts here.
    // All entries share one modified time, and the tests count on the rows keeping the order
    // given, so index 0 is the first entry.
    static json entry(const std::string& path, const std::string& name) {
        return {{"path", path},
                {"name", name},
                {"size", 0},
                {"modified", 1.8e9},
                {"header", {{"bug_type", "309"}}}};
    }
    ReportsTabRig& rig;
    std::string udid;
    std::set<std::string> failingPulls;
    bool refusesDeletion = false;
};

TEST(ReportsTabActions,
     ASimulatorsReportOpensInPlaceSavesOverACopyDragsAsItsFileAndIsDeletedFromThisComputer) {
    ReportsTabRig rig;
    const auto udid = rig.addSimulator();
    // The crash comes before the tab is shown, so that the tab's first read already finds the
    // report.
    ASSERT_TRUE(rig.crash(udid));
    auto& tab = rig.show(udid);
    ASSERT_TRUE(rig.readDone());
    ASSERT_EQ(tab.listModel()->rowCount(), 1);
    // A copy, not a reference into the model: its name and path are still needed while the list
    // changes below.
    const auto report = tab.listModel()->reports().front();
    const auto file = rig.reportFiles().front();
    const auto row = tab.listModel()->index(0);

    // The caller owns the menu. It is kept for the whole test, because its entries are triggered
    // again further down.
    std::unique_ptr<QMenu> menu(tab.contextMenu(row));
    ASSERT_NE(menu, nullptr);
    EXPECT_EQ(reportsActionsMenuTexts(menu.get()),
              (std::vector<std::string>{"Open", "Show in File Manager", "Save As…", "-", "Delete from This Computer…"}));
    EXPECT_EQ(tab.contextMenu(QModelIndex()), nullptr);

    // Double-clicking the row opens the report's own file.
    runEvents();
    // visualRect is in the viewport's coordinates, which is why the clicks are sent to the
    // viewport and not to the list.
    const auto center = tab.list()->visualRect(row).center();
    QTest::mouseClick(tab.list()->viewport(), Qt::LeftButton, {}, center);
    QTest::mouseDClick(tab.list()->viewport(), Qt::LeftButton, {}, center);
    ASSERT_TRUE(runEventsUntil([&] { return !rig.opened.empty(); }));
    // Exactly one entry: the single click before the double click must not open anything, and the
    // path is that of the original, not of a copy in the cache.
    EXPECT_EQ(rig.opened, std::vector<std::string>{file.string()});
    EXPECT_EQ(rig.features, std::vector<std::string>{"open_crash_report"});

    // Show in Finder reveals it and reports nothing.
    menu->actions()[1]->trigger();
    ASSERT_TRUE(runEventsUntil([&] { return !rig.shown.empty(); }));
    EXPECT_EQ(rig.shown.back(), std::vector<fs::path>{file});

    // Cancelling the folder dialog saves and reports nothing.
    rig.features.clear();
    // The wait after the real save looks for a non-empty list, so the entry left from revealing
    // the file would end it too early.
    rig.shown.clear();
    // chosenFolder is still unset here, which is how the rig answers for a cancelled dialog.
    tab.actions()->save({report});
    runEvents();
    ASSERT_EQ(rig.folderMessages.size(), 1u);
    EXPECT_EQ(rig.folderMessages.front().toStdString(), "Choose where to save " + report.name + ".");
    EXPECT_TRUE(rig.features.empty());

    // Saving over a file of the same name replaces it.
    testing::TempDir folder;
    // The older content differs from the report's, so equal contents afterwards prove the
    // overwrite, and the exact path shown proves that no second name was made up.
    testing::writeFile(folder / report.name, "an older copy");
    rig.chosenFolder = folder.path();
    menu->actions()[2]->trigger();
    ASSERT_TRUE(runEventsUntil([&] { return !rig.shown.empty(); }));
    EXPECT_EQ(rig.shown.back(), std::vector<fs::path>{folder / report.name});
    EXPECT_EQ(testing::readFile(folder / report.name), testing::readFile(file));
    EXPECT_EQ(rig.features, std::vector<std::string>{"save_crash_report"});

    // The drag offers the file, for the receiver to copy, and the name.
    std::unique_ptr<QMimeData> dragged(tab.listModel()->mimeData({row}));
    ASSERT_NE(dragged, nullptr);
    EXPECT_TRUE(dragged->hasUrls());
    EXPECT_EQ(dragged->urls(), QList<QUrl>{QUrl::fromLocalFile(QString::fromStdString(file.string()))});
    EXPECT_EQ(dragged->text().toStdString(), report.name);
    // With a move on offer, the receiver could take the original out of the reports folder.
    EXPECT_EQ(tab.listModel()->supportedDragActions(), Qt::CopyAction);

    // Deleting asks first, then removes the file and the row.
    tab.list()->selectionModel()->select(row, QItemSelectionModel::Select);
    EXPECT_EQ(tab.selection(), std::set<std::string>{report.path});
    rig.features.clear();
    menu->actions()[4]->trigger();
    ASSERT_NE(tab.actions()->confirmation(), nullptr);
    EXPECT_EQ(tab.actions()->confirmation()->text(), "Delete this report?");
    EXPECT_EQ(tab.actions()->confirmation()->informativeText(), "They are removed from this computer.");
    // The confirmation is open but unanswered, so nothing may be gone yet.
    EXPECT_TRUE(fs::exists(file));
    reportsActionsConfirm(*tab.actions());
    EXPECT_TRUE(tab.actions()->waitingForDeletion().empty());
    // The file is deleted after the click has returned, so the test waits for the row to go before
    // it looks at the disk.
    ASSERT_TRUE(runEventsUntil([&] { return tab.listModel()->rowCount() == 0; }));
    EXPECT_FALSE(fs::exists(file));
    EXPECT_TRUE(tab.selection().empty());
    EXPECT_EQ(rig.features, std::vector<std::string>{"delete_crash_report"});
    // The device keeps its entry with an empty list; at() would throw if the whole entry had been
    // dropped.
    EXPECT_TRUE(rig.model->deviceReports().lists().get().at(udid).empty());
}

TEST(ReportsTabActions, OpeningSeveralFetchesEachAndOneFailureNamesItsReport) {
    ReportsTabRig rig;
    ReportsActionsPhone phone(
        rig, {ReportsActionsPhone::entry("/a.ips", "a.ips"), ReportsActionsPhone::entry("/b.ips", "b.ips"),
              ReportsActionsPhone::entry("/c.ips", "c.ips")});
    phone.failingPulls = {"/b.ips"};
    auto& tab = rig.show(phone.udid);
    ASSERT_TRUE(rig.readDone());
    ASSERT_EQ(tab.listModel()->rowCount(), 3);
    tab.actions()->open(tab.listModel()->reports());
    // Waits for both outcomes, because the failure of b.ips may arrive before, between or after
    // the two files that open.
    ASSERT_TRUE(runEventsUntil([&] { return rig.opened.size() == 2 && rig.alerts().size() == 1; }));
    std::set<std::string> opened(rig.opened.begin(), rig.opened.end());
    const auto reports = rig.home.path() / "cache" / phone.udid / "Reports";
    EXPECT_EQ(opened, (std::set<std::string>{(reports / "a.ips").string(), (reports / "c.ips").string()}));
    EXPECT_EQ(testing::readFile(reports / "a.ips"), "report of /a.ips");
    // Counted per report asked for, not per success: three opened reports give three entries
    // although b.ips failed.
    EXPECT_EQ(rig.features, std::vector<std::string>(3, "open_crash_report"));
    EXPECT_EQ(rig.alerts().front()->text(), "Unable to Download b.ips");
    EXPECT_EQ(rig.alerts().front()->informativeText(), "The device went away.");
    // alerts() returns the visible boxes, so this one must be closed for the next wait to count
    // the new alert alone.
    rig.closeAlerts();

    // Fetching several in one go stops at the failure and says so.
    tab.actions()->showInFileManager(tab.listModel()->reports());
    ASSERT_TRUE(runEventsUntil([&] { return rig.alerts().size() == 1; }));
    EXPECT_EQ(rig.alerts().front()->text(), "Unable to Download the Reports");
    // All or nothing, unlike opening: a.ips can be fetched, yet it is not revealed once b.ips has
    // failed.
    EXPECT_TRUE(rig.shown.empty());
    rig.closeAlerts();
}

TEST(ReportsTabActions, SavingKeepsTheCopiesThatWorkedAndCountsTheOnesThatDidNot) {
    ReportsTabRig rig;
    // The device names one report with more than a file name holds.
    const std::string longName(300, 'x');
    // The bridge answers pulls by path, so all three succeed there. What fails is the name: 300
    // characters are more than the 255 that common file systems allow.
    ReportsActionsPhone phone(rig, {ReportsActionsPhone::entry("/Retired/a.ips", "a.ips"),
                                    ReportsActionsPhone::entry("/Retired/long.ips", longName),
                                    ReportsActionsPhone::entry("/Retired/c.ips", "../../c.ips")});
    auto& tab = rig.show(phone.udid);
    ASSERT_TRUE(rig.readDone());
    ASSERT_EQ(tab.listModel()->rowCount(), 3);
    testing::TempDir folder;
    rig.chosenFolder = folder.path() / "chosen";
    fs::create_directories(*rig.chosenFolder);
    tab.actions()->save(tab.listModel()->reports());
    ASSERT_EQ(rig.folderMessages.size(), 1u);
    EXPECT_EQ(rig.folderMessages.front(), "Choose where to save 3 reports.");
    ASSERT_TRUE(runEventsUntil([&] { return !rig.shown.empty() && rig.alerts().size() == 1; }));
    // A name that climbs out of the folder is kept inside it.
    const auto chosen = *rig.chosenFolder;
    // Slashes in the device's name become spaces, so "../../c.ips" turns into the single file name
    // ".. .. c.ips". The copies are revealed together in the order given, with the failed one left
    // out.
    EXPECT_EQ(rig.shown.front(), (std::vector<fs::path>{chosen / "a.ips", chosen / ".. .. c.ips"}));
    EXPECT_EQ(testing::readFile(chosen / ".. .. c.ips"), "report of /Retired/c.ips");
    EXPECT_FALSE(fs::exists(folder.path() / "c.ips"));
    EXPECT_EQ(rig.alerts().front()->text(), "Unable to Save 1 of the Reports");
    EXPECT_FALSE(rig.alerts().front()->informativeText().isEmpty());
    // One entry for the whole save, whereas opening three reports counts three.
    EXPECT_EQ(rig.features, std::vector<std::string>{"save_crash_report"});
    rig.closeAlerts();
}

TEST(ReportsTabActions, AnIPhonesDeletionIsConfirmedByNameRefusalsChangeNothingAndOtherRowsStaySelected) {
    ReportsTabRig rig;
    ReportsActionsPhone phone(
        rig, {ReportsActionsPhone::entry("/a.ips", "a.ips"), ReportsActionsPhone::entry("/b.ips", "b.ips"),
              ReportsActionsPhone::entry("/c.ips", "c.ips")});
    auto& tab = rig.show(phone.udid);
    ASSERT_TRUE(rig.readDone());
    ASSERT_EQ(tab.listModel()->rowCount(), 3);
    auto* selection = tab.list()->selectionModel();
    for (int row : {0, 1, 2}) selection->select(tab.listModel()->index(row), QItemSelectionModel::Select);
    EXPECT_EQ(tab.selection().size(), 3u);

    // The menu at a row that isn't selected acts on that row alone.
    selection->select(tab.listModel()->index(2), QItemSelectionModel::Deselect);
    // Rows 0 and 1 are still selected at this point, so a result of one shows that the selection
    // was not used.
    EXPECT_EQ(tab.reportsAt(tab.listModel()->index(2)).size(), 1u);
    std::unique_ptr<QMenu> menu(tab.contextMenu(tab.listModel()->index(0)));
    ASSERT_NE(menu, nullptr);
    EXPECT_EQ(menu->actions().back()->text(), "Delete from Device…");
    // Row 2 is selected again because it is the row whose selection has to survive the deletion of
    // the other two.
    selection->select(tab.listModel()->index(2), QItemSelectionModel::Select);

    // Deleting two of the three: refused first, then done.
    const std::vector<DeviceReport> two(tab.listModel()->reports().begin(),
                                        tab.listModel()->reports().begin() + 2);
    // The vector above holds copies, so the same two reports can be confirmed three times:
    // refused, cancelled and accepted.
    phone.refusesDeletion = true;
    tab.actions()->confirmDelete(two);
    EXPECT_EQ(tab.actions()->confirmation()->text(), "Delete 2 reports?");
    EXPECT_EQ(tab.actions()->confirmation()->informativeText(), "They are removed from Pat's iPhone.");
    reportsActionsConfirm(*tab.actions());
    // Both paths travel in one request, so a refusal gives one alert for the pair and leaves rows
    // and selection as they were.
    ASSERT_TRUE(runEventsUntil([&] { return rig.alerts().size() == 1; }));
    EXPECT_EQ(rig.alerts().front()->text(), "Unable to Delete the Reports");
    EXPECT_EQ(rig.alerts().front()->informativeText(), "The device is locked.");
    EXPECT_EQ(tab.listModel()->rowCount(), 3);
    EXPECT_EQ(tab.selection().size(), 3u);
    rig.closeAlerts();

    // Cancelling asks nothing of the device.
    tab.actions()->confirmDelete(two);
    tab.actions()->confirmation()->reject();
    runEvents();
    EXPECT_TRUE(tab.actions()->waitingForDeletion().empty());

    phone.refusesDeletion = false;
    tab.actions()->confirmDelete(two);
    reportsActionsConfirm(*tab.actions());
    ASSERT_TRUE(runEventsUntil([&] { return tab.listModel()->rowCount() == 1; }));
    EXPECT_EQ(tab.listModel()->reports().front().path, "/c.ips");
    EXPECT_EQ(tab.selection(), std::set<std::string>{"/c.ips"});
    // /c.ips moves from row 2 to row 0 when the others go, so the selection has to follow the
    // report and not the row number.
    EXPECT_TRUE(selection->isSelected(tab.listModel()->index(0)));
    std::vector<json> deletes;
    for (auto request : rig.bridge.requests())
        if (request["op"] == "crash_delete") deletes.push_back(request["paths"]);
    // Two requests for three confirmations: the refused one and the accepted one. The cancelled
    // one never reached the bridge.
    EXPECT_EQ(deletes, (std::vector<json>{{"/a.ips", "/b.ips"}, {"/a.ips", "/b.ips"}}));
    // The refused deletion counts as well as the accepted one; the cancelled one does not.
    EXPECT_EQ(rig.features, std::vector<std::string>(2, "delete_crash_report"));
}

TEST(ReportsTabActions, ADragsFileIsFetchedOnlyWhenAskedForAndWithoutADeviceItCarriesTheNameAlone) {
    ReportsTabRig rig;
    ReportsActionsPhone phone(
        rig, {ReportsActionsPhone::entry("/a.ips", "a.ips"), ReportsActionsPhone::entry("/b.ips", "b.ips")});
    phone.failingPulls = {"/b.ips"};
    auto& tab = rig.show(phone.udid);
    ASSERT_TRUE(rig.readDone());
    auto pulls = [&] {
        std::size_t count = 0;
        // The comparison adds 1 for a pull and 0 for other requests, such as the list read.
        for (const auto& request : rig.bridge.requests()) count += request["op"] == "crash_pull";
        return count;
    };
    std::unique_ptr<QMimeData> good(tab.listModel()->mimeData({tab.listModel()->index(0)}));
    EXPECT_EQ(pulls(), 0u);
    // Asking for the URLs is what starts the fetch, and the call returns once the file is there,
    // so the pull is counted right after it.
    EXPECT_EQ(good->urls(), QList<QUrl>{QUrl::fromLocalFile(QString::fromStdString(
                                (rig.home.path() / "cache" / phone.udid / "Reports" / "a.ips").string()))});
    EXPECT_EQ(pulls(), 1u);

    std::unique_ptr<QMimeData> bad(tab.listModel()->mimeData({tab.listModel()->index(1)}));
    // A failed fetch gives an empty list instead of throwing; the reason is kept on the mime data
    // for whoever started the drag.
    EXPECT_TRUE(bad->urls().isEmpty());
    auto* failed = qobject_cast<ReportMimeData*>(bad.get());
    ASSERT_NE(failed, nullptr);
    EXPECT_EQ(failed->failure(), QString("The device went away."));

    // Copied before the device is deselected, as the calls below still need a report to act on.
    const auto report = tab.listModel()->reports().front();
    rig.model->select(std::nullopt);
    std::unique_ptr<QMimeData> nameOnly(tab.actions()->mimeData({report}));
    EXPECT_FALSE(nameOnly->hasUrls());
    EXPECT_EQ(nameOnly->text(), "a.ips");
    // Without a device nothing is fetched or deleted; opening still counts.
    rig.features.clear();
    tab.actions()->open({report});
    tab.actions()->deleteReports({report});
    // Nothing is expected to happen, so there is no condition to wait for; this gives any queued
    // work the chance to show up before the checks.
    runEvents();
    EXPECT_EQ(rig.features, std::vector<std::string>{"open_crash_report"});
    // Still the two pulls of the drags above, a.ips and the failed b.ips.
    EXPECT_EQ(pulls(), 2u);
}

}  // namespace
}  // namespace tolvane
