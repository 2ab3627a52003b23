// The paste permission written into a real SQLite privacy database.
#include <gtest/gtest.h>

#include <sqlite3.h>

#include <chrono>
#include <thread>

#include "PrivacyDatabaseFile.h"
#include "Refusal.h"
#include "TestSupport.h"
#include "foundation/TolvaneError.h"
#include "simulator/SimulatorPastePermission.h"
#include "Deadlines.h"

namespace tolvane {
namespace {

namespace fs = std::filesystem;
using namespace SimulatorPastePermission;

using testing::AccessRow;
using testing::PrivacyDatabase;

const std::string paste = "kTCCServicePasteboard";

TEST(SimulatorPastePermission, GrantingOneApp) {
    struct Case {
        const char* what;
        std::vector<AccessRow> before;
        bool granted;
        std::vector<AccessRow> after;
    };
    const AccessRow camera{"kTCCServiceCamera", "com.example.app", 0, 0, 2, 1, 0, 100};
    const Case cases[] = {
        {"no row", {camera}, true, {camera, {paste, "com.example.app", 0, 2, 4, 2, 0, -1}}},
        {"allowed already", {{paste, "com.example.app", 0, 2, 3, 1, 7, 100}}, false,
         {{paste, "com.example.app", 0, 2, 3, 1, 7, 100}}},
        {"refused", {{paste, "com.example.app", 0, 0, 5, 1, 7, 100}}, true,
         {{paste, "com.example.app", 0, 2, 4, 2, 0, -1}}},
        {"another client type", {{paste, "com.example.app", 1, 2, 3, 1, 7, 100}}, true,
         {{paste, "com.example.app", 0, 2, 4, 2, 0, -1}, {paste, "com.example.app", 1, 2, 3, 1, 7, 100}}},
        {"another app allowed", {{paste, "com.example.other", 0, 2, 3, 1, 7, 100}}, true,
         {{paste, "com.example.app", 0, 2, 4, 2, 0, -1}, {paste, "com.example.other", 0, 2, 3, 1, 7, 100}}},
    };
    for (const auto& c : cases) {
        PrivacyDatabase database;
        for (const auto& row : c.before) database.insert(row);
        EXPECT_EQ(allowing("com.example.app", database.file()), c.granted) << c.what;
        auto after = database.rows();
        std::sort(after.begin(), after.end(), [](const AccessRow& a, const AccessRow& b) {
            return std::tie(a.service, a.client, a.clientType) < std::tie(b.service, b.client, b.clientType);
        });
        EXPECT_EQ(after, c.after) << c.what;
    }
}

TEST(SimulatorPastePermission, AppNamesAreValuesNotStatements) {
    PrivacyDatabase database;
    const std::string hostile = "x', 0, 2, 4, 2, 0); DROP TABLE access; --";
    EXPECT_TRUE(allowing(hostile, database.file()));
    EXPECT_FALSE(allowing(hostile, database.file()));
    auto rows = database.rows();
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0].client, hostile);
}

TEST(SimulatorPastePermission, DatabasesThatCantBeUsed) {
    testing::TempDir folder;
    auto missing = folder / "TCC.db";
    EXPECT_EQ(testing::plainFailure([&] { allowing("com.example.app", missing); }),
              "The simulator has no privacy settings yet (TCC.db is missing)");
    EXPECT_FALSE(fs::exists(missing));  // never created
    EXPECT_EQ(allowingRefused(std::chrono::system_clock::now(), missing, "com.example.app"),
              std::vector<std::string>{});
    EXPECT_FALSE(fs::exists(missing));

    auto folderInstead = folder / "folder.db";
    fs::create_directory(folderInstead);
    EXPECT_EQ(testing::plainFailure([&] { allowing("com.example.app", folderInstead); }),
              "Couldn't open the simulator's privacy settings: unable to open database file");
    EXPECT_EQ(testing::plainFailure([&] { allowingRefused({}, folderInstead, "com.example.app"); }),
              "Couldn't open the simulator's privacy settings");

    auto garbage = folder / "garbage.db";
    testing::writeFile(garbage, std::string(4096, 'x'));
    EXPECT_EQ(testing::plainFailure([&] { allowing("com.example.app", garbage); }),
              "The simulator's privacy settings: file is not a database");
    EXPECT_EQ(testing::plainFailure([&] { allowingRefused({}, garbage, "com.example.app"); }),
              "The simulator's privacy settings: file is not a database");

    PrivacyDatabase noTable;
    noTable.exec("DROP TABLE access");
    EXPECT_EQ(testing::plainFailure([&] { allowing("com.example.app", noTable.file()); }),
              "The simulator's privacy settings: no such table: access");
    EXPECT_EQ(testing::plainFailure([&] { allowingRefused({}, noTable.file(), "com.example.app"); }),
              "The simulator's privacy settings: no such table: access");
}

