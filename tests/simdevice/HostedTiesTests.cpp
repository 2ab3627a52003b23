// A hosted device core tied to folders of the test's own, as a booted
// device is to its simulator: pastes go by the privacy database the device
// made (read and written by the system's own paste-permission code too),
// and devicectl's status bar override reaches the screen.
#include <sqlite3.h>

#include <gtest/gtest.h>

#include "HostedDevice.h"
#include "TestSupport.h"
#include "simdevice/HidKeys.h"
#include "simdevice/PrivacyDatabase.h"
#include "simdevice/Scene.h"
#include "simdevice/SimulatorTies.h"
#include "simulator/SimulatorPastePermission.h"

namespace tolvane::simdevice {
namespace {

namespace fs = std::filesystem;
using tolvane::testing::waitUntil;
using tolvane::testing::writeFile;

constexpr const char* hostedTestApp = "com.vantorel.tolvane.testapp";

// The order of the members matters: the data path is read from the phone's options, the device
// folder is its parent, and the ties take them all. Destruction runs backwards, so the ties go
// before the device they refer to.
struct TiedHost {
    HostedDevice phone;
    fs::path data = phone.device().options().dataPath;
    fs::path deviceFolder = data.parent_path();
    SimulatorTies ties{phone.device(), {phone.device().options().udid, phone.runtime(), deviceFolder, data, {}}};
};

struct AccessRow {
    std::string client;
    std::int64_t authValue = 0;
    std::int64_t lastModified = 0;
    bool operator==(const AccessRow&) const = default;
};

// Runs SQL on the database; the rows of the paste service, by client.
std::vector<AccessRow> pasteRows(const fs::path& database, const std::string& sql = "") {
    // Opened without the create flag, so a missing database fails here instead of becoming a new,
    // empty one.
    sqlite3* db = nullptr;
    EXPECT_EQ(sqlite3_open_v2(database.c_str(), &db, SQLITE_OPEN_READWRITE, nullptr), SQLITE_OK);
    // Runs ahead of the query, so the rows returned already show its changes.
    if (!sql.empty()) {
        EXPECT_EQ(sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr), SQLITE_OK) << sqlite3_errmsg(db);
    }
    sqlite3_stmt* statement = nullptr;
    sqlite3_prepare_v2(db,
                       "SELECT client, auth_value, last_modified FROM access WHERE service = 'kTCCServicePasteboard' "
                       "ORDER BY client",
                       -1, &statement, nullptr);
    std::vector<AccessRow> rows;
    // SQLite's text pointer holds only until the next step, so each client is copied into the
    // row's string at once.
    while (sqlite3_step(statement) == SQLITE_ROW)
        rows.push_back({reinterpret_cast<const char*>(sqlite3_column_text(statement, 0)),
                        sqlite3_column_int64(statement, 1), sqlite3_column_int64(statement, 2)});
    // Finalized first, because sqlite3_close refuses to close a connection that still has a
    // statement.
    sqlite3_finalize(statement);
    sqlite3_close(db);
    return rows;
}

// Command stays down while V is pressed and released, which makes it the paste shortcut, and is
// let go so that later keys are plain again.
void pasteInto(HostedDevice& d) {
    d.device().keyboardKey(hid::usageLeftCommand, true);
    d.key(hid::usageV);
    d.device().keyboardKey(hid::usageLeftCommand, false);
}

// Whole seconds since the epoch, the unit last_modified is compared in.
std::int64_t secondsNow() {
    return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch())
        .count();
}

