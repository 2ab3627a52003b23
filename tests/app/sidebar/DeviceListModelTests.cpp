// The device list's item model: each new list from the registry changes the
// rows in place, one insert, removal, move or change at a time, so a view
// keeps its selection and scroll position over rows that stayed.
#include <gtest/gtest.h>

#include <QtTest/QSignalSpy>

#include "QtTestSupport.h"
#include "sidebar/DeviceListModel.h"

using namespace tolvane;
using namespace tolvane::testing;

namespace {

// Keeps the order given, since the order of the records is the order the rows are checked in.
std::vector<DeviceRecord> listOf(const std::vector<std::pair<std::string, std::string>>& rows) {
    std::vector<DeviceRecord> devices;
    for (const auto& [udid, name] : rows) devices.emplace_back(udid, name);
    return devices;
}

// Reads through rowCount() and data() as a view would, so the check covers what is shown and not
// just what the model stores.
std::vector<std::string> namesIn(const DeviceListModel& model) {
    std::vector<std::string> names;
    for (int row = 0; row < model.rowCount(); ++row)
        names.push_back(model.data(model.index(row), Qt::DisplayRole).toString().toStdString());
    return names;
}

}  // namespace

TEST(DeviceListModel, ANewListChangesOnlyTheRowsThatDiffer) {
    qtApplication();
    struct Case {
        const char* what;
        std::vector<std::pair<std::string, std::string>> next;
        std::vector<std::string> names;
        // These count signals, not rows: "all gone" expects 3 removals because each row leaves
        // with a signal of its own.
        int inserted, removed, moved, changed;
    };
    const std::vector<Case> cases = {
        {"the same list", {{"A", "Ann"}, {"B", "Bob"}, {"C", "Cy"}}, {"Ann", "Bob", "Cy"}, 0, 0, 0, 0},
        {"one renamed", {{"A", "Ann"}, {"B", "Bobby"}, {"C", "Cy"}}, {"Ann", "Bobby", "Cy"}, 0, 0, 0, 1},
        {"one added in the middle", {{"A", "Ann"}, {"D", "Di"}, {"B", "Bob"}, {"C", "Cy"}}, {"Ann", "Di", "Bob", "Cy"}, 1, 0, 0, 0},
        {"one gone", {{"A", "Ann"}, {"C", "Cy"}}, {"Ann", "Cy"}, 0, 1, 0, 0},
        {"the last first", {{"C", "Cy"}, {"A", "Ann"}, {"B", "Bob"}}, {"Cy", "Ann", "Bob"}, 0, 0, 1, 0},
        {"all gone", {}, {}, 0, 3, 0, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        DeviceListModel model(nullptr);
        model.apply(listOf({{"A", "Ann"}, {"B", "Bob"}, {"C", "Cy"}}));
        // The spies attach after the first apply(), so the three inserts that fill the model
        // aren't counted.
        QSignalSpy inserted(&model, &QAbstractItemModel::rowsInserted);
        QSignalSpy removed(&model, &QAbstractItemModel::rowsRemoved);
        QSignalSpy moved(&model, &QAbstractItemModel::rowsMoved);
        QSignalSpy changed(&model, &QAbstractItemModel::dataChanged);
        QSignalSpy reset(&model, &QAbstractItemModel::modelReset);
        model.apply(listOf(c.next));
        EXPECT_EQ(namesIn(model), c.names);
        EXPECT_EQ(inserted.count(), c.inserted);
        EXPECT_EQ(removed.count(), c.removed);
        // From A, B, C to C, A, B must be one move of C, not a move each for A and B, nor a
        // removal and an insert.
        EXPECT_EQ(moved.count(), c.moved);
        EXPECT_EQ(changed.count(), c.changed);
        // A reset would leave the names right but make a view drop its selection, so it must not
        // happen even when every row goes.
        EXPECT_EQ(reset.count(), 0);
    }
}