TEST(SimulatorPastePermission, WaitsForALockHeldElsewhere) {
    PrivacyDatabase database;
    sqlite3* holder = nullptr;
    ASSERT_EQ(sqlite3_open(database.file().c_str(), &holder), SQLITE_OK);
    ASSERT_EQ(sqlite3_exec(holder, "BEGIN EXCLUSIVE", nullptr, nullptr, nullptr), SQLITE_OK);
    // The other holder lets go well inside the 2-second wait.
    tolvane::testing::EndingThread release([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        sqlite3_exec(holder, "COMMIT", nullptr, nullptr, nullptr);
    });
    EXPECT_TRUE(allowing("com.example.app", database.file()));
    release.join();
    sqlite3_close(holder);
}

TEST(SimulatorPastePermission, RegrantingOnlyTheAppThatAsked) {
    using std::chrono::seconds;
    const std::int64_t second = 1'700'000'000;
    const auto since = std::chrono::system_clock::time_point(seconds(second)) + std::chrono::milliseconds(900);
    PrivacyDatabase database;
    const std::vector<AccessRow> rows = {
        {paste, "com.example.asker", 0, 0, 5, 1, 7, second},          // refused in that very second
        {paste, "com.example.bystander", 0, 0, 5, 1, 7, second + 3},  // refused too, but didn't ask
        {"kTCCServiceCamera", "com.example.asker", 0, 0, 5, 1, 7, second + 3},
    };
    for (const auto& row : rows) database.insert(row);

    EXPECT_EQ(allowingRefused(since, database.file(), "com.example.asker"),
              std::vector<std::string>{"com.example.asker"});
    auto after = database.rows();
    ASSERT_EQ(after.size(), 3u);
    EXPECT_EQ(after[0], rows[2]);
    EXPECT_EQ(after[1], (AccessRow{paste, "com.example.asker", 0, 2, 5, 1, 7, second}));  // only the value changes
    EXPECT_EQ(after[2], rows[1]);
    // Allowed now: nothing more to grant.
    EXPECT_EQ(allowingRefused(since, database.file(), "com.example.asker"), std::vector<std::string>{});

    struct Case {
        const char* what;
        std::int64_t lastModified;
        std::int64_t authValue;
        std::vector<std::string> granted;
    };
    const Case cases[] = {
        {"a second too early", second - 1, 0, {}},
        {"later", second + 60, 1, {"com.example.late"}},
        {"allowed", second + 60, 2, {}},
    };
    for (const auto& c : cases) {
        PrivacyDatabase one;
        one.insert({paste, "com.example.late", 0, c.authValue, 5, 1, 7, c.lastModified});
        EXPECT_EQ(allowingRefused(since, one.file(), "com.example.late"), c.granted) << c.what;
    }
}

TEST(SimulatorPastePermission, EnclosingAppBundle) {
    struct Case {
        const char* path;
        std::optional<fs::path> bundle;
    };
    const Case cases[] = {
        {"/data/Containers/Bundle/Application/ABC/Foo.app/Foo", "/data/Containers/Bundle/Application/ABC/Foo.app"},
        {"/x/Foo.app/Frameworks/Bar.framework/Bar", "/x/Foo.app"},
        {"/x/Outer.app/PlugIns/Inner.app/Inner", "/x/Outer.app/PlugIns/Inner.app"},  // the nearest
        {"/x/Foo.app", "/x/Foo.app"},
        {"/x/Foo.app/", "/x/Foo.app"},
        {"/Foo.app", "/Foo.app"},
        {"/usr/bin/true", std::nullopt},
        {"/x/Foo.apps/Foo", std::nullopt},
        {"/x/Foo.APP/Foo", std::nullopt},
        {"/x/.app/Foo", std::nullopt},
        {"/", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(enclosingAppBundle(c.path), c.bundle) << c.path;
}

}  // namespace
}  // namespace tolvane