TEST(HostedTies, APasteGoesByThePrivacyDatabaseTheDeviceMade) {
    TiedHost host;
    auto& phone = host.phone;
    auto database = privacyDatabasePath(host.data);
    ASSERT_TRUE(fs::exists(database));

    ASSERT_TRUE(phone.device().launchApp(hostedTestApp, 4242));
    // Puts the focus in the text field that the pastes go to.
    phone.tap("name");
    writeFile(phone.runtime() / "pasteboard", "Hello");

    // Not granted, or granted to another app only: refused, and the
    // refusal is recorded for this app now.
    struct Case {
        const char* name;
        const char* sql;
    };
    // The cases share one database and their order counts: the third only updates the row that an
    // earlier refusal left for the test app, turning it into a grant for client type 1.
    const Case refusals[] = {
        {"no row", ""},
        {"another app's grant", "INSERT INTO access (service, client, client_type, auth_value, auth_reason, "
                                "auth_version, flags) VALUES ('kTCCServicePasteboard', 'com.example.other', 0, 2, 4, 2, 0)"},
        {"a grant of another kind of client",
         "UPDATE access SET auth_value = 2, client_type = 1 WHERE client = 'com.vantorel.tolvane.testapp'"},
    };
    for (const auto& c : refusals) {
        SCOPED_TRACE(c.name);
        if (*c.sql) pasteRows(database, c.sql);
        auto before = secondsNow();
        pasteInto(phone);
        EXPECT_EQ(phone.element("name").value, "");
        bool recorded = false;
        // The delete removes the third case's altered row before the rows are read. What is left
        // for the test app must then be a refusal recorded by this paste, not the row the case set
        // up.
        for (const auto& row : pasteRows(database, "DELETE FROM access WHERE client_type = 1"))
            if (row.client == hostedTestApp) {
                recorded = true;
                // 0 is a refusal; the grants written above use 2.
                EXPECT_EQ(row.authValue, 0);
                EXPECT_GE(row.lastModified, before);
                EXPECT_LE(row.lastModified, secondsNow());
            }
        EXPECT_TRUE(recorded);
    }

    // The system's own code finds the refusal and grants it; then the paste lands.
    auto since = std::chrono::system_clock::now() - std::chrono::minutes(1);
    EXPECT_EQ(SimulatorPastePermission::allowingRefused(since, database, hostedTestApp),
              std::vector<std::string>{hostedTestApp});
    // The app is granted by now, and asking again is expected to return false.
    EXPECT_FALSE(SimulatorPastePermission::allowing(hostedTestApp, database));
    pasteInto(phone);
    EXPECT_EQ(phone.element("name").value, "Hello");
}

TEST(HostedTies, AllowPasteOnTheAlertPastesOnceAndGrantsNothing) {
    TiedHost host;
    auto& phone = host.phone;
    auto database = privacyDatabasePath(host.data);
    ASSERT_TRUE(phone.device().launchApp(hostedTestApp, 4242));
    phone.tap("name");
    writeFile(phone.runtime() / "pasteboard", "Hello");
    pasteInto(phone);
    // The refused paste raises an alert, whose button is found by its label like any other
    // element.
    ASSERT_TRUE(phone.has("Allow Paste"));
    phone.tap("Allow Paste");
    EXPECT_EQ(phone.element("name").value, "Hello");
    // The refusal stays as it was written: the next paste is refused again.
    const auto rows = pasteRows(database);
    // Asserted, because the lines below index the first row.
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0].client, hostedTestApp);
    EXPECT_EQ(rows[0].authValue, 0);
    pasteInto(phone);
    // Still one "Hello": a second paste that landed would have changed the field.
    EXPECT_EQ(phone.element("name").value, "Hello");
    EXPECT_TRUE(phone.has("Allow Paste"));
}

TEST(HostedTies, DevicectlsStatusBarOverrideShowsUntilItIsCleared) {
    TiedHost host;
    auto& phone = host.phone;
    const Rect bar(0, 0, phone.interfacePoints().width, statusBarHeight);
    // Taken before any override. The status bar shows the manual clock, which stands still here,
    // so later pictures can be compared with this one exactly.
    const auto own = phone.pixelsOf(bar);
    struct Case {
        const char* name;
        const char* statusBar;
    };
    // Each case overrides one thing, so a changed bar can be put down to that alone.
    const Case cases[] = {
        {"time", R"({"time": "9:41"})"},
        {"battery level", R"({"battery-level": 12})"},
        {"charging", R"({"battery-state": "charging"})"},
        {"wifi bars", R"({"wifi-strength": 1})"},
        {"cellular bars", R"({"cellular-strength": 2})"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        writeFile(host.deviceFolder / "settings.json", std::string(R"({"appearance": "dark", "statusBar": )") +
                                                           c.statusBar + "}");
        // The device picks up the file in its own time, so the screen is polled.
        EXPECT_TRUE(waitUntil([&] { return phone.pixelsOf(bar) != own; }));
        // Writing the file without the statusBar key clears the override. Waiting for the device's
        // own bar also gives the next case a clean start; otherwise its first wait could pass on
        // this case's picture.
        writeFile(host.deviceFolder / "settings.json", R"({"appearance": "dark"})");
        EXPECT_TRUE(waitUntil([&] { return phone.pixelsOf(bar) == own; }));
    }
}

}  // namespace
}  // namespace tolvane::simdevice
